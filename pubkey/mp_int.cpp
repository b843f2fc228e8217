// Representation, growth, signed addition and subtraction, shifts and single-digit operations.
#include "pubkey/mp_int.h"

#include <cstring>
#include <new>

#include "core/FatalError.h"

namespace {

// Allocation size for a request of n digits: n rounded up past the next multiple of 32 with at least
// 33 digits to spare, so that one-digit growth steps rarely reallocate.
int32_t roundedAlloc(int32_t n) {
    // For n = 31 this gives 64, for n = 32 it gives 96.
    return n + 64 - (n % 32);
}

int32_t bitLength32(uint32_t v) {
    return v == 0 ? 0 : 32 - __builtin_clz(v);
}

// |c| = |a| + d (a may be c).
void addDigitMagnitude(const mp_int *a, uint32_t d, mp_int *c) {
    int32_t n = a->used;
    int32_t oldUsed = c->used;
    // Growing can replace the array, and c may be a, so both digit pointers are fetched
    // afterwards.
    c->grow(n + 1);
    const uint32_t *pa = a->digits;
    uint32_t *pc = c->digits;
    uint32_t carry = d;
    int32_t i = 0;
    for (; i < n; ++i) {
        uint32_t s = pa[i] + carry;
        pc[i] = s & mp_int::kDigitMask;
        carry = s >> mp_int::kDigitBits;
    }
    pc[i++] = carry;
    // Digits at and above used are kept zero throughout: when a result is shorter than what c held
    // before, the leftovers are cleared here.
    for (int32_t k = i; k < oldUsed; ++k) pc[k] = 0;
    c->used = n + 1;
    mp_int::clamp(c);
}

// |c| = |a| - d, requires |a| >= d (a may be c).
void subDigitMagnitude(const mp_int *a, uint32_t d, mp_int *c) {
    int32_t n = a->used;
    int32_t oldUsed = c->used;
    c->grow(n);
    const uint32_t *pa = a->digits;
    uint32_t *pc = c->digits;
    uint32_t borrow = d;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t s = pa[i] - borrow;
        // A digit smaller than the borrow wraps around 2^32 and sets bit 31, which becomes the
        // next borrow. For digit 0 and borrow 1, s is 0xFFFFFFFF: the digit becomes 0x0FFFFFFF and
        // 1 is carried on.
        borrow = s >> 31;
        pc[i] = s & mp_int::kDigitMask;
    }
    for (int32_t k = n; k < oldUsed; ++k) pc[k] = 0;
    c->used = n;
    mp_int::clamp(c);
}

// c = the one digit v with the given sign (clamped: zero ends positive).
void setOneDigit(mp_int *c, uint32_t v, int32_t sign) {
    int32_t oldUsed = c->used;
    c->grow(1);
    c->digits[0] = v;
    for (int32_t k = 1; k < oldUsed; ++k) c->digits[k] = 0;
    c->used = 1;
    c->sign = sign;
    mp_int::clamp(c);
}

}  // namespace

uint32_t *mp_int::allocDigits(int32_t n) {
    if (n <= 0) n = 1;
    // The extra 64 admits the headroom roundedAlloc adds to a request of exactly kMaxDigits.
    if (n > kMaxDigits + 64) forceCrash("mp_int: number too large");
    uint32_t *p = new (std::nothrow) uint32_t[n]();
    if (!p) forceCrash("mp_int: out of memory");
    return p;
}

void mp_int::releaseDigits(uint32_t *p, int32_t n) {
    if (!p) return;
    // Key material lives in these arrays: wipe before release, through a volatile pointer so the
    // stores are not dropped as dead.
    volatile uint32_t *vp = p;
    for (int32_t i = 0; i < n; ++i) vp[i] = 0;
    delete[] p;
}

mp_int::mp_int() : digits(allocDigits(32)), used(0), alloc(32), sign(MP_POSITIVE) {}

mp_int::mp_int(int numDigits) : digits(nullptr), used(0), alloc(0), sign(MP_POSITIVE) {
    if (numDigits < 0) numDigits = 0;
    if (numDigits > kMaxDigits) forceCrash("mp_int: number too large");
    alloc = roundedAlloc(numDigits);
    digits = allocDigits(alloc);
}

