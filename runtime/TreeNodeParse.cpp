// The lenient XML reader: one forward pass with a cursor, no recursion. It
// never rejects a document; it builds what it can and logs three kinds of
// trouble only (an unclosed comment, an unbalanced DOCTYPE, a '<' inside a
// closing tag).
#include <cstring>

#include "charset/CharsetNames.h"
#include "charset/EncodingConvert.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/ObjectPool.h"
#include "core/ParseEngine.h"
#include "core/StringBuffer.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"
#include "runtime/NodeArena.h"
#include "runtime/TreeInfo.h"
#include "runtime/TreeNode.h"

// Makes the elements and contents of one parse: nodes and child lists come
// from one arena, contents from one slab of byte strings, so a document costs
// a few block allocations instead of several per element. What it makes is
// linked exactly as createRoot and createChild link, and is destroyed,
// detached or moved like any other node.
class TreeNode::Builder {
public:
    // A new element with the tag from tagLen bytes (cleaned as setTag cleans):
    // the root of a new document when parent is null, else the parent's new
    // last child. Null when memory runs out.
    TreeNode *newElement(TreeNode *parent, const char *tag, size_t tagLen) {
        TreeNode *node = new (m_arena) TreeNode();
        if (node == nullptr) return nullptr;
        node->setTagBytes(tag, tagLen);
        if (parent == nullptr) {
            TreeInfo *info = TreeInfo::createNewObject();
            if (info == nullptr) {
                delete node;
                return nullptr;
            }
            info->m_root = node;
            node->m_info = info;
            return node;
        }
        if (!parent->pushKid(node, &m_arena)) {
            delete node;
            return nullptr;
        }
        TreeNode *last = parent->m_numKids > 1 ? parent->m_kids[parent->m_numKids - 2] : nullptr;
        if (last != nullptr) last->m_next = node;
        node->m_prev = last;
        node->m_parent = parent;
        node->m_info = parent->m_info;
        return node;
    }

    // The content of an element that has none, holding n bytes from p; null
    // when memory runs out.
    StringBuffer *newContent(TreeNode *el, const char *p, uint32_t n) {
        if (el->m_content != nullptr) return el->m_content;
        el->m_content = m_contents.newPiece(p, n);
        return el->m_content;
    }

private:
    NodeArena m_arena;
    StringBuffer::PieceSlab m_contents;
};

