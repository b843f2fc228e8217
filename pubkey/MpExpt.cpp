// Modular exponentiation by a sliding window, with the reduction chosen by the form of the modulus:
// Montgomery for odd moduli, the 2^k methods for moduli just below a power of two, Barrett otherwise.
// Odd moduli below kMontgomeryProductDigits digits (RSA, DSA and DH sizes) run every step through
// the fused Montgomery product on fixed-length digit arrays; larger ones square, multiply and reduce
// mp_int values.
//
// Timing: the window scan branches on exponent bits (and the mp_int reductions on intermediate
// values), so the running time depends on the exponent. Callers that exponentiate with secrets (RSA private
// operations, DH exponents) must not assume constant time from here.
#include <cstring>
#include <vector>

#include "pubkey/mp_int.h"

namespace {

int32_t windowWidth(int32_t bits) {
    if (bits <= 7) return 2;
    if (bits <= 36) return 3;
    if (bits <= 140) return 4;
    if (bits <= 450) return 5;
    if (bits <= 1303) return 6;
    if (bits <= 3529) return 7;
    return 8;
}

// The reduction of one exponentiation, chosen once before the window scan.
struct Reducer {
    enum Kind { kMontgomery, kReduce2k, kReduce2kL, kBarrett } kind;
    const mp_int *P;
    uint32_t rho = 0;
    uint32_t d = 0;
    mp_int big;  // mu (Barrett) or d (unrestricted 2^k)

    void reduce(mp_int *x) const {
        switch (kind) {
            case kMontgomery:
                mp_int::montgomeryReduce(x, P, rho);
                break;
            case kReduce2k:
                mp_int::reduce2k(x, P, d);
                break;
            case kReduce2kL:
                mp_int::reduce2kL(x, P, &big);
                break;
            case kBarrett:
                mp_int::barrettReduce(x, P, &big);
                break;
        }
    }
};

// The window scan shared by every exponentiation routine. ops.square() squares the running result
// and reduces it, ops.multiply(k) multiplies it by table entry k and reduces it; entries 1 and
// 2^(w-1) .. 2^w - 1 are filled by the caller before the scan.
template <typename Ops>
void slidingWindow(const mp_int *X, int32_t winsize, Ops &ops) {
    int32_t mode = 0;  // 0: before the first 1 bit, 1: between windows, 2: filling a window
    int32_t bitcnt = 1;
    uint32_t buf = 0;
    int32_t digidx = X->used - 1;
    int32_t bitcpy = 0;
    uint32_t bitbuf = 0;
    for (;;) {
        if (--bitcnt == 0) {
            if (digidx == -1) break;
            buf = X->digits[digidx--];
            bitcnt = mp_int::kDigitBits;
        }
        uint32_t y = (buf >> (mp_int::kDigitBits - 1)) & 1u;
        buf <<= 1;
        if (mode == 0 && y == 0) continue;
        if (mode == 1 && y == 0) {
            ops.square();
            continue;
        }
        ++bitcpy;
        bitbuf |= y << (winsize - bitcpy);
        mode = 2;
        if (bitcpy == winsize) {
            for (int32_t k = 0; k < winsize; ++k) ops.square();
            ops.multiply(bitbuf);
            bitcpy = 0;
            bitbuf = 0;
            mode = 1;
        }
    }
    if (mode == 2 && bitcpy > 0) {
        for (int32_t k = 0; k < bitcpy; ++k) {
            ops.square();
            bitbuf <<= 1;
            if ((bitbuf & (1u << winsize)) != 0) ops.multiply(1);
        }
    }
}

// Window steps on mp_int values through mp_int::sqr and mp_int::mul and the chosen reducer.
struct NumberSteps {
    mp_int **table;
    mp_int *res;
    const Reducer &red;
    void square() {
        mp_int::sqr(res, res);
        red.reduce(res);
    }
    void multiply(uint32_t k) {
        mp_int::mul(res, table[k], res);
        red.reduce(res);
    }
};

// Owns the used window-table entries only (entry 1 and 2^(w-1) .. 2^w - 1): building all 256 numbers
// for every exponentiation would cost more than a short public-exponent operation itself.
struct WindowTable {
    mp_int *entries[256];
    int32_t winsize;
    explicit WindowTable(int32_t w) : winsize(w) {
        std::memset(entries, 0, sizeof(entries));
        entries[1] = new mp_int();
        for (int32_t i = 1 << (w - 1); i < (1 << w); ++i) {
            if (!entries[i]) entries[i] = new mp_int();
        }
    }
    ~WindowTable() {
        for (int32_t i = 0; i < 256; ++i) delete entries[i];
    }
    WindowTable(const WindowTable &) = delete;
    WindowTable &operator=(const WindowTable &) = delete;

