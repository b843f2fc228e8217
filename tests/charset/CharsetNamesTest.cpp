// Charset names and code pages, and the charset descriptor.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "charset/CharsetNames.h"
#include "charset/_vlCharset.h"
#include "core/StringBuffer.h"
#include "platform/CodePages.h"

namespace {

// Sets the ANSI (and OEM) page for one test and restores the previous one.
class PagesGuard {
public:
    PagesGuard(uint32_t ansi, uint32_t oem) : m_ansi(plat::ansiCodePage()), m_oem(plat::oemCodePage()) {
        plat::setAnsiCodePage(ansi);
        plat::setOemCodePage(oem);
    }
    ~PagesGuard() {
        plat::setAnsiCodePage(m_ansi);
        plat::setOemCodePage(m_oem);
    }

private:
    uint32_t m_ansi, m_oem;
};

int lookup(const char *name, std::string *normalised = nullptr) {
    StringBuffer sb;
    sb.append(name);
    int cp = charsetNameToCodePage(sb);
    if (normalised) *normalised = sb.getString() ? sb.getString() : "";
    return cp;
}

std::string canonical(int cp, bool *ok = nullptr) {
    StringBuffer sb;
    sb.append("old");
    bool r = codePageToCharsetName(cp, sb);
    if (ok) *ok = r;
    return sb.getString() ? sb.getString() : "";
}

}  // namespace

TEST(CharsetNames, NamesAndAliases) {
    PagesGuard pages(1252, 437);
    struct Case {
        const char *name;
        int cp;
    } cases[] = {
        {" UTF_8 ", 65001},
        {"Shift_JIS", 932},
        {"x-ms-cp932", 932},
        {"x-sjis", 932},
        {"x-mac-japanese", 10001},
        {"x-mac-jxx", 0},
        {"gb18030", 936},
        {"iso-2022-jp-2", 50222},
        {"x-user-defined", 50000},
        {"iso-8859-8 visual", 28598},
        {"ISO-8859-11", 874},
        {"ks_c_5601-1987", 949},
        {"latin1", 28591},
        {"big5-hkscs", 950},
        {"euc-tw", 51950},
        {"cp930", 50930},
        {"windows-1252", 1252},
        {"iso-8859-1", 28591},
        {"koi8-r", 20866},
        {"euc-kr", 51949},
        {"csISO2022JP", 50220},
        {"hz-gb-2312", 52936},
        {"utf-32be", 65006},
        {"unicodeFFFE", 1201},
        {"no-such-charset", 0},
        {"", 1252},
        {"x", 1252},
        {"ab", 1252},
        {"ANSI", 1252},
        {"us", 20127},
        {"L2", 28592},
        {"l9", 28605},
        {"\tlatin-9\r\n", 28605},
    };
    for (const Case &c : cases) EXPECT_EQ(lookup(c.name), c.cp) << "'" << c.name << "'";
    std::string norm;
    lookup(" UTF_8 ", &norm);
    EXPECT_EQ(norm, "utf-8");
    StringBuffer empty;
    EXPECT_TRUE(isKnownCharsetName(empty));
    StringBuffer unknown;
    unknown.append("no-such-charset");
    EXPECT_FALSE(isKnownCharsetName(unknown));
}

TEST(CharsetNames, CanonicalNames) {
    struct Case {
        int cp;
        const char *name;
        bool ok;
    } cases[] = {
        {1201, "unicodefffe", true},
        {1200, "unicode", true},
        {20127, "us-ascii", true},
        {932, "shift_jis", true},
        {949, "ks_c_5601-1987", true},
        {54936, "gb18030", true},
        {50221, "csiso2022jp", true},
        {20932, "euc-jp", true},
        {28600, "", false},
        {1259, "", false},
        {0, "", false},
        {50930, "", false},
    };
    for (const Case &c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(canonical(c.cp, &ok), c.name) << c.cp;
        EXPECT_EQ(ok, c.ok) << c.cp;
    }
}

