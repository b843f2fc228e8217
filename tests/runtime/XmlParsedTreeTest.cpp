// Parsed documents edited through the tree's public operations: nodes removed
// one by one, subtrees detached and moved between documents, and detached
// parts outliving the document they were parsed into.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/StringBuffer.h"
#include "runtime/TreeInfo.h"
#include "runtime/TreeNode.h"
#include "tests/runtime/XmlTestUtil.h"

namespace {

using xmltest::Parsed;
using xmltest::render;

// A parsed document with one reference on its root, as a document handle
// holds it: detaching a part then leaves the rest of the document alive.
TreeNode *parse(const std::string &text) {
    StringBuffer sb;
    sb.appendN(text.data(), static_cast<uint32_t>(text.size()));
    TreeNode *root = nullptr;
    if (!TreeNode::parseXmlText(sb, nullptr, &root, true) || root == nullptr) return nullptr;
    root->incRefCount();
    return root;
}

// Every link of the subtree agrees with the child lists, and every node
// shares the top's record.
::testing::AssertionResult linksAgree(const TreeNode *top) {
    std::vector<const TreeNode *> work{top};
    while (!work.empty()) {
        const TreeNode *n = work.back();
        work.pop_back();
        if (n->getTreeInfo() != top->getTreeInfo())
            return ::testing::AssertionFailure() << n->getTag() << ": another record";
        const int32_t k = n->getNumChildren();
        for (int32_t i = 0; i < k; ++i) {
            const TreeNode *c = n->getChild(i);
            if (c == nullptr || c->getParent() != n)
                return ::testing::AssertionFailure() << n->getTag() << " child " << i << ": parent";
            if (c->getPrevSibling() != (i > 0 ? n->getChild(i - 1) : nullptr) ||
                c->getNextSibling() != (i + 1 < k ? n->getChild(i + 1) : nullptr))
                return ::testing::AssertionFailure() << n->getTag() << " child " << i << ": siblings";
            work.push_back(c);
        }
    }
    return ::testing::AssertionSuccess();
}

// Parses and frees other documents, so that memory freed too early is
// written over before the survivors are read again.
void churn() {
    std::string text = "<z>";
    for (int i = 0; i < 400; ++i) text += "<y a=\"1\">overwritten overwritten overwritten</y>";
    text += "</z>";
    for (int i = 0; i < 5; ++i) {
        TreeNode *t = parse(text);
        ASSERT_NE(t, nullptr);
        t->destroyTree();
    }
}

const std::string kLong(120, 'L');  // a content beyond a byte string's inline room

std::string docText() {
    return "<r><a x=\"1\">one</a><b><c>two</c><d y=\"&lt;\">" + kLong +
           "</d><e/></b><f>three &amp; four</f><g><h/></g></r>";
}

TEST(XmlParsedTree, DetachedSubtreeOutlivesItsDocument) {
    TreeNode *doc = parse(docText());
    ASSERT_NE(doc, nullptr);
    TreeNode *b = doc->getChild(1);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->detachFromParent());
    EXPECT_EQ(render(doc), "r(a[x=1]{one} f{three & four} g(h))");
    EXPECT_TRUE(linksAgree(doc));
    const std::string detached = "b(c{two} d[y=<]{" + kLong + "} e)";
    EXPECT_EQ(render(b), detached);
    EXPECT_TRUE(linksAgree(b));

    doc->destroyTree();
    churn();
    EXPECT_EQ(render(b), detached);

    // The survivor is a document like any other: it takes edits and new nodes.
    b->getChild(0)->setContent(
        "changed and now longer than the inline room of a byte string, by some margin");
    b->getChild(1)->setTag("a_tag_long_enough_for_the_heap");
    b->getChild(2)->addAttribute("z", 1, "9", 1);
    for (int i = 0; i < 20; ++i) ASSERT_NE(TreeNode::createChild(b, "n"), nullptr);
    ASSERT_NE(TreeNode::createChild(b->getChild(2), "under_e"), nullptr);
    EXPECT_EQ(b->getNumChildren(), 23);
    EXPECT_TRUE(linksAgree(b));
    EXPECT_EQ(std::string(b->getChild(0)->getContent()),
              "changed and now longer than the inline room of a byte string, by some margin");
    EXPECT_EQ(std::string(b->getChild(1)->getTag()), "a_tag_long_enough_for_the_heap");
    EXPECT_EQ(render(b->getChild(2)), "e[z=9](under_e)");
    churn();
    EXPECT_EQ(render(b->getChild(1)), "a_tag_long_enough_for_the_heap[y=<]{" + kLong + "}");
    b->destroyTree();
}