    // entry 2^(w-1) = entry 1 squared w-1 times; the rest by successive products with entry 1.
    void fill(const Reducer &red) {
        int32_t top = 1 << (winsize - 1);
        mp_int::copy(entries[1], entries[top]);
        for (int32_t k = 0; k < winsize - 1; ++k) {
            mp_int::sqr(entries[top], entries[top]);
            red.reduce(entries[top]);
        }
        for (int32_t i = top + 1; i < (1 << winsize); ++i) {
            mp_int::mul(entries[i - 1], entries[1], entries[i]);
            red.reduce(entries[i]);
        }
    }
};

// Window steps on fixed-length digit arrays through the fused Montgomery product, for odd moduli
// below kMontgomeryProductDigits digits. One array holds, each of P's count digits in 64-bit words
// between zero pads: the modulus, the running result, the constant 1, entry 1, and entries
// 2^(w-1) .. 2^w - 1. Values stay below P and keep all their digits, so every step does the same
// work. The array holds key-dependent values and is wiped before release.
class MontgomeryWindow {
public:
    MontgomeryWindow(const mp_int *P, uint32_t rho, int32_t winsize)
        : count_(P->used),
          stride_(P->used + 2 * mp_int::kMontgomeryPad),
          rho_(rho),
          top_(1 << (winsize - 1)),
          winsize_(winsize),
          store_((size_t)(4 + top_) * (size_t)stride_, 0) {
        load(P, slot(0));
        slot(2)[0] = 1;
    }
    ~MontgomeryWindow() {
        volatile uint64_t *p = store_.data();
        for (size_t i = 0; i < store_.size(); ++i) p[i] = 0;
    }
    MontgomeryWindow(const MontgomeryWindow &) = delete;
    MontgomeryWindow &operator=(const MontgomeryWindow &) = delete;

    int32_t winsize() const { return winsize_; }
    uint64_t *result() { return slot(1); }
    uint64_t *entry(uint32_t k) { return k == 1 ? slot(3) : slot(4 + (int32_t)k - top_); }

    // dst = v, which must be below P.
    void load(const mp_int *v, uint64_t *dst) {
        for (int32_t k = 0; k < count_; ++k) dst[k] = k < v->used ? v->digits[k] : 0;
    }

    // dst = v R mod P through one product with r2 = R^2 mod P; v must be below P. The slot of the
    // plain 1 that finish multiplies by holds r2 meanwhile and is put back.
    void toMontgomery(const mp_int *v, const mp_int *r2, uint64_t *dst) {
        uint64_t *t = slot(2);
        load(r2, t);
        load(v, dst);
        product(dst, t, dst);
        for (int32_t k = 0; k < count_; ++k) t[k] = 0;
        t[0] = 1;
    }

    void fill() {
        uint64_t *one = entry(1);
        uint64_t *t = entry(top_);
        std::memcpy(t, one, sizeof(uint64_t) * (size_t)count_);
        for (int32_t k = 0; k < winsize_ - 1; ++k) product(t, t, t);
        for (int32_t i = top_ + 1; i < (1 << winsize_); ++i) product(entry(i - 1), one, entry(i));
    }

    void square() { product(result(), result(), result()); }
    void multiply(uint32_t k) { product(result(), entry(k), result()); }

    // Leaves the Montgomery form and hands the result over to Y.
    void finish(mp_int *Y) {
        product(result(), slot(2), result());
        mp_int t(count_);
        for (int32_t k = 0; k < count_; ++k) t.digits[k] = (uint32_t)result()[k];
        t.used = count_;
        mp_int::clamp(&t);
        mp_int::exchange(&t, Y);
    }

private:
    uint64_t *slot(int32_t i) { return store_.data() + (size_t)i * (size_t)stride_ + mp_int::kMontgomeryPad; }
    void product(const uint64_t *a, const uint64_t *b, uint64_t *out) {
        mp_int::montgomeryProductPadded(a, b, slot(0), count_, rho_, out);
    }

    int32_t count_;
    int32_t stride_;
    uint32_t rho_;
    int32_t top_;
    int32_t winsize_;
    std::vector<uint64_t> store_;
};

}  // namespace