TEST(CharsetNames, EveryCanonicalNameLeadsToAKnownPage) {
    // Every canonical name is known, and leads back to its own page except the
    // documented few (names that another page also uses, or that reach it by the '_' rule).
    std::set<int> elsewhere = {20932, 50221, 50222, 54936};
    int named = 0;
    for (int cp = 1; cp < 70000; ++cp) {
        const char *n = canonicalCharsetName(cp);
        if (!n) continue;
        ++named;
        int back = lookup(n);
        EXPECT_NE(back, 0) << n;
        if (!elsewhere.count(cp)) {
            EXPECT_EQ(back, cp) << n;
        }
    }
    EXPECT_EQ(named, 140);
}

// The mail label lookup reads every canonical name as the name lookup does:
// a name that is both an accepted name of one page and the canonical name of
// another ("euc-jp" of 51932 and of 20932, "iso-2022-jp", "csiso2022jp",
// "gb18030") keeps its accepted page, the one whose table reads the text.
TEST(CharsetNames, MailLookupReadsCanonicalNamesAsTheNameLookup) {
    PagesGuard pages(1252, 437);
    for (int cp = 1; cp < 70000; ++cp) {
        const char *n = canonicalCharsetName(cp);
        if (!n) continue;
        EXPECT_EQ(mailCharsetLabelToCodePage(n), lookup(n)) << n;
    }
    for (const char *n : {"euc-jp", "EUC-JP", "x-euc-jp", "EUC_JP"})
        EXPECT_EQ(mailCharsetLabelToCodePage(n), 51932) << n;
    EXPECT_EQ(mailCharsetLabelToCodePage("iso-2022-jp"), 50220);
    EXPECT_EQ(mailCharsetLabelToCodePage("csiso2022jp"), 50220);
    EXPECT_EQ(mailCharsetLabelToCodePage("gb18030"), 936);
}

// The names that mailers write for the Japanese, Chinese and Korean Windows
// pages reach those pages in both lookups; their neighbours stay unknown,
// and the names already known keep their pages.
TEST(CharsetNames, MailerNamesOfTheEastAsianPages) {
    PagesGuard pages(1252, 437);
    struct Case {
        const char *name;
        int cp;  // both lookups
    } cases[] = {
        {"windows-31j", 932},  {"Windows-31J", 932}, {"cp-932", 932},     {"cp932", 932},
        {"CP932", 932},        {"cp-936", 936},      {"cp936", 936},      {"x-gbk", 936},
        {"X-GBK", 936},        {"cp949", 949},       {"cp-950", 950},     {"cp950", 950},
        {"cswindows31j", 932}, {"x-ms-cp932", 932},  {"gbk", 936},        {"cp931", 0},
        {"cp-931", 0},         {"windows-31", 0},    {"windows-31jx", 0}, {"x-gbkx", 0},
        {"cp9500", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lookup(c.name), c.cp) << c.name;
        EXPECT_EQ(mailCharsetLabelToCodePage(c.name), c.cp) << c.name;
        EXPECT_EQ(mailTextCodePage(c.name), c.cp ? c.cp : 28591) << c.name;
    }
}

TEST(VlCharset, SetByNameAndCodePage) {
    PagesGuard pages(1252, 437);
    struct Case {
        const char *name;
        bool ok;
        int cp;
        const char *canon;
    } cases[] = {
        {nullptr, true, 1252, "windows-1252"},
        {"", true, 1252, "windows-1252"},
        {"default", true, 0, ""},
        {"x-user-defined", true, 0, ""},
        {"DEFAULT", false, 0, ""},
        {"X-User-Defined", true, 50000, ""},
        {"OEM", true, 437, "ibm437"},
        {"Shift_JIS", true, 932, "shift_jis"},
        {"x-sjis", true, 932, "shift_jis"},
        {"iso-2022-jp-2", true, 50222, "iso-2022-jp"},
        {"cp930", true, 50930, ""},
        {"latin1", true, 28591, "iso-8859-1"},
        {"gb18030", true, 936, "gb2312"},
        {" x ", true, 1252, "windows-1252"},
        {" oem", false, 0, ""},
        {" default", false, 0, ""},
        {" ansi", true, 1252, "windows-1252"},
        {"nonsense", false, 0, ""},
    };
    for (const Case &c : cases) {
        _vlCharset cs;
        cs.setByCodePage(28592);
        EXPECT_EQ(cs.setByName(c.name), c.ok) << (c.name ? c.name : "(null)");
        EXPECT_EQ(cs.getCodePage(), c.cp) << (c.name ? c.name : "(null)");
        EXPECT_STREQ(cs.getName(), c.canon) << (c.name ? c.name : "(null)");
    }
    _vlCharset a, b;
    a.setByCodePage(50930);
    EXPECT_EQ(a.getCodePage(), 0);
    a.setByCodePage(1251);
    b.copyFrom(a);
    EXPECT_EQ(b.getCodePage(), 1251);
    EXPECT_STREQ(b.getName(), "windows-1251");
    b.clear();
    EXPECT_EQ(b.getCodePage(), 0);
    EXPECT_STREQ(b.getName(), "");
}

