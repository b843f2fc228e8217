// The ARC4 stream cipher: the RC4 key schedule and output generator, with an
// optional discard of the first 1536 keystream bytes. Encryption and decryption
// are one operation, and the keystream continues from one call to the next
// until the object is keyed again.
#pragma once

#include <cstdint>

class DataBuffer;

class VelbrinArc4 {
public:
    VelbrinArc4();
    virtual ~VelbrinArc4();
    VelbrinArc4(const VelbrinArc4 &) = delete;
    VelbrinArc4 &operator=(const VelbrinArc4 &) = delete;

    // Key length in bytes: 0 gives 1, above 256 gives 256. Bytes missing from
    // the key count as zero.
    void setKey(const DataBuffer &key, uint32_t keyBytes);
    uint32_t getKeyLength() const { return m_keyLength; }
    // Drops the next 1536 keystream bytes.
    bool discard1536();
    // The input XOR the next keystream bytes, as a new buffer (null when memory
    // runs out, the state then unchanged).
    DataBuffer *cryptBuffer(const DataBuffer &in);
    // The same in place.
    void cryptInPlace(uint8_t *data, uint32_t n);

private:
    uint32_t m_s[256];
    uint32_t m_i;
    uint32_t m_j;
    uint32_t m_keyLength;
};
