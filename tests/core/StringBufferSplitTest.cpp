// Splitting, tokenizing, name=value parsing, hex decoding, the DataBuffer
// exchange, whole-text code-page conversion and the scramble.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "platform/CodePages.h"
#include "tests/support/Oracle.h"

namespace {

std::string text(const StringBuffer &sb) {
    return std::string(sb.getString(), sb.getSize());
}

std::vector<std::string> pieces(const ExtPtrArray &a) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < a.getSize(); ++i) v.push_back(text(*a.sbAt(i)));
    return v;
}

// An owning array, as the callers pass.
struct Pieces : ExtPtrArray {
    Pieces() { setOwnsObjects(true); }
};

using V = std::vector<std::string>;

// Splitting as the rules say it, one byte at a time: an escaped byte is
// ordinary, a backslash (with escapes) escapes the next one, a double quote
// (with quotes) toggles the quoted state, in which delimiters are ordinary;
// every delimiter outside quotes ends a piece, the piece after the last one
// counts; each piece drops the zero bytes at its end (appendN rules).
V referenceSplit(const std::string &in, const std::string &delims, bool quotes, bool escapes) {
    V out;
    if (in.empty()) return out;
    std::string cur;
    bool quoted = false, escaped = false;
    auto finish = [&] {
        while (!cur.empty() && cur.back() == 0) cur.pop_back();
        out.push_back(cur);
        cur.clear();
    };
    for (char c : in) {
        if (escaped) {
            escaped = false;
        } else if (escapes && c == '\\') {
            escaped = true;
        } else if (quotes && c == '"') {
            quoted = !quoted;
        } else if (!quoted && delims.find(c) != std::string::npos) {
            finish();
            continue;
        }
        cur += c;
    }
    finish();
    return out;
}

StringBuffer *bytes(const std::string &s) {
    StringBuffer *sb = StringBuffer::createNewSB();
    // appendN drops trailing zeros of the whole text; the cases keep them inside.
    sb->appendN(s.data(), static_cast<uint32_t>(s.size()));
    return sb;
}

}  // namespace

TEST(StringBufferSplit, SplitOnOneByte) {
    struct Case {
        const char *in;
        char delim;
        bool quotes, escapes;
        V out;
    };
    const Case cases[] = {
        {"a,,b,", ',', false, false, {"a", "", "b", ""}},
        {"", ',', false, false, {}},
        {",", ',', false, false, {"", ""}},
        {"x,\"y,z\",w", ',', true, false, {"x", "\"y,z\"", "w"}},
        {"x,\"y,z\",w", ',', false, false, {"x", "\"y", "z\"", "w"}},
        {"a\\,b,c", ',', false, true, {"a\\,b", "c"}},
        {"a\\,b,c", ',', false, false, {"a\\", "b", "c"}},
        {"\"open,x", ',', true, false, {"\"open,x"}},
    };
    for (const Case &c : cases) {
        Pieces out;
        StringBuffer sb(c.in);
        EXPECT_TRUE(sb.split(out, c.delim, c.quotes, c.escapes));
        EXPECT_EQ(pieces(out), c.out) << c.in;
    }
    // Long pieces, and a zero byte inside the text is an ordinary byte.
    std::string big(300, 'p');
    StringBuffer sb((big + "," + big).c_str());
    sb.appendChar(0);
    sb.append("q,z");
    Pieces out;
    sb.split(out, ',', false, false);
    ASSERT_EQ(out.getSize(), 3);
    EXPECT_EQ(text(*out.sbAt(0)), big);
    EXPECT_EQ(text(*out.sbAt(1)), big + std::string("\0q", 2));
    EXPECT_EQ(text(*out.sbAt(2)), "z");
}

