#include "pki/ClsCert.h"

#include <new>

#include "core/CritSecExitor.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Certificate.h"
#include "pki/ClsPrivateKey.h"
#include "pki/KeyConversions.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "wincrypt/MsCertificate.h"
#include "wincrypt/SystemCerts.h"

namespace {

// The frame of every API member: the object's lock taken, the log cleared
// and the method's context opened on entry, the context closed and the lock
// left on every way out (one object may be shared by threads).
class MethodContext {
public:
    MethodContext(ClsCert &obj, const char *name) : m_lock(obj), m_log(*obj.getLog()) {
        obj.enterContextBase(name);
    }
    ~MethodContext() { m_log.leaveContext(); }
    MethodContext(const MethodContext &) = delete;
    MethodContext &operator=(const MethodContext &) = delete;

private:
    CritSecExitor m_lock;
    LogBase &m_log;
};

// The provider named when a key container is linked to a certificate.
const char kLinkCspName[] = "Microsoft Base Cryptographic Provider v1.0";

}  // namespace

ClsCert::ClsCert() : m_cert(nullptr) {}

ClsCert::~ClsCert() {
    clearContents();
}

void ClsCert::clearContents() {
    delete m_cert;
    m_cert = nullptr;
}

ClsCert *ClsCert::ClsCertWithCert(Certificate *cert, bool copy) {
    ClsCert *obj = new (std::nothrow) ClsCert();
    if (!obj) {
        if (!copy) delete cert;
        return nullptr;
    }
    if (cert) obj->m_cert = copy ? cert->clone() : cert;
    return obj;
}

bool ClsCert::hasPrivateKey(LogBase &log) {
    LogContextExitor lc(log, "hasPrivateKey");
    if (!m_cert) {
        log.logError("No certificate loaded.");
        return false;
    }
    bool has = m_cert->hasPrivateKey(log);
    log.logDataInt("hasKey", has ? 1 : 0);
    return has;
}

bool ClsCert::isPrivateKeyExportable(LogBase &log) {
    LogContextExitor lc(log, "isPrivateKeyExportable");
    return m_cert && m_cert->hasPrivateKey(log) && !m_cert->privateKeyNotExportable(log);
}

// ---------------------------------------------------------------------------
// API members

bool ClsCert::GetEncoded(XString &encodedCert) {
    MethodContext mc(*this, "GetEncoded");
    encodedCert.clear();
    if (!m_cert) {
        m_log.logError("Object does not contain a certificate");
        return false;
    }
    StringBuffer b64;
    if (!m_cert->getEncodedBase64(b64)) return false;
    encodedCert.appendUtf8Sb(b64);
    return true;
}

bool ClsCert::SetFromEncoded(XString &encodedCert) {
    MethodContext mc(*this, "SetFromEncoded");
    clearContents();
    StringBuffer &text = encodedCert.getUtf8Sb();
    m_cert = Certificate::createFromEncoded(text.getString(), text.getSize(), m_log);
    bool ok = m_cert != nullptr;
    logSuccessFailure(ok);
    return ok;
}

bool ClsCert::GetPrivateKeyPem(XString &privKeyPem) {
    MethodContext mc(*this, "GetPrivateKeyPem");
    privKeyPem.clear();
    if (!m_cert) {
        m_log.logError("No certificate.");
        return false;
    }
    DataBuffer key;
    StringBuffer pem;
    bool ok = m_cert->getPrivateKeyDer(key) && RsaDerToPem(key, pem);
    key.secureClear();
    if (ok) privKeyPem.appendUtf8Sb(pem);
    pem.secureClear();
    logSuccessFailure(ok);
    return ok;
}

bool ClsCert::SetPrivateKeyPem(XString &privKeyPem) {
    MethodContext mc(*this, "SetPrivateKeyPem");
    bool ok = false;
    if (!m_cert) {
        m_log.logError("No certificate.");
    } else {
        ClsPrivateKey key;
        StringBuffer pem;
        pem.appendSb(privKeyPem.getUtf8Sb());
        if (key.loadPem(pem, m_log)) {
            DataBuffer der;
            key.GetRsaDer(der);
            if (der.getSize()) {
                m_cert->setPrivateKeyDer(der.getData(), der.getSize());
                ok = true;
            }
            der.secureClear();
        }
        pem.secureClear();
    }
    logSuccessFailure(ok);
    return ok;
}

void ClsCert::get_SubjectCN(XString &out) {
    MethodContext mc(*this, "SubjectCN");
    out.clear();
    if (!m_cert) {
        m_log.logError("No certificate");
        return;
    }
    m_cert->getSubjectPart("CN", out, m_log);
}

bool ClsCert::get_HasKeyContainer() {
    MethodContext mc(*this, "HasKeyContainer");
    if (!m_cert) {
        m_log.logError("No certificate.");
        return false;
    }
    MsCertificate *ms = m_cert->getMsCertificate(m_log);
    return ms && ms->hasKeyContainer(m_log);
}

bool ClsCert::get_KeyContainerName(XString &containerName) {
    MethodContext mc(*this, "get_KeyContainerName");
    containerName.clear();
    MsCertificate *ms = m_cert ? m_cert->getMsCertificate(m_log) : nullptr;
    if (!ms || !ms->getKeyContainerName(containerName, m_log)) return false;
    m_log.logDataX("keyContainerName", containerName);
    return true;
}

bool ClsCert::get_MachineKeyset() {
    MethodContext mc(*this, "MachineKeyset");
    MsCertificate *ms = m_cert ? m_cert->getMsCertificate(m_log) : nullptr;
    bool machine = false;
    return ms && ms->isMachineKeyset(machine, m_log) && machine;
}

bool ClsCert::LoadByCommonName(XString &commonName) {
    MethodContext mc(*this, "LoadByCommonName");
    m_log.logDataX("commonName", commonName);
    clearContents();
    {
        SystemCerts stores;
        m_cert = stores.findByCommonName(commonName.getUtf8(), false, m_log);
    }
    bool ok = m_cert != nullptr;
    if (!ok) m_log.logError("Failed to find certificate.");
    logSuccessFailure(ok);
    return ok;
}

bool ClsCert::LinkPrivateKey(XString &keyContainerName, bool machineKeyset, bool forSigning) {
    MethodContext mc(*this, "LinkPrivateKey");
    m_log.logDataX("keyContainer", keyContainerName);
    m_log.logDataInt("machineKeyset", machineKeyset ? 1 : 0);
    m_log.logDataInt("forSigning", forSigning ? 1 : 0);
    bool ok = false;
    if (!m_cert)
        m_log.logError("No certificate.");
    else
        ok = m_cert->linkPrivateKey(kLinkCspName, keyContainerName.getUtf8(), machineKeyset, forSigning,
                                    m_log);
    logSuccessFailure(ok);
    return ok;
}
