// Signed arithmetic of mp_int against Python's integers on random operands of many sizes, across
// every multiplication and squaring method boundary, both signs, and with results aliasing operands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tests/pubkey/MpTestUtil.h"

using mptest::make;
using mptest::toHex;

namespace {

// Builds random operands, runs mp_int operations on them and records each as a text line with our
// hex result. Most tests gather these records first and then pass them to one helper, which has
// Python evaluate all the lines in a single batch and compares the answers by index. The
// digit-method and partial-product tests need no Python, because they compare mp_int routines with
// each other. Each test starts its own generator from a fixed seed and shares no state with the
// others.
struct Case {
    std::string line;
    std::string ours;
    std::string aliased;  // same operation with the result in an operand ("" when not run)
};

// Sends all lines to Python in one call, so the answer to cases[i] must come back as expect[i].
// The limit of 10 is tested only between cases, so a case that fails both checks can bring the
// total to 11.
void checkAgainstPython(const std::vector<Case> &cases) {
    std::vector<std::string> lines;
    for (const auto &c : cases) lines.push_back(c.line);
    std::vector<std::string> expect = mptest::pythonEval(lines);
    // The loop below indexes expect by case, so a short answer list has to stop here. The
    // assertion returns from this helper only, not from the calling test.
    ASSERT_EQ(expect.size(), cases.size()) << "python evaluation failed";
    int failures = 0;
    for (size_t i = 0; i < cases.size() && failures < 10; ++i) {
        if (cases[i].ours != expect[i]) {
            ++failures;
            ADD_FAILURE() << cases[i].line.substr(0, 200) << "\n ours:   " << cases[i].ours.substr(0, 200)
                          << "\n python: " << expect[i].substr(0, 200);
        }
        // An empty string means that no aliased run was made, so only the plain result is judged
        // for that case.
        if (!cases[i].aliased.empty() && cases[i].aliased != expect[i]) {
            ++failures;
            ADD_FAILURE() << "aliased " << cases[i].line.substr(0, 200);
        }
    }
}

using BinOp = std::function<int32_t(const mp_int *, const mp_int *, mp_int *)>;

// Runs op(a, b, c), and again as op(a, b, a) and op(a, b, b), checking the invariants each time.
Case binaryCase(const char *name, const mp_int &a, const mp_int &b, const BinOp &op) {
    Case c;
    c.line = std::string(name) + " " + toHex(a) + " " + toHex(b);
    mp_int r;
    // A failed operation is recorded as "err", which Python's answer has to match. The aliased
    // runs are then skipped and their field stays empty.
    if (op(&a, &b, &r) != MP_OK) {
        c.ours = "err";
        return c;
    }
    EXPECT_TRUE(mptest::invariantsHold(r)) << name;
    c.ours = toHex(r);
    // The in-place runs overwrite an operand, so they work on copies. Both a and b must keep their
    // values for the second run.
    mp_int a2(a), b2(b);
    op(&a2, &b, &a2);
    op(&a, &b2, &b2);
    EXPECT_TRUE(mptest::invariantsHold(a2) && mptest::invariantsHold(b2)) << name;
    // One field covers both placements of the result. If they differ, the text "mismatch" is
    // stored, which is no hex number and so fails the later comparison with Python.
    c.aliased = (toHex(a2) == toHex(b2)) ? toHex(a2) : "mismatch";
    return c;
}

// Sizes are digit counts of 28 bits each. Groups such as 79, 80, 81 or 399, 400, 401 sit one
// below, on and one above a round value, so that an error at a switch of method shows up on either
// side.
const int kSizes[] = {0,   1,   2,   3,   5,   9,   27,  36,  37,  74,  79,  80,  81,  119, 120, 121,
                      127, 128, 129, 160, 255, 256, 257, 300, 349, 350, 351, 399, 400, 401, 520};

}  // namespace

TEST(MpArithmetic, AddSubMulAgreeWithPython) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    std::mt19937_64 rng(1);
    std::vector<Case> cases;
    for (int sa : kSizes) {
        for (int sb : kSizes) {
            // All 361 pairs with both sizes up to 130 run. Of the other 600 pairs about one in
            // three is kept, which limits the time spent on long operands.
            if ((sa > 130 || sb > 130) && (rng() % 3) != 0) continue;
            mp_int a = mptest::randomNumber(rng, sa, true);
            mp_int b = mptest::randomNumber(rng, sb, true);
            cases.push_back(binaryCase("add", a, b, mp_int::add));
            cases.push_back(binaryCase("sub", a, b, mp_int::sub));
            cases.push_back(binaryCase("mul", a, b, mp_int::mul));
            Case cmp;
            cmp.line = "cmp " + toHex(a) + " " + toHex(b);
            int32_t r = mp_int::compare(&a, &b);
            // Only the sign of compare's result counts here, so it is reduced to the three texts
            // -1, 0 and 1.
            cmp.ours = r < 0 ? "-1" : (r > 0 ? "1" : "0");
            cases.push_back(cmp);
        }
    }
    checkAgainstPython(cases);
}

