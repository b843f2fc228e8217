// One PKCS#8 structure held as a DER tree, turned into the private key's
// inner DER: an EncryptedPrivateKeyInfo is decrypted with the caller's
// password (PBES2 with PBKDF2-HMAC-SHA1, PBES1, or the PKCS#12 password-based
// schemes) and the privateKey OCTET STRING of the resulting PrivateKeyInfo is
// returned; an unencrypted PrivateKeyInfo gives that content directly.
//
// Every failure of decrypt sets an error code that tells where it stopped
// (callers log it as "Error Code"); 65 (PBES2) and 66 (PBES1 and the PKCS#12
// schemes) mean an iteration count above kMaxFileIterations.
#pragma once

#include <cstdint>

class Asn1;
class DataBuffer;
class LogBase;
class StringBuffer;
class XString;

class Pkcs8 {
public:
    Pkcs8();
    virtual ~Pkcs8();
    Pkcs8(const Pkcs8 &) = delete;
    Pkcs8 &operator=(const Pkcs8 &) = delete;

    // Replaces the tree with the decoded DER; a failed load leaves no tree.
    bool loadPkcs8Der(const DataBuffer &der, LogBase &log);
    // keyDer := the privateKey content (cleared first, empty on failure).
    // The loaded tree stays, so another password may be tried.
    bool decrypt(const XString &password, DataBuffer &keyDer, uint32_t &errorCode, LogBase &log);

    // The root's first element is a SEQUENCE (an encryption algorithm).
    static bool isEncrypted(const Asn1 *root);
    static bool getUnencryptedDer(const Asn1 *root, DataBuffer &keyDer, LogBase &log);
    // PBES2 decryption of bytes protected under the AlgorithmIdentifier alg
    // (its SEQUENCE of the PBES2 oid and parameters), as PFX bags use it;
    // password is taken as the bytes it holds (null: empty). plain is cleared
    // first and empty on failure.
    static bool pbes2DecryptData(const Asn1 *alg, const DataBuffer &encrypted, const char *password,
                                 DataBuffer &plain, LogBase &log);
    // The PBES2 AlgorithmIdentifier alg names a key derivation, a
    // pseudo-random function or a cipher this library does not have; oid :=
    // the OID of the first one. False for what it has, and for damaged
    // parameters (whose decryption fails).
    static bool pbes2Unsupported(const Asn1 *alg, StringBuffer &oid);

private:
    bool decryptPbes2(const XString &password, DataBuffer &keyDer, uint32_t &errorCode, LogBase &log);
    bool decryptPbes1OrPkcs12(const char *oid, const XString &password, DataBuffer &keyDer,
                              uint32_t &errorCode, LogBase &log);
    // Decodes the plaintext (wiping it) and extracts the key; sets the final
    // error code of the scheme.
    static bool finishWithPlaintext(DataBuffer &plain, bool pbes2, DataBuffer &keyDer, uint32_t &errorCode,
                                    LogBase &log);

    Asn1 *m_tree;
};
