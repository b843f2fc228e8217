// Products and squares: column-wise (Comba) for small operands, schoolbook rows when the columns
// would not fit, Karatsuba and Toom-Cook 3-way for large ones. mul and sqr choose by size. Also the
// fused Montgomery product the exponentiation steps with, sharing the processor dispatch.
#include <cstring>

#include "pubkey/mp_int.h"

const int32_t karatsubaMulCutoff = 80;
const int32_t karatsubaSqrCutoff = 120;
const int32_t toomMulCutoff = 350;
const int32_t toomSqrCutoff = 400;

namespace {

inline int32_t minInt(int32_t a, int32_t b) {
    return a < b ? a : b;
}

// Writes n column digits into c (which may be an operand: the columns were formed first), clears the
// digits of c's old value above them and clamps.
void storeColumns(const uint32_t *w, int32_t from, int32_t n, mp_int *c) {
    int32_t oldUsed = c->used;
    uint32_t *pc = c->digits;
    for (int32_t i = from; i < n; ++i) pc[i] = w[i];
    for (int32_t i = n; i < oldUsed; ++i) pc[i] = 0;
    c->used = n;
    mp_int::clamp(c);
}

// a mod 2^(28 n) as a new magnitude, and a shifted down `shift` digits, limited to n digits when n > 0.
void digitSlice(const mp_int *a, int32_t shift, int32_t n, mp_int *out) {
    mp_int::zero(out);
    int32_t avail = a->used - shift;
    if (avail <= 0) return;
    int32_t count = (n > 0) ? minInt(n, avail) : avail;
    out->grow(count);
    std::memcpy(out->digits, a->digits + shift, sizeof(uint32_t) * (size_t)count);
    out->used = count;
    out->sign = MP_POSITIVE;
    mp_int::clamp(out);
}

// The two inner loops that dominate exponentiation, written for the vectoriser: the products are
// independent and 28-bit digits leave every 64-bit sum room for 256 of them. On x86-64 a second
// build of each for AVX2 (four 32x32->64 products per instruction) is chosen once at start-up.
#if defined(__GNUC__) && !defined(__clang__)
#define VELBRIN_MP_O3 __attribute__((optimize("O3")))
#else
#define VELBRIN_MP_O3
#endif
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VELBRIN_MP_AVX2 1
#endif

// Loop bodies written once; each build below inlines them under its own target options.
__attribute__((always_inline)) inline uint64_t dotReversedBody(const uint32_t *__restrict x,
                                                               const uint32_t *__restrict y, int32_t count) {
    uint64_t s = 0;
    for (int32_t k = 0; k < count; ++k) s += (uint64_t)x[k] * y[-k];
    return s;
}

__attribute__((always_inline)) inline void addRowMultipleBody(uint64_t *__restrict w,
                                                              const uint32_t *__restrict n, uint32_t mu,
                                                              int32_t count) {
    const uint64_t m = mu;
    for (int32_t i = 0; i < count; ++i) w[i] += m * n[i];
}

// Montgomery product of two numbers of exactly `count` digits below n, one digit per 64-bit word
// (zero-padded on both sides, a == b squares): out = a x b x R^-1 mod n with R = 2^(28 count).
// Product and reduction add their digit products into one array of 64-bit columns, four rows at a
// time: each pass over the columns then loads and stores every column once for four products, and
// consecutive passes start four columns apart, on the same 32-byte boundaries their stores used (a
// pass shifted by one column would wait on the previous pass's stores). The carries are propagated
// once at the end. Each column receives at most count products from the product and count from the
// reduction; below kSplitDigits digits that stays under 2^64, above it the product's carries are
// settled before the reduction. The final subtraction of n is selected by a mask, not a branch.
const int32_t kSplitDigits = 120;
const int32_t kPad = mp_int::kMontgomeryPad;

// w[c] += x0 v[c] + x1 v[c-1] + x2 v[c-2] + x3 v[c-3] for c below len (a multiple of eight).
__attribute__((always_inline)) inline void addFourRows(uint64_t *__restrict w, const uint64_t *__restrict v,
                                                       uint32_t x0, uint32_t x1, uint32_t x2, uint32_t x3,
                                                       int32_t len) {
    // 32-bit factors on both sides keep the products single 32x32->64 multiplications.
    const uint64_t m0 = x0, m1 = x1, m2 = x2, m3 = x3;
    for (int32_t c = 0; c < len; ++c) {
        w[c] +=
            m0 * (uint32_t)v[c] + m1 * (uint32_t)v[c - 1] + m2 * (uint32_t)v[c - 2] + m3 * (uint32_t)v[c - 3];
    }
}

template <void (*Rows)(uint64_t *, const uint64_t *, uint32_t, uint32_t, uint32_t, uint32_t, int32_t)>
__attribute__((always_inline)) inline void montgomeryProductBody(const uint64_t *a, const uint64_t *b,
                                                                 const uint64_t *n, int32_t count,
                                                                 uint32_t rho, uint64_t *out) {
    const uint32_t mask = mp_int::kDigitMask;
    const int32_t bits = mp_int::kDigitBits;
    alignas(32) uint64_t w[mp_int::kCombaColumns + 4 * kPad];
    const bool square = a == b;
    const int32_t top = 2 * count;
    for (int32_t i = 0; i < top + 3 * kPad; ++i) w[i] = 0;
    auto round8 = [](int32_t len) { return (len + 7) & ~7; };
    // a, b and n read as zero past count, so the last partial block of four rows needs no test.
    for (int32_t i = 0; i < count; i += 4) {
        uint32_t x0 = (uint32_t)a[i], x1 = (uint32_t)a[i + 1], x2 = (uint32_t)a[i + 2],
                 x3 = (uint32_t)a[i + 3];
        if (square) {
            // Row r adds a[r]^2 at column 2r and 2 a[r] a[k] at r + k for k > r. Columns 2i .. 2i + 7
            // hold the triangle where the rows start; from 2i + 8 on every row is in full flow.
            // Summed in registers first: single adds into the columns keep them from being read back
            // right after narrower stores.
            const uint64_t a0 = x0, a1 = x1, a2 = x2, a3 = x3;
            const uint64_t a4 = (uint32_t)a[i + 4], a5 = (uint32_t)a[i + 5], a6 = (uint32_t)a[i + 6],
                           a7 = (uint32_t)a[i + 7];
            const uint64_t d0 = 2 * a0, d1 = 2 * a1, d2 = 2 * a2, d3 = 2 * a3;
            uint64_t *t = w + 2 * i;
            t[0] += a0 * a0;
            t[1] += d0 * a1;
            t[2] += d0 * a2 + a1 * a1;
            t[3] += d0 * a3 + d1 * a2;
            t[4] += d0 * a4 + d1 * a3 + a2 * a2;
            t[5] += d0 * a5 + d1 * a4 + d2 * a3;
            t[6] += d0 * a6 + d1 * a5 + d2 * a4 + a3 * a3;
            t[7] += d0 * a7 + d1 * a6 + d2 * a5 + d3 * a4;
            int32_t len = count - i - 4;
            if (len > 0) Rows(w + 2 * i + 8, a + i + 8, 2 * x0, 2 * x1, 2 * x2, 2 * x3, round8(len));
        } else {
            Rows(w + i, b, x0, x1, x2, x3, round8(count + 3));
        }
    }
    if (count > kSplitDigits) {
        for (int32_t i = 0; i < top; ++i) {
            w[i + 1] += w[i] >> bits;
            w[i] &= mask;
        }
    }
    // -1/n mod 2^56 from -1/n mod 2^28 by one Newton step, x' = x (2 - n x).
    const uint64_t mask56 = ((uint64_t)1 << (2 * bits)) - 1;
    const uint64_t inv28 = ((uint64_t)1 << bits) - rho;
    const uint64_t n56 = n[0] + (n[1] << bits);
    const uint64_t rho56 = (0 - inv28 * (2 - n56 * inv28)) & mask56;
    // The carry out of each block of four columns goes into the next block's first column here, not
    // through memory, where the next pass reads that column as part of a 32-byte load.
    uint64_t carry = 0;
    int32_t i = 0;
    for (; i < count; i += 4) {
        // The four multipliers are found two at a time: the pair for two rows is the one 56-bit
        // Montgomery multiplier of the two low columns, -(c0 + c1 2^28) / n mod 2^56, which the digit
        // by digit steps would produce too. Rows at or past count take a zero multiplier.
        auto pairOf = [&](uint64_t lo, uint64_t hi, int32_t row, uint32_t *m) {
            uint64_t pair = ((lo + (hi << bits)) * rho56) & mask56;
            m[0] = row < count ? (uint32_t)pair & mask : 0;
            m[1] = row + 1 < count ? (uint32_t)(pair >> bits) : 0;
        };
        uint64_t c0 = w[i] + carry, c1 = w[i + 1], c2 = w[i + 2], c3 = w[i + 3];
        uint32_t mu[4];
        pairOf(c0, c1, i, mu);
        c0 += (uint64_t)mu[0] * n[0];
        c1 += (uint64_t)mu[0] * n[1] + (uint64_t)mu[1] * n[0] + (c0 >> bits);
        c2 += (uint64_t)mu[0] * n[2] + (uint64_t)mu[1] * n[1] + (c1 >> bits);
        c3 += (uint64_t)mu[0] * n[3] + (uint64_t)mu[1] * n[2];
        pairOf(c2, c3, i + 2, mu + 2);
        c2 += (uint64_t)mu[2] * n[0];
        c3 += (uint64_t)mu[2] * n[1] + (uint64_t)mu[3] * n[0] + (c2 >> bits);
        w[i] = c0 & mask;
        w[i + 1] = c1 & mask;
        w[i + 2] = c2 & mask;
        w[i + 3] = c3 & mask;
        carry = c3 >> bits;
        Rows(w + i + 4, n + 4, mu[0], mu[1], mu[2], mu[3], round8(count - 1));
    }
    w[i] += carry;
    // t = w[count .. top] with its carries settled is below 2n; out = t - n unless that borrows. The
    // carries and the borrow run side by side in one pass.
    uint64_t up = 0;
    uint32_t borrow = 0;
    for (int32_t k = 0; k < count; ++k) {
        uint64_t v = w[count + k] + up;
        up = v >> bits;
        w[count + k] = v & mask;
        uint32_t d = ((uint32_t)v & mask) - (uint32_t)n[k] - borrow;
        borrow = d >> 31;
        out[k] = d & mask;
    }
    w[top] += up;
    borrow = ((uint32_t)w[top] - borrow) >> 31;
    const uint64_t keep = 0 - (uint64_t)borrow;
    for (int32_t k = 0; k < count; ++k) out[k] = (w[count + k] & keep) | (out[k] & ~keep);
}

VELBRIN_MP_O3 void montgomeryProductBase(const uint64_t *a, const uint64_t *b, const uint64_t *n,
                                         int32_t count, uint32_t rho, uint64_t *out) {
    montgomeryProductBody<addFourRows>(a, b, n, count, rho, out);
}

VELBRIN_MP_O3 uint64_t dotReversedBase(const uint32_t *x, const uint32_t *y, int32_t count) {
    return dotReversedBody(x, y, count);
}

VELBRIN_MP_O3 void addRowMultipleBase(uint64_t *w, const uint32_t *n, uint32_t mu, int32_t count) {
    addRowMultipleBody(w, n, mu, count);
}

#ifdef VELBRIN_MP_AVX2
__attribute__((target("avx2"))) VELBRIN_MP_O3 uint64_t dotReversedAvx2(const uint32_t *x, const uint32_t *y,
                                                                       int32_t count) {
    return dotReversedBody(x, y, count);
}

__attribute__((target("avx2"))) VELBRIN_MP_O3 void addRowMultipleAvx2(uint64_t *w, const uint32_t *n,
                                                                      uint32_t mu, int32_t count) {
    addRowMultipleBody(w, n, mu, count);
}

// The four-row pass with explicit 32x32->64 vector products on the 64-bit words (the vectoriser
// would widen them to full 64-bit products or shuffle 32-bit loads).
// Unsigned lanes: the column sums wrap nowhere, but signed lanes would make their top bit an overflow.
typedef unsigned long long V4q __attribute__((vector_size(32)));
typedef int V8d __attribute__((vector_size(32)));

__attribute__((target("avx2"), always_inline)) inline V4q load4(const uint64_t *p) {
    V4q r;
    std::memcpy(&r, p, sizeof(r));
    return r;
}

__attribute__((target("avx2"), always_inline)) inline V4q mulLow(V4q a, V4q b) {
    return (V4q)__builtin_ia32_pmuludq256((V8d)a, (V8d)b);
}

__attribute__((target("avx2"))) VELBRIN_MP_O3 void addFourRowsAvx2(uint64_t *w, const uint64_t *v,
                                                                   uint32_t x0, uint32_t x1, uint32_t x2,
                                                                   uint32_t x3, int32_t len) {
    const V4q m0 = {x0, x0, x0, x0}, m1 = {x1, x1, x1, x1}, m2 = {x2, x2, x2, x2}, m3 = {x3, x3, x3, x3};
    for (int32_t c = 0; c < len; c += 4) {
        V4q s = load4(w + c) + mulLow(m0, load4(v + c)) + mulLow(m1, load4(v + c - 1)) +
                mulLow(m2, load4(v + c - 2)) + mulLow(m3, load4(v + c - 3));
        std::memcpy(w + c, &s, sizeof(s));
    }
}

__attribute__((target("avx2"))) VELBRIN_MP_O3 void montgomeryProductAvx2(const uint64_t *a, const uint64_t *b,
                                                                         const uint64_t *n, int32_t count,
                                                                         uint32_t rho, uint64_t *out) {
    montgomeryProductBody<addFourRowsAvx2>(a, b, n, count, rho, out);
}

bool haveAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool g_avx2 = haveAvx2();
#endif

inline uint64_t dotReversed(const uint32_t *x, const uint32_t *y, int32_t count) {
#ifdef VELBRIN_MP_AVX2
    if (g_avx2) return dotReversedAvx2(x, y, count);
#endif
    return dotReversedBase(x, y, count);
}

}  // namespace

