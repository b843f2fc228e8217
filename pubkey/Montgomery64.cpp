#include "pubkey/Montgomery64.h"

#include <cstring>
#include <vector>

#include "pubkey/mp_int.h"

#if defined(__SIZEOF_INT128__)
#define VELBRIN_MONT64 1
#endif
#if defined(VELBRIN_MONT64) && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define VELBRIN_MONT64_ADX 1
#include <cpuid.h>
#include <x86intrin.h>

#include "core/CpuFeatures.h"
#endif

namespace {

#if defined(__GNUC__) || defined(__clang__)
// Hides a mask's value from the optimiser, so a select written with masks is not turned into a branch.
inline uint64_t opaque(uint64_t v) {
    __asm__("" : "+r"(v));
    return v;
}
#else
inline uint64_t opaque(uint64_t v) {
    return v;
}
#endif

// Overwrites key-dependent words so they do not outlive the operation.
void wipe(uint64_t *p, size_t count) {
    volatile uint64_t *v = p;
    for (size_t i = 0; i < count; ++i) v[i] = 0;
}

// v (below 2^(64 count)) into count limbs.
void toLimbs(const mp_int *v, uint64_t *out, int32_t count) {
    std::memset(out, 0, sizeof(uint64_t) * (size_t)count);
    for (int32_t k = 0; k < v->used; ++k) {
        const int32_t bit = k * mp_int::kDigitBits;
        const int32_t limb = bit / 64, off = bit % 64;
        const uint64_t d = v->digits[k];
        if (limb < count) out[limb] |= d << off;
        if (off > 64 - mp_int::kDigitBits && limb + 1 < count) out[limb + 1] |= d >> (64 - off);
    }
}

void fromLimbs(const uint64_t *in, int32_t count, mp_int *Y) {
    const int32_t digits = (count * 64 + mp_int::kDigitBits - 1) / mp_int::kDigitBits;
    mp_int t(digits);
    for (int32_t k = 0; k < digits; ++k) {
        const int32_t bit = k * mp_int::kDigitBits;
        const int32_t limb = bit / 64, off = bit % 64;
        uint64_t d = in[limb] >> off;
        if (off > 64 - mp_int::kDigitBits && limb + 1 < count) d |= in[limb + 1] << (64 - off);
        t.digits[k] = (uint32_t)d & mp_int::kDigitMask;
    }
    t.used = digits;
    mp_int::clamp(&t);
    mp_int::exchange(&t, Y);
}

#ifdef VELBRIN_MONT64
typedef unsigned __int128 u128;

// Montgomery product by rows with the reduction folded into each row (one pass per limb of b): t
// stays below 2n, and out = t - n unless that borrows, chosen by mask. Written once for a count known
// at compile time (fully unrolled for the RSA sizes) and for any count.
template <int32_t kFixed>
inline __attribute__((always_inline)) void productBody(const uint64_t *a, const uint64_t *b,
                                                       const uint64_t *n, uint64_t n0inv, int32_t count,
                                                       uint64_t *out) {
    const int32_t len = kFixed > 0 ? kFixed : count;
    uint64_t t[(kFixed > 0 ? kFixed : Montgomery64::kMaxLimbs) + 1];
    for (int32_t j = 0; j <= len; ++j) t[j] = 0;
    for (int32_t i = 0; i < len; ++i) {
        // t += a b[i]
        const uint64_t bi = b[i];
        uint64_t c = 0;
        for (int32_t j = 0; j < len; ++j) {
            const u128 u = (u128)a[j] * bi + t[j] + c;
            t[j] = (uint64_t)u;
            c = (uint64_t)(u >> 64);
        }
        const u128 top = (u128)t[len] + c;
        t[len] = (uint64_t)top;
        const uint64_t over = (uint64_t)(top >> 64);
        // t = (t + m n) / 2^64 with m making the low word vanish
        const uint64_t m = t[0] * n0inv;
        c = (uint64_t)(((u128)m * n[0] + t[0]) >> 64);
        for (int32_t j = 1; j < len; ++j) {
            const u128 u = (u128)m * n[j] + t[j] + c;
            t[j - 1] = (uint64_t)u;
            c = (uint64_t)(u >> 64);
        }
        const u128 s = (u128)t[len] + c;
        t[len - 1] = (uint64_t)s;
        t[len] = over + (uint64_t)(s >> 64);
    }
    uint64_t d[(kFixed > 0 ? kFixed : Montgomery64::kMaxLimbs)];
    uint64_t borrow = 0;
    for (int32_t j = 0; j < len; ++j) {
        const u128 r = (u128)t[j] - n[j] - borrow;
        d[j] = (uint64_t)r;
        borrow = (uint64_t)(r >> 64) & 1;
    }
    // t - n borrowed overall when the top word cannot cover the borrow: then t itself is the result.
    const uint64_t keepT = opaque(0 - (uint64_t)(borrow > t[len]));
    for (int32_t j = 0; j < len; ++j) out[j] = (t[j] & keepT) | (d[j] & ~keepT);
}

void product8(const uint64_t *a, const uint64_t *b, const uint64_t *n, uint64_t n0inv, int32_t,
              uint64_t *out) {
    productBody<8>(a, b, n, n0inv, 8, out);
}
void product16(const uint64_t *a, const uint64_t *b, const uint64_t *n, uint64_t n0inv, int32_t,
               uint64_t *out) {
    productBody<16>(a, b, n, n0inv, 16, out);
}
void product32(const uint64_t *a, const uint64_t *b, const uint64_t *n, uint64_t n0inv, int32_t,
               uint64_t *out) {
    productBody<32>(a, b, n, n0inv, 32, out);
}
void productAny(const uint64_t *a, const uint64_t *b, const uint64_t *n, uint64_t n0inv, int32_t count,
                uint64_t *out) {
    productBody<0>(a, b, n, n0inv, count, out);
}
#endif

#ifdef VELBRIN_MONT64_ADX
// t[0..7] += v[0..7] x + carry, returning the word carried out (the sum always fits nine words).
// mulx leaves the flags alone, so the low halves ride on one carry chain (adcx) and the high halves
// of the previous column on another (adox), with no carry kept in a register between columns.
#define VELBRIN_ADX_STEP(off, hin, hout)   \
    "mulxq " off "(%[v]), %[lo], %[" #hout \
    "]\n\t"                                \
    "adcxq " off                           \
    "(%[t]), %[lo]\n\t"                    \
    "adoxq %[" #hin                        \
    "], %[lo]\n\t"                         \
    "movq %[lo], " off "(%[t])\n\t"
#define VELBRIN_ADX_EIGHT(base)                                                 \
    VELBRIN_ADX_STEP(#base "+0", h0, h1)                                        \
    VELBRIN_ADX_STEP(#base "+8", h1, h0)                                        \
    VELBRIN_ADX_STEP(#base "+16", h0, h1)                                       \
    VELBRIN_ADX_STEP(#base "+24", h1, h0)                                       \
    VELBRIN_ADX_STEP(#base "+32", h0, h1)                                       \
    VELBRIN_ADX_STEP(#base "+40", h1, h0) VELBRIN_ADX_STEP(#base "+48", h0, h1) \
        VELBRIN_ADX_STEP(#base "+56", h1, h0)
#define VELBRIN_ADX_ROW(steps, last)                                                      \
    uint64_t lo, h0 = carry, h1 = 0;                                                      \
    __asm__("xorl %k[lo], %k[lo]\n\t" /* clears CF and OF */ steps "adcxq %[z], %[" #last \
            "]\n\t"                                                                       \
            "adoxq %[z], %[" #last "]\n\t"                                                \
            : [lo] "=&r"(lo), [h0] "+&r"(h0), [h1] "+&r"(h1)                              \
            : [t] "r"(t), [v] "r"(v), "d"(x), [z] "r"((uint64_t)0)                        \
            : "cc", "memory");                                                            \
    return last
#define VELBRIN_ADX_1 VELBRIN_ADX_STEP("0", h0, h1)
#define VELBRIN_ADX_2 VELBRIN_ADX_1 VELBRIN_ADX_STEP("8", h1, h0)
#define VELBRIN_ADX_3 VELBRIN_ADX_2 VELBRIN_ADX_STEP("16", h0, h1)
#define VELBRIN_ADX_4 VELBRIN_ADX_3 VELBRIN_ADX_STEP("24", h1, h0)
#define VELBRIN_ADX_5 VELBRIN_ADX_4 VELBRIN_ADX_STEP("32", h0, h1)
#define VELBRIN_ADX_6 VELBRIN_ADX_5 VELBRIN_ADX_STEP("40", h1, h0)
#define VELBRIN_ADX_7 VELBRIN_ADX_6 VELBRIN_ADX_STEP("48", h0, h1)

inline __attribute__((always_inline)) uint64_t addMulEight(uint64_t *t, const uint64_t *v, uint64_t x,
                                                           uint64_t carry) {
    VELBRIN_ADX_ROW(VELBRIN_ADX_EIGHT(0), h0);
}
inline __attribute__((always_inline)) uint64_t addMulSixteen(uint64_t *t, const uint64_t *v, uint64_t x,
                                                             uint64_t carry) {
    VELBRIN_ADX_ROW(VELBRIN_ADX_EIGHT(0) VELBRIN_ADX_EIGHT(64), h0);
}
// t[0..15] = v[0..15] x, returning the top word: the first row of a product, which has nothing to add
// to, so only the chain of high halves (adox) runs.
#define VELBRIN_MUL_STEP(off, hin, hout)   \
    "mulxq " off "(%[v]), %[lo], %[" #hout \
    "]\n\t"                                \
    "adoxq %[" #hin                        \
    "], %[lo]\n\t"                         \
    "movq %[lo], " off "(%[t])\n\t"
#define VELBRIN_MUL_EIGHT(base)                                                     \
    VELBRIN_MUL_STEP(#base "+0", h0, h1)                                            \
    VELBRIN_MUL_STEP(#base "+8", h1, h0)                                            \
    VELBRIN_MUL_STEP(#base "+16", h0, h1) VELBRIN_MUL_STEP(#base "+24", h1, h0)     \
        VELBRIN_MUL_STEP(#base "+32", h0, h1) VELBRIN_MUL_STEP(#base "+40", h1, h0) \
            VELBRIN_MUL_STEP(#base "+48", h0, h1) VELBRIN_MUL_STEP(#base "+56", h1, h0)
inline __attribute__((always_inline)) uint64_t mulSixteen(uint64_t *t, const uint64_t *v, uint64_t x) {
    uint64_t carry = 0;
    VELBRIN_ADX_ROW(VELBRIN_MUL_EIGHT(0) VELBRIN_MUL_EIGHT(64), h0);
}
#undef VELBRIN_MUL_EIGHT
#undef VELBRIN_MUL_STEP
// The same for len below 8 (the ends of rows, the short rows of a square), each length unrolled.
inline __attribute__((always_inline)) uint64_t addMulShort(uint64_t *t, const uint64_t *v, uint64_t x,
                                                           int32_t len, uint64_t carry) {
    switch (len) {
        case 1: {
            VELBRIN_ADX_ROW(VELBRIN_ADX_1, h1);
        }
        case 2: {
            VELBRIN_ADX_ROW(VELBRIN_ADX_2, h0);
        }
        case 3: {
            VELBRIN_ADX_ROW(VELBRIN_ADX_3, h1);
        }
        case 4: {
            VELBRIN_ADX_ROW(VELBRIN_ADX_4, h0);
        }
        case 5: {
            VELBRIN_ADX_ROW(VELBRIN_ADX_5, h1);
        }
        case 6: {
            VELBRIN_ADX_ROW(VELBRIN_ADX_6, h0);
        }
        case 7: {
            VELBRIN_ADX_ROW(VELBRIN_ADX_7, h1);
        }
        default:
            return carry;
    }
}
#undef VELBRIN_ADX_1
#undef VELBRIN_ADX_2
#undef VELBRIN_ADX_3
#undef VELBRIN_ADX_4
#undef VELBRIN_ADX_5
#undef VELBRIN_ADX_6
#undef VELBRIN_ADX_7
#undef VELBRIN_ADX_ROW
#undef VELBRIN_ADX_EIGHT
#undef VELBRIN_ADX_STEP

// t[0..count-1] += v[0..count-1] x, returning the word carried out.
inline __attribute__((always_inline)) uint64_t addMulRow(uint64_t *t, const uint64_t *v, uint64_t x,
                                                         int32_t count) {
    uint64_t carry = 0;
    int32_t j = 0;
    for (; j + 16 <= count; j += 16) carry = addMulSixteen(t + j, v + j, x, carry);
    for (; j + 8 <= count; j += 8) carry = addMulEight(t + j, v + j, x, carry);
    return addMulShort(t + j, v + j, x, count - j, carry);
}

// w[0..2 count - 1] (below n 2^(64 count)) times 2^-(64 count) mod n into out: one reduction row per
// low word, its carry kept apart in a one-bit word (so no carry runs a data-dependent distance); the
// top half is then below 2n, and the masked subtraction finishes it.
template <int32_t kFixed>
inline __attribute__((always_inline)) void reduceAdx(uint64_t *w, const uint64_t *n, uint64_t n0inv,
                                                     int32_t count, uint64_t *out) {
    uint64_t high = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t c = addMulRow(w + i, n, w[i] * n0inv, count);
        const u128 s = (u128)w[i + count] + c + high;
        w[i + count] = (uint64_t)s;
        high = (uint64_t)(s >> 64);
    }
    const uint64_t *t = w + count;
    uint64_t d[kFixed > 0 ? kFixed : Montgomery64::kMaxLimbs];
    unsigned char borrow = 0;
    for (int32_t j = 0; j < count; ++j) {
        unsigned long long r;
        borrow = _subborrow_u64(borrow, t[j], n[j], &r);
        d[j] = r;
    }
    const uint64_t keepT = opaque(0 - (uint64_t)(borrow > high));
    for (int32_t j = 0; j < count; ++j) out[j] = (t[j] & keepT) | (d[j] & ~keepT);
}

// The same product in separate passes on a double-length column array: the full product a b row by
// row, then the reduction. A square (a == b) forms each cross product a[i] a[j] once, doubles the
// sum and adds the squares of the limbs: about half the multiplications of the first pass. Up to 16
// limbs the plain rows measured faster (the short rows cost more than they save there).
template <int32_t kFixed>
void productAdxBody(const uint64_t *a, const uint64_t *b, const uint64_t *n, uint64_t n0inv, int32_t count,
                    uint64_t *out) {
    if (kFixed > 0) count = kFixed;
    uint64_t w[2 * (kFixed > 0 ? kFixed : Montgomery64::kMaxLimbs)];
    if (kFixed == 16) {
        // Row 0 sets w[0..16]; row i adds into w[i..i+15] and sets w[i+16], so nothing needs zeroing.
        w[16] = mulSixteen(w, a, b[0]);
        for (int32_t i = 1; i < 16; ++i) w[i + 16] = addMulSixteen(w + i, a, b[i], 0);
        reduceAdx<kFixed>(w, n, n0inv, count, out);
        return;
    }
    for (int32_t j = 0; j < 2 * count; ++j) w[j] = 0;
    if (a != b || count <= 16) {
        for (int32_t i = 0; i < count; ++i) w[i + count] = addMulRow(w + i, a, b[i], count);
    } else {
        for (int32_t i = 0; i + 1 < count; ++i)
            w[i + count] = addMulRow(w + 2 * i + 1, a + i + 1, a[i], count - 1 - i);
        // w = 2 w + the limb squares in one carry pass (the cross sum is below 2^(128 count - 1)).
        unsigned char carry = 0;
        uint64_t spill = 0;
        for (int32_t i = 0; i < count; ++i) {
            const u128 sq = (u128)a[i] * a[i];
            const uint64_t lo2 = (w[2 * i] << 1) | spill, hi2 = (w[2 * i + 1] << 1) | (w[2 * i] >> 63);
            spill = w[2 * i + 1] >> 63;
            unsigned long long lo, hi;
            carry = _addcarry_u64(carry, lo2, (uint64_t)sq, &lo);
            carry = _addcarry_u64(carry, hi2, (uint64_t)(sq >> 64), &hi);
            w[2 * i] = lo;
            w[2 * i + 1] = hi;
        }
    }
    reduceAdx<kFixed>(w, n, n0inv, count, out);
}

void productAdx(const uint64_t *a, const uint64_t *b, const uint64_t *n, uint64_t n0inv, int32_t count,
                uint64_t *out) {
    switch (count) {
        case 16:
            return productAdxBody<16>(a, b, n, n0inv, count, out);
        case 32:
            return productAdxBody<32>(a, b, n, n0inv, count, out);
        default:
            return productAdxBody<0>(a, b, n, n0inv, count, out);
    }
}

bool haveAdx() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 19)) != 0;
}
const bool g_adx = haveAdx();
#endif

// Window width for an exponent of this many bits: fewer table products against fewer window products.
int32_t windowWidth(int32_t bits) {
    if (bits <= 32) return 2;
    if (bits <= 160) return 4;
    if (bits <= 1536) return 5;
    return 6;
}

// Bits [pos, pos + w) of the limbs x (w < 64), zero past the top.
uint32_t windowAt(const uint64_t *x, int32_t limbs, int32_t pos, int32_t w) {
    const int32_t limb = pos / 64, off = pos % 64;
    uint64_t v = limb < limbs ? x[limb] >> off : 0;
    if (off + w > 64 && limb + 1 < limbs) v |= x[limb + 1] << (64 - off);
    return (uint32_t)(v & ((1u << w) - 1));
}

// dst = entry v of a table of `entries` values of c limbs each. Every entry is read, and the wanted
// one kept by mask, so the memory touched does not depend on v. The sums are built four limbs at a
// time in registers (the table and dst never overlap), which lets the compiler use vector registers.
void pickEntry(const uint64_t *__restrict table, int32_t entries, size_t c, uint32_t v,
               uint64_t *__restrict dst) {
    size_t j = 0;
    for (; j + 4 <= c; j += 4) {
        uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int32_t k = 0; k < entries; ++k) {
            const uint64_t mask = opaque(0 - (uint64_t)((((uint64_t)(uint32_t)k ^ v) - 1) >> 63));
            const uint64_t *e = table + c * (size_t)k + j;
            s0 |= e[0] & mask;
            s1 |= e[1] & mask;
            s2 |= e[2] & mask;
            s3 |= e[3] & mask;
        }
        dst[j] = s0;
        dst[j + 1] = s1;
        dst[j + 2] = s2;
        dst[j + 3] = s3;
    }
    for (; j < c; ++j) {
        uint64_t s0 = 0;
        for (int32_t k = 0; k < entries; ++k) {
            const uint64_t mask = opaque(0 - (uint64_t)((((uint64_t)(uint32_t)k ^ v) - 1) >> 63));
            s0 |= table[c * (size_t)k + j] & mask;
        }
        dst[j] = s0;
    }
}

}  // namespace

uint64_t Montgomery64::negInverse(uint64_t n0) {
    uint64_t x = n0;  // n0 x n0 = 1 mod 8 for odd n0: three bits to start
    for (int i = 0; i < 5; ++i) x *= 2 - n0 * x;
    return 0 - x;
}

namespace {

typedef void (*ProductFn)(const uint64_t *, const uint64_t *, const uint64_t *, uint64_t, int32_t,
                          uint64_t *);

// The product for this limb count on this processor, picked once per exponentiation.
ProductFn productFor(int32_t count) {
#ifdef VELBRIN_MONT64
#ifdef VELBRIN_MONT64_ADX
    if (g_adx && CpuFeatures::has(CpuFeatures::kBmi2)) return productAdx;
#endif
    switch (count) {
        case 8:
            return product8;
        case 16:
            return product16;
        case 32:
            return product32;
        default:
            return productAny;
    }
#else
    (void)count;
    return nullptr;
#endif
}

}  // namespace

void Montgomery64::product(const uint64_t *a, const uint64_t *b, const uint64_t *n, uint64_t n0inv,
                           int32_t count, uint64_t *out) {
    ProductFn fn = productFor(count);
    if (fn) fn(a, b, n, n0inv, count, out);
}

bool Montgomery64::usable(const mp_int *P) {
#ifdef VELBRIN_MONT64
    if (P->sign == MP_NEGATIVE || !mp_int::isOdd(P) || mp_int::compareDigit(P, 1) != MP_GREATER) return false;
    return mp_int::countBits(P) <= 64 * kMaxLimbs;
#else
    (void)P;
    return false;
#endif
}

bool Montgomery64::preferred(const mp_int *P) {
#ifdef VELBRIN_MONT64_ADX
    return usable(P) && g_adx && CpuFeatures::has(CpuFeatures::kBmi2) &&
           mp_int::countBits(P) <= 64 * kPreferredLimbs;
#else
    (void)P;
    return false;
#endif
}

bool Montgomery64::preferredForPublic(const mp_int *P) {
#ifdef VELBRIN_MONT64_ADX
    return usable(P) && g_adx && CpuFeatures::has(CpuFeatures::kBmi2);
#else
    (void)P;
    return false;
#endif
}

int32_t Montgomery64::radixSquared(const mp_int *P, mp_int *R2) {
    if (!usable(P)) return MP_BAD_VALUE;
    const int32_t limbs = (mp_int::countBits(P) + 63) / 64;
    mp_int t;
    mp_int::setPowerOfTwo(&t, 2 * 64 * limbs);
    return mp_int::mod(&t, P, R2);
}

int32_t Montgomery64::exptmod(const mp_int *G, const mp_int *X, const mp_int *P, const mp_int *R2,
                              int32_t expBits, mp_int *Y) {
    if (!usable(P) || G->sign == MP_NEGATIVE || X->sign == MP_NEGATIVE || R2->sign == MP_NEGATIVE ||
        mp_int::compareMagnitude(R2, P) != MP_LESS)
        return MP_BAD_VALUE;
    const int32_t count = (mp_int::countBits(P) + 63) / 64;
    const int32_t xBits = mp_int::countBits(X);
    if (expBits < xBits) expBits = xBits;
    if (expBits < 1) expBits = 1;
    const int32_t w = windowWidth(expBits);
    const int32_t entries = 1 << w;
    const int32_t xLimbs = (expBits + 63) / 64;

    mp_int g;
    int32_t rc = mp_int::mod(G, P, &g);
    if (rc != MP_OK) return rc;

    // One array for everything key-dependent, wiped before release: modulus, R^2, the exponent,
    // the running value, the picked entry, and the window table.
    const size_t c = (size_t)count;
    std::vector<uint64_t> store(c * (size_t)(4 + entries) + (size_t)xLimbs, 0);
    uint64_t *n = store.data(), *r2 = n + c, *acc = r2 + c, *pick = acc + c, *table = pick + c;
    uint64_t *x = table + c * (size_t)entries;
    toLimbs(P, n, count);
    toLimbs(R2, r2, count);
    toLimbs(X, x, xLimbs);
    const uint64_t n0inv = negInverse(n[0]);
    const ProductFn product = productFor(count);

    // table[0] = R mod P (1 in Montgomery form), table[1] = g R mod P, table[k] = table[k-1] table[1].
    uint64_t *one = table, *base = table + c;
    std::memset(acc, 0, sizeof(uint64_t) * c);
    acc[0] = 1;
    product(acc, r2, n, n0inv, count, one);
    toLimbs(&g, acc, count);
    product(acc, r2, n, n0inv, count, base);
    for (int32_t k = 2; k < entries; ++k)
        product(table + c * (size_t)(k - 1), base, n, n0inv, count, table + c * (size_t)k);

    // The entry for window value v: every entry is read, and the wanted one kept by mask.
    auto select = [&](uint32_t v, uint64_t *dst) { pickEntry(table, entries, c, v, dst); };

    const int32_t windows = (expBits + w - 1) / w;
    int32_t pos = (windows - 1) * w;
    select(windowAt(x, xLimbs, pos, w), acc);
    while (pos > 0) {
        pos -= w;
        for (int32_t k = 0; k < w; ++k) product(acc, acc, n, n0inv, count, acc);
        select(windowAt(x, xLimbs, pos, w), pick);
        product(acc, pick, n, n0inv, count, acc);
    }
    // Out of the Montgomery form: a product with plain 1.
    std::memset(pick, 0, sizeof(uint64_t) * c);
    pick[0] = 1;
    product(acc, pick, n, n0inv, count, acc);
    fromLimbs(acc, count, Y);
    wipe(store.data(), store.size());
    mp_int::zero(&g);
    return MP_OK;
}

int32_t Montgomery64::exptmodPublic(const mp_int *G, const mp_int *X, const mp_int *P, const mp_int *R2,
                                    mp_int *Y) {
    if (!usable(P) || G->sign == MP_NEGATIVE || X->sign == MP_NEGATIVE || R2->sign == MP_NEGATIVE ||
        mp_int::compareMagnitude(R2, P) != MP_LESS)
        return MP_BAD_VALUE;
    const int32_t count = (mp_int::countBits(P) + 63) / 64;
    const int32_t xBits = mp_int::countBits(X);
    mp_int g;
    int32_t rc = mp_int::mod(G, P, &g);
    if (rc != MP_OK) return rc;
    if (xBits == 0) {
        // G^0 is 1, which modulo P is 1 (P is above 1).
        mp_int::set(Y, 1);
        return MP_OK;
    }
    const size_t c = (size_t)count;
    std::vector<uint64_t> store(c * 4, 0);
    uint64_t *n = store.data(), *r2 = n + c, *acc = r2 + c, *base = acc + c;
    toLimbs(P, n, count);
    toLimbs(R2, r2, count);
    toLimbs(&g, acc, count);
    const uint64_t n0inv = negInverse(n[0]);
    const ProductFn product = productFor(count);
    // base = g R mod P; the top bit of X starts the running value at base.
    product(acc, r2, n, n0inv, count, base);
    std::memcpy(acc, base, sizeof(uint64_t) * c);
    for (int32_t bit = xBits - 2; bit >= 0; --bit) {
        product(acc, acc, n, n0inv, count, acc);
        if ((X->digits[bit / mp_int::kDigitBits] >> (bit % mp_int::kDigitBits)) & 1)
            product(acc, base, n, n0inv, count, acc);
    }
    // Out of the Montgomery form: a product with plain 1.
    std::memset(base, 0, sizeof(uint64_t) * c);
    base[0] = 1;
    product(acc, base, n, n0inv, count, acc);
    fromLimbs(acc, count, Y);
    // The base may be a secret (a padded key being encrypted): wiped as the other forms wipe theirs.
    wipe(store.data(), store.size());
    mp_int::zero(&g);
    return MP_OK;
}

int32_t Montgomery64::mulmod(const mp_int *A, const mp_int *B, const mp_int *P, const mp_int *R2, mp_int *Y) {
    if (!usable(P) || A->sign == MP_NEGATIVE || B->sign == MP_NEGATIVE || R2->sign == MP_NEGATIVE ||
        mp_int::compareMagnitude(A, P) != MP_LESS || mp_int::compareMagnitude(B, P) != MP_LESS ||
        mp_int::compareMagnitude(R2, P) != MP_LESS)
        return MP_BAD_VALUE;
    const int32_t count = (mp_int::countBits(P) + 63) / 64;
    const size_t c = (size_t)count;
    std::vector<uint64_t> store(c * 4, 0);
    uint64_t *n = store.data(), *r2 = n + c, *a = r2 + c, *b = a + c;
    toLimbs(P, n, count);
    toLimbs(R2, r2, count);
    toLimbs(A, a, count);
    toLimbs(B, b, count);
    const uint64_t n0inv = negInverse(n[0]);
    const ProductFn product = productFor(count);
    product(a, b, n, n0inv, count, a);   // a b R^-1
    product(a, r2, n, n0inv, count, a);  // a b
    fromLimbs(a, count, Y);
    wipe(store.data(), store.size());
    return MP_OK;
}
