// A private key taken out of a PFX shrouded key bag: the decrypted PKCS#8
// PrivateKeyInfo DER, with the RSA key's XML form built from it on first use
// (for the modulus that pairs the key with its certificate).
#pragma once

#include "core/DataBuffer.h"
#include "core/VelbrinObject.h"
#include "runtime/ClsXml.h"

class LogBase;
class StringBuffer;

class UnshroudedKey : public VelbrinObject {
public:
    UnshroudedKey();
    ~UnshroudedKey() override;
    UnshroudedKey(const UnshroudedKey &) = delete;
    UnshroudedKey &operator=(const UnshroudedKey &) = delete;

    void setPkcs8Der(const DataBuffer &der);
    const DataBuffer &getPkcs8Der() const { return m_pkcs8Der; }
    // A copy of the PKCS#8 DER; the XML form is rebuilt on demand. Null when
    // memory runs out.
    UnshroudedKey *clone() const;

    // The RSA modulus in base64, as the key's XML form writes it. False for
    // a key that is not RSA.
    bool getModulus(StringBuffer &out, LogBase &log);
    // The RSAPrivateKey DER inside the PKCS#8 structure.
    bool getRsaDer(DataBuffer &out, LogBase &log);

private:
    bool ensureRsaKeyXml(LogBase &log);

    DataBuffer m_pkcs8Der;
    ClsXml m_keyXml;
};
