// URL encoding with its three keep-sets and the lenient decoder; UTF-7 and the
// modified UTF-7 of IMAP mailbox names (the RFC 2152 and RFC 3501 examples).
#include <gtest/gtest.h>

#include "core/UrlEncoding.h"
#include "core/Utf7.h"
#include "tests/core/EncodingsTestUtil.h"

using enctest::str;
using enctest::utf16le;

TEST(UrlEncoding, KeepSets) {
    struct Case {
        std::string in, rfc3986, rfc1738, rfc2396;
    } cases[] = {
        {"a b,c~", "a%20b%2Cc~", "a%20b,c%7E", "a%20b%2Cc~"},
        {"\xE9", "%E9", "%E9", "%E9"},
        {"$-_.+!*'(),~", "%24-_.%2B%21%2A%27%28%29%2C~", "$-_.+!*'(),%7E", "%24-_.%2B!*'()%2C~"},
        {std::string("\0/", 2), "%00%2F", "%00%2F", "%00%2F"},
        {"Az09", "Az09", "Az09", "Az09"},
    };
    for (const Case &c : cases) {
        StringBuffer a, b, d;
        urlEncodeRfc3986(c.in.data(), (uint32_t)c.in.size(), a);
        urlEncodeRfc1738(c.in.data(), (uint32_t)c.in.size(), b);
        urlEncodeRfc2396(c.in.data(), (uint32_t)c.in.size(), d);
        EXPECT_EQ(c.rfc3986, str(a));
        EXPECT_EQ(c.rfc1738, str(b));
        EXPECT_EQ(c.rfc2396, str(d));
    }
    DataBuffer db;
    db.append("a b", 3);
    StringBuffer out;
    urlEncodeDb(db, out);
    EXPECT_EQ("a%20b", str(out));
}

TEST(UrlEncoding, Decoding) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a+b%20c", "a b c"},
        {"%7e%7E", "~~"},
        {"ab%", "ab"},
        {"ab%4", "ab"},
        {"%00", std::string(1, '\0')},
        {"%4a%4A", "JJ"},
        {"%zz", std::string(1, (char)((16 * (('z' & 0x4F) - 0x37) + (('z' & 0x4F) - 0x37)) & 0xFF))},
        {"plain", "plain"},
    };
    for (const Case &c : cases) {
        StringBuffer sb(c.in.c_str());
        DataBuffer db;
        EXPECT_TRUE(urlDecodeToDb(sb, db));
        EXPECT_EQ(c.out, str(db)) << c.in;
    }
    StringBuffer sb("%41%00%42");
    EXPECT_TRUE(urlDecodeInPlace(sb));
    EXPECT_EQ(3u, sb.getSize());
    EXPECT_EQ(std::string("A\0B", 3), str(sb));
    // The decoder without the form rule keeps '+'.
    DataBuffer db;
    EXPECT_TRUE(urlDecodeBytes("a+b%2B", 6, false, db));
    EXPECT_EQ("a+b+", str(db));
}

namespace {

std::string toUtf7(const std::u16string &s, bool modified, const std::string &prefix = "") {
    DataBuffer in, out;
    enctest::setDb(in, prefix + utf16le(s));
    EXPECT_TRUE(modified ? utf16ToModifiedUtf7(in, out) : utf16ToUtf7(in, out));
    return str(out);
}

std::string fromUtf7(const std::string &s, bool modified, bool expectOk) {
    DataBuffer in, out;
    enctest::setDb(in, s);
    EXPECT_EQ(expectOk, modified ? modifiedUtf7ToUtf16(in, out) : utf7ToUtf16(in, out)) << s;
    return str(out);
}

}  // namespace

TEST(Utf7, EncodingExamples) {
    struct Case {
        std::u16string in;
        bool modified;
        std::string out;
    } cases[] = {
        {u"A\u2262\u0391.", false, "A+ImIDkQ-."},
        {u"Hi Mom -\u263A-!", false, "Hi Mom -+Jjo--+ACE-"},
        {u"A+B", false, "A+-B"},
        {u"\u00A31", false, "+AKM-1"},
        {u"\u65E5\u672C\u8A9E", false, "+ZeVnLIqe-"},
        {u"~\\", false, "+AH4AXA-"},
        {u"a\tb\r\n", false, "a\tb\r\n"},
        {u"~peter/mail/\u53F0\u5317/\u65E5\u672C\u8A9E", true, "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {u"&", true, "&-"},
        {u"a&b", true, "a&-b"},
        {u"\u00FC&\u00FC", true, "&APw-&-&APw-"},  // '&' never joins a base64 run
        {u"\u00FC+\u00FC", false, "+APwAKwD8-"},
        {u"\t", true, "&AAk-"},
        {u"\r\n", true, "&AA0ACg-"},
        {u"Entw\u00FCrfe", true, "Entw&APw-rfe"},
        {u"+!~", true, "+!~"},
        {u"\U0001F600", true, "&2D3eAA-"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.out, toUtf7(c.in, c.modified));
}

TEST(Utf7, ByteOrderMarkAndShortInput) {
    EXPECT_EQ("A", toUtf7(u"A", false, "\xFF\xFE"));
    EXPECT_EQ("", toUtf7(u"", false, "\xFF\xFE"));
    EXPECT_EQ("", toUtf7(u"", true, "A"));  // one byte: no whole unit
    EXPECT_EQ("AB", toUtf7(u"AB", false));
    DataBuffer in, out;
    enctest::setDb(in, utf16le(u"AB") + "C");  // a trailing odd byte is ignored
    EXPECT_TRUE(utf16ToUtf7(in, out));
    EXPECT_EQ("AB", str(out));
}

TEST(Utf7, DecodingExamples) {
    struct Case {
        std::string in;
        bool modified;
        std::u16string out;
        bool ok;
    } cases[] = {
        {"+ZeVnLIqe-", false, u"\u65E5\u672C\u8A9E", true},
        {"+-", false, u"+", true},
        {"+", false, u"", false},
        {"+AAA-", false, std::u16string(1, u'\0'), true},
        {"+AAB-", false, std::u16string(1, u'\0'), false},
        {"+AGE", false, u"a", true},
        {"A+ImIDkQ.", false, u"A\u2262\u0391.", true},  // a run closed by a non-symbol
        {"Hi Mom -+Jjo--+ACE-", false, u"Hi Mom -\u263A-!", true},
        {std::string("a\0b", 3), false, u"ab", true},  // zero bytes are dropped
        {"+A-", false, u"", false},                    // a run that gave no unit
        {"Entw&APw-rfe", true, u"Entw\u00FCrfe", true},
        {"~peter/mail/&U,BTFw-/&ZeVnLIqe-", true, u"~peter/mail/\u53F0\u5317/\u65E5\u672C\u8A9E", true},
        {"&-", true, u"&", true},
        {"&&", true, u"", false},  // the shift closes an empty run, which gave no unit
        {"&2D3eAA-", true, u"\U0001F600", true},
    };
    for (const Case &c : cases) EXPECT_EQ(utf16le(c.out), fromUtf7(c.in, c.modified, c.ok)) << c.in;
    // A byte above 0x7F outside a run is malformed and written sign-extended.
    EXPECT_EQ(std::string("a\0\xE9\xFF", 4), fromUtf7("a\xE9", false, false));
}
