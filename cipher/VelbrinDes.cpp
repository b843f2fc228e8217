/*
 * Runs DES and triple DES over DataBuffer contents by copying the input to a new buffer and
 * transforming that copy in place. The whole-buffer calls chain through the object's IV and change
 * it, while the chunk calls only read the IV and keep their running state in memory the caller
 * supplies. Both routes check that a key is set, let CipherPadding size, pad and unpad the output,
 * and meet in runMode, which picks the engine call. setKey must succeed before non-empty data is
 * processed.
 */
#include "cipher/VelbrinDes.h"

#include <cstring>

#include "cipher/CipherPadding.h"
#include "core/DataBuffer.h"
#include "runtime/LogBase.h"

namespace {

const uint32_t kBlock = 8;

// One number per public operation, handed to CipherPadding with the log so that a failure can be
// tied to the call that hit it.
enum : uint32_t {
    kFpEncryptAll = 1024,
    kFpEncryptFirst = 1025,
    kFpEncryptNext = 1026,
    kFpEncryptLast = 1027,
    kFpDecryptAll = 1029,
    kFpDecryptFirst = 1030,
    kFpDecryptNext = 1031,
    kFpDecryptLast = 1032,
};

// Rounds down to a block boundary: 20 gives 20 - 4 = 16, and 7 gives 0.
size_t wholeBlocks(size_t n) {
    return n - n % kBlock;
}

}  // namespace

VelbrinDes::VelbrinDes() : m_keyed(false), m_iv{}, m_keyBits(168), m_cipherMode(1), m_paddingScheme(0) {}

VelbrinDes::~VelbrinDes() {
    std::memset(m_iv, 0, sizeof(m_iv));
}

bool VelbrinDes::setKey(const DataBuffer &key, int keyBits, LogBase &log) {
    uint32_t need;
    if (keyBits < 112) {
        m_keyBits = 56;
        need = 8;
    } else if (keyBits < 168) {
        m_keyBits = 112;
        need = 16;
    } else {
        m_keyBits = 168;
        need = 24;
    }
    // The old key is dropped before the new one is checked, so a refused key leaves the object
    // unkeyed instead of still working with the previous key. m_keyBits has already changed by
    // then and reports the variant that was asked for.
    m_keyed = false;
    m_engine.wipe();
    if (key.getSize() < need) {
        log.logError("The DES key is shorter than the key length.");
        log.logDataInt("keyLengthInBits", keyBits);
        log.logDataUint32("secretKeyLengthInBytes", key.getSize());
        return false;
    }
    m_keyed = m_engine.setKey(key.getData(), need);
    return m_keyed;
}

void VelbrinDes::setIV(const DataBuffer &iv) {
    if (iv.getSize() >= 8) std::memcpy(m_iv, iv.getData(), 8);
}

void VelbrinDes::clearIV() {
    std::memset(m_iv, 0, sizeof(m_iv));
}

bool VelbrinDes::keyed(LogBase &log) const {
    if (m_keyed) return true;
    log.logError("No usable DES key has been set.");
    return false;
}

