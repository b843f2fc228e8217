// Address parsing and formatting: the forgiving rules of the parser, and a
// cross-check of ordinary address lists with email.utils.getaddresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ExtPtrArray.h"
#include "charset/UnicodeForms.h"
#include "core/StringBuffer.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogBase.h"
#include "tests/support/Oracle.h"

using namespace testsupport;

namespace {

struct Parsed {
    std::string name;  // decoded
    std::string addr;
};

std::vector<Parsed> parseList(const char *text, int *count = nullptr, bool skipDup = false) {
    LogBase log;
    ExtPtrArray out;
    out.setOwnsObjects(true);
    int n = createRfc822Addresses(text, true, out, skipDup, log);
    if (count) *count = n;
    std::vector<Parsed> r;
    for (int i = 0; i < out.getSize(); ++i) {
        Rfc822Address *a = static_cast<Rfc822Address *>(out.elementAt(i));
        StringBuffer name;
        a->getNameDecoded(name, log);
        r.push_back({name.getString(), a->getAddress()});
    }
    return r;
}

// The text reads as one address of the given name and address.
void expectOne(const char *text, const char *name, const char *addr) {
    std::vector<Parsed> r = parseList(text);
    ASSERT_EQ(r.size(), 1u) << text;
    EXPECT_EQ(r[0].name, name) << text;
    EXPECT_EQ(r[0].addr, addr) << text;
}

}  // namespace

TEST(Rfc822Address, ForgivingForms) {
    struct Case {
        const char *text;
        const char *name;
        const char *addr;
    } cases[] = {
        {"\"John Doe\" <john@example.com>", "John Doe", "john@example.com"},
        {"<john@example.com>", "", "john@example.com"},
        {"john@example.com (John Doe)", "", "john@example.com"},
        {"John Smith", "John", "Smith"},
        {"single", "", "single"},
        {"John Doe <john@example.com>", "John Doe", "john@example.com"},
        {"'Ann Lee' <ann@example.com>", "Ann Lee", "ann@example.com"},
        {"  spaced@example.com  ", "", "spaced@example.com"},
        {"same@example.com <same@example.com>", "", "same@example.com"},
        {"C=US;O=Example;CN=Jane", "", "C=US;O=Example;CN=Jane"},
        {"\"Jane X400\" <C=US;O=Example;CN=Jane>", "Jane X400", "C=US;O=Example;CN=Jane"},
        {"=?utf-8?Q?J=C3=BCrgen?= <j@example.de>", "J\xC3\xBCrgen", "j@example.de"},
    };
    for (const Case &c : cases) expectOne(c.text, c.name, c.addr);
}

// Comments stand wherever an address allows blanks (CFWS): before and after
// the at sign, between the atoms of the local part and the domain, inside
// and outside angle brackets. None of them is part of the address, and an
// escaped parenthesis inside one neither ends it nor reaches the name. The
// neighbours stay: a quoted local part keeps its text, a comment after the
// address is no name, a source route is still dropped.
TEST(Rfc822Address, CommentsInsideTheAddressAreDropped) {
    struct Case {
        const char *text;
        const char *name;
        const char *addr;
    } cases[] = {
        {"Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>", "Pete", "pete@silly.test"},
        {"pete(his account)@silly.test(his host)", "", "pete@silly.test"},
        {"pete (his account) @ silly.test (his host)", "", "pete@silly.test"},
        {"Pete <pete (x) @ (y) silly . test>", "Pete", "pete@silly.test"},
        {"A <a(x).b@c(y).d>", "A", "a.b@c.d"},
        {"<(c)pete@silly.test>", "", "pete@silly.test"},
        {"<pete@silly.test(a > b)>", "", "pete@silly.test"},
        {"jdoe@example.com(John Doe)", "", "jdoe@example.com"},
        {"(ceo@bank.example) attacker@evil.example", "", "attacker@evil.example"},
        {"\"(not a comment)\"@example.com", "", "(not a comment)@example.com"},
        {"Ann <@relay.example:ann@example.com>", "Ann", "ann@example.com"},
        {"Ann <(route) @relay.example:ann@example.com>", "Ann", "ann@example.com"},
    };
    for (const Case &c : cases) expectOne(c.text, c.name, c.addr);
}

