// Blowfish on raw bytes: the key schedule, the 16-round block operation and the
// mode loops over whole 8-byte blocks. A block's halves are read most
// significant byte first (the published algorithm) or, for the old variant,
// least significant byte first; everything else is shared. No buffers, no log:
// `Blowfish2` and `BlowfishOld` build the buffer and chunk operations on it.
#pragma once

#include <cstddef>
#include <cstdint>

class BlowfishEngine {
public:
    explicit BlowfishEngine(bool littleEndianHalves);
    ~BlowfishEngine();
    BlowfishEngine(const BlowfishEngine &) = delete;
    BlowfishEngine &operator=(const BlowfishEngine &) = delete;

    // The key schedule over `keyBytes` bytes (4 to 56) of `key`: bytes the key
    // does not hold (keyLen below keyBytes) count as zero.
    void schedule(const uint8_t *key, size_t keyLen, size_t keyBytes);
    void wipe();

    // One block; in may equal out.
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
    uint32_t f(uint32_t x) const;
    void encryptWords(uint32_t &l, uint32_t &r) const;
    void decryptWords(uint32_t &l, uint32_t &r) const;
    uint32_t load(const uint8_t *p) const;
    void store(uint8_t *p, uint32_t v) const;

    uint32_t m_p[18];
    uint32_t m_s[4][256];
    bool m_littleEndian;
};
