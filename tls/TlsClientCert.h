// One client certificate as the TLS engine presents it: the certificate DER
// and, when the user supplied it, the RSA private key (PKCS#1 DER). The key
// is overwritten with zeros when the object goes away.
#pragma once

#include "core/DataBuffer.h"
#include "core/VelbrinObject.h"

class LogBase;
class VelbrinX509;

class TlsClientCert : public VelbrinObject {
public:
    TlsClientCert() {}
    ~TlsClientCert() override;
    TlsClientCert(const TlsClientCert &) = delete;
    TlsClientCert &operator=(const TlsClientCert &) = delete;

    // A copy with the key, or null when memory runs out.
    TlsClientCert *clone() const;
    bool hasPrivateKey() const { return keyDer.getSize() != 0; }
    // Parses the certificate into `x509`.
    bool getX509(VelbrinX509 &x509, LogBase &log) const;

    DataBuffer certDer;
    DataBuffer keyDer;
};
