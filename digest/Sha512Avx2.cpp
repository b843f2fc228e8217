#include "digest/Sha512Avx2.h"

#include <utility>

#include "core/CpuFeatures.h"
#include "digest/Sha2.h"

#if defined(__x86_64__)
#define VELBRIN_SHA512_AVX2 1
#include <immintrin.h>
#endif

#ifdef VELBRIN_SHA512_AVX2
namespace {

#define VELBRIN_SHA512_INLINE __attribute__((target("avx2,bmi,bmi2"), always_inline)) inline

VELBRIN_SHA512_INLINE uint64_t ror(uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}

// The value unchanged, but opaque to the compiler, and only available once `after` is computed: it
// keeps the schedule in the order written. Left free, the compiler starts every shift of a step, and
// the next steps, at once, and the temporaries overflow the sixteen vector registers and spill.
VELBRIN_SHA512_INLINE __m256i inOrder(__m256i x) {
    __asm__("" : "+x"(x));
    return x;
}
VELBRIN_SHA512_INLINE __m256i inOrder(__m256i x, __m256i after) {
    __asm__("" : "+x"(x) : "x"(after));
    return x;
}

// sigma0 = ror 1 ^ ror 8 ^ shr 7 of each word; the rotation by a whole byte is a byte shuffle.
VELBRIN_SHA512_INLINE __m256i smallSigma0(__m256i x) {
    const __m256i rot8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8,  //
                                          1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    __m256i r = inOrder(_mm256_xor_si256(_mm256_srli_epi64(x, 1), _mm256_slli_epi64(x, 63)));
    r = inOrder(_mm256_xor_si256(r, _mm256_srli_epi64(x, 7)));
    return _mm256_xor_si256(r, _mm256_shuffle_epi8(x, rot8));
}

// sigma1 = ror 19 ^ ror 61 ^ shr 6 of each word.
VELBRIN_SHA512_INLINE __m256i smallSigma1(__m256i x) {
    __m256i r = inOrder(_mm256_xor_si256(_mm256_srli_epi64(x, 19), _mm256_slli_epi64(x, 45)));
    r = inOrder(_mm256_xor_si256(r, _mm256_srli_epi64(x, 61)));
    r = inOrder(_mm256_xor_si256(r, _mm256_slli_epi64(x, 3)));
    return _mm256_xor_si256(r, _mm256_srli_epi64(x, 6));
}

// Each 128-bit half holds two consecutive message words of one block. From the pairs
// x0 = (W[t-16], W[t-15]), x1 = (W[t-14], W[t-13]), x4 = (W[t-8], W[t-7]), x5 = (W[t-6], W[t-5]) and
// x7 = (W[t-2], W[t-1]) it gives (W[t], W[t+1]); W[t+1] needs W[t-1], which x7 already holds.
VELBRIN_SHA512_INLINE __m256i nextPair(__m256i x0, __m256i x1, __m256i x4, __m256i x5, __m256i x7) {
    // The previous step made x7: this one starts when that one has ended.
    x0 = inOrder(x0, x7);
    const __m256i w15 = _mm256_alignr_epi8(x1, x0, 8);  // (W[t-15], W[t-14])
    const __m256i w7 = _mm256_alignr_epi8(x5, x4, 8);   // (W[t-7], W[t-6])
    __m256i sum = inOrder(_mm256_add_epi64(x0, w7));
    sum = inOrder(_mm256_add_epi64(sum, smallSigma0(w15)));
    return _mm256_add_epi64(sum, smallSigma1(inOrder(x7, sum)));
}

// The sums W[t] + K[t] of both blocks: word t of block `lane` (0 or 1) is at
// 4 * (t / 2) + 2 * lane + t % 2, so the pair (t, t + 1) of both blocks is one 32-byte store.
// Unaligned stores: a 64-bit Windows build cannot rely on a 32-byte aligned stack.
VELBRIN_SHA512_INLINE void storeSum(uint64_t *wk, const uint64_t *k512, int t, __m256i x) {
    const __m256i k =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(k512 + t)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(wk + 2 * t), _mm256_add_epi64(x, k));
}

// Words 2k and 2k + 1 of the blocks at p and q, byte-swapped, as pair k of the ring; their sums with
// K go to wk.
VELBRIN_SHA512_INLINE __m256i loadPair(const uint8_t *p, const uint8_t *q, int k, __m256i swap, uint64_t *wk,
                                       const uint64_t *k512) {
    const __m256i two = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 16 * k)), 1);
    const __m256i x = _mm256_shuffle_epi8(two, swap);
    storeSum(wk, k512, 2 * k, x);
    return x;
}

// Where the rounds find word t, counted from the first block's sums (the second block's are two
// further on).
constexpr int at(int t) {
    return 4 * (t / 2) + t % 2;
}

