// The crypt object: one symmetric algorithm choice, a secret key, an IV, a
// cipher mode, a padding scheme and two chunk flags, with which it encrypts and
// decrypts byte buffers, chunked streams (CBC chaining continues across calls),
// AES counter mode, and whole data sources into an output. It hides the cipher
// objects behind one set of settings.
//
// Algorithm ids: 1 "pki", 2 AES (also every unknown name), 3 "blowfish", 4
// Twofish, 5 "none", 6 "blowfish2", 7 DES and triple DES, 8 RC2, 9 ARC4, 10
// PBES1, 11 PBES2. Cipher modes: 0 CBC, 1 ECB, 2 CFB, 3 and 4 counter mode (AES
// only); RC2 and Twofish run CBC for every mode but ECB, and the old Blowfish
// only ECB. Padding schemes: 0 PKCS#7, 1 random bytes and a count byte, 2 random
// bytes, 3 zero bytes, 4 spaces.
//
// A failed run is a failure: encryptBytes and decryptBytes return false and
// leave the output alone; they never return true with an empty output for
// anything but an empty input.
#pragma once

#include <cstdint>

#include "charset/_vlCharset.h"
#include "cipher/ClsCades.h"
#include "cipher/ClsEncode.h"
#include "cipher/ClsLastSignerCerts.h"
#include "cipher/CryptoPtr.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/VelbrinCritSec.h"
#include "core/XString.h"
#include "runtime/ClsBase.h"

class AlgorithmIdentifier;
class DataSource;
class Output;
class SystemCerts;
class ProgressMonitor;
class LogBase;
class Rijndael;
class VelbrinDes;
class BlowfishOld;
class Blowfish2;
class TwoFish;
class VelbrinRc2;
class VelbrinArc4;

