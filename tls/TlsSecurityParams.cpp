#include "tls/TlsSecurityParams.h"

#include <new>

TlsSecurityParams::TlsSecurityParams()
    : macAlgorithm(kMacNone), cipherActive(0), blockCipher(0), blockSize(0) {}

TlsSecurityParams::~TlsSecurityParams() {
    macSecret.secureClear();
}

TlsSecurityParams *TlsSecurityParams::createNew() {
    return new (std::nothrow) TlsSecurityParams();
}

uint32_t TlsSecurityParams::macLength() const {
    if (macAlgorithm == kMacSha1) return 20;
    if (macAlgorithm == kMacMd5) return 16;
    return 0;
}
