// RSA operations on RsaKey records: the raw public and private operation, encryption and decryption
// with PKCS#1 v1.5 or OAEP padding, PKCS#1 v1.5 and PSS signatures of a hash, the signature checks
// of TLS, SSH and PKCS#7, the <RSAKeyValue> XML form, SSH fingerprints, and encryption and
// decryption with keys given as PKCS#1 DER.
//
// "which" selects the key half: 0 the public exponent, 1 the private key (through its CRT values).
// The private operation is blinded with a fresh random value and its result is checked against the
// public exponent before it is released, so a faulty computation never leaves the function.
#pragma once

#include <cstdint>

class ClsXml;
class DataBuffer;
class LogBase;
class RsaKey;
class StringBuffer;
class mp_int;

class Rsa2 {
public:
    // Largest modulus accepted by any operation: bigger keys are refused before any arithmetic.
    static const uint32_t kMaxModulusBits = 16384;
    // Largest public exponent taken from a certificate or a peer is 2^33: real keys use 3 to 65537, and
    // the public operation costs one squaring per exponent bit.
    static const uint32_t kMaxPublicExponentLog2 = 33;

    // Whether a public key, its modulus and exponent given as big-endian magnitudes (leading zero bytes
    // allowed), keeps those bounds. Null when it does; else what is past them, for the log.
    static const char *publicKeyPastBounds(const uint8_t *n, uint32_t nLen, const uint8_t *e, uint32_t eLen);

    Rsa2() {}
    virtual ~Rsa2() {}

    // Raw RSA: the input as a big-endian number below N, raised to e (which 0) or decrypted through
    // the CRT values (which 1). The result is appended without leading zeros, or zero-extended to
    // inLen when zeroExtend is set and inLen is the modulus byte length.
    static bool exptmod(const uint8_t *in, uint32_t inLen, uint32_t which, const RsaKey &key, bool zeroExtend,
                        DataBuffer &out, LogBase &log);
    // The same, retried once on the byte-reversed input (signatures stored little-endian). out is
    // cleared first.
    static bool exptmodTryReversed(const uint8_t *in, uint32_t inLen, const RsaKey &key, uint32_t which,
                                   bool zeroExtend, DataBuffer &out, LogBase &log);

    // padding: 1 PKCS#1 v1.5, 2 OAEP (label and hashId are used by OAEP only). The result is
    // appended; ciphertexts are always the modulus byte length.
    static bool encrypt(const uint8_t *in, uint32_t inLen, const uint8_t *label, uint32_t labelLen,
                        uint32_t hashId, int padding, const RsaKey &key, uint32_t which, bool littleEndian,
                        DataBuffer &out, bool verbose, LogBase &log);
    static bool decrypt(const uint8_t *in, uint32_t inLen, const uint8_t *label, uint32_t labelLen,
                        uint32_t hashId, int padding, const RsaKey &key, uint32_t which, bool littleEndian,
                        DataBuffer &out, bool verbose, LogBase &log);

    // Signature of a hash: padding 1 (PKCS#1 v1.5 over the DigestInfo) or 3 (PSS). out is cleared
    // and receives exactly the modulus byte length.
    static bool padAndSignHash(const uint8_t *hash, uint32_t hashLen, int padding, uint32_t hashId,
                               const RsaKey &key, uint32_t which, bool zeroExtend, DataBuffer &out,
                               LogBase &log);
    // TLS signature: PKCS#1 v1.5 block type 1 over the raw hash bytes (no DigestInfo).
    static bool signSslSig(const uint8_t *hash, uint32_t hashLen, const RsaKey &key, DataBuffer &out,
                           LogBase &log);

    // Signature checks: true when the check could be made; `verified` tells whether the signature
    // is valid. A signature is valid only when the recovered block is exactly the block a signer
    // would have built for this hash.
    static bool RSA_SSL_verify(const uint8_t *sig, uint32_t sigLen, const uint8_t *hash, uint32_t hashLen,
                               bool &verified, const RsaKey &key, LogBase &log);
    static bool RSA_verify_SSH(const uint8_t *sig, uint32_t sigLen, const uint8_t *hash, uint32_t hashLen,
                               bool &verified, const RsaKey &key, LogBase &log);
    // PKCS#1 v1.5 signature over a digest made with hashId (RFC 8017 8.2.2): valid only when the
    // recovered block is, byte for byte, the block a signer builds around the DER DigestInfo of that
    // algorithm and digest, with NULL parameters or (SHA family only) none. The one check of every
    // signature whose digest algorithm the caller knows.
    static bool verifyDigestInfo(const uint8_t *sig, uint32_t sigLen, uint32_t hashId, const uint8_t *hash,
                                 uint32_t hashLen, bool &verified, const RsaKey &key, LogBase &log);
    // The data a PKCS#1 v1.5 signature carries, for callers that show it; a signature check compares
    // whole blocks instead (verifyDigestInfo). out is cleared.
    static bool UnsignRsa(const uint8_t *sig, uint32_t sigLen, const RsaKey &key, DataBuffer &out,
                          LogBase &log);

    // Completes a private key from p, q, e, d and q^-1 mod p.
    static bool keyFromParts(const mp_int &p, const mp_int &q, uint32_t e, const mp_int &d, const mp_int &qP,
                             RsaKey &key);

    // <RSAKeyValue> (the root's name is not examined); a key without P is public.
    static bool xmlToKeyStr(const char *xml, RsaKey &key, LogBase &log);
    static bool xmlToKey(ClsXml &xml, RsaKey &key, LogBase &log);
    static bool keyToXml(const RsaKey &key, bool publicOnly, StringBuffer &out, bool verbose, LogBase &log);
    // "ssh-rsa <bits> " and the MD5 of the public-key blob as colon-separated hex pairs.
    static bool sshRsaFingerprint(const RsaKey &key, StringBuffer &out);

    // Loads key XML text into a document; text that is not XML (no '<') is refused rather than
    // taken as a file name.
    static bool loadKeyXml(ClsXml &xml, const char *text);

    // PKCS#1 v1.5 encryption with a public key given as RSAPublicKey DER.
    static bool encryptWithPubKeyDer(const DataBuffer &keyDer, const DataBuffer &in, DataBuffer &out,
                                     LogBase &log, bool verbose);
    // Decryption (OAEP with SHA-1 when useOaep, else PKCS#1 v1.5) with a private key given as
    // PKCS#1 RSAPrivateKey DER.
    static bool decryptWithPrivKeyDer(const DataBuffer &keyDer, bool useOaep, const DataBuffer &in,
                                      DataBuffer &out, LogBase &log, bool verbose);
};

// SSH mpint: a four-byte length, then the value with a leading zero byte when its top bit is set.
void mpIntToSshMpint(const mp_int &value, DataBuffer &out);
void appendUint32Be(uint32_t value, DataBuffer &out);
// Replaces out by "<keyType> <bits> " and the MD5 of blob as colon-separated lower-case hex pairs.
void sshMd5FingerprintText(const char *keyType, uint32_t bits, const DataBuffer &blob, StringBuffer &out);
