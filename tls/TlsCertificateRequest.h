// A CertificateRequest: the first four certificate types and the text form
// of each acceptable CA name. The client only notes that a certificate was
// asked for.
#pragma once

#include "core/_vlStringTable.h"
#include "tls/TlsHandshakeMessage.h"

class TlsCertificateRequest : public TlsHandshakeMessage {
public:
    TlsCertificateRequest();
    ~TlsCertificateRequest() override;

    uint32_t numCertTypes;
    uint32_t certTypes[4];
    _vlStringTable caNames;
};
