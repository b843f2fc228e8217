#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "runtime/AttributeSet.h"
#include "runtime/TreeInfo.h"
#include "runtime/TreeNode.h"

namespace {

// Destroys a test document at the end of a scope.
struct Doc {
    TreeNode *root;
    explicit Doc(const char *tag) : root(TreeNode::createRoot(tag)) {}
    ~Doc() {
        if (root != nullptr) root->destroyTree();
    }
};

std::string attrValue(const TreeNode *n, const char *name) {
    StringBuffer out;
    if (!n->getAttrValue(name, out)) return "<none>";
    return out.getString();
}

std::vector<std::string> attrNames(const TreeNode *n) {
    std::vector<std::string> names;
    const AttributeSet *set = n->getAttributeSet();
    if (set == nullptr) return names;
    for (uint32_t k = 0; k < set->getNumAttributes(); ++k) {
        const char *nm, *v;
        uint32_t nl, vl;
        if (set->getAttribute(k, nm, nl, v, vl)) names.emplace_back(nm, nl);
    }
    return names;
}

TEST(XmlTree, TagStorageAndCleaning) {
    struct Case {
        std::string in;
        std::string tag;
    } cases[] = {
        {"fifteen_bytes15", "fifteen_bytes15"},
        {"sixteen_bytes_16", "sixteen_bytes_16"},
        {std::string("a b<c>", 6), "abc"},
        {"x=\"y\"/z", "xyz"},
        {"ns:tag.name-1_!", "ns:tag.name-1_!"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // bytes from 0x80 up survive
        {"\x01\t\n<>", ""},
        {"a very long tag with spaces that lives on the heap", "averylongtagwithspacesthatlivesontheheap"},
    };
    for (const Case &c : cases) {
        Doc d("r");
        d.root->setTag(c.in.c_str());
        EXPECT_EQ(std::string(d.root->getTag()), c.tag) << c.in;
    }
    Doc d("start");
    d.root->setTag(nullptr);
    EXPECT_STREQ(d.root->getTag(), "");
    // Renaming with the node's own tag text, inline and on the heap.
    d.root->setTag("short");
    d.root->setTag(d.root->getTag());
    EXPECT_STREQ(d.root->getTag(), "short");
    d.root->setTag("a_tag_longer_than_fifteen");
    d.root->setTag(d.root->getTag());
    EXPECT_STREQ(d.root->getTag(), "a_tag_longer_than_fifteen");
}

TEST(XmlTree, AttributeNamesAreCleaned) {
    struct Case {
        const char *in;
        const char *stored;
    } cases[] = {
        {"1st", "A1st"}, {"-x", "A-x"}, {".y", "A.y"}, {"x:y", "x:y"}, {"x y", "xy"}, {"_u", "_u"},
    };
    for (const Case &c : cases) {
        Doc d("r");
        d.root->addAttribute(c.in, static_cast<uint32_t>(strlen(c.in)), "v", 1);
        ASSERT_EQ(attrNames(d.root).size(), 1u) << c.in;
        EXPECT_EQ(attrNames(d.root)[0], c.stored) << c.in;
        StringBuffer sbName(c.in);
        Doc e("r");
        e.root->addAttributeSb(sbName, "v", 1);
        EXPECT_STREQ(sbName.getString(), c.stored);
        EXPECT_EQ(attrValue(e.root, c.stored), "v");
    }
    Doc d("r");
    d.root->addAttribute(nullptr, 3, "v", 1);
    d.root->addAttribute("x", 0, "v", 1);
    EXPECT_EQ(d.root->getNumAttributes(), 0u);
}

TEST(XmlTree, AttributesAddedAndRemoved) {
    Doc d("r");
    TreeNode *n = d.root;
    EXPECT_FALSE(n->hasAttrWithValue("x", "1"));  // no set yet
    StringBuffer out("keep");
    EXPECT_FALSE(n->getAttrValue("x", out));
    EXPECT_STREQ(out.getString(), "keep");

    n->addAttribute("x", 1, "1", 1);
    n->addAttribute("y", 1, "", 0);
    n->addAttribute("x", 1, "2", 1);
    EXPECT_EQ(attrValue(n, "x"), "1");
    EXPECT_TRUE(n->hasAttrWithValue("x", "2"));
    EXPECT_TRUE(n->hasAttrWithValue("y", ""));
    EXPECT_TRUE(n->hasAttrWithValue("y", nullptr));
    EXPECT_FALSE(n->hasAttrWithValue("y", "0"));
    EXPECT_EQ(attrValue(n, "y"), "");  // present with an empty value
    n->removeAttribute("x");
    EXPECT_EQ(attrNames(n), std::vector<std::string>{"y"});
    n->removeAttribute("absent");
    EXPECT_EQ(n->getNumAttributes(), 1u);

    struct Match {
        const char *name;
        const char *value;
        bool has;
    } matches[] = {{"x", "abc", true}, {"x", "a", false}, {"x", "ab", true}, {"X", "ab", false}};
    Doc e("r");
    e.root->addAttribute("x", 1, "ab", 2);
    e.root->addAttribute("x", 1, "abc", 3);
    for (const Match &m : matches) EXPECT_EQ(e.root->hasAttrWithValue(m.name, m.value), m.has) << m.value;

    struct Pattern {
        const char *pattern;
        bool match;
    } patterns[] = {{"a*", true}, {"*c", true}, {"abc", true}, {"", false}, {"*", true}, {"A*", false}};
    for (const Pattern &p : patterns)
        EXPECT_EQ(e.root->hasAttrMatching("x", p.pattern), p.match) << p.pattern;
    Doc f("r");
    f.root->addAttribute("x", 1, "", 0);
    EXPECT_TRUE(f.root->hasAttrMatching("x", ""));
    EXPECT_TRUE(f.root->hasAttrMatching("x", nullptr));

    // Long values take the other path through the matcher.
    std::string longValue(700, 'q');
    longValue += "end";
    f.root->addAttribute("big", 3, longValue.data(), static_cast<uint32_t>(longValue.size()));
    EXPECT_TRUE(f.root->hasAttrMatching("big", "q*end"));
    EXPECT_FALSE(f.root->hasAttrMatching("big", "q*x"));
}

// The names and values live in one C string, so a value is kept up to its
// first zero byte; the lengths then still match the stored text.
TEST(XmlTree, AttributeValueStopsAtZeroByte) {
    Doc d("r");
    d.root->addAttribute("x", 1, "ab\0cd", 5);
    d.root->addAttribute("y", 1, "\0\0", 2);
    d.root->addAttribute("z", 1, "tail", 4);
    EXPECT_EQ(attrValue(d.root, "x"), "ab");
    EXPECT_EQ(attrValue(d.root, "y"), "");
    EXPECT_EQ(attrValue(d.root, "z"), "tail");
    d.root->removeAttribute("x");
    EXPECT_EQ(attrValue(d.root, "z"), "tail");
}

TEST(XmlTree, RemoveAttributeStopsAfter101) {
    Doc d("r");
    for (int i = 0; i < 150; ++i) {
        std::string v = std::to_string(i);
        d.root->addAttribute("x", 1, v.data(), static_cast<uint32_t>(v.size()));
    }
    d.root->addAttribute("z", 1, "last", 4);
    d.root->removeAttribute("x");
    EXPECT_EQ(d.root->getNumAttributes(), 50u);
    EXPECT_EQ(attrValue(d.root, "x"), "101");  // the first 101 went, in order
    EXPECT_EQ(attrValue(d.root, "z"), "last");
}

TEST(XmlTree, ContentSetting) {
    Doc d("r");
    TreeNode *n = d.root;
    n->setContent(nullptr);
    EXPECT_EQ(n->getContentSb(), nullptr);  // a missing content stays missing
    n->setContent("");
    EXPECT_NE(n->getContentSb(), nullptr);
    EXPECT_FALSE(n->hasContent());
    n->setContent("42 apples");
    EXPECT_EQ(n->getContentInt(), 42);
    EXPECT_EQ(n->getContentLength(), 9u);
    n->setContent(nullptr);
    ASSERT_NE(n->getContentSb(), nullptr);  // stays, empty
    EXPECT_STREQ(n->getContent(), "");
}

// r(a(c), b): the order of every breadth-first search.
TEST(XmlTree, BreadthFirstOrder) {
    Doc d("r");
    TreeNode *r = d.root;
    TreeNode *a = TreeNode::createChild(r, "a");
    TreeNode *b = TreeNode::createChild(r, "b");
    TreeNode *c = TreeNode::createChild(a, "c");
    TreeNode *a2 = TreeNode::createChild(c, "a");  // deeper than b's level
    TreeNode *bc = TreeNode::createChild(b, "c");
    a->setContent("1.2.3");
    c->setContent("1.2.840");
    bc->setContent("1.2.9");
    a2->addAttribute("tag", 3, "0", 1);
    b->addAttribute("tag", 3, "3", 1);

    struct Case {
        TreeNode *from;
        const char *tag;
        TreeNode *found;
    } cases[] = {
        {r, "r", r}, {r, "a", a},  {r, "b", b},       {r, "c", c},  // c under a comes before c under b
        {a, "c", c}, {b, "c", bc}, {b, "a", nullptr}, {c, "a", a2}, {r, "zz", nullptr},
    };
    for (const Case &cs : cases) EXPECT_EQ(cs.from->searchTag(cs.tag), cs.found) << cs.tag;

    EXPECT_EQ(r->searchTagContent("c", "1.2.*"), c);
    EXPECT_EQ(r->searchTagContent("c", "*.9"), bc);
    EXPECT_EQ(r->searchTagContent("c", ""), nullptr);
    EXPECT_EQ(r->searchTagContent("r", ""), r);  // no content matches the empty pattern
    EXPECT_EQ(r->searchTagContent("r", "*"), r);
    EXPECT_EQ(r->searchTagContent(nullptr, "*"), nullptr);
    EXPECT_EQ(r->searchTagContent("c", nullptr), nullptr);
    EXPECT_EQ(r->searchTagAttr("a", "tag", "0"), a2);
    EXPECT_EQ(r->searchTagAttr("b", "tag", "3"), b);
    EXPECT_EQ(r->searchTagAttr("b", "tag", "0"), nullptr);
}

// The visiting order itself, seen through the one walk that visits every node.
TEST(XmlTree, BreadthFirstVisitOrder) {
    Doc d("r");
    TreeNode *a = TreeNode::createChild(d.root, "a");
    TreeNode *b = TreeNode::createChild(d.root, "b");
    TreeNode *c = TreeNode::createChild(a, "c");
    TreeNode *e = TreeNode::createChild(b, "e");
    TreeNode *f = TreeNode::createChild(c, "f");
    // base64 of R, A, B, C, E, F
    d.root->setContent("Ug==");
    a->setContent("QQ==");
    b->setContent("Qg==");
    c->setContent("Qw==");
    e->setContent("RQ==");
    f->setContent("Rg==");
    DataBuffer out;
    d.root->appendBase64Contents(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), "RABCEF");
    out.clear();
    a->appendBase64Contents(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), "ACF");
}

