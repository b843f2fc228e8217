// Helpers for the XML tests: parse a text into an owned tree, and render a
// tree compactly (tag, attributes, content, children) for table comparisons.
#pragma once

#include <string>

#include "core/StringBuffer.h"
#include "runtime/AttributeSet.h"
#include "runtime/TreeNode.h"

namespace xmltest {

// Compact form: tag[name=value,...]{content}(child child ...); a CDATA
// content is marked with '!'. Iterative, since test trees may be deep.
inline std::string render(const TreeNode *top) {
    if (top == nullptr) return "<null>";
    std::string out;
    const TreeNode *n = top;
    for (;;) {
        out += n->getTag();
        const AttributeSet *set = n->getAttributeSet();
        if (set != nullptr && set->getNumAttributes() > 0) {
            out += '[';
            for (uint32_t k = 0; k < set->getNumAttributes(); ++k) {
                const char *nm, *v;
                uint32_t nl, vl;
                set->getAttribute(k, nm, nl, v, vl);
                if (k > 0) out += ',';
                out.append(nm, nl);
                out += '=';
                out.append(v, vl);
            }
            out += ']';
        }
        if (n->getContentSb() != nullptr) {
            out += n->isCdata() ? "!{" : "{";
            out += n->getContent();
            out += '}';
        }
        if (n->getNumChildren() > 0) {
            out += '(';
            n = n->getChild(0);
            continue;
        }
        for (;;) {
            if (n == top) return out;
            if (n->getNextSibling() != nullptr) {
                out += ' ';
                n = n->getNextSibling();
                break;
            }
            n = n->getParent();
            out += ')';
        }
    }
}

// Owns the root a parse delivers.
struct Parsed {
    TreeNode *root = nullptr;
    bool ok = false;
    Parsed(const std::string &text, bool trim, LogBase *log = nullptr) {
        StringBuffer sb;
        sb.appendN(text.data(), static_cast<uint32_t>(text.size()));
        ok = TreeNode::parseXmlText(sb, log, &root, trim);
    }
    ~Parsed() {
        if (root != nullptr) root->destroyTree();
    }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    std::string tree() const { return render(root); }
};

}  // namespace xmltest
