// The RC2 cipher object: 64-bit blocks, keys of 1 to 128 bytes with a separate
// effective key length of 1 to 1024 bits, in ECB or CBC, over whole buffers
// padded by a padding scheme or over a stream of chunks.
//
// Results are new heap buffers owned by the caller; an empty input gives an
// empty buffer. Whole-buffer CBC starts from the object's IV and leaves the last
// ciphertext block in it; chunk sequences chain through the caller's state.
#pragma once

#include <cstddef>
#include <cstdint>

class DataBuffer;
class LogBase;

class VelbrinRc2 {
public:
    VelbrinRc2();
    virtual ~VelbrinRc2();
    VelbrinRc2(const VelbrinRc2 &) = delete;
    VelbrinRc2 &operator=(const VelbrinRc2 &) = delete;

    // Key length in bytes: 0 gives 1, above 128 gives 128. Effective bits: 0 and
    // above 1024 give 1024. Bytes missing from the key count as zero.
    void setKey(const DataBuffer &key, uint32_t keyBytes, uint32_t effectiveBits);
    uint32_t getKeyLength() const { return m_keyLength; }
    uint32_t getEffectiveBits() const { return m_effectiveBits; }
    void setPaddingScheme(uint32_t scheme) { m_paddingScheme = scheme; }
    void setEcb(bool ecb) { m_ecb = ecb ? 1 : 0; }
    // Takes the first 8 bytes; a shorter IV leaves the IV unchanged.
    void setIV(const DataBuffer &iv);
    const uint8_t *getIV() const { return m_iv; }

    // One block each way; in may equal out.
    void encryptBlock(const uint8_t *in, uint8_t *out) const;
    void decryptBlock(const uint8_t *in, uint8_t *out) const;

    DataBuffer *encryptAll(const DataBuffer &in, LogBase &log);
    // A trailing partial block is left out.
    DataBuffer *decryptAll(const DataBuffer &in, LogBase &log);

    // First and middle encryption chunks must be whole blocks (refused, logged,
    // otherwise). The encryption chain is the caller's buffer (first 8 bytes),
    // the decryption chain an 8-byte block.
    DataBuffer *encryptFirstChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log);
    DataBuffer *encryptNextChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log);
    DataBuffer *encryptLastChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log);
    DataBuffer *decryptFirstChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log);
    DataBuffer *decryptNextChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log);
    DataBuffer *decryptLastChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log);

private:
    void runMode(bool encrypt, uint8_t *data, size_t len, uint8_t *chain) const;
    DataBuffer *encryptChunk(const DataBuffer &in, DataBuffer &chain, int stage, LogBase &log);
    DataBuffer *decryptChunk(const DataBuffer &in, uint8_t *chain8, int stage, LogBase &log);

    uint16_t m_k[64];
    uint8_t m_iv[8];
    uint32_t m_keyLength;
    uint32_t m_effectiveBits;
    uint32_t m_ecb;
    uint32_t m_paddingScheme;
};
