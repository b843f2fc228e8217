// A PKCS#7 EncryptedData, decrypted with a password when it is loaded, with
// the PKCS#12 password-based schemes (SHA-1 key derivation with RC2, RC4 or
// triple DES) or with PBES2 (PBKDF2 with AES, triple DES, DES or RC2).
#pragma once

#include "core/DataBuffer.h"
#include "core/VelbrinObject.h"

class AlgorithmIdentifier;
class ClsXml;
class ExtPtrArray;
class LogBase;

class Pkcs7_EncryptedData : public VelbrinObject {
public:
    Pkcs7_EncryptedData() {}
    ~Pkcs7_EncryptedData() override;

    // The document on the ContentInfo root; password UTF-8 or null.
    bool loadXml(ClsXml &xml, ExtPtrArray *external, const char *password, LogBase &log);
    bool pkcs7_passwordDecrypt(ClsXml &xml, ExtPtrArray *external, const char *password, LogBase &log);
    // Decrypts bytes protected by one of the PKCS#12 password-based schemes or
    // PBES2 (the password's UTF-8 bytes); needs no object state. Iteration
    // counts above kMaxFileIterations are refused. A scheme, or a PBES2 key
    // derivation, PRF or cipher, it lacks is an error naming its OID.
    static bool passwordDecryptData(const AlgorithmIdentifier &alg, const DataBuffer &encrypted,
                                    DataBuffer &out, const char *password, LogBase &log);

    DataBuffer m_decrypted;
};
