// Text operations of the byte string: searches, comparisons, edits, case,
// entities, numbers and hex output, with the (z)/(n) distinction where it
// shows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/StringBuffer.h"
#include "platform/LastError.h"

namespace {

std::string text(const StringBuffer &sb) {
    return std::string(sb.getString(), sb.getSize());
}

StringBuffer *make(const std::string &bytes) {
    StringBuffer *sb = StringBuffer::createNewSB();
    for (char c : bytes) sb->appendChar(c);
    return sb;
}

}  // namespace

TEST(StringBufferText, Searching) {
    StringBuffer sb("Content-Type: text");
    EXPECT_EQ(sb.findSubstr("Type"), sb.getString() + 8);
    EXPECT_EQ(sb.findSubstr(nullptr), nullptr);
    EXPECT_EQ(sb.indexOf("text"), 14);
    EXPECT_EQ(sb.indexOf("nope"), -1);
    EXPECT_EQ(sb.indexOf(nullptr), -1);
    EXPECT_TRUE(sb.containsSubstring(""));
    EXPECT_FALSE(sb.containsSubstring(nullptr));
    EXPECT_TRUE(sb.containsSubstringNoCase("TYPE"));
    EXPECT_FALSE(sb.containsSubstringNoCase(""));
    EXPECT_TRUE(sb.containsChar(0));
    EXPECT_TRUE(sb.containsChar(':'));
    EXPECT_FALSE(sb.containsChar('#'));

    // (z) searches stop at a zero byte; (n) counting does not.
    std::unique_ptr<StringBuffer> z(make(std::string("ab\0cb", 5)));
    EXPECT_FALSE(z->containsSubstring("cb"));
    EXPECT_EQ(z->countCharOccurrences('b'), 2u);
}

// Counting reads eight bytes at a time: every length and start offset
// around the word and lane-flush edges, against a plain count, for the bytes
// where a word-wise test can go wrong (zero, its neighbours, the high bit)
// in texts dense with them.
TEST(StringBufferText, CountCharOccurrencesMatchesPlainCount) {
    const unsigned char targets[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF, ','};
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (unsigned char t : targets) {
        // Dense in t, t - 1, t + 1 and zero, with other bytes between.
        const unsigned char pool[] = {
            t, t, static_cast<unsigned char>(t - 1), static_cast<unsigned char>(t + 1), 0x00, 0x80, 'x'};
        std::string bytes;
        for (int i = 0; i < 2200; ++i) bytes += static_cast<char>(pool[next() % sizeof(pool)]);
        for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 2039, 2040, 2041, 2048, 2193})
            for (size_t off : {0, 1, 3, 7}) {
                std::string piece = bytes.substr(off, len);
                if (!piece.empty() && piece.back() == 0) piece.back() = 'x';  // appendN drops trailing zeros
                std::unique_ptr<StringBuffer> sb(make(piece));
                ASSERT_EQ(sb->getSize(), len);
                uint32_t want = 0;
                for (char c : piece) want += static_cast<unsigned char>(c) == t;
                ASSERT_EQ(sb->countCharOccurrences(static_cast<char>(t)), want)
                    << "byte " << int(t) << " length " << len << " offset " << off;
            }
    }
    // All bytes the same, past one lane flush (255 words).
    std::unique_ptr<StringBuffer> same(make(std::string(5000, ',')));
    EXPECT_EQ(same->countCharOccurrences(','), 5000u);
    EXPECT_EQ(same->countCharOccurrences('\0'), 0u);
}

TEST(StringBufferText, CaptureUntilAndBetween) {
    StringBuffer sb("key: value\r\nnext");
    StringBuffer out;
    uint32_t count = 77;
    EXPECT_TRUE(sb.captureUntil("\r\n", 5, count, out));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(text(out), "value");
    out.clear();
    EXPECT_TRUE(sb.captureUntil("key", 0, count, out));  // at start: nothing appended
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(out.getSize(), 0u);
    EXPECT_FALSE(sb.captureUntil("zz", 0, count, out));
    EXPECT_FALSE(sb.captureUntil("e", 999, count, out));
    EXPECT_FALSE(sb.captureUntil(nullptr, 0, count, out));

    StringBuffer m("x<b>y</b>z");
    out.clear();
    m.getBetweenMarkers("<b>", "</b>", false, out);
    EXPECT_EQ(text(out), "y");
    out.clear();
    m.getBetweenMarkers("<b>", "</b>", true, out);
    EXPECT_EQ(text(out), "<b>y</b>");
    out.clear();
    m.getBetweenMarkers("<i>", "</b>", true, out);
    m.getBetweenMarkers("", "</b>", true, out);
    EXPECT_EQ(out.getSize(), 0u);

    out.clear();
    EXPECT_TRUE(m.getBetween("<b>", "</b>", out));
    EXPECT_EQ(text(out), "y");
    StringBuffer adj("[]");
    out.clear();
    EXPECT_TRUE(adj.getBetween("[", "]", out));
    EXPECT_EQ(out.getSize(), 0u);
    EXPECT_FALSE(adj.getBetween("", "]", out));
    EXPECT_FALSE(adj.getBetween("[", "}", out));
}

