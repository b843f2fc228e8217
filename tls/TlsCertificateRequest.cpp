#include "tls/TlsCertificateRequest.h"

#include <new>

#include "core/DataBuffer.h"

TlsCertificateRequest::TlsCertificateRequest()
    : TlsHandshakeMessage(kCertificateRequest), numCertTypes(0), certTypes{0, 0, 0, 0} {
    caNameDers.setOwnsObjects(true);
}

TlsCertificateRequest::~TlsCertificateRequest() {
    caNameDers.removeAllObjects();
}

bool TlsCertificateRequest::addCaNameDer(const uint8_t *der, uint32_t n) {
    DataBuffer *buf = new (std::nothrow) DataBuffer();
    if (!buf) return false;
    if ((n && !buf->append(der, n)) || !caNameDers.appendPtr(buf)) {
        delete buf;
        return false;
    }
    return true;
}
