// One X.509 certificate with everything that may come with it: the parsed
// certificate, an optional platform certificate context, the private key as
// PKCS#1 RSAPrivateKey DER when the system has it, and the record of the
// provider that holds the key when it stays there. Made from DER, PEM, a
// .p7b, base64 text, a parsed certificate or a platform context; a
// Certificate whose parse failed is never handed out.
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"
#include "core/VelbrinObject.h"
#include "pki/VelbrinX509.h"
#include "platform/CertStores.h"
#include "wincrypt/CertKeyProvider.h"

class Asn1;
class LogBase;
class MsCertificate;
class StringBuffer;
class XString;

class Certificate : public VelbrinObject {
public:
    Certificate();
    ~Certificate() override;
    Certificate(const Certificate &) = delete;
    Certificate &operator=(const Certificate &) = delete;

    // ---- creation: a new certificate owned by the caller, or null ----
    static Certificate *createNew();
    // A DER certificate or the first certificate of a PKCS#7 SignedData.
    static Certificate *certCreateFromDer(const uint8_t *bytes, uint32_t length,
                                          const CertKeyProvider *provider, LogBase &log);
    // Any of the forms: PEM anywhere in the bytes, base64 (also as UTF-16LE),
    // else DER or a binary .p7b.
    static Certificate *createFromBinary(const uint8_t *bytes, uint32_t length, LogBase &log);
    // PEM with a CERTIFICATE or PKCS7 label at the start of the text, else
    // base64 of any form createFromBinary reads.
    static Certificate *createFromEncoded(const char *text, uint32_t length, LogBase &log);
    static Certificate *createFromPemCert(const char *text, uint32_t length, LogBase &log);
    static Certificate *createFromPemPkcs7(const char *text, uint32_t length, LogBase &log);
    static Certificate *createFromX509(VelbrinX509 &x509, LogBase &log);
    // A platform context (the certificate keeps its own duplicate).
    static Certificate *createFromMsContext(plat::PCCertContext ctx, bool skipKeyAccess, LogBase &log);
    // Takes ownership of msCert in every case.
    static Certificate *createFromMsCert(MsCertificate *msCert, bool skipKeyAccess, LogBase &log);
    // A deep copy; null only when memory runs out.
    Certificate *clone();

    // ---- the certificate ----
    bool getDer(DataBuffer &out, LogBase &log);
    // Base64 of the DER in 64-character lines, each ended by CR LF; false,
    // out untouched, when there is no DER.
    bool getEncodedBase64(StringBuffer &out);
    bool getSerialNumber(XString &out, LogBase &log);
    // "CN", "C", "L", "O", "OU", "S" or "ST", "E" (case-sensitive).
    bool getSubjectPart(const char *name, XString &out, LogBase &log);
    bool getIssuerPart(const char *name, XString &out, LogBase &log);
    bool getSubjectDN(XString &out, LogBase &log);
    bool getIssuerDN(XString &out, LogBase &log);
    bool getSubjectDNValues(XString &out, LogBase &log);
    bool getIssuerDNValues(XString &out, LogBase &log);
    // The issuer Name as a new tree owned by the caller, or null.
    Asn1 *getIssuerAsn(LogBase &log);
    bool getPublicKeyDer(DataBuffer &out, LogBase &log);
    bool getSubjectKeyIdentifier(DataBuffer &out, LogBase &log);
    VelbrinX509 &x509() { return m_x509; }

    // ---- private key and key provider ----
    // The key bytes held; no platform access.
    bool getPrivateKeyDer(DataBuffer &out);
    void setPrivateKeyDer(const uint8_t *bytes, uint32_t length);
    // The key bytes held, else the key exported through the platform context
    // (then kept).
    bool certGetPrivateKeyAsDER(DataBuffer &out, bool &notExportable, LogBase &log);
    bool hasPrivateKey(LogBase &log);
    // True also when no platform context can be had (the key cannot be reached).
    bool privateKeyNotExportable(LogBase &log);
    // The context's record when there is a context, else the own one.
    CertKeyProvider &getKeyProvider();
    void setKeyProvider(const CertKeyProvider *provider);
    bool linkPrivateKey(const char *cspName, const char *keyContainer, bool machineKeyset, bool forSigning,
                        LogBase &log);

    // ---- platform bridge ----
    bool buildMsCertContext(LogBase &log);
    // The certificate keeps ownership; null when no context can be had.
    MsCertificate *getMsCertificate(LogBase &log);
    bool isSignatureVerified(LogBase &log);
    bool hasTrustedRoot(LogBase &log);
    bool isExpired(LogBase &log);

private:
    static Certificate *createFromPem(const char *label, const char *text, uint32_t length, LogBase &log);
    static bool partOid(const char *name, const char *&oid);
    bool namePart(bool subject, const char *name, XString &out, LogBase &log);

    MsCertificate *m_msCert;
    VelbrinX509 m_x509;
    DataBuffer m_privateKeyDer;
    CertKeyProvider m_keyProvider;
};
