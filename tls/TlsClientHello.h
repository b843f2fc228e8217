// A ClientHello: the one the client sends, or one parsed from the wire.
#pragma once

#include "core/DataBuffer.h"
#include "tls/TlsHandshakeMessage.h"

class LogBase;

class TlsClientHello : public TlsHandshakeMessage {
public:
    TlsClientHello();
    ~TlsClientHello() override;

    // Appends the whole message (header and body). No extensions follow the
    // compression methods. False when a field is too long for its length byte.
    bool buildMessage(DataBuffer &out, LogBase &log);

    uint32_t majorVersion;
    uint32_t minorVersion;
    DataBuffer random;
    DataBuffer sessionId;
    DataBuffer cipherSuites;        // two bytes a suite, in wire order
    DataBuffer compressionMethods;  // one byte a method
};
