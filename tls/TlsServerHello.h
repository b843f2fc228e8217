// The server's hello as parsed from the wire.
#pragma once

#include "core/DataBuffer.h"
#include "tls/TlsHandshakeMessage.h"

class TlsServerHello : public TlsHandshakeMessage {
public:
    TlsServerHello();
    ~TlsServerHello() override;

    // True when both bytes equal the chosen suite; false for null.
    bool isCipherSuite(const uint8_t *twoBytes) const;

    uint32_t majorVersion;
    uint32_t minorVersion;
    DataBuffer random;
    DataBuffer sessionId;
    uint8_t cipherSuite[2];
    uint8_t compressionMethod;
};
