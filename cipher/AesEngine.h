// The AES block cipher (128-, 192- and 256-bit keys) on raw bytes: the key
// expansion, the forward cipher and the equivalent inverse cipher, and the mode
// loops over whole blocks. The rounds run on the processor's AES instructions
// when it has them (AesNi) and in the portable 32-bit table formulation
// otherwise; both give the same bytes. It holds only round keys: no buffers, no
// log. `Rijndael` builds the buffer and chunk operations on it.
#pragma once

#include <cstddef>
#include <cstdint>

class AesEngine {
public:
    AesEngine();
    ~AesEngine();
    AesEngine(const AesEngine &) = delete;
    AesEngine &operator=(const AesEngine &) = delete;

    // Expands a key of 16, 24 or 32 bytes for one direction: the encryption
    // schedule, or the decryption schedule of the equivalent inverse cipher.
    // Any other length fails and leaves the engine not ready.
    bool setKey(const uint8_t *key, size_t keyBytes, bool forEncryption);
    bool ready() const { return m_rounds != 0; }
    bool forEncryption() const { return m_forEncryption; }
    unsigned rounds() const { return m_rounds; }
    // Overwrites the round keys with zeros; the engine is not ready afterwards.
    void wipe();

    // One 16-byte block; in and out may be the same. decryptBlock needs the
    // decryption schedule, encryptBlock the encryption schedule.
    void encryptBlock(const uint8_t *in, uint8_t *out) const;
    void decryptBlock(const uint8_t *in, uint8_t *out) const;

    // Mode loops over the whole 16-byte blocks of len bytes (a trailing partial
    // block is left alone). CBC and CFB read and update the 16-byte chain.
    void ecbEncrypt(const uint8_t *in, size_t len, uint8_t *out) const;
    void ecbDecrypt(const uint8_t *in, size_t len, uint8_t *out) const;
    void cbcEncrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const;
    void cbcDecrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const;
    // CFB with one-bit segments; both directions need the encryption schedule.
    void cfb1Encrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *reg) const;
    void cfb1Decrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *reg) const;
    // Counter mode over any byte count, in place, with a 128-bit big-endian
    // counter; keystream block and position (0 to 15) carry over between calls.
    void ctrCrypt(uint8_t *data, size_t len, uint8_t *counter, uint8_t *keystream, uint32_t &position) const;
    // The same from in into out (which may be the same), as one pass over the bytes.
    void ctrCrypt(const uint8_t *in, uint8_t *out, size_t len, uint8_t *counter, uint8_t *keystream,
                  uint32_t &position) const;

private:
    void encryptBlockPortable(const uint8_t *in, uint8_t *out) const;
    void decryptBlockPortable(const uint8_t *in, uint8_t *out) const;

    uint32_t m_rk[60];
    // The same round keys in byte order, as the AES instructions take them.
    alignas(16) uint8_t m_rkBytes[240];
    unsigned m_rounds;
    bool m_forEncryption;
};
