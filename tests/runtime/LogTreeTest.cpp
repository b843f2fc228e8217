// The log tree and its three renderings, which applications read as
// LastErrorText, LastErrorXml and LastErrorHtml.
#include <gtest/gtest.h>

#include <string>

#include "core/StringBuffer.h"
#include "runtime/ErrorLog.h"
#include "runtime/LogEntry2.h"
#include "tests/support/Oracle.h"

namespace {

// Returns a copy as std::string, because the buffer that holds the rendering is gone once the
// helper returns.
std::string text(ErrorLog &log) {
    StringBuffer sb;
    log.getErrorText(sb);
    return sb.getString();
}
std::string xml(ErrorLog &log) {
    StringBuffer sb;
    log.getErrorXml(sb);
    return sb.getString();
}
std::string html(ErrorLog &log) {
    StringBuffer sb;
    log.getErrorHtml(sb);
    return sb.getString();
}

// The document goes in on standard input. With --noout a good document prints nothing, and 2>&1
// brings error messages into r.out, so even a warning with exit code 0 counts as a refusal.
bool xmllintAccepts(const std::string &doc) {
    testsupport::OracleResult r = testsupport::runOracle("xmllint --noout - 2>&1", testsupport::toBytes(doc));
    return r.exitCode == 0 && r.out.empty();
}

}  // namespace

TEST(LogTree, RendersTheConnectExampleInAllThreeForms) {
    ErrorLog log;
    log.enterContext("Connect");
    log.logData("DllDate", "Mar 21 2014");
    log.logError("Failed.");
    log.leaveContext();
    EXPECT_EQ(text(log),
              "VelbrinLog:\r\n  Connect:\r\n    DllDate: Mar 21 2014\r\n    Failed.\r\n  "
              "--Connect\r\n--VelbrinLog\r\n");
    // A data line becomes an element named by its tag, while logError has no tag and becomes an
    // error element. In the text form the same error is a bare line.
    EXPECT_EQ(
        xml(log),
        "<VelbrinLog>\r\n  <Connect>\r\n    <DllDate>Mar 21 2014</DllDate>\r\n    <error>Failed.</error>\r\n"
        "  </Connect>\r\n</VelbrinLog>\r\n");
    EXPECT_EQ(html(log),
              "VelbrinLog:<blockquote>\r\nConnect:<blockquote>\r\nDllDate: Mar 21 2014<br>\r\nFailed.<br>\r\n"
              "</blockquote>\r\n</blockquote>\r\n");
}

TEST(LogTree, FreshLogIsTheEmptyRoot) {
    ErrorLog log;
    EXPECT_EQ(text(log), "VelbrinLog:\r\n--VelbrinLog\r\n");
    EXPECT_EQ(xml(log), "<VelbrinLog>\r\n</VelbrinLog>\r\n");
    EXPECT_EQ(html(log), "VelbrinLog:<blockquote>\r\n</blockquote>\r\n");
    log.leaveContext();  // only the root: nothing changes
    EXPECT_EQ(log.stackDepth(), 1);
    EXPECT_EQ(text(log), "VelbrinLog:\r\n--VelbrinLog\r\n");
}

TEST(LogTree, EmptyContextsVanishExceptDirectlyUnderTheRoot) {
    ErrorLog log;
    log.enterContext("Method");
    // Closed without a line, so it leaves no trace in Method. EmptyMethod below is just as empty
    // but sits directly under the root and is rendered.
    log.enterContext("inner");
    log.leaveContext();
    log.enterContext("kept");
    log.logInfo("x");
    log.leaveContext();
    log.leaveContext();
    log.enterContext("EmptyMethod");
    log.leaveContext();
    EXPECT_EQ(text(log),
              "VelbrinLog:\r\n  Method:\r\n    kept:\r\n      x\r\n    --kept\r\n  --Method\r\n"
              "  EmptyMethod:\r\n  --EmptyMethod\r\n--VelbrinLog\r\n");
    log.clearErrorLog();
    EXPECT_EQ(text(log), "VelbrinLog:\r\n--VelbrinLog\r\n");
}

TEST(LogTree, TenThousandChildrenThenLinesAreDroppedAndNestingStaysBalanced) {
    ErrorLog log;
    log.enterContext("Big");
    // Fills Big exactly to its limit, so the next line is the first one dropped.
    for (int i = 0; i < 10000; ++i) log.logData("n", "v");
    log.logData("dropped", "v");
    log.logError("dropped too");
    log.enterContext("refused");  // cannot be added: the parent is pushed again
    log.logInfo("also dropped");
    // Root, Big, and Big once more in place of the refused context. The extra push gives the
    // following leaveContext something to pop; without it that call would close Big too early.
    EXPECT_EQ(log.stackDepth(), 3);
    log.leaveContext();
    EXPECT_EQ(log.stackDepth(), 2);
    log.leaveContext();
    log.logInfo("after");  // lands in the root again
    std::string t = text(log);
    // This one search also covers "dropped too" and "also dropped".
    EXPECT_EQ(t.find("dropped"), std::string::npos);
    EXPECT_EQ(t.find("refused"), std::string::npos);
    // The two-space indent right after the end of Big shows that the line became a child of the
    // root.
    EXPECT_NE(t.find("  --Big\r\n  after\r\n--VelbrinLog"), std::string::npos);
    size_t count = 0;
    for (size_t p = t.find("n: v"); p != std::string::npos; p = t.find("n: v", p + 1)) ++count;
    EXPECT_EQ(count, 10000u);
}

