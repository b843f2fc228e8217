// The Twofish core: the key schedule for 128-, 192- and 256-bit keys (the
// Reed-Solomon S-box words, the 40 subkeys and the four keyed S-box tables
// combined with the MDS matrix) and the 16-round block loops in ECB and CBC.
#pragma once

#include <cstddef>
#include <cstdint>

class TwofishKey {
public:
    TwofishKey();
    ~TwofishKey();
    TwofishKey(const TwofishKey &) = delete;
    TwofishKey &operator=(const TwofishKey &) = delete;

    // Key bits are rounded up to 128, 192 or 256; key bytes beyond them are cut
    // and missing ones count as zero.
    void init(const uint8_t *key, size_t keyLen, int keyBits);
    int keyBits() const { return m_keyBits; }
    void wipe();

    void encryptBlock(const uint8_t *in, uint8_t *out) const;
    void decryptBlock(const uint8_t *in, uint8_t *out) const;

    // Whole 16-byte blocks of len bytes; mode 1 ECB, 2 CBC through the 16-byte
    // chaining value in iv (which then holds the last ciphertext block).
    void encryptBlocks(uint32_t mode, uint8_t *iv, const uint8_t *in, size_t len, uint8_t *out) const;
    void decryptBlocks(uint32_t mode, uint8_t *iv, const uint8_t *in, size_t len, uint8_t *out) const;

private:
    void reKey();
    uint32_t g(uint32_t x) const;

    int m_keyBits;
    int m_rounds;
    uint32_t m_keyWords[8];
    uint32_t m_sboxKeys[4];
    uint32_t m_subkeys[40];
    uint32_t m_sbox[4][256];
};
