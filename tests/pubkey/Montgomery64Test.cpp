// The 64-bit-limb exponentiations (the private operation's fixed-window one and the public one)
// against Python's pow and mp_int::exptmod:
// odd moduli of every limb count up to past the unrolled sizes (8, 16 and 32 limbs), moduli just below
// and just above a power of two, bases 0, 1, P-1, P and beyond P, exponents 0, 1, P-1 and random ones,
// scan lengths longer than the exponent; the single product against mp_int arithmetic; the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/CpuFeatures.h"
#include "pubkey/Montgomery64.h"
#include "tests/pubkey/MpTestUtil.h"

using mptest::make;
using mptest::toHex;

namespace {

// 2^bits + delta (delta may be negative).
mp_int powerOfTwoPlus(int32_t bits, int64_t delta) {
    mp_int p, d = make(delta < 0 ? -delta : delta);
    mp_int::setPowerOfTwo(&p, bits);
    if (delta < 0)
        mp_int::sub(&p, &d, &p);
    else
        mp_int::add(&p, &d, &p);
    return p;
}

mp_int randomBits(std::mt19937_64 &rng, int32_t bits) {
    mp_int v = mptest::randomNumber(rng, (bits + mp_int::kDigitBits - 1) / mp_int::kDigitBits, false);
    mp_int::mod2d(&v, bits, &v);
    return v;
}

struct PowCase {
    mp_int g, x, p;
    int32_t expBits;
};

// Moduli: random odd ones of each bit length with the top bit set, 2^k - 1 and 2^k - 3 (all-ones
// limbs), 2^k + 1; for each, a table of bases and exponents at the edges and at random.
std::vector<PowCase> cases(std::mt19937_64 &rng, bool wide) {
    std::vector<int32_t> bitLengths;
    for (int32_t limbs = 1; limbs <= 33; ++limbs) {
        if (limbs > (wide ? 17 : 9) && limbs != 16 && limbs != 17 && limbs != 32 && limbs != 33) continue;
        bitLengths.push_back(64 * limbs);
        bitLengths.push_back(64 * limbs - 1 - (int32_t)(rng() % 40));
    }
    std::vector<PowCase> out;
    for (int32_t bits : bitLengths) {
        std::vector<mp_int> moduli;
        mp_int r = randomBits(rng, bits - 1);
        mp_int top = powerOfTwoPlus(bits - 1, 0);
        mp_int::add(&r, &top, &r);
        r.digits[0] |= 1;
        moduli.push_back(r);
        moduli.push_back(powerOfTwoPlus(bits, -1));
        if (bits > 2) moduli.push_back(powerOfTwoPlus(bits, -3));
        moduli.push_back(powerOfTwoPlus(bits - 1, 1));
        for (const mp_int &p : moduli) {
            mp_int pm1, pm2, one = make(1), two = make(2);
            mp_int::sub(&p, &one, &pm1);
            mp_int::sub(&p, &two, &pm2);
            const int32_t pb = mp_int::countBits(&p);
            std::vector<mp_int> bases = {
                make(0), make(1), pm1, p, randomBits(rng, pb), randomBits(rng, 2 * pb)};
            std::vector<mp_int> exps = {make(0), make(1), pm1, pm2, randomBits(rng, pb), randomBits(rng, 17)};
            for (size_t k = 0; k < bases.size(); ++k) {
                // Each base with two exponents (rotating through the table) keeps the count moderate.
                for (size_t j : {k % exps.size(), (k + 3) % exps.size()}) {
                    out.push_back({bases[k], exps[j], p, j == 5 ? pb : 0});
                }
            }
        }
    }
    return out;
}

TEST(Montgomery64, ExptmodMatchesPythonAndExptmod) {
    std::mt19937_64 rng(0x64);
    const bool wide = std::getenv("VELBRIN_SANITIZED") == nullptr;
    std::vector<PowCase> all = cases(rng, wide);
    std::vector<std::string> lines, ours;
    for (const PowCase &c : all) {
        ASSERT_TRUE(Montgomery64::usable(&c.p)) << toHex(c.p);
        mp_int r2, got, want;
        ASSERT_EQ(MP_OK, Montgomery64::radixSquared(&c.p, &r2));
        ASSERT_EQ(MP_OK, Montgomery64::exptmod(&c.g, &c.x, &c.p, &r2, c.expBits, &got));
        ASSERT_TRUE(mptest::invariantsHold(got));
        ASSERT_EQ(MP_OK, mp_int::exptmod(&c.g, &c.x, &c.p, &want));
        ASSERT_EQ(toHex(want), toHex(got))
            << "g " << toHex(c.g) << " x " << toHex(c.x) << " p " << toHex(c.p);
        // The portable product (where the processor offers the accelerated one) on the same case.
        mp_int portable;
        CpuFeatures::setAllowed(CpuFeatures::kBmi2, false);
        const int32_t rc = Montgomery64::exptmod(&c.g, &c.x, &c.p, &r2, c.expBits, &portable);
        CpuFeatures::setAllowed(CpuFeatures::kBmi2, true);
        ASSERT_EQ(MP_OK, rc);
        ASSERT_EQ(toHex(want), toHex(portable)) << "portable: p " << toHex(c.p);
        // The public exponentiation (square and multiply by the exponent's own bits), both products.
        for (bool accelerated : {true, false}) {
            mp_int pub;
            CpuFeatures::setAllowed(CpuFeatures::kBmi2, accelerated);
            const int32_t prc = Montgomery64::exptmodPublic(&c.g, &c.x, &c.p, &r2, &pub);
            CpuFeatures::setAllowed(CpuFeatures::kBmi2, true);
            ASSERT_EQ(MP_OK, prc);
            ASSERT_TRUE(mptest::invariantsHold(pub));
            ASSERT_EQ(toHex(want), toHex(pub)) << (accelerated ? "" : "portable ") << "public: g "
                                               << toHex(c.g) << " x " << toHex(c.x) << " p " << toHex(c.p);
        }
        lines.push_back("pow " + toHex(c.g) + " " + toHex(c.x) + " " + toHex(c.p));
        ours.push_back(toHex(got));
    }
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not found; checked against mp_int::exptmod only";
    std::vector<std::string> want = mptest::pythonEval(lines);
    ASSERT_EQ(want.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(want[i], ours[i]) << lines[i].substr(0, 200);
}

// out R = a b mod n, checked with mp_int arithmetic, for a and b at the edges (0, 1, n-1) and at
// random, and in place (out the same array as a, and a == b as in squaring).
TEST(Montgomery64, ProductMatchesMpInt) {
    std::mt19937_64 rng(0x65);
    for (int32_t limbs : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64}) {
        for (int64_t delta : {-1, -3, 0}) {
            mp_int p = delta == 0 ? randomBits(rng, 64 * limbs) : powerOfTwoPlus(64 * limbs, delta);
            p.digits[0] |= 1;
            mp_int::clamp(&p);
            const int32_t count = (mp_int::countBits(&p) + 63) / 64;
            mp_int one = make(1), pm1, R;
            mp_int::sub(&p, &one, &pm1);
            mp_int::setPowerOfTwo(&R, 64 * count);
            std::vector<mp_int> values = {make(0), make(1), pm1, randomBits(rng, 64 * count), pm1};
            for (mp_int &v : values) mp_int::mod(&v, &p, &v);
            std::vector<uint64_t> n(count), a(count), b(count), out(count);
            auto limbsOf = [&](const mp_int &v, std::vector<uint64_t> &dst) {
                for (int32_t k = 0; k < count; ++k) {
                    mp_int t;
                    mp_int::div2d(&v, 64 * k, &t, nullptr);
                    mp_int::mod2d(&t, 64, &t);
                    uint64_t w = 0;
                    for (int32_t d = t.used - 1; d >= 0; --d) w = (w << mp_int::kDigitBits) | t.digits[d];
                    dst[k] = w;
                }
            };
            auto valueOf = [&](const std::vector<uint64_t> &src) {
                mp_int v;
                for (int32_t k = count - 1; k >= 0; --k) {
                    mp_int::mul2d(&v, 64, &v);
                    mp_int hi = make((int64_t)(src[k] >> 32)), lo = make((int64_t)(src[k] & 0xffffffffu));
                    mp_int::mul2d(&hi, 32, &hi);
                    mp_int::add(&v, &hi, &v);
                    mp_int::add(&v, &lo, &v);
                }
                return v;
            };
            limbsOf(p, n);
            const uint64_t n0inv = Montgomery64::negInverse(n[0]);
            ASSERT_EQ(0u, (uint64_t)(n[0] * (0 - n0inv)) - 1) << "n0inv";
            for (size_t i = 0; i < values.size(); ++i) {
                for (size_t j = i; j < values.size(); ++j) {
                    limbsOf(values[i], a);
                    limbsOf(values[j], b);
                    mp_int want, got;
                    mp_int::mulmod(&values[i], &values[j], &p, &want);
                    for (bool accelerated : {true, false}) {
                        CpuFeatures::setAllowed(CpuFeatures::kBmi2, accelerated);
                        limbsOf(values[i], a);
                        if (i == j) {
                            Montgomery64::product(a.data(), a.data(), n.data(), n0inv, count, a.data());
                            out = a;
                        } else {
                            Montgomery64::product(a.data(), b.data(), n.data(), n0inv, count, out.data());
                        }
                        mp_int r = valueOf(out);
                        ASSERT_EQ(MP_LESS, mp_int::compare(&r, &p)) << limbs << " limbs: not fully reduced";
                        mp_int::mulmod(&r, &R, &p, &got);
                        CpuFeatures::setAllowed(CpuFeatures::kBmi2, true);
                        ASSERT_EQ(toHex(want), toHex(got)) << limbs << " limbs, delta " << delta << ", " << i
                                                           << "x" << j << " accelerated " << accelerated;
                    }
                }
            }
        }
    }
}

// A B mod P through two products, against mp_int::mulmod, with both products, for operands at the
// edges (0, 1, P-1) and at random, and a result written over an operand.
TEST(Montgomery64, MulmodMatchesMpInt) {
    std::mt19937_64 rng(0x66);
    for (int32_t limbs : {1, 2, 8, 15, 16, 17, 32, 33, 64}) {
        for (int64_t delta : {-1, 0}) {
            mp_int p = delta == 0 ? randomBits(rng, 64 * limbs) : powerOfTwoPlus(64 * limbs, delta);
            p.digits[0] |= 1;
            mp_int::clamp(&p);
            mp_int one = make(1), pm1, r2;
            mp_int::sub(&p, &one, &pm1);
            ASSERT_EQ(MP_OK, Montgomery64::radixSquared(&p, &r2));
            std::vector<mp_int> values = {make(0), make(1), pm1, randomBits(rng, 64 * limbs),
                                          randomBits(rng, 64 * limbs)};
            for (mp_int &v : values) mp_int::mod(&v, &p, &v);
            for (const mp_int &a : values)
                for (const mp_int &b : values)
                    for (bool accelerated : {true, false}) {
                        mp_int want, got;
                        ASSERT_EQ(MP_OK, mp_int::mulmod(&a, &b, &p, &want));
                        CpuFeatures::setAllowed(CpuFeatures::kBmi2, accelerated);
                        mp_int::copy(&a, &got);
                        const int32_t rc = Montgomery64::mulmod(&got, &b, &p, &r2, &got);
                        CpuFeatures::setAllowed(CpuFeatures::kBmi2, true);
                        ASSERT_EQ(MP_OK, rc);
                        ASSERT_TRUE(mptest::invariantsHold(got));
                        ASSERT_EQ(toHex(want), toHex(got))
                            << limbs << " limbs: " << toHex(a) << " x " << toHex(b);
                    }
        }
    }
}

TEST(Montgomery64, RefusesWhatItCannotTake) {
    mp_int r2 = make(1), y = make(7);
    mp_int tooLong = powerOfTwoPlus(64 * Montgomery64::kMaxLimbs, 1);
    mp_int longest = powerOfTwoPlus(64 * Montgomery64::kMaxLimbs, -1);
    for (const mp_int &p : {make(0), make(1), make(10), make(-7), tooLong}) {
        EXPECT_FALSE(Montgomery64::usable(&p)) << toHex(p);
        EXPECT_EQ(MP_BAD_VALUE, Montgomery64::radixSquared(&p, &r2));
        EXPECT_EQ(MP_BAD_VALUE, Montgomery64::exptmod(&y, &y, &p, &r2, 0, &y));
        EXPECT_EQ(MP_BAD_VALUE, Montgomery64::exptmodPublic(&y, &y, &p, &r2, &y));
    }
    EXPECT_EQ("7", toHex(y));  // a refusal leaves the result as it was
    EXPECT_TRUE(Montgomery64::usable(&longest));
    mp_int p = make(0x10001), neg = make(-2), big = make(0x10001);
    EXPECT_EQ(MP_BAD_VALUE, Montgomery64::exptmod(&neg, &y, &p, &r2, 0, &y));
    EXPECT_EQ(MP_BAD_VALUE, Montgomery64::exptmod(&y, &neg, &p, &r2, 0, &y));
    EXPECT_EQ(MP_BAD_VALUE, Montgomery64::exptmod(&y, &y, &p, &big, 0, &y));  // R^2 not below P
    EXPECT_EQ(MP_BAD_VALUE, Montgomery64::mulmod(&big, &y, &p, &r2, &y));     // operands below P only
    EXPECT_EQ(MP_BAD_VALUE, Montgomery64::mulmod(&y, &neg, &p, &r2, &y));
    EXPECT_EQ("7", toHex(y));
}

}  // namespace
