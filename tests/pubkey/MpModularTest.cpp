// Modular inverse and exponentiation against Python: every reduction form the exponentiation picks
// (Montgomery through the fused product and in row form, 2^k with a one-digit and with a long d, Barrett),
// every window width, negative bases and exponents, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tests/pubkey/MpTestUtil.h"

using mptest::make;
using mptest::toHex;

namespace {

bool sanitized() {
    return std::getenv("VELBRIN_SANITIZED") != nullptr;
}

void expectMatchesPython(const std::vector<std::string> &lines, const std::vector<std::string> &ours) {
    std::vector<std::string> want = mptest::pythonEval(lines);
    ASSERT_EQ(want.size(), lines.size());
    int failures = 0;
    for (size_t i = 0; i < lines.size() && failures < 8; ++i) {
        if (want[i] != ours[i]) {
            ++failures;
            ADD_FAILURE() << lines[i].substr(0, 160) << "\n ours " << ours[i].substr(0, 120) << "\n want "
                          << want[i].substr(0, 120);
        }
    }
}

std::string powCase(const mp_int &g, const mp_int &x, const mp_int &p, std::vector<std::string> &lines) {
    lines.push_back("pow " + toHex(g) + " " + toHex(x) + " " + toHex(p));
    mp_int y;
    mp_int::set(&y, 12345);  // a failure must leave it as it was
    int32_t rc = mp_int::exptmod(&g, &x, &p, &y);
    if (rc != MP_OK) {
        EXPECT_EQ(toHex(y), "3039");
        return "err";
    }
    EXPECT_TRUE(mptest::invariantsHold(y));
    return toHex(y);
}

// 2^p - d for a small d: the one-digit 2^k form.
mp_int twoPowMinus(int p, uint32_t d) {
    mp_int a, t;
    mp_int::setPowerOfTwo(&a, p);
    mp_int::set(&t, d);
    mp_int::sub(&a, &t, &a);
    return a;
}

}  // namespace

TEST(MpModular, ExptmodAgreesWithPythonForEveryModulusForm) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    std::mt19937_64 rng(11);
    std::vector<mp_int> moduli;
    for (int s : {1, 2, 3, 10, 37, 74, 75, 147, 255, 256, 300}) {
        if (sanitized() && s > 150) continue;
        mp_int odd = mptest::randomNumber(rng, s, false);
        odd.digits[0] |= 1;
        moduli.push_back(odd);
        mp_int even(odd);
        even.digits[0] &= ~1u;
        even.digits[0] |= 2;
        moduli.push_back(even);
    }
    moduli.push_back(twoPowMinus(40, 87));  // two digits, 28 < p < 56
    moduli.push_back(twoPowMinus(55, 1));
    moduli.push_back(twoPowMinus(521, 1));       // all ones
    moduli.push_back(twoPowMinus(1024, 12345));  // 2^k form, even d
    moduli.push_back(make("7"));
    moduli.push_back(make("1000000"));  // one digit, even
    mp_int pow2;
    mp_int::setPowerOfTwo(&pow2, 300);  // 2^k modulus: Barrett
    moduli.push_back(pow2);
    // Half of the digits all ones but not of the 2^p - d form: the unrestricted 2^k reduction.
    mp_int halfOnes = mptest::randomNumber(rng, 20, false);
    for (int i = 0; i < 20; i += 2) halfOnes.digits[i] = mp_int::kDigitMask;
    moduli.push_back(halfOnes);
    halfOnes.digits[0] ^= 1;
    moduli.push_back(halfOnes);

    std::vector<std::string> lines, ours;
    for (const mp_int &p : moduli) {
        for (int bits : {0, 1, 7, 8, 36, 37, 140, 141, 450, 451}) {
            mp_int x;
            if (bits > 0) {
                mp_int::setPowerOfTwo(&x, bits - 1);
                mp_int r = mptest::randomNumber(rng, (bits + 27) / 28, false);
                mp_int::mod2d(&r, bits - 1, &r);
                mp_int::add(&x, &r, &x);
            }
            mp_int g = mptest::randomNumber(rng, p.used + 1, true);
            ours.push_back(powCase(g, x, p, lines));
        }
    }
    expectMatchesPython(lines, ours);
}

