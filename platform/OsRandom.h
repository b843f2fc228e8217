// The operating system's cryptographic random source. Every random byte of the library comes from
// here. Tests replace the source through the seam below, to make it fail or to hand out known bytes.
#pragma once

#include <cstddef>

namespace plat {

// Fills buf with n bytes from the system source. On failure returns false and, when systemError is
// not null, stores the system's error number there (0 when it has none); buf's content is then
// unspecified. n of 0 succeeds at once.
bool osRandom(void *buf, size_t n, int *systemError = nullptr);

// A replacement source with the same contract as osRandom.
using OsRandomSource = bool (*)(void *buf, size_t n, int *systemError);

// Installs a replacement for every later osRandom call (process-wide); null restores the system
// source. Returns the source that was installed before.
OsRandomSource setOsRandomSource(OsRandomSource source);

}  // namespace plat
