// The x86 SHA instructions, used for SHA-1 and SHA-256 when the processor has them. Each function
// compresses whole 64-byte blocks into the chaining words, exactly as the portable code does.
#pragma once

#include <cstddef>
#include <cstdint>

class ShaExtensions {
public:
    // True when the processor has the SHA, SSSE3 and SSE4.1 instructions and their use is allowed.
    static bool available();
    // Tests turn the instructions off to run the portable code on the same machine.
    static void setAllowed(bool allowed);

    static void sha1Blocks(uint32_t h[5], const uint8_t *data, size_t blocks);
    static void sha256Blocks(uint32_t h[8], const uint8_t *data, size_t blocks);
};