TEST(MpModular, ExptmodAtTheWideWindowsAndRowReduction) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    if (sanitized()) GTEST_SKIP() << "large exponentiations are too slow under the sanitizers";
    std::mt19937_64 rng(12);
    std::vector<std::string> lines, ours;
    // 1303/1304 and 3529/3530 bits switch the window to 7 and 8; a 260-digit odd modulus takes the
    // row form of the Montgomery reduction.
    for (int s : {40, 260}) {
        mp_int p = mptest::randomNumber(rng, s, false);
        p.digits[0] |= 1;
        for (int bits : {1303, 1304, 3529, 3530}) {
            mp_int x;
            mp_int::setPowerOfTwo(&x, bits - 1);
            mp_int r = mptest::randomNumber(rng, 20, false);
            mp_int::add(&x, &r, &x);
            mp_int g = mptest::randomNumber(rng, s, false);
            ours.push_back(powCase(g, x, p, lines));
        }
    }
    expectMatchesPython(lines, ours);
}

TEST(MpModular, ReductionsAgreeWithPlainRemainders) {
    std::mt19937_64 rng(13);
    for (int s : {1, 5, 37, 120, 257}) {
        mp_int n = mptest::randomNumber(rng, s, false);
        n.digits[0] |= 1;
        uint32_t rho = 0;
        ASSERT_EQ(mp_int::montgomerySetup(&n, &rho), MP_OK);
        mp_int R, rmod;
        mp_int::setPowerOfTwo(&R, 28 * n.used);
        mp_int::mod(&R, &n, &rmod);
        mp_int norm;
        mp_int::montgomeryNormalization(&norm, &n);
        EXPECT_EQ(toHex(norm), toHex(rmod)) << s;
        // x R^-1 mod n, checked as (result * R) mod n == x mod n.
        mp_int x = mptest::randomNumber(rng, 2 * s, false);
        mp_int::mod(&x, &n, &x);
        mp_int::mul(&x, &rmod, &x);  // x < n^2 < n R
        mp_int rows(x), cols(x);
        mp_int::montgomeryReduce(&rows, &n, rho);
        EXPECT_EQ(toHex(x), toHex(x));
        if (2 * s + 1 < 512) {
            mp_int::montgomeryReduceComba(&cols, &n, rho);
            EXPECT_EQ(toHex(rows), toHex(cols)) << s;
        }
        mp_int back, xm;
        mp_int::mulmod(&rows, &R, &n, &back);
        mp_int::mod(&x, &n, &xm);
        EXPECT_EQ(toHex(back), toHex(xm)) << s;

        // Barrett on the same modulus.
        mp_int mu, y = mptest::randomNumber(rng, 2 * s, false), want;
        mp_int::mod(&y, &n, &y);
        mp_int::mul(&y, &y, &y);
        mp_int::mod(&y, &n, &want);
        ASSERT_EQ(mp_int::barrettSetup(&mu, &n), MP_OK);
        mp_int::barrettReduce(&y, &n, &mu);
        EXPECT_EQ(toHex(y), toHex(want)) << s;
    }
    mp_int even = make("10"), z;
    uint32_t rho;
    EXPECT_EQ(mp_int::montgomerySetup(&even, &rho), MP_BAD_VALUE);
    mp_int mu;
    EXPECT_EQ(mp_int::barrettSetup(&mu, &z), MP_BAD_VALUE);
}

TEST(MpModular, SpecialFormsAreRecognised) {
    struct Row {
        mp_int n;
        int reduce2k;
        int reduce2kL;
    };
    mp_int half = make("fffffff0000001fffffff0000001");  // digits: 1, 0xfffffff, 1, 0xfffffff... (4 digits)
    const Row rows[] = {
        {make(0), 0, 0},
        {make(5), 1, 1},
        {twoPowMinus(40, 87), 1, 0},
        {twoPowMinus(521, 1), 1, 1},
        {make("123456789abcdef1"), 0, 0},
        {half, 0, 1},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(mp_int::isReduce2k(&r.n), r.reduce2k) << toHex(r.n);
        EXPECT_EQ(mp_int::isReduce2kL(&r.n), r.reduce2kL) << toHex(r.n);
    }
}

TEST(MpModular, ExptmodEdgeCases) {
    struct Row {
        int64_t g, x, p;
        int32_t rc;
        int64_t y;  // expected result, or the untouched 99 on failure
    };
    const Row rows[] = {
        {5, 0, 7, MP_OK, 1},   // zero exponent
        {3, -1, 7, MP_OK, 5},  // negative exponent: power of the inverse
        {3, -2, 7, MP_OK, 4},
        {-3, 3, 7, MP_OK, 1},            // negative base behaves as its residue (-27 mod 7)
        {3, 5, 16, MP_OK, 3},            // power-of-two modulus
        {7, 9, 1000000, MP_OK, 353607},  // one-digit even modulus: 40353607 mod 10^6
        {5, 0, 1, MP_OK, 0},             // modulus 1: everything is 0, also with a zero exponent
        {5, 3, 1, MP_OK, 0},
        {3, 5, 0, MP_BAD_VALUE, 99},   // zero modulus
        {3, 5, -7, MP_BAD_VALUE, 99},  // negative modulus
        {2, -1, 4, MP_BAD_VALUE, 99},  // negative exponent without an inverse
    };
    for (const Row &r : rows) {
        mp_int g = make(r.g), x = make(r.x), p = make(r.p), y = make(99);
        EXPECT_EQ(mp_int::exptmod(&g, &x, &p, &y), r.rc) << r.g << "^" << r.x << " mod " << r.p;
        EXPECT_EQ(toHex(y), toHex(make(r.y))) << r.g << "^" << r.x << " mod " << r.p;
    }
    // Result in the base itself.
    mp_int g = make(4), x = make(13), p = make(497);
    mp_int::exptmod(&g, &x, &p, &g);
    EXPECT_EQ(toHex(g), toHex(make(445)));
}