int32_t mp_int::exptmod(const mp_int *G, const mp_int *X, const mp_int *P, mp_int *Y) {
    if (P->sign == MP_NEGATIVE || P->used == 0) return MP_BAD_VALUE;
    // Every value is 0 modulo 1; the window scan would hand back its starting 1 for a zero exponent.
    if (compareDigit(P, 1) == MP_EQUAL) {
        zero(Y);
        return MP_OK;
    }
    if (X->sign == MP_NEGATIVE) {
        mp_int inv, absX;
        int32_t rc = invmod(G, P, &inv);
        if (rc != MP_OK) return rc;
        abs(X, &absX);
        return exptmod(&inv, &absX, P, Y);
    }
    if (isReduce2kL(P)) return exptmodBarrett(G, X, P, Y, 1);
    if (isReduce2k(P)) return exptmodFast(G, X, P, Y, 2);
    if (isOdd(P)) return exptmodFast(G, X, P, Y, 0);
    return exptmodBarrett(G, X, P, Y, 0);
}

int32_t mp_int::exptmodFast(const mp_int *G, const mp_int *X, const mp_int *P, mp_int *Y, int mode) {
    if (P->sign == MP_NEGATIVE || P->used == 0) return MP_BAD_VALUE;
    if (mode == 0 && P->used < kMontgomeryProductDigits) {
        uint32_t rho = 0;
        int32_t rc = montgomerySetup(P, &rho);
        if (rc != MP_OK) return rc;
        MontgomeryWindow win(P, rho, windowWidth(countBits(X)));
        mp_int t;
        montgomeryNormalization(&t, P);
        win.load(&t, win.result());
        rc = mulmod(G, &t, P, &t);
        if (rc != MP_OK) return rc;
        win.load(&t, win.entry(1));
        win.fill();
        slidingWindow(X, win.winsize(), win);
        win.finish(Y);
        return MP_OK;
    }
    Reducer red;
    red.P = P;
    if (mode == 0) {
        int32_t rc = montgomerySetup(P, &red.rho);
        if (rc != MP_OK) return rc;
        // Smaller odd moduli took the fused product above; these exceed the column array.
        red.kind = Reducer::kMontgomery;
    } else {
        reduce2kSetup(P, &red.d);
        red.kind = Reducer::kReduce2k;
    }
    WindowTable table(windowWidth(countBits(X)));
    mp_int res;
    if (mode == 0) {
        montgomeryNormalization(&res, P);
        int32_t rc = mulmod(G, &res, P, table.entries[1]);
        if (rc != MP_OK) return rc;
    } else {
        set(&res, 1);
        int32_t rc = mod(G, P, table.entries[1]);
        if (rc != MP_OK) return rc;
    }
    table.fill(red);
    NumberSteps steps{table.entries, &res, red};
    slidingWindow(X, table.winsize, steps);
    if (mode == 0) red.reduce(&res);
    exchange(&res, Y);
    return MP_OK;
}

int32_t mp_int::montgomeryRadixSquared(const mp_int *P, mp_int *R2) {
    if (P->sign == MP_NEGATIVE || P->used == 0 || !isOdd(P)) return MP_BAD_VALUE;
    mp_int r;
    montgomeryNormalization(&r, P);
    return mulmod(&r, &r, P, R2);
}

int32_t mp_int::exptmodWithRadixSquared(const mp_int *G, const mp_int *X, const mp_int *P, const mp_int *R2,
                                        mp_int *Y) {
    // The fused product takes odd moduli below its digit limit and residues below P; anything
    // else goes the general way.
    if (P->sign == MP_NEGATIVE || P->used == 0 || !isOdd(P) || P->used >= kMontgomeryProductDigits ||
        X->sign == MP_NEGATIVE || G->sign == MP_NEGATIVE || compareMagnitude(G, P) != MP_LESS ||
        compareMagnitude(R2, P) != MP_LESS || compareDigit(P, 1) == MP_EQUAL || isReduce2kL(P) || isReduce2k(P))
        return exptmod(G, X, P, Y);
    uint32_t rho = 0;
    int32_t rc = montgomerySetup(P, &rho);
    if (rc != MP_OK) return rc;
    // A public exponent such as 65537 has few set bits: a table of odd powers beyond g^3 would
    // cost more products than it saves.
    int32_t setBits = 0;
    for (int32_t k = 0; k < X->used && setBits < 4; ++k) setBits += __builtin_popcount(X->digits[k]);
    MontgomeryWindow win(P, rho, setBits < 4 ? 2 : windowWidth(countBits(X)));
    mp_int one;
    set(&one, 1);
    win.toMontgomery(&one, R2, win.result());
    win.toMontgomery(G, R2, win.entry(1));
    win.fill();
    slidingWindow(X, win.winsize(), win);
    win.finish(Y);
    return MP_OK;
}

