// A ClientKeyExchange: the encrypted pre-master secret, without any length
// prefix.
#pragma once

#include "core/DataBuffer.h"
#include "tls/TlsHandshakeMessage.h"

class LogBase;

class TlsClientKeyExchange : public TlsHandshakeMessage {
public:
    TlsClientKeyExchange() : TlsHandshakeMessage(kClientKeyExchange) {}
    ~TlsClientKeyExchange() override;

    // Appends the whole message: with minor version 1 or more the TLS form
    // (the keys behind their own 2-byte length), below 1 the SSL 3.0 form.
    bool buildMessage(int minorVersion, DataBuffer &out, LogBase &log);

    DataBuffer exchangeKeys;
};
