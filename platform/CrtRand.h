// The C runtime's small generator as the Windows runtime has it (the Windows
// build calls the runtime's own, CrtRandWin32.cpp; the Linux build's copy of it
// is winstub/CrtRand.cpp): values
// 0..32767, a per-thread state seeded with 1. Only for non-secret uses
// (random padding bytes); secrets come from the OS random source.
#pragma once

#include <cstdint>

namespace plat {

int crtRand();
void crtSrand(uint32_t seed);

}  // namespace plat
