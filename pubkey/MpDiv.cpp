// Division with remainder (long division with normalisation), signed residues, binary gcd, lcm and
// the modular inverse by the binary extended Euclidean algorithm.
#include "pubkey/mp_int.h"

namespace {

// x = x - est x y x 2^(28 off) in place, one pass with the product's carry and the borrow side by
// side. When that would turn x negative, y x 2^(28 off) is added back and the result is true (the
// caller lowers its estimate). x and y are non-negative.
bool subtractShiftedMultiple(mp_int *x, const mp_int *y, uint32_t est, int32_t off) {
    const uint32_t mask = mp_int::kDigitMask;
    const int32_t bits = mp_int::kDigitBits;
    int32_t end = off + y->used + 1;  // digits the product can reach
    if (x->used > end) end = x->used;
    x->grow(end);
    uint32_t *px = x->digits + off;
    const uint32_t *py = y->digits;
    const int32_t len = end - off;
    uint64_t carry = 0;
    uint32_t borrow = 0;
    int32_t k = 0;
    for (; k < y->used; ++k) {
        uint64_t p = (uint64_t)est * py[k] + carry;
        carry = p >> bits;
        uint32_t v = px[k] - ((uint32_t)p & mask) - borrow;
        borrow = v >> 31;
        px[k] = v & mask;
    }
    for (; k < len && (carry | borrow) != 0; ++k) {
        uint32_t v = px[k] - (uint32_t)carry - borrow;
        carry = 0;
        borrow = v >> 31;
        px[k] = v & mask;
    }
    bool negative = borrow != 0;
    if (negative) {
        // Adding y back carries out of the top exactly where the borrow went in.
        uint32_t c = 0;
        for (k = 0; k < y->used; ++k) {
            uint32_t v = px[k] + py[k] + c;
            c = v >> bits;
            px[k] = v & mask;
        }
        for (; k < len && c != 0; ++k) {
            uint32_t v = px[k] + c;
            c = v >> bits;
            px[k] = v & mask;
        }
    }
    if (x->used < end) x->used = end;
    mp_int::clamp(x);
    return negative;
}

}  // namespace

int32_t mp_int::div(const mp_int *a, const mp_int *b, mp_int *c, mp_int *d) {
    if (b->used == 0) return MP_BAD_VALUE;
    if (compareMagnitude(a, b) == MP_LESS) {
        if (d) copy(a, d);
        if (c) zero(c);
        return MP_OK;
    }
    mp_int q(a->used + 2);
    q.used = a->used + 2;
    mp_int x(*a), y(*b), t1, t2;
    x.sign = MP_POSITIVE;
    y.sign = MP_POSITIVE;
    int32_t neg = (a->sign == b->sign) ? MP_POSITIVE : MP_NEGATIVE;

    // Normalise so that y's top digit has bit 27 set: the quotient estimates are then off by at most 2.
    int32_t norm = countBits(&y) % kDigitBits;
    if (norm < kDigitBits - 1) {
        norm = kDigitBits - 1 - norm;
        mul2d(&x, norm, &x);
        mul2d(&y, norm, &y);
    } else {
        norm = 0;
    }

    int32_t n = x.used - 1;
    int32_t t = y.used - 1;
    shiftLeftDigits(&y, n - t);
    while (compare(&x, &y) != MP_LESS) {
        ++q.digits[n - t];
        sub(&x, &y, &x);
    }
    shiftRightDigits(&y, n - t);

    for (int32_t i = n; i >= t + 1; --i) {
        if (i > x.used) continue;
        uint32_t xi = x.digits[i];
        uint32_t xi1 = (i - 1 >= 0) ? x.digits[i - 1] : 0;
        uint32_t xi2 = (i - 2 >= 0) ? x.digits[i - 2] : 0;
        uint32_t est;
        if (xi == y.digits[t]) {
            est = kDigitMask;
        } else {
            uint64_t tmp = ((uint64_t)xi << kDigitBits) | xi1;
            tmp /= y.digits[t];
            if (tmp > kDigitMask) tmp = kDigitMask;
            est = (uint32_t)tmp;
        }
        est = (est + 1) & kDigitMask;
        do {
            est = (est - 1) & kDigitMask;
            zero(&t1);
            t1.grow(3);
            t1.digits[0] = (t < 1) ? 0 : y.digits[t - 1];
            t1.digits[1] = y.digits[t];
            t1.used = 2;
            clamp(&t1);
            mulDigit(&t1, est, &t1);
            zero(&t2);
            t2.grow(3);
            t2.digits[0] = xi2;
            t2.digits[1] = xi1;
            t2.digits[2] = xi;
            t2.used = 3;
            clamp(&t2);
        } while (compareMagnitude(&t1, &t2) == MP_GREATER);

        if (subtractShiftedMultiple(&x, &y, est, i - t - 1)) est = (est - 1) & kDigitMask;
        q.digits[i - t - 1] = est;
    }

    x.sign = x.used == 0 ? MP_POSITIVE : a->sign;
    if (c) {
        clamp(&q);
        exchange(&q, c);
        c->sign = c->used ? neg : MP_POSITIVE;
    }
    if (d) {
        div2d(&x, norm, &x, nullptr);
        exchange(&x, d);
    }
    return MP_OK;
}

