/*
 * Expands an AES key and runs the block modes, using the processor's AES instructions when
 * available and lookup tables otherwise. setKey comes first and stores one schedule in two shapes,
 * words for the table rounds and bytes for AesNi, so either path can serve any call. ECB and CBC
 * decryption need a key set for decryption, while CFB and CTR use the forward cipher both ways and
 * need one set for encryption. Chaining state lives with the caller, so a stream can be continued
 * across calls.
 */
#include "cipher/AesEngine.h"

#include <cstring>

#include "cipher/AesNi.h"
#include "cipher/AesTables.h"
#include "cipher/CipherModes.h"

namespace {

using aes_tables::kTables;

// The tables are built by the compiler; a wrong field operation stops the build.
static_assert(kTables.sbox[0x00] == 0x63 && kTables.sbox[0x53] == 0xed && kTables.sbox[0xff] == 0x16,
              "AES S-box");
// A te entry packs the S-box output times 2, 1, 1 and 3 in the AES field: for input 0 the S-box
// gives 63, hence c6, 63, 63, a5.
static_assert(kTables.invSbox[0x63] == 0x00 && kTables.te[0][0] == 0xc66363a5u, "AES round tables");

// The first byte goes to the top of the word on every host; the shifts in the rounds and the
// layout of the tables depend on that.
inline uint32_t load32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint32_t subWord(uint32_t w) {
    const uint8_t *s = kTables.sbox;
    return (uint32_t(s[w >> 24]) << 24) | (uint32_t(s[(w >> 16) & 0xff]) << 16) |
           (uint32_t(s[(w >> 8) & 0xff]) << 8) | uint32_t(s[w & 0xff]);
}

// InvMixColumns is linear, so the contributions of the four bytes can be looked up separately and
// combined with XOR.
inline uint32_t invMixColumn(uint32_t w) {
    return kTables.imc[0][w >> 24] ^ kTables.imc[1][(w >> 16) & 0xff] ^ kTables.imc[2][(w >> 8) & 0xff] ^
           kTables.imc[3][w & 0xff];
}

// Wipes through a volatile pointer so the compiler keeps the stores.
void secureZero(void *p, size_t n) {
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--) *v++ = 0;
}

}  // namespace

AesEngine::AesEngine() : m_rk{}, m_rkBytes{}, m_rounds(0), m_forEncryption(true) {}

AesEngine::~AesEngine() {
    wipe();
}

void AesEngine::wipe() {
    secureZero(m_rk, sizeof(m_rk));
    secureZero(m_rkBytes, sizeof(m_rkBytes));
    m_rounds = 0;
}

