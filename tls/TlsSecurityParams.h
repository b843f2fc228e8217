// The protection of one direction of records: MAC algorithm and secret, and
// the cipher with its key, IV and running chunk state. A new object protects
// nothing.
#pragma once

#include <cstdint>

#include "cipher/ClsCrypt2.h"
#include "core/DataBuffer.h"

class TlsSecurityParams {
public:
    enum : uint32_t { kMacNone = 0, kMacSha1 = 1, kMacMd5 = 5 };

    TlsSecurityParams();
    // The MAC secret is overwritten with zeros.
    virtual ~TlsSecurityParams();
    TlsSecurityParams(const TlsSecurityParams &) = delete;
    TlsSecurityParams &operator=(const TlsSecurityParams &) = delete;

    // A new object, or null when memory runs out.
    static TlsSecurityParams *createNew();

    // Bytes of MAC this direction adds (20, 16 or 0).
    uint32_t macLength() const;

    uint32_t macAlgorithm;
    uint8_t cipherActive;
    uint8_t blockCipher;
    ClsCrypt2 crypt;
    DataBuffer macSecret;
    uint32_t blockSize;
};