int32_t mp_int::mod(const mp_int *a, const mp_int *b, mp_int *c) {
    mp_int t;
    int32_t rc = div(a, b, nullptr, &t);
    if (rc != MP_OK) return rc;
    if (t.used == 0 || t.sign == b->sign) {
        exchange(&t, c);
    } else {
        add(b, &t, c);
    }
    return MP_OK;
}

int32_t mp_int::mulmod(const mp_int *a, const mp_int *b, const mp_int *m, mp_int *d) {
    if (m->used == 0) return MP_BAD_VALUE;
    mp_int t;
    mul(a, b, &t);
    return mod(&t, m, d);
}

int32_t mp_int::gcd(const mp_int *a, const mp_int *b, mp_int *c) {
    if (a->used == 0) {
        abs(b, c);
        return MP_OK;
    }
    if (b->used == 0) {
        abs(a, c);
        return MP_OK;
    }
    mp_int u, v;
    abs(a, &u);
    abs(b, &v);
    int32_t uLsb = countLsb(&u);
    int32_t vLsb = countLsb(&v);
    int32_t k = uLsb < vLsb ? uLsb : vLsb;
    if (k > 0) {
        div2d(&u, k, &u, nullptr);
        div2d(&v, k, &v, nullptr);
    }
    if (uLsb != k) div2d(&u, uLsb - k, &u, nullptr);
    if (vLsb != k) div2d(&v, vLsb - k, &v, nullptr);
    while (v.used != 0) {
        if (compareMagnitude(&u, &v) == MP_GREATER) exchange(&u, &v);
        subMagnitude(&v, &u, &v);
        div2d(&v, countLsb(&v), &v, nullptr);
    }
    mul2d(&u, k, c);
    c->sign = MP_POSITIVE;
    return MP_OK;
}

int32_t mp_int::lcm(const mp_int *a, const mp_int *b, mp_int *c) {
    mp_int t1, t2;
    gcd(a, b, &t1);
    int32_t rc;
    if (compareMagnitude(a, b) == MP_LESS) {
        rc = div(a, &t1, &t2, nullptr);
        if (rc != MP_OK) return rc;
        mul(b, &t2, c);
    } else {
        rc = div(b, &t1, &t2, nullptr);
        if (rc != MP_OK) return rc;
        mul(a, &t2, c);
    }
    c->sign = MP_POSITIVE;
    return MP_OK;
}

int32_t mp_int::invmod(const mp_int *a, const mp_int *b, mp_int *c) {
    if (b->sign == MP_NEGATIVE || b->used == 0) return MP_BAD_VALUE;
    if (isOdd(b)) return invmodOdd(a, b, c);
    return invmodSlow(a, b, c);
}

