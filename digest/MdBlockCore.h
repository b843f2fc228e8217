// Block buffering, bit counting and padding shared by the MD4 and MD5 engines. Both read 64-byte
// blocks as little-endian words, keep a 64-bit bit count as two 32-bit words (low word first), pad
// with 0x80 and zeros up to 56 mod 64, end with the bit count little-endian, and write the four
// chaining words little-endian. Only the compression function differs; it is a template argument so
// that the block loop calls it directly.
#pragma once

#include <cstdint>
#include <cstring>

template <void (*Transform)(uint32_t state[4], const uint8_t *block)>
class MdBlockCore {
public:
    uint32_t state[4];
    uint32_t count[2];
    uint8_t buffer[64];

    MdBlockCore() {
        std::memset(buffer, 0, sizeof buffer);
        initialize();
    }

    // The initial chaining words are the same for MD4 and MD5. The buffer is left as it is: only the
    // bytes the count says are waiting are ever read.
    void initialize() {
        state[0] = 0x67452301;
        state[1] = 0xefcdab89;
        state[2] = 0x98badcfe;
        state[3] = 0x10325476;
        count[0] = 0;
        count[1] = 0;
    }

    void update(const uint8_t *data, uint32_t len) {
        if (data == nullptr || len == 0) return;
        uint32_t index = (count[0] >> 3) & 63;
        uint32_t addLow = len << 3;
        count[0] += addLow;
        if (count[0] < addLow) count[1]++;
        count[1] += len >> 29;

        uint32_t partLen = 64 - index;
        uint32_t i = 0;
        if (len >= partLen) {
            std::memcpy(buffer + index, data, partLen);
            Transform(state, buffer);
            // Whole blocks are compressed straight from the caller's memory.
            for (i = partLen; len - i >= 64; i += 64) Transform(state, data + i);
            index = 0;
        }
        std::memcpy(buffer + index, data + i, len - i);
    }

    void final(uint8_t out[16]) {
        static const uint8_t padding[64] = {0x80};
        uint8_t bits[8];
        storeLe(bits, count[0]);
        storeLe(bits + 4, count[1]);
        uint32_t index = (count[0] >> 3) & 63;
        uint32_t padLen = index < 56 ? 56 - index : 120 - index;
        update(padding, padLen);
        update(bits, 8);
        for (int k = 0; k < 4; k++) storeLe(out + 4 * k, state[k]);
    }

    static inline uint32_t loadLe(const uint8_t *p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    static inline void storeLe(uint8_t *p, uint32_t v) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    }
};

// Clears a stack copy of message words in a way the optimiser cannot drop as a dead store.
inline void mdWipeWords(uint32_t *words, unsigned n) {
    volatile uint32_t *p = words;
    for (unsigned k = 0; k < n; k++) p[k] = 0;
}
