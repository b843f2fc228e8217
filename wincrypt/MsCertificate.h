// One certificate context of the platform's certificate API, with the answers
// only the platform can give: whether the chain to the certificate verifies
// and ends in a trusted root, whether it is time-valid, which key container
// holds its private key, and that key when it can be exported (cached once
// exported). Also the functions that work on a bare context (name text,
// serial number text, key identifiers, expiry) used while a store is searched.
#pragma once

#include <cstdint>
#include <vector>

#include "core/DataBuffer.h"
#include "platform/CertStores.h"
#include "wincrypt/CertKeyProvider.h"

class LogBase;
class XString;

class MsCertificate {
public:
    MsCertificate();
    virtual ~MsCertificate();
    MsCertificate(const MsCertificate &) = delete;
    MsCertificate &operator=(const MsCertificate &) = delete;

    // Null when memory runs out.
    static MsCertificate *createNew();
    // A new object on a duplicate of the same context, with the cached key,
    // the export outcome and the key-provider record copied; the chain is
    // built anew on first use. Null when memory runs out.
    MsCertificate *clone();
    // Gives the object its context: a duplicate of it, or (duplicate false)
    // the caller's reference, which the caller then must not release.
    void initializeCert(plat::PCCertContext ctx, bool duplicate, LogBase &log);
    plat::PCCertContext getContext() const { return m_context; }

    // ---- the certificate ----
    // Replaces out by the encoded certificate; out is unchanged on failure.
    bool getDer(DataBuffer &out, LogBase &log);
    void getSubjectX500(XString &out);

    // ---- chain results (the chain is built on first use) ----
    bool isSignatureVerified(LogBase &log);
    bool hasTrustedRoot(LogBase &log);
    bool isExpired(LogBase &log);
    // The chain's trust error bits (plat::kCertTrust...), 0 before a chain
    // was built. An issuer that may not issue (basic constraints, key usage,
    // name constraints), a certificate below the anchor not valid for the
    // usage asked for or a certificate with an extension the engine cannot
    // honour also clears the trusted-root result.
    uint32_t chainErrorStatus(LogBase &log);
    // The trust bits of a name outside a CA's constraints or of constraints
    // that cannot be judged.
    static const uint32_t kNameConstraintErrors =
        plat::kCertTrustInvalidNameConstraints | plat::kCertTrustHasNotSupportedNameConstraint |
        plat::kCertTrustHasNotDefinedNameConstraint | plat::kCertTrustHasNotPermittedNameConstraint |
        plat::kCertTrustHasExcludedNameConstraint;
    // The trust bits of an unknown critical extension or one that is invalid.
    static const uint32_t kExtensionErrors =
        plat::kCertTrustInvalidExtension | plat::kCertTrustHasNotSupportedCriticalExt;
    void initValidity(LogBase &log);
    // The DER of each certificate of the chain built, the end certificate
    // first and the top last; empty when no chain could be built.
    const std::vector<std::vector<uint8_t>> &chainPath(LogBase &log);

    // ---- key provider ----
    // Reads the context's key-provider property once (a failure is final too).
    bool getKeyProviderInfo(LogBase &log);
    bool hasKeyContainer(LogBase &log) { return getKeyProviderInfo(log); }
    bool getKeyContainerName(XString &out, LogBase &log);
    bool getCspName(XString &out, LogBase &log);
    bool isMachineKeyset(bool &out, LogBase &log);
    // The record, read from the context first when it has not been tried.
    CertKeyProvider &getKeyProvider();
    void logKeyProviderInfo(LogBase &log);
    // Sets the context's key-provider property from the record (provider type
    // always 1) and reads it back.
    bool linkPrivateKey(const CertKeyProvider &record, LogBase &log);

    // ---- private key ----
    // A cached key, else whether the platform can acquire a key that matches
    // the certificate.
    bool hasPrivateKey(LogBase &log);
    // The provider handle belongs to the caller.
    bool acquirePrivateKey(plat::HCryptProv &prov, uint32_t &keySpec, LogBase &log);
    // The key as PKCS#1 RSAPrivateKey DER: the cached key, else an export from
    // the key container (skipped when avoidWindowsPkAccess is set, so nothing
    // can bring up a dialog).
    bool msCertGetPrivateKey(bool avoidWindowsPkAccess, DataBuffer &out, bool &notExportable, LogBase &log);

    bool exportAttempted() const { return m_exportAttempted; }
    bool keyNotExportable() const { return m_keyNotExportable; }

    // ---- run-time binding of the chain and key functions ----
    static bool loadChainFunctions(LogBase &log);
    // Forgets the process-wide binding and its failure flag (tests only).
    static void resetBindingForTest();

private:
    void releaseContext();

    plat::PCCertContext m_context;
    bool m_exportAttempted;
    bool m_keyNotExportable;
    DataBuffer m_privateKeyDer;
    bool m_keyProviderLoaded;
    bool m_keyProviderFailed;
    CertKeyProvider m_keyProvider;
    bool m_validityKnown;
    bool m_signatureValid;
    bool m_trustedRoot;
    bool m_notTimeValid;
    uint32_t m_chainStatus;
    std::vector<std::vector<uint8_t>> m_chainPath;
    // Set by msCert_createWithPeerChain: the memory store holding the context
    // and the certificates sent with it (closed on destruction), and the
    // usage the chain is built for. A clone builds the plain chain.
    plat::HCertStore m_peerStore;
    const char *m_usageOid;

    friend MsCertificate *msCert_createWithPeerChain(const std::vector<const DataBuffer *> &certs,
                                                     const char *usageOid, LogBase &log);
};

// A context made from DER and, when a record is given, linked to it; null on
// failure (logged).
MsCertificate *msCert_createFromDer(const uint8_t *der, uint32_t length, const CertKeyProvider *record,
                                    LogBase &log);
// The certificate a peer presented (certs[0]) in a memory store together with
// the certificates it sent after it: the chain engine may take those as
// untrusted intermediates (trust still comes from a ROOT store only). The
// chain is built for usageOid (an extended key usage; null: none asked).
// Null on failure (logged).
MsCertificate *msCert_createWithPeerChain(const std::vector<const DataBuffer *> &certs, const char *usageOid,
                                          LogBase &log);
// The outcome of an earlier export, else of a new export attempt.
bool MsCert_privateKeyNotExportable(MsCertificate &cert, LogBase &log);

// ---- functions on a bare context ----
// The X.500 text of an encoded name (empty when the platform gives none).
void certNameBlobToX500(const plat::CryptBlob &name, XString &out);
void certContextIssuerX500(plat::PCCertContext ctx, XString &out);
void certContextSubjectX500(plat::PCCertContext ctx, XString &out);
// Lower-case hex of the serial number, most significant byte first, every
// stored byte included (a leading 00 byte stays).
void certContextSerialHex(plat::PCCertContext ctx, StringBuffer &out);
void certContextKeyIdentifiers(plat::PCCertContext ctx, DataBuffer &subjectKeyId, DataBuffer &authorityKeyId);
// Outside NotBefore..NotAfter (both instants valid) at the current UTC time,
// or no context.
bool certContextIsExpired(plat::PCCertContext ctx);

bool loadCrypt32(LogBase &log);
bool loadCryptAcquireCertificatePrivateKey(LogBase &log);