int32_t mp_int::exptmodBarrett(const mp_int *G, const mp_int *X, const mp_int *P, mp_int *Y, int mode) {
    if (P->sign == MP_NEGATIVE || P->used == 0) return MP_BAD_VALUE;
    Reducer red;
    red.P = P;
    if (mode == 0) {
        int32_t rc = barrettSetup(&red.big, P);
        if (rc != MP_OK) return rc;
        red.kind = Reducer::kBarrett;
    } else {
        reduce2kSetupL(P, &red.big);
        red.kind = Reducer::kReduce2kL;
    }
    WindowTable table(windowWidth(countBits(X)));
    int32_t rc = mod(G, P, table.entries[1]);
    if (rc != MP_OK) return rc;
    table.fill(red);
    mp_int res;
    set(&res, 1);
    NumberSteps steps{table.entries, &res, red};
    slidingWindow(X, table.winsize, steps);
    exchange(&res, Y);
    return MP_OK;
}

int32_t mp_int::montgomerySetup(const mp_int *n, uint32_t *rho) {
    if (n->used == 0) return MP_BAD_VALUE;
    uint32_t b = n->digits[0];
    if ((b & 1u) == 0) return MP_BAD_VALUE;
    uint32_t x = (((b + 2) & 4) << 1) + b;  // inverse modulo 2^4
    x *= 2 - b * x;                         // 2^8
    x *= 2 - b * x;                         // 2^16
    x *= 2 - b * x;                         // 2^32
    *rho = (uint32_t)(((uint64_t)1 << kDigitBits) - x) & kDigitMask;
    return MP_OK;
}

int32_t mp_int::montgomeryNormalization(mp_int *a, const mp_int *n) {
    int32_t bits = countBits(n) % kDigitBits;
    if (n->used > 1) {
        setPowerOfTwo(a, (n->used - 1) * kDigitBits + bits - 1);
    } else {
        set(a, 1);
        bits = 1;
    }
    for (int32_t x = bits - 1; x < kDigitBits; ++x) {
        mul2(a, a);
        if (compareMagnitude(a, n) != MP_LESS) subMagnitude(a, n, a);
    }
    return MP_OK;
}

int32_t mp_int::montgomeryReduce(mp_int *x, const mp_int *n, uint32_t rho) {
    int32_t digs = n->used * 2 + 1;
    x->grow(digs);
    x->used = digs;
    for (int32_t ix = 0; ix < n->used; ++ix) {
        uint32_t mu = (uint32_t)(((uint64_t)x->digits[ix] * rho) & kDigitMask);
        uint32_t *tmpx = x->digits + ix;
        const uint32_t *tmpn = n->digits;
        uint64_t u = 0;
        for (int32_t iy = 0; iy < n->used; ++iy) {
            uint64_t r = (uint64_t)mu * tmpn[iy] + u + tmpx[iy];
            tmpx[iy] = (uint32_t)r & kDigitMask;
            u = r >> kDigitBits;
        }
        tmpx += n->used;
        while (u) {
            uint32_t s = *tmpx + (uint32_t)u;
            *tmpx++ = s & kDigitMask;
            u = s >> kDigitBits;
        }
    }
    clamp(x);
    shiftRightDigits(x, n->used);
    if (compareMagnitude(x, n) != MP_LESS) subMagnitude(x, n, x);
    return MP_OK;
}

int32_t mp_int::montgomeryReduceComba(mp_int *x, const mp_int *n, uint32_t rho) {
    uint64_t W[kCombaColumns];
    int32_t nu = n->used;
    int32_t oldUsed = x->used;
    x->grow(nu + 1);
    int32_t top = 2 * nu + 1;
    if (top > kCombaColumns) top = kCombaColumns;
    int32_t ix = 0;
    for (; ix < x->used && ix < top; ++ix) W[ix] = x->digits[ix];
    for (; ix < top; ++ix) W[ix] = 0;
    const uint32_t *pn = n->digits;
    for (ix = 0; ix < nu; ++ix) {
        uint32_t mu = (uint32_t)((((W[ix] & kDigitMask)) * rho) & kDigitMask);
        addRowMultiple(W + ix, pn, mu, nu);  // W[ix + iy] += mu x n[iy]
        W[ix + 1] += W[ix] >> kDigitBits;
    }
    for (ix = nu + 1; ix <= 2 * nu && ix < top; ++ix) W[ix] += W[ix - 1] >> kDigitBits;
    uint32_t *px = x->digits;
    for (int32_t k = 0; k <= nu; ++k) px[k] = (uint32_t)(W[nu + k] & kDigitMask);
    for (int32_t k = nu + 1; k < oldUsed; ++k) px[k] = 0;
    x->used = nu + 1;
    clamp(x);
    if (compareMagnitude(x, n) != MP_LESS) subMagnitude(x, n, x);
    return MP_OK;
}

