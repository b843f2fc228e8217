/*
 * Keeps received certificates as one heap DataBuffer per entry, which the array owns. Lookups by
 * index copy the DER out or parse it on demand, so a bad certificate shows up in getX509 and not
 * when it is added.
 */
#include "tls/TlsCertificates.h"

#include <new>

#include "core/DataBuffer.h"
#include "pki/VelbrinX509.h"
#include "runtime/LogBase.h"

TlsCertificates::TlsCertificates() : TlsHandshakeMessage(kCertificate) {
    certificates.setOwnsObjects(true);
}

TlsCertificates::~TlsCertificates() {
    certificates.removeAllObjects();
}

bool TlsCertificates::getCertDer(int32_t index, DataBuffer &out) const {
    out.clear();
    DataBuffer *der = static_cast<DataBuffer *>(certificates.elementAt(index));
    if (!der) return false;
    return out.appendDb(*der);
}

bool TlsCertificates::addCertDer(const uint8_t *der, uint32_t n) {
    DataBuffer *buf = new (std::nothrow) DataBuffer();
    if (!buf) return false;
    // The buffer belongs to this function until appendPtr succeeds, so either failure deletes it
    // here. An empty certificate (n of 0) still takes an index.
    if ((n && !buf->append(der, n)) || !certificates.appendPtr(buf)) {
        delete buf;
        return false;
    }
    return true;
}

bool TlsCertificates::getX509(int32_t index, VelbrinX509 &x509, LogBase &log) const {
    DataBuffer *der = static_cast<DataBuffer *>(certificates.elementAt(index));
    if (!der) {
        log.logError("Certificate not available in TlsCertificates object.");
        return false;
    }
    return x509.loadAndParseX509Der(*der, log);
}
