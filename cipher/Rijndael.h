// The AES cipher object: AES-128/192/256 in CBC, ECB and one-bit CFB over whole
// buffers (padded by a padding scheme), over a stream cut into first, middle and
// last chunks, and into a caller's buffer, plus the counter-mode keystream
// routine. The crypt object configures it and drives it; the password-keyed AES
// functions use it directly.
//
// Results are new heap buffers owned by the caller. An empty input gives an
// empty buffer; a failure (not prepared, a mode the operation cannot run, a
// padding that does not check, an input too large, memory) gives null with the
// reason logged, never an empty buffer that looks like success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/AesEngine.h"
#include "core/DataBuffer.h"

class LogBase;

class Rijndael {
public:
    Rijndael();
    ~Rijndael();
    Rijndael(const Rijndael &) = delete;
    Rijndael &operator=(const Rijndael &) = delete;

    // Rounds to 128 (anything up to 128), 192 (129 to 192) or 256 (above).
    int setKeyLength(int bits);
    int getKeyLength() const { return static_cast<int>(m_keyLength); }
    // Wipes the old key bytes, then keeps a copy of the given ones.
    void setKey(const DataBuffer &key);
    void setKeyBytes(const uint8_t *key, uint32_t n);
    // Wipes the output, then appends the key.
    void getKey(DataBuffer &out) const;
    // The 32-byte password key (MD5 of the password, MD5 of its base64 text).
    void setKeyFromPassword(const char *password);
    // IV := the first 16 bytes, zero-padded to 16.
    void setIV(const DataBuffer &iv);
    void setIVBytes(const uint8_t *iv, uint32_t n);
    const uint8_t *getIV() const { return m_iv; }

    // Builds the round keys for a mode (0 CBC, 1 ECB, 2 CFB, 3 and 4 counter) and
    // a direction. Fails (not ready) for another mode and when the key holds
    // fewer bytes than the key length asks for.
    bool makeKey(uint32_t mode, bool forEncryption, LogBase &log);
    bool isReady() const { return m_ready; }

    DataBuffer *encryptAll(const DataBuffer &in, LogBase &log);
    DataBuffer *decryptAll(const DataBuffer &in, LogBase &log);
    // The output holds exactly the result afterwards; an empty input leaves it alone.
    bool encryptInto(const DataBuffer &in, DataBuffer &out, LogBase &log);
    bool decryptInto(const DataBuffer &in, DataBuffer &out, LogBase &log);

    // Chunks carry whole blocks (the crypt object keeps the remainder); the last
    // encryption chunk is padded and the last decryption chunk unpadded. The
    // encryption chain is the previous chunk's last ciphertext block, which the
    // crypt object keeps; the decryption chain is a 16-byte block.
    DataBuffer *encryptFirstChunk(const DataBuffer &in, LogBase &log);
    DataBuffer *encryptNextChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log);
    DataBuffer *encryptLastChunk(const DataBuffer &in, DataBuffer &chain, LogBase &log);
    DataBuffer *decryptFirstChunk(const DataBuffer &in, uint8_t *chain16, LogBase &log);
    DataBuffer *decryptNextChunk(const DataBuffer &in, uint8_t *chain16, LogBase &log);
    DataBuffer *decryptLastChunk(const DataBuffer &in, uint8_t *chain16, LogBase &log);

    // Counter mode: round keys for encryption.
    bool prepareCounterMode(uint32_t mode, LogBase &log);
    // XORs the keystream E(counter), E(counter + 1), ... into the data in place,
    // continuing from the keystream block and position. Nothing happens unless
    // every pointer is set and count and blockLen are not zero.
    // False when the object was not prepared for counter mode.
    bool counterModeCrypt(uint8_t *data, size_t count, uint8_t *counter, uint32_t blockLen,
                          uint8_t *keystream, uint32_t *position) const;
    // The same from in into out (which may be the same).
    bool counterModeCrypt(const uint8_t *in, uint8_t *out, size_t count, uint8_t *counter, uint32_t blockLen,
                          uint8_t *keystream, uint32_t *position) const;

    // Set directly by the crypt object and the password-keyed AES functions.
    uint32_t m_mode;
    uint32_t m_paddingScheme;

private:
    // Mode loops over the whole blocks of len bytes. The encrypting loop returns
    // the bytes processed, or -5 not ready, -6 prepared for decryption, -1 a mode
    // it does not run. CBC and CFB start from the IV field, which they leave alone.
    int64_t encryptBlocks(const uint8_t *in, size_t len, uint8_t *out);
    // One pass of the mode over n bytes of whole blocks, from the IV field.
    void runMode(bool encrypt, const uint8_t *in, size_t n, uint8_t *out) const;
    bool decryptBlocks(const uint8_t *in, size_t len, uint8_t *out, size_t &outLen, LogBase &log);
    int64_t encryptBlocksChained(const uint8_t *in, size_t len, uint8_t *out, DataBuffer &chain,
                                 bool useObjectIV);
    bool decryptBlocksChained(const uint8_t *in, size_t len, uint8_t *out, size_t &outLen, uint8_t *chain16,
                              bool useObjectIV, LogBase &log);

    // The whole-buffer work behind encryptAll/encryptInto and decryptAll/decryptInto.
    DataBuffer *encryptWhole(const DataBuffer &in, uint32_t failurePoint, LogBase &log);
    DataBuffer *decryptWhole(const DataBuffer &in, uint32_t failurePoint, LogBase &log);
    // Encrypts `out` in place as a whole-buffer run; false (logged) when the run fails.
    bool encryptInPlace(DataBuffer &out, LogBase &log);
    // Removes the scheme's padding; false (logged) when it does not check.
    bool unpad(DataBuffer &out, LogBase &log);
    // A first or middle chunk: whole blocks, chained through `chain` (or from the IV field).
    DataBuffer *encryptWholeBlocks(const DataBuffer &in, DataBuffer &chain, bool useObjectIV,
                                   uint32_t failurePoint, LogBase &log);
    DataBuffer *decryptChunk(const DataBuffer &in, uint8_t *chain16, bool first, bool last,
                             uint32_t failurePoint, LogBase &log);

    uint32_t m_keyLength;
    uint8_t m_iv[16];
    AesEngine m_engine;
    DataBuffer m_key;
    bool m_ready;
    bool m_forEncryption;
};