// Overwrites digits without releasing them, so the caller must not own an array at this point. The
// whole allocation is copied, including the zero digits above used.
void mp_int::takeCopyOf(const mp_int &other) {
    if (!other.digits || other.alloc <= 0) {
        digits = allocDigits(32);
        alloc = 32;
        used = 0;
        sign = MP_POSITIVE;
        return;
    }
    digits = allocDigits(other.alloc);
    std::memcpy(digits, other.digits, sizeof(uint32_t) * (size_t)other.alloc);
    alloc = other.alloc;
    sign = other.sign;
    used = other.used;
}

mp_int::mp_int(const mp_int &other) : digits(nullptr), used(0), alloc(0), sign(MP_POSITIVE) {
    takeCopyOf(other);
}

mp_int &mp_int::operator=(const mp_int &other) {
    // Without this test, self-assignment would wipe the digits before copying them.
    if (this == &other) return *this;
    releaseDigits(digits, alloc);
    digits = nullptr;
    alloc = 0;
    sign = MP_POSITIVE;
    used = 0;
    takeCopyOf(other);
    return *this;
}

mp_int::~mp_int() {
    releaseDigits(digits, alloc);
    digits = nullptr;
    alloc = 0;
    sign = MP_POSITIVE;
    used = 0;
}

// Never shrinks and keeps the value. When it reallocates, the old array is wiped and freed, so a
// digit pointer fetched earlier is no longer valid.
void mp_int::grow(int32_t n) {
    if (alloc >= n) return;
    if (n > kMaxDigits) forceCrash("mp_int: number too large");
    int32_t newAlloc = roundedAlloc(n);
    uint32_t *p = allocDigits(newAlloc);
    if (digits && alloc > 0) std::memcpy(p, digits, sizeof(uint32_t) * (size_t)alloc);
    releaseDigits(digits, alloc);
    digits = p;
    alloc = newAlloc;
}

void mp_int::zero(mp_int *a) {
    a->sign = MP_POSITIVE;
    a->used = 0;
    // Clears the full allocation, not just the used digits, so nothing of the old value remains.
    // The array itself is kept for reuse.
    if (a->digits) std::memset(a->digits, 0, sizeof(uint32_t) * (size_t)a->alloc);
}

void mp_int::set(mp_int *a, uint32_t d) {
    zero(a);
    a->grow(1);
    a->digits[0] = d & kDigitMask;
    a->used = a->digits[0] ? 1 : 0;
}

// A digit holds 28 bits, so a 32-bit value may need two: 0xFFFFFFFF becomes 0x0FFFFFFF and 0xF.
// For small values clamp drops the zero second digit.
void mp_int::setInt(mp_int *a, uint32_t u) {
    zero(a);
    a->grow(2);
    a->digits[0] = u & kDigitMask;
    a->digits[1] = u >> kDigitBits;
    a->used = 2;
    clamp(a);
}

// Returns the low 32 bits of the magnitude; the sign and higher bits are ignored.
uint32_t mp_int::getInt(const mp_int *a) {
    if (a->used == 0) return 0;
    uint32_t r = a->digits[0];
    if (a->used > 1) r |= a->digits[1] << kDigitBits;
    return r;
}

void mp_int::copy(const mp_int *a, mp_int *b) {
    if (a == b) return;
    int32_t oldUsed = b->used;
    b->grow(a->used);
    if (a->used > 0) std::memcpy(b->digits, a->digits, sizeof(uint32_t) * (size_t)a->used);
    for (int32_t i = a->used; i < oldUsed; ++i) b->digits[i] = 0;
    b->used = a->used;
    b->sign = a->sign;
}

void mp_int::exchange(mp_int *a, mp_int *b) {
    // Swapping the fields moves no digits and leaves no stray copy of either value behind.
    uint32_t *d = a->digits;
    a->digits = b->digits;
    b->digits = d;
    int32_t t = a->used;
    a->used = b->used;
    b->used = t;
    t = a->alloc;
    a->alloc = b->alloc;
    b->alloc = t;
    t = a->sign;
    a->sign = b->sign;
    b->sign = t;
}

