// The constant tables of the AES block cipher, computed by the compiler from the
// arithmetic of GF(2^8) (reduction polynomial x^8 + x^4 + x^3 + x + 1) rather than
// typed in: the S-box is the multiplicative inverse followed by the affine map, and
// the 32-bit round tables combine it with MixColumns or InvMixColumns. Being
// constant expressions they live in read-only data and need no run-time set-up, so
// every thread may read them without a lock.
#pragma once

#include <cstdint>

namespace aes_tables {

constexpr uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0)); }

constexpr uint8_t gfMul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// a^254 is the inverse of a in GF(2^8) (and maps 0 to 0, as the S-box wants).
constexpr uint8_t gfInverse(uint8_t a) {
    uint8_t result = 1;
    uint8_t base = a;
    unsigned e = 254;
    while (e) {
        if (e & 1) result = gfMul(result, base);
        base = gfMul(base, base);
        e >>= 1;
    }
    return a ? result : 0;
}

constexpr uint8_t rotl8(uint8_t x, int s) { return static_cast<uint8_t>((x << s) | (x >> (8 - s))); }

constexpr uint8_t sboxOf(uint8_t x) {
    uint8_t b = gfInverse(x);
    return static_cast<uint8_t>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
}

constexpr uint32_t word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}

constexpr uint32_t rotr32(uint32_t x, int s) { return (x >> s) | (x << (32 - s)); }

struct Tables {
    uint8_t sbox[256] = {};
    uint8_t invSbox[256] = {};
    // Encryption round tables: te[0][x] is the MixColumns column of S(x) in row 0;
    // te[k] is te[0] rotated right by 8k bits.
    uint32_t te[4][256] = {};
    // Decryption round tables of the equivalent inverse cipher, over InvS(x).
    uint32_t td[4][256] = {};
    // InvMixColumns of a plain byte (no S-box), to turn the encryption key schedule
    // into the decryption schedule.
    uint32_t imc[4][256] = {};
    uint32_t rcon[10] = {};
};

constexpr Tables makeTables() {
    Tables t;
    for (int i = 0; i < 256; ++i) {
        uint8_t s = sboxOf(static_cast<uint8_t>(i));
        t.sbox[i] = s;
        t.invSbox[s] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 256; ++i) {
        uint8_t s = t.sbox[i];
        uint8_t si = t.invSbox[i];
        uint8_t x = static_cast<uint8_t>(i);
        uint32_t e = word(gfMul(s, 2), s, s, gfMul(s, 3));
        uint32_t d = word(gfMul(si, 14), gfMul(si, 9), gfMul(si, 13), gfMul(si, 11));
        uint32_t m = word(gfMul(x, 14), gfMul(x, 9), gfMul(x, 13), gfMul(x, 11));
        for (int k = 0; k < 4; ++k) {
            t.te[k][i] = k ? rotr32(e, 8 * k) : e;
            t.td[k][i] = k ? rotr32(d, 8 * k) : d;
            t.imc[k][i] = k ? rotr32(m, 8 * k) : m;
        }
    }
    uint8_t rc = 1;
    for (int i = 0; i < 10; ++i) {
        t.rcon[i] = uint32_t(rc) << 24;
        rc = xtime(rc);
    }
    return t;
}

inline constexpr Tables kTables = makeTables();

}  // namespace aes_tables
