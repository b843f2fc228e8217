#include "tls/SslClientCerts.h"

#include "runtime/LogBase.h"

namespace {
const char *kNoEngine = "TLS client certificates need the certificate engine, which is not built into this library.";
}

SslClientCerts::SslClientCerts() : m_hasChain(false) {}

SslClientCerts::~SslClientCerts() {}

bool SslClientCerts::setSslClientCert(ClsCert *cert, LogBase &log) {
    m_hasChain = false;
    if (!cert) {
        // A null certificate clears the chain.
        return true;
    }
    log.logError(kNoEngine);
    return false;
}

bool SslClientCerts::setSslClientCertPem(XString &, XString &, LogBase &log, bool) {
    m_hasChain = false;
    log.logError(kNoEngine);
    return false;
}

bool SslClientCerts::setSslClientCertPfx(XString &, XString &, LogBase &log, bool) {
    m_hasChain = false;
    log.logError(kNoEngine);
    return false;
}
