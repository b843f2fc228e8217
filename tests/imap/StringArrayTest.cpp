// The string array: line-end normalisation, duplicates and the index, loading
// and splitting, joining, clearing, exact storage for fetched MIME texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsStringArray.h"

namespace {

// Feeds strings to the array through its append, load and split calls, then compares the stored
// bytes and the lookup results with fixed expectations. Elements are read back in index order with
// their stored size, so a difference in line ends or trailing bytes shows up. Each test builds its
// own arrays, and no state passes between tests. Options such as Crlf, Trim, Unique and exact
// storage are set before the first append, because they act on a string as it is added.
std::vector<std::string> contents(ClsStringArray &a) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < a.get_Count(); ++i) {
        StringBuffer *sb = a.getStringSb(i);
        out.emplace_back(sb->getString(), sb->getSize());
    }
    return out;
}

bool contains(ClsStringArray &a, const char *s) {
    XString x;
    x.setFromUtf8(s);
    return a.Contains(x);
}

}  // namespace

TEST(StringArray, AppendNormalisesLineEnds) {
    struct Case {
        std::string in, stored;
    } cases[] = {
        {"a\nb", "a\r\nb"}, {"x\ry", "xy"}, {"a\r\nb\r\n", "a\r\nb\r\n"}, {"\n\n", "\r\n\r\n"}, {"", ""},
    };
    // A lone LF gains a CR, a lone CR is dropped and an existing CRLF is not doubled: "\n\n" grows
    // from two bytes to four, while "x\ry" shrinks to "xy". The empty string still adds one
    // element.
    for (const Case &c : cases) {
        ClsStringArray a;
        ASSERT_TRUE(a.appendN(c.in.data(), static_cast<uint32_t>(c.in.size())));
        ASSERT_EQ(1, a.get_Count()) << c.in;
        EXPECT_EQ(c.stored, contents(a)[0]) << c.in;
    }
    ClsStringArray lf;
    // With Crlf off the conversion runs the other way, and the CRLF after a shrinks to a bare LF.
    lf.Crlf = false;
    lf.appendUtf8("a\r\nb\nc");
    EXPECT_EQ("a\nb\nc", contents(lf)[0]);
    ClsStringArray trimmed;
    trimmed.Trim = true;
    trimmed.appendUtf8("  x y \t\r\n");
    EXPECT_EQ("x y", contents(trimmed)[0]);
}

TEST(StringArray, NullArgumentsAreRefused) {
    ClsStringArray a;
    EXPECT_FALSE(a.appendUtf8(nullptr));
    EXPECT_FALSE(a.appendN(nullptr, 3));
    EXPECT_FALSE(a.appendSb(nullptr));
    EXPECT_EQ(-1, a.findString(nullptr, 0));
    // A refused append must not leave an empty element behind.
    EXPECT_EQ(0, a.get_Count());
}

TEST(StringArray, DuplicatesAndMembership) {
    ClsStringArray a;
    a.appendUtf8("same");
    a.appendUtf8("same");
    EXPECT_EQ(2, a.get_Count());
    EXPECT_TRUE(contains(a, "same"));
    EXPECT_FALSE(contains(a, "SAME"));
    // The second argument is the index where the search starts: from 1 it finds the second copy,
    // from 2 it is past the end and gives -1.
    EXPECT_EQ(1, a.findString("same", 1));
    EXPECT_EQ(-1, a.findString("same", 2));

    // The index holds the stored (normalised) form, not the form given.
    a.appendUtf8("a\nb");
    EXPECT_FALSE(contains(a, "a\nb"));
    EXPECT_TRUE(contains(a, "a\r\nb"));

    ClsStringArray u;
    u.Unique = true;
    EXPECT_TRUE(u.appendUtf8("one"));
    EXPECT_TRUE(u.appendUtf8("one"));  // dropped, still a success
    EXPECT_TRUE(u.appendSb(StringBuffer::createNewSBFromStr("one")));
    EXPECT_EQ(1, u.get_Count());
}