TEST(XmlParsedTree, SubtreesMoveBetweenParsedDocuments) {
    TreeNode *one = parse(docText());
    TreeNode *two = parse("<s><t>x</t></s>");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    TreeNode *b = one->getChild(1);
    TreeNode *g = one->getChild(3);
    ASSERT_TRUE(b->detachFromParent());
    ASSERT_TRUE(TreeNode::appendChild(two->getChild(0), b));
    ASSERT_TRUE(g->detachFromParent());
    ASSERT_TRUE(TreeNode::appendChild(two, g));
    one->destroyTree();
    churn();
    EXPECT_EQ(render(two), "s(t{x}(b(c{two} d[y=<]{" + kLong + "} e)) g(h))");
    EXPECT_TRUE(linksAgree(two));
    EXPECT_EQ(b->getDocRoot(), two);

    // Out again, and the second document goes first this time.
    TreeNode *d = b->getChild(1);
    ASSERT_TRUE(d->detachFromParent());
    two->destroyTree();
    churn();
    EXPECT_EQ(render(d), "d[y=<]{" + kLong + "}");
    d->destroyTree();
}

// Children of a parsed node removed one at a time from the front, the back
// and the middle, then new children added to the list the parser made.
TEST(XmlParsedTree, ChildrenRemovedOneByOneAndAdded) {
    std::string text = "<r>";
    for (int i = 0; i < 12; ++i)
        text += "<c" + std::to_string(i) + ">" + std::to_string(i) + "</c" + std::to_string(i) + ">";
    text += "</r>";
    TreeNode *r = parse(text);
    ASSERT_NE(r, nullptr);
    std::vector<int> left;
    for (int i = 0; i < 12; ++i) left.push_back(i);
    const int order[] = {5, 0, 10, 9, 1, 3, 11};  // as indexes into what is left
    for (int pick : order) {
        int idx = pick % static_cast<int>(left.size());
        TreeNode *gone = r->getChild(idx);
        ASSERT_NE(gone, nullptr);
        ASSERT_TRUE(gone->detachFromParent());
        gone->destroyTree();
        left.erase(left.begin() + idx);
        ASSERT_EQ(r->getNumChildren(), static_cast<int32_t>(left.size()));
        for (size_t i = 0; i < left.size(); ++i)
            EXPECT_EQ(std::string(r->getChild(static_cast<int32_t>(i))->getContent()),
                      std::to_string(left[i]));
        EXPECT_TRUE(linksAgree(r));
    }
    for (int i = 0; i < 700; ++i) ASSERT_NE(TreeNode::createChild(r, "more"), nullptr);
    ASSERT_EQ(r->getNumChildren(), static_cast<int32_t>(left.size()) + 700);
    for (size_t i = 0; i < left.size(); ++i)
        EXPECT_EQ(std::string(r->getChild(static_cast<int32_t>(i))->getContent()), std::to_string(left[i]));
    EXPECT_TRUE(linksAgree(r));
    r->destroyTree();
}

// Large parsed child lists keep document order and their links.
TEST(XmlParsedTree, WideParsedListsKeepOrder) {
    std::string text = "<r>";
    for (int i = 0; i < 3000; ++i) text += "<k>" + std::to_string(i) + "</k>";
    text += "<w>";
    for (int i = 0; i < 130; ++i) text += "<j/>";
    text += "</w></r>";
    Parsed p(text, true);
    ASSERT_NE(p.root, nullptr);
    ASSERT_EQ(p.root->getNumChildren(), 3001);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(std::string(p.root->getChild(i)->getContent()), std::to_string(i));
    EXPECT_EQ(p.root->getChild(3000)->getNumChildren(), 130);
    EXPECT_TRUE(linksAgree(p.root));
}

// The text ends at its first zero byte wherever that stands.
TEST(XmlParsedTree, ZeroByteEndsTheText) {
    const std::string full = "<?xml version=\"1.0\"?><r a=\"v\"><s>text</s><![CDATA[cd]]><!-- c --><t/></r>";
    for (size_t at = 0; at <= full.size(); ++at) {
        std::string cut = full.substr(0, at);
        std::string withZero = cut + std::string(1, '\0') + full.substr(at) + "<after>x</after>";
        Parsed a(cut, true);
        Parsed b(withZero, true);
        EXPECT_EQ(a.ok, b.ok) << at;
        EXPECT_EQ(a.tree(), b.tree()) << at;
    }
}

// Detached parts of one parsed document destroyed on several threads while
// the document itself goes on another.
TEST(XmlParsedTreeThreads, DetachedPartsDestroyedOnOtherThreads) {
    std::string text = "<r>";
    for (int i = 0; i < 64; ++i) text += "<p><q>deep</q><q>er</q></p>";
    text += "</r>";
    for (int round = 0; round < 10; ++round) {
        TreeNode *r = parse(text);
        ASSERT_NE(r, nullptr);
        std::vector<TreeNode *> parts;
        for (int i = 0; i < 8; ++i) {
            TreeNode *p = r->getChild(i * 7);
            ASSERT_TRUE(p->detachFromParent());
            parts.push_back(p);
        }
        std::vector<std::thread> threads;
        for (TreeNode *p : parts) threads.emplace_back([p] { p->destroyTree(); });
        r->destroyTree();
        for (std::thread &t : threads) t.join();
    }
}

}  // namespace
