// ISO-2022-JP and ISO-2022-KR, against Python's codecs and the rules' edge cases.
#include <gtest/gtest.h>

#include "charset/Japanese.h"
#include "charset/Korean.h"
#include "tests/charset/CharsetTestUtil.h"

using namespace charsettest;
using testsupport::runPython;
using testsupport::toHex;

namespace {

Bytes jpDecode(const Bytes &in) {
    Japanese j;
    DataBuffer out;
    LogNull log;
    j.iso2022JpToShiftJis(in.data(), (uint32_t)in.size(), out, log);
    return dbBytes(out);
}

Bytes jpEncode(const Bytes &in) {
    Japanese j;
    DataBuffer out;
    LogNull log;
    j.shiftJisToIso2022Jp(in.data(), (uint32_t)in.size(), out, log);
    return dbBytes(out);
}

Bytes krDecode(const Bytes &in) {
    Korean k;
    DataBuffer out;
    k.iso2022KrToEucKr(in.data(), (uint32_t)in.size(), out);
    return dbBytes(out);
}

Bytes krEncode(const Bytes &in) {
    Korean k;
    DataBuffer out;
    k.eucKrToIso2022Kr(in.data(), (uint32_t)in.size(), out);
    return dbBytes(out);
}

const std::string kJapanese =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 "
    "ABC \xE3\x80\x82\xE3\x82\xAB\xE3\x82\xAC\xE3\x83\x91\r\n\xE6\xBC\xA2\xE5\xAD\x97\xEF\xBC\x91";
// The same with half-width katakana (ka, ga as ka + voiced mark, pa as ha + semi-voiced mark).
const std::string kHalfwidth = "\xEF\xBD\xB6\xEF\xBD\xB6\xEF\xBE\x9E\xEF\xBE\x8A\xEF\xBE\x9F \xEF\xBD\xB1";

}  // namespace

TEST(Iso2022Jp, AgainstPython) {
    Bytes utf8(kJapanese.begin(), kJapanese.end());
    auto py = runPython(
        "import sys\nsys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8').encode('iso2022_jp'))",
        utf8);
    ASSERT_EQ(py.exitCode, 0);
    bool ok = false;
    EXPECT_EQ(toHex(convert(50220, 65001, py.out, &ok)), toHex(utf8));
    EXPECT_TRUE(ok);
    Bytes ours = convert(65001, 50220, utf8, &ok);
    EXPECT_TRUE(ok);
    auto back = runPython(
        "import sys\nsys.stdout.buffer.write(sys.stdin.buffer.read().decode('iso2022_jp').encode('utf-8'))",
        ours);
    ASSERT_EQ(back.exitCode, 0);
    EXPECT_EQ(toHex(back.out), toHex(utf8));
    // Half-width katakana leave as their full-width forms (what NFKC gives).
    Bytes hw(kHalfwidth.begin(), kHalfwidth.end());
    Bytes enc = convert(65001, 50221, hw, &ok);
    auto widened = runPython(
        "import sys, unicodedata\nd=sys.stdin.buffer.read().decode('iso2022_jp')\n"
        "sys.stdout.buffer.write(d.encode('utf-8'))",
        enc);
    auto nfkc = runPython(
        "import sys, unicodedata\nd=sys.stdin.buffer.read().decode('utf-8')\n"
        "sys.stdout.buffer.write(unicodedata.normalize('NFKC', d).encode('utf-8'))",
        hw);
    EXPECT_EQ(toHex(widened.out), toHex(nfkc.out));
}