TEST(StringBufferText, Comparisons) {
    StringBuffer empty;
    StringBuffer abc("aBc");
    EXPECT_TRUE(empty.equals(nullptr));
    EXPECT_FALSE(abc.equals(nullptr));
    EXPECT_TRUE(abc.equals("aBc"));
    EXPECT_TRUE(abc.equalsIgnoreCase("ABC"));
    EXPECT_TRUE(empty.equalsIgnoreCase(""));
    EXPECT_FALSE(empty.equalsIgnoreCaseN("", 0));  // a non-null text never equals the empty text
    EXPECT_TRUE(empty.equalsIgnoreCaseN(nullptr, 0));
    EXPECT_TRUE(abc.equalsIgnoreCaseN("abc", 3));
    EXPECT_FALSE(abc.equalsIgnoreCaseN("abc", 2));
    EXPECT_LT(abc.compare("b"), 0);
    EXPECT_EQ(abc.compare("aBc"), 0);
    EXPECT_GT(abc.compare(nullptr), 0);

    // Case folding is ASCII only: 0xC9 and 0xE9 are different bytes.
    StringBuffer latin("\xC9");
    EXPECT_FALSE(latin.equalsIgnoreCase("\xE9"));

    StringBuffer a("abc"), b("ABC"), c("abcd");
    EXPECT_TRUE(a.equalsIgnoreCaseSb(b));
    EXPECT_FALSE(a.equalsSb(b));
    EXPECT_FALSE(a.equalsIgnoreCaseSb(c));

    struct Affix {
        const char *s;
        bool begins, beginsNoCase, ends, endsNoCase;
    };
    StringBuffer t("Hello.TXT");
    const Affix affixes[] = {
        {"", true, true, true, true},          {"Hello", true, true, false, false},
        {"hello", false, true, false, false},  {".TXT", false, false, true, true},
        {".txt", false, false, false, true},   {"Hello.TXT!", false, false, false, false},
        {nullptr, false, false, false, false},
    };
    for (const Affix &x : affixes) {
        SCOPED_TRACE(x.s ? x.s : "(null)");
        EXPECT_EQ(t.beginsWith(x.s), x.begins);
        EXPECT_EQ(t.beginsWithIgnoreCase(x.s), x.beginsNoCase);
        EXPECT_EQ(t.endsWith(x.s), x.ends);
        EXPECT_EQ(t.endsWithIgnoreCase(x.s), x.endsNoCase);
    }
    EXPECT_TRUE(t.beginsWithIgnoreCaseN("HELxxx", 3));
    EXPECT_TRUE(t.beginsWithIgnoreCaseN(nullptr, 0));
    EXPECT_FALSE(t.beginsWithIgnoreCaseN(nullptr, 2));
    EXPECT_TRUE(empty.endsWith(""));
    EXPECT_FALSE(empty.endsWith("a"));
}