void mp_int::abs(const mp_int *a, mp_int *b) {
    copy(a, b);
    b->sign = MP_POSITIVE;
}

// Restores the normal form: the top used digit is non-zero, and zero has used = 0 and a positive
// sign. countBits and compareMagnitude give right answers only for numbers in this form.
void mp_int::clamp(mp_int *a) {
    while (a->used > 0 && a->digits[a->used - 1] == 0) --a->used;
    if (a->used == 0) a->sign = MP_POSITIVE;
}

void mp_int::setPowerOfTwo(mp_int *a, int32_t n) {
    zero(a);
    if (n < 0) return;
    int32_t idx = n / kDigitBits;
    a->grow(idx + 1);
    a->used = idx + 1;
    // For n = 30 the index is 1 and the digit is 1 << 2 = 4, that is 4 * 2^28.
    a->digits[idx] = 1u << (n % kDigitBits);
}

int32_t mp_int::countBits(const mp_int *a) {
    if (a->used == 0) return 0;
    return kDigitBits * (a->used - 1) + bitLength32(a->digits[a->used - 1]);
}

// Zero returns 0, just as an odd number does, so a caller to whom this matters tests for zero
// first.
int32_t mp_int::countLsb(const mp_int *a) {
    if (a->used == 0) return 0;
    int32_t x = 0;
    while (x < a->used && a->digits[x] == 0) ++x;
    return x * kDigitBits + __builtin_ctz(a->digits[x]);
}

int32_t mp_int::compareMagnitude(const mp_int *a, const mp_int *b) {
    // More used digits means a larger number, provided both operands are clamped.
    if (a->used != b->used) return a->used > b->used ? MP_GREATER : MP_LESS;
    for (int32_t i = a->used - 1; i >= 0; --i) {
        if (a->digits[i] != b->digits[i]) return a->digits[i] > b->digits[i] ? MP_GREATER : MP_LESS;
    }
    return MP_EQUAL;
}

int32_t mp_int::compare(const mp_int *a, const mp_int *b) {
    if (a->sign != b->sign) return a->sign == MP_NEGATIVE ? MP_LESS : MP_GREATER;
    // Of two negative numbers the one with the smaller magnitude is greater, hence the swapped
    // arguments.
    if (a->sign == MP_NEGATIVE) return compareMagnitude(b, a);
    return compareMagnitude(a, b);
}

// d is expected to fit in one digit, since a number with two or more digits is reported greater
// without looking at d.
int32_t mp_int::compareDigit(const mp_int *a, uint32_t d) {
    if (a->sign == MP_NEGATIVE) return MP_LESS;
    if (a->used > 1) return MP_GREATER;
    uint32_t v = a->used ? a->digits[0] : 0;
    if (v == d) return MP_EQUAL;
    return v > d ? MP_GREATER : MP_LESS;
}

int32_t mp_int::addMagnitude(const mp_int *a, const mp_int *b, mp_int *c) {
    const mp_int *x = a;
    const mp_int *y = b;
    if (x->used < y->used) {
        x = b;
        y = a;
    }
    int32_t maxUsed = x->used;
    int32_t minUsed = y->used;
    int32_t oldUsed = c->used;
    c->grow(maxUsed + 1);
    // Pointers are taken after growing: c may be a or b.
    const uint32_t *px = x->digits;
    const uint32_t *py = y->digits;
    uint32_t *pc = c->digits;
    uint32_t carry = 0;
    int32_t i = 0;
    for (; i < minUsed; ++i) {
        // Two 28-bit digits and a carry stay below 2^29, so the 32-bit sum cannot overflow.
        uint32_t s = px[i] + py[i] + carry;
        pc[i] = s & kDigitMask;
        carry = s >> kDigitBits;
    }
    for (; i < maxUsed; ++i) {
        uint32_t s = px[i] + carry;
        pc[i] = s & kDigitMask;
        carry = s >> kDigitBits;
    }
    pc[maxUsed] = carry;
    for (int32_t k = maxUsed + 1; k < oldUsed; ++k) pc[k] = 0;
    c->used = maxUsed + 1;
    clamp(c);
    return MP_OK;
}

