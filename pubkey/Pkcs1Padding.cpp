/*
 * Works on blocks of k bytes, the modulus length rounded up to whole bytes. Rsa2 passes an
 * encoder's result to its modular exponentiation and hands the block recovered by that operation
 * to a decoder. OAEP and PSS both stretch short values into masks with pkcs1_mgf1 and draw their
 * seed or salt through appendSeedOrSalt, which reads the two file-level variables that
 * pkcs1SetFixedRandomForTests sets. Sizes are checked in signed 64-bit arithmetic before a block
 * is assembled, because the later casts to uint32_t rely on those differences not being negative.
 */
#include "pubkey/Pkcs1Padding.h"

#include <cstring>
#include <vector>

#include "core/DataBuffer.h"
#include "digest/HashAlgorithm.h"
#include "digest/RandomBytes.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

// Step ids passed to MGF1, logged when it fails, so the failing call site can be told.
enum : uint32_t { kMgfOaepEncodeDb = 1, kMgfOaepEncodeSeed, kMgfOaepDecodeSeed, kMgfOaepDecodeDb, kMgfPss };

// No read position is kept: each seed or salt starts again at the first of these bytes.
std::vector<uint8_t> g_fixedRandom;
// Kept apart from the vector so that an empty fixed source still counts as set; a request for one
// or more bytes then fails instead of falling back to random ones.
bool g_useFixedRandom = false;

// Block length in bytes of a modulus of the given bit count.
int64_t blockLength(uint32_t modulusBits) {
    // Widening before the addition keeps counts near the 32-bit limit from wrapping. 2048 bits
    // give 256 bytes, 2049 give 257.
    return ((int64_t)modulusBits + 7) / 8;
}

bool appendSeedOrSalt(uint32_t n, DataBuffer &out, LogBase &log) {
    if (g_useFixedRandom) {
        if (g_fixedRandom.size() < n) return false;
        return out.append(g_fixedRandom.data(), n);
    }
    // A PSS salt may be empty, when the modulus leaves room for nothing beyond the hash and the
    // two fixed bytes.
    if (n == 0) return true;
    // Both callers pass an empty buffer, so its total size tells whether enough bytes arrived.
    if (!r250AppendRandomBytes((int32_t)n, out, &log) || out.getSize() < n) return false;
    return true;
}

}  // namespace

// Null switches back to the random source and empties the stored bytes, whatever n is. Otherwise
// the bytes are copied, so the caller's array need not outlive the call.
void pkcs1SetFixedRandomForTests(const uint8_t *bytes, uint32_t n) {
    g_useFixedRandom = bytes != nullptr;
    g_fixedRandom.assign(bytes, bytes ? bytes + n : bytes);
}

// Lays out 00, blockType, padding, 00, message. With 2048 bits and a 32-byte message the padding
// is 256 - 32 - 3 = 221 bytes. Type 2 gets random padding; other values get FF bytes.
bool pkcs1_5_encode(const uint8_t *msg, uint32_t msgLen, int blockType, uint32_t modulusBits, DataBuffer &out,
                    LogBase &log) {
    out.clear();
    int64_t k = blockLength(modulusBits);
    // The 11 bytes are the three fixed ones plus at least eight of padding, so a 256-byte block
    // takes at most 245 message bytes. Passing this check also keeps the padding length below from
    // going negative.
    if ((int64_t)msgLen + 11 > k) {
        log.logError("PKCS v1.5 message length too large");
        log.logDataInt64("MessageLen", msgLen);
        log.logDataInt64("ModulusLen", k);
        return false;
    }
    uint32_t psLen = (uint32_t)(k - msgLen - 3);
    out.appendChar(0x00);
    out.appendChar((uint8_t)blockType);
    if (blockType == 2) {
        DataBuffer ps;
        // The padding must hold no zero byte, because the decoder takes the first zero from
        // position 2 on as the separator and would cut the message there.
        if (!r250AppendRandomNonZeroBytes((int32_t)psLen, ps, &log) || ps.getSize() != psLen) {
            log.logError("Failed to generate random bytes.");
            out.clear();
            return false;
        }
        out.appendDb(ps);
    } else {
        out.appendCharN(0xFF, psLen);
    }
    out.appendChar(0x00);
    if (msgLen) out.append(msg, msgLen);
    // The results of the appends above are not looked at one by one; this size comparison covers
    // them together.
    if (out.getSize() != (uint32_t)k) {
        log.logError("Memory error");
        out.clear();
        return false;
    }
    return true;
}