TEST(MpArithmetic, SquareAgreesWithPythonAcrossMethods) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    std::mt19937_64 rng(2);
    std::vector<Case> cases;
    for (int s : {0, 1, 2, 7, 60, 118, 119, 120, 121, 127, 128, 200, 399, 400, 401, 450, 803}) {
        for (int rep = 0; rep < 2; ++rep) {
            mp_int a = mptest::randomNumber(rng, s, true);
            Case c;
            c.line = "sqr " + toHex(a);
            mp_int r;
            mp_int::sqr(&a, &r);
            // The operand may be negative or zero, but its square must carry the positive sign in
            // either case.
            EXPECT_EQ(r.sign, MP_POSITIVE);
            EXPECT_TRUE(mptest::invariantsHold(r));
            c.ours = toHex(r);
            mp_int in(a);
            mp_int::sqr(&in, &in);
            c.aliased = toHex(in);
            cases.push_back(c);
        }
    }
    checkAgainstPython(cases);
}

TEST(MpArithmetic, EveryProductMethodGivesTheSameDigits) {
    std::mt19937_64 rng(3);
    // Includes odd digit counts, where the upper half or third is the longer part, and unequal sizes.
    const int pairs[][2] = {{80, 80}, {81, 95}, {121, 121}, {350, 350}, {351, 400}, {353, 700}, {500, 20}};
    for (const auto &p : pairs) {
        mp_int a = mptest::randomNumber(rng, p[0], false);
        mp_int b = mptest::randomNumber(rng, p[1], false);
        mp_int viaRows, viaKaratsuba, viaToom, viaDispatch;
        // A product has at most a.used + b.used digits. Asking for one more cuts off no column, so
        // this row-by-row result is the full product and serves as the reference for the others.
        mp_int::mulDigs(&a, &b, &viaRows, a.used + b.used + 1);
        // The methods are called directly, past the choice that mul makes by size, so each one
        // also runs on the lopsided 500 x 20 pair.
        mp_int::karatsubaMul(&a, &b, &viaKaratsuba);
        mp_int::toomMul(&a, &b, &viaToom);
        mp_int::mul(&a, &b, &viaDispatch);
        EXPECT_EQ(toHex(viaRows), toHex(viaKaratsuba)) << p[0] << "x" << p[1];
        EXPECT_EQ(toHex(viaRows), toHex(viaToom)) << p[0] << "x" << p[1];
        EXPECT_EQ(toHex(viaRows), toHex(viaDispatch)) << p[0] << "x" << p[1];
        // Only the first three pairs get here. Their shorter operand has at most 121 digits, so no
        // column sums more than 121 digit products.
        if (p[0] < 128) {
            mp_int comba;
            mp_int::mulDigsComba(&a, &b, &comba, a.used + b.used + 1);
            EXPECT_EQ(toHex(viaRows), toHex(comba));
        }
        mp_int sq1, sq2, sq3;
        mp_int::mul(&a, &a, &sq1);
        mp_int::karatsubaSqr(&a, &sq2);
        mp_int::toomSqr(&a, &sq3);
        EXPECT_EQ(toHex(sq1), toHex(sq2));
        EXPECT_EQ(toHex(sq1), toHex(sq3));
    }
}

TEST(MpArithmetic, PartialProductsKeepTheirColumns) {
    std::mt19937_64 rng(4);
    for (int s : {3, 40, 130, 300}) {
        mp_int a = mptest::randomNumber(rng, s, false);
        mp_int b = mptest::randomNumber(rng, s + 5, false);
        mp_int full;
        mp_int::mul(&a, &b, &full);
        // For s = 3 the cuts are 1, 2, 6 and 11 columns. The product of 3 and 8 digits has at most
        // 11, so the last cut takes all of it and leaves nothing above.
        for (int digs : {1, s / 2 + 1, s + 3, 2 * s + 5}) {
            // The low product is exactly the full product modulo 2^(28 digs).
            mp_int low, want;
            mp_int::mulDigs(&a, &b, &low, digs);
            mp_int::mod2d(&full, 28 * digs, &want);
            EXPECT_EQ(toHex(low), toHex(want)) << s << " " << digs;
            // The high columns differ from the full product only by the carry out of the columns
            // below digs, which is below (column count) x 2^28.
            mp_int high, hiFull, hiPart;
            mp_int::mulHighDigs(&a, &b, &high, digs);
            // Shifting both numbers right by digs whole digits lines them up at the first high
            // column and drops whatever lies below it.
            mp_int::div2d(&full, 28 * digs, &hiFull, nullptr);
            mp_int::div2d(&high, 28 * digs, &hiPart, nullptr);
            mp_int diff;
            mp_int::sub(&hiFull, &hiPart, &diff);
            // The high part lacks only a carry coming up from below, so it can be smaller than the
            // true value but never larger.
            EXPECT_NE(diff.sign, MP_NEGATIVE);
            // A column sums at most 300 products, each below 2^56, so the missing carry is below
            // 2^37. The limit of 40 bits leaves some room above that.
            EXPECT_LE(mp_int::countBits(&diff), 28 + 12) << s << " " << digs;
        }
    }
}