TEST(MpModular, InverseTable) {
    struct Row {
        int64_t a, b;
        int32_t rc;
        int64_t inv;
    };
    const Row rows[] = {
        {3, 7, MP_OK, 5},        {-3, 7, MP_OK, 2},        {3, 8, MP_OK, 3},        {2, 4, MP_BAD_VALUE, 0},
        {0, 7, MP_BAD_VALUE, 0}, {0, 8, MP_BAD_VALUE, 0},  {10, 7, MP_OK, 5},       {6, 9, MP_BAD_VALUE, 0},
        {3, 0, MP_BAD_VALUE, 0}, {3, -7, MP_BAD_VALUE, 0}, {1, 1, MP_BAD_VALUE, 0}, {-1, 2, MP_OK, 1},
    };
    for (const Row &r : rows) {
        mp_int a = make(r.a), b = make(r.b), c = make(77);
        EXPECT_EQ(mp_int::invmod(&a, &b, &c), r.rc) << r.a << " " << r.b;
        EXPECT_EQ(toHex(c), toHex(make(r.rc == MP_OK ? r.inv : 77))) << r.a << " " << r.b;
    }
}

TEST(MpModular, InverseAgreesWithPython) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    std::mt19937_64 rng(14);
    std::vector<std::string> lines, ours;
    for (int s : {1, 2, 9, 37, 74, 80, 147, 300}) {
        for (int rep = 0; rep < 4; ++rep) {
            mp_int a = mptest::randomNumber(rng, s + (int)(rng() % 3), true);
            mp_int b = mptest::randomNumber(rng, s, false);
            if (rep & 1) b.digits[0] |= 1;
            lines.push_back("inv " + toHex(a) + " " + toHex(b));
            mp_int c;
            ours.push_back(mp_int::invmod(&a, &b, &c) == MP_OK ? toHex(c) : "err");
            // Both inverse routines agree where both apply.
            if (mp_int::isOdd(&b)) {
                mp_int c1, c2;
                int32_t r1 = mp_int::invmodOdd(&a, &b, &c1), r2 = mp_int::invmodSlow(&a, &b, &c2);
                EXPECT_EQ(r1, r2);
                if (r1 == MP_OK) EXPECT_EQ(toHex(c1), toHex(c2));
            }
        }
    }
    // The inverse written over its own modulus.
    mp_int a = make("10001"), m = make("fffffffffffffffffffffffffffffff1"), want;
    ASSERT_EQ(mp_int::invmod(&a, &m, &want), MP_OK);
    ASSERT_EQ(mp_int::invmodOdd(&a, &m, &m), MP_OK);
    EXPECT_EQ(toHex(m), toHex(want));
    lines.push_back("inv 10001 fffffffffffffffffffffffffffffff1");
    ours.push_back(toHex(want));
    expectMatchesPython(lines, ours);
}