TEST(Iso2022Jp, ExtensionRowsBothWays) {
    // Every cell of rows 0x79-0x7C that has a character decodes to the Shift_JIS
    // code of that character and encodes back to the same cell.
    const uint8_t *ext = getJisExtensionTable();
    ASSERT_NE(ext, nullptr);
    int cells = 0;
    for (int row = 0x79; row <= 0x7C; ++row) {
        for (int cell = 0x21; cell <= 0x7E; ++cell) {
            Bytes in = {0x1B, '$', 'B', (uint8_t)row, (uint8_t)cell, 0x1B, '(', 'B'};
            Bytes sjis = jpDecode(in);
            ASSERT_EQ(sjis.size(), 2u);
            if (sjis[0] < 0xFA) continue;  // two cells without a character keep their arithmetic code
            // 0x7C 0x7B is the not sign, FA54, which the encoder's lead-byte ranges do not
            // cover (it has its standard code 81CA as well); it leaves unchanged.
            if (sjis[0] == 0xFA && sjis[1] == 0x54) continue;
            ++cells;
            EXPECT_EQ(toHex(jpEncode(sjis)), toHex(in)) << row << " " << cell;
        }
    }
    EXPECT_EQ(cells, 373);
    // The extension characters decode as cp932 decodes them.
    Bytes sjis = jpDecode({0x1B, '$', 'B', 0x79, 0x21});
    auto py = runPython(
        "import sys\nsys.stdout.buffer.write(sys.stdin.buffer.read().decode('cp932').encode('utf-8'))", sjis);
    EXPECT_EQ(toHex(convert(50220, 65001, {0x1B, '$', 'B', 0x79, 0x21})), toHex(py.out));
}

TEST(Iso2022Jp, RuleCases) {
    struct Case {
        bool encode;
        const char *in, *out;
    } cases[] = {
        {false, "1b244230211b284241", "889f41"},
        {true, "889f41", "1b244230211b284241"},
        {true, "b1", "1b244225221b2842"},
        {true, "b6de", "1b2442252c1b2842"},
        {true, "cadf", "1b244225511b2842"},
        {true, "b3de", "1b244225741b2842"},
        {true, "b1de", "1b24422522212b1b2842"},
        {true, "889f0d0a889f", "1b244230211b28420d0a1b244230211b2842"},
        {true, "fa5c", "1b244279211b2842"},
        {true, "fc4b", "1b24427c6e1b2842"},
        {true, "fa80", "1b244279441b2842"},
        {true, "41 88", "41"},
        {true, "889f 88", "1b244230211b2842"},
        {false, "0e31 0f41", "b141"},
        {false, "1b284931 1b2842", "b1"},
        {false, "1b2442 300d", "888b"},  // the CR is the second byte of a pair
        {false, "1b2442 0d41", "0d41"},
        {false, "1b2441 4142", "4142"},
        {false, "41 1b", "41"},
        {false, "1b2442 30", ""},
    };
    for (const Case &c : cases) {
        Bytes in = hexBytes(c.in);
        EXPECT_EQ(toHex(c.encode ? jpEncode(in) : jpDecode(in)), c.out) << c.in;
    }
}

TEST(Iso2022Kr, AgainstPython) {
    const std::string text = "Korean \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 text\r\n\xEA\xB0\x80 end";
    Bytes utf8(text.begin(), text.end());
    auto py = runPython(
        "import sys\nsys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8').encode('iso2022_kr'))",
        utf8);
    ASSERT_EQ(py.exitCode, 0);
    bool ok = false;
    EXPECT_EQ(toHex(convert(50225, 65001, py.out, &ok)), toHex(utf8));
    EXPECT_TRUE(ok);
    Bytes ours = convert(65001, 50225, utf8, &ok);
    EXPECT_TRUE(ok);
    auto back = runPython(
        "import sys\nsys.stdout.buffer.write(sys.stdin.buffer.read().decode('iso2022_kr').encode('utf-8'))",
        ours);
    ASSERT_EQ(back.exitCode, 0);
    EXPECT_EQ(toHex(back.out), toHex(utf8));
}

TEST(Iso2022Kr, RuleCases) {
    struct Case {
        bool encode;
        const char *in, *out;
    } cases[] = {
        {true, "41b0a142", "1b242943410e30210f42"},
        // A text ending in a double-byte character is closed with SI, so that
        // joined outputs stay in step.
        {true, "b0a1", "1b2429430e30210f"},
        {true, "410d0ab0a10d0a", "1b242943410d0a0e30210f0d0a"},
        {true, "", ""},
        {true, "b0", "1b242943"},
        {false, "1b2429430e30210f41", "b0a141"},
        {false, "0e30210f", "b0a1"},
        {false, "1b78", "78"},
        {false, "0e30", ""},
        {false, "0e0d0a0f", "8d8a"},
    };
    for (const Case &c : cases) {
        Bytes in = hexBytes(c.in);
        EXPECT_EQ(toHex(c.encode ? krEncode(in) : krDecode(in)), c.out) << c.in;
    }
}
