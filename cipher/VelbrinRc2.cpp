/*
 * Expands an RC2 key into 64 words and runs the block cipher over buffers in ECB or CBC. The
 * buffer calls hand block_runs a lambda that calls runMode, which drives encryptBlock or
 * decryptBlock through the cipher_modes templates, in place. Whole-buffer calls chain through the
 * object's IV and advance it; chunk calls copy the IV into the caller's chain on the first chunk
 * and from then on use just that chain. setKey must run before any data, because all the block
 * work reads the expanded words.
 */
#include "cipher/VelbrinRc2.h"

#include <cstring>

#include "cipher/BlockRuns.h"
#include "cipher/CipherModes.h"
#include "cipher/Rc2Tables.h"
#include "core/DataBuffer.h"
#include "runtime/LogBase.h"

namespace {

const uint32_t kBlock = 8;

// The values index the failure-point and message arrays below, so their order must match.
enum Stage { kFirst, kNext, kLast };

// Failure points by stage, then the whole-buffer calls.
const uint32_t kFpEncrypt[3] = {1034, 1035, 1036};
const uint32_t kFpDecrypt[3] = {1041, 1042, 1043};
const uint32_t kFpEncryptAll = 1033;
const uint32_t kFpDecryptAll = 1040;

const char *const kChunkErrors[3] = {"RC2 first chunk should be a multiple of 8 bytes.",
                                     "RC2 middle chunk should be a multiple of 8 bytes.",
                                     "RC2 last chunk should be a multiple of 8 bytes."};

// x is widened to int before the shift, and the cast drops what passes bit 15: 0x8001 rotated by 1
// is 0x10002 | 1, cut to 0x0003. The count must stay within 1 to 15.
inline uint16_t rol16(uint16_t x, unsigned s) {
    return static_cast<uint16_t>((x << s) | (x >> (16 - s)));
}
inline uint16_t ror16(uint16_t x, unsigned s) {
    return static_cast<uint16_t>((x >> s) | (x << (16 - s)));
}

// Rotation for each of the four words; decryption uses the same amounts to the right.
const unsigned kRot[4] = {1, 2, 3, 5};

void secureZero(void *p, size_t n) {
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--) *v++ = 0;
}

}  // namespace

VelbrinRc2::VelbrinRc2()
    : m_k{}, m_iv{}, m_keyLength(16), m_effectiveBits(128), m_ecb(0), m_paddingScheme(0) {}

VelbrinRc2::~VelbrinRc2() {
    secureZero(m_k, sizeof(m_k));
    secureZero(m_iv, sizeof(m_iv));
}

void VelbrinRc2::setKey(const DataBuffer &key, uint32_t keyBytes, uint32_t effectiveBits) {
    if (keyBytes == 0) keyBytes = 1;
    if (keyBytes > 128) keyBytes = 128;
    if (effectiveBits == 0 || effectiveBits > 1024) effectiveBits = 1024;
    m_keyLength = keyBytes;
    m_effectiveBits = effectiveBits;

    const uint8_t *pi = rc2_tables::kPiTable;
    uint8_t l[128] = {};
    const uint32_t have = key.getSize() < keyBytes ? key.getSize() : keyBytes;
    if (have) std::memcpy(l, key.getData(), have);
    const uint32_t t = keyBytes;
    // Stretches the key to 128 bytes, each from the byte before it and the one t places back. The
    // cast keeps the sum modulo 256 so that it stays inside the table.
    for (uint32_t i = t; i < 128; ++i) l[i] = pi[static_cast<uint8_t>(l[i - 1] + l[i - t])];
    // Reduces the key to the effective length. For 63 bits, t8 is 8 and tm is 255 >> 1 = 127, so
    // l[120] loses its top bit before the lookup. For 1024 bits, t8 is 128 and tm 255, so l[0] is
    // replaced and the loop below does not run.
    const uint32_t t8 = (effectiveBits + 7) / 8;
    const uint8_t tm = static_cast<uint8_t>(255u >> (8 * t8 - effectiveBits));
    l[128 - t8] = pi[l[128 - t8] & tm];
    // Must run downwards: each byte depends on the one above it and the one t8 above, both already
    // final.
    for (int i = 127 - static_cast<int>(t8); i >= 0; --i) l[i] = pi[l[i + 1] ^ l[i + t8]];
    for (int i = 0; i < 64; ++i) m_k[i] = static_cast<uint16_t>(l[2 * i] | (l[2 * i + 1] << 8));
    secureZero(l, sizeof(l));
}

void VelbrinRc2::setIV(const DataBuffer &iv) {
    if (iv.getSize() >= 8) std::memcpy(m_iv, iv.getData(), 8);
}

void VelbrinRc2::encryptBlock(const uint8_t *in, uint8_t *out) const {
    uint16_t r[4];
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    int j = 0;
    for (int round = 0; round < 16; ++round) {
        // Mixing rounds; a mashing round after the fifth and the eleventh.
        for (int i = 0; i < 4; ++i) {
            // Indices i + 3, i + 2 and i + 1 modulo 4 are the words one, two and three places
            // back. The first of them selects, bit by bit, between the other two. Words changed
            // earlier in the round are used in their new form, so the order of i matters.
            r[i] = static_cast<uint16_t>(r[i] + m_k[j++] + (r[(i + 3) & 3] & r[(i + 2) & 3]) +
                                         (~r[(i + 3) & 3] & r[(i + 1) & 3]));
            r[i] = rol16(r[i], kRot[i]);
        }
        if (round == 4 || round == 10) {
            // The key word is picked by the low 6 bits of the previous data word, which keeps the
            // index within 0 to 63.
            for (int i = 0; i < 4; ++i) r[i] = static_cast<uint16_t>(r[i] + m_k[r[(i + 3) & 3] & 63]);
        }
    }
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = static_cast<uint8_t>(r[i]);
        out[2 * i + 1] = static_cast<uint8_t>(r[i] >> 8);
    }
}

