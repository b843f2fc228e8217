/*
 * Copies, parses and wipes a client certificate and its key.
 */
#include "tls/TlsClientCert.h"

#include <new>

#include "pki/VelbrinX509.h"

TlsClientCert::~TlsClientCert() {
    keyDer.secureClear();
}

TlsClientCert *TlsClientCert::clone() const {
    TlsClientCert *c = new (std::nothrow) TlsClientCert();
    if (!c) return nullptr;
    if (!c->certDer.appendDb(certDer) || !c->keyDer.appendDb(keyDer)) {
        // Deleting a half-made copy also wipes key bytes that had already been copied.
        delete c;
        return nullptr;
    }
    return c;
}

bool TlsClientCert::getX509(VelbrinX509 &x509, LogBase &log) const {
    return x509.loadAndParseX509Der(certDer, log);
}
