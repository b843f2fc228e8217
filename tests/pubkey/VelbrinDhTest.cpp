// Diffie-Hellman: the built-in groups against their published formulas, e and K against Python's pow,
// group exchange with an RFC 7919 group from openssl, the exponent forms and the refusals.
#include <gtest/gtest.h>

#include <sstream>

#include "core/DataBuffer.h"
#include "pubkey/VelbrinDh.h"
#include "tests/pubkey/MpTestUtil.h"
#include "tests/support/Oracle.h"

namespace {

std::string hexOf(const uint32_t *a) {
    mp_int m;
    bnToMpInt(a, &m);
    return mptest::toHex(m);
}

WordBignum bnFromHexText(const std::string &hex) {
    mp_int m;
    mptest::fromHex(m, hex);
    return bnFromMpInt(&m);
}

// The RFC 2409 / RFC 3526 primes from their defining formula, pi computed with Machin's formula.
const char *kPrimeFormula = R"PY(
import sys
def pi_fixed(bits):
    g = bits + 64; one = 1 << g
    def atan_inv(x):
        s, t, n, sign = 0, one // x, 1, 1
        while t:
            s += sign * (t // n); t //= x * x; n += 2; sign = -sign
        return s
    return (4 * (4 * atan_inv(5) - atan_inv(239))) >> 64
def modp(bits, e, add): return 2**bits - 2**(bits - 64) - 1 + 2**64 * (pi_fixed(e) + add)
print(format(modp(1024, 894, 129093), 'x'))
print(format(modp(2048, 1918, 124476), 'x'))
)PY";

std::string pythonPow(const std::string &g, const std::string &x, const std::string &p) {
    std::vector<std::string> r = mptest::pythonEval({"pow " + g + " " + x + " " + p});
    return r.empty() ? "python failed" : r[0];
}

}  // namespace

TEST(VelbrinDh, BuiltInGroupsMatchTheirFormulas) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    testsupport::OracleResult r = testsupport::runPython(kPrimeFormula);
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream is(testsupport::toString(r.out));
    std::string p2, p14;
    is >> p2 >> p14;

    VelbrinDh dh;
    EXPECT_EQ(hexOf(dh.p), p2);
    EXPECT_EQ(bnBitCount(dh.p), 1024u);
    EXPECT_EQ(hexOf(dh.g), "2");
    EXPECT_EQ(bnBitCount(dh.q), 1023u);
    EXPECT_EQ(bnBitCount(dh.qMask), 1023u);
    mp_int mask;
    bnToMpInt(dh.qMask, &mask);
    mp_int::addDigit(&mask, 1, &mask);
    EXPECT_EQ(mp_int::countLsb(&mask), 1023);  // 1023 one bits exactly
    EXPECT_EQ(dh.x, nullptr);
    EXPECT_EQ(dh.e, nullptr);
    EXPECT_EQ(dh.K, nullptr);

    for (uint32_t group : {1u, 5u, 2u, 0u, 15u}) {
        ASSERT_TRUE(dh.setGroup(group));
        EXPECT_EQ(hexOf(dh.p), p2) << group;
    }
    ASSERT_TRUE(dh.setGroup(14));
    EXPECT_EQ(hexOf(dh.p), p14);
    EXPECT_EQ(bnBitCount(dh.p), 2048u);
}

TEST(VelbrinDh, PublicValueAndSecretAgreeWithPython) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    VelbrinDh dh;
    ASSERT_TRUE(dh.setGroup(14));
    ASSERT_TRUE(dh.createE(320));
    EXPECT_EQ(bnBitCount(dh.x), 321u);  // x in [2^320, 2^321)
    EXPECT_EQ(hexOf(dh.e), pythonPow("2", hexOf(dh.x), hexOf(dh.p)));

    // The other side: f = g^y mod p, and both sides reach the same secret.
    VelbrinDh peer;
    ASSERT_TRUE(peer.setGroup(14));
    ASSERT_TRUE(peer.createE(256));
    ASSERT_TRUE(dh.computeK(peer.e));
    ASSERT_TRUE(peer.computeK(dh.e));
    ASSERT_NE(dh.K, nullptr);
    EXPECT_EQ(hexOf(dh.K), hexOf(peer.K));
    EXPECT_EQ(hexOf(dh.K), pythonPow(hexOf(peer.e), hexOf(dh.x), hexOf(dh.p)));

    // A new e leaves K as it was.
    std::string k = hexOf(dh.K);
    ASSERT_TRUE(dh.createE(320));
    EXPECT_EQ(hexOf(dh.K), k);
}

