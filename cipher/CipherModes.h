// The block-cipher modes shared by the AES and DES engines, written once over a
// block function (a callable taking an input block pointer and an output block
// pointer, which may be the same). Lengths are byte counts in size_t and only
// whole blocks are processed: a caller hands in len rounded down to a multiple of
// the block size. Every loop may run in place (out == in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cipher_modes {

// Eight bytes at a time (blocks are 8 or 16 bytes); dst may equal a or b.
template <size_t B>
inline void xorBlock(uint8_t *dst, const uint8_t *a, const uint8_t *b) {
    static_assert(B % 8 == 0, "whole 64-bit words");
    for (size_t i = 0; i < B; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(dst + i, &x, 8);
    }
}

// Each block by itself.
template <size_t B, class Block>
void ecb(const uint8_t *in, size_t len, uint8_t *out, Block &&block) {
    for (size_t off = 0; off + B <= len; off += B) block(in + off, out + off);
}

// C[i] = E(P[i] ^ chain), chain := C[i]. The chain holds the last ciphertext block
// afterwards, so a following call continues the stream.
template <size_t B, class Block>
void cbcEncrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain, Block &&encrypt) {
    uint8_t x[B];
    for (size_t off = 0; off + B <= len; off += B) {
        xorBlock<B>(x, in + off, chain);
        encrypt(x, out + off);
        std::memcpy(chain, out + off, B);
    }
}

// P[i] = D(C[i]) ^ chain, chain := C[i]. The ciphertext block is saved before the
// output is written, so out may equal in.
template <size_t B, class Block>
void cbcDecrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain, Block &&decrypt) {
    uint8_t c[B];
    uint8_t p[B];
    for (size_t off = 0; off + B <= len; off += B) {
        std::memcpy(c, in + off, B);
        decrypt(c, p);
        xorBlock<B>(out + off, p, chain);
        std::memcpy(chain, c, B);
    }
}

// CFB with a feedback of one whole block: C = P ^ E(chain), chain := C. Both
// directions use the forward cipher.
template <size_t B, class Block>
void cfbEncrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain, Block &&encrypt) {
    uint8_t k[B];
    for (size_t off = 0; off + B <= len; off += B) {
        encrypt(chain, k);
        xorBlock<B>(out + off, in + off, k);
        std::memcpy(chain, out + off, B);
    }
}

template <size_t B, class Block>
void cfbDecrypt(const uint8_t *in, size_t len, uint8_t *out, uint8_t *chain, Block &&encrypt) {
    uint8_t k[B];
    uint8_t c[B];
    for (size_t off = 0; off + B <= len; off += B) {
        std::memcpy(c, in + off, B);
        encrypt(chain, k);
        xorBlock<B>(out + off, c, k);
        std::memcpy(chain, c, B);
    }
}

// Shifts a big-endian register of B bytes left by one bit, taking `bit` in at the right.
template <size_t B>
inline void shiftInBit(uint8_t *reg, unsigned bit) {
    for (size_t i = 0; i + 1 < B; ++i) reg[i] = static_cast<uint8_t>((reg[i] << 1) | (reg[i + 1] >> 7));
    reg[B - 1] = static_cast<uint8_t>((reg[B - 1] << 1) | (bit & 1));
}

// CFB with one-bit segments: for every bit, most significant bit of each byte
// first, the register is encrypted and the top bit of the result is XORed in; the
// ciphertext bit is shifted into the register. `decrypting` picks which of the two
// bits (input or output) is the ciphertext.
template <size_t B, class Block>
void cfb1(const uint8_t *in, size_t len, uint8_t *out, uint8_t *reg, bool decrypting, Block &&encrypt) {
    uint8_t k[B];
    for (size_t i = 0; i < len; ++i) {
        uint8_t src = in[i];
        uint8_t dst = 0;
        for (int bit = 7; bit >= 0; --bit) {
            encrypt(reg, k);
            unsigned inBit = (src >> bit) & 1u;
            unsigned outBit = inBit ^ (k[0] >> 7);
            dst = static_cast<uint8_t>(dst | (outBit << bit));
            shiftInBit<B>(reg, decrypting ? inBit : outBit);
        }
        out[i] = dst;
    }
}

// Adds one to a big-endian counter of B bytes; all-ones wraps to zero.
template <size_t B>
inline void incrementCounter(uint8_t *counter) {
    for (size_t i = B; i-- > 0;) {
        if (++counter[i] != 0) break;
    }
}

// Counter mode: keystream block j is E(counter + j). The keystream block and the
// position of its next unused byte carry over between calls, so a stream cut at
// any byte gives the same result as one call.
template <size_t B, class Block>
void ctr(uint8_t *data, size_t len, uint8_t *counter, uint8_t *keystream, uint32_t &position,
         Block &&encrypt) {
    uint32_t p = position % B;
    size_t i = 0;
    while (i < len) {
        if (p == 0 && len - i >= B) {
            // Whole blocks: one keystream block, one wide XOR.
            encrypt(counter, keystream);
            incrementCounter<B>(counter);
            xorBlock<B>(data + i, data + i, keystream);
            i += B;
            continue;
        }
        if (p == 0) {
            encrypt(counter, keystream);
            incrementCounter<B>(counter);
        }
        data[i] = static_cast<uint8_t>(data[i] ^ keystream[p]);
        p = (p + 1) % B;
        ++i;
    }
    position = p;
}

}  // namespace cipher_modes
