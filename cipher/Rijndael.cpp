/*
 * Runs AES over whole buffers or over the chunks of a stream, with padding added or removed at the
 * end. Setters only store key, length and IV; makeKey turns them into an engine schedule for one
 * direction and sets m_ready, without which the block methods refuse to work. The whole-buffer
 * calls and the first non-empty chunk run makeKey themselves, while later chunks reuse that
 * schedule. Buffer methods return a new DataBuffer that the caller deletes, or null on failure.
 * Modes are 0 for CBC, 1 for ECB and 2 for CFB; counter modes go through prepareCounterMode and
 * counterModeCrypt.
 */
#include "cipher/Rijndael.h"

#include <cstring>

#include "cipher/AesPassword.h"
#include "cipher/CipherPadding.h"
#include "runtime/LogBase.h"

namespace {

// The AES block size in bytes for every key length; the IV and chain arrays below have the same
// size.
const uint32_t kBlock = 16;

// Failure points of the allocation log, one per operation.
enum : uint32_t {
    kFpEncryptFirst = 1000,
    kFpEncryptNext = 1001,
    kFpEncryptLast = 1002,
    kFpEncryptAll = 1003,
    kFpDecryptNext = 1004,
    kFpDecryptLast = 1005,
    kFpDecryptAll = 1006,
    kFpDecryptFirst = 1007,
    kFpEncryptInto = 1070,
    kFpDecryptInto = 1071,
};

// Rounds down to full blocks: 35 gives 32, and anything under 16 gives 0.
size_t wholeBlocks(size_t n) {
    return n - n % kBlock;
}

// The code is a negative reason from the block methods or the number of bytes they processed,
// where 0 means that not one whole block was run.
void logRunFailure(LogBase &log, const char *what, int64_t code, uint32_t mode) {
    log.logError(what);
    log.logDataInt("mode", static_cast<int32_t>(mode));
    log.logDataInt("code", static_cast<int32_t>(code));
}

}  // namespace

Rijndael::Rijndael()
    : m_mode(0), m_paddingScheme(0), m_keyLength(256), m_iv{}, m_ready(false), m_forEncryption(true) {}

Rijndael::~Rijndael() {
    m_key.secureClear();
    std::memset(m_iv, 0, sizeof(m_iv));
}

// Rounds up to the next AES key size and returns the value chosen: 160 becomes 192, 193 and above
// become 256, and 128 or less, including zero and negatives, becomes 128.
int Rijndael::setKeyLength(int bits) {
    m_keyLength = bits >= 193 ? 256 : (bits >= 129 ? 192 : 128);
    return static_cast<int>(m_keyLength);
}

void Rijndael::setKey(const DataBuffer &key) {
    setKeyBytes(key.getData(), key.getSize());
}

// The old key is wiped before the new one is read, so key must not point into m_key. Null or empty
// input leaves no key, which makeKey then refuses. The engine keeps its present schedule until
// makeKey runs again.
void Rijndael::setKeyBytes(const uint8_t *key, uint32_t n) {
    m_key.secureClear();
    if (key && n) m_key.append(key, n);
}

void Rijndael::getKey(DataBuffer &out) const {
    out.secureClear();
    out.appendDb(m_key);
}

void Rijndael::setKeyFromPassword(const char *password) {
    DataBuffer key;
    aesKeyFromPassword(password, key);
    // setKey takes the derived bytes before the temporary holding them is wiped.
    setKey(key);
    key.secureClear();
}

void Rijndael::setIV(const DataBuffer &iv) {
    setIVBytes(iv.getData(), iv.getSize());
}

// A short IV is filled with zero bytes at the end, a long one is cut to its first 16 bytes, and
// null gives an all-zero IV.
void Rijndael::setIVBytes(const uint8_t *iv, uint32_t n) {
    std::memset(m_iv, 0, sizeof(m_iv));
    if (iv && n) std::memcpy(m_iv, iv, n < 16 ? n : 16);
}

