// The crypt object's settings, algorithm selection and whole-buffer work. The
// chunk engine, counter mode and streaming are in ClsCrypt2Chunks.cpp.
#include "cipher/ClsCrypt2.h"

#include <cstring>
#include <new>

#include "cipher/Blowfish2.h"
#include "cipher/BlowfishOld.h"
#include "cipher/Pkcs5.h"
#include "cipher/Rijndael.h"
#include "cipher/TwoFish.h"
#include "cipher/VelbrinArc4.h"
#include "cipher/VelbrinDes.h"
#include "cipher/VelbrinRc2.h"
#include "core/CritSecExitor.h"
#include "core/XString.h"
#include "digest/Hmac.h"
#include "platform/CodePages.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

// The defaults describe AES with a 128-bit key in CBC mode and PKCS#7 padding, so a caller has to
// add only a key and an IV. Both chunk flags start true, which makes a single call the first and
// the last chunk at once.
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
      m_iterationCount(1024),
      m_systemCerts(nullptr),
      m_pkcs7AlgorithmId(2),
      m_pkcs7KeyLength(128),
      m_chunkInProgress(false),
      m_decryptChain{},
      m_counter{},
      m_keystream{},
      m_keystreamPos(0),
      m_counterStarted(false) {
    // Must agree with the id 2 set above: the getter returns this text, while the cipher is chosen
    // by m_algorithmId alone.
    m_cryptAlgorithm.append("aes");
    m_pbesAlgorithm.append("des");
    m_encryptCerts.setOwnsObjects(true);
    // This charset turns the PBES password into bytes, so by default a non-ASCII password can give
    // different bytes on machines with different ANSI code pages.
    m_charset.setByCodePage(static_cast<int>(plat::ansiCodePage()));
}

// Key, password, salt, IV and leftover chunk bytes are cleared by hand, because plain destruction
// of a buffer need not overwrite its memory.
ClsCrypt2::~ClsCrypt2() {
    releasePkState();
    m_cache.clear();
    m_secretKey.secureClear();
    m_iv.secureClear();
    m_hmacKey.secureClear();
    m_password.secureClear();
    m_salt.secureClear();
    m_pending.secureClear();
    m_encryptChain.secureClear();
    std::memset(m_decryptChain, 0, sizeof(m_decryptChain));
    std::memset(m_keystream, 0, sizeof(m_keystream));
}

// --- Settings ------------------------------------------------------------------

uint32_t ClsCrypt2::cipherNameToId(const char *name) {
    // Dashes, case and outer blanks are removed before comparing, so "Triple-DES" becomes
    // "tripledes" and gives 7. Blanks inside the name stay and prevent an exact match. A null name
    // becomes empty text and falls through to AES.
    StringBuffer n;
    n.append(name ? name : "");
    n.removeCharOccurrences('-');
    n.trimWhitespace();
    n.toLowerCase();
    // The prefix tests accept longer spellings: "Rijndael-256" becomes "rijndael256" and gives 2.
    // The digits have no effect on the key length, which is a separate setting.
    if (n.equals("aes") || n.beginsWith("rijn") || n.beginsWith("rjin")) return 2;
    if (n.equals("blowfish2")) return 6;
    if (n.equals("blowfish")) return 3;
    if (n.equals("pbes1")) return 10;
    if (n.equals("pbes2")) return 11;
    if (n.equals("twofish")) return 4;
    if (n.equals("des") || n.equals("3des") || n.equals("tripledes") || n.equals("tdes")) return 7;
    if (n.equals("rc2")) return 8;
    // A substring test, so that "arc4" and "rc4-128" are accepted along with "rc4".
    if (n.containsSubstring("rc4") || n.containsSubstring("arcfour")) return 9;
    if (n.equals("pki")) return 1;
    if (n.equals("none")) return 5;
    return 2;
}