// The callers here pass the same pointer as in and out, and a len that is a multiple of 8. ECB
// never touches chain, which is why the chunk calls may pass null for it in that mode.
void VelbrinDes::runMode(bool encrypt, const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const {
    switch (m_cipherMode) {
        case 1:
            encrypt ? m_engine.ecbEncrypt(in, len, out) : m_engine.ecbDecrypt(in, len, out);
            break;
        case 2:
            encrypt ? m_engine.cfbEncrypt(in, len, out, chain) : m_engine.cfbDecrypt(in, len, out, chain);
            break;
        default:
            encrypt ? m_engine.cbcEncrypt(in, len, out, chain) : m_engine.cbcDecrypt(in, len, out, chain);
            break;
    }
}

DataBuffer *VelbrinDes::encryptAll(const DataBuffer &in, LogBase &log) {
    // Answered before the key check, so an empty input succeeds even on an unkeyed object, and no
    // padding block is produced for it.
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    if (!keyed(log)) return nullptr;
    DataBuffer *out = CipherPadding::newOutput(
        CipherPadding::paddedSize(in.getSize(), m_paddingScheme, kBlock), kFpEncryptAll, log);
    if (!out) return nullptr;
    if (!CipherPadding::appendPadded(*out, in.getData(), in.getSize(), m_paddingScheme, kBlock, kFpEncryptAll,
                                     log)) {
        delete out;
        return nullptr;
    }
    // The buffer already holds the padded plaintext, so its size is a whole number of blocks.
    // Passing m_iv itself, not a copy, is what carries the chain into the next call.
    runMode(true, out->getData(), out->getSize(), out->getData(), m_iv);
    return out;
}

DataBuffer *VelbrinDes::decryptAll(const DataBuffer &in, LogBase &log) {
    const uint32_t size = in.getSize();
    // CFB decrypts a trailing partial block as if zero-extended; the other modes
    // leave it out.
    const size_t len = (m_cipherMode == 2) ? static_cast<size_t>(CipherPadding::paddedSize(size, 2, kBlock))
                                           : wholeBlocks(size);
    if (len == 0) return DataBuffer::createNewObject();
    if (!keyed(log)) return nullptr;
    DataBuffer *out = CipherPadding::newOutput(len, kFpDecryptAll, log);
    if (!out) return nullptr;
    // With 20 input bytes, CBC and ECB have len 16 and copy just 16. CFB has len 24, copies all 20
    // and gets 4 zero bytes from the next line.
    out->append(in.getData(), size < len ? size : static_cast<uint32_t>(len));
    if (out->getSize() < len) out->appendCharN(0, static_cast<uint32_t>(len - out->getSize()));
    runMode(false, out->getData(), len, out->getData(), m_iv);
    // Padding can be checked only after decryption, so m_iv has already moved on when this fails.
    // The decrypted bytes are cleared before the buffer is freed.
    if (!CipherPadding::unpad(*out, m_paddingScheme, kBlock, log)) {
        out->secureClear();
        delete out;
        return nullptr;
    }
    return out;
}

DataBuffer *VelbrinDes::encryptChunk(const DataBuffer &in, DataBuffer &chain, bool first, bool last,
                                     uint32_t failurePoint, LogBase &log) {
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    if (!keyed(log)) return nullptr;
    const bool chained = m_cipherMode != 1;
    // Clearing first makes the IV the first 8 bytes of the chain, whatever an earlier stream left
    // there. An empty first chunk returns above and does not load the chain.
    if (chained && first) {
        chain.clear();
        if (!chain.append(m_iv, 8)) return nullptr;
    }
    // Catches a next or last chunk whose chain buffer was never loaded by a first chunk.
    if (chained && chain.getSize() < 8) {
        log.logError("Did not yet encrypt FirstChunk.");
        return nullptr;
    }
    // Just the last chunk is padded. Others are cut to whole blocks, so a 20-byte middle chunk
    // yields 16 bytes; callers should split the stream at multiples of 8.
    const uint64_t size =
        last ? CipherPadding::paddedSize(in.getSize(), m_paddingScheme, kBlock) : wholeBlocks(in.getSize());
    DataBuffer *out = CipherPadding::newOutput(size, failurePoint, log);
    if (!out) return nullptr;
    const bool ok = last ? CipherPadding::appendPadded(*out, in.getData(), in.getSize(), m_paddingScheme,
                                                       kBlock, failurePoint, log)
                         : out->append(in.getData(), static_cast<uint32_t>(size));
    if (!ok) {
        delete out;
        return nullptr;
    }
    runMode(true, out->getData(), out->getSize(), out->getData(), chained ? chain.getData() : nullptr);
    return out;
}

DataBuffer *VelbrinDes::encryptFirstChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log) {
    return encryptChunk(in, chain, true, false, kFpEncryptFirst, log);
}

DataBuffer *VelbrinDes::encryptNextChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log) {
    return encryptChunk(in, chain, false, false, kFpEncryptNext, log);
}

// Passes first as false, so the chain must already be loaded in CBC and CFB. Data that fits in one
// piece belongs in encryptAll.
DataBuffer *VelbrinDes::encryptLastChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log) {
    return encryptChunk(in, chain, false, true, kFpEncryptLast, log);
}

DataBuffer *VelbrinDes::decryptChunk(const DataBuffer &in, uint8_t *chain8, bool first, bool last,
                                     uint32_t failurePoint, LogBase &log) {
    const size_t len = wholeBlocks(in.getSize());
    if (len == 0) return DataBuffer::createNewObject();
    if (!keyed(log)) return nullptr;
    const bool chained = m_cipherMode != 1;
    if (chained && !chain8) {
        log.logError("No chain block for DES chunk decryption.");
        return nullptr;
    }
    // The object's IV is only read here, so several streams can share one keyed object as long as
    // each has its own chain block. A next or last chunk trusts whatever chain8 holds, since a
    // bare pointer has no size to check.
    if (chained && first) std::memcpy(chain8, m_iv, 8);
    DataBuffer *out = CipherPadding::newOutput(len, failurePoint, log);
    if (!out) return nullptr;
    out->append(in.getData(), static_cast<uint32_t>(len));
    runMode(false, out->getData(), len, out->getData(), chain8);
    if (last && !CipherPadding::unpad(*out, m_paddingScheme, kBlock, log)) {
        out->secureClear();
        delete out;
        return nullptr;
    }
    return out;
}

DataBuffer *VelbrinDes::decryptFirstChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log) {
    return decryptChunk(in, chain8, true, false, kFpDecryptFirst, log);
}

DataBuffer *VelbrinDes::decryptNextChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log) {
    return decryptChunk(in, chain8, false, false, kFpDecryptNext, log);
}

DataBuffer *VelbrinDes::decryptLastChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log) {
    return decryptChunk(in, chain8, false, true, kFpDecryptLast, log);
}