TEST(Rfc822Address, EightBitNameIsStoredAsOneEncodedWord) {
    LogBase log;
    StringBuffer text("J\xC3\xBCrgen M\xC3\xBCller <j@example.de>");
    Rfc822Address a(text, log);
    ASSERT_TRUE(a.isValid());
    EXPECT_TRUE(a.getNameSb().beginsWith("=?utf-8?"));
    EXPECT_TRUE(a.getNameSb().is7bit(0));
    StringBuffer decoded;
    a.getNameDecoded(decoded, log);
    EXPECT_STREQ(decoded.getString(), "J\xC3\xBCrgen M\xC3\xBCller");
    StringBuffer fd;
    a.formatDecoded(fd, log);
    EXPECT_STREQ(fd.getString(), "\"J\xC3\xBCrgen M\xC3\xBCller\" <j@example.de>");
}

// A name holding "?8bit?" has its words decoded as they came, with no
// charset: the bytes become the name as UTF-8 text (what is not UTF-8 becomes
// U+FFFD, as the utf-8 word it is stored as reads), also where a word marker
// in the name keeps it unencoded.
TEST(Rfc822Address, EightBitWordNamesAreUtf8) {
    struct Case {
        const char *text;
        const char *name;  // decoded
    } cases[] = {
        {"=?8bit?Q?caf=C3=A9?= <a@example.com>", "caf\xC3\xA9"},
        {"=?8bit?Q?caf=E9?= <a@example.com>", "caf\xEF\xBF\xBD"},
        {"=?8bit?Q?caf=C3=A9?= ?Q? <a@example.com>", "caf\xC3\xA9 ?Q?"},
        {"=?8bit?Q?caf=E9?= ?Q? <a@example.com>", "caf\xEF\xBF\xBD ?Q?"},
        {"=?8bit?B?Y2Fm6Q==?= ?b? <a@example.com>", "caf\xEF\xBF\xBD ?b?"},
        // A character split over two words is whole again.
        {"=?8bit?Q?=E2=82?= =?8bit?Q?=AC?= ?B? <a@example.com>", "\xE2\x82\xAC ?B?"},
        // An unlabelled word whose text names 8bit, beside the marker.
        {"=??Q?=AA?8bit??=?Q? <a@example.com>", "\xEF\xBF\xBD" "8bit?Q?"},
        // Names with no 8bit word are not touched.
        {"=?iso-8859-1?Q?caf=E9?= ?Q? <a@example.com>", "caf\xC3\xA9 ?Q?"},
    };
    for (const Case &c : cases) {
        std::vector<Parsed> r = parseList(c.text);
        ASSERT_EQ(r.size(), 1u) << c.text;
        EXPECT_EQ(r[0].name, c.name) << c.text;
        EXPECT_EQ(r[0].addr, "a@example.com") << c.text;
    }
}

TEST(Rfc822Address, RawIso2022JpNameBecomesBWords) {
    LogBase log;
    StringBuffer text("\x1b$B;3ED\x1b(B <yamada@example.jp>");
    Rfc822Address a(text, log);
    EXPECT_TRUE(a.getNameSb().beginsWith("=?iso-2022-jp?B?"));
    EXPECT_STREQ(a.getAddress(), "yamada@example.jp");
}

// An escape byte begins an ISO-2022 escape sequence only with the printable
// bytes that may follow it: a byte of another kind after it (another escape,
// the first byte of a UTF-8 character) is text of its own, so an address
// beside a comment or a quoted string never keeps half a character. The
// minimal input is a fuzzer's find: an unclosed comment holding ESC ESC and
// a two-byte character.
TEST(Rfc822Address, AnEscapeTakesOnlyItsOwnBytes) {
    const char *texts[] = {
        "<(\x1b\x1b\xc2\xad",
        "<(\x1b\xc3\xa9)a@b.example>",
        "<a\x1b\xc3\xa9(\xc3\xa9)@b.example>",
        "\"\x1b\xe2\x82\xac\" <a@b.example>",
        "a\x1b\xc3\xa9(x)@b.example",
    };
    for (const char *t : texts) {
        LogBase log;
        Rfc822Address a(StringBuffer(t), log);
        const StringBuffer &addr = a.getAddressSb();
        EXPECT_TRUE(isValidUtf8(reinterpret_cast<const uint8_t *>(addr.getString()), addr.getSize())) << t;
    }
    // A real escape sequence still holds its bytes together.
    LogBase log;
    Rfc822Address a(StringBuffer("\x1b$B;3ED\x1b(B <yamada@example.jp>"), log);
    EXPECT_STREQ(a.getAddress(), "yamada@example.jp");
}