TEST(MpArithmetic, DivisionAndModAgreeWithPython) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    std::mt19937_64 rng(5);
    std::vector<Case> cases;
    const int sizes[] = {1, 2, 3, 4, 8, 20, 37, 38, 74, 75, 150, 300};
    for (int sa : sizes) {
        for (int sb : sizes) {
            // Divisors one or two digits longer than the dividend are kept, since they give a zero
            // quotient. Still longer ones would only repeat that case.
            if (sb > sa + 2) continue;
            for (int rep = 0; rep < 2; ++rep) {
                mp_int a = mptest::randomNumber(rng, sa, true);
                mp_int b = mptest::randomNumber(rng, sb, true);
                // Quotient and remainder are requested separately, with a null pointer for the
                // other, so each output is also proved to work alone.
                cases.push_back(binaryCase("divq", a, b, [](const mp_int *x, const mp_int *y, mp_int *q) {
                    return mp_int::div(x, y, q, nullptr);
                }));
                cases.push_back(binaryCase("divr", a, b, [](const mp_int *x, const mp_int *y, mp_int *r) {
                    return mp_int::div(x, y, nullptr, r);
                }));
                cases.push_back(binaryCase("mod", a, b, mp_int::mod));
                // Quotient and remainder into the operands themselves.
                mp_int q(a), r(b);
                // Both outputs land on both inputs, so div must not lose a value it still needs.
                // The reference below is computed from a and b, which q and r only copied.
                ASSERT_EQ(mp_int::div(&q, &r, &q, &r), MP_OK);
                mp_int q2, r2;
                mp_int::div(&a, &b, &q2, &r2);
                EXPECT_EQ(toHex(q), toHex(q2));
                EXPECT_EQ(toHex(r), toHex(r2));
            }
        }
    }
    checkAgainstPython(cases);
}

TEST(MpArithmetic, GcdAndLcmAgreeWithPython) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    std::mt19937_64 rng(6);
    std::vector<Case> cases;
    for (int sa : {0, 1, 2, 5, 20, 40}) {
        for (int sb : {0, 1, 3, 20, 41}) {
            mp_int a = mptest::randomNumber(rng, sa, true);
            mp_int b = mptest::randomNumber(rng, sb, true);
            // A shared factor makes the gcd non-trivial.
            mp_int f = mptest::randomNumber(rng, 3, false);
            // Zero operands stay as they are, so that gcd and lcm also meet 0 on one side or on
            // both.
            if (sa && sb && (rng() & 1)) {
                mp_int::mul(&a, &f, &a);
                mp_int::mul(&b, &f, &b);
                // The different shifts add a shared power of two: a gains 2^5 and b gains 2^9, so
                // the gcd is a multiple of 32 f.
                mp_int::mul2d(&a, 5, &a);
                mp_int::mul2d(&b, 9, &b);
            }
            cases.push_back(binaryCase("gcd", a, b, mp_int::gcd));
            cases.push_back(binaryCase("lcm", a, b, mp_int::lcm));
        }
    }
    checkAgainstPython(cases);
}

TEST(MpArithmetic, ShiftsAgreeWithPython) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    std::mt19937_64 rng(7);
    std::vector<Case> cases;
    for (int s : {0, 1, 2, 10, 37}) {
        // 27, 28 and 29 surround one whole digit and 56 is exactly two. 1100 bits exceed the 1036
        // bits of the longest operand, so the right shift leaves zero.
        for (int n : {0, 1, 7, 27, 28, 29, 56, 100, 1100}) {
            mp_int a = mptest::randomNumber(rng, s, true);
            std::string nh = toHex(make(n));
            Case shl, shr, low;
            mp_int r, d;
            mp_int::mul2d(&a, n, &r);
            shl.line = "shl " + toHex(a) + " " + nh;
            shl.ours = toHex(r);
            mp_int::div2d(&a, n, &r, &d);
            shr.line = "shr " + toHex(a) + " " + nh;
            shr.ours = toHex(r);
            low.line = "shrr " + toHex(a) + " " + nh;
            low.ours = n == 0 ? toHex(a) : toHex(d);  // n <= 0 gives d = 0 by definition
            if (n == 0) EXPECT_EQ(toHex(d), "0");
            mp_int m;
            mp_int::mod2d(&a, n, &m);
            // mod2d must give the same value as the remainder of div2d, sign included.
            if (n > 0) EXPECT_EQ(toHex(m), toHex(d));
            // div2d with the remainder landing in the operand itself.
            mp_int a2(a), q2;
            // The operand is overwritten by the remainder, so the quotient must still come from
            // its old value. Only the right shift gets this aliased check.
            mp_int::div2d(&a2, n, &q2, &a2);
            shr.aliased = toHex(q2);
            EXPECT_TRUE(mptest::invariantsHold(r) && mptest::invariantsHold(d) && mptest::invariantsHold(a2));
            cases.push_back(shl);
            cases.push_back(shr);
            if (n > 0) cases.push_back(low);
        }
    }
    checkAgainstPython(cases);
}