class ClsCrypt2 : public ClsEncode,
                  public ClsCades,
                  public ClsLastSignerCerts,
                  public VelbrinCritSec,
                  public ClsBase {
public:
    ClsCrypt2();
    ~ClsCrypt2() override;

    // --- Settings ----------------------------------------------------------------
    // Stores the normalised name and selects its algorithm id (locked).
    void put_CryptAlgorithm(const char *name);
    // The getters of texts that the setters rewrite take the lock too.
    void get_CryptAlgorithm(StringBuffer &out) const;
    void setAlgorithmId(uint32_t id) { m_algorithmId = id; }
    uint32_t getAlgorithmId() const { return m_algorithmId; }
    void put_KeyLength(uint32_t bits) { m_keyLength = bits; }
    uint32_t get_KeyLength() const { return m_keyLength; }
    void put_Rc2EffectiveKeyLength(uint32_t bits) { m_rc2EffectiveKeyLength = bits; }
    uint32_t get_Rc2EffectiveKeyLength() const { return m_rc2EffectiveKeyLength; }
    void put_CipherMode(uint32_t mode) { m_cipherMode = mode; }
    uint32_t getCipherModeNumber() const { return m_cipherMode; }
    // "cbc" for 0, "cfb" for 2, "ecb" for every other number.
    const char *get_CipherMode() const;
    void put_PaddingScheme(uint32_t scheme) { m_paddingScheme = scheme; }
    uint32_t get_PaddingScheme() const { return m_paddingScheme; }
    void put_FirstChunk(bool v) { m_firstChunk = v; }
    bool get_FirstChunk() const { return m_firstChunk; }
    void put_LastChunk(bool v) { m_lastChunk = v; }
    bool get_LastChunk() const { return m_lastChunk; }
    // When on, the first 1536 ARC4 keystream bytes are dropped after keying.
    void put_Arc4Discard1536(bool v) { m_arc4Discard = v; }
    bool get_Arc4Discard1536() const { return m_arc4Discard; }

    // The secret key := a copy of the bytes (locked).
    void SetSecretKey(const DataBuffer &key);
    void SetSecretKeyBytes(const uint8_t *key, uint32_t n);
    // IV := the first 16 bytes, zero-padded to 16 (locked).
    void SetIV(const DataBuffer &iv);
    void SetIVBytes(const uint8_t *iv, uint32_t n);
    // The 16-byte IV, or an empty output when none was set.
    bool getIV(DataBuffer &out) const;

    // --- Hash, HMAC and password-based settings ----------------------------------
    // Hash id of the name (locked): sha1 1, sha384 2, sha512 3, md2 4, md5 5,
    // haval 6, sha256 7, md4 8, ripemd128..320 9 to 12, any name with "gost" 13,
    // everything else 1. The name is trimmed, lower-cased and '-' removed.
    void put_HashAlgorithm(const char *name);
    void get_HashAlgorithm(StringBuffer &out) const;
    uint32_t getHashAlgorithmId() const { return m_hashAlgorithmId; }
    static uint32_t hashNameToId(const char *name);
    // Appends the name of the id; false (appending "sha1") for an unknown id.
    static bool hashIdToName(uint32_t id, StringBuffer &out);
    // The HMAC key := a copy (locked, reported on the object's own log).
    void SetHmacKeyBytes(const DataBuffer &key);
    // out := HMAC(HMAC key, in) with the hash setting (locked); always true.
    bool HmacBytes(const DataBuffer &in, DataBuffer &out);
    // The settings of PBES1 and PBES2 (ids 10 and 11): the password text, the
    // block cipher inside ("des" after construction), the salt and the
    // iteration count (1024).
    void put_PbesPassword(const char *utf8);
    void put_PbesAlgorithm(const char *name);
    void get_PbesAlgorithm(StringBuffer &out) const;
    void SetSalt(const DataBuffer &salt);
    void put_IterationCount(uint32_t n) { m_iterationCount = n; }
    uint32_t get_IterationCount() const { return m_iterationCount; }

    // --- PKCS#7 (ClsCrypt2Pk.cpp) ----------------------------------------------
    // Fills alg with the content-encryption identifier of an algorithm id
    // (2 AES, 7 DES / triple DES, 8 RC2, 9 RC4) and key length, with a fresh
    // random IV; false for any other id.
    static bool buildAlgorithmIdentifier(uint32_t algorithmId, int32_t keyLength, AlgorithmIdentifier &alg,
                                         LogBase &log);
    // Sets algorithm, CBC mode, key length and IV from a content-encryption
    // identifier; false (settings unchanged) for an unknown one.
    bool setByAlgorithmIdentifier(const AlgorithmIdentifier &alg, LogBase &log);
    // Recipients of the public-key algorithm ("pki"): certificates added
    // here, enveloped with the PKCS#7 content algorithm id and key length.
    bool addEncryptCertDer(const DataBuffer &certDer, LogBase &log);
    void clearEncryptCerts();
    void setPkcs7CryptAlgorithm(uint32_t algorithmId, uint32_t keyLength);
    // A certificate and private key (PKCS#1 DER) for public-key decryption;
    // without one the recipient's key is searched for in the certificate
    // stores.
    bool setDecryptCertAndKey(const DataBuffer &certDer, const DataBuffer &privKeyDer, LogBase &log);

    uint32_t getBlockSize() const;
    bool isBlockCipher() const;
    static uint32_t cipherNameToId(const char *name);

    // --- Encryption --------------------------------------------------------------
    // Counter mode, the chunk engine or whole-buffer work by the settings; the
    // result replaces the output. False (output untouched) on failure.
    bool encryptBytes(const DataBuffer &in, DataBuffer &out, LogBase &log, bool verbose);
    bool decryptBytes(const DataBuffer &in, DataBuffer &out, LogBase &log);
    // Whole-buffer encryption and decryption: a new buffer, or null on failure.
    DataBuffer *encryptData2(const DataBuffer &in, LogBase &log);
    DataBuffer *decryptData2(const DataBuffer &in, LogBase &log);

    // Chunks of a stream, with the cache and chain to work with.
    DataBuffer *encryptFirstChunk(const DataBuffer &in, CryptoPtr &cache, DataBuffer &chain, LogBase &log);
    DataBuffer *encryptNextChunk(const DataBuffer &in, CryptoPtr &cache, DataBuffer &chain, LogBase &log);
    DataBuffer *encryptLastChunk(const DataBuffer &in, CryptoPtr &cache, DataBuffer &chain, LogBase &log);
    DataBuffer *decryptFirstChunk(const DataBuffer &in, CryptoPtr &cache, uint8_t *chain16, LogBase &log);
    DataBuffer *decryptNextChunk(const DataBuffer &in, CryptoPtr &cache, uint8_t *chain16, LogBase &log);
    DataBuffer *decryptLastChunk(const DataBuffer &in, CryptoPtr &cache, uint8_t *chain16, LogBase &log);

    // AES counter mode, the same call in both directions. FirstChunk restarts the
    // counter from the IV; later calls continue the keystream.
    DataBuffer *ctrModeCrypt(const DataBuffer &in, LogBase &log);

    // Encrypts everything the source delivers into the output, 64000 bytes at a
    // time; a source that fits in one read is encrypted as one buffer.
    bool encryptSourceToOutput(DataSource &source, Output &output, ProgressMonitor *pm, LogBase &log);

private:
    enum Direction { kEncrypt, kDecrypt };

    // Steps before and after the paths: parameter log, IV and key checks.
    void logParams(const DataBuffer &in, LogBase &log);
    bool checkSettings(LogBase &log);
    // The path taken by encryptBytes / decryptBytes, result not yet moved out.
    DataBuffer *cryptInner(Direction dir, const DataBuffer &in, LogBase &log, bool verbose);
    // A fresh cipher object's whole-buffer operation.
    DataBuffer *wholeCipher(Direction dir, const DataBuffer &in, LogBase &log);
    // Whole-buffer work with its result logs (case F).
    DataBuffer *wholeBuffer(Direction dir, const DataBuffer &in, LogBase &log, bool verbose);
    // The chunk case table; sets `handled` false when whole-buffer work applies.
    DataBuffer *chunkEngine(Direction dir, const DataBuffer &in, LogBase &log, bool verbose, bool &handled);
    DataBuffer *firstChunk(Direction dir, const DataBuffer &in, LogBase &log);
    DataBuffer *nextChunk(Direction dir, const DataBuffer &in, LogBase &log);
    DataBuffer *lastChunk(Direction dir, const DataBuffer &in, LogBase &log);

    // Set up a cipher object from the settings.
    void configureAes(Rijndael &aes);
    bool configureDes(VelbrinDes &des, LogBase &log);
    void configureBlowfishOld(BlowfishOld &bf);
    void configureBlowfish2(Blowfish2 &bf);
    void configureTwofish(TwoFish &tf);
    void configureRc2(VelbrinRc2 &rc2);
    void configureArc4(VelbrinArc4 &arc4);
    // The granularity of the chunk engine's pending bytes: the block size,
    // except 16 for the old Blowfish, which pads to 16-byte blocks.
    uint32_t chunkBlockSize() const;
    // Whole-buffer PBES1 / PBES2 and the public-key id.
    DataBuffer *pbesCrypt(Direction dir, const DataBuffer &in, LogBase &log);
    DataBuffer *pkiCrypt(Direction dir, const DataBuffer &in, LogBase &log);
    DataBuffer *pkiEncrypt(const DataBuffer &in, LogBase &log);
    DataBuffer *decryptPkcs7(const DataBuffer &in, LogBase &log);
    // The certificate stores, opened on first need.
    SystemCerts *systemCerts();
    void releasePkState();
    // First (stage 0), middle (1) and last (2) chunks of the ciphers other than
    // AES and DES; false `known` for an id without a chunk cipher.
    DataBuffer *otherChunk(Direction dir, int stage, const DataBuffer &in, CryptoPtr &cache,
                           DataBuffer &chain, uint8_t *chain16, bool &known, LogBase &log);
    // The chain buffer := the last 16 bytes of an AES chunk result.
    static void keepAesChain(const DataBuffer *result, DataBuffer &chain);
    DataBuffer *continueEncryption(const DataBuffer &in, CryptoPtr &cache, DataBuffer &chain, bool last,
                                   LogBase &log);
    DataBuffer *continueDecryption(const DataBuffer &in, CryptoPtr &cache, uint8_t *chain16, bool last,
                                   LogBase &log);
    // A new buffer with a copy of the bytes, or null.
    static DataBuffer *copyOf(const DataBuffer &in);

    StringBuffer m_cryptAlgorithm;
    uint32_t m_algorithmId;
    uint32_t m_keyLength;
    uint32_t m_rc2EffectiveKeyLength;
    uint32_t m_hashAlgorithmId;
    uint32_t m_cipherMode;
    uint32_t m_paddingScheme;
    bool m_firstChunk;
    bool m_lastChunk;
    DataBuffer m_secretKey;
    DataBuffer m_iv;
    bool m_ivSet;
    DataBuffer m_hmacKey;
    _vlCharset m_charset;
    bool m_arc4Discard;
    XString m_password;
    StringBuffer m_pbesAlgorithm;
    DataBuffer m_salt;
    uint32_t m_iterationCount;

    // Public-key algorithm state (ClsCrypt2Pk.cpp).
    SystemCerts *m_systemCerts;
    ExtPtrArray m_encryptCerts;  // VelbrinX509, owned
    uint32_t m_pkcs7AlgorithmId;
    uint32_t m_pkcs7KeyLength;
    DataBuffer m_decryptCertDer;
    DataBuffer m_decryptKeyDer;

    // Chunk state.
    bool m_chunkInProgress;
    DataBuffer m_pending;
    DataBuffer m_encryptChain;
    uint8_t m_decryptChain[16];
    CryptoPtr m_cache;
    uint8_t m_counter[16];
    uint8_t m_keystream[16];
    uint32_t m_keystreamPos;
    bool m_counterStarted;
};
