/*
 * Turns a DES key into stored round keys for both directions and runs 8-byte blocks through one
 * cipher core. setKey fills m_enc and m_dec in the order of use, so encryption and decryption
 * share crypt() and differ only in the schedule handed to it. The mode methods pass a single-block
 * operation as a lambda to the loops of cipher_modes. setKey has to succeed before blocks are run,
 * and the destructor wipes the round keys.
 */
#include "cipher/DesEngine.h"

#include <cstring>

#include "cipher/CipherModes.h"
#include "cipher/DesTables.h"

namespace {

using des_tables::kTables;

// Big-endian: byte 0 lands in the top bits, so DES bit number n sits at shift 64 - n, which
// keySchedule relies on.
uint64_t load64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void store64(uint8_t *p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Permuting an OR of bytes equals the OR of the permuted bytes, so eight lookups replace 64
// single-bit moves.
uint64_t permuteBytes(uint64_t in, const uint64_t (&table)[8][256]) {
    uint64_t out = 0;
    for (int b = 0; b < 8; ++b) out |= table[b][(in >> (56 - 8 * b)) & 0xff];
    return out;
}

// Zero is split off because shifting a 32-bit value by 32 is undefined.
inline uint32_t rotr(uint32_t x, unsigned s) {
    return s ? (x >> s) | (x << (32 - s)) : x;
}

// The round function: expansion by rotations (group i is bits 4i to 4i+5 of the
// half, counted from bit 32 at the left), key mixing, the merged S/P tables.
inline uint32_t feistel(uint32_t r, const uint8_t *k) {
    // For example, rotr(r, 23) & 0x3f leaves bits 4 to 9 of the half, the input of the second
    // S-box. The table words already include P and occupy separate bits, so XOR merely joins them.
    const uint32_t(&sp)[8][64] = kTables.sp;
    return sp[0][(rotr(r, 27) & 0x3f) ^ k[0]] ^ sp[1][(rotr(r, 23) & 0x3f) ^ k[1]] ^
           sp[2][(rotr(r, 19) & 0x3f) ^ k[2]] ^ sp[3][(rotr(r, 15) & 0x3f) ^ k[3]] ^
           sp[4][(rotr(r, 11) & 0x3f) ^ k[4]] ^ sp[5][(rotr(r, 7) & 0x3f) ^ k[5]] ^
           sp[6][(rotr(r, 3) & 0x3f) ^ k[6]] ^ sp[7][(rotr(r, 31) & 0x3f) ^ k[7]];
}

void keySchedule(const uint8_t *key, uint8_t (&rounds)[16][8]) {
    const uint64_t k = load64(key);
    uint64_t cd = 0;
    // PC-1 lists 56 of the 64 key bits and no multiple of 8, which is how the parity bits drop
    // out.
    for (int j = 0; j < 56; ++j) cd = (cd << 1) | ((k >> (64 - des_tables::kPC1[j])) & 1u);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0fffffff;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0fffffff;
    for (int r = 0; r < 16; ++r) {
        const unsigned s = des_tables::kShifts[r];
        c = ((c << s) | (c >> (28 - s))) & 0x0fffffff;
        d = ((d << s) | (d >> (28 - s))) & 0x0fffffff;
        const uint64_t joined = (uint64_t(c) << 28) | d;
        uint64_t sub = 0;
        for (int j = 0; j < 48; ++j) sub = (sub << 1) | ((joined >> (56 - des_tables::kPC2[j])) & 1u);
        // Groups are cut from the left, g = 0 at shift 42 and g = 7 at shift 0, to match the S-box
        // order in feistel.
        for (int g = 0; g < 8; ++g) rounds[r][g] = static_cast<uint8_t>((sub >> (42 - 6 * g)) & 0x3f);
    }
    cd = 0;
}

// A Feistel cipher is inverted by the same rounds with the round keys taken last to first. The two
// arrays must not overlap.
void reversed(const uint8_t (&src)[16][8], uint8_t (&dst)[16][8]) {
    for (int r = 0; r < 16; ++r) std::memcpy(dst[r], src[15 - r], 8);
}

// Writing through a volatile pointer keeps the compiler from dropping the stores as dead just
// before the memory goes out of use.
void secureZero(void *p, size_t n) {
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--) *v++ = 0;
}

}  // namespace

DesEngine::DesEngine() : m_enc{}, m_dec{}, m_triple(false) {}

DesEngine::~DesEngine() {
    wipe();
}

