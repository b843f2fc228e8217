#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/StringBuffer.h"
#include "core/XString.h"
#include "runtime/ClsXml.h"
#include "runtime/LogNull.h"
#include "runtime/TreeNode.h"
#include "tests/runtime/XmlTestUtil.h"

namespace {

using xmltest::Parsed;

// Every construct the reader knows, so that cuts and mutations land in each.
const char kSample[] =
    "<?xml version='1.0' encoding=\"utf-8\" standalone='yes'?>\n"
    "<?xml-stylesheet href=\"a.xsl\" type='text/xsl'?>\n"
    "<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r a CDATA #IMPLIED>]>\n"
    "<?pi data?>\n"
    "<!-- comment -->\n"
    "<r a=\"1&amp;2\" b='x' c=unq d>\n"
    "  <x>t &lt;&gt;&quot;&apos; <![CDATA[c<]]]]>d</x>\n"
    "  <y/><z   />< w>text</ w>\n"
    "  <e></e ><f>one<g/>two</f>\n"
    "</r>\n";

// Parses, and when a tree comes out, writes it and reads the result again.
// The second reading need not give a tree: a tag the cleaning kept, such as
// "!--" from "< !--", reads back as markup of another kind.
void exercise(const std::string &text) {
    for (bool trim : {false, true}) {
        LogNull log;
        Parsed p(text, trim, &log);
        ASSERT_TRUE(p.ok);
        if (p.root == nullptr) continue;
        StringBuffer out;
        TreeNode::serialize(p.root, out, 0, 0);
        Parsed again(out.getString(), trim, &log);
        ASSERT_TRUE(again.ok);
    }
}

TEST(XmlRobustness, EveryTruncation) {
    std::string sample = kSample;
    for (size_t n = 0; n <= sample.size(); ++n) exercise(sample.substr(0, n));
}

TEST(XmlRobustness, RandomMutations) {
    std::mt19937 rng(4242);
    const char alphabet[] = "<>/!?-[]&;=\"' \t\r\nabcxyz\x80\xff";
    std::string sample = kSample;
    const int rounds = getenv("VELBRIN_SANITIZED") ? 400 : 3000;
    for (int i = 0; i < rounds; ++i) {
        std::string s = sample;
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            size_t at = rng() % (s.size() + 1);
            char ch = alphabet[rng() % (sizeof(alphabet) - 1)];
            switch (rng() % 3) {
                case 0:
                    s.insert(at, 1, ch);
                    break;
                case 1:
                    if (at < s.size()) s.erase(at, 1);
                    break;
                default:
                    if (at < s.size()) s[at] = ch;
                    break;
            }
        }
        exercise(s);
    }
}

TEST(XmlRobustness, RandomPaths) {
    ClsXml x;
    ASSERT_TRUE(x.loadXml("<r><a t=\"1\"><b>1.2</b><b/></a><c>z</c></r>", true, *x.getLog()));
    const char *const pieces[] = {"a",        "b",      "c",   "..",  "/T/b", "/C/b,1.*", "/C/b",
                                  "/A/a,t,1", "/A/a,t", "[0]", "[1]", "[-3]", "b[ 1]",    "{z}",
                                  "{",        "}",      "",    "*",   "$",    "(t)",      "(t"};
    std::mt19937 rng(99);
    LogNull log;
    for (int i = 0; i < 3000; ++i) {
        std::string path;
        int steps = static_cast<int>(rng() % 5);
        for (int s = 0; s <= steps; ++s) {
            if (s > 0) path += '|';
            path += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
        }
        XString out;
        x.VelbrinXmlPath(path.c_str(), out, log);
        ASSERT_NE(x.getValidNode(), nullptr) << path;
    }
}

}  // namespace