bool Rijndael::makeKey(uint32_t mode, bool forEncryption, LogBase &log) {
    // m_ready is already false at this point, so a failed call also disables any earlier schedule;
    // a mode above 4 leaves m_mode as it was.
    m_ready = false;
    if (mode > 4) return false;
    m_mode = mode;
    m_forEncryption = forEncryption;
    const uint32_t keyBytes = m_keyLength / 8;
    if (m_keyLength != 128 && m_keyLength != 192 && m_keyLength != 256) return false;
    // A short key is refused rather than filled with zero bytes: AES-256 under a
    // 16-byte key would otherwise be half zeros without anyone noticing.
    if (m_key.getSize() < keyBytes) {
        log.logError("The AES key is shorter than the key length.");
        log.logDataUint32("keyLengthInBits", m_keyLength);
        log.logDataUint32("secretKeyLengthInBytes", m_key.getSize());
        return false;
    }
    // Only the first keyBytes bytes are used: a 32-byte key at a length of 128 bits counts with
    // its first 16.
    if (!m_engine.setKey(m_key.getData(), keyBytes, forEncryption)) return false;
    m_ready = true;
    return true;
}

void Rijndael::runMode(bool encrypt, const uint8_t *in, size_t n, uint8_t *out) const {
    // The engine gets a copy of the IV, so m_iv survives the run and each whole-buffer call starts
    // from the same value.
    uint8_t chain[16];
    std::memcpy(chain, m_iv, 16);
    switch (m_mode) {
        case 0:
            encrypt ? m_engine.cbcEncrypt(in, n, out, chain) : m_engine.cbcDecrypt(in, n, out, chain);
            break;
        case 1:
            encrypt ? m_engine.ecbEncrypt(in, n, out) : m_engine.ecbDecrypt(in, n, out);
            break;
        // Both callers have turned away modes above 2, so this branch is CFB.
        default:
            encrypt ? m_engine.cfb1Encrypt(in, n, out, chain) : m_engine.cfb1Decrypt(in, n, out, chain);
            break;
    }
}

// Returns the bytes processed, 0 for empty input, or a negative code: -5 when no key is ready, -6
// when the key was set up for decryption, -1 for a mode it does not run. Bytes after the last
// whole block are not encrypted, so callers pad first or compare the count with the length.
int64_t Rijndael::encryptBlocks(const uint8_t *in, size_t len, uint8_t *out) {
    if (!m_ready) return -5;
    if (!m_forEncryption) return -6;
    if (!in || len == 0) return 0;
    if (m_mode > 2) return -1;
    const size_t n = wholeBlocks(len);
    runMode(true, in, n, out);
    return static_cast<int64_t>(n);
}

bool Rijndael::decryptBlocks(const uint8_t *in, size_t len, uint8_t *out, size_t &outLen, LogBase &log) {
    outLen = 0;
    if (!m_ready) {
        log.logError("AES not initialized.");
        return false;
    }
    // CFB uses the forward cipher in both directions, so decryptWhole prepares an encryption
    // schedule for it and mode 2 has to pass this check.
    if (m_forEncryption && m_mode != 2) {
        log.logError("AES was prepared for encryption, not decryption.");
        return false;
    }
    if (!in || len == 0) return true;
    if (m_mode > 2) {
        log.logError("AES invalid mode");
        log.logDataInt("mode", static_cast<int32_t>(m_mode));
        return false;
    }
    // A trailing partial block is left out and shows only in outLen: 35 input bytes give 32 and
    // still return true.
    const size_t n = wholeBlocks(len);
    runMode(false, in, n, out);
    outLen = n;
    return true;
}