// One round with the working words renamed instead of moved: h takes T1 + T2 and d takes d + T1.
// Ch(e, f, g) = (e & f) + (~e & g) (the two never share a bit): BMI1's and-not gives the second
// without a copy, and both terms are ready one step after e. Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)),
// where b ^ c is the previous round's a ^ b: `bc` carries it.
// `w` points at the sums of the rounds being run, t counts from there.
#define VELBRIN_SHA512_ROUND(a, b, c, d, e, f, g, h, t)                                                   \
    do {                                                                                                  \
        const uint64_t t1 = h + w[at(t)] + (ror(e, 14) ^ ror(e, 18) ^ ror(e, 41)) + ((e & f) + (~e & g)); \
        const uint64_t ab = a ^ b;                                                                        \
        d += t1;                                                                                          \
        h = t1 + (ror(a, 28) ^ ror(a, 34) ^ ror(a, 39)) + (b ^ (ab & bc));                                \
        bc = ab;                                                                                          \
    } while (0)

// Step m of a run of schedule steps: the next pair of message words into ring slot X0 (see
// nextPair), and its sums with K to s + 4 m (the layout of wk), whose constants are at k + 2 m.
#define VELBRIN_SHA512_SCHEDULE(X0, X1, X4, X5, X7, m) \
    do {                                               \
        X0 = nextPair(X0, X1, X4, X5, X7);             \
        storeSum(s, k, 2 * (m), X0);                   \
    } while (0)
// Words 0..15 of the blocks at `first` and `second` into the ring, their sums with K to s.
#define VELBRIN_SHA512_LOAD_RING(first, second)                                     \
    do {                                                                            \
        const uint8_t *const p0 = (first), *const p1 = (second);                    \
        x0 = loadPair(p0, p1, 0, swap, s, k), x1 = loadPair(p0, p1, 1, swap, s, k); \
        x2 = loadPair(p0, p1, 2, swap, s, k), x3 = loadPair(p0, p1, 3, swap, s, k); \
        x4 = loadPair(p0, p1, 4, swap, s, k), x5 = loadPair(p0, p1, 5, swap, s, k); \
        x6 = loadPair(p0, p1, 6, swap, s, k), x7 = loadPair(p0, p1, 7, swap, s, k); \
    } while (0)

// Four steps, half way around the ring.
#define VELBRIN_SHA512_STEP0 VELBRIN_SHA512_SCHEDULE(x0, x1, x4, x5, x7, 0)
#define VELBRIN_SHA512_STEP1 VELBRIN_SHA512_SCHEDULE(x1, x2, x5, x6, x0, 1)
#define VELBRIN_SHA512_STEP2 VELBRIN_SHA512_SCHEDULE(x2, x3, x6, x7, x1, 2)
#define VELBRIN_SHA512_STEP3 VELBRIN_SHA512_SCHEDULE(x3, x4, x7, x0, x2, 3)
// After four steps the other half of the ring is the older one: the names swap halves, so that
// the same four steps continue (the compiler moves registers or renames).
#define VELBRIN_SHA512_TURN_RING()                                              \
    do {                                                                        \
        const __m256i y0 = x0, y1 = x1, y2 = x2, y3 = x3;                       \
        x0 = x4, x1 = x5, x2 = x6, x3 = x7, x4 = y0, x5 = y1, x6 = y2, x7 = y3; \
    } while (0)

// Keeps the compiler from carrying the sums from the vector registers to the rounds (extracting each
// word costs more than the load from memory): the rounds read wk from memory, after the stores before
// the fence (wk is handed to an empty asm statement once, so the compiler knows the fence may read it).
// The constants' address passes through it too, so that their loads stay where they are used instead
// of being hoisted out of the block loop into registers that would spill.
#define VELBRIN_SHA512_FENCE() __asm__ volatile("" : "+r"(k) : : "memory")

// Eight rounds (starting at t), the names turning once around, with a schedule step after the fourth
// and after the eighth.
#define VELBRIN_SHA512_ROUNDS8(t, S0, S1)                      \
    do {                                                       \
        VELBRIN_SHA512_ROUND(a, b, c, d, e, f, g, h, (t) + 0); \
        VELBRIN_SHA512_ROUND(h, a, b, c, d, e, f, g, (t) + 1); \
        VELBRIN_SHA512_ROUND(g, h, a, b, c, d, e, f, (t) + 2); \
        VELBRIN_SHA512_ROUND(f, g, h, a, b, c, d, e, (t) + 3); \
        S0;                                                    \
        VELBRIN_SHA512_ROUND(e, f, g, h, a, b, c, d, (t) + 4); \
        VELBRIN_SHA512_ROUND(d, e, f, g, h, a, b, c, (t) + 5); \
        VELBRIN_SHA512_ROUND(c, d, e, f, g, h, a, b, (t) + 6); \
        VELBRIN_SHA512_ROUND(b, c, d, e, f, g, h, a, (t) + 7); \
        S1;                                                    \
    } while (0)