// The old schedule is wiped before the arguments are checked, so a rejected key leaves nothing of
// the previous one behind.
bool AesEngine::setKey(const uint8_t *key, size_t keyBytes, bool forEncryption) {
    wipe();
    if (!key || (keyBytes != 16 && keyBytes != 24 && keyBytes != 32)) return false;
    const unsigned nk = static_cast<unsigned>(keyBytes / 4);
    // Keys of 4, 6 or 8 words give 10, 12 or 14 rounds. One round key more than that makes 44, 52
    // or 60 words, and the last figure sets the size of w.
    const unsigned rounds = nk + 6;
    const unsigned total = 4 * (rounds + 1);
    uint32_t w[60];
    for (unsigned i = 0; i < nk; ++i) w[i] = load32(key + 4 * i);
    for (unsigned i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        // The first word of each key-sized group is rotated by a byte, substituted and mixed with
        // a round constant. With a 16-byte key, w[4] uses rcon[0] and w[8] uses rcon[1].
        if (i % nk == 0) {
            t = subWord((t << 8) | (t >> 24)) ^ kTables.rcon[i / nk - 1];
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys take this extra substitution, halfway through each group of eight
            // words: w[12], w[20] and so on.
            t = subWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    if (forEncryption) {
        std::memcpy(m_rk, w, total * sizeof(uint32_t));
    } else {
        // Equivalent inverse cipher: round keys in reverse order, InvMixColumns
        // applied to all but the first and the last.
        for (unsigned r = 0; r <= rounds; ++r) {
            for (unsigned c = 0; c < 4; ++c) {
                // With 10 rounds, r = 0 takes words 40 to 43 and r = 10 takes words 0 to 3.
                uint32_t k = w[4 * (rounds - r) + c];
                // The td lookups apply InvMixColumns to the state before the round key is added,
                // so the inner round keys need the same transform. The first and last keys are
                // added where no such step takes place.
                m_rk[4 * r + c] = (r == 0 || r == rounds) ? k : invMixColumn(k);
            }
        }
    }
    // Taken from m_rk rather than w, so the byte form has the same direction and transforms as the
    // word form.
    for (unsigned i = 0; i < total; ++i) store32(m_rkBytes + 4 * i, m_rk[i]);
    // The first words of w are the key itself, so the stack copy is wiped as well.
    secureZero(w, sizeof(w));
    m_rounds = rounds;
    m_forEncryption = forEncryption;
    return true;
}

// Each te lookup does the substitution and column mixing for one byte. The whole block is read
// before anything is written, so in and out may be the same buffer.
void AesEngine::encryptBlockPortable(const uint8_t *in, uint8_t *out) const {
    const uint32_t(&te)[4][256] = kTables.te;
    const uint32_t *rk = m_rk;
    uint32_t s0 = load32(in) ^ rk[0];
    uint32_t s1 = load32(in + 4) ^ rk[1];
    uint32_t s2 = load32(in + 8) ^ rk[2];
    uint32_t s3 = load32(in + 12) ^ rk[3];
    // Runs one round fewer than m_rounds, because the last has no column mixing. For AES-128 that
    // is nine passes, which leave rk at word 36; the step after the loop moves it to word 40.
    for (unsigned r = 1; r < m_rounds; ++r) {
        rk += 4;
        // The bytes come from columns 0, 1, 2 and 3 in turn, which performs ShiftRows. All four
        // results are built from the old state, so none may be stored into s0 to s3 before the
        // last is done.
        uint32_t t0 =
            te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xff] ^ te[2][(s2 >> 8) & 0xff] ^ te[3][s3 & 0xff] ^ rk[0];
        uint32_t t1 =
            te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xff] ^ te[2][(s3 >> 8) & 0xff] ^ te[3][s0 & 0xff] ^ rk[1];
        uint32_t t2 =
            te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xff] ^ te[2][(s0 >> 8) & 0xff] ^ te[3][s1 & 0xff] ^ rk[2];
        uint32_t t3 =
            te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xff] ^ te[2][(s1 >> 8) & 0xff] ^ te[3][s2 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t *s = kTables.sbox;
    // Uses the plain S-box, since the te tables would mix the columns as well.
    auto last = [s](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t(s[a >> 24]) << 24) | (uint32_t(s[(b >> 16) & 0xff]) << 16) |
               (uint32_t(s[(c >> 8) & 0xff]) << 8) | uint32_t(s[d & 0xff]);
    };
    store32(out, last(s0, s1, s2, s3) ^ rk[0]);
    store32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
    store32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
    store32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

