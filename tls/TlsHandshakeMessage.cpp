/*
 * Maps handshake type codes to the fixed names used in the log. The strings are literals, so
 * callers must not free them.
 */
#include "tls/TlsHandshakeMessage.h"

const char *TlsHandshakeMessage::typeName(uint32_t type) {
    switch (type) {
        case kHelloRequest:
            return "HelloRequest";
        case kClientHello:
            return "ClientHello";
        case kServerHello:
            return "ServerHello";
        case kCertificate:
            return "Certificate";
        case kServerKeyExchange:
            return "ServerKeyExchange";
        case kCertificateRequest:
            return "CertificateRequest";
        case kServerHelloDone:
            return "ServerHelloDone";
        case kCertificateVerify:
            return "CertificateVerify";
        case kClientKeyExchange:
            return "ClientKeyExchange";
        case kFinished:
            return "HandshakeFinished";
        // Null lets the caller tell an unknown code from a known one;
        // TlsProtocol::handshakeTypeName then logs the number instead.
        default:
            return nullptr;
    }
}
