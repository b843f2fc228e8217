// libFuzzer target over the XML document: the text is parsed (trimmed or
// not), then a short script from the input's first bytes moves handles over
// the tree, edits tags, contents and attributes, adds children, detaches
// subtrees into documents of their own, moves them under other nodes and
// drops handles in any order, serialising and parsing again on the way. The
// nodes of a parsed document share arena blocks, so a detached subtree that
// outlives its first document, or a handle let go early, is what this
// exercises.
//
// Input: byte 0 is the script's length n (modulo 64), bytes 1..n the script,
// the rest the XML text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/StringBuffer.h"
#include "core/XString.h"
#include "runtime/ClsXml.h"
#include "runtime/LogNull.h"
#include "runtime/TreeNode.h"

namespace {

const int kMaxHandles = 6;
const char *const kTags[] = {"a", "b", "x:y", "", "unnamed", "long-tag-name-past-the-inline-room"};
const char *const kTexts[] = {"", "text", "a<b&c>\"d'", "]]>", "12345", "  spaced  "};
const char *const kPaths[] = {"*", "a|*", "a|b|*", "..|*", "a[1]|*", "$"};

struct Handles {
    ClsXml *h[kMaxHandles] = {};
    int n = 0;

    ~Handles() {
        for (int i = 0; i < n; ++i) delete h[i];
    }
    ClsXml *at(uint8_t b) const { return n == 0 ? nullptr : h[b % n]; }
    void add(ClsXml *x) {
        if (x == nullptr) return;
        if (n == kMaxHandles) {
            delete x;
            return;
        }
        h[n++] = x;
    }
    void drop(uint8_t b) {
        if (n == 0) return;
        int i = b % n;
        delete h[i];
        h[i] = h[--n];
    }
};

// A node's document serialises the same way twice in a row.
void serialiseAndReparse(ClsXml &x, bool trim) {
    StringBuffer a, b;
    if (!x.getXml(a)) return;
    x.getXml(b);
    if (!a.equalsSb(b)) std::abort();
    TreeNode *again = nullptr;
    LogNull log;
    TreeNode::parseXmlText(a, &log, &again, trim);
    if (again != nullptr) {
        StringBuffer c;
        TreeNode::serialize(again, c, 0, 0);
        again->destroyTree();
    }
}

void runStep(Handles &hs, uint8_t op, uint8_t arg, bool trim, const StringBuffer &text) {
    ClsXml *x = hs.at(arg);
    if (x == nullptr) return;
    TreeNode *node = x->getValidNode();
    LogNull log;
    switch (op % 16) {
        case 0:
            serialiseAndReparse(*x, trim);
            break;
        case 1:
            x->getChild2(arg >> 3);
            break;
        case 2:
            if (!x->nextSibling2()) x->getParent2();
            break;
        case 3:
            x->getRoot2();
            break;
        case 4:
            hs.add(x->getChild(arg >> 3));
            break;
        case 5:
            hs.add(x->getSelf());
            break;
        case 6:
            x->setTag(kTags[arg % 6]);
            break;
        case 7:
            if (node != nullptr) {
                node->setContent(kTexts[arg % 6]);
                node->setCdata(arg & 8);
            }
            break;
        case 8:
            // A child whose content is a piece of the input itself.
            if (node != nullptr) {
                StringBuffer piece;
                piece.appendN(text.getString(), text.getSize() < arg ? text.getSize() : arg);
                hs.add(x->newChild(kTags[arg % 6], piece.getString()));
            }
            break;
        case 9:
            if (node != nullptr) {
                StringBuffer name(kTags[arg % 6]);
                node->addAttributeSb(name, kTexts[(arg >> 3) % 6], (uint32_t)std::strlen(kTexts[(arg >> 3) % 6]));
                if (arg & 1) node->removeAttribute(kTags[(arg >> 1) % 6]);
            }
            break;
        case 10:
            if (node != nullptr && node->getParent() != nullptr) {
                TreeNode *parent = node->getParent();
                const int32_t before = parent->getNumChildren();
                // The document left behind goes when no handle holds a node
                // of it any more; only a kept one can be looked at again.
                const bool kept = parent->getTreeRefCount() > node->sumSubtreeRefCounts();
                if (node->detachFromParent()) {
                    if (node->getParent() != nullptr || node->getDocRoot() != node ||
                        (kept && parent->getNumChildren() != before - 1))
                        std::abort();
                }
            }
            break;
        case 11: {
            ClsXml *other = hs.at(arg >> 3);
            if (other != nullptr) x->addChildTree(*other);
            break;
        }
        case 12:
            hs.drop(arg);
            break;
        case 13: {
            XString out;
            x->VelbrinXmlPath(kPaths[arg % 6], out, log);
            break;
        }
        case 14:
            if (node != nullptr) {
                node->searchTag(kTags[arg % 6]);
                node->searchTagContent(kTags[arg % 6], "*t*");
                StringBuffer v;
                node->getAttrValue(kTags[(arg >> 3) % 6], v);
                node->getContentInt();
            }
            break;
        default:
            hs.add(x->appendNewChild(kTags[arg % 6], kTexts[(arg >> 3) % 6]));
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    const size_t n = data[0] % 64;
    if (size < 1 + n) return 0;
    const uint8_t *script = data + 1;
    const bool trim = n > 0 && (script[0] & 0x80);
    StringBuffer text;
    text.appendN(reinterpret_cast<const char *>(data + 1 + n), (uint32_t)(size - 1 - n));

    LogNull log;
    TreeNode *root = nullptr;
    TreeNode::parseXmlText(text, &log, &root, trim);
    if (root == nullptr) return 0;
    Handles hs;
    hs.add(ClsXml::createForNode(root));
    // Pairs of bytes: the operation and its argument.
    for (size_t i = 0; i + 1 < n; i += 2) runStep(hs, script[i], script[i + 1], trim, text);
    // Every handle still designates a live node of a document that serialises.
    for (int i = 0; i < hs.n; ++i) {
        if (hs.h[i]->getValidNode() == nullptr) std::abort();
        StringBuffer out;
        hs.h[i]->getXml(out);
    }
    return 0;
}