void mp_int::addRowMultiple(uint64_t *w, const uint32_t *n, uint32_t mu, int32_t count) {
#ifdef VELBRIN_MP_AVX2
    if (g_avx2) return addRowMultipleAvx2(w, n, mu, count);
#endif
    addRowMultipleBase(w, n, mu, count);
}

void mp_int::montgomeryProductPadded(const uint64_t *a, const uint64_t *b, const uint64_t *n, int32_t count,
                                     uint32_t rho, uint64_t *out) {
#ifdef VELBRIN_MP_AVX2
    if (g_avx2) return montgomeryProductAvx2(a, b, n, count, rho, out);
#endif
    montgomeryProductBase(a, b, n, count, rho, out);
}

void mp_int::montgomeryProduct(const uint32_t *a, const uint32_t *b, const uint32_t *n, int32_t count,
                               uint32_t rho, uint32_t *out) {
    const int32_t stride = kMontgomeryProductDigits + 2 * kPad;
    uint64_t buf[3 * stride];
    std::memset(buf, 0, sizeof(buf));
    uint64_t *pa = buf + kPad, *pb = pa + stride, *pn = pb + stride;
    for (int32_t k = 0; k < count; ++k) {
        pa[k] = a[k];
        pb[k] = b[k];
        pn[k] = n[k];
    }
    montgomeryProductPadded(pa, a == b ? pa : pb, pn, count, rho, pa);
    for (int32_t k = 0; k < count; ++k) out[k] = (uint32_t)pa[k];
}