// The stored text is the caller's spelling after normalising, not a canonical name: "Triple-DES"
// reads back as "tripledes" with id 7. Text and id change together here, whereas setAlgorithmId
// changes the id and leaves the text as it was.
void ClsCrypt2::put_CryptAlgorithm(const char *name) {
    CritSecExitor lock(this);
    m_cryptAlgorithm.setString(name ? name : "");
    m_cryptAlgorithm.removeCharOccurrences('-');
    m_cryptAlgorithm.trimWhitespace();
    m_cryptAlgorithm.toLowerCase();
    m_algorithmId = cipherNameToId(name);
}

// Counter modes 3 and 4 also come out as "ecb"; use getCipherModeNumber to tell them apart.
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

void ClsCrypt2::SetSecretKey(const DataBuffer &key) {
    SetSecretKeyBytes(key.getData(), key.getSize());
}

// A null or empty key leaves the object with no key, which encryptData2 refuses for the symmetric
// ciphers. The size is not compared with the key length until checkSettings runs, so the two can
// be set in either order.
void ClsCrypt2::SetSecretKeyBytes(const uint8_t *key, uint32_t n) {
    CritSecExitor lock(this);
    m_secretKey.secureClear();
    if (key && n) m_secretKey.append(key, n);
}

void ClsCrypt2::SetIV(const DataBuffer &iv) {
    SetIVBytes(iv.getData(), iv.getSize());
}

// The stored IV has exactly 16 bytes whatever comes in: 20 bytes are cut to 16, and 8 bytes are
// followed by eight zeros. A null or empty input stores 16 zero bytes and still counts as set.
void ClsCrypt2::SetIVBytes(const uint8_t *iv, uint32_t n) {
    CritSecExitor lock(this);
    m_iv.secureClear();
    uint8_t block[16] = {};
    if (iv && n) std::memcpy(block, iv, n < 16 ? n : 16);
    m_iv.append(block, 16);
    m_ivSet = true;
}

void ClsCrypt2::get_CryptAlgorithm(StringBuffer &out) const {
    // Entering the lock needs a non-const object, hence the cast; the settings themselves are not
    // changed.
    CritSecExitor lock(const_cast<ClsCrypt2 *>(this));
    out.setString(m_cryptAlgorithm.getString());
}

void ClsCrypt2::get_PbesAlgorithm(StringBuffer &out) const {
    CritSecExitor lock(const_cast<ClsCrypt2 *>(this));
    out.setString(m_pbesAlgorithm.getString());
}

// True with an empty output means that no IV was set, so callers must look at the size. False
// comes only from a failed copy.
bool ClsCrypt2::getIV(DataBuffer &out) const {
    CritSecExitor lock(const_cast<ClsCrypt2 *>(this));
    out.clear();
    if (!m_ivSet) return true;
    return out.appendDb(m_iv);
}

// ARC4 counts as 1 because it works byte by byte. The 0 for the public-key, "none" and PBES ids
// makes checkSettings skip its IV test.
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

// These are the ids whose block size above is greater than 1. A new block cipher has to be added
// to both switches, since checkSettings consults both.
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
    // The mode number goes to the AES object unchanged, while the other ciphers get it translated.
    // Without an IV the object keeps the one it was constructed with.
    aes.setKeyLength(static_cast<int>(m_keyLength));
    aes.m_mode = m_cipherMode;
    aes.setKey(m_secretKey);
    if (m_ivSet) aes.setIV(m_iv);
    aes.m_paddingScheme = m_paddingScheme;
}

// The only set-up function that can report failure: a false from setKey makes runWhole return null
// before any data is processed.
bool ClsCrypt2::configureDes(VelbrinDes &des, LogBase &log) {
    const bool keyed = des.setKey(m_secretKey, static_cast<int>(m_keyLength), log);
    des.setPaddingScheme(m_paddingScheme);
    // Every mode other than ECB and CFB becomes 0, CBC. Modes 3 and 4 can get this far when
    // encryptData2 is called directly, because the counter-mode branch is in cryptInner.
    des.setCipherMode(m_cipherMode == 1 ? 1 : (m_cipherMode == 2 ? 2 : 0));
    if (m_ivSet) {
        des.setIV(m_iv);
    } else {
        des.clearIV();
    }
    return keyed;
}

