// The crypt object's settings, algorithm selection and whole-buffer work. The
// chunk engine, counter mode and streaming are in ClsCrypt2Chunks.cpp.
#include "cipher/ClsCrypt2.h"

#include <cstring>
#include <new>

#include "cipher/Rijndael.h"
#include "cipher/VelbrinDes.h"
#include "core/CritSecExitor.h"
#include "core/XString.h"
#include "platform/CodePages.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

ClsCrypt2::ClsCrypt2()
    : m_algorithmId(2),
      m_keyLength(128),
      m_rc2EffectiveKeyLength(128),
      m_hashAlgorithmId(1),
      m_cipherMode(0),
      m_paddingScheme(0),
      m_firstChunk(true),
      m_lastChunk(true),
      m_ivSet(false),
      m_arc4Discard(false),
      m_chunkInProgress(false),
      m_decryptChain{},
      m_counter{},
      m_keystream{},
      m_keystreamPos(0),
      m_counterStarted(false) {
    m_cryptAlgorithm.append("aes");
    m_charset.setByCodePage(static_cast<int>(plat::ansiCodePage()));
}

ClsCrypt2::~ClsCrypt2() {
    m_cache.clear();
    m_secretKey.secureClear();
    m_iv.secureClear();
    m_hmacKey.secureClear();
    m_pending.secureClear();
    m_encryptChain.secureClear();
    std::memset(m_decryptChain, 0, sizeof(m_decryptChain));
    std::memset(m_keystream, 0, sizeof(m_keystream));
}

// --- Settings ------------------------------------------------------------------

uint32_t ClsCrypt2::cipherNameToId(const char *name) {
    StringBuffer n;
    n.append(name ? name : "");
    n.removeCharOccurrences('-');
    n.trimWhitespace();
    n.toLowerCase();
    if (n.equals("aes") || n.beginsWith("rijn") || n.beginsWith("rjin")) return 2;
    if (n.equals("blowfish2")) return 6;
    if (n.equals("blowfish")) return 3;
    if (n.equals("pbes1")) return 10;
    if (n.equals("pbes2")) return 11;
    if (n.equals("twofish")) return 4;
    if (n.equals("des") || n.equals("3des") || n.equals("tripledes") || n.equals("tdes")) return 7;
    if (n.equals("rc2")) return 8;
    if (n.containsSubstring("rc4") || n.containsSubstring("arcfour")) return 9;
    if (n.equals("pki")) return 1;
    if (n.equals("none")) return 5;
    return 2;
}

void ClsCrypt2::put_CryptAlgorithm(const char *name) {
    CritSecExitor lock(this);
    m_cryptAlgorithm.setString(name ? name : "");
    m_cryptAlgorithm.removeCharOccurrences('-');
    m_cryptAlgorithm.trimWhitespace();
    m_cryptAlgorithm.toLowerCase();
    m_algorithmId = cipherNameToId(name);
}

const char *ClsCrypt2::get_CipherMode() const {
    switch (m_cipherMode) {
        case 0:
            return "cbc";
        case 2:
            return "cfb";
        default:
            return "ecb";
    }
}

void ClsCrypt2::SetSecretKey(const DataBuffer &key) { SetSecretKeyBytes(key.getData(), key.getSize()); }

void ClsCrypt2::SetSecretKeyBytes(const uint8_t *key, uint32_t n) {
    CritSecExitor lock(this);
    m_secretKey.secureClear();
    if (key && n) m_secretKey.append(key, n);
}

void ClsCrypt2::SetIV(const DataBuffer &iv) { SetIVBytes(iv.getData(), iv.getSize()); }

void ClsCrypt2::SetIVBytes(const uint8_t *iv, uint32_t n) {
    CritSecExitor lock(this);
    m_iv.secureClear();
    uint8_t block[16] = {};
    if (iv && n) std::memcpy(block, iv, n < 16 ? n : 16);
    m_iv.append(block, 16);
    m_ivSet = true;
}

bool ClsCrypt2::getIV(DataBuffer &out) const {
    out.clear();
    if (!m_ivSet) return true;
    return out.appendDb(m_iv);
}

uint32_t ClsCrypt2::getBlockSize() const {
    switch (m_algorithmId) {
        case 2:
        case 4:
            return 16;
        case 3:
        case 6:
        case 7:
        case 8:
            return 8;
        case 9:
            return 1;
        default:
            return 0;
    }
}

