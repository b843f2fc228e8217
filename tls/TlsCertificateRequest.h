// A CertificateRequest: the first four certificate types and the acceptable
// CA names. The client only notes that a certificate was asked for.
#pragma once

#include "core/ExtPtrArray.h"
#include "tls/TlsHandshakeMessage.h"

class TlsCertificateRequest : public TlsHandshakeMessage {
public:
    TlsCertificateRequest();
    ~TlsCertificateRequest() override;

    // Takes ownership of a copy of one CA name's DER.
    bool addCaNameDer(const uint8_t *der, uint32_t n);

    uint32_t numCertTypes;
    uint32_t certTypes[4];
    // The DER of each acceptable CA name, in the order received. Their text
    // form is made by the distinguished-name reader once it is built in.
    ExtPtrArray caNameDers;
};