// The caller owns the result. A failed append becomes null, so a partial copy is not mistaken for
// success.
DataBuffer *ClsCrypt2::copyOf(const DataBuffer &in) {
    DataBuffer *copy = DataBuffer::createNewObject();
    if (copy && !copy->appendDb(in)) {
        delete copy;
        return nullptr;
    }
    return copy;
}

// Neither mode nor IV is handed over, so those two settings do not influence this cipher.
void ClsCrypt2::configureBlowfishOld(BlowfishOld &bf) {
    bf.setKeyLength(static_cast<int>(m_keyLength));
    bf.setKey(m_secretKey);
    bf.setPaddingScheme(m_paddingScheme);
}

void ClsCrypt2::configureBlowfish2(Blowfish2 &bf) {
    bf.setKeyLength(static_cast<int>(m_keyLength));
    bf.setKey(m_secretKey);
    bf.setPaddingScheme(m_paddingScheme);
    if (m_cipherMode == 1) {
        bf.setEcbMode();
    } else if (m_cipherMode == 2) {
        bf.setCfbMode();
    } else {
        bf.setCbcMode();
    }
    if (m_ivSet) bf.setIV(m_iv);
}

void ClsCrypt2::configureTwofish(TwoFish &tf) {
    tf.setKeyLength(static_cast<int>(m_keyLength));
    tf.setKey(m_secretKey);
    if (m_cipherMode == 1) {
        tf.setEcbMode();
    } else {
        tf.setCbcMode();
    }
    if (m_ivSet) tf.setIV(m_iv);
    tf.setPaddingScheme(m_paddingScheme);
}

void ClsCrypt2::configureRc2(VelbrinRc2 &rc2) {
    // The key length is passed in whole bytes but the effective length in bits: 128 gives 16
    // bytes, and the division drops a remainder, so 60 gives 7.
    rc2.setKey(m_secretKey, m_keyLength / 8, m_rc2EffectiveKeyLength);
    rc2.setPaddingScheme(m_paddingScheme);
    rc2.setEcb(m_cipherMode == 1);
    if (m_ivSet) rc2.setIV(m_iv);
}

void ClsCrypt2::configureArc4(VelbrinArc4 &arc4) {
    arc4.setKey(m_secretKey, m_keyLength / 8);
    // Has to follow setKey, because the bytes to drop are the first ones of the keystream that the
    // key produces. Both sides of an exchange need the same setting, or their keystreams are 1536
    // bytes apart.
    if (m_arc4Discard) arc4.discard1536();
}

uint32_t ClsCrypt2::chunkBlockSize() const {
    return m_algorithmId == 3 ? 16 : getBlockSize();
}

// --- Hash, HMAC and password-based settings ------------------------------------

uint32_t ClsCrypt2::hashNameToId(const char *name) {
    StringBuffer n;
    n.append(name ? name : "");
    n.removeCharOccurrences('-');
    n.trimWhitespace();
    n.toLowerCase();
    static const struct {
        const char *name;
        uint32_t id;
    } kNames[] = {{"sha1", 1},       {"sha256", 7},     {"sha384", 2},     {"sha512", 3},
                  {"md2", 4},        {"md4", 8},        {"md5", 5},        {"ripemd128", 9},
                  {"ripemd160", 10}, {"ripemd256", 11}, {"ripemd320", 12}, {"haval", 6}};
    // The table needs an exact match after normalising: "SHA-256" becomes "sha256" and gives 7.
    for (const auto &e : kNames) {
        if (n.equals(e.name)) return e.id;
    }
    // Catches the long name that hashIdToName returns: "GOST R 34.11-94" normalises to "gost r
    // 34.1194" and gives 13 again.
    if (n.containsSubstring("gost")) return 13;
    return 1;
}

