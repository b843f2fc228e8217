// Facts about this build of the library, fixed at compile time.
#pragma once

namespace plat {

// Build date as "Mon D YYYY" (no padding of a one-digit day), for example "Dec 7 2026".
const char *buildDate();
// Version of the library as "major.minor.patch".
const char *libraryVersion();
// Pointer width of this build: 32 or 64.
int pointerBits();

}  // namespace plat
