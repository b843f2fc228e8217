// A CertificateVerify: the signature bytes without their length prefix.
#pragma once

#include "core/DataBuffer.h"
#include "tls/TlsHandshakeMessage.h"

class TlsCertificateVerify : public TlsHandshakeMessage {
public:
    TlsCertificateVerify() : TlsHandshakeMessage(kCertificateVerify) {}
    ~TlsCertificateVerify() override;

    DataBuffer signature;
};
