// A Finished message: 12 bytes of verify data for TLS 1.0, 36 for SSL 3.0.
#pragma once

#include "tls/TlsHandshakeMessage.h"

class DataBuffer;

class TlsFinished : public TlsHandshakeMessage {
public:
    TlsFinished();
    // The verify data is overwritten with zeros.
    ~TlsFinished() override;

    // Appends the whole message.
    bool buildMessage(DataBuffer &out) const;

    uint8_t verifyData[36];
    uint32_t verifyDataLen;
};