TEST(StringBufferText, CuttingAndRemoving) {
    StringBuffer sb("a=b; c=d");
    EXPECT_TRUE(sb.chopAtSubstr("; ", true));
    EXPECT_EQ(text(sb), "a=b; ");
    EXPECT_TRUE(sb.chopAtSubstr("=", false));
    EXPECT_EQ(text(sb), "a");
    EXPECT_FALSE(sb.chopAtSubstr("", false));
    EXPECT_FALSE(sb.chopAtSubstr("zz", false));

    StringBuffer c("path/to/file");
    EXPECT_TRUE(c.chopAtFirstChar('/'));
    EXPECT_EQ(text(c), "path");
    EXPECT_FALSE(c.chopAtFirstChar('/'));

    StringBuffer s("abcdef");
    s.shorten(2);
    EXPECT_EQ(text(s), "abcd");
    s.shorten(100);
    EXPECT_EQ(s.getSize(), 0u);

    struct Chunk {
        uint32_t start, count;
        const char *result;
    };
    const Chunk chunks[] = {
        {0, 2, "cdef"}, {2, 4, "ab"}, {5, 1, "abcde"}, {6, 0, "abcdef"}, {3, 4, "abcdef"}};
    for (const Chunk &k : chunks) {
        StringBuffer r("abcdef");
        r.removeChunk(k.start, k.count);
        EXPECT_EQ(text(r), k.result) << k.start << "," << k.count;
    }

    StringBuffer rm("a-b-c-");
    EXPECT_EQ(rm.removeCharOccurrences('-'), 3);
    EXPECT_EQ(text(rm), "abc");
    StringBuffer rf("a-b-c");
    rf.removeCharOccurrencesFrom('-', 2);
    EXPECT_EQ(text(rf), "a-bc");
    StringBuffer none;
    EXPECT_EQ(none.removeCharOccurrences('x'), 0);

    StringBuffer tag("a b<c>:d_e.f-g!h\xE9");
    tag.keepTagNameChars();
    EXPECT_EQ(text(tag), "abc:d_e.f-g!h\xE9");

    struct Esc {
        const char *in, *out;
    };
    const Esc escs[] = {{"a\\\"b", "a\"b"}, {"a\\\\b", "a\\b"}, {"end\\", "end"}, {"\\n", "n"}};
    for (const Esc &e : escs) {
        StringBuffer u(e.in);
        u.unescapeBackslashes();
        EXPECT_EQ(text(u), e.out) << e.in;
    }

    struct Host {
        std::string in, out;
    };
    const Host hosts[] = {
        {"my-host.example", "my0host0example"},
        {"Box\xC1\xB9\xA0", "BoxA90"},  // 0xC1 - 0x80 = 'A', 0xB9 - 0x80 = '9', 0xA0 - 0x80 = ' '
        {std::string("a\0b", 3), "a0b"},
        {"", ""},
    };
    for (const Host &h : hosts) {
        StringBuffer sb;
        sb.appendN(h.in.data(), static_cast<uint32_t>(h.in.size()));
        sb.replaceNonAlnumWithZero();
        EXPECT_EQ(text(sb), h.out) << h.in;
    }
}

TEST(StringBufferText, Trimming) {
    struct Trim {
        const char *in;
        const char *ws;
        uint32_t wsCount;
        const char *st;
        uint32_t stCount;
    };
    const Trim cases[] = {
        {" \t\r\n", "", 4, "\r\n", 2},
        {"  a b \t", "a b", 4, "a b", 4},
        {"x\r\n", "x", 2, "x\r\n", 0},
        {"\nx", "x", 1, "\nx", 0},
        {"", "", 0, "", 0},
        {"abc", "abc", 0, "abc", 0},
    };
    for (const Trim &c : cases) {
        StringBuffer a(c.in), b(c.in);
        EXPECT_EQ(a.trimWhitespace(), c.wsCount) << c.in;
        EXPECT_EQ(text(a), c.ws);
        EXPECT_EQ(b.trimSpacesAndTabs(), c.stCount) << c.in;
        EXPECT_EQ(text(b), c.st);
    }
    StringBuffer crlf("line\r\n\n\r");
    EXPECT_EQ(crlf.trimTrailingCrLf(), 4u);
    EXPECT_EQ(text(crlf), "line");

    StringBuffer col("a \t\r\n b");
    EXPECT_EQ(col.collapseWhitespace(), 4u);
    EXPECT_EQ(text(col), "a b");
    StringBuffer edges("\t\tx  ");
    edges.collapseWhitespace();
    EXPECT_EQ(text(edges), " x ");
}

