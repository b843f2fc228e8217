// The TLS client-certificate chain offered in the next handshake. The
// connection passes it unchanged to the TLS channel. Loading a chain needs
// the certificate engine; until it is built in, the loaders fail with a
// clear error and the chain stays empty. Defined in this header so that
// builds without the TLS folder still link the objects that derive from it.
#pragma once

#include "runtime/LogBase.h"

class ClsCert;
class XString;

class SslClientCerts {
public:
    SslClientCerts() : m_hasChain(false) {}
    virtual ~SslClientCerts() {}

    // A null certificate clears the chain.
    bool setSslClientCert(ClsCert *cert, LogBase &log) {
        m_hasChain = false;
        if (!cert) return true;
        return noEngine(log);
    }
    bool setSslClientCertPem(XString &, XString &, LogBase &log, bool) {
        m_hasChain = false;
        return noEngine(log);
    }
    bool setSslClientCertPfx(XString &, XString &, LogBase &log, bool) {
        m_hasChain = false;
        return noEngine(log);
    }

    bool hasClientCert() const { return m_hasChain; }

private:
    static bool noEngine(LogBase &log) {
        log.logError(
            "TLS client certificates need the certificate engine, which is not built into this library.");
        return false;
    }

    bool m_hasChain;
};