int32_t mp_int::invmodSlow(const mp_int *a, const mp_int *b, mp_int *c) {
    if (b->sign == MP_NEGATIVE || b->used == 0) return MP_BAD_VALUE;
    mp_int x, y, u, v, A, B, C, D;
    int32_t rc = mod(a, b, &x);
    if (rc != MP_OK) return rc;
    copy(b, &y);
    if (x.used == 0 || (isEven(&x) && isEven(&y))) return MP_BAD_VALUE;
    copy(&x, &u);
    copy(&y, &v);
    set(&A, 1);
    set(&D, 1);
    do {
        while (u.used != 0 && isEven(&u)) {
            div2(&u, &u);
            if (isOdd(&A) || isOdd(&B)) {
                add(&A, &y, &A);
                sub(&B, &x, &B);
            }
            div2(&A, &A);
            div2(&B, &B);
        }
        while (v.used != 0 && isEven(&v)) {
            div2(&v, &v);
            if (isOdd(&C) || isOdd(&D)) {
                add(&C, &y, &C);
                sub(&D, &x, &D);
            }
            div2(&C, &C);
            div2(&D, &D);
        }
        if (compare(&u, &v) != MP_LESS) {
            sub(&u, &v, &u);
            sub(&A, &C, &A);
            sub(&B, &D, &B);
        } else {
            sub(&v, &u, &v);
            sub(&C, &A, &C);
            sub(&D, &B, &D);
        }
    } while (u.used != 0);
    if (compareDigit(&v, 1) != MP_EQUAL) return MP_BAD_VALUE;
    while (C.sign == MP_NEGATIVE) add(&C, b, &C);
    while (compareMagnitude(&C, b) != MP_LESS) sub(&C, b, &C);
    exchange(&C, c);
    return MP_OK;
}

namespace {

// The binary inverse for an odd modulus m of n digits on fixed-length digit arrays: u and v shrink
// to the gcd while B and D, kept as residues modulo m, follow u = B y and v = D y (mod m). Halving a
// residue adds m first when it is odd. Returns false when gcd(y, m) is not 1; otherwise out (n
// digits) = y^-1 mod m. y is below m and not zero.
class OddInverse {
public:
    OddInverse(const mp_int *m, const mp_int *y)
        : n_(m->used), store_(4 * (m->used + 1)), m_(m->digits), nu_(m->used), nv_(y->used) {
        u_ = store_.digits;
        v_ = u_ + n_ + 1;
        b_ = v_ + n_ + 1;
        d_ = b_ + n_ + 1;
        for (int32_t i = 0; i < n_; ++i) u_[i] = m_[i];
        for (int32_t i = 0; i < y->used; ++i) v_[i] = y->digits[i];
        d_[0] = 1;
        // 1/m mod 2^32 by Newton steps from m mod 8, where every odd number is its own inverse.
        uint32_t x = m_[0];
        for (int32_t i = 0; i < 4; ++i) x *= 2 - m_[0] * x;
        mInv_ = x;
    }

    bool run() {
        do {
            halveWhileEven(u_, nu_, b_);
            halveWhileEven(v_, nv_, d_);
            if (compare(u_, nu_, v_, nv_) >= 0) {
                subtract(u_, nu_, v_);
                subtractMod(b_, d_);
            } else {
                subtract(v_, nv_, u_);
                subtractMod(d_, b_);
            }
        } while (nu_ != 0);
        return nv_ == 1 && v_[0] == 1;
    }

    const uint32_t *result() const { return d_; }

private:
    static const uint32_t kMask = mp_int::kDigitMask;
    static const int32_t kBits = mp_int::kDigitBits;

    static void trim(const uint32_t *x, int32_t &len) {
        while (len > 0 && x[len - 1] == 0) --len;
    }

    static int32_t compare(const uint32_t *x, int32_t nx, const uint32_t *y, int32_t ny) {
        if (nx != ny) return nx > ny ? 1 : -1;
        for (int32_t i = nx - 1; i >= 0; --i) {
            if (x[i] != y[i]) return x[i] > y[i] ? 1 : -1;
        }
        return 0;
    }

