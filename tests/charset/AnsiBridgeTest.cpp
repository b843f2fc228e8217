// The ANSI bridge of the three-form text and the byte string, with the ANSI code
// page set to single-byte and double-byte pages, against Python's codecs.
#include <gtest/gtest.h>

#include <cstring>

#include "core/StringBuffer.h"
#include "core/XString.h"
#include "tests/charset/CharsetTestUtil.h"
#include "tests/support/AnsiPage.h"

using namespace charsettest;
using testsupport::AnsiPage;
using testsupport::runPython;
using testsupport::toHex;

namespace {

Bytes pyEncode(const std::string &utf8, const char *codec) {
    auto r =
        runPython(std::string("import sys\nsys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8')"
                              ".encode('") +
                      codec + "'))",
                  Bytes(utf8.begin(), utf8.end()));
    EXPECT_EQ(r.exitCode, 0) << codec;
    return r.out;
}

std::string str(const char *s) {
    return s ? std::string(s) : std::string();
}

}  // namespace

TEST(AnsiBridge, XStringAndStringBufferFollowTheAnsiPage) {
    struct Page {
        uint32_t cp;
        const char *codec;
        std::string text;  // UTF-8, every character in the page
    } pages[] = {
        {1252, "cp1252", "caf\xC3\xA9 \xE2\x82\xAC 5 \xC5\x93uvre \xE2\x80\x9Cq\xE2\x80\x9D"},
        {1250, "cp1250",
         "\xC5\xBC\xC3\xB3\xC5\x82w \xC4\x8D"
         "es\xC5\xA5 \xC5\x91"},
        {932, "cp932", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E abc \xEF\xBD\xB1 \xEF\xBC\xA2"},
        {28591, "latin-1", "na\xC3\xAFve \xC2\xA9 \xC3\xBF"},
    };
    for (const Page &p : pages) {
        AnsiPage g(p.cp);
        Bytes ansi = pyEncode(p.text, p.codec);
        std::string ansiS(ansi.begin(), ansi.end());
        // ANSI in, UTF-8 out.
        XString x;
        x.setFromAnsi(ansiS.c_str());
        EXPECT_EQ(str(x.getUtf8()), p.text) << p.cp;
        // UTF-8 in, ANSI out.
        XString y;
        y.setFromUtf8(p.text.c_str());
        EXPECT_EQ(toHex(Bytes(y.getAnsi(), y.getAnsi() + std::strlen(y.getAnsi()))), toHex(ansi)) << p.cp;
        EXPECT_TRUE(y.ensureAnsi()) << p.cp;
        // The byte string's conversions.
        StringBuffer sb;
        sb.append(p.text.c_str());
        sb.convertUtf8ToAnsi();
        EXPECT_EQ(toHex(Bytes(sb.getString(), sb.getString() + sb.getSize())), toHex(ansi)) << p.cp;
        sb.convertAnsiToCodePage(65001);
        EXPECT_EQ(str(sb.getString()), p.text) << p.cp;
        // The converter's own ANSI wrappers.
        EncodingConvert ec;
        DataBuffer out;
        LogNull log;
        EXPECT_TRUE(ec.convertFromAnsi(65001, ansi.data(), (uint32_t)ansi.size(), out, log)) << p.cp;
        EXPECT_EQ(testsupport::toString(dbBytes(out)), p.text) << p.cp;
    }
}

TEST(AnsiBridge, CharactersOutsideTheAnsiPageAreReported) {
    AnsiPage g(1252);
    XString x;
    x.setFromUtf8(
        "a\xCE\xB1"
        "b");  // Greek alpha has no place in 1252
    EXPECT_EQ(str(x.getAnsi()), "ab");
    EXPECT_FALSE(x.ensureAnsi());
    EXPECT_EQ(str(x.getUtf8()),
              "a\xCE\xB1"
              "b");  // the UTF-8 form keeps it
}

TEST(AnsiBridge, CaseMappingOnSingleBytePages) {
    struct Case {
        uint32_t cp;
        const char *utf8;
        const char *upper;
        const char *lower;
    } cases[] = {
        {1252, "\xC3\xA9t\xC3\xA9 abc", "\xC3\x89T\xC3\x89 ABC", "\xC3\xA9t\xC3\xA9 abc"},
        {28591, "\xC3\xA0 la", "\xC3\x80 LA", "\xC3\xA0 la"},
        {1250, "\xC4\x8D\xC3\xA1", "\xC4\x8C\xC3\x81", "\xC4\x8D\xC3\xA1"},
        // A double-byte page maps through Unicode: the trail byte 0x61 of a
        // full-width letter is not taken for an "a".
        {932, "\xEF\xBC\xA2x\xE6\x97\xA5", "\xEF\xBC\xA2X\xE6\x97\xA5", "\xEF\xBD\x82x\xE6\x97\xA5"},
    };
    for (const Case &c : cases) {
        AnsiPage g(c.cp);
        Bytes ansi = convert(65001, c.cp, testsupport::toBytes(c.utf8));
        std::string ansiS(ansi.begin(), ansi.end());
        XString x;
        x.setFromAnsi(ansiS.c_str());
        x.toUpperCase();
        EXPECT_EQ(str(x.getUtf8()), c.upper) << c.cp;
        x.toLowerCase();
        EXPECT_EQ(str(x.getUtf8()), c.lower) << c.cp;
    }
}
