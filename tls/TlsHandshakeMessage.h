// One received or built handshake message. A plain object of this class
// stands for the two messages without content (HelloRequest and
// ServerHelloDone); the others are subclasses. A queue of base pointers can
// delete any of them.
#pragma once

#include <cstdint>

#include "core/VelbrinObject.h"

class TlsHandshakeMessage : public VelbrinObject {
public:
    enum : uint32_t {
        kHelloRequest = 0,
        kClientHello = 1,
        kServerHello = 2,
        kCertificate = 11,
        kServerKeyExchange = 12,
        kCertificateRequest = 13,
        kServerHelloDone = 14,
        kCertificateVerify = 15,
        kClientKeyExchange = 16,
        kFinished = 20
    };

    explicit TlsHandshakeMessage(uint32_t type) : messageType(type) {}
    ~TlsHandshakeMessage() override {}

    // The logged name of a message type, or null for a type outside the table.
    static const char *typeName(uint32_t type);

    uint32_t messageType;
};
