/*
 * Encrypts and decrypts in ECB with little-endian block halves, padding to 16 bytes although the
 * cipher block is 8. Public calls differ only in the flags they give `encryptRun` and
 * `decryptRun`: whether to run the key schedule, and whether to pad or unpad. No chain passes
 * between chunks; a stream depends only on the tables its first chunk left in `m_engine`.
 */
#include "cipher/BlowfishOld.h"

#include "cipher/BlockRuns.h"

namespace {

const uint32_t kBlock = 8;
// Used for padding only: 20 bytes are padded to 32 and then encrypted as four 8-byte blocks.
const uint32_t kPadBlock = 16;

enum : uint32_t {
    kFpEncryptFirst = 1008,
    kFpEncryptNext = 1009,
    kFpEncryptLast = 1010,
    kFpEncryptAll = 1011,
    kFpDecryptAll = 1012,
    kFpDecryptFirst = 1013,
    kFpDecryptNext = 1014,
    kFpDecryptLast = 1015,
};

}  // namespace

BlowfishOld::BlowfishOld() : m_engine(true), m_keyBits(128), m_paddingScheme(0) {}

BlowfishOld::~BlowfishOld() {
    m_key.secureClear();
}

// The minimum is 40 bits here: 39 rounds down to 32 and is then raised to 40.
int BlowfishOld::setKeyLength(int bits) {
    if (bits > 448) bits = 448;
    bits -= bits % 8;
    if (bits < 40) bits = 40;
    m_keyBits = bits;
    return m_keyBits;
}

void BlowfishOld::setKey(const DataBuffer &key) {
    m_key.secureClear();
    m_key.appendDb(key);
}

// With `pad` false, bytes after the last whole block are left out and not kept for the next chunk:
// 20 bytes in give 16 out.
DataBuffer *BlowfishOld::encryptRun(const DataBuffer &in, bool schedule, bool pad, uint32_t failurePoint,
                                    LogBase &log) {
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    if (schedule) m_engine.schedule(m_key.getData(), m_key.getSize(), static_cast<size_t>(m_keyBits / 8));
    return block_runs::encrypt(in, pad, m_paddingScheme, kPadBlock, kBlock, failurePoint, log,
                               [this](uint8_t *d, size_t n) { m_engine.ecbEncrypt(d, n, d); });
}

DataBuffer *BlowfishOld::decryptRun(const DataBuffer &in, bool schedule, bool unpad, uint32_t failurePoint,
                                    LogBase &log) {
    // Less than one block counts as empty input, not as an error, and returns before the key
    // schedule.
    if (in.getSize() < kBlock) return DataBuffer::createNewObject();
    if (schedule) m_engine.schedule(m_key.getData(), m_key.getSize(), static_cast<size_t>(m_keyBits / 8));
    return block_runs::decrypt(in, unpad, m_paddingScheme, kPadBlock, kBlock, failurePoint, log,
                               [this](uint8_t *d, size_t n) { m_engine.ecbDecrypt(d, n, d); });
}

DataBuffer *BlowfishOld::encryptAll(const DataBuffer &in, LogBase &log) {
    return encryptRun(in, true, true, kFpEncryptAll, log);
}

DataBuffer *BlowfishOld::decryptAll(const DataBuffer &in, LogBase &log) {
    return decryptRun(in, true, true, kFpDecryptAll, log);
}

DataBuffer *BlowfishOld::encryptFirstChunk(const DataBuffer &in, LogBase &log) {
    return encryptRun(in, true, false, kFpEncryptFirst, log);
}

DataBuffer *BlowfishOld::encryptNextChunk(const DataBuffer &in, LogBase &log) {
    return encryptRun(in, false, false, kFpEncryptNext, log);
}

// Padding is worked out from this chunk's length alone, whatever came before: under scheme 0, 8
// bytes become 16 and 16 become 32.
DataBuffer *BlowfishOld::encryptLastChunk(const DataBuffer &in, LogBase &log) {
    return encryptRun(in, false, true, kFpEncryptLast, log);
}

DataBuffer *BlowfishOld::decryptFirstChunk(const DataBuffer &in, LogBase &log) {
    return decryptRun(in, true, false, kFpDecryptFirst, log);
}

DataBuffer *BlowfishOld::decryptNextChunk(const DataBuffer &in, LogBase &log) {
    return decryptRun(in, false, false, kFpDecryptNext, log);
}

// Only this chunk is unpadded, so it must hold the end of the data with its complete padding.
DataBuffer *BlowfishOld::decryptLastChunk(const DataBuffer &in, LogBase &log) {
    return decryptRun(in, false, true, kFpDecryptLast, log);
}
