// SHA-1 (FIPS 180-2): an incremental context with one-shot forms. A new object has all-zero chaining
// words and is not ready for data until `initialize` has run. The final operations do not reset it.
#pragma once

#include <cstddef>
#include <cstdint>

class DataBuffer;
class StringBuffer;

class Sha1 {
public:
    Sha1();
    virtual ~Sha1();

    void initialize();
    void copyState(const Sha1 &other);
    // A null pointer or a length of 0 does nothing.
    void update(const uint8_t *data, uint32_t len);
    // Compresses the 64 bytes waiting in the block into the chaining words.
    void processBlock();
    // Pads, compresses and writes the 20 digest bytes to out; a null out changes nothing.
    void finalRaw(uint8_t *out);
    // The same, appending the 20 bytes to out.
    void finalDigest(DataBuffer &out);

    // One-shot forms on a temporary context; each appends the 20 digest bytes to out, after what it
    // held before.
    static void digestData(const DataBuffer &in, DataBuffer &out);
    static void digestString(const StringBuffer &in, DataBuffer &out);
    static void digestBytes(const uint8_t *data, uint32_t len, DataBuffer &out);

    // Compression of whole 64-byte blocks into five chaining words (with the processor's SHA
    // instructions when it has them).
    static void compress(uint32_t h[5], const uint8_t *block, size_t blocks = 1);

private:
    void finish(uint8_t out[20]);
    static void portableCompress(uint32_t h[5], const uint8_t *block);

    uint64_t m_bitCount;
    uint32_t m_h[5];
    uint32_t m_blockIndex;
    uint8_t m_block[64];
};
