// SHA-384/512 compression for x86-64 processors with AVX2, BMI1 and BMI2. The rounds run on the general
// registers with BMI2's rotate (which leaves its source intact); the message schedule of two blocks
// at once runs in the vector registers, one block in each 128-bit half, interleaved with the rounds
// (half of it during the rounds of the pair's first block, half during the previous block). Gives
// exactly what the portable compression gives.
#pragma once

#include <cstddef>
#include <cstdint>

class Sha512Avx2 {
public:
    // True when the build has this path, the processor has AVX2, BMI1 and BMI2, and none is turned off.
    static bool available();
    // Compresses whole 128-byte blocks into the chaining words. Only call it when available().
    static void blocks(uint64_t h[8], const uint8_t *data, size_t blocks);
};