namespace {

// acc plus the sum of the digit products a[i] x b[j] with i + j = ix (column ix of the product).
inline uint64_t columnSum(const mp_int *a, const mp_int *b, int32_t ix, uint64_t acc) {
    int32_t ty = minInt(b->used - 1, ix);
    int32_t tx = ix - ty;
    int32_t iy = minInt(a->used - tx, ty + 1);
    return acc + dotReversed(a->digits + tx, b->digits + ty, iy);
}

}  // namespace

int32_t mp_int::mul(const mp_int *a, const mp_int *b, mp_int *c) {
    int32_t neg = (a->sign == b->sign) ? MP_POSITIVE : MP_NEGATIVE;
    int32_t m = minInt(a->used, b->used);
    if (m >= toomMulCutoff) {
        toomMul(a, b, c);
    } else if (m >= karatsubaMulCutoff) {
        karatsubaMul(a, b, c);
    } else {
        int32_t digs = a->used + b->used + 1;
        if (digs < kCombaColumns && m <= 256) {
            mulDigsComba(a, b, c, digs);
        } else {
            mulDigs(a, b, c, digs);
        }
    }
    c->sign = c->used > 0 ? neg : MP_POSITIVE;
    return MP_OK;
}

int32_t mp_int::sqr(const mp_int *a, mp_int *b) {
    if (a->used >= toomSqrCutoff) {
        toomSqr(a, b);
    } else if (a->used >= karatsubaSqrCutoff) {
        karatsubaSqr(a, b);
    } else if (2 * a->used + 1 < kCombaColumns && a->used < 128) {
        sqrComba(a, b);
    } else {
        mul(a, a, b);
    }
    b->sign = MP_POSITIVE;
    return MP_OK;
}