TEST(XmlTree, ChildLookups) {
    Doc d("r");
    TreeNode *b1 = TreeNode::createChild(d.root, "b");
    TreeNode *c = TreeNode::createChild(d.root, "c");
    TreeNode *b2 = TreeNode::createChild(d.root, "b");
    c->setContent("x");
    EXPECT_EQ(d.root->getNthChildWithTag(1, "b"), b2);
    EXPECT_EQ(d.root->getNthChildWithTag(0, "b"), b1);
    EXPECT_EQ(d.root->getNthChildWithTag(2, "b"), nullptr);
    EXPECT_EQ(d.root->getNthChildWithTag(-1, "b"), nullptr);
    EXPECT_EQ(d.root->findChildWithTag("c"), c);
    EXPECT_TRUE(d.root->hasChildWithTag("b"));
    EXPECT_FALSE(d.root->hasChildWithTag("B"));
    EXPECT_EQ(d.root->getNthChildWithContent(0, "x"), c);
    EXPECT_EQ(d.root->getNthChildWithContent(0, ""), b1);  // no content is the empty content
    EXPECT_EQ(d.root->getNthChildWithContent(1, ""), b2);
    EXPECT_EQ(d.root->getNthChildWithContent(0, nullptr), nullptr);
    EXPECT_EQ(d.root->getChild(3), nullptr);
    EXPECT_EQ(d.root->getChild(-1), nullptr);
    EXPECT_EQ(b1->getNextSibling(), c);
    EXPECT_EQ(c->getPrevSibling(), b1);
    EXPECT_EQ(b2->getNextSibling(), nullptr);
    EXPECT_EQ(b2->getDocRoot(), d.root);
}