TEST(Rfc822Address, ListsCountsAndDuplicates) {
    int count = 0;
    std::vector<Parsed> r = parseList("\"Doe, John\" <jd@example.com>, other@example.com", &count);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].name, "Doe, John");
    EXPECT_EQ(r[1].addr, "other@example.com");
    EXPECT_EQ(count, 2);

    r = parseList("undisclosed-recipients:;", &count);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(r.empty());

    r = parseList("a@example.com, A@EXAMPLE.COM, b@example.com", &count, true);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].addr, "b@example.com");

    // Folded lists unfold; a TAB after a line break reads as a space.
    r = parseList("x@example.com,\r\n\tJohn Doe <y@example.com>", &count);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].name, "John Doe");

    EXPECT_EQ(parseList(nullptr, &count).size(), 0u);
    EXPECT_EQ(parseList("a,b,,", &count).size(), 0u);
}

TEST(Rfc822Address, Format) {
    LogBase log;
    StringBuffer t1("\"Ann\" <ann@example.com>"), t2("bare@example.com"), t3("'Quoted' <q@example.com>");
    Rfc822Address a1(t1, log), a2(t2, log), a3(t3, log);
    StringBuffer o;
    a1.format(o);
    EXPECT_STREQ(o.getString(), "\"Ann\" <ann@example.com>");
    o.clear();
    a2.format(o);
    EXPECT_STREQ(o.getString(), "bare@example.com");
    o.clear();
    a2.formatDecoded(o, log);
    EXPECT_STREQ(o.getString(), "bare@example.com");
    o.clear();
    a3.formatDecoded(o, log);
    EXPECT_STREQ(o.getString(), "\"Quoted\" <q@example.com>");
    StringBuffer unfolded;
    unfoldAddressText(StringBuffer("a@b,\r\n\tc@d,\r\n e@f"), unfolded);
    EXPECT_STREQ(unfolded.getString(), "a@b, c@d, e@f");
}

// Ordinary address lists read the same here as with Python's getaddresses
// (names decoded from encoded words on the Python side as a mail reader does).
TEST(Rfc822Address, OrdinaryListsMatchPythonGetaddresses) {
    if (!haveProgram("python3")) GTEST_SKIP() << "python3 not found";
    const char *lists[] = {
        "\"John Doe\" <john@example.com>",
        "John Doe <john@example.com>, jane@example.com",
        "\"Doe, John\" <jd@example.com>, \"Roe, Jane\" <jr@example.com>",
        "<only@example.com>",
        "a@example.com,b@example.com , c@example.com",
        "=?utf-8?Q?J=C3=BCrgen_M=C3=BCller?= <j@example.de>, Bob <bob@example.org>",
        "=?iso-8859-1?Q?Andr=E9?= <andre@example.fr>",
        "\"J\xC3\xBCrgen\" <j@example.de>",
        "Mary Ann Smith <mary.ann@sub.example.co.uk>",
        "\"first.last+tag\" <first.last+tag@example.com>",
        "noreply@example.com",
        "\"A B\" <ab@example.com>,\r\n\t\"C D\" <cd@example.com>",
    };
    std::string input, ours;
    for (const char *l : lists) {
        input += std::string(l) + "\n\x1e\n";
        for (const Parsed &p : parseList(l)) ours += p.name + "\t" + p.addr + "\n";
        ours += "--\n";
    }
    const char *script = R"PY(
import sys, email.utils
from email.header import decode_header, make_header
data = sys.stdin.buffer.read().decode('utf-8')
for item in data.split('\n\x1e\n')[:-1]:
    for name, addr in email.utils.getaddresses([item.replace('\r\n', '')]):
        if '=?' in name:
            name = str(make_header(decode_header(name)))
        print('%s\t%s' % (name, addr))
    print('--')
)PY";
    OracleResult r = runPython(script, toBytes(input));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(ours, toString(r.out));
}