// The one-byte and the set splits against the reference, for every flag
// combination: empty pieces, delimiters at both ends, no delimiter, quotes
// and escapes alone and together (an escaped quote, an escaped backslash, a
// backslash at the very end, a quote left open), zero bytes inside pieces.
TEST(StringBufferSplit, SplitMatchesReference) {
    using namespace std::string_literals;
    const std::string inputs[] = {
        "",
        "a,,b,",
        ",a",
        ",,",
        "abc",
        "a",
        ",",
        "x,\"y,z\",w",
        "\"a\\\",b\",c",  // "a\",b",c : the escaped quote does not close the stretch
        "a\\\\,b",        // a\\,b : an escaped backslash escapes nothing
        "a\\,b\\",        // a\,b\ : a backslash at the very end
        "\"open,x",
        "\"\",\"\"",  // "","" : empty quoted stretches
        "a;b,c;;d,",
        "p\0,q\0\0,\0r"s,  // zero bytes inside and at the ends of pieces
        "\\\"a,b\",c",     // \"a,b",c : an escaped quote opens nothing
    };
    for (const std::string &in : inputs) {
        for (int flags = 0; flags < 4; ++flags) {
            const bool quotes = flags & 1, escapes = flags & 2;
            std::unique_ptr<StringBuffer> sb(bytes(in));
            ASSERT_EQ(sb->getSize(), in.size()) << in;
            Pieces one, set;
            EXPECT_TRUE(sb->split(one, ',', quotes, escapes));
            EXPECT_EQ(pieces(one), referenceSplit(in, ",", quotes, escapes))
                << in << " quotes " << quotes << " escapes " << escapes;
            EXPECT_TRUE(sb->splitOnCharSet(set, ",;", quotes, escapes));
            EXPECT_EQ(pieces(set), referenceSplit(in, ",;", quotes, escapes))
                << in << " set, quotes " << quotes << " escapes " << escapes;
        }
    }
    // Random texts over the bytes that matter, every flag combination.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const char alphabet[] = {'a', 'b', ',', ';', '"', '\\', '\0'};
    for (int round = 0; round < 400; ++round) {
        std::string in;
        for (uint32_t n = next() % 40; n > 0; --n) in += alphabet[next() % sizeof(alphabet)];
        while (!in.empty() && in.back() == 0) in.pop_back();  // as the text itself holds it
        std::unique_ptr<StringBuffer> sb(bytes(in));
        for (int flags = 0; flags < 4; ++flags) {
            const bool quotes = flags & 1, escapes = flags & 2;
            Pieces one, set;
            sb->split(one, ',', quotes, escapes);
            sb->splitOnCharSet(set, ";,", quotes, escapes);
            ASSERT_EQ(pieces(one), referenceSplit(in, ",", quotes, escapes)) << round << " flags " << flags;
            ASSERT_EQ(pieces(set), referenceSplit(in, ";,", quotes, escapes)) << round << " flags " << flags;
        }
    }
}

// A large text: many pieces of every length from empty to past the inline
// room, split into a fresh array and after existing elements, with the
// storage each piece gets and an array that grows once.
TEST(StringBufferSplit, LargeTextMatchesReference) {
    std::string in;
    for (int i = 0; in.size() < (1u << 20); ++i) {
        in += std::string(static_cast<size_t>(i % 7 == 0 ? 60 + i % 300 : i % 13),
                          static_cast<char>('a' + i % 26));
        in += i % 5 == 0 ? ";" : ",";
    }
    in += "tail";
    const V want = referenceSplit(in, ",", false, false);
    std::unique_ptr<StringBuffer> sb(bytes(in));
    Pieces out;
    ASSERT_TRUE(sb->split(out, ',', false, false));
    ASSERT_EQ(pieces(out), want);
    // The count is known before the first piece, so the array grows once.
    EXPECT_EQ(out.getCapacity(), out.getSize());
    for (int32_t i = 0; i < out.getSize(); ++i) {
        const StringBuffer *p = out.sbAt(i);
        ASSERT_TRUE(p->isValidObject());
        // Short pieces are inline; long ones have one heap buffer with the
        // default spare room, which a shrink leaves alone (203 <= 256).
        if (p->getSize() < 82) {
            ASSERT_FALSE(p->isOnHeap()) << i;
        } else {
            ASSERT_TRUE(p->isOnHeap()) << i;
            ASSERT_EQ(p->getCapacity(), p->getSize() + 203) << i;
        }
    }
    // Pieces are appended behind what the array holds already.
    Pieces more;
    more.appendPtr(StringBuffer::createNewSBFromStr("first"));
    ASSERT_TRUE(sb->splitOnCharSet(more, ",;", false, false));
    const V wantSet = referenceSplit(in, ",;", false, false);
    ASSERT_EQ(more.getSize(), static_cast<int32_t>(wantSet.size()) + 1);
    EXPECT_EQ(text(*more.sbAt(0)), "first");
    EXPECT_EQ(text(*more.sbAt(1)), wantSet[0]);
    EXPECT_EQ(text(*more.sbAt(more.getSize() - 1)), "tail");
}