int64_t Rijndael::encryptBlocksChained(const uint8_t *in, size_t len, uint8_t *out, DataBuffer &chain,
                                       bool useObjectIV) {
    // A chain that is too short gets 16 more zero bytes, not just the missing ones: 5 bytes grow
    // to 21, of which the first 16 are used.
    if (chain.getSize() < 16 && !chain.appendCharN(0, 16)) return -2;
    // The chain value replaces the object's IV, so a new stream needs its IV set again.
    if (!useObjectIV) setIVBytes(chain.getData(), 16);
    if (!m_ready) return -5;
    if (!m_forEncryption) return -6;
    if (!in || len == 0) return 0;
    if (m_mode != 0 && m_mode != 1) return -1;
    const size_t n = wholeBlocks(len);
    if (m_mode == 0) {
        // The advanced chaining value stays in this local; neither chain nor m_iv receives it. To
        // continue a CBC stream, the caller has to put the last 16 ciphertext bytes into chain
        // before the next call.
        uint8_t c[16];
        std::memcpy(c, m_iv, 16);
        m_engine.cbcEncrypt(in, n, out, c);
    } else {
        m_engine.ecbEncrypt(in, n, out);
    }
    return static_cast<int64_t>(n);
}

bool Rijndael::decryptBlocksChained(const uint8_t *in, size_t len, uint8_t *out, size_t &outLen,
                                    uint8_t *chain16, bool useObjectIV, LogBase &log) {
    outLen = 0;
    if (!m_ready) {
        log.logError("AES not yet initialized.");
        return false;
    }
    if (m_forEncryption && m_mode != 2) {
        log.logError("AES was prepared for encryption, not decryption.");
        return false;
    }
    if (!in || len == 0) return true;
    const size_t n = wholeBlocks(len);
    if (m_mode == 0) {
        if (!chain16) return false;
        // The first chunk seeds the caller's chain from the IV. The engine then works on chain16
        // directly, so what it leaves there is what the next chunk starts from.
        if (useObjectIV) std::memcpy(chain16, m_iv, 16);
        m_engine.cbcDecrypt(in, n, out, chain16);
    } else if (m_mode == 1) {
        m_engine.ecbDecrypt(in, n, out);
    } else {
        // CFB passes the direction check above but ends here: the chained methods handle only CBC
        // and ECB.
        log.logError("Invalid AES mode");
        log.logDataInt("mode", static_cast<int32_t>(m_mode));
        return false;
    }
    outLen = n;
    return true;
}

bool Rijndael::encryptInPlace(DataBuffer &out, LogBase &log) {
    const int64_t done = encryptBlocks(out.getData(), out.getSize(), out.getData());
    // The buffer must already be padded to whole blocks; a shorter count means that a tail was
    // left as plaintext, which is why the buffer is wiped on failure.
    if (done > 0 && static_cast<uint64_t>(done) == out.getSize()) return true;
    out.secureClear();
    logRunFailure(log, "AES encryption failed", done, m_mode);
    return false;
}

bool Rijndael::unpad(DataBuffer &out, LogBase &log) {
    const uint32_t before = out.getSize();
    if (!CipherPadding::unpad(out, m_paddingScheme, kBlock, log)) {
        out.secureClear();
        return false;
    }
    // An empty result is valid, as when the message was nothing but one block of padding, so it is
    // logged and still succeeds.
    if (before && out.getSize() == 0) {
        log.logDataInt("outSizeBeforeUnpadding", static_cast<int32_t>(before));
        log.logDataInt("outSizeAfterUnpadding", 0);
    }
    return true;
}

DataBuffer *Rijndael::encryptWhole(const DataBuffer &in, uint32_t failurePoint, LogBase &log) {
    if (!makeKey(m_mode, true, log)) {
        log.logError("AES encryption failed: the key could not be set up.");
        return nullptr;
    }
    DataBuffer *out = CipherPadding::newOutput(
        CipherPadding::paddedSize(in.getSize(), m_paddingScheme, kBlock), failurePoint, log);
    if (!out) return nullptr;
    // The padded plaintext is built in the output buffer and encrypted there, so no second copy
    // has to be made and wiped.
    if (!CipherPadding::appendPadded(*out, in.getData(), in.getSize(), m_paddingScheme, kBlock, failurePoint,
                                     log) ||
        !encryptInPlace(*out, log)) {
        delete out;
        return nullptr;
    }
    return out;
}

