// Notifications from the record and handshake readers. The defaults do
// nothing.
#pragma once

#include <cstdint>

class LogBase;

class TlsProtocolCb {
public:
    virtual ~TlsProtocolCb() {}
    virtual void gotHandshakeMessage(uint32_t type, const uint8_t *body, uint32_t length) {
        (void)type;
        (void)body;
        (void)length;
    }
    virtual void gotAlertMessage(uint32_t level, uint32_t description, LogBase &log) {
        (void)level;
        (void)description;
        (void)log;
    }
};