    // x = x - y for x >= y (y no longer than x).
    static void subtract(uint32_t *x, int32_t &nx, const uint32_t *y) {
        uint32_t borrow = 0;
        for (int32_t i = 0; i < nx; ++i) {
            uint32_t t = x[i] - y[i] - borrow;
            borrow = t >> 31;
            x[i] = t & kMask;
        }
        trim(x, nx);
    }

    // While x is even and not zero: x = x / 2 and r = r / 2 mod m, a run of zero bits at a time.
    void halveWhileEven(uint32_t *x, int32_t &nx, uint32_t *r) {
        while (nx > 0 && (x[0] & 1u) == 0) {
            int32_t k = x[0] == 0 ? kBits - 1 : __builtin_ctz(x[0]);
            for (int32_t i = 0; i < nx; ++i) {
                uint32_t above = i + 1 < nx ? x[i + 1] : 0;
                x[i] = (x[i] >> k) | ((above << (kBits - k)) & kMask);
            }
            trim(x, nx);
            halveMod(r, k);
        }
    }

    // r = r / 2^k mod m for 1 <= k <= 27: (r + q m) / 2^k with q = -r / m mod 2^k, so that the sum
    // ends in k zero bits, formed and shifted in one pass (each digit written one step behind the
    // sum). The quotient is below m + m / 2^k, so one subtraction of m may remain.
    void halveMod(uint32_t *r, int32_t k) {
        const uint32_t q = ((0u - r[0]) * mInv_) & ((1u << k) - 1);
        uint64_t carry = 0;
        uint32_t prev = 0;
        for (int32_t i = 0; i < n_; ++i) {
            uint64_t sum = (uint64_t)r[i] + (uint64_t)q * m_[i] + carry;
            uint32_t t = (uint32_t)sum & kMask;
            carry = sum >> kBits;
            if (i > 0) r[i - 1] = (prev >> k) | ((t << (kBits - k)) & kMask);
            prev = t;
        }
        const uint32_t top = (uint32_t)carry;
        r[n_ - 1] = (prev >> k) | ((top << (kBits - k)) & kMask);
        uint32_t over = top >> k;
        if (over == 0) {
            int32_t i = n_ - 1;
            while (i > 0 && r[i] == m_[i]) --i;
            if (r[i] < m_[i]) return;
        }
        uint32_t borrow = 0;
        for (int32_t i = 0; i < n_; ++i) {
            uint32_t t = r[i] - m_[i] - borrow;
            borrow = t >> 31;
            r[i] = t & kMask;
        }
    }

    // r = r - s mod m for residues r and s.
    void subtractMod(uint32_t *r, const uint32_t *s) {
        uint32_t borrow = 0;
        for (int32_t i = 0; i < n_; ++i) {
            uint32_t t = r[i] - s[i] - borrow;
            borrow = t >> 31;
            r[i] = t & kMask;
        }
        if (borrow == 0) return;
        uint32_t carry = 0;
        for (int32_t i = 0; i < n_; ++i) {
            uint32_t t = r[i] + m_[i] + carry;
            carry = t >> kBits;
            r[i] = t & kMask;
        }
    }

    int32_t n_;
    mp_int store_;  // u, v, B and D, each n + 1 digits; wiped on release
    const uint32_t *m_;
    uint32_t *u_, *v_, *b_, *d_;
    int32_t nu_, nv_;
    uint32_t mInv_;
};

}  // namespace

int32_t mp_int::invmodOdd(const mp_int *a, const mp_int *b, mp_int *c) {
    if (b->sign == MP_NEGATIVE || b->used == 0 || isEven(b)) return MP_BAD_VALUE;
    mp_int y;
    int32_t rc = mod(a, b, &y);
    if (rc != MP_OK) return rc;
    if (y.used == 0) return MP_BAD_VALUE;
    OddInverse inv(b, &y);
    if (!inv.run()) return MP_BAD_VALUE;
    mp_int t(b->used);
    for (int32_t i = 0; i < b->used; ++i) t.digits[i] = inv.result()[i];
    t.used = b->used;
    clamp(&t);
    exchange(&t, c);
    return MP_OK;
}