// Requires |a| >= |b|; add and sub compare magnitudes first and swap the operands when needed. A
// smaller a would leave a borrow that nothing takes up.
int32_t mp_int::subMagnitude(const mp_int *a, const mp_int *b, mp_int *c) {
    int32_t maxUsed = a->used;
    int32_t minUsed = b->used;
    int32_t oldUsed = c->used;
    c->grow(maxUsed);
    const uint32_t *pa = a->digits;
    const uint32_t *pb = b->digits;
    uint32_t *pc = c->digits;
    uint32_t borrow = 0;
    int32_t i = 0;
    for (; i < minUsed; ++i) {
        uint32_t s = pa[i] - pb[i] - borrow;
        borrow = s >> 31;
        pc[i] = s & kDigitMask;
    }
    for (; i < maxUsed; ++i) {
        uint32_t s = pa[i] - borrow;
        borrow = s >> 31;
        pc[i] = s & kDigitMask;
    }
    for (int32_t k = maxUsed; k < oldUsed; ++k) pc[k] = 0;
    c->used = maxUsed;
    clamp(c);
    return MP_OK;
}

int32_t mp_int::add(const mp_int *a, const mp_int *b, mp_int *c) {
    // The signs are read before any work because c may be a or b. Unequal signs subtract the
    // smaller magnitude from the larger and keep the sign of the larger: -5 + 3 computes 5 - 3 = 2
    // and ends as -2.
    int32_t sa = a->sign;
    int32_t sb = b->sign;
    if (sa == sb) {
        addMagnitude(a, b, c);
        c->sign = c->used ? sa : MP_POSITIVE;
    } else if (compareMagnitude(a, b) == MP_LESS) {
        subMagnitude(b, a, c);
        c->sign = c->used ? sb : MP_POSITIVE;
    } else {
        subMagnitude(a, b, c);
        c->sign = c->used ? sa : MP_POSITIVE;
    }
    return MP_OK;
}

int32_t mp_int::sub(const mp_int *a, const mp_int *b, mp_int *c) {
    int32_t sa = a->sign;
    int32_t sb = b->sign;
    if (sa != sb) {
        addMagnitude(a, b, c);
        c->sign = c->used ? sa : MP_POSITIVE;
    } else if (compareMagnitude(a, b) != MP_LESS) {
        subMagnitude(a, b, c);
        c->sign = c->used ? sa : MP_POSITIVE;
    } else {
        subMagnitude(b, a, c);
        // |b| is larger here, so the difference is taken the other way round and the sign flipped:
        // 3 - 5 computes 5 - 3 = 2 and gives -2.
        c->sign = c->used ? (sa == MP_POSITIVE ? MP_NEGATIVE : MP_POSITIVE) : MP_POSITIVE;
    }
    return MP_OK;
}

int32_t mp_int::addDigit(const mp_int *a, uint32_t d, mp_int *c) {
    // Only the low 28 bits of d take part, so a larger addend needs an mp_int and add.
    d &= kDigitMask;
    // A negative a moves towards zero: -7 + 5 takes this branch and gives -2, while -3 + 5 crosses
    // zero in the next one and gives 2.
    if (a->sign == MP_NEGATIVE && (a->used > 1 || a->digits[0] >= d)) {
        subDigitMagnitude(a, d, c);
        c->sign = c->used ? MP_NEGATIVE : MP_POSITIVE;
    } else if (a->sign == MP_NEGATIVE) {
        // |a| < d and a has one digit.
        setOneDigit(c, d - a->digits[0], MP_POSITIVE);
    } else {
        addDigitMagnitude(a, d, c);
        c->sign = MP_POSITIVE;
    }
    return MP_OK;
}

int32_t mp_int::subDigit(const mp_int *a, uint32_t d, mp_int *c) {
    d &= kDigitMask;
    if (a->sign == MP_NEGATIVE) {
        addDigitMagnitude(a, d, c);
        c->sign = c->used ? MP_NEGATIVE : MP_POSITIVE;
    } else if (a->used == 0 || (a->used == 1 && a->digits[0] <= d)) {
        // The result is zero or negative: 3 - 5 stores 2 with a minus sign. For 5 - 5 the digit is
        // 0, and clamp inside setOneDigit turns the sign positive.
        setOneDigit(c, d - (a->used ? a->digits[0] : 0), MP_NEGATIVE);
    } else {
        subDigitMagnitude(a, d, c);
        c->sign = MP_POSITIVE;
    }
    return MP_OK;
}