void DesEngine::wipe() {
    secureZero(m_enc, sizeof(m_enc));
    secureZero(m_dec, sizeof(m_dec));
}

bool DesEngine::setKey(const uint8_t *key, size_t keyBytes) {
    // A refused key returns before anything is stored, so an earlier schedule and m_triple stay in
    // force.
    if (!key || (keyBytes != 8 && keyBytes != 16 && keyBytes != 24)) return false;
    uint8_t k1[16][8], k2[16][8], k3[16][8];
    keySchedule(key, k1);
    m_triple = keyBytes != 8;
    if (!m_triple) {
        std::memcpy(m_enc[0], k1, sizeof(k1));
        reversed(k1, m_dec[0]);
    } else {
        keySchedule(key + 8, k2);
        if (keyBytes == 24) {
            keySchedule(key + 16, k3);
        } else {
            std::memcpy(k3, k1, sizeof(k1));
        }
        std::memcpy(m_enc[0], k1, sizeof(k1));
        // The middle stage runs against the outer two: K2 is reversed for encryption and forward
        // for decryption. Decryption also starts with K3, since that stage was applied last.
        reversed(k2, m_enc[1]);
        std::memcpy(m_enc[2], k3, sizeof(k3));
        reversed(k3, m_dec[0]);
        std::memcpy(m_dec[1], k2, sizeof(k2));
        reversed(k1, m_dec[2]);
        secureZero(k2, sizeof(k2));
        secureZero(k3, sizeof(k3));
    }
    secureZero(k1, sizeof(k1));
    return true;
}

// The final and initial permutations between two stages cancel, so a triple-DES
// block runs IP once, 48 rounds and FP once.
void DesEngine::crypt(const uint8_t *in, uint8_t *out, const uint8_t (*stages)[16][8]) const {
    // The whole block is loaded before anything is stored, which is what lets in and out be the
    // same buffer.
    const uint64_t x = permuteBytes(load64(in), kTables.ip);
    uint32_t l = static_cast<uint32_t>(x >> 32);
    uint32_t r = static_cast<uint32_t>(x);
    const int n = m_triple ? 3 : 1;
    for (int s = 0; s < n; ++s) {
        const uint8_t(&keys)[16][8] = stages[s];
        for (int i = 0; i < 16; i += 2) {
            // Two rounds per pass with the halves trading roles avoid a swap after every round.
            l ^= feistel(r, keys[i]);
            r ^= feistel(l, keys[i + 1]);
        }
        // The halves swap after the last round of every stage.
        const uint32_t t = l;
        l = r;
        r = t;
    }
    store64(out, permuteBytes((uint64_t(l) << 32) | r, kTables.fp));
}

void DesEngine::encryptBlock(const uint8_t *in, uint8_t *out) const {
    crypt(in, out, m_enc);
}

void DesEngine::decryptBlock(const uint8_t *in, uint8_t *out) const {
    crypt(in, out, m_dec);
}

void DesEngine::ecbEncrypt(const uint8_t *in, size_t len, uint8_t *out) const {
    cipher_modes::ecb<8>(in, len, out, [this](const uint8_t *i, uint8_t *o) { encryptBlock(i, o); });
}

void DesEngine::ecbDecrypt(const uint8_t *in, size_t len, uint8_t *out) const {
    cipher_modes::ecb<8>(in, len, out, [this](const uint8_t *i, uint8_t *o) { decryptBlock(i, o); });
}

void DesEngine::cbcEncrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const {
    cipher_modes::cbcEncrypt<8>(in, len, out, chain,
                                [this](const uint8_t *i, uint8_t *o) { encryptBlock(i, o); });
}

void DesEngine::cbcDecrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const {
    cipher_modes::cbcDecrypt<8>(in, len, out, chain,
                                [this](const uint8_t *i, uint8_t *o) { decryptBlock(i, o); });
}

void DesEngine::cfbEncrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const {
    cipher_modes::cfbEncrypt<8>(in, len, out, chain,
                                [this](const uint8_t *i, uint8_t *o) { encryptBlock(i, o); });
}

void DesEngine::cfbDecrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const {
    // CFB derives its key stream by encrypting in both directions, so decryption passes
    // encryptBlock as well; decryptBlock would not recover the text.
    cipher_modes::cfbDecrypt<8>(in, len, out, chain,
                                [this](const uint8_t *i, uint8_t *o) { encryptBlock(i, o); });
}