bool ClsCrypt2::hashIdToName(uint32_t id, StringBuffer &out) {
    // Indexed by id, so the order must follow the ids in hashNameToId. Slot 0 is null because no
    // hash has that id.
    static const char *const kNames[] = {
        nullptr,  "sha1", "sha384",    "sha512",    "md2",       "md5",       "haval",
        "sha256", "md4",  "ripemd128", "ripemd160", "ripemd256", "ripemd320", "GOST R 34.11-94"};
    // With 14 slots the valid ids are 1 to 13; the test keeps the null slot and anything past the
    // end from being read.
    if (id == 0 || id >= sizeof(kNames) / sizeof(kNames[0])) {
        out.append("sha1");
        return false;
    }
    out.append(kNames[id]);
    return true;
}

void ClsCrypt2::put_HashAlgorithm(const char *name) {
    CritSecExitor lock(this);
    m_hashAlgorithmId = hashNameToId(name);
}

void ClsCrypt2::get_HashAlgorithm(StringBuffer &out) const {
    // hashIdToName appends, so without this the name would follow the old content. Its result can
    // be ignored because an unknown id still yields a usable name.
    out.clear();
    hashIdToName(m_hashAlgorithmId, out);
}

void ClsCrypt2::SetHmacKeyBytes(const DataBuffer &key) {
    CritSecExitor lock(this);
    enterContextBase("SetHmacKeyBytes");
    m_hmacKey.secureClear();
    m_hmacKey.appendDb(key);
    m_log.leaveContext();
}

bool ClsCrypt2::HmacBytes(const DataBuffer &in, DataBuffer &out) {
    // The output is cleared before the input is read, so the two must be different buffers.
    out.clear();
    CritSecExitor lock(this);
    enterContextBase("HmacBytes");
    Hmac hmac;
    hmac.doHMAC(in.getData(), in.getSize(), m_hmacKey.getData(), static_cast<int32_t>(m_hmacKey.getSize()),
                m_hashAlgorithmId, out);
    m_log.leaveContext();
    return true;
}

// The password is kept as text and converted only when pbesCrypt runs, so the charset in force at
// that moment decides the bytes. A null pointer sets an empty password.
void ClsCrypt2::put_PbesPassword(const char *utf8) {
    CritSecExitor lock(this);
    m_password.secureClear();
    m_password.setFromUtf8(utf8 ? utf8 : "");
}

// Unlike the main algorithm name, this one is stored as written and passed in that form to the
// PBES functions.
void ClsCrypt2::put_PbesAlgorithm(const char *name) {
    CritSecExitor lock(this);
    m_pbesAlgorithm.setString(name ? name : "");
}

void ClsCrypt2::SetSalt(const DataBuffer &salt) {
    CritSecExitor lock(this);
    m_salt.secureClear();
    m_salt.appendDb(salt);
}

// Runs the scheme chosen by the algorithm id over the whole buffer and returns a new buffer that
// the caller owns, or null. PBES1 gets only the cipher's name, while PBES2 also takes the key
// length, the RC2 effective length and the IV.
DataBuffer *ClsCrypt2::pbesCrypt(Direction dir, const DataBuffer &in, LogBase &log) {
    const bool enc = dir == kEncrypt;
    const bool pbes1 = m_algorithmId == 10;
    if (!enc) log.logData("algorithm", pbes1 ? "pbes1" : "pbes2");
    if (!enc || log.verbose) log.logDataSb("pbesAlgorithm", m_pbesAlgorithm);
    // The password in the charset's code page, NUL-terminated: the schemes take
    // the bytes before the first zero byte.
    DataBuffer password;
    // An empty password skips the conversion and reaches the schemes as a zero-length string, just
    // the terminator.
    if (!m_password.isEmpty() && !m_password.getConverted(m_charset, password)) {
        log.logError("Failed to convert the password to the charset.");
        return nullptr;
    }
    password.appendChar(0);
    StringBuffer hashName;
    get_HashAlgorithm(hashName);
    DataBuffer *out = DataBuffer::createNewObject();
    if (!out) {
        password.secureClear();
        return nullptr;
    }
    // Points into the password buffer, which must therefore stay unchanged until the scheme has
    // returned.
    const char *pw = reinterpret_cast<const char *>(password.getData());
    const char *cipher = m_pbesAlgorithm.getString();
    bool ok;
    if (pbes1) {
        ok = enc ? pbes1Encrypt(pw, hashName.getString(), cipher, m_salt, m_iterationCount, in, *out, log)
                 : pbes1Decrypt(pw, hashName.getString(), cipher, m_salt, m_iterationCount, in, *out, log);
    } else {
        DataBuffer iv;
        if (m_ivSet) iv.appendDb(m_iv);
        const int bits = static_cast<int>(m_keyLength);
        const int rc2Bits = static_cast<int>(m_rc2EffectiveKeyLength);
        ok = enc ? pbes2Encrypt(pw, hashName.getString(), cipher, bits, rc2Bits, m_salt, m_iterationCount, iv,
                                in, *out, log)
                 : pbes2Decrypt(pw, hashName.getString(), cipher, bits, rc2Bits, m_salt, m_iterationCount, iv,
                                in, *out, log);
    }
    // Placed before the result is tested so that success and failure both clear the converted
    // password.
    password.secureClear();
    if (!ok) {
        // A failed run may have written part of its result, so the buffer is cleared before it is
        // freed.
        out->secureClear();
        delete out;
        return nullptr;
    }
    return out;
}