// d must be below 2^28. Then each product plus carry stays below 2^56 and the last carry fits in
// one digit. The sign of a is kept, and d = 0 clamps to a positive zero.
int32_t mp_int::mulDigit(const mp_int *a, uint32_t d, mp_int *c) {
    int32_t n = a->used;
    int32_t oldUsed = c->used;
    c->grow(n + 1);
    c->sign = a->sign;
    const uint32_t *pa = a->digits;
    uint32_t *pc = c->digits;
    uint64_t carry = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint64_t r = (uint64_t)pa[i] * d + carry;
        pc[i] = (uint32_t)r & kDigitMask;
        carry = r >> kDigitBits;
    }
    pc[n] = (uint32_t)carry;
    for (int32_t k = n + 1; k < oldUsed; ++k) pc[k] = 0;
    c->used = n + 1;
    clamp(c);
    return MP_OK;
}

int32_t mp_int::div3(const mp_int *a, mp_int *c, uint32_t *r) {
    // The quotient is built in a separate number and swapped into c at the end, so c may be a.
    mp_int q(a->used);
    q.used = a->used;
    q.sign = a->sign;
    const uint64_t b = 0x5555555u;  // floor(2^28 / 3)
    uint64_t w = 0;
    for (int32_t ix = a->used - 1; ix >= 0; --ix) {
        w = (w << kDigitBits) | a->digits[ix];
        uint64_t t = 0;
        if (w >= 3) {
            // Multiplying by the rounded-down reciprocal avoids a division but can come out too
            // small, never too large, and the loop below makes up the difference. For w = 3 the
            // estimate is 0 and one pass gives t = 1, w = 0. For w = 7 it is 2 at once, leaving w
            // = 1.
            t = (w * b) >> kDigitBits;
            w -= 3 * t;
            while (w >= 3) {
                ++t;
                w -= 3;
            }
        }
        q.digits[ix] = (uint32_t)t;
    }
    // The remainder is that of the magnitude, 0 to 2, whatever the sign of a.
    if (r) *r = (uint32_t)w;
    if (c) {
        clamp(&q);
        exchange(&q, c);
    }
    return MP_OK;
}

int32_t mp_int::mul2(const mp_int *a, mp_int *b) {
    int32_t n = a->used;
    int32_t oldUsed = b->used;
    b->grow(n + 1);
    const uint32_t *pa = a->digits;
    uint32_t *pb = b->digits;
    uint32_t carry = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t v = pa[i];
        pb[i] = ((v << 1) | carry) & kDigitMask;
        carry = v >> (kDigitBits - 1);
    }
    int32_t newUsed = n;
    // No clamp is needed: a top digit that doubles to zero, such as 0x8000000, always carries a 1
    // into a new digit.
    if (carry) pb[newUsed++] = 1;
    for (int32_t k = newUsed; k < oldUsed; ++k) pb[k] = 0;
    b->used = newUsed;
    b->sign = a->sign;
    return MP_OK;
}

int32_t mp_int::div2(const mp_int *a, mp_int *b) {
    int32_t n = a->used;
    int32_t oldUsed = b->used;
    b->grow(n);
    const uint32_t *pa = a->digits;
    uint32_t *pb = b->digits;
    uint32_t carry = 0;
    // Works from the top down because the bit shifted out of a digit becomes the highest bit of
    // the digit below. The magnitude is halved and rounded down, so -3 gives -1.
    for (int32_t i = n - 1; i >= 0; --i) {
        uint32_t v = pa[i];
        pb[i] = (v >> 1) | (carry << (kDigitBits - 1));
        carry = v & 1u;
    }
    for (int32_t k = n; k < oldUsed; ++k) pb[k] = 0;
    b->used = n;
    b->sign = a->sign;
    clamp(b);
    return MP_OK;
}

