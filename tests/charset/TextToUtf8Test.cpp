// Text of a page read as UTF-8 the way mail text is read: every decoder
// turns each byte or broken sequence it cannot read into one U+FFFD and reads
// the bytes after it afresh; the plain converter still skips them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset/EncodingConvert.h"
#include "charset/UnicodeForms.h"
#include "tests/charset/CharsetTestUtil.h"
#include "tests/support/Require.h"

using namespace charsettest;
using testsupport::runPython;
using testsupport::toHex;

namespace {

std::string textToUtf8(uint32_t cp, const std::string &in) {
    DataBuffer out;
    EXPECT_TRUE(EncodingConvert::textToUtf8(cp, (const uint8_t *)in.data(), (uint32_t)in.size(), out)) << cp;
    return std::string((const char *)out.getData(), out.getSize());
}

#define FFFD "\xEF\xBF\xBD"

struct Row {
    uint32_t cp;
    const char *codec;  // Python's codec where its "replace" reading is the same, else null
    std::string in;
    std::string utf8;
    // Whether ASCII letters around the input are read as letters (not for
    // the wide forms, nor after a lead byte or shift that waits for more).
    bool framed = true;
};

const std::vector<Row> &rows() {
    // clang-format off
    static const std::vector<Row> kRows = {
        // A lead byte whose trail cannot follow it, and one cut off by the end.
        {932, "cp932", "a\x81 b", "a" FFFD " b"},
        {932, "cp932", "\x82\xA0\x82", "\xE3\x81\x82" FFFD, false},
        {51932, "euc_jp", "a\xA4" "Ab", "a" FFFD "Ab"},
        {51932, "euc_jp", "\xA4\xA2\xA4", "\xE3\x81\x82" FFFD, false},
        {936, "gbk", "a\x81 b", "a" FFFD " b"},
        {51936, "gb2312", "a\xB0 b", "a" FFFD " b"},
        {949, "cp949", "a\xC9 b", "a" FFFD " b"},
        {51949, "euc_kr", "a\xA1 b", "a" FFFD " b"},
        {950, "cp950", "a\xA4 b", "a" FFFD " b"},
        // A byte of no character on a single-byte page.
        {1253, "cp1253", "a\xAA" "b", "a" FFFD "b"},
        // UTF-8: each maximal broken prefix, and each byte of an encoded surrogate.
        {65001, "utf-8", "a\xE2\x82" "b", "a" FFFD "b"},
        {65001, "utf-8", "caf\xE9 au lait", "caf" FFFD " au lait"},
        {65001, "utf-8", "\xED\xA0\x80", FFFD FFFD FFFD},
        // UTF-7: an 8-bit byte, a run whose bits break off.
        {65000, "utf-7", "a\x80" "b", "a" FFFD "b"},
        {65000, "utf-7", "a+AGEA-b", "aa" FFFD "b"},
        {65000, "utf-7", "+ZeVnLIqe-", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        // UTF-16 and UTF-32: a lone surrogate, a byte short of a unit, a unit
        // beyond the last character.
        {1200, "utf-16-le", std::string("a\0\0\xD8" "b\0", 6), "a" FFFD "b", false},
        {1200, "utf-16-le", std::string("a\0b", 3), "a" FFFD, false},
        {65005, "utf-32-le", std::string("\0\0\x11\0" "a\0\0\0", 8), FFFD "a", false},
        // ISO-2022-JP: an 8-bit byte between ASCII letters (a file name of a
        // real message), an unknown escape, a pair cut off by the end.
        {50220, "iso2022_jp", "01 Quien Te Dij\x8a" "at. Pitbull.mp3", "01 Quien Te Dij" FFFD "at. Pitbull.mp3"},
        {50222, "iso2022_jp", "a\x1b$Zb", "a" FFFD "b"},
        {50220, "iso2022_jp", "a\x1b$B0", "a" FFFD, false},
        {50220, "iso2022_jp", "\x1b$B0!\x1b(B" "a", "\xE4\xBA\x9C" "a"},
        // A pair broken by an 8-bit byte: the lead, the byte, and the lead
        // that the escape after it breaks each cost one character.
        {50220, nullptr, "a\x1b$B0\x8a!\x1b(B" "b", "a" FFFD FFFD FFFD "b"},
        // ISO-2022-KR: an 8-bit byte after a shifted run; a shifted pair cut
        // short by its shift-in.
        {50225, "iso2022_kr", "\x1b$)C" "a\x0e" "0!\x0f" "b\x8a" "c", "a\xEA\xB0\x80" "b" FFFD "c"},
        {50225, nullptr, "\x1b$)C\x0e" "0\x0f" "b", FFFD "b"},
    };
    // clang-format on
    return kRows;
}

}  // namespace

TEST(TextToUtf8, EachFaultCostsOneCharacter) {
    std::string input;
    for (const Row &r : rows()) {
        EXPECT_EQ(textToUtf8(r.cp, r.in), r.utf8) << r.cp << " " << toHex(testsupport::toBytes(r.in));
        if (r.codec) input += std::string(r.codec) + " " + toHex(testsupport::toBytes(r.in)) + "\n";
    }
    // The rows Python reads alike, read by Python.
    VELBRIN_REQUIRE(testsupport::haveProgram("python3"), "python3 is missing");
    auto py = runPython(
        "import sys\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    codec, data = line.split(' ')\n"
        "    print(bytes.fromhex(data).decode(codec, 'replace').encode('utf-8').hex())\n",
        testsupport::toBytes(input));
    ASSERT_EQ(py.exitCode, 0);
    std::string out = testsupport::toString(py.out);
    size_t pos = 0;
    for (const Row &r : rows()) {
        if (!r.codec) continue;
        const size_t nl = out.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        EXPECT_EQ(out.substr(pos, nl - pos), toHex(testsupport::toBytes(r.utf8))) << r.codec << " " << r.utf8;
        pos = nl + 1;
    }
}

// Text on both sides of a fault survives whole on every page that has
// faults to make, and the result is always well-formed UTF-8; the plain
// converter skips the same bytes, as it always did.
TEST(TextToUtf8, TextAroundAFaultIsKept) {
    for (const Row &r : rows()) {
        if (!r.framed) continue;
        const std::string around = textToUtf8(r.cp, "Zz" + r.in + "Zz");
        EXPECT_EQ(around, "Zz" + r.utf8 + "Zz") << r.cp << " " << toHex(testsupport::toBytes(r.in));
    }
    for (const Row &r : rows()) {
        for (uint64_t seed = 1; seed <= 20; ++seed) {
            const Bytes noise = testsupport::randomBytes(seed * 977 + r.cp, 64);
            DataBuffer out;
            EncodingConvert::textToUtf8(r.cp, noise.data(), (uint32_t)noise.size(), out);
            EXPECT_TRUE(isValidUtf8(out.getData(), out.getSize())) << r.cp << " seed " << seed;
        }
    }
    // The plain converter skips what it cannot read, as it always did.
    const Bytes dij = testsupport::toBytes("Dij\x8a" "at");
    EXPECT_EQ(testsupport::toString(convert(932, 65001, testsupport::toBytes("a\x81 b"))), "a b");
    EXPECT_EQ(testsupport::toString(convert(50220, 65001, dij)), "Dij\xE8\x9B\x8Et");
    DataBuffer none;
    EXPECT_FALSE(EncodingConvert::textToUtf8(20000, (const uint8_t *)"x", 1, none));
    EXPECT_EQ(none.getSize(), 0u);
}
