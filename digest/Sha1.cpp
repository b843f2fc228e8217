/*
 * Computes SHA-1 incrementally or in one call. Input goes through update, which compresses whole
 * blocks in place and buffers the remainder; finish adds the padding and bit length and writes the
 * five chaining words big-endian. Every block passes through compress, which picks the processor's
 * SHA instructions when available and the portable rounds otherwise. A context must be initialized
 * before its first update and again after finishing.
 */
#include "digest/Sha1.h"

#include <cstring>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/ShaExtensions.h"

namespace {

inline uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t loadBe(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void storeBe(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

// These zeros are not SHA-1's starting words; initialize sets those.
Sha1::Sha1() : m_bitCount(0), m_h{0, 0, 0, 0, 0}, m_blockIndex(0) {
    std::memset(m_block, 0, sizeof m_block);
}

Sha1::~Sha1() {}

void Sha1::initialize() {
    m_h[0] = 0x67452301;
    m_h[1] = 0xEFCDAB89;
    m_h[2] = 0x98BADCFE;
    m_h[3] = 0x10325476;
    m_h[4] = 0xC3D2E1F0;
    // The block buffer needs no clearing, since bytes at or beyond m_blockIndex are overwritten
    // before they are read.
    m_blockIndex = 0;
    m_bitCount = 0;
}

void Sha1::copyState(const Sha1 &other) {
    m_bitCount = other.m_bitCount;
    m_blockIndex = other.m_blockIndex;
    std::memcpy(m_h, other.m_h, sizeof m_h);
    std::memcpy(m_block, other.m_block, sizeof m_block);
}

void Sha1::update(const uint8_t *data, uint32_t len) {
    if (data == nullptr) return;
    while (len > 0) {
        // The direct path needs an empty buffer, or waiting bytes would be hashed after newer
        // ones. With 10 bytes waiting and 150 arriving, 54 complete the buffer, 64 are compressed
        // directly and 32 are buffered.
        if (m_blockIndex == 0 && len >= 64) {
            // Whole blocks are compressed straight from the caller's memory.
            uint32_t blocks = len / 64;
            compress(m_h, data, blocks);
            m_bitCount += 512 * uint64_t(blocks);
            data += 64 * blocks;
            len -= 64 * blocks;
            continue;
        }
        uint32_t n = 64 - m_blockIndex;
        if (n > len) n = len;
        std::memcpy(m_block + m_blockIndex, data, n);
        m_blockIndex += n;
        data += n;
        len -= n;
        if (m_blockIndex == 64) processBlock();
    }
}

void Sha1::processBlock() {
    compress(m_h, m_block);
    // The count covers compressed blocks only; finish adds the bytes still waiting.
    m_bitCount += 512;
    m_blockIndex = 0;
}

void Sha1::finalRaw(uint8_t *out) {
    // Returning before finish leaves the context untouched, so it can still be finished.
    if (out == nullptr) return;
    finish(out);
}

void Sha1::finalDigest(DataBuffer &out) {
    uint8_t digest[20];
    finish(digest);
    out.append(digest, 20);
}

void Sha1::digestData(const DataBuffer &in, DataBuffer &out) {
    digestBytes(in.getData(), in.getSize(), out);
}

void Sha1::digestString(const StringBuffer &in, DataBuffer &out) {
    digestBytes(reinterpret_cast<const uint8_t *>(in.getString()), in.getSize(), out);
}

void Sha1::digestBytes(const uint8_t *data, uint32_t len, DataBuffer &out) {
    // A local context is used, so a message in progress on this object is not disturbed.
    Sha1 ctx;
    ctx.initialize();
    ctx.update(data, len);
    ctx.finalDigest(out);
}

void Sha1::finish(uint8_t out[20]) {
    // This must precede the 0x80 marker, which advances m_blockIndex but is not part of the
    // message length.
    m_bitCount += 8 * uint64_t(m_blockIndex);
    m_block[m_blockIndex++] = 0x80;
    // The length needs the last 8 bytes. With 55 waiting bytes the marker brings the index to 56
    // and all fits in one block; with 56 it reaches 57 and a second block is needed.
    if (m_blockIndex > 56) {
        std::memset(m_block + m_blockIndex, 0, 64 - m_blockIndex);
        compress(m_h, m_block);
        m_blockIndex = 0;
    }
    std::memset(m_block + m_blockIndex, 0, 56 - m_blockIndex);
    storeBe(m_block + 56, uint32_t(m_bitCount >> 32));
    storeBe(m_block + 60, uint32_t(m_bitCount));
    compress(m_h, m_block);
    m_blockIndex = 0;
    for (int k = 0; k < 5; k++) storeBe(out + 4 * k, m_h[k]);
}

// The message schedule is kept as a 16-word ring, so that each expanded word is computed just
// before the step that uses it.
#define SHA1_W(t) \
    (w[(t)&15] = rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
// The new leading word is left in e and only b is rotated, so the next step passes its arguments
// shifted by one place. wt must appear just once here, because SHA1_W changes the ring.
#define SHA1_STEP(a, b, c, d, e, f, k, wt)      \
    do {                                        \
        (e) += rotl((a), 5) + (f) + (k) + (wt); \
        (b) = rotl((b), 30);                    \
    } while (0)
// Takes the bit of c where b is 1 and the bit of d where b is 0.
#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PAR(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

#define SHA1_R0(a, b, c, d, e, t) SHA1_STEP(a, b, c, d, e, SHA1_CH(b, c, d), 0x5A827999, w[t])
// Same function and constant as R0, but the word comes from the ring: step 16 combines slots 13,
// 8, 2 and 0 and overwrites slot 0. Steps must therefore run in order, once each.
#define SHA1_R1(a, b, c, d, e, t) SHA1_STEP(a, b, c, d, e, SHA1_CH(b, c, d), 0x5A827999, SHA1_W(t))
#define SHA1_R2(a, b, c, d, e, t) SHA1_STEP(a, b, c, d, e, SHA1_PAR(b, c, d), 0x6ED9EBA1, SHA1_W(t))
#define SHA1_R3(a, b, c, d, e, t) SHA1_STEP(a, b, c, d, e, SHA1_MAJ(b, c, d), 0x8F1BBCDC, SHA1_W(t))
#define SHA1_R4(a, b, c, d, e, t) SHA1_STEP(a, b, c, d, e, SHA1_PAR(b, c, d), 0xCA62C1D6, SHA1_W(t))

// Five steps with the working words renamed instead of moved.
#define SHA1_FIVE(R, t)        \
    R(a, b, c, d, e, (t));     \
    R(e, a, b, c, d, (t) + 1); \
    R(d, e, a, b, c, (t) + 2); \
    R(c, d, e, a, b, (t) + 3); \
    R(b, c, d, e, a, (t) + 4)

void Sha1::compress(uint32_t h[5], const uint8_t *block, size_t blocks) {
    if (ShaExtensions::available()) {
        ShaExtensions::sha1Blocks(h, block, blocks);
        return;
    }
    for (; blocks > 0; blocks--, block += 64) portableCompress(h, block);
}

void Sha1::portableCompress(uint32_t h[5], const uint8_t *block) {
    uint32_t w[16];
    for (int t = 0; t < 16; t++) w[t] = loadBe(block + 4 * t);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

    // After five steps the names are back in their original places, so each group can start from a
    // again.
    SHA1_FIVE(SHA1_R0, 0);
    SHA1_FIVE(SHA1_R0, 5);
    SHA1_FIVE(SHA1_R0, 10);
    // This group is written out because step 15 still uses a loaded word, while steps 16 to 19
    // need expanded ones.
    SHA1_R0(a, b, c, d, e, 15);
    SHA1_R1(e, a, b, c, d, 16);
    SHA1_R1(d, e, a, b, c, 17);
    SHA1_R1(c, d, e, a, b, 18);
    SHA1_R1(b, c, d, e, a, 19);
    SHA1_FIVE(SHA1_R2, 20);
    SHA1_FIVE(SHA1_R2, 25);
    SHA1_FIVE(SHA1_R2, 30);
    SHA1_FIVE(SHA1_R2, 35);
    SHA1_FIVE(SHA1_R3, 40);
    SHA1_FIVE(SHA1_R3, 45);
    SHA1_FIVE(SHA1_R3, 50);
    SHA1_FIVE(SHA1_R3, 55);
    SHA1_FIVE(SHA1_R4, 60);
    SHA1_FIVE(SHA1_R4, 65);
    SHA1_FIVE(SHA1_R4, 70);
    SHA1_FIVE(SHA1_R4, 75);

    // The block's result is added to the previous chaining words, modulo 2^32.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}