// blockType only selects the padding rule; the type byte in the block is not compared with it.
// Callers that need an exact header test it themselves, as Rsa2::decrypt does for 00 02 and
// isCanonicalType1 does for signatures.
bool pkcs1_5_decodeBlock(const uint8_t *block, uint32_t blockLen, int blockType, uint32_t modulusBits,
                         DataBuffer &out, LogBase &log) {
    if (!block || blockLen == 0) {
        log.logError("PKCS v1.5 decode NULL input.");
        return false;
    }
    int64_t k = blockLength(modulusBits);
    if ((int64_t)blockLen > k || k < 11) {
        log.logError("Invalid PKCS v1.5 decode length");
        log.logDataInt64("MessageLen", blockLen);
        log.logDataInt64("ModulusLen", k);
        return false;
    }
    // Positions count from the leading 0x00, which may have been stripped by the raw operation:
    // byte(pos) reads the block as if that zero were present.
    int64_t shift = block[0] == 0 ? 0 : 1;
    int64_t total = (int64_t)blockLen + shift;
    // The scans below start at position 2, so the index stays at 1 or more even when the leading
    // zero is absent.
    auto byteAt = [&](int64_t pos) -> uint8_t { return block[pos - shift]; };
    int64_t sep = -1;
    if (blockType == 2) {
        for (int64_t pos = 2; pos < total; ++pos) {
            if (byteAt(pos) == 0) {
                sep = pos;
                break;
            }
        }
        int64_t psLen = sep - 2;
        // Besides short padding, a separator on the last byte is refused, so a type 2 block with
        // an empty message does not decode.
        if (sep < 0 || sep == total - 1 || psLen < 8) {
            log.logError("Invalid PKCS v1.5 PS length");
            log.logDataInt64("ps_len", sep < 0 ? -1 : psLen);
            return false;
        }
    } else {
        int64_t pos = 2;
        while (pos < total && pos < k - 1 && byteAt(pos) == 0xFF) ++pos;
        if (pos >= total || byteAt(pos) != 0x00) {
            log.logError("Invalid PKCS v1.5 PS separator");
            log.logDataBytesAsString("PkcsData", block, blockLen);
            return false;
        }
        sep = pos;
        if (sep - 2 < 7) {
            log.logError("ps_len is too short for PKCS1.5 padding.");
            log.logDataBytesAsString("PkcsData", block, blockLen);
            return false;
        }
    }
    // Turns the position back into an index into block. For a 255-byte block that lost its zero,
    // with the separator at position 223, the message starts at index 223 and has 32 bytes.
    int64_t msgStart = sep + 1 - shift;
    if (msgStart < (int64_t)blockLen) out.append(block + msgStart, (uint32_t)(blockLen - msgStart));
    return true;
}

bool Pkcs1_5_decode(const uint8_t *block, uint32_t blockLen, int blockType, uint32_t modulusBits,
                    DataBuffer &out, LogBase &log) {
    LogContextExitor ctx(log, "Pkcs1_5_decode");
    return pkcs1_5_decodeBlock(block, blockLen, blockType, modulusBits, out, log);
}

// Concatenates the hashes of seed plus a 4-byte counter and cuts the last one to fit: a 223-byte
// mask from a 32-byte hash takes seven rounds, the seventh giving 31 bytes. The output is cleared
// before the seed is read, so seed must not point into out.
bool pkcs1_mgf1(uint32_t stepId, uint32_t hashId, const uint8_t *seed, uint32_t seedLen, uint32_t maskLen,
                DataBuffer &out, LogBase &log) {
    out.clear();
    if (!seed || seedLen == 0 || maskLen == 0) {
        log.logError("NULL input param in Mask Generation Function");
        log.logDataUint32("MgfError", stepId);
        return false;
    }
    DataBuffer buf;
    if ((uint64_t)seedLen + 4 > 0xFFFFFFFFu || !buf.ensureBuffer(seedLen + 4)) {
        log.logError("Memory error");
        log.logDataUint32("SeedLen", seedLen);
        return false;
    }
    buf.append(seed, seedLen);
    buf.appendCharN(0, 4);
    // Taken after the last append, since growing the buffer could move its storage. Each round
    // then rewrites only the counter, in big-endian order.
    uint8_t *counterBytes = buf.getData() + seedLen;
    DataBuffer digest;
    for (uint32_t counter = 0; out.getSize() < maskLen; ++counter) {
        counterBytes[0] = (uint8_t)(counter >> 24);
        counterBytes[1] = (uint8_t)(counter >> 16);
        counterBytes[2] = (uint8_t)(counter >> 8);
        counterBytes[3] = (uint8_t)counter;
        hashBytes(buf.getData(), buf.getSize(), hashId, digest);
        uint32_t take = maskLen - out.getSize();
        if (take > digest.getSize()) take = digest.getSize();
        // An empty digest would add nothing and the loop would never end, so it is treated as a
        // failure.
        if (take == 0 || !out.append(digest.getData(), take)) {
            log.logError("Memory error");
            out.clear();
            return false;
        }
    }
    return true;
}