namespace {

inline bool isWs(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
inline bool isQuote(char c) {
    return c == '"' || c == '\'';
}

// The first occurrence of needle in the NUL-terminated text p, or null. The
// search stops at the match: a library strstr may first measure the whole
// rest of the text, which for a document of many short constructs makes the
// reading grow with the square of its size.
const char *findInText(const char *p, const char *needle) {
    const size_t n = std::strlen(needle);
    for (; *p; ++p) {
        if (*p == *needle && std::strncmp(p, needle, n) == 0) return p;
    }
    return nullptr;
}

// The byte at the cursor, 0 at the end. The hot paths below read the text in
// place: it ends at its first zero byte and a zero byte always follows it, so
// a scan for anything but 0 stops there at the latest.
inline char here(const ParseEngine &pe) {
    return *pe.restOfText();
}

// The first '<' from p on, or the zero byte that ends the text: one pass,
// where a search for '<' and another for the end would read a run twice.
// Most runs are a few bytes long and are stepped over directly.
inline const char *nextMarkup(const char *p) {
    for (int i = 0; i < 8; ++i) {
        if (p[i] == '<' || p[i] == 0) return p + i;
    }
    const char *lt = std::strchr(p + 8, '<');
    return lt != nullptr ? lt : p + 8 + std::strlen(p + 8);
}

inline void skipWs(ParseEngine &pe) {
    const char *p = pe.restOfText();
    const char *q = p;
    while (isWs(*q)) ++q;
    if (q != p) pe.setPosition(pe.getPosition() + static_cast<int32_t>(q - p));
}

// Appends every pointer of src to dst in order and empties src.
void movePtrArray(ExtPtrArray &src, ExtPtrArray &dst) {
    int32_t n = src.getSize();
    for (int32_t i = 0; i < n; ++i) {
        VelbrinObject *obj = src.elementAt(i);
        if (obj == nullptr) continue;
        if (!dst.appendPtr(obj)) delete static_cast<TreeNode *>(obj);
    }
    src.removeAllNoDelete();
}

void destroyNodes(ExtPtrArray &nodes) {
    int32_t n = nodes.getSize();
    for (int32_t i = 0; i < n; ++i) {
        TreeNode *node = static_cast<TreeNode *>(nodes.elementAt(i));
        if (node != nullptr) ObjectPool::putTreeNode(node);
    }
    nodes.removeAllNoDelete();
}

// Replaces the five predefined entities kind by kind, in the given order.
void replaceEntities(StringBuffer &value, const char *const *order) {
    if (!value.containsChar('&') || value.getSize() == 0) return;
    static const struct {
        const char *name;
        char ch;
    } kAll[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    for (int i = 0; i < 5; ++i) {
        for (const auto &e : kAll) {
            if (std::strcmp(e.name, order[i]) == 0) value.replaceAllWithChar(e.name, e.ch);
        }
    }
}

const char *const kElementEntityOrder[5] = {"&lt;", "&gt;", "&quot;", "&apos;", "&amp;"};
const char *const kPrologEntityOrder[5] = {"&lt;", "&gt;", "&apos;", "&quot;", "&amp;"};

struct ParseState {
    ParseEngine &pe;
    LogBase &log;
    bool trim;
    TreeNode *cur = nullptr;
    TreeNode *result = nullptr;
    TreeNode *decl = nullptr;
    ExtPtrArray styles;
    StringBuffer doctype;
    StringBuffer piText;
    StringBuffer ws;
    // Reused by every start tag for its attributes.
    StringBuffer attrName;
    StringBuffer attrValue;
    TreeNode::Builder builder;
    bool finished = false;
    bool failed = false;
    // Where the search for "?>" last failed: no instruction from there on has
    // an end, and searching again for each later "<?" would rescan the rest
    // of the text every time.
    int32_t noPiEndFrom = -1;
    // The lengths of doctype and piText when the result element closed: the
    // result takes those prefixes once, at the end, instead of every closed
    // top-level element copying the whole texts gathered so far.
    uint32_t resultDoctypeLen = 0;
    uint32_t resultPiTextLen = 0;

    ParseState(ParseEngine &p, LogBase &l, bool t) : pe(p), log(l), trim(t) {}
};

// Attributes of an XML declaration or xml-stylesheet instruction.
void parsePrologLineAttr(ParseEngine &pe, TreeNode *node, LogBase & /*log*/) {
    skipWs(pe);
    StringBuffer name;
    StringBuffer value;
    while (here(pe) != '>' && !pe.atEnd()) {
        name.clear();
        value.clear();
        pe.captureToAnyOf(" \t\r\n=?>", name);
        name.removeCharOccurrences('"');
        skipWs(pe);
        if (here(pe) == '=') {
            pe.consumeChar();
            skipWs(pe);
            bool quoted = false;
            if (here(pe) == '"') {
                pe.consumeChar();
                quoted = true;
            }
            if (here(pe) == '\'') {
                pe.consumeChar();
                quoted = true;
            }
            if (quoted)
                pe.captureToAnyOf("\"'\r\n", value);
            else
                pe.captureToAnyOf(" \t\r\n\"'", value);
            value.removeCharOccurrences('"');
            replaceEntities(value, kPrologEntityOrder);
            if (here(pe) == '"') pe.consumeChar();
            if (here(pe) == '\'') pe.consumeChar();
        }
        if (name.getSize() > 0 && node != nullptr)
            node->addAttributeSb(name, value.getString(), value.getSize());
        skipWs(pe);
        if (here(pe) == '?') {
            pe.consumeChar();
            skipWs(pe);
        }
    }
    if (!pe.atEnd()) pe.consumeChar();
}

// A top-level element is complete: it receives the prolog parts and replaces
// any earlier top-level element as the result.
void closeElement(ParseState &st, TreeNode *el) {
    TreeNode *parent = el->getParent();
    if (parent != nullptr) {
        st.cur = parent;
        return;
    }
    TreeInfo *info = el->getTreeInfo();
    if (info != nullptr && info->isValid()) {
        if (info->m_declaration != nullptr) ObjectPool::putTreeNode(info->m_declaration);
        info->m_declaration = st.decl;
        st.decl = nullptr;
        movePtrArray(st.styles, info->m_stylesheets);
    }
    st.resultDoctypeLen = st.doctype.getSize();
    st.resultPiTextLen = st.piText.getSize();
    if (st.result != nullptr) st.result->destroyTree();
    st.result = el;
    st.cur = nullptr;
}

// Appends one run of element text (step over whitespace already done).
void addTextRun(ParseState &st, const char *run, uint32_t runLen) {
    TreeNode *el = st.cur;
    if (runLen == 0) {
        if (!st.trim && st.ws.getSize() > 0 && !el->hasChildList()) {
            StringBuffer *content = el->getContentSb();
            if (content == nullptr)
                st.builder.newContent(el, st.ws.getString(), st.ws.getSize());
            else
                content->appendSb(st.ws);
        }
        return;
    }
    StringBuffer *content = el->getContentSb();
    if (content == nullptr) {
        // The first run is copied once, straight into the new content.
        if (st.trim) {
            content = st.builder.newContent(el, run, runLen);
        } else {
            content = st.builder.newContent(el, st.ws.getString(), st.ws.getSize());
            if (content != nullptr) content->appendN(run, runLen);
        }
        if (content == nullptr) return;
        content->decodeXmlEntities(0);
        return;
    }
    if (!st.trim) content->appendSb(st.ws);
    if (content->getSize() > 0) content->appendChar(' ');
    uint32_t start = content->getSize();
    content->appendN(run, runLen);
    content->decodeXmlEntities(start);
}

// One or more CDATA sections, the cursor on "<![CDATA[". Leaves the cursor
// after the '<' of the markup that follows (or at the end).
bool readCdata(ParseState &st) {
    ParseEngine &pe = st.pe;
    TreeNode *el = st.cur;
    for (;;) {
        pe.setPosition(pe.getPosition() + 9);
        StringBuffer *content = el->getOrCreateContent();
        if (content == nullptr) return false;
        const char *rest = pe.restOfText();
        const char *end = findInText(rest, "]]>");
        if (end != nullptr) {
            content->appendN(rest, static_cast<uint32_t>(end - rest));
            pe.setPosition(pe.getPosition() + static_cast<int32_t>(end - rest) + 3);
        } else {
            uint32_t n = static_cast<uint32_t>(std::strlen(rest));
            content->appendN(rest, n);
            pe.setPosition(pe.getPosition() + static_cast<int32_t>(n));
        }
        el->setCdata(true);
        // Whatever stands between the section and the next markup is dropped.
        pe.seekCharNotPast('<', 0);
        if (pe.atEnd()) return true;
        if (pe.restBeginsWith("<![CDATA[", false)) continue;
        pe.consumeChar();
        return true;
    }
}

void readClosingTag(ParseState &st) {
    ParseEngine &pe = st.pe;
    // The name of a closing tag is not checked: only its end is looked for.
    pe.seekCharNotPast('>', '<');
    if (here(pe) == '>') {
        pe.consumeChar();
    } else if (here(pe) == '<') {
        st.log.logError("Error in closing tag");
        if (st.cur != nullptr) st.log.logData("error_tag", st.cur->getTag());
    }
    TreeNode *el = st.cur;
    if (el == nullptr) return;
    StringBuffer *content = el->getContentSb();
    if (!st.trim && el->hasChildList() && content != nullptr) {
        content->trimWhitespace();
        if (content->getSize() == 0) el->removeContent();
    }
    closeElement(st, el);
}

// The bytes that end an element name: whitespace, '/', '>' and the text's end.
struct NameStops {
    bool stop[256] = {};
    constexpr NameStops() {
        stop[0] = true;
        for (const char *c = " \t\r\n/>"; *c != 0; ++c) stop[static_cast<unsigned char>(*c)] = true;
    }
};
constexpr NameStops kNameStops;

void readStartTag(ParseState &st) {
    ParseEngine &pe = st.pe;
    // The name is read in place; the text ends at a zero byte, which stops the scan.
    const char *name = pe.restOfText();
    const char *nameEnd = name;
    while (!kNameStops.stop[static_cast<unsigned char>(*nameEnd)]) ++nameEnd;
    pe.setPosition(pe.getPosition() + static_cast<int32_t>(nameEnd - name));
    if (pe.atEnd()) {
        st.finished = true;
        return;
    }
    skipWs(pe);
    bool selfClosing = false;
    if (here(pe) == '/') {
        selfClosing = true;
        pe.consumeChar();
    }
    // Tag cleaning drops the '<' of a name such as "a<b" as it drops every
    // byte that no tag holds.
    TreeNode *el = st.builder.newElement(st.cur, name, static_cast<size_t>(nameEnd - name));
    if (el == nullptr) {
        st.finished = true;
        return;
    }
    st.cur = el;
    skipWs(pe);
    StringBuffer &attrName = st.attrName;
    StringBuffer &value = st.attrValue;
    while (here(pe) != '>' && !pe.atEnd()) {
        attrName.clear();
        value.clear();
        pe.captureToAnyOf(" \t\r\n=/>", attrName);
        attrName.removeCharOccurrences('"');
        attrName.removeCharOccurrences('\'');
        attrName.removeCharOccurrences('<');
        skipWs(pe);
        if (here(pe) == '=') {
            pe.consumeChar();
            skipWs(pe);
            char q = here(pe);
            if (isQuote(q)) {
                pe.consumeChar();
                pe.captureToChar(q, value);
            } else {
                // An unquoted value runs to the next quote of either kind.
                pe.captureToAnyOf("\"'", value);
            }
            replaceEntities(value, kElementEntityOrder);
            if (isQuote(here(pe))) pe.consumeChar();
        }
        if (attrName.getSize() > 0) el->addAttributeSb(attrName, value.getString(), value.getSize());
        skipWs(pe);
        if (here(pe) == '/') {
            selfClosing = true;
            pe.consumeChar();
            skipWs(pe);
        }
    }
    if (!pe.atEnd()) pe.consumeChar();
    if (selfClosing) closeElement(st, el);
}

void readProcessingInstruction(ParseState &st) {
    ParseEngine &pe = st.pe;
    pe.consumeChar();  // the '?'
    bool isDecl = pe.restBeginsWith("xml ", true);
    bool isStyle = !isDecl && pe.restBeginsWith("xml-stylesheet", true);
    if (isDecl || isStyle) {
        StringBuffer name;
        pe.captureToAnyOf(" \t\r\n/>", name);
        skipWs(pe);
        if (here(pe) == '/') pe.consumeChar();
        TreeNode *node = TreeNode::createRoot(name.getString());
        if (isDecl) {
            if (st.decl != nullptr) ObjectPool::putTreeNode(st.decl);
            st.decl = node;
        } else if (node != nullptr && !st.styles.appendPtr(node)) {
            ObjectPool::putTreeNode(node);
            node = nullptr;
        }
        parsePrologLineAttr(pe, node, st.log);
        return;
    }
    if (st.noPiEndFrom >= 0 && pe.getPosition() >= st.noPiEndFrom) return;
    const char *rest = pe.restOfText();
    const char *end = findInText(rest, "?>");
    if (end == nullptr) {
        st.noPiEndFrom = pe.getPosition();
        return;
    }
    uint32_t n = static_cast<uint32_t>(end - rest) + 2;
    st.piText.append("<?");
    st.piText.appendN(rest, n);
    st.piText.appendChar('\n');
    pe.setPosition(pe.getPosition() + static_cast<int32_t>(n));
}

void readBang(ParseState &st) {
    ParseEngine &pe = st.pe;
    if (pe.restBeginsWith("!--", true)) {
        // Searched from the '!' itself, so that "<!-->" is a whole comment.
        if (!pe.skipPast("-->")) {
            st.log.logError("Unclosed comment");
            st.finished = true;
        }
        return;
    }
    if (pe.restBeginsWith("!DOCTYPE", true)) {
        st.doctype.appendChar('<');
        if (!pe.captureBalanced('<', '>', 1, st.doctype)) st.log.logError("Failed to parse DTD");
        st.doctype.appendChar('\n');
        return;
    }
    if (pe.seekCharNotPast('>', 0) && !pe.atEnd()) pe.consumeChar();
}

// The cursor just after a '<'.
void readMarkup(ParseState &st) {
    ParseEngine &pe = st.pe;
    char lead = here(pe);
    skipWs(pe);
    if (pe.atEnd()) {
        st.finished = true;
        return;
    }
    switch (lead) {
        case '!':
            readBang(st);
            break;
        case '?':
            readProcessingInstruction(st);
            break;
        case '/':
            readClosingTag(st);
            break;
        default:
            readStartTag(st);
            break;
    }
}

void finishParse(ParseState &st) {
    if (st.result == nullptr && st.cur != nullptr) {
        TreeNode *top = st.cur;
        while (top->getParent() != nullptr) top = top->getParent();
        closeElement(st, top);
    } else if (st.result != nullptr && st.cur != nullptr) {
        st.cur->destroyTree();
        st.cur = nullptr;
    }
    if (st.result != nullptr) {
        StringBuffer text;
        text.appendN(st.doctype.getString(), st.resultDoctypeLen);
        st.result->setDocDoctype(text.getString());
        text.clear();
        text.appendN(st.piText.getString(), st.resultPiTextLen);
        st.result->setDocPiText(text.getString());
    }
    if (st.decl != nullptr) ObjectPool::putTreeNode(st.decl);
    st.decl = nullptr;
    destroyNodes(st.styles);
}

void abandonParse(ParseState &st) {
    if (st.cur != nullptr) st.cur->destroyTree();
    st.cur = nullptr;
    if (st.result != nullptr) st.result->destroyTree();
    st.result = nullptr;
    if (st.decl != nullptr) ObjectPool::putTreeNode(st.decl);
    st.decl = nullptr;
    destroyNodes(st.styles);
}

}  // namespace

bool TreeNode::parseXml(ParseEngine &pe, LogBase *log, TreeNode **root, bool trim) {
    LogNull nullLog;
    if (root == nullptr) return false;
    *root = nullptr;
    ParseState st(pe, log != nullptr ? *log : nullLog, trim);

    while (!pe.atEnd() && !st.finished) {
        if (st.cur == nullptr) {
            skipWs(pe);
            if (pe.atEnd()) break;
            if (here(pe) != '<') {
                // Text outside elements is dropped.
                pe.seekCharNotPast('<', 0);
                if (pe.atEnd()) break;
            }
            pe.consumeChar();
            readMarkup(st);
            continue;
        }
        if (st.trim) {
            skipWs(pe);
        } else {
            st.ws.clear();
            int32_t from = pe.getPosition();
            skipWs(pe);
            st.ws.appendN(pe.textAt(from), static_cast<uint32_t>(pe.getPosition() - from));
        }
        if (here(pe) == '<' && pe.restBeginsWith("<![CDATA[", false)) {
            if (!readCdata(st)) {
                st.failed = true;
                break;
            }
            if (!pe.atEnd()) readMarkup(st);
            continue;
        }
        const char *run = pe.restOfText();
        uint32_t runLen = static_cast<uint32_t>(nextMarkup(run) - run);
        pe.setPosition(pe.getPosition() + static_cast<int32_t>(runLen));
        if (st.trim) {
            while (runLen > 0 && isWs(run[runLen - 1])) --runLen;
        }
        addTextRun(st, run, runLen);
        if (pe.atEnd()) break;
        pe.consumeChar();  // the '<'
        if (here(pe) == '!' && pe.restBeginsWith("![CDATA[", false)) {
            pe.setPosition(pe.getPosition() - 1);
            if (!readCdata(st)) {
                st.failed = true;
                break;
            }
            if (!pe.atEnd()) readMarkup(st);
            continue;
        }
        readMarkup(st);
    }

    if (st.failed) {
        abandonParse(st);
        return false;
    }
    finishParse(st);
    *root = st.result;
    return true;
}

bool TreeNode::parseXmlText(const StringBuffer &text, LogBase *log, TreeNode **root, bool trim) {
    if (root != nullptr) *root = nullptr;
    if (text.getSize() > kMaxXmlText) {
        if (log != nullptr) log->logError("XML text too large");
        return false;
    }
    // Read in place: the text is the caller's and stays unchanged meanwhile.
    // It ends at its first zero byte, where every scan of the cursor stops, so
    // the whole text need not be measured first.
    ParseEngine pe;
    pe.borrowText(text.getString(), text.getSize());
    return parseXml(pe, log, root, trim);
}

bool TreeNode::loadXmlFileUtf8(const char *pathUtf8, DataBuffer &out, LogBase &log) {
    if (!out.loadFileUtf8(pathUtf8, &log)) return false;
    return convertXmlToUtf8(out, log);
}

bool TreeNode::convertXmlToUtf8(DataBuffer &data, LogBase &log) {
    uint32_t size = data.getSize();
    if (size == 0) return false;
    const uint8_t *p = data.getData();
    if (size >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        uint32_t cp = p[0] == 0xFF ? 1200 : 1201;
        DataBuffer converted;
        EncodingConvert conv;
        conv.EncConvert(cp, 65001, p, size, converted, log);
        data.clear();
        data.appendDb(converted);
        return true;
    }
    if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        data.removeHead(3);
        return true;
    }
    bool found = false;
    uint32_t start = data.findBytesIdx("<?xml", 5, found);
    // A case-insensitive search: try the usual spelling first, then fold.
    if (!found) {
        for (uint32_t i = 0; i + 5 <= size; ++i) {
            if (p[i] == '<' && p[i + 1] == '?' && (p[i + 2] | 0x20) == 'x' && (p[i + 3] | 0x20) == 'm' &&
                (p[i + 4] | 0x20) == 'l') {
                start = i;
                found = true;
                break;
            }
        }
    }
    if (!found) return true;
    uint32_t end = start;
    while (end < size && p[end] != '>') ++end;
    if (end >= size) return true;
    StringBuffer decl;
    decl.appendN(p + start, end - start);
    decl.removeCharOccurrences(' ');
    decl.toLowerCase();
    const char *s = decl.getString();
    const char *at = std::strstr(s, "encoding=\"");
    char quote = '"';
    if (at == nullptr) {
        at = std::strstr(s, "encoding='");
        quote = '\'';
    }
    if (at == nullptr) return true;
    at += 10;
    const char *close = std::strchr(at, quote);
    if (close == nullptr || close == at) return true;
    StringBuffer name;
    name.appendN(at, static_cast<uint32_t>(close - at));
    StringBuffer probe;
    probe.appendSb(name);
    if (!isKnownCharsetName(probe) || name.equalsIgnoreCase("utf-8")) return true;
    DataBuffer converted;
    EncodingConvert conv;
    conv.convertFromCharsetName(name, 65001, p, size, converted, log);
    data.clear();
    data.appendDb(converted);
    return true;
}

bool TreeNode::parseXmlFile(const char *pathUtf8, LogBase *log, TreeNode **root, bool trim) {
    LogNull nullLog;
    LogBase &lg = log != nullptr ? *log : nullLog;
    DataBuffer data;
    if (root != nullptr) *root = nullptr;
    if (!loadXmlFileUtf8(pathUtf8, data, lg)) return false;
    if (data.getSize() > kMaxXmlText) {
        lg.logError("XML text too large");
        return false;
    }
    ParseEngine pe(data);
    bool ok = parseXml(pe, &lg, root, trim);
    if (ok && root != nullptr && *root != nullptr) {
        StringBuffer enc;
        bool found = false;
        (*root)->getDocEncoding(enc, found);
        if (found && (enc.equalsIgnoreCase("utf-16") || enc.equalsIgnoreCase("ucs-2") ||
                      enc.equalsIgnoreCase("unicode"))) {
            (*root)->setDocEncoding("utf-8");
        }
    }
    return ok;
}
