/*
 * Holds the client certificates offered in TLS handshakes, filled from a certificate object, PEM
 * or a PFX file. Each source builds a fresh array and passes it to adopt, which replaces the held
 * one, so certificates from two calls are not merged. An array without entries is not kept, and
 * m_certs is then null.
 */
#include "tls/SslClientCerts.h"

#include "core/ExtPtrArray.h"
#include "core/XString.h"
#include "pki/CertMgr.h"
#include "pki/Certificate.h"
#include "pki/ClsCert.h"
#include "pki/XCert.h"
#include "runtime/LogContextExitor.h"
#include "tls/SChannelVelbrin.h"

SslClientCerts::SslClientCerts() : m_certs(nullptr) {
    // Every object that can carry client certificates can also make TLS
    // connections: make sure the connection object finds the TLS channel.
    SChannelVelbrin::registerFactory();
}

SslClientCerts::~SslClientCerts() {
    clearCerts();
}

void SslClientCerts::clearCerts() {
    if (!m_certs) return;
    // Makes the array responsible for its entries, so deleting it frees the certificates as well.
    // A pointer from getClientCertArray is invalid afterwards.
    m_certs->setOwnsObjects(true);
    delete m_certs;
    m_certs = nullptr;
}

// Takes over a non-null array in both cases, by keeping it or deleting it, so the caller must not
// touch it again.
void SslClientCerts::adopt(ExtPtrArray *imported) {
    clearCerts();
    if (imported->getSize() > 0) {
        m_certs = imported;
        return;
    }
    delete imported;
}

bool SslClientCerts::hasClientCert() const {
    return m_certs && m_certs->getSize() > 0;
}

bool SslClientCerts::setSslClientCert(ClsCert *cert, LogBase &log) {
    LogContextExitor ctx(log, "setSslClientCert");
    // Done before the new certificate is examined, so one refused for lacking a private key leaves
    // no client certificate configured.
    clearCerts();
    if (!cert) {
        log.logInfo("Client cert cleared.");
        return true;
    }
    if (!cert->hasPrivateKey(log)) {
        log.logError("Certificate does not have an associated private key available.");
        log.logError("A private key is required for client-side SSL/TLS certificates.");
        return false;
    }
    // Logged for information; a key that is not exportable does not make the call fail.
    if (cert->isPrivateKeyExportable(log))
        log.logInfo("The private key is exportable.");
    else
        log.logError("The private key is not marked as exportable.");
    ExtPtrArray *arr = ExtPtrArray::createNewObject();
    if (!arr) return false;
    arr->setOwnsObjects(true);
    ExtPtrArray *more = cert->getXCertArray();
    // When the object supplies an array, all its entries are copied; otherwise a single-entry
    // array is built from its one certificate.
    if (more) {
        XCert::copyArray(more, arr);
        adopt(arr);
        return true;
    }
    Certificate *c = cert->getCertificatePtr();
    Certificate *copy = c ? c->clone() : nullptr;
    XCert *x = copy ? XCert::createNew() : nullptr;
    // A failed step leaves the later pointers null, and deleting null does nothing. At this point
    // x has not been given copy and arr has not accepted x, so each is deleted separately.
    if (!x || !arr->appendPtr(x)) {
        delete x;
        delete copy;
        delete arr;
        return false;
    }
    x->setCertificate(copy);
    adopt(arr);
    return true;
}

template <class Import>
bool SslClientCerts::importWith(Import import) {
    ExtPtrArray *arr = ExtPtrArray::createNewObject();
    if (!arr) return false;
    arr->setOwnsObjects(true);
    CertMgr mgr;
    const bool ok = import(mgr, arr);
    // Runs after a failed import too, so arr is either kept or freed and ok still reports the
    // failure.
    adopt(arr);
    return ok;
}

bool SslClientCerts::setSslClientCertPem(XString &pem, XString &password, LogBase &log, bool) {
    return importWith([&](CertMgr &mgr, ExtPtrArray *arr) {
        return mgr.importPem(pem.getUtf8(), password.getUtf8(), arr, log);
    });
}

bool SslClientCerts::setSslClientCertPfx(XString &pfxPath, XString &password, LogBase &log, bool) {
    log.logDataX("pfxFilename", pfxPath);
    return importWith([&](CertMgr &mgr, ExtPtrArray *arr) {
        return mgr.importPfxFile(pfxPath.getUtf8(), password.getUtf8(), arr, log);
    });
}