int32_t mp_int::mulDigsComba(const mp_int *a, const mp_int *b, mp_int *c, int32_t digs) {
    uint32_t w[kCombaColumns];
    if (digs > kCombaColumns) digs = kCombaColumns;
    int32_t pa = minInt(digs, a->used + b->used);
    uint64_t acc = 0;
    for (int32_t ix = 0; ix < pa; ++ix) {
        acc = columnSum(a, b, ix, acc);
        w[ix] = (uint32_t)acc & kDigitMask;
        acc >>= kDigitBits;
    }
    c->grow(digs > pa ? digs : pa);
    storeColumns(w, 0, pa, c);
    return MP_OK;
}

int32_t mp_int::mulHighDigsComba(const mp_int *a, const mp_int *b, mp_int *c, int32_t digs) {
    uint32_t w[kCombaColumns];
    int32_t pa = a->used + b->used;
    if (pa > kCombaColumns) pa = kCombaColumns;
    if (digs < 0) digs = 0;
    uint64_t acc = 0;
    for (int32_t ix = digs; ix < pa; ++ix) {
        acc = columnSum(a, b, ix, acc);
        w[ix] = (uint32_t)acc & kDigitMask;
        acc >>= kDigitBits;
    }
    c->grow(pa);
    // The columns below digs carry no meaning; they are written as zero.
    int32_t oldUsed = c->used;
    for (int32_t i = 0; i < digs && i < pa; ++i) c->digits[i] = 0;
    for (int32_t i = digs; i < pa; ++i) c->digits[i] = w[i];
    for (int32_t i = pa; i < oldUsed; ++i) c->digits[i] = 0;
    c->used = pa;
    clamp(c);
    return MP_OK;
}

