// The old Blowfish variant: the same key schedule and rounds as `Blowfish2`,
// but each 4-byte half of a block is read and written least significant byte
// first; ECB only, no IV, padding to a multiple of 16 bytes, 40- to 448-bit
// keys. Kept for data that earlier versions encrypted under "blowfish".
//
// Results are new heap buffers owned by the caller; an empty input gives an
// empty buffer. The key schedule runs in every whole-buffer call and first chunk.
#pragma once

#include <cstdint>

#include "cipher/BlowfishEngine.h"
#include "core/DataBuffer.h"

class LogBase;

class BlowfishOld {
public:
    BlowfishOld();
    ~BlowfishOld();
    BlowfishOld(const BlowfishOld &) = delete;
    BlowfishOld &operator=(const BlowfishOld &) = delete;

    // Above 448 gives 448, then rounded down to a multiple of 8, at least 40.
    int setKeyLength(int bits);
    int getKeyLength() const { return m_keyBits; }
    void setKey(const DataBuffer &key);
    void setPaddingScheme(uint32_t scheme) { m_paddingScheme = scheme; }

    DataBuffer *encryptAll(const DataBuffer &in, LogBase &log);
    // Whole 8-byte blocks are decrypted (a trailing partial block is left out),
    // then the padding of the 16-byte blocks is removed and checked.
    DataBuffer *decryptAll(const DataBuffer &in, LogBase &log);
    DataBuffer *encryptFirstChunk(const DataBuffer &in, LogBase &log);
    DataBuffer *encryptNextChunk(const DataBuffer &in, LogBase &log);
    DataBuffer *encryptLastChunk(const DataBuffer &in, LogBase &log);
    DataBuffer *decryptFirstChunk(const DataBuffer &in, LogBase &log);
    DataBuffer *decryptNextChunk(const DataBuffer &in, LogBase &log);
    DataBuffer *decryptLastChunk(const DataBuffer &in, LogBase &log);

private:
    DataBuffer *encryptRun(const DataBuffer &in, bool schedule, bool pad, uint32_t failurePoint,
                           LogBase &log);
    DataBuffer *decryptRun(const DataBuffer &in, bool schedule, bool unpad, uint32_t failurePoint,
                           LogBase &log);

    BlowfishEngine m_engine;
    int m_keyBits;
    uint32_t m_paddingScheme;
    DataBuffer m_key;
};
