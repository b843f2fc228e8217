// The certificate API object: one Certificate behind the certificate
// component's interface, with the members the IMAP component needs: the
// certificate as base64 text, its private key as PEM, the subject CN, the
// key-container facts, loading by common name from the system stores and
// linking a key that stays in its provider.
#pragma once

#include "core/VelbrinCritSec.h"
#include "runtime/ClsBase.h"

class Certificate;
class ExtPtrArray;
class LogBase;
class XString;

class ClsCert : public ClsBase, public VelbrinCritSec {
public:
    ClsCert();
    ~ClsCert() override;
    ClsCert(const ClsCert &) = delete;
    ClsCert &operator=(const ClsCert &) = delete;

    // Deletes the certificate held.
    void clearContents() override;

    // ---- internal access ----
    // An object holding cert: a clone of it when copy is set, else cert itself
    // (adopted). Null when memory runs out (an adopted cert is then deleted).
    static ClsCert *ClsCertWithCert(Certificate *cert, bool copy);
    // The object keeps ownership.
    Certificate *getCertificatePtr() { return m_cert; }
    // The certificate chain as XCert objects: this object carries none (null).
    ExtPtrArray *getXCertArray() { return nullptr; }
    bool hasPrivateKey(LogBase &log);
    bool isPrivateKeyExportable(LogBase &log);

    // ---- API members ----
    bool GetEncoded(XString &encodedCert);
    bool SetFromEncoded(XString &encodedCert);
    bool GetPrivateKeyPem(XString &privKeyPem);
    bool SetPrivateKeyPem(XString &privKeyPem);
    void get_SubjectCN(XString &out);
    bool get_HasKeyContainer();
    bool get_KeyContainerName(XString &containerName);
    bool get_MachineKeyset();
    bool LoadByCommonName(XString &commonName);
    bool LinkPrivateKey(XString &keyContainerName, bool machineKeyset, bool forSigning);

private:
    Certificate *m_cert;
};
