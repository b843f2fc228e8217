// AES rounds on the x86 AES instructions, used by AesEngine when the processor
// has them. The round keys are those of AesEngine (the forward schedule, or the
// equivalent inverse cipher's schedule for decryption) as 16-byte groups in
// byte order. The modes that allow it (ECB, CBC decryption, counter mode) run
// eight blocks at once so the rounds of one block fill the latency of another.
// The instructions take constant time whatever the key and data.
#pragma once

#include <cstddef>
#include <cstdint>

class AesNi {
public:
    // True when the processor has the AES and SSSE3 instructions and their use is allowed.
    static bool available();

    // `blocks` whole 16-byte blocks; in and out may be the same.
    static void ecbEncrypt(const uint8_t *rk, unsigned rounds, const uint8_t *in, size_t blocks, uint8_t *out);
    static void ecbDecrypt(const uint8_t *rk, unsigned rounds, const uint8_t *in, size_t blocks, uint8_t *out);
    static void cbcEncrypt(const uint8_t *rk, unsigned rounds, const uint8_t *in, size_t blocks, uint8_t *out,
                           uint8_t *chain);
    static void cbcDecrypt(const uint8_t *rk, unsigned rounds, const uint8_t *in, size_t blocks, uint8_t *out,
                           uint8_t *chain);
    // out = in XOR the keystream E(counter), E(counter + 1), ... over `blocks`
    // whole blocks (in and out may be the same); the 128-bit big-endian counter
    // is advanced past them and the last keystream block is left in `keystream`.
    static void ctrBlocks(const uint8_t *rk, unsigned rounds, const uint8_t *in, uint8_t *out, size_t blocks,
                          uint8_t *counter, uint8_t *keystream);
};
