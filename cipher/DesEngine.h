// DES and triple DES (the encrypt-decrypt-encrypt construction with two or three
// keys) on raw bytes: the key schedule, the block operation and the mode loops
// over whole 8-byte blocks. No buffers, no log; `VelbrinDes` builds the buffer and
// chunk operations on it.
#pragma once

#include <cstddef>
#include <cstdint>

class DesEngine {
public:
    DesEngine();
    ~DesEngine();
    DesEngine(const DesEngine &) = delete;
    DesEngine &operator=(const DesEngine &) = delete;

    // 8 key bytes: single DES. 16 bytes: two-key triple DES (K3 = K1). 24 bytes:
    // three-key triple DES. Any other count fails. The low (parity) bit of each
    // byte is dropped by the key schedule, neither checked nor set.
    bool setKey(const uint8_t *key, size_t keyBytes);
    bool isTriple() const { return m_triple; }
    void wipe();

    // One 8-byte block in the forward or inverse direction; in may equal out.
    void encryptBlock(const uint8_t *in, uint8_t *out) const;
    void decryptBlock(const uint8_t *in, uint8_t *out) const;

    // Mode loops over the whole 8-byte blocks of len bytes; CBC and CFB (64-bit
    // feedback) read and update the 8-byte chain.
    void ecbEncrypt(const uint8_t *in, size_t len, uint8_t *out) const;
    void ecbDecrypt(const uint8_t *in, size_t len, uint8_t *out) const;
    void cbcEncrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const;
    void cbcDecrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const;
    void cfbEncrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const;
    void cfbDecrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain) const;

private:
    // Round keys: per stage, 16 rounds of eight 6-bit groups, already in the order
    // the stage uses them (encryption: E K1, D K2, E K3; decryption: D K3, E K2, D K1).
    uint8_t m_enc[3][16][8];
    uint8_t m_dec[3][16][8];
    bool m_triple;

    void crypt(const uint8_t *in, uint8_t *out, const uint8_t (*stages)[16][8]) const;
};