// --- Whole buffers -------------------------------------------------------------

namespace {

// These names are for the log and differ from the setting names: id 3 is set as "blowfish" but
// logged as "blowfishOld", and id 6 is set as "blowfish2" but logged as "blowfish". Key length
// matters for id 7 alone: 64 gives "des", 168 gives "3des". Callers must test for null, the answer
// for id 5 and unknown ids.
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
    // Handled ahead of the key test, since a plain copy needs no key.
    if (id == 5) {
        if (log.verbose) log.logData("algorithm", "none");
        return copyOf(in);
    }
    // The public-key id works with certificates and the PBES ids with a password, so they are
    // exempt. The test precedes the one for empty input, so a missing key is an error even when
    // there is nothing to encrypt.
    if (id != 1 && id != 10 && id != 11 && m_secretKey.getSize() == 0) {
        log.logError("No secret key has been set.  Need a secret key for symmetric encryption algorithms");
        return nullptr;
    }
    // Empty input gives an empty result without running the cipher, so not even a padding block is
    // produced.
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
    // Decryption logs "des" for both DES and triple DES; the key length on the next log line tells
    // them apart. The PBES ids are left out because pbesCrypt logs their names itself.
    const char *name = id == 7 ? "des" : encryptName(id, m_keyLength);
    if (name && id != 1 && id != 10 && id != 11) {
        log.logData("algorithm", name);
        log.logDataUint32("keyLength", m_keyLength);
    }
    return wholeCipher(kDecrypt, in, log);
}

namespace {

// A fresh cipher object, configured, runs one whole-buffer call.
template <class T, class Configure>
DataBuffer *runWhole(bool enc, const DataBuffer &in, LogBase &log, Configure &&configure) {
    // The non-throwing form turns lack of memory into a null result, the same failure signal as a
    // cipher error.
    T *c = new (std::nothrow) T();
    if (!c) return nullptr;
    DataBuffer *r = nullptr;
    // When configure returns false the data is not touched and the result stays null.
    if (configure(*c)) r = enc ? c->encryptAll(in, log) : c->decryptAll(in, log);
    delete c;
    return r;
}

}  // namespace