int32_t mp_int::mul2d(const mp_int *a, int32_t n, mp_int *c) {
    copy(a, c);
    // Zero must leave here, since shiftLeftDigits would raise used over digits that are all zero.
    if (n <= 0 || c->used == 0) return MP_OK;
    // One digit beyond the whole-digit shift leaves room for the last carry, which is stored
    // without a further grow. For n = 30 the number moves by 1 digit and then by 2 bits.
    c->grow(c->used + n / kDigitBits + 1);
    if (n >= kDigitBits) shiftLeftDigits(c, n / kDigitBits);
    int32_t d = n % kDigitBits;
    if (d != 0) {
        uint32_t mask = (1u << d) - 1;
        int32_t shift = kDigitBits - d;
        uint32_t carry = 0;
        uint32_t *p = c->digits;
        for (int32_t i = 0; i < c->used; ++i) {
            uint32_t rr = (p[i] >> shift) & mask;
            p[i] = ((p[i] << d) | carry) & kDigitMask;
            carry = rr;
        }
        if (carry) p[c->used++] = carry;
    }
    clamp(c);
    return MP_OK;
}

int32_t mp_int::div2d(const mp_int *a, int32_t n, mp_int *c, mp_int *d) {
    if (n <= 0) {
        if (c) copy(a, c);
        if (d) zero(d);
        return MP_OK;
    }
    mp_int t;
    // The remainder is taken before the quotient is written, as c may be a, and goes into d only
    // at the end, as d may be a too. Both keep the sign of a: -5 shifted by 1 gives -2 with
    // remainder -1.
    if (d) mod2d(a, n, &t);
    mp_int local;
    // With a null c the quotient is worked out in a local number and dropped.
    mp_int *q = c ? c : &local;
    copy(a, q);
    if (n >= kDigitBits) shiftRightDigits(q, n / kDigitBits);
    int32_t bits = n % kDigitBits;
    if (bits != 0) {
        uint32_t mask = (1u << bits) - 1;
        int32_t shift = kDigitBits - bits;
        uint32_t carry = 0;
        uint32_t *p = q->digits;
        for (int32_t i = q->used - 1; i >= 0; --i) {
            uint32_t rr = p[i] & mask;
            p[i] = (p[i] >> bits) | (carry << shift);
            carry = rr;
        }
    }
    clamp(q);
    if (d) exchange(&t, d);
    return MP_OK;
}

int32_t mp_int::mod2d(const mp_int *a, int32_t n, mp_int *c) {
    if (n <= 0) {
        zero(c);
        return MP_OK;
    }
    if ((int64_t)n >= (int64_t)kDigitBits * a->used) {
        copy(a, c);
        return MP_OK;
    }
    copy(a, c);
    // The first digit to clear entirely. For n = 30 that is digit 2, and digit 1 keeps its low 2
    // bits.
    int32_t from = n / kDigitBits + ((n % kDigitBits) ? 1 : 0);
    for (int32_t i = from; i < c->used; ++i) c->digits[i] = 0;
    // When n is a multiple of 28 the mask is 0 and the digit was cleared by the loop already. The
    // index is below used because larger n returned above.
    c->digits[n / kDigitBits] &= (1u << (n % kDigitBits)) - 1;
    clamp(c);
    return MP_OK;
}

int32_t mp_int::shiftLeftDigits(mp_int *a, int32_t n) {
    if (n <= 0) return MP_OK;
    a->grow(a->used + n);
    // Source and destination overlap, which memmove allows and memcpy does not.
    std::memmove(a->digits + n, a->digits, sizeof(uint32_t) * (size_t)a->used);
    std::memset(a->digits, 0, sizeof(uint32_t) * (size_t)n);
    a->used += n;
    return MP_OK;
}

void mp_int::shiftRightDigits(mp_int *a, int32_t n) {
    if (n <= 0) return;
    if (a->used <= n) {
        zero(a);
        return;
    }
    std::memmove(a->digits, a->digits + n, sizeof(uint32_t) * (size_t)(a->used - n));
    // Clears the n vacated top digits before used drops, so that no old digits stay above it.
    std::memset(a->digits + a->used - n, 0, sizeof(uint32_t) * (size_t)n);
    a->used -= n;
}