int32_t mp_int::sqrComba(const mp_int *a, mp_int *b) {
    uint32_t w[kCombaColumns];
    int32_t n = a->used;
    int32_t pa = 2 * n;
    if (pa > kCombaColumns) pa = kCombaColumns;
    const uint32_t *pA = a->digits;
    uint64_t carry = 0;
    for (int32_t ix = 0; ix < pa; ++ix) {
        int32_t ty = minInt(n - 1, ix);
        int32_t tx = ix - ty;
        int32_t iy = minInt(n - tx, ty + 1);
        iy = minInt(iy, (ty - tx + 1) >> 1);
        uint64_t s = dotReversed(pA + tx, pA + ty, iy);
        s = s + s + carry;
        if ((ix & 1) == 0) s += (uint64_t)pA[ix >> 1] * pA[ix >> 1];
        w[ix] = (uint32_t)s & kDigitMask;
        carry = s >> kDigitBits;
    }
    b->grow(pa);
    storeColumns(w, 0, pa, b);
    return MP_OK;
}

int32_t mp_int::mulDigs(const mp_int *a, const mp_int *b, mp_int *c, int32_t digs) {
    if (digs < 0) digs = 0;
    if (digs < kCombaColumns && minInt(a->used, b->used) < 256) return mulDigsComba(a, b, c, digs);
    mp_int t(digs);
    t.used = digs;
    for (int32_t ix = 0; ix < a->used; ++ix) {
        int32_t pb = minInt(b->used, digs - ix);
        if (pb <= 0) break;
        uint64_t u = 0;
        uint32_t tmpx = a->digits[ix];
        uint32_t *pt = t.digits + ix;
        const uint32_t *py = b->digits;
        for (int32_t iy = 0; iy < pb; ++iy) {
            uint64_t r = (uint64_t)pt[iy] + (uint64_t)tmpx * py[iy] + u;
            pt[iy] = (uint32_t)r & kDigitMask;
            u = r >> kDigitBits;
        }
        if (ix + pb < digs) pt[pb] = (uint32_t)u;
    }
    clamp(&t);
    exchange(&t, c);
    return MP_OK;
}

