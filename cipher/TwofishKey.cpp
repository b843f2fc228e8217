/*
 * Implements the Twofish block cipher with key-dependent lookup tables. Setting a key turns its
 * bytes into words, then into 40 subkeys and four 256-entry tables that already combine the S-box
 * keys with the MDS multiplication. Block encryption and decryption only read that state, so a key
 * must be set before either runs. The multi-block methods wrap the block functions in CBC or ECB.
 */
#include "cipher/TwofishKey.h"

#include <cstring>

#include "cipher/CipherModes.h"
#include "cipher/TwofishTables.h"

namespace {

using twofish_tables::kTables;

// The shift must be 1 to 31, since 0 would shift a 32-bit value right by 32, which is undefined.
// Callers use 1, 8 and 9.
inline uint32_t rol(uint32_t x, unsigned s) {
    return (x << s) | (x >> (32 - s));
}
inline uint32_t ror(uint32_t x, unsigned s) {
    return (x >> s) | (x << (32 - s));
}
inline uint8_t byteOf(uint32_t w, int i) {
    return static_cast<uint8_t>(w >> (8 * i));
}

// Little-endian whatever the host: bytes 01 02 03 04 load as 0x04030201.
uint32_t load32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void store32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The byte of position j through the q-permutation chain of the h function
// with the key words l[0..k-1] (l[0] applied last).
uint8_t qChain(int j, uint8_t y, const uint32_t *l, int k) {
    const uint8_t(&q0)[256] = kTables.q[0];
    const uint8_t(&q1)[256] = kTables.q[1];
    static const int first4[4] = {1, 0, 0, 1};  // q1, q0, q0, q1
    static const int first3[4] = {1, 1, 0, 0};
    static const int inner[4][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 1}, {1, 1, 0}};
    // Longer keys enter the chain earlier and fall through: 256 bits pass five permutations, 192
    // bits four and 128 bits three.
    if (k == 4) y = static_cast<uint8_t>((first4[j] ? q1[y] : q0[y]) ^ byteOf(l[3], j));
    if (k >= 3) y = static_cast<uint8_t>((first3[j] ? q1[y] : q0[y]) ^ byteOf(l[2], j));
    y = static_cast<uint8_t>((inner[j][0] ? q1[y] : q0[y]) ^ byteOf(l[1], j));
    y = static_cast<uint8_t>((inner[j][1] ? q1[y] : q0[y]) ^ byteOf(l[0], j));
    return inner[j][2] ? q1[y] : q0[y];
}

// Each byte of x goes through its own chain, then picks an MDS table entry; XORing the four
// entries completes the matrix product.
uint32_t h(uint32_t x, const uint32_t *l, int k) {
    uint32_t z = 0;
    for (int j = 0; j < 4; ++j) z ^= kTables.mds[j][qChain(j, byteOf(x, j), l, k)];
    return z;
}

// One Reed-Solomon code word over eight key bytes.
uint32_t rsMdsEncode(const uint8_t *m) {
    uint32_t s = 0;
    for (int r = 0; r < 4; ++r) {
        uint8_t v = 0;
        for (int c = 0; c < 8; ++c)
            v = static_cast<uint8_t>(
                v ^ twofish_tables::gfMul(twofish_tables::kRs[r][c], m[c], twofish_tables::kRsPoly));
        s |= uint32_t(v) << (8 * r);
    }
    return s;
}

// Writing through a volatile pointer keeps the compiler from dropping the stores to memory that is
// not read again.
void secureZero(void *p, size_t n) {
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--) *v++ = 0;
}

}  // namespace

TwofishKey::TwofishKey() : m_keyBits(128), m_rounds(16), m_keyWords{}, m_sboxKeys{}, m_subkeys{}, m_sbox{} {}

TwofishKey::~TwofishKey() {
    wipe();
}

void TwofishKey::wipe() {
    secureZero(m_keyWords, sizeof(m_keyWords));
    secureZero(m_sboxKeys, sizeof(m_sboxKeys));
    secureZero(m_subkeys, sizeof(m_subkeys));
    secureZero(m_sbox, sizeof(m_sbox));
}

void TwofishKey::init(const uint8_t *key, size_t keyLen, int keyBits) {
    m_keyBits = keyBits > 192 ? 256 : (keyBits > 128 ? 192 : 128);
    m_rounds = 16;
    // The zeroed area pads a short key, and the word loop ignores excess bytes: at 128 bits a
    // 20-byte key counts only with its first 16.
    uint8_t area[64] = {};
    if (key && keyLen) std::memcpy(area, key, keyLen < 64 ? keyLen : 64);
    std::memset(m_keyWords, 0, sizeof(m_keyWords));
    for (int i = 0; i < m_keyBits / 32; ++i) m_keyWords[i] = load32(area + 4 * i);
    secureZero(area, sizeof(area));
    reKey();
}