// Builds a new cipher object for each call, so nothing carries over from one whole-buffer call to
// the next. The lambdas return true where set-up has no result of its own to report.
DataBuffer *ClsCrypt2::wholeCipher(Direction dir, const DataBuffer &in, LogBase &log) {
    const bool enc = dir == kEncrypt;
    switch (m_algorithmId) {
        case 1:
            return pkiCrypt(dir, in, log);
        case 2:
            return runWhole<Rijndael>(enc, in, log, [this](Rijndael &c) {
                configureAes(c);
                return true;
            });
        case 3:
            return runWhole<BlowfishOld>(enc, in, log, [this](BlowfishOld &c) {
                configureBlowfishOld(c);
                return true;
            });
        case 4:
            return runWhole<TwoFish>(enc, in, log, [this](TwoFish &c) {
                configureTwofish(c);
                return true;
            });
        case 6:
            return runWhole<Blowfish2>(enc, in, log, [this](Blowfish2 &c) {
                configureBlowfish2(c);
                return true;
            });
        case 7:
            return runWhole<VelbrinDes>(enc, in, log,
                                        [this, &log](VelbrinDes &c) { return configureDes(c, log); });
        case 8:
            return runWhole<VelbrinRc2>(enc, in, log, [this](VelbrinRc2 &c) {
                configureRc2(c);
                return true;
            });
        case 9: {
            // ARC4 combines data and keystream by XOR, so one call serves both directions and dir
            // is not needed. Keying afresh starts the keystream from the beginning each time.
            VelbrinArc4 arc4;
            configureArc4(arc4);
            return arc4.cryptBuffer(in);
        }
        case 10:
        case 11:
            return pbesCrypt(dir, in, log);
        default:
            log.logError(enc ? "Unrecognized encryption method" : "Algorithm ID is unrecognized");
            return nullptr;
    }
}

// --- encryptBytes / decryptBytes -----------------------------------------------

void ClsCrypt2::logParams(const DataBuffer &in, LogBase &log) {
    // Logs settings and the input size, but not the key, the IV or the data.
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
    // A short IV only produces a log entry and the run goes on. As SetIVBytes stores 16 bytes, an
    // object that has been through it does not get this warning; one with no IV does.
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
        // With a key length of 256 a 16-byte key is refused, as 256 exceeds 8 * 16 = 128; with 128
        // it passes, and so does a longer key. The product is computed in 64 bits and cannot wrap.
        log.logError("Secret key size is less than the specified key length");
        log.logDataUint32("keyLengthInBits", m_keyLength);
        log.logDataUint32("secretKeyLengthInBytes", m_secretKey.getSize());
        return false;
    }
    return true;
}

// For encryption up to 256 bytes of the result are logged when verbose. For decryption only the
// size is logged, which keeps plaintext out of this log entry.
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

// Chooses the path in a fixed order: settings check, counter mode, chunk engine, whole buffer. The
// caller owns the returned buffer, and null means failure.
DataBuffer *ClsCrypt2::cryptInner(Direction dir, const DataBuffer &in, LogBase &log, bool verbose) {
    if (verbose) logParams(in, log);
    if (!checkSettings(log)) return nullptr;
    // The direction is dropped because counter mode applies the same operation both ways. It
    // branches off before the chunk engine since it keeps its own position in the keystream
    // between calls.
    if (m_cipherMode == 3 || m_cipherMode == 4) return ctrModeCrypt(in, log);
    bool handled = false;
    DataBuffer *r = chunkEngine(dir, in, log, verbose, handled);
    // The flag separates a failed chunk from a case the chunk engine does not cover. Testing r
    // alone would send a failed chunk on to be processed again as a whole buffer.
    if (handled) return r;
    return wholeBuffer(dir, in, log, verbose);
}

bool ClsCrypt2::encryptBytes(const DataBuffer &in, DataBuffer &out, LogBase &log, bool verbose) {
    DataBuffer *r = cryptInner(kEncrypt, in, log, verbose);
    if (!r) {
        log.logError("Failed to encrypt data");
        return false;
    }
    // The output changes only after the input has been fully used, so both may be the same buffer.
    // The result object still belongs to this function after the move and has to be deleted.
    out.moveFromOrClear(r);
    delete r;
    return true;
}

bool ClsCrypt2::decryptBytes(const DataBuffer &in, DataBuffer &out, LogBase &log) {
    // There is no verbose parameter in this direction; the object's own logging setting decides.
    DataBuffer *r = cryptInner(kDecrypt, in, log, m_verboseLogging);
    if (!r) {
        log.logError("Failed to decrypt data");
        return false;
    }
    out.moveFromOrClear(r);
    delete r;
    return true;
}
