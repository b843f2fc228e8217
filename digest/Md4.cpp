/*
 * Computes the MD4 of a text by converting it to UTF-16LE and passing the bytes through
 * initialize, update and final. Those three forward to the shared block core, which does the
 * buffering and padding and calls transform for every 64-byte block.
 */
#include "digest/Md4.h"

#include "core/DataBuffer.h"
#include "core/XString.h"

namespace {

inline uint32_t rotl(uint32_t x, int n) {
    // n must be 1 to 31; 0 would shift right by 32, which is undefined.
    return (x << n) | (x >> (32 - n));
}

inline uint32_t md4F(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
// Bitwise majority: a result bit is set when at least two of the inputs have it set.
inline uint32_t md4G(uint32_t x, uint32_t y, uint32_t z) {
    return ((x | y) & z) | (x & y);
}
inline uint32_t md4H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}

}  // namespace

Md4::Md4() {}

Md4::~Md4() {}

void Md4::digestString(XString &text, DataBuffer &out) {
    DataBuffer utf16;
    text.getUtf16LeBytes(false, utf16);
    uint8_t digest[16];
    initialize();
    update(utf16.getData(), utf16.getSize());
    final(digest);
    // The bytes are a password's: leave no copy behind.
    utf16.secureClear();
    out.append(digest, 16);
}

void Md4::initialize() {
    m_ctx.initialize();
}

void Md4::update(const uint8_t *data, uint32_t len) {
    m_ctx.update(data, len);
}

void Md4::final(uint8_t out[16]) {
    m_ctx.final(out);
}

void Md4::transform(uint32_t state[4], const uint8_t *block) {
    uint32_t x[16];
    for (int k = 0; k < 16; k++) x[k] = MdBlockCore<&Md4::transform>::loadLe(block + 4 * k);
    uint32_t v[4] = {state[0], state[1], state[2], state[3]};

    // Each round walks the four words a, d, c, b in turn; step s updates v[(4 - s % 4) % 4].
    static const int rot1[4] = {3, 7, 11, 19};
    static const int rot2[4] = {3, 5, 9, 13};
    static const int rot3[4] = {3, 9, 11, 15};
    // Round two reads the words column by column from a 4 by 4 grid; round three takes the indices
    // with their four bits reversed, so 1 becomes 8.
    static const int order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int s = 0; s < 16; s++) {
        int a = (4 - s % 4) % 4;
        // At s = 1, a is 3: the fourth word is updated from words 0, 1 and 2.
        uint32_t &t = v[a];
        t = rotl(t + md4F(v[(a + 1) % 4], v[(a + 2) % 4], v[(a + 3) % 4]) + x[s], rot1[s % 4]);
    }
    for (int s = 0; s < 16; s++) {
        int a = (4 - s % 4) % 4;
        uint32_t &t = v[a];
        t = rotl(t + md4G(v[(a + 1) % 4], v[(a + 2) % 4], v[(a + 3) % 4]) + x[order2[s]] + 0x5A827999,
                 rot2[s % 4]);
    }
    for (int s = 0; s < 16; s++) {
        int a = (4 - s % 4) % 4;
        uint32_t &t = v[a];
        t = rotl(t + md4H(v[(a + 1) % 4], v[(a + 2) % 4], v[(a + 3) % 4]) + x[order3[s]] + 0x6ED9EBA1,
                 rot3[s % 4]);
    }
    // Adding the old chaining value keeps the block step from being simply run backwards.
    for (int k = 0; k < 4; k++) state[k] += v[k];
    mdWipeWords(x, 16);
}