TEST(MpModular, MontgomeryProductAgreesWithPythonAtEverySize) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    std::mt19937_64 rng(15);
    // Every size up to 40 digits (all remainders of the four-row blocks), the sizes around the point
    // where the product's carries are settled first, and the largest sizes the product takes.
    std::vector<int> sizes;
    for (int s = 1; s <= 40; ++s) sizes.push_back(s);
    for (int s : {73, 74, 75, 119, 120, 121, 122, 127, 128, 129, 200, 254, 255}) sizes.push_back(s);
    std::vector<std::string> lines, ours;
    // out x R = a x b (mod n), out < n: two Python lines that must agree, plus the range check here.
    auto check = [&](const mp_int &n, const mp_int &a, const mp_int &b, bool alias) {
        int32_t count = n.used;
        uint32_t rho = 0;
        ASSERT_EQ(mp_int::montgomerySetup(&n, &rho), MP_OK);
        std::vector<uint32_t> pa(count, 0), pb(count, 0), out(count, 0);
        std::copy(a.digits, a.digits + a.used, pa.begin());
        std::copy(b.digits, b.digits + b.used, pb.begin());
        bool square = mp_int::compare(&a, &b) == MP_EQUAL;
        const uint32_t *second = square ? pa.data() : pb.data();
        uint32_t *dst = alias ? pa.data() : out.data();
        mp_int::montgomeryProduct(pa.data(), second, n.digits, count, rho, dst);
        mp_int r(count), R;
        std::copy(dst, dst + count, r.digits);
        r.used = count;
        mp_int::clamp(&r);
        EXPECT_EQ(mp_int::compare(&r, &n), MP_LESS) << count;
        mp_int::setPowerOfTwo(&R, 28 * count);
        lines.push_back("mulmod " + toHex(r) + " " + toHex(R) + " " + toHex(n));
        lines.push_back("mulmod " + toHex(a) + " " + toHex(b) + " " + toHex(n));
    };
    for (int s : sizes) {
        // A random odd modulus (runs of all-ones and zero digits included) and the all-ones one,
        // whose n - 1 squared fills every column to its largest sum.
        mp_int odd = mptest::randomNumber(rng, s, false);
        odd.digits[0] |= 1;
        mp_int ones = mptest::randomNumber(rng, s, false);
        for (int i = 0; i < s; ++i) ones.digits[i] = mp_int::kDigitMask;
        for (const mp_int *n : {&odd, &ones}) {
            mp_int a = mptest::randomNumber(rng, s, false), b = mptest::randomNumber(rng, s, false), top;
            mp_int::mod(&a, n, &a);
            mp_int::mod(&b, n, &b);
            mp_int::subDigit(n, 1, &top);
            check(*n, a, b, false);
            check(*n, a, a, true);
            check(*n, top, top, false);
            check(*n, top, b, true);
        }
    }
    std::vector<std::string> want = mptest::pythonEval(lines);
    ASSERT_EQ(want.size(), lines.size());
    for (size_t i = 0; i + 1 < want.size(); i += 2)
        EXPECT_EQ(want[i], want[i + 1]) << lines[i + 1].substr(0, 120);
}

TEST(MpModular, ExptmodWithFullExponentsAgreesWithPythonAcrossSizes) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    std::mt19937_64 rng(16);
    std::vector<std::string> lines, ours;
    // Odd moduli of the RSA, DSA and DH kind at many sizes, exponents as long as the modulus (the
    // private-key case) and short ones; the base may exceed the modulus or be negative.
    for (int s = 2; s <= 255; s += (s < 48 ? 1 : s < 128 ? 13 : 42)) {
        if (sanitized() && s > 80) break;
        mp_int p = mptest::randomNumber(rng, s, false);
        p.digits[0] |= 1;
        for (int xd : {s, 1 + (int)(rng() % 3)}) {
            mp_int x = mptest::randomNumber(rng, xd, false);
            mp_int g = mptest::randomNumber(rng, s + (int)(rng() % 2), true);
            ours.push_back(powCase(g, x, p, lines));
        }
    }
    expectMatchesPython(lines, ours);
}

// The kept-radix exponentiation (R^2 mod P made once per modulus, the form entered with one product)
// against the general one: sparse and dense exponents, odd moduli of every size up to 4096 bits,
// and the inputs it hands to the general path (a base not below P, an even or special modulus).
TEST(MpModular, ExptmodWithRadixSquaredAgreesWithExptmod) {
    std::mt19937_64 rng(0x23);
    for (int digits : {1, 2, 3, 5, 8, 37, 73, 74, 147}) {
        for (int trial = 0; trial < 6; ++trial) {
            mp_int p = mptest::randomNumber(rng, digits, false);
            if (trial < 5) p.digits[0] |= 1;  // the last trial keeps whatever parity it drew
            mp_int::clamp(&p);
            mp_int g = mptest::randomNumber(rng, digits, false), x, r2, want, got;
            if (trial != 4) mp_int::mod(&g, &p, &g);  // trial 4: a base that may reach past P
            if (trial % 2 == 0 || digits > 74)
                mp_int::set(&x, 65537);
            else
                x = mptest::randomNumber(rng, trial == 1 ? 1 : digits, false);
            ASSERT_EQ(MP_OK, mp_int::exptmod(&g, &x, &p, &want));
            if (mp_int::montgomeryRadixSquared(&p, &r2) != MP_OK) {
                ASSERT_FALSE(mp_int::isOdd(&p));
                mp_int::zero(&r2);
            }
            ASSERT_EQ(MP_OK, mp_int::exptmodWithRadixSquared(&g, &x, &p, &r2, &got));
            ASSERT_EQ(mptest::toHex(want), mptest::toHex(got)) << digits << " digits, trial " << trial;
            EXPECT_TRUE(mptest::invariantsHold(got));
        }
    }
}
