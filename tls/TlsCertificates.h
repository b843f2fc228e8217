// A Certificate message: the DER certificates in the order received, the
// sender's own certificate first. They are not decoded here.
#pragma once

#include "core/ExtPtrArray.h"
#include "tls/TlsHandshakeMessage.h"

class DataBuffer;
class LogBase;
class VelbrinX509;

class TlsCertificates : public TlsHandshakeMessage {
public:
    TlsCertificates();
    ~TlsCertificates() override;

    int32_t numCerts() const { return certificates.getSize(); }
    // Clears out, then copies the DER of certificate `index`; false when there
    // is no such certificate.
    bool getCertDer(int32_t index, DataBuffer &out) const;
    // Loads and parses certificate `index` into `x509`.
    bool getX509(int32_t index, VelbrinX509 &x509, LogBase &log) const;
    // Takes ownership of a new buffer holding one DER certificate.
    bool addCertDer(const uint8_t *der, uint32_t n);

    ExtPtrArray certificates;  // owned DataBuffer objects
};
