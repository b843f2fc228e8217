/*
 * Expands a key into the Blowfish tables and runs the cipher over single blocks or, through
 * `cipher_modes`, over longer data. `schedule` has to come first, because the block and mode calls
 * only read `m_p` and `m_s`, which start as zeros. Byte order matters only in `load` and `store`;
 * the rounds and the schedule work on 32-bit words and are the same for both variants.
 */
#include "cipher/BlowfishEngine.h"

#include <cstring>

#include "cipher/BlowfishTables.h"
#include "cipher/CipherModes.h"

namespace {

void secureZero(void *p, size_t n) {
    // Writing through a volatile pointer keeps the compiler from dropping the stores to memory
    // that is not read again.
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--) *v++ = 0;
}

}  // namespace

BlowfishEngine::BlowfishEngine(bool littleEndianHalves) : m_p{}, m_s{}, m_littleEndian(littleEndianHalves) {}

BlowfishEngine::~BlowfishEngine() {
    wipe();
}

void BlowfishEngine::wipe() {
    secureZero(m_p, sizeof(m_p));
    secureZero(m_s, sizeof(m_s));
}

// Bytes 01 02 03 04 load as 0x01020304, or as 0x04030201 with little-endian halves; `store` must
// mirror this.
uint32_t BlowfishEngine::load(const uint8_t *p) const {
    if (m_littleEndian)
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void BlowfishEngine::store(uint8_t *p, uint32_t v) const {
    for (int i = 0; i < 4; ++i) {
        const int shift = m_littleEndian ? 8 * i : 24 - 8 * i;
        p[i] = static_cast<uint8_t>(v >> shift);
    }
}

// The four bytes of x, highest first, each index one table. The additions rely on unsigned
// wraparound at 32 bits, and mixing them with XOR makes the grouping significant.
inline uint32_t BlowfishEngine::f(uint32_t x) const {
    return ((m_s[0][x >> 24] + m_s[1][(x >> 16) & 0xff]) ^ m_s[2][(x >> 8) & 0xff]) + m_s[3][x & 0xff];
}

// Each turn does two rounds with `a` and `b` trading roles, which saves swapping the halves. The
// crossed assignment at the end accounts for that: `b` becomes the left half.
void BlowfishEngine::encryptWords(uint32_t &l, uint32_t &r) const {
    uint32_t a = l, b = r;
    for (int k = 0; k < 16; k += 2) {
        a ^= m_p[k];
        b ^= f(a);
        b ^= m_p[k + 1];
        a ^= f(b);
    }
    l = b ^ m_p[17];
    r = a ^ m_p[16];
}

void BlowfishEngine::decryptWords(uint32_t &l, uint32_t &r) const {
    uint32_t a = l, b = r;
    // The same rounds with the subkeys in reverse: 17 down to 2 in the loop, then 0 and 1 in the
    // final step.
    for (int k = 17; k > 1; k -= 2) {
        a ^= m_p[k];
        b ^= f(a);
        b ^= m_p[k - 1];
        a ^= f(b);
    }
    l = b ^ m_p[0];
    r = a ^ m_p[1];
}

void BlowfishEngine::schedule(const uint8_t *key, size_t keyLen, size_t keyBytes) {
    uint8_t area[64] = {};
    if (key && keyLen) std::memcpy(area, key, keyLen < 64 ? keyLen : 64);
    // Keeps the modulo below from dividing by zero; the upper limit keeps `j` inside `area`.
    if (keyBytes == 0) keyBytes = 1;
    if (keyBytes > 64) keyBytes = 64;
    // Starting again from the initial tables removes every trace of the previous key from the
    // result.
    std::memcpy(m_p, blowfish_tables::kInitialP, sizeof(m_p));
    std::memcpy(m_s, blowfish_tables::kInitialS, sizeof(m_s));
    size_t j = 0;
    for (int k = 0; k < 18; ++k) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b) {
            w = (w << 8) | area[j];
            // Wraps at `keyBytes`, not at the key's own length: a 5-byte key with `keyBytes` 16
            // repeats as 5 key bytes followed by 11 zeros.
            j = (j + 1) % keyBytes;
        }
        m_p[k] ^= w;
    }
    // Each result is both stored and encrypted next, with tables already partly replaced, so the
    // order is fixed. It takes 9 + 4 * 128 = 521 encryptions, which is why a schedule costs far
    // more than a block.
    uint32_t l = 0, r = 0;
    for (int k = 0; k < 18; k += 2) {
        encryptWords(l, r);
        m_p[k] = l;
        m_p[k + 1] = r;
    }
    for (int s = 0; s < 4; ++s) {
        for (int k = 0; k < 256; k += 2) {
            encryptWords(l, r);
            m_s[s][k] = l;
            m_s[s][k + 1] = r;
        }
    }
    secureZero(area, sizeof(area));
}

void BlowfishEngine::encryptBlock(const uint8_t *in, uint8_t *out) const {
    // Both halves are read before anything is written, which is what lets `in` equal `out`.
    uint32_t l = load(in), r = load(in + 4);
    encryptWords(l, r);
    store(out, l);
    store(out + 4, r);
}

void BlowfishEngine::decryptBlock(const uint8_t *in, uint8_t *out) const {
    uint32_t l = load(in), r = load(in + 4);
    decryptWords(l, r);
    store(out, l);
    store(out + 4, r);
}

void BlowfishEngine::ecbEncrypt(const uint8_t *in, size_t len, uint8_t *out) const {
    cipher_modes::ecb<8>(in, len, out, [this](const uint8_t *i, uint8_t *o) { encryptBlock(i, o); });
}

void BlowfishEngine::ecbDecrypt(const uint8_t *in, size_t len, uint8_t *out) const {
    cipher_modes::ecb<8>(in, len, out, [this](const uint8_t *i, uint8_t *o) { decryptBlock(i, o); });
}

void BlowfishEngine::cbcEncrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const {
    cipher_modes::cbcEncrypt<8>(in, len, out, chain,
                                [this](const uint8_t *i, uint8_t *o) { encryptBlock(i, o); });
}

void BlowfishEngine::cbcDecrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const {
    cipher_modes::cbcDecrypt<8>(in, len, out, chain,
                                [this](const uint8_t *i, uint8_t *o) { decryptBlock(i, o); });
}

void BlowfishEngine::cfbEncrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const {
    cipher_modes::cfbEncrypt<8>(in, len, out, chain,
                                [this](const uint8_t *i, uint8_t *o) { encryptBlock(i, o); });
}

// Passes `encryptBlock` on purpose: CFB XORs the data with the encrypted chain in both directions,
// so `decryptBlock` would give the wrong keystream.
void BlowfishEngine::cfbDecrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const {
    cipher_modes::cfbDecrypt<8>(in, len, out, chain,
                                [this](const uint8_t *i, uint8_t *o) { encryptBlock(i, o); });
}
