// One bzip2 decompression as the caller drives it: input and output areas with
// their running 64-bit totals, and the decoder state it owns.
#pragma once

#include <cstdint>

struct Bz2DecodeState;

struct Bz2Stream {
    const uint8_t *nextIn = nullptr;
    uint32_t availIn = 0;
    uint32_t totalInLo = 0;
    uint32_t totalInHi = 0;
    uint8_t *nextOut = nullptr;
    uint32_t availOut = 0;
    uint32_t totalOutLo = 0;
    uint32_t totalOutHi = 0;
    Bz2DecodeState *state = nullptr;
};
