// Conversions of mp_int to and from big-endian bytes and base64, checked against fixed cases and
// against Python's int.to_bytes / base64 on random values.
#include <gtest/gtest.h>

#include <sstream>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "runtime/LogBase.h"
#include "tests/pubkey/MpTestUtil.h"
#include "tests/support/Oracle.h"

using mptest::make;
using mptest::toHex;

namespace {

// Converts mp_int values to big-endian bytes, base64 and a hex dump, and reads the first two forms
// back. Fixed tables cover padding, signs, refused input and what happens to the old contents of
// an output. The round-trip test collects its results and lets one Python run confirm them in the
// same order. Byte and base64 forms hold only the magnitude, so comparisons there use the absolute
// value.
std::string bytesHex(const DataBuffer &db) {
    return testsupport::toHex(db.getData(), db.getSize());
}

}  // namespace

TEST(MpConvert, BytesTable) {
    struct Row {
        std::vector<uint8_t> in;
        const char *value;
    };
    // Leading zero bytes add nothing, and no bytes at all mean 0. The nine-byte row has 72 bits
    // and so spreads over three digits.
    const Row rows[] = {
        {{0x00, 0x00, 0x01, 0x00}, "100"},
        {{}, "0"},
        {{0xFF}, "ff"},
        {{0x00}, "0"},
        {{0x80, 0, 0, 0, 0, 0, 0, 0, 0x01}, "800000000000000001"},
    };
    for (const Row &r : rows) {
        // Starting from -77 shows that reading replaces both the old value and its negative sign.
        mp_int a = make(-77);
        // For the empty row data() may be a null pointer, so a count of 0 must succeed without
        // reading from it.
        EXPECT_TRUE(mp_int::readUnsignedBin(&a, r.in.data(), (int32_t)r.in.size()));
        EXPECT_EQ(toHex(a), r.value);
        EXPECT_EQ(a.sign, MP_POSITIVE);
        EXPECT_TRUE(mptest::invariantsHold(a));
    }
    mp_int a = make(5);
    EXPECT_TRUE(mp_int::readUnsignedBin(&a, (const uint8_t *)"\x01", -3));  // negative count reads nothing
    EXPECT_EQ(toHex(a), "0");

    DataBuffer out;
    out.append("AB", 2);  // existing bytes stay first
    mp_int v256 = make(256), m5 = make(-5), zero;
    EXPECT_TRUE(mp_int::toUnsignedBin(&v256, out));
    EXPECT_TRUE(mp_int::toUnsignedBin(&zero, out));
    EXPECT_TRUE(mp_int::toUnsignedBin(&m5, out));
    // 41 42 is the text already there, and 01 00 is 256. Zero adds no bytes, and -5 adds 05
    // without its sign.
    EXPECT_EQ(bytesHex(out),
              "41420100"
              "05");

    struct Size {
        const char *hex;
        int32_t bytes;
    };
    // The size is the bit count rounded up to bytes: 0x100 has 9 bits and takes 2 bytes, while
    // 2^64 has 65 bits and takes 9.
    for (const Size &s : {Size{"0", 0}, Size{"ff", 1}, Size{"100", 2}, Size{"10000000000000000", 9}}) {
        mp_int v = make(s.hex);
        EXPECT_EQ(mp_int::unsignedBinSize(&v), s.bytes) << s.hex;
    }
}

TEST(MpConvert, Base64Table) {
    LogBase log;
    StringBuffer sb;
    mp_int e = make(65537), one = make(1), five = make("0102030405"), zero;
    EXPECT_TRUE(mp_int::mpToBase64(&e, 0, sb, false, log));
    EXPECT_STREQ(sb.getString(), "AQAB");
    sb.clear();
    // Four bytes are asked for, so 1 is encoded as 00 00 00 01, which gives the leading A
    // characters.
    EXPECT_TRUE(mp_int::mpToBase64(&one, 4, sb, true, log));
    EXPECT_STREQ(sb.getString(), "AAAAAQ==");
    sb.clear();
    EXPECT_TRUE(mp_int::mpToBase64(&five, 4, sb, false, log));  // never shortened
    EXPECT_STREQ(sb.getString(), "AQIDBAU=");
    sb.setString("keep");
    // Zero is refused here, and the text already in the buffer must remain.
    EXPECT_FALSE(mp_int::mpToBase64(&zero, 4, sb, false, log));
    EXPECT_STREQ(sb.getString(), "keep");

    mp_int a = make(42);
    EXPECT_TRUE(mp_int::fromBase64(&a, "AQAB"));
    EXPECT_EQ(toHex(a), "10001");
    // A line break inside the text is skipped, so wrapped base64 gives the same number.
    EXPECT_TRUE(mp_int::fromBase64(&a, "AQ\r\nAB"));
    EXPECT_EQ(toHex(a), "10001");
    // Null, empty and undecodable text all return false and leave the number at 42, which is 2a in
    // hex.
    for (const char *bad : {(const char *)nullptr, "", "!!!!"}) {
        mp_int b = make(42);
        EXPECT_FALSE(mp_int::fromBase64(&b, bad));
        EXPECT_EQ(toHex(b), "2a");
    }
}