TEST(VelbrinDh, ExponentFormsAndBounds) {
    VelbrinDh dh;
    std::string x0, e0;
    EXPECT_FALSE(dh.createE(0));
    EXPECT_FALSE(dh.createE(10001));
    EXPECT_EQ(dh.x, nullptr);
    EXPECT_EQ(dh.e, nullptr);
    ASSERT_TRUE(dh.createE(160));
    x0 = hexOf(dh.x);
    EXPECT_FALSE(dh.createE(10001));
    EXPECT_EQ(hexOf(dh.x), x0);  // a refused size changes nothing

    // Sizes at and above q's length take the masked form: 1 < x < q.
    for (uint32_t nbits : {1022u, 1023u, 1024u, 10000u}) {
        ASSERT_TRUE(dh.createE(nbits)) << nbits;
        EXPECT_GT(bnCompare(dh.x, bnOne), 0);
        EXPECT_LT(bnCompare(dh.x, dh.q), 0);
        EXPECT_LE(bnBitCount(dh.x), 1023u);
    }
    // Small sizes still give x > 1.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(dh.createE(1));
        EXPECT_EQ(bnBitCount(dh.x), 2u);
    }
}

TEST(VelbrinDh, GroupExchangeWithAnOpensslGroup) {
    if (!testsupport::haveProgram("openssl") || !mptest::havePython())
        GTEST_SKIP() << "openssl/python3 missing";
    // RFC 7919 ffdhe2048 prime as openssl prints it.
    testsupport::OracleResult text = testsupport::runOracle(
        "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 2>/dev/null | openssl asn1parse");
    testsupport::OracleResult r = testsupport::runPython(
        "import sys, re\n"
        "m = re.search(r'INTEGER\\s*:([0-9A-F]{500,})', sys.stdin.read())\n"
        "print(m.group(1).lower().lstrip('0'))\n",
        text.out);
    if (r.exitCode != 0 || r.out.size() < 500) GTEST_SKIP() << "openssl cannot print ffdhe2048";
    std::string p = testsupport::toString(r.out);
    p.erase(p.find_last_not_of("\r\n") + 1);
    VelbrinDh dh;
    WordBignum newP = bnFromHexText(p);
    dh.setP(newP);
    dh.setP(newP);  // the same pointer again changes nothing
    dh.setG(bnFromHexText("2"));
    EXPECT_EQ(bnBitCount(dh.p), 2048u);
    EXPECT_EQ(bnBitCount(dh.q), 2047u);
    ASSERT_TRUE(dh.createE(256));
    EXPECT_EQ(hexOf(dh.e), pythonPow("2", hexOf(dh.x), p));
    WordBignum f = bnFromHexText("123456789abcdef");
    ASSERT_TRUE(dh.computeK(f));
    EXPECT_EQ(hexOf(dh.K), pythonPow("123456789abcdef", hexOf(dh.x), p));
    bnFree(f);
}

TEST(VelbrinDh, RefusesPeerValuesThatForceTheSecret) {
    VelbrinDh dh;
    ASSERT_TRUE(dh.createE(256));
    mp_int p, pm1;
    bnToMpInt(dh.p, &p);
    mp_int::subDigit(&p, 1, &pm1);
    WordBignum bad[] = {bnFromHexText("0"), bnFromHexText("1"), bnFromMpInt(&pm1), bnFromMpInt(&p)};
    for (WordBignum f : bad) {
        EXPECT_FALSE(dh.computeK(f));
        EXPECT_EQ(dh.K, nullptr);
        bnFree(f);
    }
    EXPECT_FALSE(dh.computeK(nullptr));
    WordBignum two = bnFromHexText("2");
    EXPECT_TRUE(dh.computeK(two));
    bnFree(two);

    // A group whose q leaves no admissible x is refused instead of looping.
    VelbrinDh tiny;
    tiny.setP(bnFromHexText("5"));  // q = 2
    EXPECT_FALSE(tiny.createE(1));
    EXPECT_FALSE(tiny.createE(8));
    tiny.setP(bnFromHexText("7"));  // q = 3: x = 2 is the only choice
    ASSERT_TRUE(tiny.createE(8));
    EXPECT_EQ(hexOf(tiny.x), "2");
}

TEST(VelbrinDh, RefusesOversizedGroups) {
    VelbrinDh dh;
    mp_int big;
    mp_int::setPowerOfTwo(&big, 16384);
    mp_int::addDigit(&big, 1, &big);  // 16385 bits
    dh.setP(bnFromMpInt(&big));
    EXPECT_FALSE(dh.createE(256));
    EXPECT_EQ(dh.e, nullptr);
}