int32_t mp_int::mulHighDigs(const mp_int *a, const mp_int *b, mp_int *c, int32_t digs) {
    if (digs < 0) digs = 0;
    if (a->used + b->used + 1 < kCombaColumns && minInt(a->used, b->used) < 256) {
        return mulHighDigsComba(a, b, c, digs);
    }
    int32_t n = a->used + b->used + 1;
    mp_int t(n);
    t.used = n;
    for (int32_t ix = 0; ix < a->used; ++ix) {
        int32_t start = digs - ix;
        if (start < 0) start = 0;
        if (start >= b->used) continue;
        uint64_t u = 0;
        uint32_t tmpx = a->digits[ix];
        uint32_t *pt = t.digits + ix;
        const uint32_t *py = b->digits;
        int32_t iy = start;
        for (; iy < b->used; ++iy) {
            uint64_t r = (uint64_t)pt[iy] + (uint64_t)tmpx * py[iy] + u;
            pt[iy] = (uint32_t)r & kDigitMask;
            u = r >> kDigitBits;
        }
        pt[iy] = (uint32_t)u;
    }
    clamp(&t);
    exchange(&t, c);
    return MP_OK;
}

int32_t mp_int::karatsubaMul(const mp_int *a, const mp_int *b, mp_int *c) {
    int32_t m = minInt(a->used, b->used);
    int32_t B = m >> 1;
    mp_int x0(B), x1(a->used - B), y0(B), y1(b->used - B);
    mp_int t1(2 * B), x0y0(2 * B), x1y1(2 * B);
    digitSlice(a, 0, B, &x0);
    digitSlice(a, B, 0, &x1);
    digitSlice(b, 0, B, &y0);
    digitSlice(b, B, 0, &y1);
    mul(&x0, &y0, &x0y0);
    mul(&x1, &y1, &x1y1);
    addMagnitude(&x1, &x0, &t1);
    addMagnitude(&y1, &y0, &x0);
    mul(&t1, &x0, &t1);
    addMagnitude(&x0y0, &x1y1, &x0);
    subMagnitude(&t1, &x0, &t1);
    shiftLeftDigits(&t1, B);
    shiftLeftDigits(&x1y1, 2 * B);
    add(&x0y0, &t1, &t1);
    add(&t1, &x1y1, c);
    return MP_OK;
}

int32_t mp_int::karatsubaSqr(const mp_int *a, mp_int *b) {
    int32_t B = a->used >> 1;
    mp_int x0(B), x1(a->used - B), t1(2 * a->used), t2(2 * a->used), x0x0(2 * B), x1x1(2 * (a->used - B));
    digitSlice(a, 0, B, &x0);
    digitSlice(a, B, 0, &x1);
    sqr(&x0, &x0x0);
    sqr(&x1, &x1x1);
    addMagnitude(&x1, &x0, &t1);
    sqr(&t1, &t1);
    addMagnitude(&x0x0, &x1x1, &t2);
    subMagnitude(&t1, &t2, &t1);
    shiftLeftDigits(&t1, B);
    shiftLeftDigits(&x1x1, 2 * B);
    add(&x0x0, &t1, &t1);
    add(&t1, &x1x1, b);
    return MP_OK;
}

