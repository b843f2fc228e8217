// The TLS client-certificate chain offered in the next handshake. The
// connection passes it unchanged to the TLS channel. Loading a chain needs
// the certificate engine; until it is built in, the loaders fail with a
// clear error and the chain stays empty.
#pragma once

class ClsCert;
class LogBase;
class XString;

class SslClientCerts {
public:
    SslClientCerts();
    virtual ~SslClientCerts();

    bool setSslClientCert(ClsCert *cert, LogBase &log);
    bool setSslClientCertPem(XString &pemTextOrPath, XString &password, LogBase &log, bool verbose);
    bool setSslClientCertPfx(XString &pfxPath, XString &password, LogBase &log, bool verbose);

    bool hasClientCert() const { return m_hasChain; }

private:
    bool m_hasChain;
};
