#include <gtest/gtest.h>

#include <string>

#include "core/StringBuffer.h"
#include "runtime/ClsXml.h"
#include "runtime/TreeInfo.h"
#include "runtime/TreeNode.h"
#include "tests/runtime/XmlTestUtil.h"

namespace {

using xmltest::Parsed;

std::string serialize(TreeNode *n) {
    StringBuffer out;
    TreeNode::serialize(n, out, 0, 0);
    return out.getString();
}

TEST(XmlSerializer, ExactOutput) {
    struct Case {
        const char *input;
        const char *output;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?><root><a>text</a><b/></root>",
         "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<root>\r\n    <a>text</a>\r\n    <b "
         "/>\r\n</root>\r\n"},
        {"<r>a&lt;b&amp;c&gt;d \"q\" 'p'</r>", "<r>a&lt;b&amp;c&gt;d \"q\" 'p'</r>\r\n"},
        {"<r v=\"&quot;&apos;&amp;&lt;&gt;\"/>", "<r v=\"&quot;&apos;&amp;&lt;&gt;\" />\r\n"},
        {"<r><![CDATA[x<y]]></r>", "<r><![CDATA[x<y]]></r>\r\n"},
        {"<?xml version='1.0' standalone='yes' encoding='utf-8'?><r/>",
         "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\r\n<r />\r\n"},
        {"<r>lead<c/></r>", "<r>lead\r\n    <c />\r\n</r>\r\n"},
        {"<r><a><b>deep</b></a></r>", "<r>\r\n    <a>\r\n        <b>deep</b>\r\n    </a>\r\n</r>\r\n"},
        {"<!DOCTYPE r><r/>", "<!DOCTYPE r>\n\r\n<r />\r\n"},
        {"<?pi one?><r/>", "<?pi one?>\n\r\n<r />\r\n"},
        {"<?xml-stylesheet href=\"a.xsl\"?><?xml-stylesheet?><r/>",
         "<?xml-stylesheet href=\"a.xsl\" ?>\r\n<r />\r\n"},  // one without attributes is not written
        {"<r a=\"1\" b=\"\"></r>", "<r a=\"1\" b=\"\" />\r\n"},
        {"<r>\xC3\xA9</r>", "<r>\xC3\xA9</r>\r\n"},
    };
    for (const Case &c : cases) {
        Parsed p(c.input, false);
        ASSERT_NE(p.root, nullptr) << c.input;
        EXPECT_EQ(serialize(p.root), c.output) << c.input;
    }
}

TEST(XmlSerializer, SpecialNodes) {
    TreeNode *r = TreeNode::createRoot("");
    EXPECT_EQ(serialize(r), "<nothing />\r\n");
    TreeNode *c = TreeNode::createChild(r, "");
    c->setContent("x");
    EXPECT_EQ(serialize(r), "<nothing>\r\n    <nothing>x</nothing>\r\n</nothing>\r\n");
    // A node that is not a root, written alone, begins with CR LF and has no prolog.
    r->setDocEncoding("utf-8");
    EXPECT_EQ(serialize(c), "\r\n<nothing>x</nothing>\r\n");
    r->destroyTree();

    // CDATA content holding the terminator loses both markers.
    Parsed p("<r><![CDATA[x]]]]><![CDATA[>y]]></r>", false);
    ASSERT_NE(p.root, nullptr);
    EXPECT_STREQ(p.root->getContent(), "x]]>y");
    EXPECT_EQ(serialize(p.root), "<r><![CDATA[xy]]></r>\r\n");

    // A child list that exists but is empty: start and end tag at its level.
    TreeNode *a = TreeNode::createRoot("a");
    a->incRefCount();  // keeps the document alive when m leaves it
    TreeNode *b = TreeNode::createChild(a, "b");
    TreeNode *moved = TreeNode::createChild(b, "m");
    moved->incRefCount();
    ASSERT_TRUE(moved->detachFromParent());
    EXPECT_EQ(serialize(a), "<a>\r\n    <b>    </b>\r\n</a>\r\n");
    moved->destroyTree();
    a->destroyTree();
}

TEST(XmlSerializer, DeclarationKeepsStandaloneLast) {
    Parsed p("<?xml version='1.0' standalone='no' encoding='utf-8'?><r/>", false);
    ASSERT_NE(p.root, nullptr);
    serialize(p.root);
    EXPECT_EQ(xmltest::render(p.root->getTreeInfo()->m_declaration),
              "xml[version=1.0,encoding=utf-8,standalone=no]");
}

TEST(XmlSerializer, IndentationIsCappedAtFiftyLevels) {
    TreeNode *root = TreeNode::createRoot("l");
    TreeNode *cur = root;
    for (int i = 0; i < 60; ++i) cur = TreeNode::createChild(cur, "l");
    cur->setContent("leaf");
    std::string out = serialize(root);
    std::string at60 = "\r\n" + std::string(200, ' ') + "<l>leaf</l>\r\n";
    EXPECT_NE(out.find(at60), std::string::npos);
    EXPECT_EQ(out.find(std::string(201, ' ')), std::string::npos);
    root->destroyTree();
}

TEST(XmlSerializer, MillionLevelsSerialiseWithoutRecursion) {
    const int depth = getenv("VELBRIN_SANITIZED") ? 100000 : 1000000;
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<d>";
    for (int i = 0; i < depth; ++i) text += "</d>";
    ClsXml *x = ClsXml::createNewObject();
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(x->loadXml(text.c_str(), true, *x->getLog()));
    StringBuffer out;
    ASSERT_TRUE(x->getXml(out));
    // The declaration, one start line per level and one end line per level
    // except the innermost (an empty-element tag).
    const char *s = out.getString();
    size_t size = out.getSize();
    size_t lines = 0;
    for (size_t i = 0; i + 1 < size; ++i) lines += (s[i] == '\r' && s[i + 1] == '\n');
    EXPECT_EQ(lines, static_cast<size_t>(2 * depth));
    ASSERT_GE(size, 6u);
    EXPECT_STREQ(s + size - 6, "</d>\r\n");
    out.clearAndFree();
    delete x;
}

}  // namespace