// Builds 00, masked seed, masked DB, where DB is the label hash, zeros, 01 and the message. With k
// = 256 and a 32-byte hash, DB has 223 bytes and the message at most 190. A null msg is refused
// even when msgLen is 0.
bool oaep_encode(const uint8_t *msg, uint32_t msgLen, const uint8_t *label, uint32_t labelLen,
                 uint32_t modulusBits, uint32_t hashId, DataBuffer &out, LogBase &log) {
    out.clear();
    if (!msg) {
        log.logError("null input to OAEP encoder");
        return false;
    }
    int64_t k = blockLength(modulusBits);
    int64_t hLen = hashDigestLength(hashId);
    if (2 * hLen >= k - 2) {
        log.logError("Encoded message size too small given hash size in OAEP");
        log.logDataInt64("EncodedLen", k);
        log.logDataInt64("HashLen", hLen);
        return false;
    }
    if ((int64_t)msgLen > k - 2 * hLen - 2) {
        log.logError("Message length too large for OAEP");
        log.logDataInt64("EncodedLen", k);
        log.logDataInt64("HashLen", hLen);
        log.logDataInt64("MessageLen", msgLen);
        return false;
    }
    DataBuffer db, seed, dbMask, maskedDb, seedMask, maskedSeed;
    // A null label and a zero length both become the hash of empty input, so the two ways of
    // giving no label match; oaep_decode does the same.
    hashBytes(labelLen ? label : nullptr, label ? labelLen : 0, hashId, db);
    db.appendCharN(0, (uint32_t)(k - msgLen - 2 * hLen - 2));
    db.appendChar(0x01);
    if (msgLen) db.append(msg, msgLen);
    if (!appendSeedOrSalt((uint32_t)hLen, seed, log)) {
        log.logError("Failed to generate random bytes.");
        return false;
    }
    // The order matters: DB is masked from the plain seed, then the seed from the masked DB. The
    // decoder can therefore recover the seed first and DB after it.
    if (!pkcs1_mgf1(kMgfOaepEncodeDb, hashId, seed.getData(), seed.getSize(), (uint32_t)(k - hLen - 1),
                    dbMask, log) ||
        !maskedDb.xorOf(db, dbMask) ||
        !pkcs1_mgf1(kMgfOaepEncodeSeed, hashId, maskedDb.getData(), maskedDb.getSize(), (uint32_t)hLen,
                    seedMask, log) ||
        !maskedSeed.xorOf(seed, seedMask)) {
        seed.secureClear();
        return false;
    }
    out.appendChar(0x00);
    out.appendDb(maskedSeed);
    out.appendDb(maskedDb);
    // The seed is enough to unmask DB, and db holds the message in clear, so both are wiped once
    // the masked forms are copied.
    seed.secureClear();
    db.secureClear();
    if (out.getSize() != (uint32_t)k) {
        log.logError("OAEP encoding output size error");
        log.logDataInt64("OutputSize", out.getSize());
        log.logDataInt64("ExpectedSize", k);
        out.clear();
        return false;
    }
    return true;
}