// A piece longer than the inline room whose end is zero bytes gets a heap
// buffer for all its bytes; split then moves the shorter text back inline,
// splitOnCharSet keeps it as it is.
TEST(StringBufferSplit, ShrinkOfPiecesWithTrailingZeros) {
    std::string in = std::string(70, 'z') + std::string(20, '\0') + ",x";
    std::unique_ptr<StringBuffer> sb(bytes(in));
    Pieces one, set;
    ASSERT_TRUE(sb->split(one, ',', false, false));
    ASSERT_TRUE(sb->splitOnCharSet(set, ",", false, false));
    ASSERT_EQ(one.getSize(), 2);
    ASSERT_EQ(set.getSize(), 2);
    EXPECT_EQ(text(*one.sbAt(0)), std::string(70, 'z'));
    EXPECT_EQ(text(*set.sbAt(0)), std::string(70, 'z'));
    EXPECT_FALSE(one.sbAt(0)->isOnHeap());
    EXPECT_TRUE(set.sbAt(0)->isOnHeap());
    EXPECT_EQ(set.sbAt(0)->getCapacity(), 90u + 203u);
}

// Pieces share blocks of memory; each is still a byte string of its own that
// grows, is taken out and deleted alone, on any thread and in any order.
TEST(StringBufferSplit, PiecesLiveAndDieAlone) {
    std::string csv;
    for (int i = 0; i < 1000; ++i) csv += std::to_string(i) + (i % 7 ? "," : std::string(90, 'L') + ",");
    StringBuffer whole(csv.c_str());
    Pieces a;
    ASSERT_TRUE(whole.split(a, ',', false, false));
    ASSERT_EQ(a.getSize(), 1001);
    EXPECT_EQ(text(*a.sbAt(1)), "1");
    EXPECT_EQ(text(*a.sbAt(0)), "0" + std::string(90, 'L'));  // longer than the inline room
    EXPECT_TRUE(a.sbAt(0)->isOnHeap());
    ASSERT_TRUE(a.sbAt(2)->append(std::string(5000, 'g').c_str()));  // a piece moves to the heap
    EXPECT_EQ(a.sbAt(2)->getSize(), 5001u);
    // Every third piece taken out and deleted on another thread, the rest with the array.
    std::vector<StringBuffer *> taken;
    for (int32_t i = a.getSize() - 1; i >= 0; i -= 3) taken.push_back(static_cast<StringBuffer *>(a.removeAt(i)));
    std::thread t([&taken] {
        for (StringBuffer *sb : taken) {
            EXPECT_TRUE(sb->isValidObject());
            delete sb;
        }
    });
    t.join();
    EXPECT_EQ(a.getSize(), 1001 - (int32_t)taken.size());
    for (int32_t i = 0; i < a.getSize(); ++i) EXPECT_TRUE(a.sbAt(i)->isValidObject());
    // Trailing zero bytes of a piece are dropped, as appending drops them.
    StringBuffer z;
    ASSERT_TRUE(z.appendN("ab\0\0,c", 6));
    Pieces b;
    ASSERT_TRUE(z.split(b, ',', false, false));
    EXPECT_EQ(pieces(b), (V{"ab", "c"}));
    // A byte string made alone is freed alone.
    delete StringBuffer::createNewSBFromStr("single");
}

TEST(StringBufferSplit, SplitOnCharSetAndLines) {
    Pieces out;
    StringBuffer sb("a;b c;;d");
    EXPECT_TRUE(sb.splitOnCharSet(out, "; ", false, false));
    EXPECT_EQ(pieces(out), (V{"a", "b", "c", "", "d"}));

    struct Lines {
        const char *in;
        V out;
    };
    const Lines lines[] = {
        {"p\r\nq\rr\n", {"p", "q", "r", ""}},
        {"one", {"one"}},
        {"\r\n\r\n", {"", "", ""}},
        {"", {}},
    };
    for (const Lines &l : lines) {
        Pieces o;
        StringBuffer t(l.in);
        EXPECT_TRUE(t.splitIntoLines(o));
        EXPECT_EQ(pieces(o), l.out) << l.in;
        EXPECT_EQ(text(t), l.in);  // the text itself is not changed
    }
}