TEST(StringArray, GetStringBounds) {
    ClsStringArray a;
    a.appendUtf8("first");
    XString out;
    // The old value shows that a failed call empties the output instead of leaving it alone.
    out.setFromUtf8("stale");
    EXPECT_FALSE(a.GetString(-1, out));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(a.GetString(1, out));
    EXPECT_TRUE(a.GetString(0, out));
    EXPECT_STREQ("first", out.getUtf8());
}

TEST(StringArray, LoadFromTextLines) {
    // A line end closes a line and does not open another, so "one\n\n" is "one" and one empty
    // line. A text of just "\n" gives no lines at all.
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\n\ntwo", {"one", "", "two"}},
        {"one\n\n", {"one", ""}},
        {"", {}},
        {"\n", {}},
        {"solo", {"solo"}},
    };
    for (const Case &c : cases) {
        ClsStringArray a;
        XString x;
        x.setFromUtf8(c.text.c_str());
        EXPECT_TRUE(a.LoadFromText(x));
        EXPECT_EQ(c.lines, contents(a)) << c.text;
    }
}

TEST(StringArray, LargeLoadKeepsEveryLineFindable) {
    std::string text;
    for (int i = 0; i < 1200; ++i) text += "line" + std::to_string(i) + "\n";
    ClsStringArray a;
    XString x;
    x.setFromUtf8(text.c_str());
    a.LoadFromText(x);
    ASSERT_EQ(1200, a.get_Count());
    EXPECT_TRUE(contains(a, "line0"));
    EXPECT_TRUE(contains(a, "line1199"));
    EXPECT_FALSE(contains(a, "line1200"));
}

TEST(StringArray, SplitAndJoin) {
    // Empty pieces are dropped, and a boundary may be longer than one character: the four dashes
    // in "k1--k2----k3" are two boundaries with nothing between them.
    struct Case {
        const char *text, *boundary;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b,", ",", {"a", "b"}},
        {",,", ",", {}},
        {"k1--k2----k3", "--", {"k1", "k2", "k3"}},
        {"whole", ";", {"whole"}},
    };
    for (const Case &c : cases) {
        ClsStringArray a;
        XString t, b;
        t.setFromUtf8(c.text);
        b.setFromUtf8(c.boundary);
        a.SplitAndAppend(t, b);
        EXPECT_EQ(c.pieces, contents(a)) << c.text;
    }
    ClsStringArray a;
    XString joined;
    a.joinWith(",", joined);
    EXPECT_TRUE(joined.isEmpty());
    a.appendUtf8("a");
    a.appendUtf8("b");
    a.appendUtf8("c");
    a.joinWith(",", joined);
    EXPECT_STREQ("a,b,c", joined.getUtf8());
}

TEST(StringArray, ClearContentsStartsOver) {
    ClsStringArray a;
    a.appendUtf8("gone");
    // The index has to be emptied with the list, or Contains would still find "gone".
    a.clearContents();
    EXPECT_EQ(0, a.get_Count());
    EXPECT_FALSE(contains(a, "gone"));
    EXPECT_TRUE(a.appendUtf8("again"));
    EXPECT_TRUE(contains(a, "again"));
    EXPECT_EQ(1, a.get_Count());
}

// Fetched MIME texts may hold lone CRs and binary bodies: they are kept as the
// bytes came, also through GetString.
TEST(StringArray, ExactStorageKeepsBytes) {
    const std::string mime = "Subject: x\r\n\r\nlone\rcr and bare\nlf\r\n";
    ClsStringArray a;
    // Without this the append would turn "lone\rcr" into "lonecr" and give the bare LF a CR.
    a.setKeepExact(true);
    a.appendN(mime.data(), static_cast<uint32_t>(mime.size()));
    EXPECT_EQ(mime, contents(a)[0]);
    XString out;
    ASSERT_TRUE(a.GetString(0, out));
    EXPECT_EQ(mime, std::string(out.getUtf8()));
}
