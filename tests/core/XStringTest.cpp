/*
 * Checks XString, which can hold one text as ANSI, as UTF-8 and in a wide form that is either
 * UTF-16 or UTF-32, with a validity flag for each. A setter leaves just the form it was given
 * valid and a getter builds the form it returns when needed, so the order of calls matters: an
 * earlier getUtf32() changes what getNumChars() counts. The ANSI page is shared state outside the
 * objects. A scoped AnsiPage changes it, and expectations outside such scopes rely on UTF-8
 * (65001). The closing tests feed in malformed text, oversized counts and random text compared
 * with Python's codecs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "charset/_vlCharset.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "tests/support/AnsiPage.h"
#include "tests/support/Oracle.h"

using testsupport::AnsiPage;

namespace {

// The length comes from getSize() and not from the first zero, so UTF-16 results such as
// "h\0\xE9\0" are compared in full.
std::string bytesOf(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData()), db.getSize());
}

// The copy stops at the first zero unit, so it can't show anything behind an inner or doubled
// terminator. The call also makes the UTF-16 form of x valid, so flags have to be checked before
// it.
std::u16string u16(XString &x) {
    return std::u16string(x.getUtf16());
}
// One wide form serves both widths: after this call x holds UTF-32 and a UTF-16 form it had is
// converted. Copying stops at the first zero, as in u16().
std::u32string u32(XString &x) {
    return std::u32string(x.getUtf32());
}

// The wide flag is tested a second time before u16() and u32(), because those two build the wide
// form themselves.
TEST(XString, NewObjectIsEmptyInBothNarrowForms) {
    XString x;
    EXPECT_TRUE(x.isAnsiValid());
    EXPECT_TRUE(x.isUtf8Valid());
    EXPECT_FALSE(x.isWideValid());
    EXPECT_STREQ(x.getUtf8(), "");
    EXPECT_STREQ(x.getAnsi(), "");
    EXPECT_TRUE(x.isEmpty());
    EXPECT_EQ(x.getNumChars(), 0);
    EXPECT_FALSE(x.isWideValid());  // none of that needed a conversion
    EXPECT_EQ(u16(x), u"");
    EXPECT_EQ(u32(x), U"");
}

// One text in every form; the wide forms are host order, which the char16_t
// and char32_t literals are too.
struct FormCase {
    // This text is also fed to setFromAnsi(), which works for the non-ASCII rows just because the
    // default ANSI page is UTF-8.
    const char *utf8;
    std::u16string utf16;
    std::u32string utf32;
};

// The rows cover UTF-8 sequences of one to four bytes and both edges of the pair rule: U+FFFF is
// the last code point with a single UTF-16 unit, U+10FFFF the last one of all. U+1F600 takes 4
// bytes in UTF-8, the two units D83D DE00 in UTF-16 and one unit in UTF-32.
const FormCase kForms[] = {
    {"plain ascii", u"plain ascii", U"plain ascii"},
    {"caf\xC3\xA9", u"caf\u00E9", U"caf\u00E9"},
    {"\xE2\x82\xAC 5", u"\u20AC 5", U"\u20AC 5"},
    {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C", U"\u65E5\u672C"},
    {"a\xF0\x9F\x98\x80z", u"a\U0001F600z", U"a\U0001F600z"},  // a surrogate pair in UTF-16
    {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", U"\U0010FFFF"},
    {"\xEF\xBF\xBF", u"\uFFFF", U"\uFFFF"},
};

// Each source form gets an object of its own, so the first getter has to convert from the form
// that was set and can't return one left by an earlier step.
TEST(XString, EveryFormFromEveryOther) {
    for (const FormCase &c : kForms) {
        SCOPED_TRACE(c.utf8);
        XString a;
        a.setFromUtf8(c.utf8);
        EXPECT_EQ(u16(a), c.utf16);
        EXPECT_EQ(u32(a), c.utf32);         // built from the UTF-16 form
        EXPECT_STREQ(a.getAnsi(), c.utf8);  // ANSI is UTF-8 by default

        XString b;
        b.setFromUtf16(c.utf16.c_str());
        EXPECT_FALSE(b.isUtf8Valid());
        EXPECT_STREQ(b.getUtf8(), c.utf8);
        EXPECT_EQ(u32(b), c.utf32);
        // The u32(b) call before this line decides the result: "a", U+1F600, "z" counts 3 in
        // UTF-32, where the UTF-16 text has 4 units.
        EXPECT_EQ(b.getNumChars(), (int32_t)c.utf32.size());  // UTF-32 form valid now: code points

        XString w;
        w.setFromUtf32(c.utf32.c_str());
        EXPECT_STREQ(w.getUtf8(), c.utf8);
        EXPECT_EQ(u16(w), c.utf16);

        XString n;
        n.setFromAnsi(c.utf8);
        EXPECT_EQ(n.getNumChars(), (int32_t)std::strlen(c.utf8));  // ANSI valid: bytes
        EXPECT_EQ(u16(n), c.utf16);
        EXPECT_STREQ(n.getUtf8(), c.utf8);

        // wchar_t is UTF-32 on Linux and UTF-16 on Windows.
        XString s;
        // The cast is usable because the form picked has units of the same size as wchar_t, in
        // host order and with a terminator.
        const wchar_t *wide = sizeof(wchar_t) == 4 ? reinterpret_cast<const wchar_t *>(c.utf32.c_str())
                                                   : reinterpret_cast<const wchar_t *>(c.utf16.c_str());
        s.setFromWideStr(wide);
        EXPECT_STREQ(s.getUtf8(), c.utf8);
        EXPECT_EQ(std::wcslen(s.getWideStr()), sizeof(wchar_t) == 4 ? c.utf32.size() : c.utf16.size());
    }
}

// With only UTF-8 valid, "a" counts 1 and U+1F600 counts 2, giving 3 where the text has 5 bytes
// and 2 code points.
TEST(XString, NumCharsCountsUtf16UnitsFromUtf8) {
    XString x;
    x.setFromUtf8("a\xF0\x9F\x98\x80");
    EXPECT_EQ(x.getNumChars(), 3);  // the astral character counts 2
    x.setFromAnsi("\xC3\xA9");
    EXPECT_EQ(x.getNumChars(), 2);  // ANSI form valid: bytes
}

TEST(XString, ByteOrderMarksAreSkippedOnInput) {
    XString x;
    x.setFromUtf8("\xEF\xBB\xBF");
    EXPECT_TRUE(x.isEmpty());
    x.setFromUtf8("\xEF\xBB\xBFhi");
    EXPECT_STREQ(x.getUtf8(), "hi");
    // The count of 3 covers the mark alone, so nothing is left after it is skipped.
    x.setFromUtf8N("\xEF\xBB\xBF", 3);
    EXPECT_TRUE(x.isEmpty());
    EXPECT_STREQ(x.getUtf8(), "");
    x.setFromUtf8N("\xEF\xBB\xBFok", 5);
    EXPECT_STREQ(x.getUtf8(), "ok");

    x.clear();
    const char16_t mark[] = {0xFEFF, 0};
    x.appendUtf16N(mark, 1);
    EXPECT_TRUE(x.isEmpty());
    // 'q' is in host order although the mark before it is swapped: the mark is dropped and the
    // units after it are not byte-swapped.
    const char16_t swappedMark[] = {0xFFFE, u'q', 0};
    x.setFromUtf16(swappedMark);
    EXPECT_STREQ(x.getUtf8(), "q");
    const char32_t mark32[] = {0xFEFF, U'r', 0};
    x.setFromUtf32(mark32);
    EXPECT_STREQ(x.getUtf8(), "r");

    x.setFromUtf8("a");
    // The literal is split since 'b' is a hex digit and would otherwise be read as part of the
    // \xBF escape. A mark in appended text must be dropped too, or it would end up in the middle
    // of the result.
    x.appendUtf8(
        "\xEF\xBB\xBF"
        "b");
    // The count of 4 is the three bytes of the mark plus 'c'.
    x.appendUtf8N(
        "\xEF\xBB\xBF"
        "c",
        4);
    x.prependUtf8(
        "\xEF\xBB\xBF"
        "<");
    EXPECT_STREQ(x.getUtf8(), "<abc");
    EXPECT_TRUE(x.equalsUtf8("\xEF\xBB\xBF<abc"));

    StringBuffer sb;
    sb.append("\xEF\xBB\xBFtext after the mark");
    // Taking the text drops the mark and leaves the source buffer empty.
    x.takeUtf8Sb(sb);
    EXPECT_STREQ(x.getUtf8(), "text after the mark");
    EXPECT_EQ(sb.getSize(), 0u);
}

TEST(XString, SetFromUtf8NZeroBytes) {
    XString x;
    x.setFromUtf8("keep");
    x.setFromUtf8N("\0abc", 4);  // a first byte of 0 clears
    EXPECT_TRUE(x.isEmpty());
    // Of the five bytes a, 0, b, 0, 0 the last two are dropped, which leaves a size of 3.
    x.setFromUtf8N("a\0b\0\0", 5);  // inner zeros stay, trailing ones go
    EXPECT_EQ(x.getSizeUtf8(), 3);
    // Four bytes are compared to include the terminator behind the three counted ones.
    EXPECT_EQ(std::memcmp(x.getUtf8(), "a\0b", 4), 0);
    x.setFromUtf8N("abc", 0);
    EXPECT_TRUE(x.isEmpty());
    x.setFromUtf8N(nullptr, 5);
    EXPECT_TRUE(x.isEmpty());
}

TEST(XString, SettersMakeOneFormValid) {
    XString x;
    x.setFromUtf8("abc");
    EXPECT_TRUE(x.isUtf8Valid());
    EXPECT_FALSE(x.isAnsiValid());
    EXPECT_FALSE(x.isWideValid());
    x.setFromAnsi("def");
    EXPECT_TRUE(x.isAnsiValid());
    EXPECT_FALSE(x.isUtf8Valid());
    x.setFromUtf16(u"ghi");
    EXPECT_TRUE(x.isWideValid());
    EXPECT_TRUE(x.isWideUtf16());
    EXPECT_FALSE(x.isAnsiValid());
    EXPECT_FALSE(x.isUtf8Valid());
    x.setFromUtf32(U"jkl");
    EXPECT_FALSE(x.isWideUtf16());
    // Null acts as a clear: both narrow forms are valid and empty again, as in a new object, where
    // a real ANSI text would leave only the ANSI form valid.
    x.setFromAnsi(nullptr);
    EXPECT_TRUE(x.isAnsiValid() && x.isUtf8Valid() && !x.isWideValid());
    x.setFromUtf8("");
    EXPECT_TRUE(x.isEmpty());

    // Setting from its own UTF-8 text.
    x.setFromUtf8("self");
    // Source and target are the same buffer here, so emptying the target before copying would lose
    // the text.
    x.setFromUtf8Sb(x.getUtf8Sb());
    EXPECT_STREQ(x.getUtf8(), "self");
    // The source starts one byte inside the target's own text, so the two ranges overlap and the
    // result must be "elf".
    x.setFromUtf8(x.getUtf8() + 1);
    EXPECT_STREQ(x.getUtf8(), "elf");

    DataBuffer db;
    // The 5 bytes include the terminating zero, which must not show up as part of the text.
    db.append("ansi\0", 5);
    x.takeAnsiDb(db);
    EXPECT_TRUE(x.isAnsiValid());
    EXPECT_STREQ(x.getAnsi(), "ansi");
    EXPECT_EQ(db.getSize(), 0u);
}

TEST(XString, CopyAndAppendOtherTexts) {
    XString wide;
    wide.setFromUtf32(U"x\U0001F600");
    XString copy;
    copy.setFromUtf8("overwritten");
    copy.copyFromX(wide);
    EXPECT_STREQ(copy.getUtf8(), wide.getUtf8());
    copy.copyFromX(copy);
    EXPECT_STREQ(copy.getUtf8(), "x\xF0\x9F\x98\x80");

    // Wide-only sources append their characters and no zero unit.
    XString a, b;
    a.setFromUtf16(u"ab");
    b.setFromUtf16(u"c\U0001F600");
    // The sum is taken before the append. If b's terminator were copied along, the count would
    // exceed it, and u16(a) alone would not show that since it stops at the first zero.
    int32_t sum = a.getNumChars() + b.getNumChars();
    a.appendX(b);
    EXPECT_EQ(a.getNumChars(), sum);
    EXPECT_EQ(u16(a), u"abc\U0001F600");

    XString w32;
    w32.setFromUtf32(U"\u00E9");
    XString t;
    t.setFromUtf8("caf");
    t.appendX(w32);
    EXPECT_STREQ(t.getUtf8(), "caf\xC3\xA9");

    XString an;
    an.setFromAnsi("!");
    t.appendX(an);
    t.appendX(t);  // itself
    EXPECT_STREQ(t.getUtf8(), "caf\xC3\xA9!caf\xC3\xA9!");
}

// The argument points into the object's own buffer, which may have to move as it grows. The old
// text must therefore survive until it has been copied.
TEST(XString, AppendingItsOwnText) {
    XString x;
    x.setFromUtf16(u"ab\u00E9");
    x.appendUtf16(x.getUtf16());
    EXPECT_STREQ(x.getUtf8(),
                 "ab\xC3\xA9"
                 "ab\xC3\xA9");
    x.appendUtf8(x.getUtf8());
    // The four characters-long rows "ab\xC3\xA9" make 4 * 3 = 12 UTF-16 units, from 16 bytes of
    // UTF-8.
    EXPECT_EQ(x.getNumChars(), 12);
    x.setFromUtf8N(x.getUtf8() + 2, 3);
    EXPECT_STREQ(x.getUtf8(),
                 "\xC3\xA9"
                 "a");
}

TEST(XString, AppendsKeepTheFormAppendedTo) {
    XString x;
    x.setFromAnsi("a");
    x.appendAnsi("b");
    EXPECT_TRUE(x.isAnsiValid());
    EXPECT_FALSE(x.isUtf8Valid());
    // ASCII bytes are the same in either narrow form, so the text is appended to whichever one is
    // valid: ANSI here, UTF-8 after the setFromUtf8() below.
    x.appendUsAscii("\r\n");
    EXPECT_TRUE(x.isAnsiValid());
    EXPECT_STREQ(x.getAnsi(), "ab\r\n");

    x.setFromUtf8("u");
    x.appendAnsiN("vw", 1);  // ANSI invalid: converted and appended to UTF-8
    x.appendUsAscii("!");
    EXPECT_TRUE(x.isUtf8Valid());
    EXPECT_FALSE(x.isAnsiValid());
    EXPECT_STREQ(x.getUtf8(), "uv!");

    x.setFromUtf16(u"w");
    x.appendUsAscii("+");  // neither narrow form valid: UTF-8 built
    EXPECT_FALSE(x.isWideValid());
    EXPECT_STREQ(x.getUtf8(), "w+");

    x.appendInt(-42);
    EXPECT_STREQ(x.getUtf8(), "w+-42");
    // Appending in a wide form makes that form the current one. The UTF-8 text is converted first
    // and is no longer valid afterwards.
    x.appendUtf16(u"\u00E9");
    EXPECT_TRUE(x.isWideValid());
    EXPECT_FALSE(x.isUtf8Valid());
    x.appendUtf16N(u"xyz", 2);
    x.appendUtf32(U"\U0001F600");  // the UTF-16 form is converted to UTF-32 first
    x.appendUtf32N(U"12", 1);
    EXPECT_STREQ(x.getUtf8(),
                 "w+-42\xC3\xA9xy\xF0\x9F\x98\x80"
                 "1");

    // Nothing happens for null, empty and zero-first inputs.
    XString e;
    e.appendUtf8(nullptr);
    e.appendUtf8N("x", 0);
    e.appendAnsi("");
    e.appendAnsiN("\0x", 2);
    e.appendUtf16(nullptr);
    e.appendUtf16(u"");
    e.appendUtf16N(u"\0x", 2);
    e.appendUtf32(nullptr);
    e.appendUsAscii(nullptr);
    e.prependUtf8(nullptr);
    EXPECT_TRUE(e.isEmpty());
    // The UTF-8 form of the new object is still valid, although an accepted UTF-16 append, such as
    // the one of U+00E9 above, would have invalidated it.
    EXPECT_TRUE(e.isUtf8Valid());
}

TEST(XString, Utf16LittleEndianInputAndOutput) {
    // In byte pairs, low byte first: 'h', 00E9, then D83D and DE00 for U+1F600. The last two zeros
    // form the unit that ends the text, as appendUtf16Le() gets no length.
    const uint8_t le[] = {'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0};
    XString x;
    x.appendUtf16Le(le);
    EXPECT_STREQ(x.getUtf8(), "h\xC3\xA9\xF0\x9F\x98\x80");
    x.appendUtf16LeN(le + 1, 1);  // unaligned input: the unit 0xE900
    EXPECT_EQ(u16(x).back(), (char16_t)0xE900);

    XString y;
    y.setFromUtf8("h\xC3\xA9");
    DataBuffer out;
    y.getUtf16LeBytes(false, out);
    EXPECT_EQ(bytesOf(out), std::string("h\0\xE9\0", 4));
    // The flag asks for the terminating zero unit: 2 characters give 4 bytes without it and 6 with
    // it. The output is replaced by each call, so one buffer serves them all.
    y.getUtf16LeBytes(true, out);
    EXPECT_EQ(bytesOf(out), std::string("h\0\xE9\0\0\0", 6));
    y.getUtf16Bytes(false, out);
    EXPECT_EQ(out.getSize(), 4u);
    EXPECT_EQ(y.getUtf16Db().getSize(), 6u);  // the terminator included
}

TEST(XString, EnsureAnsiReportsAFailedConversion) {
    AnsiPage page(20127);  // US-ASCII
    XString x;
    // U+00E9 has no US-ASCII code, so the conversion loses a character and ensureAnsi() must
    // report it.
    x.setFromUtf8("caf\xC3\xA9");
    EXPECT_FALSE(x.ensureAnsi());
    EXPECT_STREQ(x.getAnsi(), "caf");          // what the converter produced
    EXPECT_FALSE(x.isAnsiValid());             // so the next request converts again
    EXPECT_STREQ(x.getUtf8(), "caf\xC3\xA9");  // the text itself is intact

    x.setFromUtf8("plain");
    EXPECT_TRUE(x.ensureAnsi());
    EXPECT_STREQ(x.getAnsi(), "plain");

    // Appending ANSI text to a text without a valid ANSI form converts it.
    XString y;
    y.setFromUtf8("x");
    y.appendAnsi("yz");
    EXPECT_STREQ(y.getUtf8(), "xyz");
}

TEST(XString, EnsureAnsiOfAnEmptyWideText) {
    XString x;
    x.setFromUtf16(u"a");
    x.chopAtFirstChar('a');  // leaves only the wide terminator
    EXPECT_TRUE(x.isEmpty());
    EXPECT_STREQ(x.getAnsi(), "");
    // An empty wide text also gives false, although getAnsi() returned a proper empty string. A
    // false result therefore does not by itself mean that characters were lost.
    EXPECT_FALSE(x.ensureAnsi());
}

TEST(XString, GetConverted) {
    _vlCharset none;  // code page 0: the bytes of the form it would convert from
    _vlCharset utf8;
    ASSERT_TRUE(utf8.setByName("utf-8"));
    _vlCharset utf16le;
    ASSERT_TRUE(utf16le.setByName("utf-16le"));
    _vlCharset utf32be;
    utf32be.setByCodePage(65006);

    XString x;
    x.setFromUtf8("\xC3\xA9!");
    DataBuffer out;
    // Old content in the output shows that getConverted() replaces it and does not append.
    out.append("old", 3);
    EXPECT_TRUE(x.getConverted(utf8, out));
    EXPECT_EQ(bytesOf(out), "\xC3\xA9!");
    EXPECT_TRUE(x.getConverted(none, out));
    EXPECT_EQ(bytesOf(out), "\xC3\xA9!");
    EXPECT_TRUE(x.getConverted(utf16le, out));
    EXPECT_EQ(bytesOf(out), std::string("\xE9\0!\0", 4));

    XString w;
    w.setFromUtf16(u"\u00E9!");
    EXPECT_TRUE(w.getConverted(none, out));
    // With no code page the stored host-order units come out as they are, so these expected bytes
    // hold on a little-endian host.
    EXPECT_EQ(bytesOf(out), std::string("\xE9\0!\0", 4));  // the wide bytes, no terminator
    EXPECT_TRUE(w.getConverted(utf8, out));
    EXPECT_EQ(bytesOf(out), "\xC3\xA9!");
    EXPECT_TRUE(w.getConverted(utf32be, out));
    // Two code points of four bytes each, high byte first and without a terminator.
    EXPECT_EQ(bytesOf(out), std::string("\0\0\0\xE9\0\0\0!", 8));

    XString a;
    a.setFromAnsi("ok");  // valid only in ANSI: goes through UTF-8
    EXPECT_TRUE(a.getConverted(utf16le, out));
    EXPECT_EQ(bytesOf(out), std::string("o\0k\0", 4));
}

TEST(XString, Comparisons) {
    XString x;
    x.setFromUtf8("Hello \xC3\xA9t\xC3\xA9");
    XString same;
    same.setFromUtf16(u"Hello \u00E9t\u00E9");
    EXPECT_TRUE(x.equalsX(same));  // compared in same's wide form
    EXPECT_TRUE(same.equalsX(x));
    XString other;
    other.setFromUtf32(U"Hello");
    // A text that is only the beginning of the other one is not equal to it.
    EXPECT_FALSE(x.equalsX(other));
    XString ansi;
    ansi.setFromAnsi("Hello \xC3\xA9t\xC3\xA9");
    EXPECT_TRUE(same.equalsX(ansi));

    // The second argument asks for case to be ignored: "hELLO" matches only when it is true.
    EXPECT_TRUE(x.beginsWithUtf8("Hello", false));
    EXPECT_TRUE(x.beginsWithUtf8("hELLO", true));
    EXPECT_FALSE(x.beginsWithUtf8("hELLO", false));
    // An empty string matches at the start and at the end of a text but null matches at neither,
    // while equalsUtf8() below treats null as the empty text.
    EXPECT_TRUE(x.beginsWithUtf8("", false));
    EXPECT_FALSE(x.beginsWithUtf8(nullptr, false));
    EXPECT_TRUE(x.endsWithUtf8("t\xC3\xA9"));
    EXPECT_TRUE(x.endsWithUtf8(""));
    EXPECT_FALSE(x.endsWithUtf8("Hello"));
    EXPECT_FALSE(x.endsWithUtf8(nullptr));
    EXPECT_TRUE(x.containsSubstringUtf8("o \xC3\xA9"));
    EXPECT_FALSE(x.containsSubstringUtf8("xyz"));
    EXPECT_TRUE(x.containsSubstringNoCaseUtf8("LLO"));
    EXPECT_TRUE(x.containsSubstringNoCaseAnsi("hello"));

    XString e;
    EXPECT_TRUE(e.equalsUtf8(nullptr));
    EXPECT_TRUE(e.equalsUtf8(""));
    EXPECT_FALSE(x.equalsUtf8(""));
}

// False does not always mean that the strings differ: a text with a byte of 0x80 or more is
// refused even against an identical string.
TEST(XString, EqualsIgnoreCaseAscii) {
    struct Case {
        const char *text, *s;
        bool expected;
    } cases[] = {
        {"Content-Type", "content-type", true},
        {"Content-Type", "content-typ", false},
        {"abc", "abcd", false},
        {"", "", true},
        {"caf\xC3\xA9", "caf\xC3\xA9", false},  // a byte of 0x80 or more in the text
        {"ok", "O\xC3\xA9", false},
    };
    for (const Case &c : cases) {
        XString x;
        x.setFromUtf8(c.text);
        EXPECT_EQ(x.equalsIgnoreCaseAscii(c.s), c.expected) << c.text << " / " << c.s;
    }
    XString x;
    x.setFromUtf8("Same");
    EXPECT_TRUE(x.equalsIgnoreCaseAscii(x.getUtf8()));
    EXPECT_FALSE(x.equalsIgnoreCaseAscii(nullptr));
}

TEST(XString, IndexOfCountsWideCharacters) {
    XString x;
    x.setFromUtf8(
        "a\xF0\x9F\x98\x80"
        "b\xC3\xA9");
    EXPECT_EQ(x.indexOfUtf8(""), 0);
    EXPECT_EQ(x.indexOfUtf8(nullptr), -1);
    // The astral character is one wchar_t on Linux, a surrogate pair on Windows.
    const int32_t astral = sizeof(wchar_t) == 4 ? 1 : 2;
    // With "a" in front, "b" is at 2 on Linux and at 3 on Windows. Its byte offset in UTF-8 would
    // be 5.
    EXPECT_EQ(x.indexOfUtf8("b"), 1 + astral);
    EXPECT_EQ(x.indexOfUtf8("\xC3\xA9"), 2 + astral);
    EXPECT_EQ(x.indexOfUtf8("z"), -1);
}

TEST(XString, TrimAndReplace) {
    XString x;
    x.setFromUtf8(" \t a b \r\n");
    // Called only to make the wide form valid, so that the check after trim() shows it being
    // dropped once the UTF-8 text has changed.
    x.getUtf16();
    x.trim();
    EXPECT_STREQ(x.getUtf8(), "a b");
    EXPECT_FALSE(x.isWideValid());

    XString nothing;
    nothing.setFromUtf8("x");
    nothing.getUtf16();
    nothing.trim();
    EXPECT_TRUE(nothing.isWideValid());  // nothing removed, nothing invalidated

    XString w;
    w.setFromUtf16(u"  wide ");
    w.trim();
    EXPECT_STREQ(w.getUtf8(), "wide");

    XString a;
    a.setFromAnsi(" ansi ");
    a.trim();
    EXPECT_TRUE(a.isAnsiValid());
    EXPECT_STREQ(a.getAnsi(), "ansi");

    XString r;
    r.setFromUtf8("a.b.c");
    EXPECT_EQ(r.replaceAllUtf8(".", "::"), 2);
    EXPECT_STREQ(r.getUtf8(), "a::b::c");
    // "a::b::c" becomes "a-b::c" here, and the next call replaces the one "::" that remains.
    EXPECT_TRUE(r.replaceFirstUtf8("::", "-"));
    EXPECT_TRUE(r.replaceLastUtf8("::", "+"));
    EXPECT_STREQ(r.getUtf8(), "a-b+c");
    EXPECT_FALSE(r.replaceFirstUtf8("zz", "y"));
    EXPECT_EQ(r.replaceAllUtf8(nullptr, "y"), 0);
}

TEST(XString, CaseMapping) {
    {
        // The page applies only up to the end of this block, so the objects declared after it work
        // with UTF-8 as the ANSI page again.
        AnsiPage page(1252);
        XString x;
        x.setFromAnsi("caf\xE9");
        x.toUpperCase();  // mapped in the ANSI form itself
        EXPECT_TRUE(x.isAnsiValid());
        EXPECT_FALSE(x.isWideValid());
        EXPECT_STREQ(x.getAnsi(), "CAF\xC9");
        x.toLowerCase();
        EXPECT_STREQ(x.getAnsi(), "caf\xE9");
    }
    XString u;
    u.setFromUtf8("se\xC3\xB1or \xC3\xA9\xCF\x83");  // UTF-8 only: mapped in UTF-16
    u.toUpperCase();
    EXPECT_TRUE(u.isWideValid());
    EXPECT_FALSE(u.isUtf8Valid());
    EXPECT_STREQ(u.getUtf8(), "SE\xC3\x91OR \xC3\x89\xCE\xA3");
    u.toLowerCase();
    EXPECT_STREQ(u.getUtf8(), "se\xC3\xB1or \xC3\xA9\xCF\x83");

    {
        AnsiPage page(932);
        XString j;
        j.setFromAnsi("ab\x82\xA0");    // Shift_JIS: a, b, HIRAGANA A
        EXPECT_EQ(j.getNumChars(), 4);  // ANSI valid: bytes, even under a double-byte page
        // The second byte of a Shift_JIS character can have the value of an ASCII letter, so
        // mapping byte by byte could damage other characters. The pair 0x82 0xA0 has to come back
        // unchanged.
        j.toUpperCase();                // not a Latin-1 page: mapped in UTF-16
        EXPECT_FALSE(j.isAnsiValid());
        EXPECT_EQ(u16(j), u"AB\u3042");
        // The wide form is valid now, so the same text that counted 4 bytes counts 3 units.
        EXPECT_EQ(j.getNumChars(), 3);
        EXPECT_STREQ(j.getAnsi(), "AB\x82\xA0");
    }
    XString a;
    a.setFromAnsi("abc");  // ANSI 65001: not a Latin-1 page, so UTF-16 is used
    a.toUpperCase();
    EXPECT_FALSE(a.isAnsiValid());
    EXPECT_STREQ(a.getUtf8(), "ABC");
}

// A valid ANSI form is edited directly and stays valid. A text valid only in UTF-8 is edited in
// its wide form, so UTF-8 becomes invalid and is rebuilt by the next getUtf8().
TEST(XString, CharacterEditsInBothForms) {
    XString a;
    a.setFromAnsi("a,b,c");
    a.removeCharOccurrences(',');
    EXPECT_TRUE(a.isAnsiValid());
    EXPECT_STREQ(a.getAnsi(), "abc");
    a.replaceChar('b', 'x');
    EXPECT_STREQ(a.getAnsi(), "axc");
    a.chopAtFirstChar('x');
    EXPECT_STREQ(a.getUtf8(), "a");

    XString u;
    u.setFromUtf8("\xC3\xA9,\xC3\xA8,z");
    u.removeCharOccurrences(',');
    EXPECT_TRUE(u.isWideValid());
    EXPECT_FALSE(u.isUtf8Valid());
    EXPECT_STREQ(u.getUtf8(), "\xC3\xA9\xC3\xA8z");
    u.replaceChar('z', '/');
    EXPECT_STREQ(u.getUtf8(), "\xC3\xA9\xC3\xA8/");
    u.chopAtFirstChar('/');
    EXPECT_STREQ(u.getUtf8(), "\xC3\xA9\xC3\xA8");
    EXPECT_EQ(u.getNumChars(), 2);
    u.chopAtFirstChar('q');  // not there
    EXPECT_STREQ(u.getUtf8(), "\xC3\xA9\xC3\xA8");
}

TEST(XString, ReplaceCharUtf8KeepsMultiByteCharacters) {
    StringBuffer sb;
    sb.append("a-b");
    sb.replaceCharUtf8('-', '+');
    EXPECT_STREQ(sb.getString(), "a+b");

    // 0xA9 is the second byte of U+00E9: only whole characters may change.
    AnsiPage page(1252);
    StringBuffer t;
    t.append("\xC3\xA9-");
    t.replaceCharUtf8('-', '_');
    EXPECT_STREQ(t.getString(), "\xC3\xA9_");
    // A replacement working on bytes would turn C3 A9 into C3 'x', which is no longer valid UTF-8.
    t.replaceCharUtf8('\xA9', 'x');
    EXPECT_STREQ(t.getString(), "\xC3\xA9_");
}

TEST(XString, PrependZeroIfOddAndIntValue) {
    XString x;
    x.setFromUtf8("abc");
    // Three characters are an odd count, so one "0" is added. The second call finds four and
    // changes nothing.
    x.prependZeroIfOdd();
    EXPECT_STREQ(x.getUtf8(), "0abc");
    x.prependZeroIfOdd();
    EXPECT_STREQ(x.getUtf8(), "0abc");
    x.setFromUtf16(u"-123");
    EXPECT_EQ(x.intValue(), -123);
}

// Each call replaces the old output, and null or a first byte of 0 leaves it empty.
TEST(XString, StaticAnsiToUtf8) {
    DataBuffer out;
    out.append("old", 3);
    XString::ansiToUtf8("abc", out);
    EXPECT_EQ(bytesOf(out), "abc");
    XString::ansiToUtf8N("abcdef", 2, out);
    EXPECT_EQ(bytesOf(out), "ab");
    XString::ansiToUtf8N("\0x", 2, out);
    EXPECT_EQ(out.getSize(), 0u);
    XString::ansiToUtf8(nullptr, out);
    EXPECT_EQ(out.getSize(), 0u);
}

TEST(XString, ClearingForms) {
    XString x;
    x.setFromUtf16(u"secret");
    x.getUtf8();
    x.trim();
    x.chopAtFirstChar('c');  // the wide form keeps "secret" beyond its size
    DataBuffer &wide = x.getUtf16Db();
    // Address and capacity are noted before the clear. The size would not do, since "cret" still
    // lies behind the shortened text.
    const uint8_t *block = wide.getData();
    uint32_t capacity = wide.getAllocSize();
    x.secureClear();
    ASSERT_EQ(wide.getData(), block);  // block kept, every byte of it zeroed
    // The loop reads through the old pointer, which is valid only because the assertion above
    // stops the test if the block was replaced.
    for (uint32_t i = 0; i < capacity; ++i) ASSERT_EQ(block[i], 0) << i;
    EXPECT_TRUE(x.isEmpty());
    EXPECT_TRUE(x.isAnsiValid() && x.isUtf8Valid() && !x.isWideValid() && x.isWideUtf16());
    x.setFromUtf32(U"w");
    x.clearAndFree();
    // The wide form goes back to UTF-16 even though the last text was set as UTF-32.
    EXPECT_TRUE(x.isWideUtf16());
    EXPECT_STREQ(x.getUtf8(), "");
    // The caller owns the new object and has to delete it.
    XString *p = XString::createNew();
    ASSERT_NE(p, nullptr);
    delete p;
}

TEST(XString, BuiltFormsAreKeptWhenTheAnsiPageChanges) {
    XString x;
    {
        AnsiPage page(1252);
        x.setFromAnsi("caf\xE9");
        // This call has to come before the page is restored. Made later, it would read the byte E9
        // under 65001, as happens to y below.
        EXPECT_STREQ(x.getUtf8(), "caf\xC3\xA9");  // converted from 1252 on demand
    }
    // The page is read at each conversion, never cached: a form built before
    // the change stays as it was.
    EXPECT_STREQ(x.getUtf8(), "caf\xC3\xA9");
    XString y;
    y.setFromAnsi("caf\xE9");
    EXPECT_STREQ(y.getUtf8(), "caf\xE9");  // 65001: the bytes pass unchanged
}

// Malformed input in every form gives some text, never a crash or an overrun,
// and the wide form always ends in its zero unit.
TEST(XString, MalformedInputInEveryForm) {
    // Only the presence of the variable counts, so an empty value shortens the run too.
    const bool sanitized = std::getenv("VELBRIN_SANITIZED") != nullptr;
    const int rounds = sanitized ? 300 : 2000;
    testsupport::Bytes r = testsupport::randomBytes(0xbad, (size_t)rounds * 40);
    size_t k = 0;
    // The index wraps around because a round can use more than its share of 40 bytes: with n = 16
    // it takes up to 1 + 16 + 2 + 80 = 99.
    auto byte = [&]() { return r[k++ % r.size()]; };
    for (int i = 0; i < rounds; ++i) {
        uint32_t n = byte() % 17;
        std::vector<uint8_t> bytes(n);
        for (uint8_t &b : bytes) b = byte() | 0x80;  // mostly stray continuation and lead bytes
        // The other bytes all have the top bit set, so a zero can only come from here. It may fall
        // at the start, inside or at the end, which setFromUtf8N() treats differently.
        if (n > 0 && byte() % 3 == 0) bytes[byte() % n] = 0;
        std::vector<char16_t> units(n + 1, 0);
        // The extra element stays zero and ends the text, since setFromUtf32() is given no count.
        std::vector<char32_t> points(n + 1, 0);
        for (uint32_t j = 0; j < n; ++j) {
            // The remainder is 0 to 0x7FF, so units run from D800 to DFFF. Neighbours can form a
            // valid pair by chance.
            units[j] = (char16_t)(0xD800 + ((byte() << 8 | byte()) % 0x800));  // lone surrogates
            // If the top byte is 0 the value is at most 0xFFFF and may be a surrogate, or 0, which
            // ends the text early.
            points[j] =
                (char32_t)((uint32_t)byte() << 24 | (uint32_t)byte() << 8 | byte());  // beyond U+10FFFF
        }
        XString a, b, c;
        a.setFromUtf8N(reinterpret_cast<const char *>(bytes.data()), n);
        b.setFromUtf16N(units.data(), n);
        c.setFromUtf32(points.data());
        for (XString *x : {&a, &b, &c}) {
            x->getUtf8();
            x->getAnsi();
            x->getNumChars();
            // This turns the UTF-32 form of c into UTF-16, so the checks on 2-byte units hold for
            // all three objects. The size is in bytes and includes the terminator, hence at least
            // 2 for an empty text.
            DataBuffer &w = x->getUtf16Db();
            ASSERT_GE(w.getSize(), 2u);
            ASSERT_EQ(w.getSize() % 2, 0u);
            ASSERT_EQ(w.getData()[w.getSize() - 1], 0);
            ASSERT_EQ(w.getData()[w.getSize() - 2], 0);
            x->getUtf32();
            x->toUpperCase();
            x->trim();
            // In the first pass x is a itself, so malformed text is also appended to its own
            // object. The other two then get the a changed by that pass.
            x->appendX(a);
            ASSERT_GE(x->getSizeUtf8(), 0);
        }
    }
}

TEST(XString, UnitCountsWhoseBytesExceed32BitsAreRefused) {
    // The counts would need 4 GiB or more of wide bytes: nothing is read past
    // the first unit and nothing is appended.
    const char16_t two[2] = {u'a', 0};
    const char32_t four[2] = {U'b', 0};
    const uint8_t le[2] = {'c', 0};
    XString x;
    x.setFromUtf8("kept");
    // 0x80000000 units of 2 bytes and 0x40000000 units of 4 bytes are both exactly 2^32 bytes,
    // which becomes 0 in 32-bit arithmetic. Each array holds one unit and a terminator, so
    // following the count would read far beyond it.
    x.appendUtf16N(two, 0x80000000u);
    x.appendUtf32N(four, 0x40000000u);
    x.appendUtf16LeN(le, 0x80000000u);
    EXPECT_STREQ(x.getUtf8(), "kept");
}

// Random texts (BMP, astral, with and without marks) through every form,
// against Python's codecs.
TEST(XString, RoundTripsAgainstPythonCodecs) {
    if (!testsupport::haveProgram("python3")) GTEST_SKIP() << "python3 not available";
    const bool sanitized = std::getenv("VELBRIN_SANITIZED") != nullptr;
    const int texts = sanitized ? 40 : 200;
    testsupport::Bytes seed = testsupport::randomBytes(0x5eed, (size_t)texts * 64);
    std::vector<std::u32string> samples;
    size_t k = 0;
    for (int t = 0; t < texts; ++t) {
        std::u32string s;
        int len = seed[k++] % 24;
        for (int i = 0; i < len; ++i) {
            uint32_t r = seed[k % seed.size()] | (seed[(k + 1) % seed.size()] << 8) |
                         ((uint32_t)seed[(k + 2) % seed.size()] << 16);
            k += 3;
            uint32_t cp;
            // The low two bits choose the range and the bits above them the place in it, so the
            // two choices are independent. None of the ranges contains 0, which would end the text
            // early in the setters that take no length.
            switch (r % 4) {
                case 0:
                    cp = 0x20 + (r >> 2) % 0x5F;
                    break;  // ASCII
                case 1:
                    cp = 0x80 + (r >> 2) % 0x780;
                    break;  // two-byte
                case 2:
                    cp = 0x800 + (r >> 2) % 0xF800;
                    break;
                default:
                    // The offset is at most 0xFFFFF, so the highest value is U+10FFFF.
                    cp = 0x10000 + (r >> 2) % 0x100000;
                    break;
            }
            // Moves the surrogates down to D000 to D7FF, for example D83D to D03D. Python's codecs
            // reject surrogates, and the script would fail on one.
            if (cp >= 0xD800 && cp <= 0xDFFF) cp -= 0x800;  // no lone surrogates
            s.push_back((char32_t)cp);
        }
        samples.push_back(s);
    }
    // Python gets UTF-32LE texts and answers with the UTF-8 and UTF-16LE forms.
    testsupport::Bytes input;
    for (const std::u32string &s : samples) {
        uint32_t n = (uint32_t)s.size();
        // Each record is a count of code points followed by that many units, both written low byte
        // first whatever the host order, to match '<I' and 'utf-32-le' in the script.
        for (int b = 0; b < 4; ++b) input.push_back((uint8_t)(n >> (8 * b)));
        for (char32_t c : s)
            for (int b = 0; b < 4; ++b) input.push_back((uint8_t)((uint32_t)c >> (8 * b)));
    }
    // For each text the script writes two records, UTF-8 and then UTF-16LE, each with its length
    // in bytes in front. The "-le" codecs add no byte order mark, so the results compare directly.
    const char *script =
        "import sys,struct\n"
        "d=sys.stdin.buffer.read();i=0;o=sys.stdout.buffer\n"
        "while i<len(d):\n"
        "  n=struct.unpack('<I',d[i:i+4])[0];i+=4\n"
        "  t=d[i:i+4*n].decode('utf-32-le');i+=4*n\n"
        "  for e in ('utf-8','utf-16-le'):\n"
        "    b=t.encode(e);o.write(struct.pack('<I',len(b))+b)\n";
    testsupport::OracleResult r = testsupport::runPython(script, input);
    ASSERT_EQ(r.exitCode, 0);
    size_t pos = 0;
    // A failed ASSERT_LE returns from the lambda alone, so a truncated answer leaves the output
    // string empty and the caller goes on to its own comparison.
    auto next = [&](std::string &out) {
        ASSERT_LE(pos + 4, r.out.size());
        uint32_t n =
            r.out[pos] | (r.out[pos + 1] << 8) | (r.out[pos + 2] << 16) | ((uint32_t)r.out[pos + 3] << 24);
        pos += 4;
        ASSERT_LE(pos + n, r.out.size());
        out.assign(reinterpret_cast<const char *>(r.out.data() + pos), n);
        pos += n;
    };
    for (size_t t = 0; t < samples.size(); ++t) {
        std::string utf8, utf16le;
        // The two reads must follow the order in which the script writes its records.
        next(utf8);
        next(utf16le);
        SCOPED_TRACE(t);
        XString a;
        a.setFromUtf32(samples[t].c_str());
        ASSERT_EQ(std::string(a.getUtf8()), utf8);
        DataBuffer le;
        a.getUtf16LeBytes(false, le);
        ASSERT_EQ(bytesOf(le), utf16le);

        XString b;  // from UTF-8 with a mark, to UTF-32 through UTF-16
        b.setFromUtf8((std::string("\xEF\xBB\xBF") + utf8).c_str());
        // Builds the UTF-16 form first, so that u32() has to join surrogate pairs and does not
        // start from the UTF-8 bytes.
        b.getUtf16();
        ASSERT_EQ(u32(b), samples[t]);

        XString c;  // from UTF-16LE bytes straight to UTF-8
        // The count is in units, hence half the number of bytes.
        c.appendUtf16LeN(reinterpret_cast<const uint8_t *>(utf16le.data()), (uint32_t)(utf16le.size() / 2));
        ASSERT_EQ(std::string(c.getUtf8()), utf8);
        // The ANSI size equals the UTF-8 size because the default ANSI page is UTF-8.
        ASSERT_EQ(c.getSizeAnsi(), (int32_t)utf8.size());
    }
}

}  // namespace
