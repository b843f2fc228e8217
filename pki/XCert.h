// The exchange form of a certificate with its private key, as the PFX reader,
// the certificate repository and the TLS client chain pass certificates on.
// It holds the certificate in the form it was given (DER bytes, a parsed
// certificate or a full Certificate) and builds the other forms only when
// asked, so a long chain costs no parsing until a form is needed.
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"
#include "core/VelbrinObject.h"
#include "wincrypt/CertKeyProvider.h"

class Certificate;
class ExtPtrArray;
class LogBase;
class VelbrinX509;
class XString;

class XCert : public VelbrinObject {
public:
    XCert();
    ~XCert() override;
    XCert(const XCert &) = delete;
    XCert &operator=(const XCert &) = delete;

    // Null when memory runs out.
    static XCert *createNew();
    // The same DER, key-provider record and private key (and a clone of the
    // full certificate when there is one); the parsed form is made again on
    // demand. Null when memory runs out.
    XCert *clone();
    // Replaces dest's elements by clones of src's non-null elements; nothing
    // when either is null or both are the same array.
    static void copyArray(ExtPtrArray *src, ExtPtrArray *dest);

    // ---- setting the certificate (each discards the other forms) ----
    // Keeps the private key.
    void setCertDer(const uint8_t *bytes, uint32_t length, const CertKeyProvider *provider);
    // Adopts x509; the private key is wiped.
    void setX509(VelbrinX509 *x509);
    // Adopts cert (may be null) and takes its private key and key-provider
    // record.
    void setCertificate(Certificate *cert);

    // ---- getting a form ----
    // Empty when no certificate is held.
    void getCertDer(DataBuffer &out);
    // The parsed form, made on first use; the XCert keeps ownership. Null only
    // when nothing is held or memory runs out.
    VelbrinX509 *getX509();
    // The full certificate, made on first use; the XCert keeps ownership.
    Certificate *getCertificate(LogBase &log);

    // ---- private key and key provider ----
    void getPrivateKeyDer(DataBuffer &out);
    void setPrivateKeyDer(const DataBuffer &keyDer);
    bool hasPrivateKey(LogBase &log);
    bool privateKeyNotExportable(LogBase &log);
    // Null resets the record to its defaults.
    void setKeyProvider(const CertKeyProvider *provider);
    CertKeyProvider &getKeyProvider() { return m_keyProvider; }

    // Case-sensitive comparison of one subject attribute ("CN", "C", "L",
    // "O", "OU", "S"/"ST"; "E" too when a full certificate is held).
    bool subjectPartEquals(const char *partName, XString &value);

private:
    void deleteForms();

    DataBuffer m_privateKeyDer;
    CertKeyProvider m_keyProvider;
    DataBuffer m_certDer;
    VelbrinX509 *m_x509;
    Certificate *m_cert;
};
