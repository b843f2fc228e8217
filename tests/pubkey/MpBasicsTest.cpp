// Representation rules and single-digit operations of mp_int: construction sizes, sign rules,
// truncation, wiping, and the documented edge cases of the digit operations.
#include <gtest/gtest.h>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "runtime/LogBase.h"
#include "tests/pubkey/MpTestUtil.h"

using mptest::make;
using mptest::toHex;

// Checks storage sizes, sign rules and single-digit operations of mp_int on fixed values, so no
// Python is needed. Numbers are made from integers or hex text, and results are read back as hex
// or through the used, alloc and sign fields. Output numbers often hold an old value beforehand,
// which shows whether an operation replaces it completely. The tests are independent of each
// other.
TEST(MpBasics, ConstructionCopyAndGrowth) {
    mp_int a;
    EXPECT_EQ(a.used, 0);
    EXPECT_EQ(a.alloc, 32);
    EXPECT_EQ(a.sign, MP_POSITIVE);
    const int counts[][2] = {{0, 64}, {31, 64 + 31 - 31}, {32, 96}, {33, 96}, {-5, 64}};
    for (const auto &c : counts) {
        mp_int b(c[0]);
        // The capacity is the count rounded down to a multiple of 32, plus 64: 31 gives 64, while
        // 32 and 33 give 96. A negative count is treated like 0. At least 33 digits are therefore
        // always spare.
        EXPECT_EQ(b.alloc, c[0] < 0 ? 64 : c[0] + 64 - (c[0] % 32)) << c[0];
        EXPECT_TRUE(mptest::invariantsHold(b));
    }
    mp_int big = make("123456789abcdef0123456789");
    // The value needs only four digits, so growing it first shows that a copy takes over the
    // capacity and not just the digits in use.
    big.grow(200);
    mp_int copy(big);
    EXPECT_EQ(copy.alloc, big.alloc);
    EXPECT_EQ(toHex(copy), toHex(big));
    mp_int assigned;
    assigned = big;
    assigned = assigned;  // self-assignment keeps the value
    EXPECT_EQ(toHex(assigned), toHex(big));
    int32_t before = big.alloc;
    big.grow(10);  // never shrinks
    EXPECT_EQ(big.alloc, before);
}

TEST(MpBasics, SignRulesAndZero) {
    mp_int x = make(-12345), y;
    // The same object is both operands and the result. Zero must come out with the positive sign,
    // because it has only one valid form.
    mp_int::sub(&x, &x, &x);
    EXPECT_EQ(toHex(x), "0");
    EXPECT_EQ(x.sign, MP_POSITIVE);
    mp_int a = make("fffffffffffffffffff"), na = make("-fffffffffffffffffff");
    mp_int::add(&a, &na, &y);
    EXPECT_EQ(y.sign, MP_POSITIVE);
    EXPECT_EQ(y.used, 0);
    mp_int p = make(3), n = make(-5), r;
    mp_int::mul(&p, &n, &r);
    EXPECT_EQ(toHex(r), "-f");
    mp_int::mul(&n, &n, &r);
    EXPECT_EQ(toHex(r), "19");
    mp_int z;
    // r still holds 25 from the line above, and n is negative. Neither the old digits nor that
    // sign may survive in a zero product.
    mp_int::mul(&n, &z, &r);
    EXPECT_EQ(r.sign, MP_POSITIVE);
    EXPECT_EQ(r.used, 0);
}

TEST(MpBasics, DigitOperationsTable) {
    struct Row {
        const char *op;
        int64_t a;
        uint32_t d;
        int64_t want;
    };
    // The rows cross zero in both directions, land exactly on it, and carry or borrow between
    // digits: 0xFFFFFFF is the largest 28-bit digit, so adding 1 needs a second one.
    const Row rows[] = {
        {"subDigit", 0, 5, -5},
        {"addDigit", -3, 5, 2},
        {"addDigit", -7, 5, -2},
        {"subDigit", -3, 5, -8},
        {"addDigit", -5, 5, 0},
        {"subDigit", 5, 5, 0},
        {"subDigit", 4, 5, -1},
        {"addDigit", 0xFFFFFFF, 1, 0x10000000},
        {"subDigit", 0x10000000, 1, 0xFFFFFFF},
        {"mulDigit", -7, 3, -21},
        {"mulDigit", 0x123456789, 0xFFFFFFF, 0x123456789LL * 0xFFFFFFF},
    };
    for (const Row &r : rows) {
        // c starts with a two-digit value. A one-digit result such as -3 + 5 = 2 must therefore
        // also drop the old upper digit.
        mp_int a = make(r.a), c = make(999999999999LL);
        std::string op = r.op;
        if (op == "addDigit") mp_int::addDigit(&a, r.d, &c);
        if (op == "subDigit") mp_int::subDigit(&a, r.d, &c);
        if (op == "mulDigit") mp_int::mulDigit(&a, r.d, &c);
        EXPECT_EQ(toHex(c), toHex(make(r.want))) << r.op << " " << r.a << " " << r.d;
        EXPECT_TRUE(mptest::invariantsHold(c)) << r.op;
        // In place gives the same.
        if (op == "addDigit") mp_int::addDigit(&a, r.d, &a);
        if (op == "subDigit") mp_int::subDigit(&a, r.d, &a);
        if (op == "mulDigit") mp_int::mulDigit(&a, r.d, &a);
        EXPECT_EQ(toHex(a), toHex(make(r.want))) << r.op << " in place";
    }
}

