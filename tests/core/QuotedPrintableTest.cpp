// Quoted-printable: the encoder's line rules (soft breaks, escapes never split,
// the start-of-line escapes for '.' and "From "), and the lenient decoder,
// which compares whole bytes so that 8-bit text passes unharmed.
#include <gtest/gtest.h>

#include "core/ContentCoding.h"
#include "tests/core/EncodingsTestUtil.h"

using enctest::str;

namespace {

std::string qp(const std::string &in, uint32_t lineLen = 0) {
    ContentCoding cc;
    if (lineLen) cc.setLineLength(lineLen);
    StringBuffer sb;
    EXPECT_TRUE(cc.encodeQuotedPrintable(in.data(), (uint32_t)in.size(), sb));
    return str(sb);
}

std::string unqp(const std::string &in, bool expectOk = true) {
    ContentCoding cc;
    DataBuffer db;
    EXPECT_EQ(expectOk, cc.decodeQuotedPrintable(in.data(), (uint32_t)in.size(), db)) << in;
    return str(db);
}

}  // namespace

TEST(QuotedPrintable, EncodingTable) {
    const std::string a73(73, 'a'), a72(72, 'a'), a70(70, 'a');
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Plain text, no specials.\r\nSecond line.", "Plain text, no specials.\r\nSecond line."},
        {"a \r\nb", "a=20\r\nb"},
        {"a\t\r\nb", "a=09\r\nb"},
        {"end ", "end=20"},
        {"a b\tc", "a b\tc"},
        {"x=y", "x=3Dy"},
        {"caf\xC3\xA9", "caf=C3=A9"},
        {"a\nb", "a=0Ab"},  // a lone LF is escaped and does not break the line
        {"a\rb", "a=0Db"},
        {std::string(80, 'L'), std::string(75, 'L') + "=\r\n" + std::string(5, 'L')},
        // At column 73 an escape no longer fits: the soft break comes first.
        {a73 + "\xE9", a73 + "=\r\n=E9"},
        {a72 + "\xE9" + "b", a72 + "=E9=\r\nb"},
        // A line that reaches the limit right before a CR LF is not broken.
        {std::string(75, 'x') + "\r\nb", std::string(75, 'x') + "\r\nb"},
        {a70 + "\r\n" + a70, a70 + "\r\n" + a70},
        {".line", "=2Eline"},
        {"x\r\n.y", "x\r\n=2Ey"},
        {"From me", "=46rom me"},
        {"x\r\nFrom y", "x\r\n=46rom y"},
        {"From", "From"},  // fewer than four bytes after the 'F'
        {"From ", "=46rom=20"},
        {"Fromage", "Fromage"},
        {"a.b From c", "a.b From c"},  // only at the start of a line
    };
    for (const Case &c : cases) EXPECT_EQ(c.out, qp(c.in)) << c.in;
}

TEST(QuotedPrintable, ShortLineLength) {
    // Line length 10: nine characters before each soft break.
    EXPECT_EQ("aaaaaaaaa=\r\naaaaaaaaa=\r\naa", qp(std::string(20, 'a'), 10));
    EXPECT_EQ("aaaaaaaaa=\r\naaaaaaaaa=\r\naa", qp(std::string(20, 'a'), 3));
    // No output line is longer than the line length, escapes included.
    std::string in = enctest::randomText(7, 3000);
    for (uint32_t len : {10u, 11u, 12u, 40u, 76u}) {
        std::string out = qp(in, len);
        size_t pos = 0;
        while (pos < out.size()) {
            size_t e = out.find("\r\n", pos);
            size_t lineEnd = e == std::string::npos ? out.size() : e;
            EXPECT_LE(lineEnd - pos, len);
            pos = lineEnd + 2;
        }
    }
}

TEST(QuotedPrintable, EmptyInput) {
    ContentCoding cc;
    StringBuffer sb("x");
    EXPECT_TRUE(cc.encodeQuotedPrintable("abc", 0, sb));
    EXPECT_TRUE(cc.encodeQuotedPrintable(nullptr, 3, sb));
    EXPECT_EQ("x", str(sb));
    DataBuffer db;
    EXPECT_FALSE(cc.decodeQuotedPrintable("", 0, db));
    EXPECT_FALSE(cc.decodeQuotedPrintable(nullptr, 4, db));
    EXPECT_FALSE(cc.decodeQuotedPrintable("\0abc", 4, db));
    EXPECT_EQ(0u, db.getSize());
}

TEST(QuotedPrintable, DecodingTable) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"=41", "A"},
        {"=4a", "J"},
        {"x=4\r\ny", "x=4\r\ny"},
        {"=zz", "=zz"},
        {"=4", "=4"},
        {"a=\r\nb", "ab"},
        {"a= \r\nb", "ab"},
        {"a=\nb", "ab"},
        {"a   \r\n", "a\r\n"},
        {"   \r\n", "   \r\n"},  // a line of blanks keeps them
        {"a\nb", "a\r\nb"},
        {"a\r\n\r\nb", "a\r\n\r\nb"},
        {"=FFFFFFE9", "\xE9"},
        {"=ffFFFFE9x", "\xE9x"},
        {"=FF", "\xFF"},
        {"=ffffffE9",
         "\xFF"
         "ffffE9"},
        {"=FFFFFF", std::string(1, '\0')},  // missing digit pair counts as zero
        {"=FFFFFFZ1", "\x01"},
        {std::string("ab\0cd", 5), "ab"},  // the text ends at its first zero byte
        {"x=", "x"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.out, unqp(c.in)) << c.in;
}

TEST(QuotedPrintable, DecoderComparesWholeBytes) {
    // 0xBD is not '=', and 8-bit bytes that end in the bits of CR, LF, TAB or
    // space are not trimmed: UTF-8 text carried raw survives.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\xBD"
         "41",
         "\xBD"
         "41"},
        {"\xC3\xBD"
         "ab",
         "\xC3\xBD"
         "ab"},
        {"\xC3\xA0\r\n", "\xC3\xA0\r\n"},
        {"\xC2\xA0", "\xC2\xA0"},
        {"x\x8D\r\ny\x89", "x\x8D\r\ny\x89"},
        {"\x8A\x8A\n", "\x8A\x8A\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out, unqp(c.in)) << testsupport::toHex(testsupport::toBytes(c.in));
}

TEST(QuotedPrintable, DecoderAppends) {
    ContentCoding cc;
    DataBuffer db;
    db.append("<", 1);
    EXPECT_TRUE(cc.decodeQuotedPrintable("a=3Db", 5, db));
    EXPECT_EQ("<a=b", str(db));
}

TEST(QuotedPrintable, RoundTripOfRandomBytes) {
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        std::string in = enctest::randomText(seed, seed * 7 % 500, seed % 2 ? "" : "ab .F\r\n=\t");
        EXPECT_EQ(in, unqp(qp(in, 10 + seed % 70), !in.empty())) << seed;
    }
}
