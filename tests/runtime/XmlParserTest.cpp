/*
 * Pins down how the XML parser treats input, from sloppy markup and prologs to extreme nesting,
 * repeated openers and files in other encodings. Most tests parse a text through Parsed and
 * compare the compact rendering of the tree, and some also compare what RecordingLog collected.
 * Prolog parts are read from the TreeInfo that the root leads to. The file tests call TreeNode
 * directly, own the root they get back and destroy it before the next parse.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/DataBuffer.h"
#include "core/ParseEngine.h"
#include "core/StringBuffer.h"
#include "runtime/LogBase.h"
#include "runtime/TreeInfo.h"
#include "runtime/TreeNode.h"
#include "tests/runtime/XmlTestUtil.h"
#include "tests/support/CpuTime.h"
#include "tests/support/Oracle.h"

namespace {

using xmltest::Parsed;

// Keeps the error lines and tag/value pairs the parser logs.
class RecordingLog : public LogBase {
public:
    bool logError(const char *text) override {
        // Errors and pairs run together in the order they arrive, so one string comparison checks
        // both content and order, as in "E:Error in closing tag;error_tag=x;".
        lines += std::string("E:") + text + ";";
        return true;
    }
    bool logData(const char *tag, const char *value) override {
        lines += std::string(tag) + "=" + value + ";";
        return true;
    }
    std::string lines;
};

// The unquoted value shows how the lenient rules combine. In <a x=1 y='2'/> the value of x runs to
// the next quote and becomes "1 y=". Reading goes on at 2, which is taken as a new name without a
// value, and a name starting with a digit gets an A in front: A2.
TEST(XmlParser, LenientCases) {
    struct Case {
        const char *input;
        bool trim;
        // Attributes stand in brackets, content in braces and children in parentheses; '!' marks
        // CDATA content and "<null>" means that no root came out.
        const char *tree;
        // Empty when the parser must stay silent, which is the case for most of the malformed
        // inputs too.
        const char *log;
    } cases[] = {
        {"", false, "<null>", ""},
        {"<?xml version='1.0'?>", false, "<null>", ""},
        {"<!-- only a comment -->", false, "<null>", ""},
        {"plain text", false, "<null>", ""},
        {"<a>x</b>", false, "a{x}", ""},  // closing tags are not matched by name
        {"<a>one<b/>two</a>", false, "a{one two}(b)", ""},
        {"<a>  hi  </a>", false, "a{  hi  }", ""},
        {"<a>  hi  </a>", true, "a{hi}", ""},
        {"<a>\r\n  <b/>\r\n</a>", false, "a(b)", ""},  // indentation leaves no content
        {"<a>\r\n  <b>x</b>\r\n</a>", true, "a(b{x})", ""},
        {"<a><![CDATA[x<&y]]></a>", false, "a!{x<&y}", ""},
        {"<a>p<![CDATA[q]]>r</a>", false, "a!{pq}", ""},  // the r after the section is dropped
        {"<a><![CDATA[x]]><![CDATA[y]]></a>", false, "a!{xy}", ""},
        {"<a><![CDATA[x]y]]]></a>", false, "a!{x]y]}", ""},
        {"<a>&lt;&#65;&amp;amp;</a>", false, "a{<&#65;&amp;}", ""},
        {"<a x=1 y='2'/>", false, "a[x=1 y=,A2=]", ""},  // an unquoted value runs to the next quote
        {"<a x=\"1\" x='2'/>", false, "a[x=1,x=2]", ""},
        {"<a v=\"&amp;lt;&quot;\"/>", false, "a[v=&lt;\"]", ""},
        {"<a  b = \"1\"  c/>", false, "a[b=1,c=]", ""},
        {"<a 1st=\"x\" 'q'=\"y\"/>", false, "a[A1st=x,q=y]", ""},
        {"< a>t</a>", false, "a{t}", ""},
        {"<a></a><b></b>", false, "b", ""},  // the last top-level element wins
        {"<a><b>", false, "a(b)", ""},
        {"<a></a", false, "a", ""},
        {"<a><b>x", false, "a(b{x})", ""},
        {"<a/>text after", false, "a", ""},
        {"<r><!-- never closed", false, "r", "E:Unclosed comment;"},
        {"<r><!--> is a whole comment</r>", false, "r{ is a whole comment}", ""},
        {"<r><!-- c --><x/></r>", false, "r(x)", ""},
        {"<r>a<!-- c -->b</r>", false, "r{a b}", ""},
        {"<r><x>1</x <y/></r>", false, "r(x{1} y)", "E:Error in closing tag;error_tag=x;"},
        {"<r><!ELEMENT dropped><x/></r>", false, "r(x)", ""},
        {"<a>x</a><b", false, "a{x}", ""},
        {"<a>x</a><b>unfinished", false, "a{x}", ""},  // an unfinished later element is dropped
        {"<a:b c:d=\"e\">t</a:b>", false, "a:b[c:d=e]{t}", ""},
    };
    for (const Case &c : cases) {
        RecordingLog log;
        Parsed p(c.input, c.trim, &log);
        // Holds for inputs without an element as well: success does not imply a root, so callers
        // have to check the pointer separately.
        EXPECT_TRUE(p.ok) << c.input;
        EXPECT_EQ(p.tree(), c.tree) << c.input;
        EXPECT_EQ(log.lines, c.log) << c.input;
    }
}

TEST(XmlParser, PrologParts) {
    Parsed p(
        "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\r\n"
        "<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?>\r\n"
        "<!DOCTYPE r [<!ELEMENT r ANY>]>\r\n"
        "<?php echo 1 ?>\r\n"
        "<r/>",
        false);
    ASSERT_NE(p.root, nullptr);
    TreeInfo *info = p.root->getTreeInfo();
    ASSERT_NE(info->m_declaration, nullptr);
    EXPECT_EQ(xmltest::render(info->m_declaration), "xml[version=1.0,encoding=UTF-8,standalone=yes]");
    // The stylesheet instruction is kept as a node in a list of its own and does not show up in
    // the instruction text checked below.
    ASSERT_EQ(info->m_stylesheets.getSize(), 1);
    EXPECT_EQ(xmltest::render(static_cast<TreeNode *>(info->m_stylesheets.elementAt(0))),
              "xml-stylesheet[type=text/xsl,href=s.xsl]");
    ASSERT_NE(info->m_doctype, nullptr);
    // Each kept doctype or instruction is followed by a single line feed, even though the source
    // lines end in CR LF.
    EXPECT_STREQ(info->m_doctype->getString(), "<!DOCTYPE r [<!ELEMENT r ANY>]>\n");
    ASSERT_NE(info->m_piText, nullptr);
    EXPECT_STREQ(info->m_piText->getString(), "<?php echo 1 ?>\n");

    struct Case {
        const char *decl;
        const char *rendered;  // "none" when no declaration is taken
        // An instruction that is not accepted as a declaration lands here as raw text. <?xml?>
        // without attributes and <?xml followed by a line break both take this way.
        const char *pi;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>",
         "xml[version=1.0,encoding=UTF-8,standalone=yes]", ""},
        {"<?xml?>", "none", "<?xml?>\n"},
        {"<?xml\nversion='1.0'?>", "none", "<?xml\nversion='1.0'?>\n"},
        {"<?XML version=1.0 ?>", "XML[version=1.0]", ""},
        {"<?xml version='&lt;&amp;gt;'?>", "xml[version=<&gt;]", ""},
        {"<?pi without end", "none", ""},
    };
    for (const Case &c : cases) {
        // The element supplies the root through which the record is reached. It must also survive
        // "<?pi without end", where the opener has no end and leaves no text.
        Parsed q(std::string(c.decl) + "<r/>", false);
        ASSERT_NE(q.root, nullptr) << c.decl;
        TreeInfo *qi = q.root->getTreeInfo();
        std::string got = qi->m_declaration ? xmltest::render(qi->m_declaration) : "none";
        EXPECT_EQ(got, c.rendered) << c.decl;
        // The std::string on one side makes this compare characters; two char pointers would
        // compare addresses.
        EXPECT_EQ(qi->m_piText ? qi->m_piText->getString() : "", std::string(c.pi)) << c.decl;
    }

    RecordingLog log;
    // The '>' here ends the inner ELEMENT, so the doctype itself stays open to the end of the
    // text.
    Parsed dtd("<!DOCTYPE r [<!ELEMENT r ANY>", false, &log);
    EXPECT_EQ(dtd.root, nullptr);
    EXPECT_EQ(log.lines, "E:Failed to parse DTD;");
}

// The text is valid, so the failure comes from the null third argument, where the root would be
// stored.
TEST(XmlParser, NoPlaceForTheRoot) {
    ParseEngine pe;
    pe.setString("<a/>");
    EXPECT_FALSE(TreeNode::parseXml(pe, nullptr, nullptr, false));
}

TEST(XmlParser, DeepNestingParsesAndFrees) {
    // The variable counts as set whatever its value, and then cuts the depth to a fifth.
    const int depth = getenv("VELBRIN_SANITIZED") ? 200000 : 1000000;
    std::string text;
    // Seven bytes per level, three for the opening tag and four for the closing one, plus a little
    // room for the content.
    text.reserve(static_cast<size_t>(depth) * 7 + 16);
    for (int i = 0; i < depth; ++i) text += "<a>";
    text += "x";
    for (int i = 0; i < depth; ++i) text += "</a>";
    Parsed p(text, true);
    ASSERT_NE(p.root, nullptr);
    const TreeNode *n = p.root;
    // Starts at 1 for the root itself. The walk is a loop, so the check adds no stack depth of its
    // own.
    int levels = 1;
    while (n->getNumChildren() > 0) {
        n = n->getChild(0);
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_STREQ(n->getContent(), "x");
}

// Constructs that could make the reader rescan or recopy the rest of the
// text for each occurrence finish in time that grows with the text. At these
// sizes the quadratic forms took from seconds (each "<?" without an end
// searched the rest of the text: 300 KB took 13 s) to minutes; the linear
// ones take a few milliseconds.
TEST(XmlParser, HostileRepetitionsParseInLinearTime) {
    struct Case {
        const char *prefix, *unit, *suffix;
        // Length to reach before the suffix is added; the timing run also uses an eighth of it.
        size_t size;
        const char *rootTag;  // null when no root comes out
    } cases[] = {
        {"", "<?", "", 300000, nullptr},
        {"<r>", "<?", "</r>", 300000, "r"},
        {"<r>x", "<?pi", "", 300000, "r"},
        // Every closed top-level element took a copy of all instructions and
        // doctypes gathered so far.
        {"", "<?a?><b/>", "", 2000000, "b"},
        {"", "<!DOCTYPE x><b/>", "", 2000000, "b"},
        {"<r>", "<!--", "", 2000000, "r"},
        {"<r>", "<![CDATA[", "", 2000000, "r"},
        {"<r>", "<!x", "", 2000000, "r"},
        {"<r ", "a='", "", 2000000, "r"},
        {"<?xml ", "a=\"", "", 2000000, nullptr},
    };
    for (const Case &c : cases) {
        // Whole units are added until the size is reached, so the text may run slightly over:
        // "<r>" with "<?" units stops at 300001 bytes for a size of 300000.
        auto textOf = [&](size_t size) {
            std::string text = c.prefix;
            while (text.size() < size) text += c.unit;
            return text + c.suffix;
        };
        // Both texts are built outside the timed part. At an eighth of the size, linear work drops
        // to about 1/8 and quadratic work to about 1/64, which tells the two apart clearly.
        const std::string text = textOf(c.size), eighth = textOf(c.size / 8);
        std::string times;
        // The Parsed object is a temporary, so its destruction falls inside the measured time as
        // well.
        EXPECT_TRUE(testsupport::scalesLinearly([&](bool whole) { Parsed(whole ? text : eighth, false); }, &times))
            << c.prefix << c.unit << ": " << times;
        Parsed p(text, false);
        EXPECT_TRUE(p.ok) << c.prefix << c.unit;
        // Tag and null are handled apart because a missing root must be reported without reading
        // its tag.
        if (c.rootTag == nullptr)
            EXPECT_EQ(p.root, nullptr) << c.prefix << c.unit;
        else if (p.root == nullptr)
            ADD_FAILURE() << "no root: " << c.prefix << c.unit;
        else
            EXPECT_STREQ(p.root->getTag(), c.rootTag) << c.prefix << c.unit;
    }
    // The result keeps the instructions and doctypes read before it closed,
    // and only those.
    Parsed q("<?a?><!DOCTYPE d><b/><?c?><e/><?f?>", false);
    ASSERT_NE(q.root, nullptr);
    EXPECT_EQ(q.tree(), "e");
    TreeInfo *info = q.root->getTreeInfo();
    // <?a?> came before b, yet it stays with the result after e has replaced b. <?f?> follows the
    // end of e and is left out.
    EXPECT_STREQ(info->m_piText->getString(), "<?a?>\n<?c?>\n");
    EXPECT_STREQ(info->m_doctype->getString(), "<!DOCTYPE d>\n");
}

// The explicit length keeps zero bytes, which UTF-16 text is full of. The stream closes on return,
// so the file is complete when the caller parses it.
std::string writeFile(const std::string &dir, const char *name, const std::string &bytes) {
    std::string path = dir + "/" + name;
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(XmlParser, FilesAreBroughtToUtf8) {
    std::string dir = testsupport::makeTempDir("xmlparse");
    // UTF-16 LE with a byte-order mark and a declaration naming UTF-16.
    std::string le = "\xFF\xFE";
    // The two accented characters check real conversion: U+00E9 becomes the bytes C3 A9 and U+20AC
    // becomes E2 82 AC.
    std::u16string src = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a=\"\u00e9\u20ac\">t</r>";
    for (char16_t u : src) {
        // Low byte first, so U+20AC is written as AC 20; the big-endian file below swaps the two
        // lines and gives 20 AC.
        le += static_cast<char>(u & 0xFF);
        le += static_cast<char>(u >> 8);
    }
    TreeNode *root = nullptr;
    std::string path = writeFile(dir, "le.xml", le);
    ASSERT_TRUE(TreeNode::parseXmlFile(path.c_str(), nullptr, &root, false));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(xmltest::render(root), "r[a=\xC3\xA9\xE2\x82\xAC]{t}");
    StringBuffer enc;
    bool found = false;
    root->getDocEncoding(enc, found);
    EXPECT_TRUE(found);
    // The declaration said UTF-16, but the text in memory is now UTF-8, and the reported name
    // follows the converted text.
    EXPECT_STREQ(enc.getString(), "utf-8");
    root->destroyTree();

    std::string be = "\xFE\xFF";
    for (char16_t u : src) {
        be += static_cast<char>(u >> 8);
        be += static_cast<char>(u & 0xFF);
    }
    path = writeFile(dir, "be.xml", be);
    root = nullptr;
    ASSERT_TRUE(TreeNode::parseXmlFile(path.c_str(), nullptr, &root, false));
    EXPECT_EQ(xmltest::render(root), "r[a=\xC3\xA9\xE2\x82\xAC]{t}");
    root->destroyTree();

    // ISO-8859-1 named in apostrophes, followed by a double-quoted attribute.
    path = writeFile(dir, "latin1.xml", "<?xml version='1.0' encoding='ISO-8859-1' x=\"y\"?><r>caf\xE9</r>");
    root = nullptr;
    ASSERT_TRUE(TreeNode::parseXmlFile(path.c_str(), nullptr, &root, false));
    EXPECT_EQ(xmltest::render(root), "r{caf\xC3\xA9}");
    root->getDocEncoding(enc, found);
    EXPECT_STREQ(enc.getString(), "ISO-8859-1");  // the declaration keeps its name
    root->destroyTree();

    // The three leading bytes are the UTF-8 byte-order mark, which must not show up as content or
    // hide the root.
    path = writeFile(dir, "bom8.xml", "\xEF\xBB\xBF<r>ok</r>");
    root = nullptr;
    ASSERT_TRUE(TreeNode::parseXmlFile(path.c_str(), nullptr, &root, false));
    EXPECT_EQ(xmltest::render(root), "r{ok}");
    root->destroyTree();

    path = writeFile(dir, "empty.xml", "");
    root = nullptr;
    // An empty file and a missing one both fail and leave the root pointer null, unlike an empty
    // string in the lenient cases, which parses successfully to no root.
    EXPECT_FALSE(TreeNode::parseXmlFile(path.c_str(), nullptr, &root, false));
    EXPECT_FALSE(TreeNode::parseXmlFile((dir + "/missing.xml").c_str(), nullptr, &root, false));
    EXPECT_EQ(root, nullptr);
}

TEST(XmlParser, ConvertToUtf8LeavesUnnamedOrUtf8Alone) {
    struct Case {
        const char *in;
        // Equal to the input wherever no conversion applies. The last case converts, byte 80 of
        // windows-1252 becoming E2 82 AC, and shows that capitals and spaces around '=' are
        // accepted.
        const char *out;
    } cases[] = {
        {"<r>\xE9</r>", "<r>\xE9</r>"},  // no declaration: bytes as they are
        {"<?xml encoding=\"utf-8\"?><r>\xC3\xA9</r>", "<?xml encoding=\"utf-8\"?><r>\xC3\xA9</r>"},
        {"<?xml encoding=\"nonesuch-99\"?><r>\xE9</r>", "<?xml encoding=\"nonesuch-99\"?><r>\xE9</r>"},
        {"<?xml encoding=\"\"?>x", "<?xml encoding=\"\"?>x"},
        {"<?xml encoding=\"latin1", "<?xml encoding=\"latin1"},  // no '>'
        {"<?XML ENCODING = \"windows-1252\" ?><r>\x80</r>",
         "<?XML ENCODING = \"windows-1252\" ?><r>\xE2\x82\xAC</r>"},
    };
    for (const Case &c : cases) {
        DataBuffer db;
        db.append(c.in, static_cast<uint32_t>(strlen(c.in)));
        RecordingLog log;
        // An unknown encoding name or an unfinished declaration still counts as success with the
        // bytes untouched, so true does not tell the caller that anything was converted.
        EXPECT_TRUE(TreeNode::convertXmlToUtf8(db, log)) << c.in;
        // The conversion replaces the buffer's content in place, so the size is read afterwards
        // and may have grown.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()), c.out) << c.in;
    }
    DataBuffer empty;
    RecordingLog log;
    // Having no bytes at all is the one input in this test that is reported as failure.
    EXPECT_FALSE(TreeNode::convertXmlToUtf8(empty, log));
}

}  // namespace
