// One received record: header fields and body. The SSL 2.0 flag marks a
// ClientHello in the old format that the reader turned into a handshake
// record; its bytes were already added to the handshake bytes.
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"

class TlsRawRecord {
public:
    TlsRawRecord() : contentType(0), majorVersion(0), minorVersion(0), ssl2(false) {}
    virtual ~TlsRawRecord() {}

    // Zeroes the header fields and empties the body; the SSL 2.0 flag stays.
    void reset() {
        contentType = 0;
        majorVersion = 0;
        minorVersion = 0;
        body.clear();
    }

    uint32_t contentType;
    uint32_t majorVersion;
    uint32_t minorVersion;
    DataBuffer body;
    bool ssl2;
};