TEST(XmlTree, AppendChildRefusals) {
    Doc d("r");
    TreeNode *a = TreeNode::createChild(d.root, "a");
    TreeNode *b = TreeNode::createChild(d.root, "b");
    EXPECT_FALSE(TreeNode::appendChild(d.root, a));  // already in this document
    EXPECT_FALSE(TreeNode::appendChild(b, a));       // has another parent
    EXPECT_FALSE(TreeNode::appendChild(a, d.root));  // same document (would be a cycle)
    EXPECT_EQ(d.root->getNumChildren(), 2);
}

// Reference counts across detach and append, as the document handles use them.
TEST(XmlTree, ReferenceCountsOnDetachAndAppend) {
    TreeNode *r = TreeNode::createRoot("r");
    TreeNode *a = TreeNode::createChild(r, "a");
    TreeNode *leaf = TreeNode::createChild(a, "leaf");
    r->incRefCount();
    a->incRefCount();
    leaf->incRefCount();
    EXPECT_EQ(r->getTreeRefCount(), 3);
    EXPECT_EQ(a->sumSubtreeRefCounts(), 2);

    ASSERT_TRUE(a->detachFromParent());
    EXPECT_EQ(r->getTreeRefCount(), 1);
    EXPECT_EQ(a->getTreeRefCount(), 2);
    EXPECT_EQ(leaf->getTreeRefCount(), 2);
    EXPECT_EQ(a->getParent(), nullptr);
    EXPECT_EQ(a->getNextSibling(), nullptr);
    EXPECT_EQ(a->getDocRoot(), a);
    EXPECT_EQ(leaf->getDocRoot(), a);
    EXPECT_EQ(r->getNumChildren(), 0);
    EXPECT_TRUE(r->hasChildList());  // the list stays, empty
    EXPECT_FALSE(a->detachFromParent());

    // Appending a's document into r's moves its count along.
    ASSERT_TRUE(TreeNode::appendChild(r, a));
    EXPECT_EQ(r->getTreeRefCount(), 3);
    EXPECT_EQ(leaf->getTreeInfo(), r->getTreeInfo());

    // Releases in the pattern of a handle: dec, then destroy at zero.
    EXPECT_TRUE(leaf->decRefCount());
    EXPECT_TRUE(a->decRefCount());
    EXPECT_EQ(r->getTreeRefCount(), 1);
    EXPECT_FALSE(a->decRefCount());      // its own count is already 0
    EXPECT_EQ(r->getTreeRefCount(), 0);  // but the document's fell
    EXPECT_FALSE(r->decRefCount());
    EXPECT_EQ(r->getTreeRefCount(), 0);  // never below 0
    r->destroyTree();
}