bool ClsCrypt2::isBlockCipher() const {
    switch (m_algorithmId) {
        case 2:
        case 3:
        case 4:
        case 6:
        case 7:
        case 8:
            return true;
        default:
            return false;
    }
}

// --- Cipher set-up -------------------------------------------------------------

void ClsCrypt2::configureAes(Rijndael &aes) {
    aes.setKeyLength(static_cast<int>(m_keyLength));
    aes.m_mode = m_cipherMode;
    aes.setKey(m_secretKey);
    if (m_ivSet) aes.setIV(m_iv);
    aes.m_paddingScheme = m_paddingScheme;
}

bool ClsCrypt2::configureDes(VelbrinDes &des, LogBase &log) {
    const bool keyed = des.setKey(m_secretKey, static_cast<int>(m_keyLength), log);
    des.setPaddingScheme(m_paddingScheme);
    des.setCipherMode(m_cipherMode == 1 ? 1 : (m_cipherMode == 2 ? 2 : 0));
    if (m_ivSet) {
        des.setIV(m_iv);
    } else {
        des.clearIV();
    }
    return keyed;
}

bool ClsCrypt2::notBuiltYet(uint32_t id) {
    switch (id) {
        case 1:
        case 3:
        case 4:
        case 6:
        case 8:
        case 9:
        case 10:
        case 11:
            return true;
        default:
            return false;
    }
}

DataBuffer *ClsCrypt2::copyOf(const DataBuffer &in) {
    DataBuffer *copy = DataBuffer::createNewObject();
    if (copy && !copy->appendDb(in)) {
        delete copy;
        return nullptr;
    }
    return copy;
}

void ClsCrypt2::logNoCipher(uint32_t id, LogBase &log) {
    log.logError("This encryption algorithm is not available in this build.");
    log.logDataUint32("algorithmId", id);
}

// --- Whole buffers -------------------------------------------------------------

namespace {

const char *encryptName(uint32_t id, uint32_t keyLength) {
    switch (id) {
        case 1:
            return "pki";
        case 2:
            return "aes";
        case 3:
            return "blowfishOld";
        case 4:
            return "twofish";
        case 6:
            return "blowfish";
        case 7:
            return keyLength > 64 ? "3des" : "des";
        case 8:
            return "rc2";
        case 9:
            return "arc4";
        case 10:
            return "pbes1";
        case 11:
            return "pbes2";
        default:
            return nullptr;
    }
}

}  // namespace

DataBuffer *ClsCrypt2::encryptData2(const DataBuffer &in, LogBase &log) {
    LogContextExitor ctx(log, "encryptData2", log.verbose);
    const uint32_t id = m_algorithmId;
    if (id == 5) {
        if (log.verbose) log.logData("algorithm", "none");
        return copyOf(in);
    }
    if (id != 1 && id != 10 && id != 11 && m_secretKey.getSize() == 0) {
        log.logError("No secret key has been set.  Need a secret key for symmetric encryption algorithms");
        return nullptr;
    }
    if (in.getSize() == 0) return DataBuffer::createNewObject();
    if (log.verbose) {
        log.logDataUint32("keyLength", m_keyLength);
        if (const char *name = encryptName(id, m_keyLength)) log.logData("algorithm", name);
    }
    return wholeCipher(kEncrypt, in, log);
}

DataBuffer *ClsCrypt2::decryptData2(const DataBuffer &in, LogBase &log) {
    LogContextExitor ctx(log, "decryptData2", log.verbose);
    const uint32_t id = m_algorithmId;
    if (id == 5) {
        log.logData("algorithm", "none");
        return copyOf(in);
    }
    const char *name = id == 7 ? "des" : encryptName(id, m_keyLength);
    if (name && id != 1 && id != 10 && id != 11) {
        log.logData("algorithm", name);
        log.logDataUint32("keyLength", m_keyLength);
    }
    return wholeCipher(kDecrypt, in, log);
}

