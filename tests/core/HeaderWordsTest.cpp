// Encoded words (Q and B forms, choice of form, folding), decoding of the
// words in a header value, and extended parameter values.
#include <gtest/gtest.h>

#include "core/ContentCoding.h"
#include "runtime/LogNull.h"
#include "tests/core/EncodingsTestUtil.h"

using enctest::str;

namespace {

std::string qenc(const std::string &in, bool noComma = false) {
    ContentCoding cc;
    uint32_t n = 0;
    char *p = noComma ? cc.qEncodeNoComma(in.data(), (uint32_t)in.size(), &n)
                      : cc.qEncode(in.data(), (uint32_t)in.size(), &n);
    if (!p) return "<null>";
    std::string s(p, n);
    EXPECT_EQ(strlen(p), n);
    delete[] p;
    return s;
}

std::string decodeUtf8(const std::string &value) {
    ContentCoding cc;
    LogNull log;
    StringBuffer sb(value.c_str());
    cc.decodeEncodedWordsUtf8(sb, log);
    return str(sb);
}

}  // namespace

TEST(HeaderWords, QCoding) {
    EXPECT_EQ("a_b", qenc("a b"));
    EXPECT_EQ("=3D=3F=5F", qenc("=?_"));
    EXPECT_EQ("caf=E9", qenc("caf\xE9"));
    EXPECT_EQ("=00=09=7F,", qenc(std::string("\0\t\x7F,", 4)));
    EXPECT_EQ("=2C", qenc(",", true));
    EXPECT_EQ("<null>", qenc(""));
    ContentCoding cc;
    EXPECT_EQ(nullptr, cc.qEncode("x", 1, nullptr));

    struct Case {
        std::string in, out;
    } cases[] = {
        {"a_b c", "a b c"},
        {"=41=4a", "AJ"},
        {"=4", "=4"},
        {"=G1", "=G1"},
        {"a?b\x01\x7F\x85\xA0\xFF", "ab\xA0\xFF"},  // control bytes, '?', 0x7F-0x9F dropped
    };
    for (const Case &c : cases) {
        uint32_t n = 0;
        unsigned char *p = ContentCoding::qDecode(c.in.c_str(), 0, &n);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.out, std::string((char *)p, n)) << c.in;
        delete[] p;
    }
    EXPECT_EQ(nullptr, ContentCoding::qDecode("", 0, nullptr));
    EXPECT_EQ(nullptr, ContentCoding::qDecode(nullptr, 3, nullptr));
}

TEST(HeaderWords, WordsAndChoiceOfForm) {
    ContentCoding cc;
    StringBuffer sb;
    cc.qEncodeWord("a,b", 3, nullptr, sb);
    EXPECT_EQ("=?utf-8?Q?a,b?=", str(sb));
    sb.clear();
    cc.qEncodeCommas = true;
    cc.qEncodeWord("a,b", 3, "", sb);
    EXPECT_EQ("=?utf-8?Q?a=2Cb?=", str(sb));
    cc.qEncodeCommas = false;
    sb.clear();
    cc.bEncodeWord("Hi", 2, "UTF-8", sb);
    EXPECT_EQ("=?UTF-8?B?SGk=?=", str(sb));
    sb.clear();
    cc.bEncodeWord("Hi", 2, nullptr, sb);
    cc.qEncodeWord("Hi", 0, "x", sb);
    EXPECT_EQ("", str(sb));

    struct Case {
        std::string data;
        const char *charset;
        std::string out;
    } cases[] = {
        {"=?utf-8?Q?x?= already", "utf-8", "=?utf-8?Q?x?= already"},
        {"A?c", "utf-8", "=?utf-8?Q?A=3Fc?="},
        {"A?b?c", "utf-8", "A?b?c"},  // "?b?" reads as an encoding already done
        {"Hi", "ISO-2022-JP", "=?ISO-2022-JP?B?SGk=?="},
        {"Hi", "Big5", "=?Big5?B?SGk=?="},
        {"Hi", "iso-8859-1", "=?iso-8859-1?Q?Hi?="},
        {std::string(100, 'x') + "?Q?", "utf-8", "=?utf-8?Q?" + std::string(100, 'x') + "=3FQ=3F?="},
    };
    for (const Case &c : cases) {
        StringBuffer o;
        cc.encodeHeaderWord(c.data.data(), (uint32_t)c.data.size(), c.charset, o);
        EXPECT_EQ(c.out, str(o)) << c.data;
    }
}