// A less-than or greater-than sign, ampersand, tab or line feed puts the value in a CDATA section;
// a lone CR does not. For "a]]>b" the section is closed after "]]" and a new one opened before
// ">", so a parser reads back a]]>b. The bad-byte literals are split because a "b" right after
// \x01 would be read as another hex digit.
TEST(LogTree, XmlQuotingTable) {
    struct Case {
        const char *value;
        const char *xmlValue;
    } cases[] = {
        {"plain text", "plain text"},
        {"a<b", "<![CDATA[a<b]]>"},
        {"x & y", "<![CDATA[x & y]]>"},
        {"line1\nline2", "<![CDATA[line1\nline2]]>"},
        {"tab\there", "<![CDATA[tab\there]]>"},
        {"cr\ronly", "cr\ronly"},
        // A "]]>" inside never ends the section early.
        {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"<![CDATA[x]]>", "<![CDATA[<![CDATA[x]]]]><![CDATA[>]]>"},
        // Bytes an XML document cannot hold become U+FFFD.
        {"bad\x01"
         "byte\xff",
         "bad\xEF\xBF\xBD"
         "byte\xEF\xBF\xBD"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const Case &c : cases) {
        ErrorLog log;
        log.logData("v", c.value);
        EXPECT_EQ(xml(log), std::string("<VelbrinLog>\r\n  <v>") + c.xmlValue + "</v>\r\n</VelbrinLog>\r\n")
            << c.value;
    }
}

TEST(LogTree, HtmlEncodesValuesButNotTags) {
    ErrorLog log;
    // The same character shows both rules: the "<" in the tag stays raw, the one in the value
    // becomes &lt;.
    log.logData("a<b", "x<y & \"z\">");
    log.logInfo("1 < 2");
    EXPECT_EQ(html(log),
              "VelbrinLog:<blockquote>\r\na<b: x&lt;y &amp; &quot;z&quot;&gt;<br>\r\n1 &lt; 2<br>\r\n"
              "</blockquote>\r\n");
}

TEST(LogTree, XmlParsesForAnyLoggedValue) {
    // The whole test rests on the outside parser, so without it the test is skipped, not passed.
    if (!testsupport::haveProgram("xmllint")) GTEST_SKIP() << "xmllint not installed";
    ErrorLog log;
    log.enterContext("Method");
    const char *values[] = {"]]>",
                            "<![CDATA[ and ]]> both",
                            "]]]]>>",
                            "a]]>b]]>c",
                            "<tag attr=\"1\">",
                            "&amp; &#0; &",
                            "\x01\x02\x7f",
                            "\xc0\x80 overlong",
                            "\xed\xa0\x80 surrogate",
                            "\xef\xbf\xbe nonchar",
                            "\xf4\x90\x80\x80 too big",
                            "trailing \xe2\x82"};
    // Each value goes through all three calls, since data, error and info lines are separate kinds
    // of entry.
    for (const char *v : values) {
        log.logData("value", v);
        log.logError(v);
        log.logInfo(v);
    }
    // Tags that are no XML names.
    log.logData("1st", "x");
    log.logData("a:b<c", "x");
    log.enterContext("ctx with space");
    log.logInfo("in");
    log.leaveContext();
    // Random bytes, many times over.
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        testsupport::Bytes b = testsupport::randomBytes(seed, 40);
        std::string s;
        // The string is passed on as a C string, which would end at the first zero byte. Replacing
        // zeros with '0' keeps all 40 bytes in the logged value.
        for (uint8_t c : b) s += static_cast<char>(c ? c : '0');
        log.logData("r", s.c_str());
    }
    log.leaveContext();
    // All values share one document, so a single badly quoted one makes the parser refuse the
    // whole.
    EXPECT_TRUE(xmllintAccepts(xml(log)));
}

// Agrees with the quoting table: CR alone needs no section, ">" does even without "]]" before it,
// and null is answered with false.
TEST(LogTree, NeedsCdataRule) {
    EXPECT_FALSE(LogEntry2::needsCdata("abc"));
    EXPECT_FALSE(LogEntry2::needsCdata("a\rb"));
    EXPECT_TRUE(LogEntry2::needsCdata(">"));
    EXPECT_FALSE(LogEntry2::needsCdata(nullptr));
}