namespace {

// The interpolation and recombination shared by Toom-3 products and squares: w0..w4 are the values
// of the product polynomial at 0, 1/2 (times 16), 1, 2 and infinity.
void toomInterpolate(mp_int &w0, mp_int &w1, mp_int &w2, mp_int &w3, mp_int &w4, int32_t B, mp_int *c) {
    mp_int tmp1;
    mp_int::sub(&w1, &w4, &w1);
    mp_int::sub(&w3, &w0, &w3);
    mp_int::div2(&w1, &w1);
    mp_int::div2(&w3, &w3);
    mp_int::sub(&w2, &w0, &w2);
    mp_int::sub(&w2, &w4, &w2);
    mp_int::sub(&w1, &w2, &w1);
    mp_int::sub(&w3, &w2, &w3);
    mp_int::mul2d(&w0, 3, &tmp1);
    mp_int::sub(&w1, &tmp1, &w1);
    mp_int::mul2d(&w4, 3, &tmp1);
    mp_int::sub(&w3, &tmp1, &w3);
    mp_int::mulDigit(&w2, 3, &w2);
    mp_int::sub(&w2, &w1, &w2);
    mp_int::sub(&w2, &w3, &w2);
    mp_int::sub(&w1, &w2, &w1);
    mp_int::sub(&w3, &w2, &w3);
    mp_int::div3(&w1, &w1, nullptr);
    mp_int::div3(&w3, &w3, nullptr);
    mp_int::shiftLeftDigits(&w1, B);
    mp_int::shiftLeftDigits(&w2, 2 * B);
    mp_int::shiftLeftDigits(&w3, 3 * B);
    mp_int::shiftLeftDigits(&w4, 4 * B);
    // A zero value counted its shifted-in digits as used; clamp before combining.
    mp_int::clamp(&w1);
    mp_int::clamp(&w2);
    mp_int::clamp(&w3);
    mp_int::clamp(&w4);
    mp_int::add(&w0, &w1, c);
    mp_int::add(&w2, &w3, &tmp1);
    mp_int::add(&w4, &tmp1, &tmp1);
    mp_int::add(&tmp1, c, c);
}

// (4 x0 + 2 x1 + x2) as ((2 x0 + x1) * 2) + x2.
void toomWeighted(const mp_int &hi, const mp_int &mid, const mp_int &lo, mp_int *out) {
    mp_int::mul2(&hi, out);
    mp_int::add(&mid, out, out);
    mp_int::mul2(out, out);
    mp_int::add(&lo, out, out);
}

}  // namespace

int32_t mp_int::toomMul(const mp_int *a, const mp_int *b, mp_int *c) {
    int32_t B = minInt(a->used, b->used) / 3;
    mp_int a0, a1, a2, b0, b1, b2;
    digitSlice(a, 0, B, &a0);
    digitSlice(a, B, B, &a1);
    digitSlice(a, 2 * B, 0, &a2);
    digitSlice(b, 0, B, &b0);
    digitSlice(b, B, B, &b1);
    digitSlice(b, 2 * B, 0, &b2);
    mp_int w0, w1, w2, w3, w4, t1, t2;
    mul(&a0, &b0, &w0);
    mul(&a2, &b2, &w4);
    toomWeighted(a0, a1, a2, &t1);
    toomWeighted(b0, b1, b2, &t2);
    mul(&t1, &t2, &w1);
    toomWeighted(a2, a1, a0, &t1);
    toomWeighted(b2, b1, b0, &t2);
    mul(&t1, &t2, &w3);
    add(&a2, &a1, &t1);
    add(&t1, &a0, &t1);
    add(&b2, &b1, &t2);
    add(&t2, &b0, &t2);
    mul(&t1, &t2, &w2);
    toomInterpolate(w0, w1, w2, w3, w4, B, c);
    return MP_OK;
}

int32_t mp_int::toomSqr(const mp_int *a, mp_int *b) {
    int32_t B = a->used / 3;
    mp_int a0, a1, a2;
    digitSlice(a, 0, B, &a0);
    digitSlice(a, B, B, &a1);
    digitSlice(a, 2 * B, 0, &a2);
    mp_int w0, w1, w2, w3, w4, t1;
    sqr(&a0, &w0);
    sqr(&a2, &w4);
    toomWeighted(a0, a1, a2, &t1);
    sqr(&t1, &w1);
    toomWeighted(a2, a1, a0, &t1);
    sqr(&t1, &w3);
    add(&a2, &a1, &t1);
    add(&t1, &a0, &t1);
    sqr(&t1, &w2);
    toomInterpolate(w0, w1, w2, w3, w4, B, b);
    return MP_OK;
}