// A word never carries '"' or '\' raw: inside a quoted parameter value they
// would end the string or escape its next character. A word for a phrase
// (the comma mode, for display names) keeps only letters, digits and
// "!*+-/": RFC 2047 5(3).
TEST(HeaderWords, QuotesBackslashesAndPhraseSpecialsAreEncoded) {
    struct Case {
        std::string data;
        bool phrase;
        std::string out;
    } cases[] = {
        {"Zo\xC3\xAB \"Zee\"", false, "=?utf-8?Q?Zo=C3=AB_=22Zee=22?="},
        {"a\\b", false, "=?utf-8?Q?a=5Cb?="},
        {"a,b;c.d<e>@(f):[g]", false, "=?utf-8?Q?a,b;c.d<e>@(f):[g]?="},
        {"a,b;c.d<e>@(f):[g]", true, "=?utf-8?Q?a=2Cb=3Bc=2Ed=3Ce=3E=40=28f=29=3A=5Bg=5D?="},
        {"\"q\" \\", true, "=?utf-8?Q?=22q=22_=5C?="},
        {"Az09!*+-/", true, "=?utf-8?Q?Az09!*+-/?="},
        {"x=y_z?", true, "=?utf-8?Q?x=3Dy=5Fz=3F?="},
    };
    for (const Case &c : cases) {
        ContentCoding cc;
        cc.qEncodeCommas = c.phrase;
        StringBuffer sb;
        cc.qEncodeWord(c.data.data(), (uint32_t)c.data.size(), "utf-8", sb);
        EXPECT_EQ(c.out, str(sb)) << c.data;
        EXPECT_EQ(c.data, decodeUtf8(str(sb))) << c.data;
    }
}

TEST(HeaderWords, Folding) {
    ContentCoding cc;
    std::string sixty(60, 'a');
    StringBuffer sb;
    cc.qEncodeFolded(sixty.data(), 60, 0, "utf-8", sb);
    EXPECT_EQ("=?utf-8?Q?" + sixty + "?=", str(sb));

    std::string longText;
    for (int i = 0; i < 12; ++i) longText += "word" + std::to_string(i) + " ";
    longText += "\xC3\xA9nd";
    sb.clear();
    cc.qEncodeFolded(longText.data(), (uint32_t)longText.size(), 65001, "utf-8", sb);
    std::string out = str(sb);
    std::vector<std::string> words;
    size_t pos = 0;
    for (;;) {
        size_t e = out.find("\r\n\t", pos);
        words.push_back(out.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
        if (e == std::string::npos) break;
        pos = e + 3;
    }
    ASSERT_GE(words.size(), 2u);
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        ASSERT_EQ(0u, w.find("=?utf-8?Q?")) << w;
        ASSERT_EQ(w.size() - 2, w.rfind("?="));
        if (i > 0) EXPECT_EQ('_', w[10]) << w;  // every later piece starts with the space
    }
    // Unfolded, the words decode back to the value.
    std::string unfolded;
    for (size_t i = 0; i < out.size(); ++i)
        if (!(out[i] == '\r' || out[i] == '\n')) unfolded += out[i];
    EXPECT_EQ(longText, decodeUtf8(unfolded));

    std::string noSpaces(200, 'b');
    sb.clear();
    cc.qEncodeFolded(noSpaces.data(), 200, 0, "utf-8", sb);
    EXPECT_EQ("=?utf-8?Q?" + noSpaces + "?=", str(sb));
    sb.clear();
    cc.qEncodeFolded(" \t ", 3, 0, "utf-8", sb);
    EXPECT_EQ(" \t ", str(sb));

    // The B form leaves text alone unless it needs encoding.
    std::string ascii(150, 'c');
    sb.clear();
    cc.bEncodeFolded(ascii.data(), 150, 0, "utf-8", sb);
    EXPECT_EQ(ascii, str(sb));
    sb.clear();
    cc.bEncodeFolded("a\x1B(Bb", 5, 0, "utf-8", sb);
    EXPECT_EQ("a\x1B(Bb", str(sb));
    sb.clear();
    cc.bEncodeFolded("a\x1B(Bb", 5, 50220, "iso-2022-jp", sb);
    EXPECT_EQ("=?iso-2022-jp?B?YRsoQmI=?=", str(sb));
    sb.clear();
    cc.bEncodeFolded("a\r\nb", 4, 0, "utf-8", sb);
    EXPECT_EQ("=?utf-8?B?YQ0KYg==?=", str(sb));
}

