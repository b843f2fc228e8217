#include "tls/SslClientCerts.h"

#include "core/ExtPtrArray.h"
#include "core/XString.h"
#include "runtime/LogContextExitor.h"
#include "tls/SChannelVelbrin.h"
#include "tls/TlsClientCert.h"

namespace {
bool noEngine(LogBase &log) {
    log.logError(
        "TLS client certificates need the certificate engine, which is not built into this library.");
    return false;
}
}  // namespace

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
    m_certs->setOwnsObjects(true);
    delete m_certs;
    m_certs = nullptr;
}

bool SslClientCerts::hasClientCert() const {
    return m_certs && m_certs->getSize() > 0;
}

bool SslClientCerts::setSslClientCert(ClsCert *cert, LogBase &log) {
    LogContextExitor ctx(log, "setSslClientCert");
    clearCerts();
    if (!cert) {
        log.logInfo("Client cert cleared.");
        return true;
    }
    return noEngine(log);
}

bool SslClientCerts::setSslClientCertPem(XString &, XString &, LogBase &log, bool) {
    clearCerts();
    return noEngine(log);
}

bool SslClientCerts::setSslClientCertPfx(XString &pfxPath, XString &, LogBase &log, bool) {
    log.logDataX("pfxFilename", pfxPath);
    clearCerts();
    return noEngine(log);
}