TEST(StringBufferSplit, SplitBySubstr) {
    struct Case {
        const char *in;
        std::string sep;
        uint32_t maxParts;
        V out;
    };
    const Case cases[] = {
        {"--a----b--", "--", 0, {"a", "b"}},
        {"--a----b--", "--", 1, {"a"}},
        {"a--b--c", "--", 2, {"a", "b"}},
        {"abc", "--", 0, {"abc"}},
        {"----", "--", 0, {}},
        {"a-b", "--", 0, {"a-b"}},
        {"", "--", 0, {}},
        {"a-b--c-", "--", 0, {"a-b", "c-"}},
        // A separator holding a zero byte is compared over its whole length;
        // the text stops at its first zero byte, so it never matches.
        {"ab,cd,ef", std::string("\0,", 2), 0, {"ab,cd,ef"}},
        {"ab,cd,ef", std::string(",\0x", 3), 0, {"ab,cd,ef"}},
    };
    for (const Case &c : cases) {
        Pieces out;
        StringBuffer sb(c.in), sep;
        ASSERT_TRUE(sep.appendN(c.sep.data(), static_cast<uint32_t>(c.sep.size())));
        ASSERT_EQ(sep.getSize(), c.sep.size());
        EXPECT_TRUE(sb.splitBySubstr(sep, out, c.maxParts));
        EXPECT_EQ(pieces(out), c.out) << c.in << " max " << c.maxParts;
    }
}

TEST(StringBufferSplit, Tokenize) {
    struct Case {
        const char *in;
        const char *punct;
        V out;
    };
    const Case cases[] = {
        {"a \"b c\" (d)", "()", {"a", "\"b c\"", "(", "d", ")", ""}},
        {"a b ", nullptr, {"a", "b", ""}},
        {"a  b", nullptr, {"a", "b"}},
        {"x\\ y z", nullptr, {"x\\ y", "z"}},
        {"(a)", "()", {"(", "a", ")", ""}},
        {"", "()", {}},
        {"\t\r\n", nullptr, {""}},
    };
    for (const Case &c : cases) {
        Pieces out;
        StringBuffer sb(c.in);
        sb.tokenize(out, c.punct);
        EXPECT_EQ(pieces(out), c.out) << c.in;
    }
}

TEST(StringBufferSplit, NameValue) {
    struct Case {
        const char *in;
        bool unquote;
        const char *name, *value;
    };
    const Case cases[] = {
        {"  Name = \"v 1\" ", true, "Name", "v 1"},
        {"  Name = \"v 1\" ", false, "Name", "\"v 1\""},
        {"name = \"x\"", false, "name", "\"x\""},
        {"justname ", true, "justname", ""},
        {"a=b=c", false, "a", "b=c"},
        {"k=", true, "k", ""},
        {"=v", false, "", "v"},
    };
    for (const Case &c : cases) {
        StringBuffer sb(c.in), name("old"), value("old");
        sb.getNameValue(name, value, c.unquote);
        EXPECT_EQ(text(name), c.name) << c.in;
        EXPECT_EQ(text(value), c.value) << c.in;
    }
}

TEST(StringBufferSplit, SemicolonParam) {
    struct Case {
        const char *in, *name;
        bool found;
        const char *value;
    };
    const Case cases[] = {
        {"a=h1:80;ab=h2:443", "ab", true, "h2:443"},
        {"a=h1:80;ab=h2:443", "a", true, "h1:80"},
        {"a=h1:80;ab=h2:443", " ab ", true, "h2:443"},
        // A key inside a longer name is not that key.
        {"xa=1;a=2", "a", true, "2"},
        {"http=p:1; https=q:2", "https", true, "q:2"},
        {"http=p:1", "ftp", false, ""},
        {"a=", "a", true, ""},
    };
    for (const Case &c : cases) {
        StringBuffer sb(c.in), value("old");
        EXPECT_EQ(sb.getSemicolonParam(c.name, value), c.found) << c.in << " / " << c.name;
        EXPECT_EQ(text(value), c.value);
    }
}