TEST(HeaderWords, DecodingEncodedWords) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"=?utf-8?Q?a?= =?utf-8?Q?b?=", "ab"},
        {"=?utf-8?Q?a?= \t=?utf-8?B?Yg==?=", "ab"},
        {"=?utf-8?Q?a?=\r\n =?utf-8?B?Yg==?=", "a\r\n b"},  // only runs of blanks are dropped
        {"=?ISO-8859-1?Q?=E9?=", "\xC3\xA9"},
        {"=?utf-8?B?SGVsbG8gd29ybGQ=?=", "Hello world"},
        // A label of no known page reads as iso-8859-1: no byte is lost and
        // the text is UTF-8.
        {"=?x-unknown-cs?Q?=E9?=", "\xC3\xA9"},
        {"=?8BIT?Q?=C3=A9?=", "\xC3\xA9"},
        {"  Re: =?utf-8?q?caf=C3=A9?=", "Re: caf\xC3\xA9"},
        {"=?utf-8?Q?Caf=C3=A9?= au lait", "Caf\xC3\xA9 au lait"},  // blanks after a word are kept
        {"Is it =?", "Is it =?"},
        {"a =?utf-8?Q?b", "a =?utf-8?Q?b"},
        {"=?utf-8?Q?a?= =?utf-8", "a =?utf-8"},
        {"=?utf-8?Q??=x", "x"},
        {"=?utf-8?", "=?utf-8?"},
        {"=?utf-8?Qx?=", "=?utf-8?Qx?="},
        {"plain text", "plain text"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(c.out, decodeUtf8(c.in)) << c.in;

    ContentCoding cc;
    StringBuffer v("=?iso-8859-1?Q?=E9?= x");
    DataBuffer raw;
    raw.append("<", 1);
    cc.decodeEncodedWordsRaw(v, raw);
    EXPECT_EQ("<\xE9 x", str(raw));

    LogNull log;
    bool replaced = true;
    StringBuffer a("=?utf-8?Q?Doe,_John?= <j@example.com>, b@example.com");
    cc.decodeEncodedWordsAddrList(a, log, replaced);
    EXPECT_TRUE(replaced);
    EXPECT_EQ("Doe_COMMA_ John <j@example.com>, b@example.com", str(a));
    StringBuffer b("=?utf-8?Q?Doe?= <d@example.com>");
    cc.decodeEncodedWordsAddrList(b, log, replaced);
    EXPECT_FALSE(replaced);
    EXPECT_EQ("Doe <d@example.com>", str(b));
}

// Every decoded word is UTF-8 and keeps its letters, whatever its label:
// loose spellings of a page read in that page, labels of no page, the
// reader's-own-page label and 8-bit bytes under us-ascii read as iso-8859-1,
// and bytes that are not UTF-8 under utf-8 become U+FFFD.
TEST(HeaderWords, EveryLabelDecodesToUtf8) {
    const char *kE = "\xC3\xA9";
    const char *kEuro = "\xE2\x82\xAC";
    const char *kBad = "\xEF\xBF\xBD";
    struct Case {
        const char *label;
        const char *text;  // Q form
        std::string out;
    } cases[] = {
        {"ISO8859-1", "caf=E9", std::string("caf") + kE},
        {"8859-1", "caf=E9", std::string("caf") + kE},
        {"iso_8859_1", "caf=E9", std::string("caf") + kE},
        {"ISO8859-15", "=A4_5", std::string(kEuro) + " 5"},
        {"8859-15", "=A4_5", std::string(kEuro) + " 5"},
        {"Latin_1", "caf=E9", std::string("caf") + kE},
        {"UTF8", "caf=C3=A9", std::string("caf") + kE},
        {"unknown-8bit", "caf=E9", std::string("caf") + kE},
        {"x-unknown", "caf=E9", std::string("caf") + kE},
        {"default", "caf=E9", std::string("caf") + kE},
        {"x", "caf=E9", std::string("caf") + kE},
        {"x-user-defined", "caf=E9", std::string("caf") + kE},
        {"us-ascii", "caf=E9", std::string("caf") + kE},
        {"utf-8", "a=FFb", std::string("a") + kBad + "b"},
        {"utf-8", "a=E2=82b", std::string("a") + kBad + "b"},     // a cut sequence: one U+FFFD
        {"utf-8", "=ED=A0=80", std::string(kBad) + kBad + kBad},  // an encoded surrogate
        {"utf-8", "=C3=A9=E2=82=AC", std::string(kE) + kEuro},    // valid text unchanged
        {"windows-1252", "=80", kEuro},
    };
    for (const Case &c : cases) {
        const std::string word = std::string("=?") + c.label + "?Q?" + c.text + "?=";
        EXPECT_EQ(c.out, decodeUtf8(word)) << word;
    }
}

TEST(HeaderWords, ExtendedParameterValues) {
    struct Case {
        const char *value;
        const char *defaultCharset;
        std::string decoded, charset;
    } cases[] = {
        {"utf-8''%E2%82%AC", nullptr, "\xE2\x82\xAC", "utf-8"},
        {"ISO-8859-1''caf%E9", nullptr, "caf\xC3\xA9", "iso-8859-1"},
        {"caf\xE9", "iso-8859-1", "caf\xC3\xA9", ""},
        {"plain.txt", nullptr, "plain.txt", ""},
        {"utf-8''a+b%20c.txt", nullptr, "a+b c.txt", "utf-8"},  // '+' is no space here
        {"utf-8'en'a%20b", nullptr, "utf-8'en'a b", ""},
        {"x-unknown''a%41", nullptr, "aA", "x-unknown"},
    };
    for (const Case &c : cases) {
        StringBuffer value(c.value), decoded("<"), charset("old");
        ContentCoding::decodeRfc2231(value, c.defaultCharset, decoded, charset);
        EXPECT_EQ("<" + c.decoded, str(decoded)) << c.value;
        EXPECT_EQ(c.charset, str(charset)) << c.value;
    }
}