// Has the same shape as encryption, which works only with the reversed and transformed schedule
// that setKey builds when forEncryption is false.
void AesEngine::decryptBlockPortable(const uint8_t *in, uint8_t *out) const {
    const uint32_t(&td)[4][256] = kTables.td;
    const uint32_t *rk = m_rk;
    uint32_t s0 = load32(in) ^ rk[0];
    uint32_t s1 = load32(in + 4) ^ rk[1];
    uint32_t s2 = load32(in + 8) ^ rk[2];
    uint32_t s3 = load32(in + 12) ^ rk[3];
    for (unsigned r = 1; r < m_rounds; ++r) {
        rk += 4;
        // The columns are taken in the order 0, 3, 2, 1, the reverse of the shift in encryption.
        uint32_t t0 =
            td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xff] ^ td[2][(s2 >> 8) & 0xff] ^ td[3][s1 & 0xff] ^ rk[0];
        uint32_t t1 =
            td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xff] ^ td[2][(s3 >> 8) & 0xff] ^ td[3][s2 & 0xff] ^ rk[1];
        uint32_t t2 =
            td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xff] ^ td[2][(s0 >> 8) & 0xff] ^ td[3][s3 & 0xff] ^ rk[2];
        uint32_t t3 =
            td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xff] ^ td[2][(s1 >> 8) & 0xff] ^ td[3][s0 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t *is = kTables.invSbox;
    auto last = [is](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return (uint32_t(is[a >> 24]) << 24) | (uint32_t(is[(b >> 16) & 0xff]) << 16) |
               (uint32_t(is[(c >> 8) & 0xff]) << 8) | uint32_t(is[d & 0xff]);
    };
    store32(out, last(s0, s3, s2, s1) ^ rk[0]);
    store32(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
    store32(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
    store32(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

void AesEngine::encryptBlock(const uint8_t *in, uint8_t *out) const {
    if (AesNi::available())
        AesNi::ecbEncrypt(m_rkBytes, m_rounds, in, 1, out);
    else
        encryptBlockPortable(in, out);
}

void AesEngine::decryptBlock(const uint8_t *in, uint8_t *out) const {
    if (AesNi::available())
        AesNi::ecbDecrypt(m_rkBytes, m_rounds, in, 1, out);
    else
        decryptBlockPortable(in, out);
}

void AesEngine::ecbEncrypt(const uint8_t *in, size_t len, uint8_t *out) const {
    // AesNi takes a number of blocks, so this path covers whole blocks only: a len of 35 gives
    // two.
    if (AesNi::available()) return AesNi::ecbEncrypt(m_rkBytes, m_rounds, in, len / 16, out);
    cipher_modes::ecb<16>(in, len, out, [this](const uint8_t *i, uint8_t *o) { encryptBlockPortable(i, o); });
}

void AesEngine::ecbDecrypt(const uint8_t *in, size_t len, uint8_t *out) const {
    if (AesNi::available()) return AesNi::ecbDecrypt(m_rkBytes, m_rounds, in, len / 16, out);
    cipher_modes::ecb<16>(in, len, out, [this](const uint8_t *i, uint8_t *o) { decryptBlockPortable(i, o); });
}

void AesEngine::cbcEncrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const {
    if (AesNi::available()) return AesNi::cbcEncrypt(m_rkBytes, m_rounds, in, len / 16, out, chain);
    cipher_modes::cbcEncrypt<16>(in, len, out, chain,
                                 [this](const uint8_t *i, uint8_t *o) { encryptBlockPortable(i, o); });
}

void AesEngine::cbcDecrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const {
    if (AesNi::available()) return AesNi::cbcDecrypt(m_rkBytes, m_rounds, in, len / 16, out, chain);
    cipher_modes::cbcDecrypt<16>(in, len, out, chain,
                                 [this](const uint8_t *i, uint8_t *o) { decryptBlockPortable(i, o); });
}

// The flag tells the shared routine which direction it runs in. encryptBlock chooses between the
// instructions and the tables itself, so no separate branch is needed here.
void AesEngine::cfb1Encrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *reg) const {
    cipher_modes::cfb1<16>(in, len, out, reg, false,
                           [this](const uint8_t *i, uint8_t *o) { encryptBlock(i, o); });
}

// Decryption also calls encryptBlock, because CFB combines the data with encrypted register
// contents in both directions.
void AesEngine::cfb1Decrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *reg) const {
    cipher_modes::cfb1<16>(in, len, out, reg, true,
                           [this](const uint8_t *i, uint8_t *o) { encryptBlock(i, o); });
}

void AesEngine::ctrCrypt(uint8_t *data, size_t len, uint8_t *counter, uint8_t *keystream,
                         uint32_t &position) const {
    ctrCrypt(data, data, len, counter, keystream, position);
}

// The same call encrypts and decrypts. position is the offset of the next unused keystream byte,
// with 0 meaning that none is left; it must be carried between calls together with counter and
// keystream.
void AesEngine::ctrCrypt(const uint8_t *in, uint8_t *out, size_t len, uint8_t *counter, uint8_t *keystream,
                         uint32_t &position) const {
    if (!AesNi::available()) {
        // The portable routine works in place, so the input is moved to out first; memmove allows
        // the two to overlap.
        if (out != in && len) std::memmove(out, in, len);
        cipher_modes::ctr<16>(out, len, counter, keystream, position,
                              [this](const uint8_t *i, uint8_t *o) { encryptBlockPortable(i, o); });
        return;
    }
    // The rest of the carried keystream block, then the whole blocks eight at a
    // time, then a fresh keystream block for a trailing partial one.
    uint32_t p = position % 16;
    size_t i = 0;
    // With position 10 and 40 bytes, six bytes use up the old keystream, two whole blocks follow,
    // and the last two bytes take a fresh block, leaving position at 2.
    while (p != 0 && i < len) {
        out[i] = static_cast<uint8_t>(in[i] ^ keystream[p]);
        p = (p + 1) % 16;
        ++i;
    }
    const size_t blocks = (len - i) / 16;
    if (blocks) {
        // The tail below encrypts counter as it stands, so it relies on this call having advanced
        // it past the blocks done.
        AesNi::ctrBlocks(m_rkBytes, m_rounds, in + i, out + i, blocks, counter, keystream);
        i += 16 * blocks;
    }
    if (i < len) {
        // The counter is encrypted first and then incremented, so between calls it names the next
        // unused block. p is 0 here, since the first loop ended with data left, and fewer than 16
        // bytes remain, so p stays inside the keystream block.
        AesNi::ecbEncrypt(m_rkBytes, m_rounds, counter, 1, keystream);
        cipher_modes::incrementCounter<16>(counter);
        for (; i < len; ++i) out[i] = static_cast<uint8_t>(in[i] ^ keystream[p++]);
    }
    position = p;
}