void TwofishKey::reKey() {
    const int k = m_keyBits / 64;
    uint32_t me[4] = {}, mo[4] = {};
    uint8_t bytes[32] = {};
    // Even-numbered key words feed one half of each subkey pair and odd-numbered words the other.
    for (int i = 0; i < k; ++i) {
        me[i] = m_keyWords[2 * i];
        mo[i] = m_keyWords[2 * i + 1];
    }
    for (int i = 0; i < 2 * k; ++i) store32(bytes + 4 * i, m_keyWords[i]);
    // The S-box words in the order h takes them: S(k-1) first.
    for (int i = 0; i < k; ++i) m_sboxKeys[k - 1 - i] = rsMdsEncode(bytes + 8 * i);
    // Multiplying by this repeats the index in all four bytes, so index 6 becomes 0x06060606. The
    // highest index is 39, so no byte carries into the next.
    const uint32_t rho = 0x01010101u;
    for (int i = 0; i < 20; ++i) {
        const uint32_t a = h(2u * i * rho, me, k);
        const uint32_t b = rol(h((2u * i + 1) * rho, mo, k), 8);
        // Both sums wrap modulo 2^32, as the cipher requires. Subkeys 0 to 3 whiten the input, 4
        // to 7 the output, and 8 to 39 serve the rounds.
        m_subkeys[2 * i] = a + b;
        m_subkeys[2 * i + 1] = rol(a + 2 * b, 9);
    }
    // Running every byte value through the chain once per key reduces g to four lookups. The
    // tables depend on the S-box keys and must be rebuilt whenever those change.
    for (int j = 0; j < 4; ++j) {
        for (int x = 0; x < 256; ++x)
            m_sbox[j][x] = kTables.mds[j][qChain(j, static_cast<uint8_t>(x), m_sboxKeys, k)];
    }
    secureZero(me, sizeof(me));
    secureZero(mo, sizeof(mo));
    secureZero(bytes, sizeof(bytes));
}

inline uint32_t TwofishKey::g(uint32_t x) const {
    return m_sbox[0][x & 0xff] ^ m_sbox[1][(x >> 8) & 0xff] ^ m_sbox[2][(x >> 16) & 0xff] ^
           m_sbox[3][x >> 24];
}

void TwofishKey::encryptBlock(const uint8_t *in, uint8_t *out) const {
    const uint32_t *k = m_subkeys;
    uint32_t a = load32(in) ^ k[0], b = load32(in + 4) ^ k[1], c = load32(in + 8) ^ k[2],
             d = load32(in + 12) ^ k[3];
    // Each pass does two rounds with the word pairs in exchanged roles, which saves the swap
    // between rounds. At r = 14 the last pass uses subkeys 36 to 39.
    for (int r = 0; r < 16; r += 2) {
        uint32_t t0 = g(a), t1 = g(rol(b, 8));
        c = ror(c ^ (t0 + t1 + k[2 * r + 8]), 1);
        d = rol(d, 1) ^ (t0 + 2 * t1 + k[2 * r + 9]);
        t0 = g(c);
        t1 = g(rol(d, 8));
        a = ror(a ^ (t0 + t1 + k[2 * r + 10]), 1);
        b = rol(b, 1) ^ (t0 + 2 * t1 + k[2 * r + 11]);
    }
    // The pairs are stored crosswise because the final round's swap is undone. The input was fully
    // loaded beforehand, so in and out may be the same block.
    store32(out, c ^ k[4]);
    store32(out + 4, d ^ k[5]);
    store32(out + 8, a ^ k[6]);
    store32(out + 12, b ^ k[7]);
}

void TwofishKey::decryptBlock(const uint8_t *in, uint8_t *out) const {
    const uint32_t *k = m_subkeys;
    uint32_t c = load32(in) ^ k[4], d = load32(in + 4) ^ k[5], a = load32(in + 8) ^ k[6],
             b = load32(in + 12) ^ k[7];
    // Undoes the rounds from last to first. While a and b are being restored, c and d still hold
    // the values encryption fed to g, so the same t0 and t1 come out; the rotations are reversed
    // and moved to the other side of the XOR.
    for (int r = 14; r >= 0; r -= 2) {
        uint32_t t0 = g(c), t1 = g(rol(d, 8));
        a = rol(a, 1) ^ (t0 + t1 + k[2 * r + 10]);
        b = ror(b ^ (t0 + 2 * t1 + k[2 * r + 11]), 1);
        t0 = g(a);
        t1 = g(rol(b, 8));
        c = rol(c, 1) ^ (t0 + t1 + k[2 * r + 8]);
        d = ror(d ^ (t0 + 2 * t1 + k[2 * r + 9]), 1);
    }
    store32(out, a ^ k[0]);
    store32(out + 4, b ^ k[1]);
    store32(out + 8, c ^ k[2]);
    store32(out + 12, d ^ k[3]);
}

void TwofishKey::encryptBlocks(uint32_t mode, uint8_t *iv, const uint8_t *in, size_t len,
                               uint8_t *out) const {
    auto enc = [this](const uint8_t *i, uint8_t *o) { encryptBlock(i, o); };
    // Any mode other than 2 runs as ECB, which leaves iv untouched.
    if (mode == 2) {
        cipher_modes::cbcEncrypt<16>(in, len, out, iv, enc);
    } else {
        cipher_modes::ecb<16>(in, len, out, enc);
    }
}

void TwofishKey::decryptBlocks(uint32_t mode, uint8_t *iv, const uint8_t *in, size_t len,
                               uint8_t *out) const {
    auto dec = [this](const uint8_t *i, uint8_t *o) { decryptBlock(i, o); };
    if (mode == 2) {
        cipher_modes::cbcDecrypt<16>(in, len, out, iv, dec);
    } else {
        cipher_modes::ecb<16>(in, len, out, dec);
    }
}