DataBuffer *Rijndael::decryptWhole(const DataBuffer &in, uint32_t failurePoint, LogBase &log) {
    // The result can be ignored because makeKey clears m_ready before anything else; after a
    // failure decryptBlocks stops with an error.
    makeKey(m_mode, m_mode == 2, log);
    DataBuffer *out = CipherPadding::newOutput(in.getSize(), failurePoint, log);
    if (!out) return nullptr;
    size_t outLen = 0;
    bool ok = decryptBlocks(in.getData(), in.getSize(), out->getData(), outLen, log);
    if (ok) {
        // The bytes were written through the raw pointer, so the size has to be set before unpad
        // looks for the padding at the end.
        out->setDataSize(static_cast<uint32_t>(outLen));
        ok = outLen == 0 || unpad(*out, log);
    }
    if (!ok) {
        log.logError("AES decryption failed");
        delete out;
        return nullptr;
    }
    return out;
}

DataBuffer *Rijndael::encryptAll(const DataBuffer &in, LogBase &log) {
    // Empty input gives an empty object without a padding block and without a look at the key.
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    return encryptWhole(in, kFpEncryptAll, log);
}

DataBuffer *Rijndael::decryptAll(const DataBuffer &in, LogBase &log) {
    if (in.getSize() == 0) {
        log.logInfo("Input data size is 0.");
        return DataBuffer::createNewObject();
    }
    return decryptWhole(in, kFpDecryptAll, log);
}

bool Rijndael::encryptInto(const DataBuffer &in, DataBuffer &out, LogBase &log) {
    // Success with empty input leaves out untouched, so old content stays in it.
    if (in.getSize() == 0) return true;
    DataBuffer *result = encryptWhole(in, kFpEncryptInto, log);
    if (!result) return false;
    // out is changed only once the result exists: a failure keeps its content, and in and out may
    // be the same object.
    out.secureClear();
    out.moveFrom(*result);
    delete result;
    return true;
}

bool Rijndael::decryptInto(const DataBuffer &in, DataBuffer &out, LogBase &log) {
    if (in.getSize() == 0) return true;
    DataBuffer *result = decryptWhole(in, kFpDecryptInto, log);
    if (!result) return false;
    out.secureClear();
    // moveFrom hands over the content; the emptied holder still has to be deleted.
    out.moveFrom(*result);
    delete result;
    return true;
}

DataBuffer *Rijndael::encryptFirstChunk(const DataBuffer &in, LogBase &log) {
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    if (!makeKey(m_mode, true, log)) {
        log.logError("AES encryption failed: the key could not be set up.");
        return nullptr;
    }
    // The chained call insists on a chain buffer, but with useObjectIV set it starts from m_iv, so
    // this one is thrown away.
    DataBuffer scratch;
    return encryptWholeBlocks(in, scratch, true, kFpEncryptFirst, log);
}

// Serves first and middle chunks, which get no padding. Their length should be a multiple of 16,
// because the rest is neither encrypted nor kept: 40 bytes give 32.
DataBuffer *Rijndael::encryptWholeBlocks(const DataBuffer &in, DataBuffer &chain, bool useObjectIV,
                                         uint32_t failurePoint, LogBase &log) {
    DataBuffer *out = CipherPadding::newOutput(in.getSize(), failurePoint, log);
    if (!out) return nullptr;
    const int64_t done = encryptBlocksChained(in.getData(), in.getSize(), out->getData(), chain, useObjectIV);
    // A chunk shorter than one block gives 0 and therefore counts as a failure.
    if (done <= 0) {
        logRunFailure(log, "AES chunk encryption failed", done, m_mode);
        delete out;
        return nullptr;
    }
    out->setDataSize(static_cast<uint32_t>(done));
    return out;
}

// Relies on the schedule from encryptFirstChunk; it does not call makeKey.
DataBuffer *Rijndael::encryptNextChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log) {
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    return encryptWholeBlocks(in, chain, false, kFpEncryptNext, log);
}

