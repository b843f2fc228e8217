/*
 * Serializes a ClientHello into a caller's buffer, checking the variable fields first so that a
 * refused message appends nothing.
 */
#include "tls/TlsClientHello.h"

#include <cstring>

#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

TlsClientHello::TlsClientHello() : TlsHandshakeMessage(kClientHello), majorVersion(3), minorVersion(1) {}

TlsClientHello::~TlsClientHello() {}

bool TlsClientHello::buildMessage(DataBuffer &out, LogBase &log) {
    LogContextExitor ctx(log, "TlsClientHello_buildMessage");
    const uint32_t sid = sessionId.getSize();
    const uint32_t suites = cipherSuites.getSize();
    const uint32_t comp = compressionMethods.getSize();
    // 0xFFFE is the largest even two-byte length, as a suite takes two bytes.
    if (sid > 32 || suites > 0xFFFE || comp > 255) {
        log.logError("ClientHello field too long.");
        return false;
    }
    uint8_t rnd[32] = {0};
    // The random field is 32 bytes on the wire: a shorter value is padded with zeros, a longer one
    // cut.
    const uint32_t rn = random.getSize() < 32 ? random.getSize() : 32;
    if (rn) memcpy(rnd, random.getData(), rn);
    // With no session id, 4 suite bytes and 1 compression method this gives 43, so the header is
    // 1, 0, 0, 43.
    const uint32_t bodyLen = 2 + 32 + 1 + sid + 2 + suites + 1 + comp;
    uint8_t hdr[4] = {1, 0, (uint8_t)(bodyLen >> 8), (uint8_t)bodyLen};
    bool ok = out.append(hdr, 4);
    ok = ok && out.appendChar((uint8_t)majorVersion) && out.appendChar((uint8_t)minorVersion);
    ok = ok && out.append(rnd, 32) && out.appendChar((uint8_t)sid);
    if (sid) ok = ok && out.appendDb(sessionId);
    ok = ok && out.appendChar((uint8_t)(suites >> 8)) && out.appendChar((uint8_t)suites);
    if (suites) ok = ok && out.appendDb(cipherSuites);
    ok = ok && out.appendChar((uint8_t)comp);
    if (comp) ok = ok && out.appendDb(compressionMethods);
    return ok;
}