TEST(StringBufferText, Replacing) {
    struct All {
        const char *in, *s, *repl, *out;
        int32_t count;
    };
    const All all[] = {
        {"aaa", "aa", "b", "ba", 1}, {"a.b.c", ".", "::", "a::b::c", 2}, {"a.b.c", ".", nullptr, "abc", 2},
        {"abc", "x", "y", "abc", 0}, {"abc", "", "y", "abc", 0},         {"xx", "x", "xx", "xxxx", 2},
    };
    for (const All &a : all) {
        StringBuffer sb(a.in);
        EXPECT_EQ(sb.replaceAllOccurrences(a.s, a.repl), a.count) << a.in << "/" << a.s;
        EXPECT_EQ(text(sb), a.out);
    }

    StringBuffer f("one two one");
    EXPECT_TRUE(f.replaceFirstOccurrence("one", "1"));
    EXPECT_EQ(text(f), "1 two one");
    EXPECT_TRUE(f.replaceLastOccurrence("o", "0"));
    EXPECT_EQ(text(f), "1 two 0ne");
    EXPECT_TRUE(f.replaceFirstOccurrence("two", nullptr));  // null replacement: unchanged, still true
    EXPECT_EQ(text(f), "1 two 0ne");
    EXPECT_FALSE(f.replaceFirstOccurrence("zzz", "y"));
    EXPECT_FALSE(f.replaceLastOccurrence("", "y"));
    // A replacement taken from the text itself, with growth to the heap.
    StringBuffer g("<X>");
    g.appendCharN('-', 80);
    ASSERT_TRUE(g.replaceFirstOccurrence("X", g.pCharAt(3)));
    EXPECT_EQ(text(g), "<" + std::string(80, '-') + ">" + std::string(80, '-'));

    StringBuffer w("a\r\nb\r\n");
    EXPECT_EQ(w.replaceAllWithChar("\r\n", '\n'), 2);
    EXPECT_EQ(text(w), "a\nb\n");
    EXPECT_EQ(w.replaceAllWithChar("\n", ' '), 2);
    EXPECT_EQ(w.replaceAllWithChar("", ' '), 0);

    StringBuffer rc("a-b-c");
    EXPECT_EQ(rc.replaceChar('-', '+'), 2);
    EXPECT_EQ(text(rc), "a+b+c");
    StringBuffer five("a <b> \"c\" 'd'");
    five.replaceAnyOf5(" <>\"'", '-');
    EXPECT_EQ(text(five), "a--b---c---d-");
}

TEST(StringBufferText, CaseAndLineEnds) {
    StringBuffer lower("ABCxyz\xC9\xD7\xDF\xC0");
    lower.toLowerCase();
    EXPECT_EQ(text(lower), "abcxyz\xE9\xF7\xFF\xE0");
    StringBuffer upper("abc\xFF\xE9\xF7\xDF");
    upper.toUpperCase();
    EXPECT_EQ(text(upper), "ABC\xDF\xC9\xD7\xDF");

    StringBuffer crlf("a\r\nb\nc\r");
    EXPECT_EQ(crlf.toCRLF(), 2 + 2);
    EXPECT_EQ(text(crlf), "a\r\nb\r\nc");
    crlf.toLF();
    EXPECT_EQ(text(crlf), "a\nb\nc");
}

TEST(StringBufferText, XmlEntities) {
    StringBuffer e("a<b & \"c\" 'd'>");
    e.encodeXmlEntities();
    EXPECT_EQ(text(e), "a&lt;b &amp; &quot;c&quot; 'd'&gt;");

    struct Dec {
        const char *in;
        uint32_t start;
        const char *out;
        int32_t count;
    };
    const Dec decs[] = {
        {"a&amp;lt;b", 0, "a&lt;b", 1}, {"&lt;&gt;&quot;&apos;&amp;", 0, "<>\"'&", 5},
        {"&amp;&amp;", 5, "&amp;&", 1}, {"&#65; &bogus;", 0, "&#65; &bogus;", 0},
        {"&amp", 0, "&amp", 0},         {"x", 1, "x", 0},
    };
    for (const Dec &d : decs) {
        StringBuffer sb(d.in);
        EXPECT_EQ(sb.decodeXmlEntities(d.start), d.count) << d.in;
        EXPECT_EQ(text(sb), d.out);
    }
}

