/*
 * Sets the message type and zeroes the certificate type slots.
 */
#include "tls/TlsCertificateRequest.h"

TlsCertificateRequest::TlsCertificateRequest()
    : TlsHandshakeMessage(kCertificateRequest), numCertTypes(0), certTypes{0, 0, 0, 0} {}

TlsCertificateRequest::~TlsCertificateRequest() {}