DataBuffer *ClsCrypt2::wholeCipher(Direction dir, const DataBuffer &in, LogBase &log) {
    const uint32_t id = m_algorithmId;
    const bool enc = dir == kEncrypt;
    switch (id) {
        case 2: {
            Rijndael *aes = new (std::nothrow) Rijndael();
            if (!aes) return nullptr;
            configureAes(*aes);
            DataBuffer *r = enc ? aes->encryptAll(in, log) : aes->decryptAll(in, log);
            delete aes;
            return r;
        }
        case 7: {
            VelbrinDes *des = new (std::nothrow) VelbrinDes();
            if (!des) return nullptr;
            DataBuffer *r = nullptr;
            if (configureDes(*des, log)) r = enc ? des->encryptAll(in, log) : des->decryptAll(in, log);
            delete des;
            return r;
        }
        default:
            if (notBuiltYet(id)) {
                logNoCipher(id, log);
            } else {
                log.logError(enc ? "Unrecognized encryption method" : "Algorithm ID is unrecognized");
            }
            return nullptr;
    }
}

// --- encryptBytes / decryptBytes -----------------------------------------------

void ClsCrypt2::logParams(const DataBuffer &in, LogBase &log) {
    LogContextExitor ctx(log, "EncryptionParams");
    log.logDataSb("algorithm", m_cryptAlgorithm);
    log.logDataUint32("keyLength", m_keyLength);
    log.logDataUint32("paddingScheme", m_paddingScheme);
    log.logData("cipherMode", get_CipherMode());
    log.logData("encodingMode", encodingModeName(m_encodingMode));
    log.logData("charset", m_charset.getName());
    log.logDataUint32("inDataNumBytes", in.getSize());
}

bool ClsCrypt2::checkSettings(LogBase &log) {
    const uint32_t block = getBlockSize();
    if (block != 0 && m_cipherMode == 0 && isBlockCipher() && m_iv.getSize() < block) {
        log.logError("Warning: IV length is less than the algorithm's block size");
        log.logDataUint32("blockSize", block);
        log.logDataUint32("IV_len", m_iv.getSize());
    }
    // A key shorter than the key length is refused: filling it up with zero bytes
    // would give a weak key that nobody asked for.
    // (No key at all is reported by the encryption itself.)
    if ((isBlockCipher() || m_algorithmId == 9) && m_secretKey.getSize() != 0 &&
        static_cast<uint64_t>(m_keyLength) > 8ull * m_secretKey.getSize()) {
        log.logError("Secret key size is less than the specified key length");
        log.logDataUint32("keyLengthInBits", m_keyLength);
        log.logDataUint32("secretKeyLengthInBytes", m_secretKey.getSize());
        return false;
    }
    return true;
}

DataBuffer *ClsCrypt2::wholeBuffer(Direction dir, const DataBuffer &in, LogBase &log, bool verbose) {
    if (dir == kEncrypt) {
        DataBuffer *r = encryptData2(in, log);
        if (r && verbose) {
            log.logDataBytesAsString("encryptedData", r->getData(), r->getSize() < 256 ? r->getSize() : 256);
        }
        return r;
    }
    DataBuffer *r = decryptData2(in, log);
    if (r) {
        log.logDataUint32("outputSize", r->getSize());
    } else {
        log.logError("Failed to decrypt.");
    }
    return r;
}

DataBuffer *ClsCrypt2::cryptInner(Direction dir, const DataBuffer &in, LogBase &log, bool verbose) {
    if (verbose) logParams(in, log);
    if (!checkSettings(log)) return nullptr;
    if (m_cipherMode == 3 || m_cipherMode == 4) return ctrModeCrypt(in, log);
    bool handled = false;
    DataBuffer *r = chunkEngine(dir, in, log, verbose, handled);
    if (handled) return r;
    return wholeBuffer(dir, in, log, verbose);
}

bool ClsCrypt2::encryptBytes(const DataBuffer &in, DataBuffer &out, LogBase &log, bool verbose) {
    DataBuffer *r = cryptInner(kEncrypt, in, log, verbose);
    if (!r) {
        log.logError("Failed to encrypt data");
        return false;
    }
    out.moveFromOrClear(r);
    delete r;
    return true;
}

bool ClsCrypt2::decryptBytes(const DataBuffer &in, DataBuffer &out, LogBase &log) {
    DataBuffer *r = cryptInner(kDecrypt, in, log, m_verboseLogging);
    if (!r) {
        log.logError("Failed to decrypt data");
        return false;
    }
    out.moveFromOrClear(r);
    delete r;
    return true;
}
