/*
 * Builds a Finished message and wipes its verify data on destruction.
 */
#include "tls/TlsFinished.h"

#include "core/DataBuffer.h"
#include "tls/TlsWipe.h"

TlsFinished::TlsFinished() : TlsHandshakeMessage(kFinished), verifyData{0}, verifyDataLen(0) {}

TlsFinished::~TlsFinished() {
    TlsWipe::bytes(verifyData, sizeof(verifyData));
}

bool TlsFinished::buildMessage(DataBuffer &out) const {
    // The cap keeps append inside verifyData even if the public verifyDataLen was set too high.
    const uint32_t n = verifyDataLen <= 36 ? verifyDataLen : 36;
    uint8_t hdr[4] = {20, 0, 0, (uint8_t)n};
    return out.append(hdr, 4) && (n == 0 || out.append(verifyData, n));
}