TEST(XmlTree, DetachingTheLastReferencesDestroysTheRest) {
    TreeNode *r = TreeNode::createRoot("r");
    TreeNode *a = TreeNode::createChild(r, "a");
    TreeNode::createChild(r, "b");
    TreeNode::createChild(a, "c");
    a->incRefCount();
    a->incRefCount();
    ASSERT_TRUE(a->detachFromParent());  // r and b go with the old document
    EXPECT_EQ(a->getTreeRefCount(), 2);
    EXPECT_EQ(a->getNumChildren(), 1);
    a->destroyTree();  // LeakSanitizer checks that nothing was lost
}

TEST(XmlTree, DetachTable) {
    // counts: old document total, references in the detached subtree.
    struct Case {
        int rootRefs, nodeRefs, childRefs;
        int oldLeft, newCount;
    } cases[] = {{1, 2, 0, 1, 2}, {0, 1, 1, 0, 2}, {3, 0, 0, 3, 0}, {1, 0, 1, 1, 1}};
    for (const Case &c : cases) {
        TreeNode *r = TreeNode::createRoot("r");
        TreeNode *n = TreeNode::createChild(r, "n");
        TreeNode *k = TreeNode::createChild(n, "k");
        for (int i = 0; i < c.rootRefs; ++i) r->incRefCount();
        for (int i = 0; i < c.nodeRefs; ++i) n->incRefCount();
        for (int i = 0; i < c.childRefs; ++i) k->incRefCount();
        ASSERT_TRUE(n->detachFromParent());
        EXPECT_EQ(n->getTreeRefCount(), c.newCount);
        if (c.oldLeft > 0) {
            EXPECT_EQ(r->getTreeRefCount(), c.oldLeft);
            r->destroyTree();
        }
        n->destroyTree();
    }
}