void VelbrinRc2::decryptBlock(const uint8_t *in, uint8_t *out) const {
    uint16_t r[4];
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
    int j = 63;
    for (int round = 15; round >= 0; --round) {
        for (int i = 3; i >= 0; --i) {
            // The rotation came last in encryption, so it is undone first, with words and key
            // indices taken in reverse.
            r[i] = ror16(r[i], kRot[i]);
            r[i] = static_cast<uint16_t>(r[i] - m_k[j--] - (r[(i + 3) & 3] & r[(i + 2) & 3]) -
                                         (~r[(i + 3) & 3] & r[(i + 1) & 3]));
        }
        // Encryption mashes after rounds 4 and 10, that is, before rounds 5 and 11, so the mash is
        // removed once those rounds have been undone.
        if (round == 5 || round == 11) {
            for (int i = 3; i >= 0; --i) r[i] = static_cast<uint16_t>(r[i] - m_k[r[(i + 3) & 3] & 63]);
        }
    }
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = static_cast<uint8_t>(r[i]);
        out[2 * i + 1] = static_cast<uint8_t>(r[i] >> 8);
    }
}

void VelbrinRc2::runMode(bool encrypt, uint8_t *data, size_t len, uint8_t *chain) const {
    auto enc = [this](const uint8_t *i, uint8_t *o) { encryptBlock(i, o); };
    auto dec = [this](const uint8_t *i, uint8_t *o) { decryptBlock(i, o); };
    // chain is not used on this branch, so it may be null in ECB.
    if (m_ecb) {
        encrypt ? cipher_modes::ecb<8>(data, len, data, enc) : cipher_modes::ecb<8>(data, len, data, dec);
    } else if (encrypt) {
        cipher_modes::cbcEncrypt<8>(data, len, data, chain, enc);
    } else {
        cipher_modes::cbcDecrypt<8>(data, len, data, chain, dec);
    }
}

DataBuffer *VelbrinRc2::encryptAll(const DataBuffer &in, LogBase &log) {
    return block_runs::encrypt(in, true, m_paddingScheme, kBlock, kBlock, kFpEncryptAll, log,
                               [this](uint8_t *d, size_t n) { runMode(true, d, n, m_iv); });
}

DataBuffer *VelbrinRc2::decryptAll(const DataBuffer &in, LogBase &log) {
    return block_runs::decrypt(in, true, m_paddingScheme, kBlock, kBlock, kFpDecryptAll, log,
                               [this](uint8_t *d, size_t n) { runMode(false, d, n, m_iv); });
}

DataBuffer *VelbrinRc2::encryptChunk(const DataBuffer &in, DataBuffer &chain, int stage, LogBase &log) {
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    const bool last = stage == kLast;
    // Checked before the chain is loaded, so a refused first chunk leaves the caller's chain as it
    // was. A 12-byte middle chunk fails, while a 12-byte last chunk goes on to be padded.
    if (!last && in.getSize() % kBlock != 0) {
        log.logError(kChunkErrors[stage]);
        return nullptr;
    }
    if (!m_ecb && stage == kFirst) {
        chain.clear();
        if (!chain.append(m_iv, 8)) return nullptr;
    }
    if (!m_ecb && chain.getSize() < 8) {
        log.logError("Did not yet encrypt FirstChunk.");
        return nullptr;
    }
    // Fetched after the clear and append above, which may change where the buffer keeps its bytes.
    uint8_t *c = m_ecb ? nullptr : chain.getData();
    return block_runs::encrypt(in, last, m_paddingScheme, kBlock, kBlock, kFpEncrypt[stage], log,
                               [&](uint8_t *d, size_t n) { runMode(true, d, n, c); });
}

DataBuffer *VelbrinRc2::encryptFirstChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log) {
    return encryptChunk(in, chain, kFirst, log);
}

DataBuffer *VelbrinRc2::encryptNextChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log) {
    return encryptChunk(in, chain, kNext, log);
}

DataBuffer *VelbrinRc2::encryptLastChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log) {
    return encryptChunk(in, chain, kLast, log);
}

DataBuffer *VelbrinRc2::decryptChunk(const DataBuffer &in, uint8_t *chain8, int stage, LogBase &log) {
    // Fewer than 8 bytes hold no whole block, so the result is empty. This also applies to a last
    // chunk, whose padding is then not checked, and to a first chunk, which then leaves chain8
    // unloaded.
    if (in.getSize() < kBlock) return DataBuffer::createNewObject();
    if (!m_ecb && !chain8) {
        log.logError("No chain block for RC2 chunk decryption.");
        return nullptr;
    }
    // m_iv is copied, not advanced, so a new stream can start from the same IV.
    if (!m_ecb && stage == kFirst) std::memcpy(chain8, m_iv, 8);
    return block_runs::decrypt(in, stage == kLast, m_paddingScheme, kBlock, kBlock, kFpDecrypt[stage], log,
                               [&](uint8_t *d, size_t n) { runMode(false, d, n, chain8); });
}

DataBuffer *VelbrinRc2::decryptFirstChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log) {
    return decryptChunk(in, chain8, kFirst, log);
}

DataBuffer *VelbrinRc2::decryptNextChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log) {
    return decryptChunk(in, chain8, kNext, log);
}

DataBuffer *VelbrinRc2::decryptLastChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log) {
    return decryptChunk(in, chain8, kLast, log);
}
