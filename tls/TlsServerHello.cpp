#include "tls/TlsServerHello.h"

TlsServerHello::TlsServerHello()
    : TlsHandshakeMessage(kServerHello),
      majorVersion(0),
      minorVersion(0),
      cipherSuite{0, 0},
      compressionMethod(0) {}

TlsServerHello::~TlsServerHello() {}

bool TlsServerHello::isCipherSuite(const uint8_t *twoBytes) const {
    return twoBytes && twoBytes[0] == cipherSuite[0] && twoBytes[1] == cipherSuite[1];
}