TEST(CharsetNames, MailerLabelsOfWindowsAndLatin1Pages) {
    PagesGuard pages(1252, 437);
    // The cpNNNN and x-cpNNNN forms of every windows-125x page, and the
    // hyphenless iso88591, as mailers write them.
    for (int cp = 1250; cp <= 1258; ++cp) {
        const std::string digits = std::to_string(cp);
        EXPECT_EQ(lookup(("cp" + digits).c_str()), cp) << cp;
        EXPECT_EQ(lookup(("x-cp" + digits).c_str()), cp) << cp;
        EXPECT_EQ(lookup((" CP" + digits).c_str()), cp) << cp;
        EXPECT_EQ(lookup(("X_CP" + digits).c_str()), cp) << cp;
        // The canonical name stays the windows- form.
        EXPECT_EQ(canonical(cp), "windows-" + digits);
    }
    struct Case {
        const char *name;
        int cp;
    } cases[] = {
        {"iso88591", 28591}, {"ISO88591", 28591}, {"cp1259", 0},           {"x-cp1259", 0},
        {"cp125", 0},        {"cp12520", 0},      {"latin1", 28591},       {"cp819", 28591},
        {"x-cp1250", 1250},  {"x-ansi", 1252},    {"ks_c_5601-1987", 949},
    };
    for (const Case &c : cases) EXPECT_EQ(lookup(c.name), c.cp) << "'" << c.name << "'";
    EXPECT_EQ(canonical(28591), "iso-8859-1");
}

// Mail labels: compared without case, '-', '_' and outer blanks, "8859-N"
// read as iso-8859-N, and a short label never meaning the ANSI page; the
// page text under a label is read in is never 0.
TEST(CharsetNames, MailLabels) {
    PagesGuard pages(1252, 437);
    struct Case {
        const char *label;
        int cp;    // mailCharsetLabelToCodePage
        int text;  // mailTextCodePage
    } cases[] = {
        {"ISO8859-1", 28591, 28591},
        {"8859-1", 28591, 28591},
        {"iso_8859_15", 28605, 28605},
        {"ISO8859-15", 28605, 28605},
        {"8859-2", 28592, 28592},
        {" UTF8 ", 65001, 65001},
        {"utf_8", 65001, 65001},
        {"ShiftJIS", 932, 932},
        {"shift_jis", 932, 932},
        {"EUCKR", 51949, 51949},
        {"KS_C_5601-1987", 949, 949},
        {"Big5", 950, 950},
        {"koi8r", 20866, 20866},
        {"windows1251", 1251, 1251},
        {"cp-1252", 1252, 1252},
        {"us-ascii", 20127, 28591},
        {"x-user-defined", 50000, 28591},
        {"unknown-8bit", 0, 28591},
        {"x-unknown", 0, 28591},
        {"default", 0, 28591},
        {"x", 0, 28591},
        {"", 0, 28591},
        {"8859", 0, 28591},
        {"iso-8859-99", 0, 28591},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mailCharsetLabelToCodePage(c.label), c.cp) << c.label;
        EXPECT_EQ(mailTextCodePage(c.label), c.text) << c.label;
    }
    EXPECT_EQ(mailCharsetLabelToCodePage(nullptr), 0);
    // The strict lookup is unchanged: the loose spellings stay unknown there.
    EXPECT_EQ(lookup("ISO8859-1"), 0);
    EXPECT_EQ(lookup("x"), 1252);
}
