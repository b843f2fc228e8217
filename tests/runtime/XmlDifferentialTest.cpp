/*
 * Checks the XML parser and the serialiser against two independent programs. The first test writes
 * seeded random documents, hands them to Python's ElementTree in one batch and compares the two
 * renderings document by document. The second goes the other way: it builds trees through the node
 * API, serialises them, parses the result back and gives the files to xmllint. DocGen serves both,
 * with whole documents for the first and just names and texts for the second. The seeds are fixed,
 * so a failing document comes up again on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/StringBuffer.h"
#include "runtime/ClsXml.h"
#include "runtime/TreeNode.h"
#include "tests/runtime/XmlTestUtil.h"
#include "tests/support/Oracle.h"

namespace {

using xmltest::Parsed;

// Random well-formed documents: valid names, unique attribute names, text
// with the five entities, raw quotes and '>', and multi-byte UTF-8. An
// element holds either text or children (the tree model keeps one content).
class DocGen {
public:
    explicit DocGen(uint32_t seed) : m_rng(seed) {}

    // The generator state runs on from call to call, so successive documents differ; only the node
    // count starts afresh. The declaration has to come before the comment because XML allows it
    // solely at the very start.
    std::string document() {
        std::string out;
        if (pick(2) == 0) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        if (pick(3) == 0) out += "<!-- generated -->\n";
        m_nodes = 0;
        element(out, 0);
        return out;
    }

    // The first character comes from the smaller set because an XML name may not begin with a
    // digit, '-' or '.'. With the 0 to 19 characters that follow, a name is 1 to 20 long.
    std::string name() {
        static const char first[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
        static const char rest[] = "abcdefghijklmnopqrstuvwxyz0123456789-_.";
        // The - 1 keeps the array's closing zero out of the draw; a zero byte would also split the
        // batch sent to Python.
        std::string s(1, first[pick(sizeof(first) - 1)]);
        int len = pick(20);  // long names take the heap path
        for (int i = 0; i < len; ++i) s += rest[pick(sizeof(rest) - 1)];
        return s;
    }

    // Text without leading or trailing whitespace; escaped for element text
    // or an attribute value in double quotes.
    std::string text(bool forAttr, std::string &plain) {
        static const char *const pieces[] = {
            "a", "b", "Z", "9", " ", "-", ".", ",", ";", "'", "\xC3\xA9", "\xE2\x82\xAC", "\xE6\xBC\xA2",
            "(", ")", "=", "/", "#"};
        // The last pair tests single decoding: "&amp;lt;" must become "&lt;", and a reader that
        // unescapes twice would yield "<".
        static const struct {
            const char *escaped;
            const char *plain;
        } entities[] = {{"&lt;", "<"},    {"&gt;", ">"},   {"&amp;", "&"},
                        {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;lt;", "&lt;"}};
        std::string out;
        plain.clear();
        int len = 1 + pick(12);
        for (int i = 0; i < len; ++i) {
            // 0 to 17 index the 18 pieces, 18 to 22 take an entity and 23 a raw character. Adding
            // a piece means moving these bounds too.
            int k = pick(24);
            if (k < 18) {
                std::string p = pieces[k];
                // Both sides strip element text before comparing, so a space at either end would
                // make the expected content ambiguous.
                if ((i == 0 || i == len - 1) && p == " ") p = "x";
                out += p;
                plain += p;
            } else if (k < 23) {
                const auto &e = entities[pick(6)];
                out += e.escaped;
                plain += e.plain;
            } else if (!forAttr) {
                // A raw double quote is legal in element text but would end an attribute value,
                // hence the '>' in the other branch.
                out += "\"";
                plain += "\"";
            } else {
                out += ">";
                plain += ">";
            }
        }
        return out;
    }

private:
    // Gives 0 to n - 1; n must be above zero. The engine's sequence is fixed by the C++ standard
    // and the plain modulo keeps it so, whereas the library's distributions may differ between
    // platforms.
    int pick(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }

    void element(std::string &out, int depth) {
        ++m_nodes;
        std::string tag = name();
        std::string indent(static_cast<size_t>(depth) * 2, ' ');
        out += indent + "<" + tag;
        std::vector<std::string> used;
        int attrs = pick(4);
        for (int i = 0; i < attrs; ++i) {
            std::string n = name();
            bool dup = false;
            for (const auto &u : used) dup = dup || u == n;
            // A repeated attribute name is a well-formedness error, and one such document would
            // make Python's whole run fail.
            if (dup) continue;
            used.push_back(n);
            std::string plain;
            out += " " + n + "=\"" + text(true, plain) + "\"";
        }
        // Kinds 0 and 1 are leaves, so from depth 7 on, or past 60 nodes, the recursion dies out.
        // Siblings already promised by a parent are still written, so a document can end up with
        // somewhat more than 60 nodes.
        int kind = depth >= 7 || m_nodes > 60 ? pick(2) : pick(4);
        if (kind == 0) {
            out += pick(2) ? "/>\n" : "></" + tag + ">\n";
        } else if (kind == 1) {
            std::string plain;
            std::string t = text(false, plain);
            // A section holds the decoded text, since entities are not expanded inside it. No
            // piece contains ']', so the text cannot close the section early.
            if (pick(5) == 0) t = "<![CDATA[" + plain + "]]>";
            out += ">" + t + "</" + tag + ">\n";
        } else {
            out += ">\n";
            int kids = 1 + pick(4);
            for (int i = 0; i < kids; ++i) element(out, depth + 1);
            out += indent + "</" + tag + ">\n";
        }
    }

    std::mt19937 m_rng;
    int m_nodes = 0;
};

// Python's own parser renders the same compact form as xmltest::render.
const char kEtreeRender[] = R"PY(
import sys, xml.etree.ElementTree as ET
def render(e):
    s = e.tag
    if e.attrib:
        s += '[' + ','.join(k + '=' + v for k, v in e.attrib.items()) + ']'
    t = (e.text or '').strip()
    if t:
        s += '{' + t + '}'
    kids = list(e)
    if kids:
        s += '(' + ' '.join(render(k) for k in kids) + ')'
    return s
docs = sys.stdin.buffer.read().split(b'\0')
sys.stdout.write('\n'.join(render(ET.fromstring(d)) for d in docs))
)PY";

// CDATA sections are marked in our rendering; Python does not see them.
std::string withoutCdataMarks(std::string s) {
    // DocGen puts neither '!' nor '{' into names or texts, so this pair can only be a mark. The
    // brace stays and the search resumes where the mark stood.
    for (size_t p = s.find("!{"); p != std::string::npos; p = s.find("!{", p)) s.erase(p, 1);
    return s;
}

TEST(XmlDifferential, TreesEqualPythonsParser) {
    if (!testsupport::haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    DocGen gen(20261227);
    std::vector<std::string> docs;
    std::string batch;
    for (int i = 0; i < 60; ++i) {
        docs.push_back(gen.document());
        // The separator goes between documents, not after the last: Python's split would otherwise
        // give an empty final document, which its parser rejects.
        if (i > 0) batch += '\0';
        batch += docs.back();
    }
    auto r = testsupport::runPython(kEtreeRender, testsupport::toBytes(batch));
    ASSERT_EQ(r.exitCode, 0);
    std::string expected = testsupport::toString(r.out);
    // Generated text holds no line break, so 60 documents give 59. Any other count would pair
    // trees with the wrong documents below.
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n') + 1, static_cast<long>(docs.size()));
    size_t start = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        size_t end = expected.find('\n', start);
        std::string want = expected.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end + 1;
        // Trimming is on to match the strip() in the Python renderer.
        Parsed p(docs[i], true);
        ASSERT_NE(p.root, nullptr) << docs[i];
        EXPECT_EQ(withoutCdataMarks(p.tree()), want) << docs[i];
    }
}

// Random trees built through the node API: our serialisation is accepted by
// xmllint and parses back to the same tree.
TEST(XmlDifferential, SerialisationIsWellFormedAndRoundTrips) {
    // Looked up here but acted on at the end, so the round trip is still checked where xmllint is
    // missing.
    bool lint = testsupport::haveProgram("xmllint");
    std::mt19937 rng(77);
    DocGen names(5);
    std::string dir = testsupport::makeTempDir("xmllint");
    std::string files;
    for (int d = 0; d < 40; ++d) {
        TreeNode *root = TreeNode::createRoot(names.name().c_str());
        // Nodes that may still get children. A node given text is not added, as an element here
        // holds either text or children.
        std::vector<TreeNode *> open{root};
        for (int i = 0; i < 80; ++i) {
            TreeNode *parent = open[rng() % open.size()];
            if (parent->hasContent()) continue;
            TreeNode *n = TreeNode::createChild(parent, names.name().c_str());
            int attrs = static_cast<int>(rng() % 3);
            for (int a = 0; a < attrs; ++a) {
                std::string plain;
                // The escaped form is dropped: the API takes the plain value, and escaping it is
                // the serialiser's job under test.
                names.text(true, plain);
                // The index as last character keeps the names within one element distinct.
                std::string an = names.name() + std::to_string(a);
                n->addAttribute(an.c_str(), static_cast<uint32_t>(an.size()), plain.data(),
                                static_cast<uint32_t>(plain.size()));
            }
            if (rng() % 3 == 0) {
                std::string plain;
                names.text(false, plain);
                n->setContent(plain.c_str());
            } else {
                open.push_back(n);
            }
        }
        ClsXml *x = ClsXml::createForNode(root);
        ASSERT_NE(x, nullptr);
        StringBuffer out;
        ASSERT_TRUE(x->getXml(out));
        std::string path = dir + "/doc" + std::to_string(d) + ".xml";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // xmllint reads it.
        std::ofstream(path, std::ios::binary) << out.getString();
        files += " " + path;

        Parsed back(out.getString(), false);
        // Reads the original tree, so it has to come before the handle is deleted.
        EXPECT_EQ(back.tree(), xmltest::render(root)) << out.getString();
        delete x;  // the handle's reference was the document's only one
    }
    if (!lint) GTEST_SKIP() << "xmllint missing";
    auto r = testsupport::runOracle("xmllint --noout" + files + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << testsupport::toString(r.out);
}

}  // namespace