TEST(StringBufferText, Numbers) {
    struct Parse {
        const char *in;
        int32_t i;
        uint32_t u;
    };
    const Parse parses[] = {
        {"-0012x", -12, 0},
        {" 5", 0, 0},
        {"+7", 7, 7},
        {"-5", -5, 0},
        {"", 0, 0},
        {"2147483647", 2147483647, 2147483647u},
        {"4294967295", -1, 4294967295u},
        {"4294967296", 0, 0},  // wraps modulo 2^32
        {"-2147483648", INT32_MIN, 0},
        {"00000000000000000009", 9, 9},
    };
    for (const Parse &p : parses) {
        StringBuffer sb(p.in);
        EXPECT_EQ(sb.intValue(), p.i) << p.in;
        EXPECT_EQ(sb.uintValue(), p.u) << p.in;
    }

    struct Fmt {
        int32_t v;
        const char *s;
    };
    const Fmt fmts[] = {
        {0, "0"}, {-1, "-1"}, {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"}, {42, "42"}};
    for (const Fmt &f : fmts) {
        StringBuffer sb;
        sb.appendInt(f.v);
        EXPECT_EQ(text(sb), f.s);
        char buf[12];
        EXPECT_EQ(StringBuffer::intToDecimal(f.v, buf), std::strlen(f.s));
        EXPECT_STREQ(buf, f.s);
    }
    StringBuffer u;
    u.appendUint(4294967295u);
    EXPECT_EQ(text(u), "4294967295");
    char buf[21];
    EXPECT_EQ(StringBuffer::uintToDecimal(0, buf), 1u);
    EXPECT_EQ(StringBuffer::intToDecimal(5, nullptr), 0u);
    int64ToDecimal(INT64_MIN, buf);
    EXPECT_STREQ(buf, "-9223372036854775808");
    int64ToDecimal(INT64_MAX, buf);
    EXPECT_STREQ(buf, "9223372036854775807");
    int64ToDecimal(1, nullptr);  // does nothing

    char rev[] = "abcd";
    StringBuffer::reverseBytes(rev, 4);
    EXPECT_STREQ(rev, "dcba");
    StringBuffer::reverseBytes(nullptr, 3);
}

TEST(StringBufferText, HexOutput) {
    uint8_t bytes[18];
    for (int i = 0; i < 18; ++i) bytes[i] = static_cast<uint8_t>(i);
    StringBuffer dump;
    EXPECT_TRUE(dump.appendHexDump(bytes, 18));
    EXPECT_EQ(text(dump), "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F\n1011 ");
    StringBuffer odd;
    odd.appendHexDump(bytes, 3);
    EXPECT_EQ(text(odd), "0001 02");
    StringBuffer full;
    full.appendHexDump(bytes, 16);
    EXPECT_EQ(full.lastChar(), '\n');
    EXPECT_TRUE(full.appendHexDump(nullptr, 5));

    const uint8_t ab[] = {0xAB, 0x01};
    StringBuffer sp;
    sp.appendHexSpaced(ab, 2);
    EXPECT_EQ(text(sp), "ab 01 ");
    StringBuffer up;
    up.appendHexUpper(ab, 2);
    EXPECT_EQ(text(up), "AB01");
    up.appendHexUpper(ab, 0);
    EXPECT_EQ(text(up), "AB01");

    StringBuffer z("abc");
    z.prependZeroIfOdd();
    EXPECT_EQ(text(z), "0abc");
    z.prependZeroIfOdd();
    EXPECT_EQ(text(z), "0abc");
}

TEST(StringBufferText, EightBitTests) {
    StringBuffer sb("abc\x80");
    EXPECT_TRUE(sb.is7bit(3));
    EXPECT_FALSE(sb.is7bit(0));
    EXPECT_FALSE(sb.is7bit(100));
    uint32_t high = 9, improbable = 9;
    StringBuffer ansi("\xE9\xA9\xB0");
    ansi.countImprobableAnsi(high, improbable);
    EXPECT_EQ(high, 3u);
    EXPECT_EQ(improbable, 1u);
    StringBuffer rare("\x81\x83\x85\x8C\x8D\xA4\xA8\xA9\xAA\xAD\xAE\xAF\xB0\xBF\xC0");
    rare.countImprobableAnsi(high, improbable);
    EXPECT_EQ(high, 15u);
    EXPECT_EQ(improbable, 11u);
}

TEST(StringBufferText, SystemErrorTexts) {
    StringBuffer sb;
    sb.appendWindowsErrorText(2);
    EXPECT_EQ(text(sb), "The system cannot find the file specified.");  // trailing CR LF trimmed
    StringBuffer unknown;
    unknown.appendWindowsErrorText(0x7FFF1234u);
    EXPECT_EQ(text(unknown), "x");
    plat::setLastError(5);
    StringBuffer last("  ");
    last.appendLastWindowsError();
    EXPECT_EQ(text(last), "Access is denied.");
    plat::setLastError(0);
}
