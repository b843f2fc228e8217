/*
 * Anchors the destructor; the message itself is plain data.
 */
#include "tls/TlsCertificateVerify.h"

TlsCertificateVerify::~TlsCertificateVerify() {}