DataBuffer *Rijndael::encryptLastChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log) {
    // An empty last chunk adds no padding block, so the stream then ends without padding.
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    DataBuffer *out = CipherPadding::newOutput(
        CipherPadding::paddedSize(in.getSize(), m_paddingScheme, kBlock), kFpEncryptLast, log);
    if (!out) return nullptr;
    if (!CipherPadding::appendPadded(*out, in.getData(), in.getSize(), m_paddingScheme, kBlock,
                                     kFpEncryptLast, log)) {
        delete out;
        return nullptr;
    }
    // Padding comes first so that the final partial block is part of the same chained run, done in
    // place.
    const int64_t done = encryptBlocksChained(out->getData(), out->getSize(), out->getData(), chain, false);
    if (done <= 0 || static_cast<uint64_t>(done) != out->getSize()) {
        // The buffer may still hold padded plaintext, so it is wiped before it is freed.
        out->secureClear();
        logRunFailure(log, "AES chunk encryption failed", done, m_mode);
        delete out;
        return nullptr;
    }
    return out;
}

// Common path of the three chunk calls: first selects key setup and the object's IV as the start
// of the chain, last selects the removal of padding.
DataBuffer *Rijndael::decryptChunk(const DataBuffer &in, uint8_t *chain16, bool first, bool last,
                                   uint32_t failurePoint, LogBase &log) {
    if (first) {
        if (in.getSize() == 0) return DataBuffer::createNewObject();
        makeKey(m_mode, m_mode == 2, log);
    }
    DataBuffer *out = CipherPadding::newOutput(in.getSize(), failurePoint, log);
    if (!out) return nullptr;
    size_t outLen = 0;
    if (!decryptBlocksChained(in.getData(), in.getSize(), out->getData(), outLen, chain16, first, log)) {
        delete out;
        return nullptr;
    }
    out->setDataSize(static_cast<uint32_t>(outLen));
    // Padding sits only at the end of the stream; looking for it in earlier chunks would cut off
    // real data or fail.
    if (last && outLen && !unpad(*out, log)) {
        delete out;
        return nullptr;
    }
    return out;
}

DataBuffer *Rijndael::decryptFirstChunk(const DataBuffer &in, uint8_t *chain16, LogBase &log) {
    return decryptChunk(in, chain16, true, false, kFpDecryptFirst, log);
}

DataBuffer *Rijndael::decryptNextChunk(const DataBuffer &in, uint8_t *chain16, LogBase &log) {
    return decryptChunk(in, chain16, false, false, kFpDecryptNext, log);
}

DataBuffer *Rijndael::decryptLastChunk(const DataBuffer &in, uint8_t *chain16, LogBase &log) {
    return decryptChunk(in, chain16, false, true, kFpDecryptLast, log);
}

bool Rijndael::prepareCounterMode(uint32_t mode, LogBase &log) {
    // Counter modes XOR the data with encrypted counter blocks in both directions, so the schedule
    // is always the encrypting one. The call also stores mode in m_mode, which later whole-buffer
    // calls would use and, above 2, reject.
    return makeKey(mode, true, log);
}

bool Rijndael::counterModeCrypt(uint8_t *data, size_t count, uint8_t *counter, uint32_t blockLen,
                                uint8_t *keystream, uint32_t *position) const {
    // In-place form: the XOR works with source and destination being the same buffer.
    return counterModeCrypt(data, data, count, counter, blockLen, keystream, position);
}

bool Rijndael::counterModeCrypt(const uint8_t *in, uint8_t *out, size_t count, uint8_t *counter,
                                uint32_t blockLen, uint8_t *keystream, uint32_t *position) const {
    // A null pointer or zero count means there is nothing to do and counts as success, even before
    // a key is ready.
    if (!in || !out || !count || !counter || !blockLen || !keystream || !position) return true;
    if (!m_ready || !m_forEncryption) return false;
    // The stream's place is held in the caller's counter, keystream and position, so those must be
    // passed again unchanged to continue it, and one keyed object can serve several streams.
    m_engine.ctrCrypt(in, out, count, counter, keystream, *position);
    return true;
}