TEST(MpBasics, SmallValueEdgeCases) {
    mp_int a;
    mp_int::set(&a, (1u << 28) + 5);  // only the low 28 bits of a digit are kept
    EXPECT_EQ(toHex(a), "5");
    mp_int neg5 = make(-5), big = make((1LL << 40) + 7), m1 = make(-1), z;
    // getInt ignores the sign and returns the low 32 bits, so -5 reads as 5 and 2^40 + 7 reads as
    // 7.
    EXPECT_EQ(mp_int::getInt(&neg5), 5u);
    EXPECT_EQ(mp_int::getInt(&big), 7u);
    EXPECT_EQ(mp_int::compareDigit(&m1, 0), MP_LESS);
    EXPECT_EQ(mp_int::countBits(&z), 0);
    EXPECT_EQ(mp_int::countLsb(&z), 0);
    mp_int p56;
    mp_int::setPowerOfTwo(&p56, 56);
    // 2^56 has two zero digits below its single set bit, so the count of low zero bits has to run
    // across whole digits.
    EXPECT_EQ(mp_int::countLsb(&p56), 56);
    EXPECT_EQ(mp_int::countBits(&p56), 57);
    // Unlike set, setInt keeps all 32 bits, which takes a second digit for the upper four.
    mp_int::setInt(&a, 0xFFFFFFFFu);
    EXPECT_EQ(toHex(a), "ffffffff");
    EXPECT_EQ(mp_int::getInt(&a), 0xFFFFFFFFu);

    // div2d by 0 bits copies and zeroes the remainder; of -13 by 2 bits: -3 remainder -1.
    mp_int m13 = make(-13), q, r = make(77);
    mp_int::div2d(&m13, 0, &q, &r);
    EXPECT_EQ(toHex(q), "-d");
    EXPECT_EQ(toHex(r), "0");
    mp_int::div2d(&m13, 2, &q, &r);
    EXPECT_EQ(toHex(q), "-3");
    EXPECT_EQ(toHex(r), "-1");

    // div3: 10 = 3 x 3 + 1, and a four-digit number matches truncating division.
    uint32_t rem = 9;
    mp_int ten = make(10), four = make("-9876543210fedcba98765432101");
    mp_int::div3(&ten, &q, &rem);
    EXPECT_EQ(toHex(q), "3");
    EXPECT_EQ(rem, 1u);
    mp_int three = make(3), q2, r2;
    mp_int::div3(&four, &q, &rem);
    mp_int::div(&four, &three, &q2, &r2);
    EXPECT_EQ(toHex(q), toHex(q2));
    // The dividend is negative, but div3 reports its remainder unsigned. getInt drops the sign of
    // r2, so the two magnitudes can be compared.
    EXPECT_EQ(rem, mp_int::getInt(&r2));
    mp_int::div3(&four, nullptr, &rem);  // quotient not wanted

    // mul2 of a number whose top digit has bit 27 set grows by one digit.
    mp_int top;
    mp_int::setPowerOfTwo(&top, 27);
    // Doubling 2^27 in place moves its bit out of the 28-bit digit, and the result 2^28 is the hex
    // text below.
    mp_int::mul2(&top, &top);
    EXPECT_EQ(top.used, 2);
    EXPECT_EQ(toHex(top), "10000000");
}

TEST(MpBasics, ExchangeSwapsEverything) {
    mp_int a = make("-123456789abcdef123456789"), b = make(7);
    // The larger buffer makes the two capacities differ, so a swap that moved the values but not
    // the capacities would be noticed.
    b.grow(300);
    int32_t aAlloc = a.alloc, bAlloc = b.alloc;
    mp_int::exchange(&a, &b);
    EXPECT_EQ(toHex(a), "7");
    EXPECT_EQ(toHex(b), "-123456789abcdef123456789");
    EXPECT_EQ(a.alloc, bAlloc);
    EXPECT_EQ(b.alloc, aAlloc);
}
