/*
 * Encrypts and decrypts with Blowfish in ECB, CBC or CFB, looking after key setup, chaining and
 * buffers while the engine does the block work. Whole-buffer and chunk calls run the key schedule
 * when it is due, pick the starting chain block and hand `runMode` to `block_runs` as the in-place
 * callback. The expanded key stays in `m_engine` between calls, so a stream has to begin with a
 * first chunk and go on with the same object.
 */
#include "cipher/Blowfish2.h"

#include <cstring>

#include "cipher/BlockRuns.h"
#include "runtime/LogBase.h"

namespace {

const uint32_t kBlock = 8;

// Each operation passes its own number down to the allocation checks, so a logged failure tells
// which call it came from.
enum : uint32_t {
    kFpEncryptFirst = 1016,
    kFpEncryptNext = 1017,
    kFpEncryptLast = 1018,
    kFpEncryptAll = 1019,
    kFpDecryptAll = 1020,
    kFpDecryptFirst = 1021,
    kFpDecryptNext = 1022,
    kFpDecryptLast = 1023,
};

}  // namespace

// Starts in ECB (mode 1) with a 128-bit key length; `false` makes the engine read block halves
// most significant byte first.
Blowfish2::Blowfish2() : m_engine(false), m_iv{}, m_keyBits(128), m_mode(1), m_paddingScheme(0) {}

Blowfish2::~Blowfish2() {
    m_key.secureClear();
    std::memset(m_iv, 0, sizeof(m_iv));
}

// The lower bound is applied last because rounding can fall below it: 100 becomes 96, while 20
// becomes 16 and is then raised to 32.
int Blowfish2::setKeyLength(int bits) {
    if (bits > 448) bits = 448;
    bits -= bits % 8;
    if (bits < 32) bits = 32;
    m_keyBits = bits;
    return m_keyBits;
}

// A new key takes effect at the next `schedule`; a stream already begun goes on with the tables
// made from the old one.
void Blowfish2::setKey(const DataBuffer &key) {
    m_key.secureClear();
    m_key.appendDb(key);
}

void Blowfish2::setIV(const DataBuffer &iv) {
    // Without clearing first, a 5-byte IV would keep the last three bytes of the previous one.
    std::memset(m_iv, 0, sizeof(m_iv));
    std::memcpy(m_iv, iv.getData(), iv.getSize() < 8 ? iv.getSize() : 8);
}

void Blowfish2::schedule() {
    m_engine.schedule(m_key.getData(), m_key.getSize(), static_cast<size_t>(m_keyBits / 8));
}

// Expects whole blocks and works in place. ECB ignores `chain`; CFB and CBC leave the last
// ciphertext block in it. CBC is mode 0 and is reached through the default case.
void Blowfish2::runMode(bool encrypt, uint8_t *data, size_t len, uint8_t *chain) const {
    switch (m_mode) {
        case 1:
            encrypt ? m_engine.ecbEncrypt(data, len, data) : m_engine.ecbDecrypt(data, len, data);
            break;
        case 2:
            encrypt ? m_engine.cfbEncrypt(data, len, data, chain)
                    : m_engine.cfbDecrypt(data, len, data, chain);
            break;
        default:
            encrypt ? m_engine.cbcEncrypt(data, len, data, chain)
                    : m_engine.cbcDecrypt(data, len, data, chain);
            break;
    }
}

bool Blowfish2::wholeBlocks(const DataBuffer &in, LogBase &log) {
    if (in.getSize() % kBlock == 0) return true;
    log.logError("Blowfish2 input size not a multiple of 8 (the blowfish block size)");
    log.logDataInt("inputSizeInBytes", static_cast<int>(in.getSize()));
    return false;
}

DataBuffer *Blowfish2::encryptAll(const DataBuffer &in, LogBase &log) {
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    schedule();
    uint8_t chain[8];
    std::memcpy(chain, m_iv, 8);
    return block_runs::encrypt(in, true, m_paddingScheme, kBlock, kBlock, kFpEncryptAll, log,
                               [&](uint8_t *d, size_t n) { runMode(true, d, n, chain); });
}

DataBuffer *Blowfish2::decryptAll(const DataBuffer &in, LogBase &log) {
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    // Refused here because `block_runs::decrypt` would drop a partial block without notice,
    // turning 20 input bytes into 16.
    if (!wholeBlocks(in, log)) return nullptr;
    schedule();
    uint8_t chain[8];
    std::memcpy(chain, m_iv, 8);
    return block_runs::decrypt(in, true, m_paddingScheme, kBlock, kBlock, kFpDecryptAll, log,
                               [&](uint8_t *d, size_t n) { runMode(false, d, n, chain); });
}

// Only a first chunk runs the schedule and starts from the IV, ignoring what `chain` holds; later
// chunks need at least 8 bytes there. Chunks before the last are not padded, and a tail short of 8
// bytes is not carried over, so callers cut them at multiples of 8.
DataBuffer *Blowfish2::encryptChunk(const DataBuffer &in, DataBuffer &chain, bool first, bool last,
                                    uint32_t failurePoint, LogBase &log) {
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    uint8_t c[8];
    if (first) {
        schedule();
        std::memcpy(c, m_iv, 8);
    } else if (chain.getSize() >= 8) {
        std::memcpy(c, chain.getData(), 8);
    } else {
        log.logError("Did not yet encrypt FirstChunk.");
        return nullptr;
    }
    DataBuffer *out = block_runs::encrypt(in, last, m_paddingScheme, kBlock, kBlock, failurePoint, log,
                                          [&](uint8_t *d, size_t n) { runMode(true, d, n, c); });
    // The chain is replaced only on success, so a failed chunk leaves it as it was. ECB stores the
    // unchanged block too, since the next chunk asks for 8 bytes in every mode.
    if (out && !last) {
        chain.clear();
        chain.append(c, 8);
    }
    return out;
}

DataBuffer *Blowfish2::encryptFirstChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log) {
    return encryptChunk(in, chain, true, false, kFpEncryptFirst, log);
}

DataBuffer *Blowfish2::encryptNextChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log) {
    return encryptChunk(in, chain, false, false, kFpEncryptNext, log);
}

DataBuffer *Blowfish2::encryptLastChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log) {
    return encryptChunk(in, chain, false, true, kFpEncryptLast, log);
}

DataBuffer *Blowfish2::decryptChunk(const DataBuffer &in, uint8_t *chain8, bool first, bool last,
                                    uint32_t failurePoint, LogBase &log) {
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    if (!wholeBlocks(in, log)) return nullptr;
    if (!chain8) {
        log.logError("No chain block for Blowfish chunk decryption.");
        return nullptr;
    }
    if (first) {
        schedule();
        std::memcpy(chain8, m_iv, 8);
    }
    // The callback advances `chain8` directly, before any unpadding, so in CBC and CFB it has
    // moved on even if the last chunk's padding is rejected.
    return block_runs::decrypt(in, last, m_paddingScheme, kBlock, kBlock, failurePoint, log,
                               [&](uint8_t *d, size_t n) { runMode(false, d, n, chain8); });
}

DataBuffer *Blowfish2::decryptFirstChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log) {
    return decryptChunk(in, chain8, true, false, kFpDecryptFirst, log);
}

DataBuffer *Blowfish2::decryptNextChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log) {
    return decryptChunk(in, chain8, false, false, kFpDecryptNext, log);
}

DataBuffer *Blowfish2::decryptLastChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log) {
    return decryptChunk(in, chain8, false, true, kFpDecryptLast, log);
}