TEST(XmlTree, DocumentEncoding) {
    Doc d("r");
    StringBuffer enc;
    bool found = true;
    d.root->getDocEncoding(enc, found);
    EXPECT_FALSE(found);
    d.root->setDocEncoding("utf-8");
    TreeNode *decl = d.root->getTreeInfo()->m_declaration;
    ASSERT_NE(decl, nullptr);
    EXPECT_STREQ(decl->getTag(), "xml");
    EXPECT_EQ(attrNames(decl), (std::vector<std::string>{"version", "encoding"}));
    EXPECT_EQ(attrValue(decl, "version"), "1.0");
    d.root->setDocEncoding("iso-8859-1");
    EXPECT_EQ(attrNames(decl), (std::vector<std::string>{"version", "encoding"}));
    EXPECT_EQ(attrValue(decl, "encoding"), "iso-8859-1");
    d.root->setDefaultEncoding("utf-8");  // present: unchanged
    EXPECT_EQ(attrValue(decl, "encoding"), "iso-8859-1");
    d.root->setDocEncoding(nullptr);
    EXPECT_EQ(attrNames(decl), (std::vector<std::string>{"version"}));
    d.root->setDefaultEncoding("utf-8");
    EXPECT_EQ(attrValue(decl, "encoding"), "utf-8");

    d.root->setDocDoctype("<!DOCTYPE r>");
    d.root->setDocPiText("<?pi x?>");
    EXPECT_STREQ(d.root->getTreeInfo()->m_doctype->getString(), "<!DOCTYPE r>");
    d.root->setDocDoctype("");
    EXPECT_EQ(d.root->getTreeInfo()->m_doctype, nullptr);
}

TEST(XmlTree, AppendBase64Contents) {
    Doc d("r");
    d.root->setContent("QUJD");
    DataBuffer out;
    d.root->appendBase64Contents(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), "ABC");

    // With src="ext" a short content indexes the external list.
    ExtPtrArray ext;
    ext.setOwnsObjects(true);
    DataBuffer *first = DataBuffer::createNewObject();
    first->append("first", 5);
    DataBuffer *second = DataBuffer::createNewObject();
    second->append("second", 6);
    ext.appendPtr(first);
    ext.appendPtr(second);
    Doc e("r");
    TreeNode *a = TreeNode::createChild(e.root, "a");
    a->setContent("1");
    a->addAttribute("src", 3, "ext", 3);
    TreeNode *b = TreeNode::createChild(e.root, "b");
    b->setContent("7");  // out of range: nothing
    b->addAttribute("src", 3, "ext", 3);
    TreeNode *c = TreeNode::createChild(e.root, "c");
    c->setContent("WFla");  // XYZ
    out.clear();
    e.root->appendBase64Contents(out, &ext);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData()), out.getSize()), "secondXYZ");
    // Without the list, the same node's content is decoded as base64 instead.
    out.clear();
    a->appendBase64Contents(out, nullptr);
    EXPECT_EQ(out.getSize(), 0u);  // "1" decodes to nothing
}

TEST(XmlTree, InvalidMarkerIsNoNode) {
    Doc d("r");
    TreeNode *a = TreeNode::createChild(d.root, "a");
    TreeNode::createChild(a, "inner");
    a->setMarkerForTest(0x00);
    EXPECT_EQ(d.root->searchTag("inner"), nullptr);  // a is not walked into
    a->setMarkerForTest(TreeNode::kMarker);
    EXPECT_NE(d.root->searchTag("inner"), nullptr);
}

TEST(XmlTree, DeepAndWideTreesAreFreedWithoutRecursion) {
    const int depth = getenv("VELBRIN_SANITIZED") ? 200000 : 1000000;
    TreeNode *root = TreeNode::createRoot("d");
    TreeNode *cur = root;
    for (int i = 0; i < depth; ++i) {
        cur = TreeNode::createChild(cur, "d");
        ASSERT_NE(cur, nullptr);
    }
    cur->incRefCount();
    EXPECT_EQ(root->sumSubtreeRefCounts(), 1);
    EXPECT_EQ(root->searchTag("none"), nullptr);
    root->destroyTree();

    TreeNode *wide = TreeNode::createRoot("w");
    for (int i = 0; i < 100000; ++i) TreeNode::createChild(wide, "c");
    EXPECT_EQ(wide->getNumChildren(), 100000);
    wide->destroyTree();
}

}  // namespace
