// HMAC (RFC 2104) over any hash id. The object holds nothing; construct one where needed.
// Note the argument order: doHMAC takes the data first, the raw forms the key first.
#pragma once

#include <cstdint>

class DataBuffer;

class Hmac {
public:
    Hmac();
    virtual ~Hmac();

    // Replaces out's content with the MAC (as many bytes as the hash's digest). A hash id without an
    // engine computes HMAC-SHA1. A negative keyLen or a null key counts as the empty key; null data
    // as the empty message. data and key may point into out.
    void doHMAC(const uint8_t *data, uint32_t dataLen, const uint8_t *key, int32_t keyLen, uint32_t hashId,
                DataBuffer &out);
    // HMAC-MD5 into 16 bytes and HMAC-SHA1 into 20 bytes; nothing is computed when out is null.
    void md5HmacRaw(const uint8_t *key, int32_t keyLen, const uint8_t *data, uint32_t dataLen, uint8_t *out);
    void sha1HmacRaw(const uint8_t *key, int32_t keyLen, const uint8_t *data, uint32_t dataLen, uint8_t *out);

private:
    // The computation behind all three forms; writes the hash's digest length of bytes to out and
    // returns that length.
    static uint32_t compute(const uint8_t *data, uint32_t dataLen, const uint8_t *key, int32_t keyLen,
                            uint32_t hashId, uint8_t *out);
};
