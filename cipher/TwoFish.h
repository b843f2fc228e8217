// The Twofish cipher object: 128-, 192- and 256-bit keys in ECB or CBC over
// whole buffers padded to 16 bytes or over a stream of first, middle and last
// chunks, driven by the crypt object like the AES object.
//
// Results are new heap buffers owned by the caller; an empty input gives an
// empty buffer. The object's IV changes only through setIV: a stream's chaining
// value lives in the caller's chain buffer or chain block.
#pragma once

#include <cstdint>

#include "cipher/TwofishKey.h"
#include "core/DataBuffer.h"

class LogBase;

class TwoFish {
public:
    TwoFish();
    virtual ~TwoFish();
    TwoFish(const TwoFish &) = delete;
    TwoFish &operator=(const TwoFish &) = delete;

    // 193 and above give 256, 129 to 192 give 192, everything else 128.
    uint32_t setKeyLength(int bits);
    uint32_t getKeyLength() const { return m_keyLength; }
    void setKey(const DataBuffer &key);
    // IV := the first 16 bytes, zero-padded to 16.
    void setIV(const DataBuffer &iv);
    void setPaddingScheme(uint32_t scheme) { m_paddingScheme = scheme; }
    bool setEcbMode() {
        m_mode = 1;
        return true;
    }
    bool setCbcMode() {
        m_mode = 2;
        return true;
    }

    DataBuffer *encryptAll(const DataBuffer &in, LogBase &log);
    // A trailing partial block is left out.
    DataBuffer *decryptAll(const DataBuffer &in, LogBase &log);
    DataBuffer *encryptFirstChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log);
    DataBuffer *encryptNextChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log);
    DataBuffer *encryptLastChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log);
    // chain16 may be null: a first chunk then decrypts from the IV, a later one
    // from 16 zero bytes, and no chaining value is kept.
    DataBuffer *decryptFirstChunk(const DataBuffer &in, uint8_t *chain16, LogBase &log);
    DataBuffer *decryptNextChunk(const DataBuffer &in, uint8_t *chain16, LogBase &log);
    DataBuffer *decryptLastChunk(const DataBuffer &in, uint8_t *chain16, LogBase &log);

private:
    void rekey();
    // The starting chain of a run: zeros in ECB, else the IV field or `from`.
    void startChain(uint8_t *chain, bool useIv, const uint8_t *from) const;
    DataBuffer *encryptRun(const DataBuffer &in, bool first, bool last, DataBuffer *chain,
                           uint32_t failurePoint, LogBase &log);
    DataBuffer *decryptRun(const DataBuffer &in, bool first, bool last, uint8_t *chain16,
                           uint32_t failurePoint, LogBase &log);

    TwofishKey m_core;
    DataBuffer m_key;
    uint32_t m_keyLength;
    uint32_t m_paddingScheme;
    uint32_t m_mode;
    uint8_t m_iv[16];
};
