// The Blowfish cipher object: the published Blowfish (halves read most
// significant byte first) with 32- to 448-bit keys, in ECB, CBC and CFB (64-bit
// feedback), over whole buffers padded to 8 bytes or over a stream of chunks.
// The key schedule runs in every whole-buffer call and every first chunk.
//
// Results are new heap buffers owned by the caller; an empty input gives an
// empty buffer. Whole-buffer calls start from a copy of the IV, so the object's
// IV never changes; a stream's chaining lives in the caller's chain state.
#pragma once

#include <cstdint>

#include "cipher/BlowfishEngine.h"
#include "core/DataBuffer.h"

class LogBase;

class Blowfish2 {
public:
    Blowfish2();
    ~Blowfish2();
    Blowfish2(const Blowfish2 &) = delete;
    Blowfish2 &operator=(const Blowfish2 &) = delete;

    // Above 448 gives 448, then rounded down to a multiple of 8, at least 32.
    int setKeyLength(int bits);
    int getKeyLength() const { return m_keyBits; }
    // A copy of the key; bytes missing for the key length count as zero.
    void setKey(const DataBuffer &key);
    void setPaddingScheme(uint32_t scheme) { m_paddingScheme = scheme; }
    bool setCbcMode() { return setMode(0); }
    bool setEcbMode() { return setMode(1); }
    bool setCfbMode() { return setMode(2); }
    uint32_t getMode() const { return m_mode; }
    // IV := the first 8 bytes, zero-filled when fewer are given.
    void setIV(const DataBuffer &iv);
    const uint8_t *getIV() const { return m_iv; }

    DataBuffer *encryptAll(const DataBuffer &in, LogBase &log);
    // A length that is not a whole number of blocks is refused (logged).
    DataBuffer *decryptAll(const DataBuffer &in, LogBase &log);

    // The encryption chain is the caller's buffer (exactly the 8-byte chain block
    // after a first or middle chunk), the decryption chain an 8-byte block.
    DataBuffer *encryptFirstChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log);
    DataBuffer *encryptNextChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log);
    DataBuffer *encryptLastChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log);
    DataBuffer *decryptFirstChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log);
    DataBuffer *decryptNextChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log);
    DataBuffer *decryptLastChunk(const DataBuffer &in, uint8_t *chain8, LogBase &log);

private:
    bool setMode(uint32_t mode) {
        m_mode = mode;
        return true;
    }
    void schedule();
    void runMode(bool encrypt, uint8_t *data, size_t len, uint8_t *chain) const;
    DataBuffer *encryptChunk(const DataBuffer &in, DataBuffer &chain, bool first, bool last,
                             uint32_t failurePoint, LogBase &log);
    DataBuffer *decryptChunk(const DataBuffer &in, uint8_t *chain8, bool first, bool last,
                             uint32_t failurePoint, LogBase &log);
    static bool wholeBlocks(const DataBuffer &in, LogBase &log);

    BlowfishEngine m_engine;
    uint8_t m_iv[8];
    int m_keyBits;
    uint32_t m_mode;
    uint32_t m_paddingScheme;
    DataBuffer m_key;
};
