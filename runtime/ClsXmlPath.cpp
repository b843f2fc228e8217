// The path language over a document handle: steps separated by '|' walk from
// the designated node, and the last piece is a command that returns a
// content or an attribute, or moves the handle to the node reached.
#include <cstdlib>
#include <cstring>

#include "core/CritSecExitor.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "runtime/ClsXml.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"
#include "runtime/TreeNode.h"

namespace {

// Reads a signed decimal (leading whitespace and a sign allowed); false when
// no digit follows. Values beyond the 32-bit range saturate.
bool readSignedIndex(const char *p, int32_t &out) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    // The sign is consumed here; negative becomes true only for '-'.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // Once v reaches 2147483648 further digits are read but not added, so v stays below about
        // 2.1e10 and cannot overflow 64 bits. The clamps below then bring it into range.
        if (v < 0x80000000LL) v = v * 10 + (*p - '0');
        ++p;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

// Resolves one step to a node, or null when nothing matches; it neither moves the handle nor takes
// references. The order of the tests matters: the "/T/", "/C/" and "/A/" prefixes are recognised
// before brackets, and brackets before braces, so a tag or pattern after a prefix may itself
// contain '[' or '{'.
TreeNode *ClsXml::evalPathStep(TreeNode *node, const char *step, LogBase &log) {
    if (*step == 0) return node;
    if (std::strcmp(step, "..") == 0) return node->getParent();
    if (std::strncmp(step, "/T/", 3) == 0) return node->searchTag(step + 3);
    if (std::strncmp(step, "/C/", 3) == 0) {
        StringBuffer tag;
        tag.append(step + 3);
        const char *comma = std::strchr(step + 3, ',');
        const char *pattern = "";
        if (comma != nullptr) {
            // Drops the comma and what follows from the tag. For "/C/item,red" the tag starts as
            // "item,red" with the comma at 4, so 8 - 4 = 4 characters go and "item" remains.
            // Without a comma the pattern is empty.
            tag.shorten(tag.getSize() - static_cast<uint32_t>(comma - (step + 3)));
            pattern = comma + 1;
        }
        return node->searchTagContent(tag.getString(), pattern);
    }
    if (std::strncmp(step, "/A/", 3) == 0) {
        const char *rest = step + 3;
        const char *c1 = std::strchr(rest, ',');
        const char *c2 = c1 != nullptr ? std::strchr(c1 + 1, ',') : nullptr;
        // Both commas are required. Only the first two split, so "/A/item,id,7,8" looks for the
        // value "7,8".
        if (c2 == nullptr) {
            log.logData("InvalidCmd", step);
            return nullptr;
        }
        StringBuffer tag;
        tag.appendN(rest, static_cast<uint32_t>(c1 - rest));
        StringBuffer name;
        name.appendN(c1 + 1, static_cast<uint32_t>(c2 - (c1 + 1)));
        return node->searchTagAttr(tag.getString(), name.getString(), c2 + 1);
    }
    const char *bracket = std::strchr(step, '[');
    if (bracket != nullptr) {
        int32_t index = 0;
        StringBuffer tag;
        // "book[2]" gives the tag "book" and index 2, and "[2]" picks among all children. When no
        // number follows the bracket, as in "book[x]", the whole step is used as a tag with index
        // 0.
        if (readSignedIndex(bracket + 1, index)) {
            tag.appendN(step, static_cast<uint32_t>(bracket - step));
            tag.trimWhitespace();
        } else {
            index = 0;
            tag.append(step);
        }
        // A negative index parses but never matches.
        if (index < 0) return nullptr;
        if (tag.getSize() == 0) return node->getChild(index);
        return node->getNthChildWithTag(index, tag.getString());
    }
    const char *brace = std::strchr(step, '{');
    if (brace != nullptr) {
        const char *close = std::strchr(brace + 1, '}');
        // Without a closing brace there is no content to look for.
        if (close == nullptr) return nullptr;
        StringBuffer content;
        content.appendN(brace + 1, static_cast<uint32_t>(close - (brace + 1)));
        return node->getNthChildWithContent(0, content.getString());
    }
    return node->getNthChildWithTag(0, step);
}

bool ClsXml::VelbrinXmlPath(const char *path, XString &out, LogBase &log) {
    out.clearAndFree();
    TreeNode *start = getValidNode();
    if (start == nullptr || path == nullptr) return false;
    // The walk uses a local pointer, so a step that fails midway leaves the handle where it was;
    // only the '$' command moves it.
    TreeNode *node = start;
    const char *piece = path;
    StringBuffer step;
    for (;;) {
        const char *bar = std::strchr(piece, '|');
        // What follows the last '|' is the command, not a step: "a|b|*" walks to a, then b, and
        // returns b's content, while a bare "*" returns the content of the starting node.
        if (bar == nullptr) break;
        step.clear();
        step.appendN(piece, static_cast<uint32_t>(bar - piece));
        node = evalPathStep(node, step.getString(), log);
        if (node == nullptr || !node->isValidNode()) return false;
        piece = bar + 1;
    }
    const char *command = piece;
    // Only the first character selects the command. An empty one, as in "a|", just tests that the
    // path exists: it returns true with out empty.
    switch (*command) {
        case 0:
            return true;
        case '*':
            out.appendUtf8(node->getContent());
            return true;
        case '$':
            moveTo(node);
            return true;
        case '(': {
            // The closing parenthesis is optional; without it the rest of the path is the
            // attribute name.
            const char *close = std::strchr(command + 1, ')');
            StringBuffer name;
            if (close != nullptr)
                name.appendN(command + 1, static_cast<uint32_t>(close - (command + 1)));
            else
                name.append(command + 1);
            StringBuffer value;
            if (!node->getAttrValue(name.getString(), value)) return false;
            out.appendUtf8(value.getString());
            return true;
        }
        default:
            return false;
    }
}

// VelbrinXmlPath does no locking, so the lock is taken here and held for the whole walk. Messages
// about malformed steps go to the quiet log.
bool ClsXml::xmlPath(XString &path, XString &out) {
    CritSecExitor cs(static_cast<VelbrinCritSec &>(*this));
    LogNull quiet;
    return VelbrinXmlPath(path.getUtf8(), out, quiet);
}
