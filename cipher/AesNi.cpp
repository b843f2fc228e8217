#include "cipher/AesNi.h"

#include "core/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#define VELBRIN_AES_X86 1
#include <immintrin.h>
#endif

#ifdef VELBRIN_AES_X86
#define VELBRIN_AESNI __attribute__((target("aes,ssse3")))

namespace {

constexpr size_t kLanes = 8;

struct Keys {
    __m128i k[15];
};

template <unsigned R>
VELBRIN_AESNI inline Keys loadKeys(const uint8_t *rk) {
    Keys keys;
#pragma GCC unroll 15
    for (unsigned r = 0; r <= R; ++r) keys.k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rk + 16 * r));
    return keys;
}

VELBRIN_AESNI inline __m128i load(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

VELBRIN_AESNI inline void store(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// One round of the forward cipher or of the equivalent inverse cipher.
template <bool Decrypt>
VELBRIN_AESNI inline __m128i round(__m128i x, __m128i k) {
    return Decrypt ? _mm_aesdec_si128(x, k) : _mm_aesenc_si128(x, k);
}

template <bool Decrypt>
VELBRIN_AESNI inline __m128i lastRound(__m128i x, __m128i k) {
    return Decrypt ? _mm_aesdeclast_si128(x, k) : _mm_aesenclast_si128(x, k);
}

// The round count R (10, 12 or 14) is a template argument, so every loop over
// the rounds unrolls into straight code.
template <bool Decrypt, unsigned R>
VELBRIN_AESNI inline __m128i crypt1(const Keys &keys, __m128i x) {
    x = _mm_xor_si128(x, keys.k[0]);
#pragma GCC unroll 14
    for (unsigned r = 1; r < R; ++r) x = round<Decrypt>(x, keys.k[r]);
    return lastRound<Decrypt>(x, keys.k[R]);
}

// Eight blocks through all rounds side by side.
template <bool Decrypt, unsigned R>
VELBRIN_AESNI inline void crypt8(const Keys &keys, __m128i x[kLanes]) {
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j) x[j] = _mm_xor_si128(x[j], keys.k[0]);
#pragma GCC unroll 14
    for (unsigned r = 1; r < R; ++r) {
        const __m128i k = keys.k[r];
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) x[j] = round<Decrypt>(x[j], k);
    }
    const __m128i k = keys.k[R];
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j) x[j] = lastRound<Decrypt>(x[j], k);
}

// The 128-bit big-endian counter as two halves, most significant first.
struct Counter {
    uint64_t hi, lo;
};

inline uint64_t loadBe64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

inline void storeBe64(uint8_t *p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// The counter block `counter + add` in byte order.
VELBRIN_AESNI inline __m128i counterBlock(const Counter &c, uint64_t add, __m128i reverse) {
    const uint64_t lo = c.lo + add;
    const uint64_t hi = c.hi + (lo < c.lo ? 1 : 0);
    return _mm_shuffle_epi8(_mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)), reverse);
}

VELBRIN_AESNI inline void advance(Counter &c, uint64_t add) {
    const uint64_t lo = c.lo + add;
    if (lo < c.lo) ++c.hi;
    c.lo = lo;
}

template <bool Decrypt, unsigned R>
VELBRIN_AESNI void ecbNi(const uint8_t *rk, const uint8_t *in, size_t blocks, uint8_t *out) {
    const Keys keys = loadKeys<R>(rk);
    size_t i = 0;
    for (; i + kLanes <= blocks; i += kLanes) {
        __m128i x[kLanes];
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) x[j] = load(in + 16 * (i + j));
        crypt8<Decrypt, R>(keys, x);
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) store(out + 16 * (i + j), x[j]);
    }
    for (; i < blocks; ++i) store(out + 16 * i, crypt1<Decrypt, R>(keys, load(in + 16 * i)));
}

template <unsigned R>
VELBRIN_AESNI void cbcEncryptNi(const uint8_t *rk, const uint8_t *in, size_t blocks, uint8_t *out,
                                uint8_t *chain) {
    const Keys keys = loadKeys<R>(rk);
    __m128i c = load(chain);
    for (size_t i = 0; i < blocks; ++i) {
        c = crypt1<false, R>(keys, _mm_xor_si128(c, load(in + 16 * i)));
        store(out + 16 * i, c);
    }
    store(chain, c);
}

// Every ciphertext block is read before the output over it is written, so the
// loop may run in place.
template <unsigned R>
VELBRIN_AESNI void cbcDecryptNi(const uint8_t *rk, const uint8_t *in, size_t blocks, uint8_t *out,
                                uint8_t *chain) {
    const Keys keys = loadKeys<R>(rk);
    __m128i prev = load(chain);
    size_t i = 0;
    for (; i + kLanes <= blocks; i += kLanes) {
        __m128i c[kLanes], x[kLanes];
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) x[j] = c[j] = load(in + 16 * (i + j));
        crypt8<true, R>(keys, x);
        store(out + 16 * i, _mm_xor_si128(x[0], prev));
#pragma GCC unroll 8
        for (size_t j = 1; j < kLanes; ++j) store(out + 16 * (i + j), _mm_xor_si128(x[j], c[j - 1]));
        prev = c[kLanes - 1];
    }
    for (; i < blocks; ++i) {
        const __m128i c = load(in + 16 * i);
        store(out + 16 * i, _mm_xor_si128(crypt1<true, R>(keys, c), prev));
        prev = c;
    }
    store(chain, prev);
}