TEST(StringBufferSplit, HexDecoding) {
    struct Case {
        const char *hex;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"1", {0x01}},
        {"0aFf", {0x0A, 0xFF}},
        {"abc", {0x0A, 0xBC}},
        {"F", {0x0F}},
        {"", {}},
        {"4142434", {0x04, 0x14, 0x24, 0x34}},
    };
    for (const Case &c : cases) {
        DataBuffer out;
        StringBuffer sb(c.hex);
        sb.hexDecodeTo(out);
        std::vector<uint8_t> got(out.getData(), out.getData() + out.getSize());
        EXPECT_EQ(got, c.bytes) << c.hex;
    }
    // More than one 500-byte block, and nothing past the n digits is read.
    std::string hex;
    for (int i = 0; i < 1234; ++i) hex += "a5";
    DataBuffer out;
    StringBuffer::hexToBytes(hex.c_str(), 2 * 1234 - 2, out);
    ASSERT_EQ(out.getSize(), 1233u);
    EXPECT_EQ(out.getData()[1232], 0xA5);
    StringBuffer::hexToBytes(nullptr, 4, out);
    EXPECT_EQ(out.getSize(), 1233u);
}

TEST(StringBufferSplit, DataBufferExchange) {
    DataBuffer db;
    db.append("hi\0", 3);
    StringBuffer sb("old text");
    sb.takeDataBuffer(db);
    EXPECT_EQ(text(sb), "hi");
    EXPECT_EQ(db.getSize(), 0u);
    EXPECT_TRUE(sb.isOnHeap());
    sb.append(" there, longer than the block was");
    EXPECT_EQ(text(sb), "hi there, longer than the block was");

    DataBuffer one;
    one.append("x", 1);
    StringBuffer keep("k");
    keep.takeDataBuffer(one);
    EXPECT_EQ(keep.getSize(), 0u);
    EXPECT_EQ(one.getSize(), 1u);

    // A block without a terminating zero is copied, never adopted unterminated.
    DataBuffer noZero;
    noZero.append("abc", 3);
    StringBuffer c;
    c.takeDataBuffer(noZero);
    EXPECT_EQ(text(c), "abc");
    EXPECT_EQ(c.getString()[3], 0);

    // Borrowed memory is never adopted.
    static const char borrowed[] = "borrowed";
    DataBuffer b;
    b.borrowData(borrowed, sizeof borrowed);
    StringBuffer bs;
    bs.takeDataBuffer(b);
    EXPECT_EQ(text(bs), "borrowed");
    EXPECT_NE(bs.getString(), borrowed);

    DataBuffer tail;
    tail.append("ab\0\0", 4);
    StringBuffer a("x");
    EXPECT_TRUE(a.appendDataBuffer(tail));
    EXPECT_EQ(text(a), "xab");
}

TEST(StringBufferSplit, CodePageConversions) {
    StringBuffer seven("plain text");
    seven.convertEncoding(437, 65001);
    EXPECT_EQ(text(seven), "plain text");
    StringBuffer zero("abc");
    zero.convertEncoding(0, 65001);
    EXPECT_EQ(text(zero), "abc");

    StringBuffer e("\xC3\xA9t\xC3\xA9");  // UTF-8 "été"
    e.convertEncoding(65001, 28591);
    EXPECT_EQ(text(e), "\xE9t\xE9");
    e.convertEncoding(28591, 65001);
    EXPECT_EQ(text(e), "\xC3\xA9t\xC3\xA9");

    // With the default ANSI page (65001) the ANSI conversions keep UTF-8.
    ASSERT_EQ(plat::ansiCodePage(), 65001u);
    StringBuffer a("\xC3\xA9");
    a.convertUtf8ToAnsi();
    EXPECT_EQ(text(a), "\xC3\xA9");
    a.convertAnsiToCodePage(28591);
    EXPECT_EQ(text(a), "\xE9");
}

TEST(StringBufferSplit, ScrambleRoundTrips) {
    std::vector<std::string> inputs = {
        "", "a", "ab", "password", std::string(1000, 'z'), std::string("\0\x01\xFF", 3)};
    testsupport::Bytes r = testsupport::randomBytes(7, 4097);
    inputs.push_back(testsupport::toString(r));
    for (const std::string &in : inputs) {
        StringBuffer sb;
        for (char ch : in) sb.appendChar(ch);
        sb.scramble();
        if (in.size() < 2) {
            EXPECT_EQ(text(sb), in);
        }
        if (in.size() >= 8 && in.find_first_not_of(in[0]) != std::string::npos) {
            EXPECT_NE(text(sb), in);
        }
        sb.unscramble();
        EXPECT_EQ(text(sb), in) << in.size();
    }
}