TEST(MpConvert, RoundTripsAgreeWithPython) {
    if (!mptest::havePython()) GTEST_SKIP() << "python3 not available";
    std::mt19937_64 rng(21);
    std::string input;
    std::vector<std::string> ourB64, ourHex;
    LogBase log;
    // Sizes start at 1 because mpToBase64 refuses zero, which would end the test at its assertion.
    for (int s : {1, 2, 3, 9, 10, 37, 73, 74, 147, 300, 1000}) {
        mp_int a = mptest::randomNumber(rng, s, true);
        DataBuffer bytes;
        mp_int::toUnsignedBin(&a, bytes);
        mp_int back;
        mp_int::readUnsignedBin(&back, bytes.getData(), (int32_t)bytes.getSize());
        mp_int mag;
        mp_int::abs(&a, &mag);
        EXPECT_EQ(toHex(back), toHex(mag));
        StringBuffer b64;
        ASSERT_TRUE(mp_int::mpToBase64(&a, 0, b64, false, log));
        mp_int fromText;
        ASSERT_TRUE(mp_int::fromBase64(&fromText, b64.getString()));
        EXPECT_EQ(toHex(fromText), toHex(mag));
        input += toHex(mag) + "\n";
        ourB64.push_back(b64.getString());
        ourHex.push_back(bytesHex(bytes));
    }
    // Python prints one base64 and hex pair per input line, in input order. The byte length (bits
    // + 7) // 8 is the shortest that fits, matching our output without padding.
    testsupport::OracleResult r = testsupport::runPython(
        "import sys, base64\n"
        "for l in sys.stdin.read().split():\n"
        "    v = int(l, 16); b = v.to_bytes((v.bit_length() + 7) // 8, 'big')\n"
        "    print(base64.b64encode(b).decode(), b.hex())\n",
        testsupport::toBytes(input));
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream is(testsupport::toString(r.out));
    // The strings are new in each round, so if Python printed too few lines they stay empty and
    // the comparison fails.
    for (size_t i = 0; i < ourB64.size(); ++i) {
        std::string b64, hex;
        is >> b64 >> hex;
        EXPECT_EQ(ourB64[i], b64) << i;
        EXPECT_EQ(ourHex[i], hex) << i;
    }
}

TEST(MpConvert, RandomValuesAndDump) {
    mp_int a = make(5);
    mp_int::setRandom(&a, 0);
    EXPECT_EQ(toHex(a), "0");
    bool sawHighBit = false;
    for (int i = 0; i < 32; ++i) {
        mp_int::setRandom(&a, 20);
        EXPECT_LE(mp_int::countBits(&a), 160);
        EXPECT_EQ(a.sign, MP_POSITIVE);
        // 20 bytes are 160 bits, so more than 152 bits means that the top byte is not zero. One
        // such draw in 32 shows that the random fill reaches it.
        if (mp_int::countBits(&a) > 152) sawHighBit = true;
    }
    EXPECT_TRUE(sawHighBit);
    mp_int b, c;
    mp_int::setRandom(&b, 32);
    mp_int::setRandom(&c, 32);
    EXPECT_NE(toHex(b), toHex(c));

    StringBuffer sb;
    int32_t bits = -1;
    mp_int one = make(1), zero;
    mp_int::dumpDigitsHex(&one, &bits, sb);
    // The digit is dumped as four bytes with the lowest first, and bits receives the bit count of
    // the number.
    EXPECT_STREQ(sb.getString(), "01000000");
    EXPECT_EQ(bits, 1);
    // The dump replaces the buffer's text. Zero has no digits, so the old "x" must be gone and the
    // string empty.
    sb.setString("x");
    mp_int::dumpDigitsHex(&zero, &bits, sb);
    EXPECT_STREQ(sb.getString(), "");
    EXPECT_EQ(bits, 0);
}

TEST(MpConvert, OversizedInputIsRefused) {
    // Longer than the largest number: refused without reading the bytes.
    static const uint8_t byte = 0xFF;
    mp_int a = make(5);
    // Only one byte exists behind the pointer, so the count must be rejected before any copying.
    // Unlike refused base64, this sets the number to 0.
    EXPECT_FALSE(mp_int::readUnsignedBin(&a, &byte, mp_int::kMaxBinBytes + 1));
    EXPECT_EQ(toHex(a), "0");
    std::vector<uint8_t> some(1000, 0xAB);
    EXPECT_TRUE(mp_int::readUnsignedBin(&a, some.data(), 1000));
    // The first byte 0xAB has its top bit set, so 1000 bytes give exactly 8000 bits.
    EXPECT_EQ(mp_int::countBits(&a), 8000);
    mp_int::setRandom(&a, -4);
    EXPECT_EQ(toHex(a), "0");
}
