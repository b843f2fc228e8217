// Writes a node and its subtree as XML text indented by four spaces a level,
// every line ended by CR LF. The subtree is walked with its parent and
// sibling links, not by recursion, so any depth fits in a fixed stack.
#include <cstring>

#include "core/StringBuffer.h"
#include "runtime/AttributeSet.h"
#include "runtime/TreeInfo.h"
#include "runtime/TreeNode.h"

namespace {

void indent(StringBuffer &out, int32_t level) {
    if (level <= 0) return;
    if (level > 50) level = 50;
    out.appendCharN(' ', static_cast<uint32_t>(4 * level));
}

const char *tagOrNothing(TreeNode *node) {
    const char *tag = node->getTag();
    return *tag != 0 ? tag : "nothing";
}

void writePrologParts(TreeNode *node, StringBuffer &out) {
    TreeInfo *info = node->getTreeInfo();
    TreeNode *decl = info->m_declaration;
    if (decl != nullptr && decl->isValidNode()) {
        out.append("<?xml");
        if (decl->getAttributeSet() != nullptr) {
            StringBuffer standalone;
            bool found = false;
            node->getDocStandalone(standalone, found);
            if (found) {
                // standalone is always written last.
                decl->removeAttribute("standalone");
                decl->addAttribute("standalone", 10, standalone.getString(), standalone.getSize());
            }
            if (decl->getAttributeSet() != nullptr) decl->getAttributeSet()->writeAttributes(out);
        }
        out.append(" ?>\r\n");
    }
    TreeNode::writeStylesheets(node, out);
    if (info->m_doctype != nullptr && info->m_doctype->getSize() > 0) {
        out.appendSb(*info->m_doctype);
        out.appendChar2('\r', '\n');
    }
    if (info->m_piText != nullptr && info->m_piText->getSize() > 0) {
        out.appendSb(*info->m_piText);
        out.appendChar2('\r', '\n');
    }
}

// The byte string grows by at most 500,000 bytes a step, which makes large
// documents quadratic; growing ahead by the size written so far keeps the
// copying linear.
void reserveAhead(StringBuffer &out) {
    uint32_t size = out.getSize();
    if (out.getCapacity() - size > 1024) return;
    uint32_t more = size < 4096 ? 4096 : size;
    if (!out.expectNumBytes(more)) out.expectNumBytes(4096);
}

// Writes what comes before a node's children; true when the node is open
// (children and an end tag follow).
bool enterNode(TreeNode *node, StringBuffer &out, bool firstChild, int32_t level) {
    reserveAhead(out);
    TreeInfo *info = node->getTreeInfo();
    bool isRoot = info->m_root == node;
    if (isRoot)
        writePrologParts(node, out);
    else if (firstChild)
        out.appendChar2('\r', '\n');
    if (TreeNode::writeStartTag(node, out, level)) return false;
    TreeNode::writeContent(node, out);
    return true;
}

void leaveNode(TreeNode *node, StringBuffer &out, int32_t level) {
    reserveAhead(out);
    TreeNode::writeEndTag(node, out, node->hasChildList() ? level : 0);
}

}  // namespace

void TreeNode::writeStylesheets(TreeNode *node, StringBuffer &out) {
    TreeInfo *info = node->getTreeInfo();
    if (info == nullptr || !info->isValid()) return;
    int32_t n = info->m_stylesheets.getSize();
    for (int32_t i = 0; i < n; ++i) {
        TreeNode *ss = static_cast<TreeNode *>(info->m_stylesheets.elementAt(i));
        if (ss == nullptr || !ss->isValidNode() || ss->getAttributeSet() == nullptr) continue;
        out.append("<?xml-stylesheet");
        ss->getAttributeSet()->writeAttributes(out);
        out.append(" ?>\r\n");
    }
}

bool TreeNode::writeStartTag(TreeNode *node, StringBuffer &out, int32_t level) {
    indent(out, level);
    out.appendChar('<');
    out.append(tagOrNothing(node));
    AttributeSet *attrs = node->getAttributeSet();
    if (attrs != nullptr && attrs->getNumAttributes() > 0) attrs->writeAttributes(out);
    if (!node->hasContent() && !node->hasChildList()) {
        out.append(" />\r\n");
        return true;
    }
    out.appendChar('>');
    return false;
}

bool TreeNode::writeContent(TreeNode *node, StringBuffer &out) {
    if (!node->hasContent()) return false;
    const StringBuffer &content = *node->getContentSb();
    if (node->isCdata()) {
        out.append("<![CDATA[");
        if (content.containsSubstring("]]>")) {
            // A section cannot hold its own terminator: both markers are dropped.
            StringBuffer copy;
            copy.appendSb(content);
            copy.replaceAllOccurrences("<![CDATA[", "");
            copy.replaceAllOccurrences("]]>", "");
            out.appendSb(copy);
        } else {
            out.appendSb(content);
        }
        out.append("]]>");
        return true;
    }
    const char *p = content.getString();
    const char *runStart = p;
    for (; *p != 0; ++p) {
        const char *entity = nullptr;
        if (*p == '<')
            entity = "&lt;";
        else if (*p == '>')
            entity = "&gt;";
        else if (*p == '&')
            entity = "&amp;";
        if (entity == nullptr) continue;
        if (p > runStart) out.appendN(runStart, static_cast<uint32_t>(p - runStart));
        out.append(entity);
        runStart = p + 1;
    }
    if (p > runStart) out.appendN(runStart, static_cast<uint32_t>(p - runStart));
    return true;
}

void TreeNode::writeEndTag(TreeNode *node, StringBuffer &out, int32_t level) {
    indent(out, level);
    out.appendChar2('<', '/');
    out.append(tagOrNothing(node));
    out.appendChar3('>', '\r', '\n');
}

void TreeNode::serialize(TreeNode *top, StringBuffer &out, int32_t index, int32_t level) {
    if (top == nullptr || !top->isValidNode() || top->m_info == nullptr || !top->m_info->isValid()) return;
    TreeNode *cur = top;
    int32_t depth = level;
    bool open = enterNode(cur, out, index == 0, depth);
    for (;;) {
        if (open && cur->getNumChildren() > 0) {
            cur = cur->getChild(0);
            ++depth;
            open = enterNode(cur, out, true, depth);
            continue;
        }
        if (open) leaveNode(cur, out, depth);
        // Climb until a node with a next sibling, closing the nodes left.
        for (;;) {
            if (cur == top) return;
            if (cur->m_next != nullptr) {
                cur = cur->m_next;
                open = enterNode(cur, out, false, depth);
                break;
            }
            cur = cur->m_parent;
            --depth;
            leaveNode(cur, out, depth);
        }
    }
}