template <unsigned R>
VELBRIN_AESNI void ctrBlocksNi(const uint8_t *rk, const uint8_t *in, uint8_t *out, size_t blocks,
                               uint8_t *counter, uint8_t *keystream) {
    const Keys keys = loadKeys<R>(rk);
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    Counter c{loadBe64(counter), loadBe64(counter + 8)};
    __m128i last = _mm_setzero_si128();
    size_t i = 0;
    if (blocks <= ~c.lo) {
        // The low half does not wrap in this call: the counter blocks come from
        // one vector add and one byte reversal each.
        __m128i base = _mm_set_epi64x(static_cast<long long>(c.hi), static_cast<long long>(c.lo));
        const __m128i step = _mm_set_epi64x(0, kLanes);
        for (; i + kLanes <= blocks; i += kLanes) {
            __m128i x[kLanes];
#pragma GCC unroll 8
            for (size_t j = 0; j < kLanes; ++j)
                x[j] = _mm_shuffle_epi8(_mm_add_epi64(base, _mm_set_epi64x(0, static_cast<long long>(j))), reverse);
            base = _mm_add_epi64(base, step);
            crypt8<false, R>(keys, x);
#pragma GCC unroll 8
            for (size_t j = 0; j < kLanes; ++j)
                store(out + 16 * (i + j), _mm_xor_si128(x[j], load(in + 16 * (i + j))));
            last = x[kLanes - 1];
        }
        advance(c, i);
    }
    for (; i + kLanes <= blocks; i += kLanes) {
        __m128i x[kLanes];
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) x[j] = counterBlock(c, j, reverse);
        advance(c, kLanes);
        crypt8<false, R>(keys, x);
#pragma GCC unroll 8
        for (size_t j = 0; j < kLanes; ++j) store(out + 16 * (i + j), _mm_xor_si128(x[j], load(in + 16 * (i + j))));
        last = x[kLanes - 1];
    }
    for (; i < blocks; ++i) {
        last = crypt1<false, R>(keys, counterBlock(c, 0, reverse));
        advance(c, 1);
        store(out + 16 * i, _mm_xor_si128(last, load(in + 16 * i)));
    }
    if (blocks) store(keystream, last);
    storeBe64(counter, c.hi);
    storeBe64(counter + 8, c.lo);
}

}  // namespace
#endif

bool AesNi::available() {
#ifdef VELBRIN_AES_X86
    return CpuFeatures::has(CpuFeatures::kAes | CpuFeatures::kSsse3);
#else
    return false;
#endif
}

#ifdef VELBRIN_AES_X86
// Calls the kernel built for the key's round count.
#define VELBRIN_BY_ROUNDS(kernel, ...)          \
    switch (rounds) {                           \
        case 10: return kernel<10>(__VA_ARGS__); \
        case 12: return kernel<12>(__VA_ARGS__); \
        default: return kernel<14>(__VA_ARGS__); \
    }

namespace {

template <unsigned R>
void ecbEncryptR(const uint8_t *rk, const uint8_t *in, size_t blocks, uint8_t *out) {
    ecbNi<false, R>(rk, in, blocks, out);
}

template <unsigned R>
void ecbDecryptR(const uint8_t *rk, const uint8_t *in, size_t blocks, uint8_t *out) {
    ecbNi<true, R>(rk, in, blocks, out);
}

}  // namespace

void AesNi::ecbEncrypt(const uint8_t *rk, unsigned rounds, const uint8_t *in, size_t blocks, uint8_t *out) {
    VELBRIN_BY_ROUNDS(ecbEncryptR, rk, in, blocks, out)
}

void AesNi::ecbDecrypt(const uint8_t *rk, unsigned rounds, const uint8_t *in, size_t blocks, uint8_t *out) {
    VELBRIN_BY_ROUNDS(ecbDecryptR, rk, in, blocks, out)
}

void AesNi::cbcEncrypt(const uint8_t *rk, unsigned rounds, const uint8_t *in, size_t blocks, uint8_t *out,
                       uint8_t *chain) {
    VELBRIN_BY_ROUNDS(cbcEncryptNi, rk, in, blocks, out, chain)
}

void AesNi::cbcDecrypt(const uint8_t *rk, unsigned rounds, const uint8_t *in, size_t blocks, uint8_t *out,
                       uint8_t *chain) {
    VELBRIN_BY_ROUNDS(cbcDecryptNi, rk, in, blocks, out, chain)
}

void AesNi::ctrBlocks(const uint8_t *rk, unsigned rounds, const uint8_t *in, uint8_t *out, size_t blocks,
                      uint8_t *counter, uint8_t *keystream) {
    VELBRIN_BY_ROUNDS(ctrBlocksNi, rk, in, out, blocks, counter, keystream)
}
#undef VELBRIN_BY_ROUNDS
#else
// Never called: available() is false where the instructions do not exist.
void AesNi::ecbEncrypt(const uint8_t *, unsigned, const uint8_t *, size_t, uint8_t *) {}
void AesNi::ecbDecrypt(const uint8_t *, unsigned, const uint8_t *, size_t, uint8_t *) {}
void AesNi::cbcEncrypt(const uint8_t *, unsigned, const uint8_t *, size_t, uint8_t *, uint8_t *) {}
void AesNi::cbcDecrypt(const uint8_t *, unsigned, const uint8_t *, size_t, uint8_t *, uint8_t *) {}
void AesNi::ctrBlocks(const uint8_t *, unsigned, const uint8_t *, uint8_t *, size_t, uint8_t *, uint8_t *) {}
#endif