int32_t mp_int::isReduce2k(const mp_int *n) {
    if (n->used == 0) return 0;
    if (n->used == 1) return 1;
    int32_t bits = countBits(n);
    int32_t idx = 1;
    uint32_t bit = 1;
    for (int32_t x = kDigitBits; x < bits; ++x) {
        if ((n->digits[idx] & bit) == 0) return 0;
        bit <<= 1;
        if (bit > kDigitMask) {
            ++idx;
            bit = 1;
        }
    }
    return 1;
}

int32_t mp_int::isReduce2kL(const mp_int *n) {
    if (n->used == 0) return 0;
    if (n->used == 1) return 1;
    int32_t count = 0;
    for (int32_t i = 0; i < n->used; ++i) {
        if (n->digits[i] == kDigitMask) ++count;
    }
    return count >= n->used / 2 ? 1 : 0;
}

int32_t mp_int::reduce2kSetup(const mp_int *n, uint32_t *d) {
    mp_int t;
    setPowerOfTwo(&t, countBits(n));
    subMagnitude(&t, n, &t);
    *d = t.used ? t.digits[0] : 0;
    return MP_OK;
}

int32_t mp_int::reduce2kSetupL(const mp_int *n, mp_int *d) {
    mp_int t;
    setPowerOfTwo(&t, countBits(n));
    subMagnitude(&t, n, &t);
    exchange(&t, d);
    return MP_OK;
}

namespace {

// Reduction modulo n = 2^p - d: a = (a mod 2^p) + (a >> p) x d until a < n. mulByD multiplies in place.
template <typename MulByD>
void reduceBelowPowerOfTwo(mp_int *a, const mp_int *n, MulByD mulByD) {
    int32_t p = mp_int::countBits(n);
    mp_int q;
    for (;;) {
        mp_int::div2d(a, p, &q, a);
        mulByD(&q);
        mp_int::addMagnitude(a, &q, a);
        if (mp_int::compareMagnitude(a, n) == MP_LESS) break;
        mp_int::subMagnitude(a, n, a);
    }
}

}  // namespace

int32_t mp_int::reduce2k(mp_int *a, const mp_int *n, uint32_t d) {
    reduceBelowPowerOfTwo(a, n, [d](mp_int *q) {
        if (d != 1) mulDigit(q, d, q);
    });
    return MP_OK;
}

int32_t mp_int::reduce2kL(mp_int *a, const mp_int *n, const mp_int *d) {
    reduceBelowPowerOfTwo(a, n, [d](mp_int *q) { mul(q, d, q); });
    return MP_OK;
}

int32_t mp_int::barrettSetup(mp_int *mu, const mp_int *m) {
    if (m->used == 0) return MP_BAD_VALUE;
    mp_int t;
    setPowerOfTwo(&t, 2 * kDigitBits * m->used);
    int32_t rc = div(&t, m, &t, nullptr);
    if (rc != MP_OK) return rc;
    exchange(&t, mu);
    return MP_OK;
}

int32_t mp_int::barrettReduce(mp_int *x, const mp_int *m, const mp_int *mu) {
    int32_t um = m->used;
    mp_int q(*x);
    shiftRightDigits(&q, um - 1);
    if ((uint32_t)um > (1u << (kDigitBits - 1))) {
        mul(&q, mu, &q);
    } else {
        mulHighDigs(&q, mu, &q, um);
    }
    shiftRightDigits(&q, um + 1);
    mod2d(x, kDigitBits * (um + 1), x);
    mulDigs(&q, m, &q, um + 1);
    sub(x, &q, x);
    if (x->sign == MP_NEGATIVE) {
        mp_int t;
        set(&t, 1);
        shiftLeftDigits(&t, um + 1);
        add(x, &t, x);
    }
    while (compare(x, m) != MP_LESS) subMagnitude(x, m, x);
    return MP_OK;
}