bool oaep_decode(const uint8_t *block, uint32_t blockLen, const uint8_t *label, uint32_t labelLen,
                 uint32_t modulusBits, uint32_t hashId, DataBuffer &out, LogBase &log) {
    int64_t k = blockLength(modulusBits);
    int64_t hLen = hashDigestLength(hashId);
    // The block must have its full length, leading zero included; Rsa2::decrypt pads the front
    // before calling.
    if (!block || !(2 * hLen < k - 2) || (int64_t)blockLen != k) {
        log.logError("Invalid OAEP hash / message size");
        log.logDataInt64("MessageLen", blockLen);
        log.logDataInt64("HashLen", hLen);
        log.logDataInt64("ModulusLen", k);
        return false;
    }
    if (block[0] != 0x00) {
        log.logError("No leading zero byte for OAEP decoding.");
        return false;
    }
    uint32_t dbLen = (uint32_t)(k - hLen - 1);
    DataBuffer maskedSeed, maskedDb, seedMask, seed, dbMask, db, lHash;
    maskedSeed.append(block + 1, (uint32_t)hLen);
    maskedDb.append(block + 1 + hLen, dbLen);
    if (!pkcs1_mgf1(kMgfOaepDecodeSeed, hashId, maskedDb.getData(), dbLen, (uint32_t)hLen, seedMask, log) ||
        !seed.xorOf(maskedSeed, seedMask) ||
        !pkcs1_mgf1(kMgfOaepDecodeDb, hashId, seed.getData(), seed.getSize(), dbLen, dbMask, log) ||
        !db.xorOf(maskedDb, dbMask)) {
        return false;
    }
    hashBytes(labelLen ? label : nullptr, label ? labelLen : 0, hashId, lHash);
    // A different label or hash algorithm from the one used in encoding ends up here too, not just
    // a damaged block.
    if (std::memcmp(db.getData(), lHash.getData(), (size_t)hLen) != 0) {
        log.logError("OAEP padding hash mismatch");
        db.secureClear();
        return false;
    }
    // Skips the zeros after the label hash; the first other byte must be 01. With k = 256, a
    // 32-byte hash and a 32-byte message, the zeros fill 32 to 189, 01 is at 190 and the message
    // starts at 191.
    uint32_t pos = (uint32_t)hLen;
    const uint8_t *d = db.getData();
    while (pos < dbLen && d[pos] == 0) ++pos;
    if (pos >= dbLen || d[pos] != 0x01) {
        log.logError("0x01 byte not found in OAEP padding");
        db.secureClear();
        return false;
    }
    ++pos;
    // d points into db, so the message is copied out before db is wiped. An empty message succeeds
    // and appends nothing.
    if (pos < dbLen) out.append(d + pos, dbLen - pos);
    db.secureClear();
    return true;
}

bool pss_encode(const uint8_t *mHash, uint32_t mHashLen, uint32_t hashId, uint32_t modulusBits,
                DataBuffer &out, LogBase &log) {
    LogContextExitor ctx(log, "pss_encode");
    out.clear();
    if (!mHash || mHashLen == 0) {
        log.logError("Null or zero-length input to PSS encoder");
        return false;
    }
    // One bit less than the modulus, which keeps the encoded number below it. At 2049 bits the
    // block is 256 bytes, one shorter than the modulus.
    int64_t emBits = (int64_t)modulusBits - 1;
    int64_t emLen = (emBits + 7) / 8;
    log.logDataInt64("emLen", emLen);
    int64_t hLen = hashDigestLength(hashId);
    int64_t sLen = emLen - hLen - 2;
    // The salt is as long as the hash where it fits and shorter otherwise: 1024 bits with a
    // 64-byte hash leave 128 - 64 - 2 = 62 bytes.
    if (sLen > hLen) sLen = hLen;
    log.logDataInt64("autoSelectedSaltLen", sLen);
    // A modulus too short for the hash leaves a negative salt length: refused like any other misfit.
    if (emBits < 1 || sLen < 0 || sLen > emLen || emLen < hLen + sLen + 2) {
        log.logError("Invalid size(s) in PSS encoding");
        log.logDataInt64("emLen", emLen);
        log.logDataInt64("hLen", hLen);
        return false;
    }
    DataBuffer salt;
    if (!appendSeedOrSalt((uint32_t)sLen, salt, log)) {
        log.logError("Failed to generate random bytes.");
        return false;
    }
    DataBuffer mPrime, h, db, dbMask, maskedDb;
    // The hash H covers eight zero bytes, the message hash and the salt; the salt also goes into
    // DB, from which a verifier can recover it to recompute H.
    mPrime.appendCharN(0, 8);
    mPrime.append(mHash, mHashLen);
    mPrime.appendDb(salt);
    hashBytes(mPrime.getData(), mPrime.getSize(), hashId, h);
    db.appendCharN(0, (uint32_t)(emLen - sLen - hLen - 2));
    db.appendChar(0x01);
    db.appendDb(salt);
    if (!pkcs1_mgf1(kMgfPss, hashId, h.getData(), h.getSize(), (uint32_t)(emLen - hLen - 1), dbMask, log) ||
        !maskedDb.xorOf(db, dbMask)) {
        return false;
    }
    out.appendDb(maskedDb);
    out.appendDb(h);
    out.appendChar(0xBC);
    int64_t clearBits = 8 * emLen - emBits;
    // Masking can set bits above emBits, so they are cleared last. For 2048 bits, 8 * 256 - 2047 =
    // 1 bit goes and the first byte is ANDed with 7F.
    if (clearBits > 0 && out.getSize() > 0) out.getData()[0] &= (uint8_t)(0xFF >> clearBits);
    return true;
}