__attribute__((target("avx2,bmi,bmi2"))) void compressAvx2(uint64_t hv[8], const uint8_t *p, size_t blocks) {
    // Reverses the bytes of each 64-bit word: the message is big-endian.
    const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                                          7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    // The sums of a pair of blocks, and of the next pair while the second block of this one runs.
    alignas(16) uint64_t wk[2][160];
    __asm__ volatile("" : : "r"(wk) : "memory");
    uint64_t a = hv[0], b = hv[1], c = hv[2], d = hv[3], e = hv[4], f = hv[5], g = hv[6], h = hv[7];

    // Each block's 80 rounds run with sixteen schedule steps among them: the first block of a pair
    // makes the words 48..79 of both blocks, the second block the words 16..47 of the next pair, so
    // the vector work is spread evenly over all rounds. The first pair's words 16..47 are made here.
    // The rounds are loops, not unrolled: the code then fits the processor's cache of decoded
    // instructions, and decoding does not limit it.
    const uint64_t *k = Sha2::K512;
    uint64_t *s = wk[0];
    VELBRIN_SHA512_FENCE();
    __m256i x0, x1, x2, x3, x4, x5, x6, x7;
    // A lone last block is scheduled in both halves; the second copy is not used.
    VELBRIN_SHA512_LOAD_RING(p, blocks > 1 ? p + 128 : p);
    s += 32, k += 16;
#pragma GCC unroll 1
    for (int i = 0; i < 4; ++i, s += 16, k += 8) {
        VELBRIN_SHA512_STEP0;
        VELBRIN_SHA512_STEP1;
        VELBRIN_SHA512_STEP2;
        VELBRIN_SHA512_STEP3;
        VELBRIN_SHA512_TURN_RING();
    }

    uint64_t *pair = wk[0], *next = wk[1];
    const uint64_t *w = pair;  // the sums the rounds read: word t at w[at(t)]
    bool second = false;
    for (;;) {
        uint64_t bc = b ^ c;
#pragma GCC unroll 1
        for (int i = 0; i < 4; ++i, w += 32, s += 16, k += 8) {
            VELBRIN_SHA512_FENCE();
            VELBRIN_SHA512_ROUNDS8(0, VELBRIN_SHA512_STEP0, VELBRIN_SHA512_STEP1);
            VELBRIN_SHA512_ROUNDS8(8, VELBRIN_SHA512_STEP2, VELBRIN_SHA512_STEP3);
            VELBRIN_SHA512_TURN_RING();
        }
        VELBRIN_SHA512_FENCE();
        VELBRIN_SHA512_ROUNDS8(0, (void)0, (void)0);
        VELBRIN_SHA512_ROUNDS8(8, (void)0, (void)0);
        a = hv[0] += a, b = hv[1] += b, c = hv[2] += c, d = hv[3] += d;
        e = hv[4] += e, f = hv[5] += f, g = hv[6] += g, h = hv[7] += h;
        if (--blocks == 0) break;
        s = next;
        k = Sha2::K512;
        VELBRIN_SHA512_FENCE();
        if (!second) {
            // The second block of the pair; meanwhile the next pair's words 0..47 are made. After
            // the last pair there is none: the steps then work on the old words, never read.
            w = pair + 2;
            if (blocks > 1) VELBRIN_SHA512_LOAD_RING(p + 256, blocks > 2 ? p + 384 : p + 256);
            s += 32, k += 16;
        } else {
            // The first block of the next pair: its words 16..47 are made, the steps make the rest.
            std::swap(pair, next);
            w = pair;
            s = pair + 96, k += 48;
            p += 256;
        }
        second = !second;
    }
}

#undef VELBRIN_SHA512_LOAD_RING
#undef VELBRIN_SHA512_STEP0
#undef VELBRIN_SHA512_STEP1
#undef VELBRIN_SHA512_STEP2
#undef VELBRIN_SHA512_STEP3
#undef VELBRIN_SHA512_TURN_RING
#undef VELBRIN_SHA512_ROUNDS8
#undef VELBRIN_SHA512_SCHEDULE
#undef VELBRIN_SHA512_ROUND
#undef VELBRIN_SHA512_FENCE
#undef VELBRIN_SHA512_INLINE

}  // namespace
#endif

bool Sha512Avx2::available() {
#ifdef VELBRIN_SHA512_AVX2
    return CpuFeatures::has(CpuFeatures::kAvx2 | CpuFeatures::kBmi1 | CpuFeatures::kBmi2);
#else
    return false;
#endif
}

void Sha512Avx2::blocks(uint64_t h[8], const uint8_t *data, size_t blocks) {
#ifdef VELBRIN_SHA512_AVX2
    // The vector code reads the first block before it counts: no blocks, nothing to read.
    if (blocks > 0) compressAvx2(h, data, blocks);
#else
    (void)h, (void)data, (void)blocks;
#endif
}
