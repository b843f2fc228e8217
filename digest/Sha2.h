// SHA-256, SHA-384 and SHA-512 (FIPS 180-2) in one context type whose mode selects the digest.
// Contexts are made by the create functions and freed with delete. Unlike the other digests, `final`
// resets the context, so it is ready for the next message at once.
#pragma once

#include <cstddef>
#include <cstdint>

class DataBuffer;

struct Sha2 {
    enum { kSha256 = 1, kSha384 = 2, kSha512 = 3 };

    // Null when the context cannot be allocated.
    static Sha2 *createSha256();
    static Sha2 *createSha384();
    static Sha2 *createSha512();

    void initialize(int mode);
    // Back to the mode's initial values; the block is not touched.
    void reset();
    // A null pointer or a length of 0 does nothing.
    void update(const uint8_t *data, uint32_t len);
    // Writes 32, 48 or 64 bytes (by mode), then resets.
    void final(uint8_t *out);
    // Compresses the current block into the chaining words of the mode.
    void compress();
    // Digest length of the current mode in bytes.
    uint32_t digestLength() const;

    // One-shot forms; each appends the digest to out, after what it held before.
    static void sha256Bytes(const uint8_t *data, uint32_t len, DataBuffer &out);
    static void sha384Bytes(const uint8_t *data, uint32_t len, DataBuffer &out);
    static void sha512Bytes(const uint8_t *data, uint32_t len, DataBuffer &out);
    static void sha256Data(const DataBuffer &in, DataBuffer &out);
    static void sha384Data(const DataBuffer &in, DataBuffer &out);
    static void sha512Data(const DataBuffer &in, DataBuffer &out);

    // Compression of whole blocks (64 bytes for SHA-256, 128 for SHA-384/512); SHA-256 uses the
    // processor's SHA instructions when it has them, SHA-384/512 AVX2, BMI1 and BMI2.
    static void compress256(uint32_t h[8], const uint8_t *block, size_t blocks = 1);
    static void compress512(uint64_t h[8], const uint8_t *block, size_t blocks = 1);

    // The SHA-256 and SHA-384/512 round constants.
    static const uint32_t K256[64];
    static const uint64_t K512[80];

    int mode = kSha256;
    uint32_t H32[8] = {};
    uint64_t count64 = 0;  // SHA-256 bit count
    uint8_t block[128] = {};
    uint64_t H64[8] = {};
    uint64_t count128[2] = {};  // SHA-384/512 bit count: less significant half first
};
