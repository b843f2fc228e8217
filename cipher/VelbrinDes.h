// The DES and triple-DES cipher object: single DES, two-key and three-key triple
// DES chosen by the key length in bits, in ECB, CBC and CFB (64-bit feedback),
// over whole buffers padded by a padding scheme or over a stream of chunks.
//
// Results are new heap buffers owned by the caller; an empty input gives an
// empty buffer. A failure (no usable key, a padding that does not check, an
// input too large, memory) gives null with the reason logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/DesEngine.h"

class DataBuffer;
class LogBase;

class VelbrinDes {
public:
    VelbrinDes();
    virtual ~VelbrinDes();
    VelbrinDes(const VelbrinDes &) = delete;
    VelbrinDes &operator=(const VelbrinDes &) = delete;

    // Key bits below 112: single DES (8 key bytes, bits become 56); 112 to 167:
    // two-key triple DES (16 bytes, 112); 168 and more: three-key (24 bytes,
    // 168). Bytes beyond those are ignored. A key with fewer bytes than the
    // variant needs is refused (false, logged): it is not filled with zeros.
    bool setKey(const DataBuffer &key, int keyBits, LogBase &log);
    int getKeyBits() const { return m_keyBits; }
    void setPaddingScheme(uint32_t scheme) { m_paddingScheme = scheme; }
    // 0 CBC, 1 ECB, 2 CFB; any other value runs CBC.
    void setCipherMode(uint32_t mode) { m_cipherMode = mode; }
    // Takes the first 8 bytes; a shorter IV leaves the IV unchanged.
    void setIV(const DataBuffer &iv);
    void clearIV();
    const uint8_t *getIV() const { return m_iv; }

    // Whole buffers. CBC and CFB start from the object's IV and leave the last
    // ciphertext block in it, so a second call continues the chain.
    DataBuffer *encryptAll(const DataBuffer &in, LogBase &log);
    // ECB and CBC ignore a trailing partial block; CFB zero-extends it.
    DataBuffer *decryptAll(const DataBuffer &in, LogBase &log);

    // Chunks: the encryption chain is the caller's buffer (its first 8 bytes),
    // the decryption chain an 8-byte block. The first chunk loads the object's IV
    // into the chain; the last chunk pads or unpads.
    DataBuffer *encryptFirstChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log);
    DataBuffer *encryptNextChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log);
    DataBuffer *encryptLastChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log);
    DataBuffer *decryptFirstChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log);
    DataBuffer *decryptNextChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log);
    DataBuffer *decryptLastChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log);

private:
    // One mode pass over whole blocks, chaining through `chain` (unused in ECB).
    void runMode(bool encrypt, const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const;
    bool keyed(LogBase &log) const;
    DataBuffer *encryptChunk(const DataBuffer &in, DataBuffer &chain, bool first, bool last,
                             uint32_t failurePoint, LogBase &log);
    DataBuffer *decryptChunk(const DataBuffer &in, uint8_t *chain8, bool first, bool last,
                             uint32_t failurePoint, LogBase &log);

    DesEngine m_engine;
    bool m_keyed;
    uint8_t m_iv[8];
    int m_keyBits;
    uint32_t m_cipherMode;
    uint32_t m_paddingScheme;
};
