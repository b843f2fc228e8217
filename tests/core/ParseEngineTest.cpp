#include <gtest/gtest.h>

#include <string>

#include "core/DataBuffer.h"
#include "core/ParseEngine.h"
#include "core/StringBuffer.h"

namespace {

std::string rest(const ParseEngine &pe) {
    return pe.restOfText();
}

TEST(ParseEngine, CaptureToUnquotedChar) {
    struct Case {
        const char *text;
        const char *captured;
        const char *rest;
    } cases[] = {
        {"a='x;y';b", "a='x;y'", ";b"},
        {"a='x;y", "a='x", ";y"},  // quote never closed: quotes ignored
        {"a=\"p;q\";r", "a=\"p;q\"", ";r"},
        {"a=\"it's;\";z", "a=\"it's;\"", ";z"},  // the other quote inside a stretch is plain
        {"none", "none", ""},
        {";first", "", ";first"},
    };
    for (const Case &c : cases) {
        ParseEngine pe;
        pe.setString(c.text);
        StringBuffer out;
        pe.captureToUnquotedChar(';', out);
        EXPECT_STREQ(out.getString(), c.captured) << c.text;
        EXPECT_EQ(rest(pe), c.rest) << c.text;
    }
}

TEST(ParseEngine, CaptureBalanced) {
    struct Case {
        const char *text;
        uint32_t depth;
        bool ok;
        const char *captured;
        const char *rest;
    } cases[] = {
        {"a(b)c)d", 1, true, "a(b)c)", "d"},   {"a(b", 1, false, "a(b", ""},
        {"((x))))y", 2, true, "((x))))", "y"},  // two opened on top of depth 2 need four closes
        {"xyz", 0, true, "", "xyz"},           {")", 1, true, ")", ""},
    };
    for (const Case &c : cases) {
        ParseEngine pe;
        pe.setString(c.text);
        StringBuffer out;
        EXPECT_EQ(pe.captureBalanced('(', ')', c.depth, out), c.ok) << c.text;
        EXPECT_STREQ(out.getString(), c.captured) << c.text;
        EXPECT_EQ(rest(pe), c.rest) << c.text;
    }
    // Open and close the same: counts as close.
    ParseEngine pe;
    pe.setString("a|b|c");
    StringBuffer out;
    EXPECT_TRUE(pe.captureBalanced('|', '|', 1, out));
    EXPECT_STREQ(out.getString(), "a|");
}

TEST(ParseEngine, CaptureInteger) {
    struct Case {
        const char *text;
        bool ok;
        int32_t value;
        const char *rest;
    } cases[] = {
        {"0042x", true, 42, "x"},
        {"x", false, 0, "x"},
        {"-5", false, 0, "-5"},  // no sign
        {"2147483647", true, 2147483647, ""},
        {"99999999999z", false, 0, "z"},  // out of range: refused
        {"", false, 0, ""},
    };
    for (const Case &c : cases) {
        ParseEngine pe;
        pe.setString(c.text);
        int32_t v = 77;
        EXPECT_EQ(pe.captureInteger(v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(rest(pe), c.rest) << c.text;
    }
}

TEST(ParseEngine, SkipAndSeek) {
    ParseEngine pe;
    pe.setString("xxENDyy");
    EXPECT_TRUE(pe.skipPast("END"));
    EXPECT_EQ(rest(pe), "yy");
    pe.setString("xxENDyy");
    EXPECT_TRUE(pe.seekToNoCase("end"));
    EXPECT_EQ(rest(pe), "ENDyy");
    EXPECT_FALSE(pe.skipPast("nothere"));
    EXPECT_EQ(rest(pe), "ENDyy");
    EXPECT_TRUE(pe.skipPastNoCase("endy"));
    EXPECT_EQ(rest(pe), "y");

    pe.setString("  \t\r\nword");
    pe.skipAnyOf4(' ', '\t', '\r', '\n');
    EXPECT_EQ(rest(pe), "word");
    pe.setString("aabbc");
    pe.skipChars("ab");
    EXPECT_EQ(rest(pe), "c");
    pe.skipChars("");
    pe.skipChars(nullptr);
    EXPECT_EQ(rest(pe), "c");

    pe.setString("abc;d,e");
    EXPECT_FALSE(pe.seekCharNotPast(',', ';'));
    EXPECT_EQ(rest(pe), ";d,e");  // stopped on the stop character
    pe.setString("abc");
    EXPECT_TRUE(pe.seekCharNotPast(',', ';'));
    EXPECT_TRUE(pe.atEnd());
    pe.setString("abc");
    EXPECT_FALSE(pe.seekCharNotPast('b', 'b'));
}

TEST(ParseEngine, Captures) {
    ParseEngine pe;
    StringBuffer out;
    pe.setString("a\\;b;c");
    pe.captureToAnyOfUnescaped(";", out);
    EXPECT_STREQ(out.getString(), "a\\;b");
    EXPECT_EQ(rest(pe), ";c");

    // A set character first in the capture stops it even after a backslash
    // that lies before the capture.
    pe.setString("\\;x");
    pe.consumeChar();
    out.clear();
    pe.captureToAnyOfUnescaped(";", out);
    EXPECT_STREQ(out.getString(), "");

    pe.setString("abc");
    out.setString("keep");
    EXPECT_EQ(pe.captureToAnyOf("", out), 0u);
    EXPECT_STREQ(out.getString(), "keep");
    EXPECT_EQ(rest(pe), "abc");
    EXPECT_EQ(pe.captureToAnyOf("c", out), 2u);
    EXPECT_STREQ(out.getString(), "keepab");  // appended

    pe.setString("a\\\"b\"c");
    out.clear();
    pe.captureToUnescapedChar('"', out);
    EXPECT_STREQ(out.getString(), "a\\\"b");
    pe.setString("ab\\");
    out.clear();
    pe.captureToUnescapedChar('"', out);
    EXPECT_STREQ(out.getString(), "ab\\");
    EXPECT_TRUE(pe.atEnd());

    pe.setString("one two>three");
    out.clear();
    pe.captureToAnyOf2("> ", out);
    EXPECT_STREQ(out.getString(), "one");
    const char four[4] = {'x', 'x', 'x', '>'};
    out.clear();
    pe.consumeChar();
    pe.captureToAnyOf4(four, out);
    EXPECT_STREQ(out.getString(), "two");
    const char seven[7] = {'e', 'e', 'e', 'e', 'e', 'e', 'e'};
    out.clear();
    EXPECT_TRUE(pe.captureToAnyOf7(seven, out));
    EXPECT_STREQ(out.getString(), ">thr");

    pe.setString("Header: value END rest");
    out.clear();
    EXPECT_TRUE(pe.captureThroughNoCase("end", out));
    EXPECT_STREQ(out.getString(), "Header: value END");
    EXPECT_EQ(rest(pe), " rest");
    out.clear();
    EXPECT_FALSE(pe.captureThroughNoCase("missing", out));
    EXPECT_STREQ(out.getString(), "");
    EXPECT_EQ(rest(pe), " rest");
}

TEST(ParseEngine, EndAndEmbeddedZero) {
    ParseEngine pe;
    EXPECT_TRUE(pe.atEnd());
    EXPECT_EQ(pe.consumeChar(), 0);
    EXPECT_EQ(pe.getPosition(), 0);

    DataBuffer db;
    db.append("ab\0cd", 5);
    ParseEngine bin(db);
    StringBuffer out;
    bin.captureToChar('d', out);
    EXPECT_STREQ(out.getString(), "ab");  // the zero byte ends the scan
    EXPECT_TRUE(bin.atEnd());
    EXPECT_EQ(bin.consumeChar(), 0);
    EXPECT_FALSE(bin.skipPast("cd"));
}

TEST(ParseEngine, TextChangesKeepThePosition) {
    ParseEngine pe;
    pe.setString("ab,c,d");
    pe.consumeChar();
    pe.consumeChar();
    pe.removeCharFromRest(',');
    EXPECT_STREQ(pe.getText().getString(), "abcd");
    EXPECT_EQ(rest(pe), "cd");
    // Appending may move the text; the cursor follows it.
    std::string big(5000, 'x');
    pe.appendText(big.c_str());
    pe.appendText(nullptr);
    EXPECT_EQ(rest(pe), "cd" + big);
    pe.setString(nullptr);
    EXPECT_TRUE(pe.atEnd());
    EXPECT_EQ(pe.getPosition(), 0);
}

}  // namespace

namespace {

// seekCharNotPast over every kind of stop: the target, the stop byte, a zero
// byte inside the text and the end, with one or both of the bytes zero.
TEST(ParseEngine, SeekCharNotPastStops) {
    struct Case {
        char target, stop;
        bool result;
        int32_t pos;
    } cases[] = {
        {'<', 0, true, 4},      // the target
        {'#', 0, true, 7},      // no target: the embedded zero
        {0, '<', false, 4},     // a stop byte before the zero
        {0, '#', true, 7},      // only the zero
        {'<', '>', true, 4},    // the target before the stop
        {'>', '<', false, 4},   // the stop before the target
        {'x', 'x', false, 0},   // the same byte: nothing moves
        {'z', 'y', true, 7},    // neither: the zero
    };
    const char text[] = "abc <d>\0<after";
    for (const Case &c : cases) {
        ParseEngine pe;
        pe.borrowText(text, sizeof text - 1);
        EXPECT_EQ(pe.seekCharNotPast(c.target, c.stop), c.result) << c.target << c.stop;
        EXPECT_EQ(pe.getPosition(), c.pos) << c.target << c.stop;
        EXPECT_TRUE(c.pos != 7 || pe.atEnd());
    }
}

// A borrowed text is read in place until something changes the text, which
// then works on the engine's own copy and leaves the caller's bytes alone.
TEST(ParseEngine, BorrowedTextIsCopiedBeforeAChange) {
    std::string text = "one\r\ntwo";
    ParseEngine pe;
    pe.borrowText(text.c_str(), (uint32_t)text.size());
    EXPECT_EQ(pe.restOfText(), text.c_str());
    StringBuffer word;
    pe.captureToAnyOf("\r", word);
    EXPECT_STREQ(word.getString(), "one");
    pe.removeCharFromRest('\r');
    EXPECT_EQ(rest(pe), "\ntwo");
    EXPECT_EQ(text, "one\r\ntwo");
    pe.appendText("!");
    EXPECT_STREQ(pe.getText().getString(), "one\ntwo!");
    EXPECT_EQ(pe.getPosition(), 3);

    ParseEngine q;
    q.borrowText(text.c_str(), (uint32_t)text.size());
    q.setPosition(100);  // clamped to the borrowed length
    EXPECT_EQ(q.getPosition(), (int32_t)text.size());
    EXPECT_TRUE(q.atEnd());
    EXPECT_STREQ(q.getText().getString(), "one\r\ntwo");
}

}  // namespace
