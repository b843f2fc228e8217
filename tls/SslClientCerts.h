// The TLS client certificates configured on the IMAP client object. The
// connection hands them unchanged to the TLS channel, whose engine builds
// the chain it presents when a server asks for a certificate.
#pragma once

#include "runtime/LogBase.h"

class ClsCert;
class DataBuffer;
class ExtPtrArray;
class XString;

class SslClientCerts {
public:
    SslClientCerts();
    virtual ~SslClientCerts();
    SslClientCerts(const SslClientCerts &) = delete;
    SslClientCerts &operator=(const SslClientCerts &) = delete;

    // A null certificate clears the configured certificates.
    bool setSslClientCert(ClsCert *cert, LogBase &log);
    // PEM text, or the name of a PEM file: its certificates and RSA
    // private key.
    bool setSslClientCertPem(XString &pem, XString &password, LogBase &log, bool verbose);
    bool setSslClientCertPfx(XString &pfxPath, XString &password, LogBase &log, bool verbose);

    bool hasClientCert() const;
    // The configured certificates (XCert objects), or null.
    ExtPtrArray *getClientCertArray() const { return m_certs; }

private:
    void clearCerts();
    // Takes `imported` as the configured certificates when it holds any.
    void adopt(ExtPtrArray *imported);
    // Runs one import into a new array, then adopts what it brought; the
    // held certificates are dropped whatever the outcome.
    template <class Import>
    bool importWith(Import import);

    ExtPtrArray *m_certs;
};
