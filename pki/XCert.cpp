/*
 * Holds one certificate in up to three forms (DER bytes, a parsed VelbrinX509 and a Certificate)
 * together with a private key and a key provider, and builds a missing form when it is first asked
 * for. The two object forms are owned here: setCertDer, setX509 and setCertificate delete them
 * before storing the new form, so pointers obtained from getX509 or getCertificate end there or
 * with this object. setCertDer leaves the private key in place, while the other two wipe it.
 */
#include "pki/XCert.h"

#include <new>

#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Certificate.h"
#include "pki/VelbrinX509.h"
#include "runtime/LogNull.h"

XCert::XCert() : m_x509(nullptr), m_cert(nullptr) {}

XCert::~XCert() {
    m_privateKeyDer.secureClear();
    deleteForms();
}

void XCert::deleteForms() {
    delete m_cert;
    m_cert = nullptr;
    delete m_x509;
    m_x509 = nullptr;
}

XCert *XCert::createNew() {
    return new (std::nothrow) XCert();
}

// The parsed form is not copied, since getX509 can rebuild it from the DER. The Certificate must
// be attached last because setCertDer deletes whatever forms the copy holds. Null when memory runs
// out or the Certificate cannot be cloned.
XCert *XCert::clone() {
    XCert *c = createNew();
    if (!c) return nullptr;
    DataBuffer der;
    getCertDer(der);
    c->setCertDer(der.getData(), der.getSize(), &m_keyProvider);
    c->setPrivateKeyDer(m_privateKeyDer);
    if (m_cert) {
        c->m_cert = m_cert->clone();
        if (!c->m_cert) {
            delete c;
            return nullptr;
        }
    }
    return c;
}

void XCert::copyArray(ExtPtrArray *src, ExtPtrArray *dest) {
    // Copying an array onto itself has to stop here, as emptying dest would empty the source as
    // well.
    if (!src || !dest || src == dest) return;
    dest->removeAllObjects();
    int n = src->getSize();
    for (int i = 0; i < n; ++i) {
        XCert *x = static_cast<XCert *>(src->elementAt(i));
        if (!x) continue;
        XCert *c = x->clone();
        // An element that is null, cannot be cloned or cannot be appended is skipped, so dest may
        // end up shorter than src. A clone that was not appended still belongs to this loop and is
        // deleted.
        if (c && !dest->appendPtr(c)) delete c;
    }
}

// ---------------------------------------------------------------------------
// setting the certificate

void XCert::setCertDer(const uint8_t *bytes, uint32_t length, const CertKeyProvider *provider) {
    // The old Certificate goes first, so setKeyProvider below changes only the provider kept here;
    // a null provider clears it.
    deleteForms();
    m_certDer.clear();
    if (bytes && length) m_certDer.append(bytes, length);
    setKeyProvider(provider);
}

// Takes ownership of x509. The DER is emptied so that getCertDer reads from the new object and not
// from older bytes.
void XCert::setX509(VelbrinX509 *x509) {
    deleteForms();
    m_privateKeyDer.secureClear();
    m_certDer.clear();
    m_x509 = x509;
}

// Takes ownership of cert and copies its private key and provider into this object. Null leaves no
// certificate and no key, but the earlier provider stays.
void XCert::setCertificate(Certificate *cert) {
    if (cert == m_cert) m_cert = nullptr;  // adopted again: not deleted below
    deleteForms();
    m_privateKeyDer.secureClear();
    m_certDer.clear();
    m_cert = cert;
    if (!cert) return;
    cert->getPrivateKeyDer(m_privateKeyDer);
    setKeyProvider(&cert->getKeyProvider());
}

// ---------------------------------------------------------------------------
// getting a form

void XCert::getCertDer(DataBuffer &out) {
    out.clear();
    // The kept bytes win over the parsed form, and that over the Certificate. Nothing is cached
    // here, and out stays empty when there is no form at all.
    if (m_certDer.getSize()) {
        out.appendDb(m_certDer);
    } else if (m_x509) {
        m_x509->getDer(out);
    } else if (m_cert) {
        LogNull quiet;
        m_cert->getDer(out, quiet);
    }
}

