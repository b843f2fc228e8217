#include "tls/TlsClientKeyExchange.h"

#include "runtime/LogBase.h"

TlsClientKeyExchange::~TlsClientKeyExchange() {}

bool TlsClientKeyExchange::buildMessage(int minorVersion, DataBuffer &out, LogBase &log) {
    const uint32_t n = exchangeKeys.getSize();
    // The body length must fit the two low bytes written after the zero byte.
    if (n > 0xFFFD) {
        log.logError("ClientKeyExchange too long.");
        return false;
    }
    const bool tls = minorVersion >= 1;
    const uint32_t body = tls ? n + 2 : n;
    uint8_t hdr[6] = {16, 0, (uint8_t)(body >> 8), (uint8_t)body, (uint8_t)(n >> 8), (uint8_t)n};
    bool ok = out.append(hdr, tls ? 6 : 4);
    if (n) ok = ok && out.appendDb(exchangeKeys);
    return ok;
}
