/*
 * Runs Twofish over whole buffers and chunked streams through two shared routines, one per
 * direction, told by flags whether a chunk is first or last. A run picks its starting chain, has
 * the block-run helpers call back into the key object, and hands the new chain to the caller
 * unless the chunk was last. Setting a key or length only stores it; the schedule changes when a
 * run rekeys.
 */
#include "cipher/TwoFish.h"

#include <cstring>

#include "cipher/BlockRuns.h"

namespace {

const uint32_t kBlock = 16;

// One number per public operation, passed down so that entry points sharing a run routine stay
// distinguishable.
enum : uint32_t {
    kFpEncryptFirst = 1051,
    kFpEncryptNext = 1052,
    kFpEncryptLast = 1053,
    kFpDecryptFirst = 1054,
    kFpDecryptNext = 1055,
    kFpDecryptLast = 1056,
    kFpEncryptAll = 1057,
    kFpDecryptAll = 1058,
};

}  // namespace

// The default IV is 16 zero bytes, the same as the other cipher objects'.
TwoFish::TwoFish() : m_keyLength(256), m_paddingScheme(0), m_mode(2), m_iv{} {}

// The key object wipes its own schedule when destroyed, which leaves the raw key and the IV to
// clear here.
TwoFish::~TwoFish() {
    m_key.secureClear();
    std::memset(m_iv, 0, sizeof(m_iv));
}

// A change in mid-stream leaves later chunks on the old schedule until the next first chunk or
// whole-buffer run.
uint32_t TwoFish::setKeyLength(int bits) {
    m_keyLength = bits >= 193 ? 256 : (bits >= 129 ? 192 : 128);
    return m_keyLength;
}

void TwoFish::setKey(const DataBuffer &key) {
    m_key.secureClear();
    m_key.appendDb(key);
}

void TwoFish::setIV(const DataBuffer &iv) {
    // Clearing first supplies the padding: a 5-byte IV is followed by 11 zero bytes, not by
    // remains of the old one.
    std::memset(m_iv, 0, sizeof(m_iv));
    std::memcpy(m_iv, iv.getData(), iv.getSize() < 16 ? iv.getSize() : 16);
}

void TwoFish::rekey() {
    m_core.init(m_key.getData(), m_key.getSize(), static_cast<int>(m_keyLength));
}

void TwoFish::startChain(uint8_t *chain, bool useIv, const uint8_t *from) const {
    std::memset(chain, 0, 16);
    if (m_mode != 2) return;
    if (useIv) {
        std::memcpy(chain, m_iv, 16);
    } else if (from) {
        std::memcpy(chain, from, 16);
    }
}

DataBuffer *TwoFish::encryptRun(const DataBuffer &in, bool first, bool last, DataBuffer *chain,
                                uint32_t failurePoint, LogBase &log) {
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    if (first || !chain) rekey();
    uint8_t c[16];
    // A chain under 16 bytes is not read, so a later chunk then starts from zeros.
    const bool haveChain = chain && chain->getSize() >= 16;
    startChain(c, first || !chain, haveChain ? chain->getData() : nullptr);
    DataBuffer *out =
        block_runs::encrypt(in, last, m_paddingScheme, kBlock, kBlock, failurePoint, log,
                            [&](uint8_t *d, size_t n) { m_core.encryptBlocks(m_mode, c, d, n, d); });
    // A failed run leaves the caller's chain as it was. In ECB the stored chain is 16 zero bytes.
    if (out && chain && !last) {
        chain->clear();
        chain->append(c, 16);
    }
    return out;
}

DataBuffer *TwoFish::decryptRun(const DataBuffer &in, bool first, bool last, uint8_t *chain16,
                                uint32_t failurePoint, LogBase &log) {
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    // The first flag alone decides here, so a later chunk with a null chain still uses the
    // stream's schedule.
    if (first) rekey();
    uint8_t c[16];
    startChain(c, first, chain16);
    DataBuffer *out =
        block_runs::decrypt(in, last, m_paddingScheme, kBlock, kBlock, failurePoint, log,
                            [&](uint8_t *d, size_t n) { m_core.decryptBlocks(m_mode, c, d, n, d); });
    if (out && chain16 && !last) std::memcpy(chain16, c, 16);
    return out;
}

DataBuffer *TwoFish::encryptAll(const DataBuffer &in, LogBase &log) {
    return encryptRun(in, true, true, nullptr, kFpEncryptAll, log);
}

DataBuffer *TwoFish::decryptAll(const DataBuffer &in, LogBase &log) {
    return decryptRun(in, true, true, nullptr, kFpDecryptAll, log);
}

DataBuffer *TwoFish::encryptFirstChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log) {
    return encryptRun(in, true, false, &chain, kFpEncryptFirst, log);
}

DataBuffer *TwoFish::encryptNextChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log) {
    return encryptRun(in, false, false, &chain, kFpEncryptNext, log);
}

DataBuffer *TwoFish::encryptLastChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log) {
    return encryptRun(in, false, true, &chain, kFpEncryptLast, log);
}

DataBuffer *TwoFish::decryptFirstChunk(const DataBuffer &in, uint8_t *chain16, LogBase &log) {
    return decryptRun(in, true, false, chain16, kFpDecryptFirst, log);
}

DataBuffer *TwoFish::decryptNextChunk(const DataBuffer &in, uint8_t *chain16, LogBase &log) {
    return decryptRun(in, false, false, chain16, kFpDecryptNext, log);
}

DataBuffer *TwoFish::decryptLastChunk(const DataBuffer &in, uint8_t *chain16, LogBase &log) {
    return decryptRun(in, false, true, chain16, kFpDecryptLast, log);
}