VelbrinX509 *XCert::getX509() {
    if (m_x509) return m_x509;
    // The Certificate's DER is kept in m_certDer, so later calls to getCertDer are answered from
    // there.
    if (!m_certDer.getSize() && m_cert) {
        LogNull quiet;
        m_cert->getDer(m_certDer, quiet);
    }
    if (!m_certDer.getSize()) return nullptr;
    m_x509 = new (std::nothrow) VelbrinX509();
    if (!m_x509) return nullptr;
    LogNull quiet;
    m_x509->loadAndParseX509Der(m_certDer, quiet);
    return m_x509;
}

Certificate *XCert::getCertificate(LogBase &log) {
    if (m_cert) return m_cert;
    // The first pass uses the kept DER, the second the DER of the parsed form. After setX509 the
    // kept DER is empty, so the first pass is skipped and the second fills it and creates the
    // Certificate.
    for (int attempt = 0; attempt < 2 && !m_cert; ++attempt) {
        if (attempt == 1) {
            if (!m_x509) break;
            m_x509->getDer(m_certDer);
        }
        if (!m_certDer.getSize()) continue;
        m_cert =
            Certificate::certCreateFromDer(m_certDer.getData(), m_certDer.getSize(), &m_keyProvider, log);
        // A key set before the Certificate existed is handed over now; setPrivateKeyDer covers the
        // opposite order.
        if (m_cert && m_privateKeyDer.getSize())
            m_cert->setPrivateKeyDer(m_privateKeyDer.getData(), m_privateKeyDer.getSize());
    }
    return m_cert;
}

// ---------------------------------------------------------------------------
// private key and key provider

void XCert::getPrivateKeyDer(DataBuffer &out) {
    out.secureClear();
    out.appendDb(m_privateKeyDer);
}

void XCert::setPrivateKeyDer(const DataBuffer &keyDer) {
    // Without this test, passing the object's own buffer would wipe the key before it is copied.
    if (&keyDer == &m_privateKeyDer) return;
    m_privateKeyDer.secureClear();
    m_privateKeyDer.appendDb(keyDer);
    if (m_cert) m_cert->setPrivateKeyDer(keyDer.getData(), keyDer.getSize());
}

bool XCert::hasPrivateKey(LogBase &log) {
    if (m_privateKeyDer.getSize()) return true;
    return m_cert ? m_cert->hasPrivateKey(log) : false;
}

bool XCert::privateKeyNotExportable(LogBase &log) {
    // Key bytes held here can be handed out by getPrivateKeyDer, so the Certificate is asked only
    // when there are none.
    if (m_privateKeyDer.getSize()) return false;
    return m_cert ? m_cert->privateKeyNotExportable(log) : false;
}

void XCert::setKeyProvider(const CertKeyProvider *provider) {
    if (!provider) {
        m_keyProvider.clear();
        return;
    }
    if (m_cert) m_cert->setKeyProvider(provider);
    m_keyProvider.copyFrom(*provider);
}

bool XCert::subjectPartEquals(const char *partName, XString &value) {
    if (!partName) return false;
    LogNull quiet;
    XString text;
    // An existing Certificate gets the part name as it stands. The parsed form knows only the
    // names listed below, with "S" and "ST" meaning the same attribute, and gives false for
    // others.
    if (m_cert) {
        m_cert->getSubjectPart(partName, text, quiet);
        return text.equalsX(value);
    }
    VelbrinX509 *x = getX509();
    if (!x) return false;
    StringBuffer name(partName);
    if (name.equals("CN"))
        x->getSubjectCN(text, quiet);
    else if (name.equals("C"))
        x->getSubjectC(text, quiet);
    else if (name.equals("L"))
        x->getSubjectL(text, quiet);
    else if (name.equals("O"))
        x->getSubjectO(text, quiet);
    else if (name.equals("OU"))
        x->getSubjectOU(text, quiet);
    else if (name.equals("S") || name.equals("ST"))
        x->getSubjectST(text, quiet);
    else
        return false;
    // A part missing from the subject reads as empty text, so it equals an empty value.
    return text.equalsX(value);
}
