#include "runtime/LogEntry2.h"

#include <cstring>
#include <new>

#include "core/ExtPtrArray.h"
#include "core/ObjectPool.h"
#include "core/RawText.h"
#include "core/StringBuffer.h"

namespace {

const char kCrLf[] = "\r\n";

void appendIndent(StringBuffer &out, int level) {
    if (level > 0) out.appendCharN(' ', static_cast<uint32_t>(level) * 2);
}

// Length of the valid UTF-8 sequence at p that XML 1.0 admits as a character
// (no surrogates, no U+FFFE/U+FFFF, no C0 controls but TAB, LF and CR), or 0.
uint32_t xmlCharLength(const unsigned char *p) {
    unsigned char b = p[0];
    if (b < 0x80) return (b >= 0x20 || b == '\t' || b == '\n' || b == '\r') ? 1 : 0;
    uint32_t len, cp;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    for (uint32_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;  // also stops at the terminating NUL
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return len;
}

// Appends text with every byte that cannot stand in an XML document replaced
// by U+FFFD, so that any logged value (binary junk included) keeps the
// rendering well-formed.
void appendXmlChars(StringBuffer &out, const char *text, uint32_t n) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    uint32_t i = 0, runStart = 0;
    while (i < n) {
        uint32_t len = xmlCharLength(p + i);
        if (len == 0 || i + len > n) {
            out.appendN(text + runStart, i - runStart);
            out.append("\xEF\xBF\xBD");
            ++i;
            runStart = i;
        } else {
            i += len;
        }
    }
    out.appendN(text + runStart, i - runStart);
}

// Tags and context names come from code, but a name with characters that XML
// names do not allow would make the document unreadable: those become '_'.
void appendXmlName(StringBuffer &out, const char *name) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    if (!*p) {
        out.appendChar('_');
        return;
    }
    bool startOk = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || *p == '_' || *p >= 0x80;
    if (!startOk) out.appendChar('_');
    StringBuffer tmp;
    for (; *p; ++p) {
        unsigned char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.' || c >= 0x80;
        tmp.appendChar(ok ? static_cast<char>(c) : '_');
    }
    appendXmlChars(out, tmp.getString(), tmp.getSize());
}

}  // namespace

LogEntry2::LogEntry2()
    : m_children(nullptr),
      m_buf(m_inline),
      m_cap(kInlineRoom),
      m_tagLen(0),
      m_textAt(0),
      m_textLen(0),
      m_kind('I'),
      m_hasTag(false),
      m_hasText(false) {
    m_inline[0] = 0;
}

LogEntry2::~LogEntry2() {
    freeBlock();
    if (m_children) {
        deleteChildren();
        ObjectPool::putExtPtrArray(m_children);
        m_children = nullptr;
    }
}

LogEntry2 *LogEntry2::createNewObject() {
    return new (std::nothrow) LogEntry2();
}

void LogEntry2::freeBlock() {
    if (m_buf != m_inline) freeBytes(m_buf);
    m_buf = m_inline;
    m_cap = kInlineRoom;
    m_inline[0] = 0;
}

void LogEntry2::dropPair() {
    m_hasTag = m_hasText = false;
    m_tagLen = m_textAt = m_textLen = 0;
    m_buf[0] = 0;
}

bool LogEntry2::setPair(const char *tag, const char *text) {
    dropPair();
    uint32_t tagLen = tag ? static_cast<uint32_t>(std::strlen(tag)) : 0;
    uint32_t textLen = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
    uint32_t textAt = tag ? tagLen + 1 : 0;
    uint64_t need = static_cast<uint64_t>(textAt) + textLen + 1;
    if (need > 0xFFFFFFF0u) return false;
    if (need > m_cap) {
        uint8_t *block = allocBytes(static_cast<uint32_t>(need));
        if (!block) return false;
        freeBlock();
        m_buf = reinterpret_cast<char *>(block);
        m_cap = static_cast<uint32_t>(need);
    }
    if (tag) std::memcpy(m_buf, tag, tagLen + 1);
    if (text)
        std::memcpy(m_buf + textAt, text, textLen + 1);
    else
        m_buf[textAt] = 0;
    m_tagLen = tagLen;
    m_textAt = textAt;
    m_textLen = textLen;
    m_hasTag = tag != nullptr;
    m_hasText = text != nullptr;
    return true;
}

void LogEntry2::deleteChildren() {
    if (!m_children) return;
    int32_t n = m_children->getSize();
    for (int32_t i = 0; i < n; ++i)
        ObjectPool::putLogEntry(static_cast<LogEntry2 *>(m_children->elementAt(i)));
    m_children->removeAllNoDelete();
}

bool LogEntry2::setContext(const char *name) {
    if (m_children) {
        deleteChildren();
    } else {
        m_children = ExtPtrArray::createNewObject();
        if (m_children) m_children->setOwnsObjects(false);
    }
    bool ok = setPair(name ? name : "", nullptr);
    m_kind = 'C';
    return ok && m_children != nullptr;
}

bool LogEntry2::setTagged(const char *tag, const char *value) {
    m_kind = 'T';
    return setPair(tag ? tag : "", value ? value : "");
}

bool LogEntry2::setError(const char *text) {
    m_kind = 'E';
    return setPair(nullptr, text ? text : "");
}

bool LogEntry2::setInfo(const char *text) {
    m_kind = 'I';
    return setPair(nullptr, text ? text : "");
}

void LogEntry2::addChild(LogEntry2 *child) {
    if (!m_children || !child) return;
    if (!m_children->appendPtr(child)) ObjectPool::putLogEntry(child);
}

bool LogEntry2::canAddChild() const {
    return m_children && m_children->getSize() < kMaxChildren;
}

int LogEntry2::numChildren() const {
    return m_children ? m_children->getSize() : 0;
}

LogEntry2 *LogEntry2::takeEmptyLastContext() {
    if (!m_children || m_children->getSize() == 0) return nullptr;
    LogEntry2 *last = static_cast<LogEntry2 *>(m_children->lastElement());
    if (!last || !last->isContext() || last->numChildren() != 0) return nullptr;
    m_children->pop();
    return last;
}

void LogEntry2::removeEmptyLastContext() {
    ObjectPool::putLogEntry(takeEmptyLastContext());
}

void LogEntry2::clearEntry() {
    dropPair();
    deleteChildren();
}

void LogEntry2::recycleInto(ExtPtrArray &spare, int maxSpare) {
    dropPair();
    if (m_cap > kKeepBlock) freeBlock();
    if (!m_children) return;
    int32_t n = m_children->getSize();
    for (int32_t i = 0; i < n; ++i) {
        LogEntry2 *child = static_cast<LogEntry2 *>(m_children->elementAt(i));
        if (!child) continue;
        if (spare.getSize() < maxSpare) {
            child->recycleInto(spare, maxSpare);
            if (spare.appendPtr(child)) continue;
        }
        ObjectPool::putLogEntry(child);
    }
    m_children->removeAllNoDelete();
}

void LogEntry2::renderText(StringBuffer &out, int level) const {
    if (m_kind == 'C') {
        if (!m_hasTag || !m_children) return;
        appendIndent(out, level);
        out.appendN(tag(), m_tagLen);
        out.append(":\r\n");
        for (int32_t i = 0; i < m_children->getSize(); ++i)
            static_cast<const LogEntry2 *>(m_children->elementAt(i))->renderText(out, level + 1);
        appendIndent(out, level);
        out.append("--");
        out.appendN(tag(), m_tagLen);
        out.append(kCrLf);
    } else if (m_kind == 'T') {
        if (!m_hasTag || !m_hasText) return;
        appendIndent(out, level);
        out.appendN(tag(), m_tagLen);
        out.append(": ");
        out.appendN(text(), m_textLen);
        out.append(kCrLf);
    } else {
        if (!m_hasText) return;
        appendIndent(out, level);
        out.appendN(text(), m_textLen);
        out.append(kCrLf);
    }
}

bool LogEntry2::needsCdata(const char *text) {
    if (!text) return false;
    for (const char *p = text; *p; ++p)
        if (*p == '\n' || *p == '\t' || *p == '&' || *p == '>' || *p == '<') return true;
    return false;
}

void LogEntry2::appendXmlValue(StringBuffer &out, const char *text) {
    if (!text) return;
    uint32_t n = static_cast<uint32_t>(std::strlen(text));
    if (!needsCdata(text)) {
        appendXmlChars(out, text, n);
        return;
    }
    // A "]]>" inside the text would end the section early: end the section
    // between "]]" and ">" and open a new one.
    out.append("<![CDATA[");
    const char *p = text;
    const char *end = text + n;
    while (const char *hit = std::strstr(p, "]]>")) {
        appendXmlChars(out, p, static_cast<uint32_t>(hit - p + 2));
        out.append("]]><![CDATA[");
        p = hit + 2;
    }
    appendXmlChars(out, p, static_cast<uint32_t>(end - p));
    out.append("]]>");
}

void LogEntry2::renderXml(StringBuffer &out, int level) const {
    if (m_kind == 'C') {
        if (!m_hasTag || !m_children) return;
        appendIndent(out, level);
        out.appendChar('<');
        appendXmlName(out, tag());
        out.append(">\r\n");
        for (int32_t i = 0; i < m_children->getSize(); ++i)
            static_cast<const LogEntry2 *>(m_children->elementAt(i))->renderXml(out, level + 1);
        appendIndent(out, level);
        out.append("</");
        appendXmlName(out, tag());
        out.append(">\r\n");
        return;
    }
    if (!m_hasText || (m_kind == 'T' && !m_hasTag)) return;
    appendIndent(out, level);
    if (m_kind == 'T') {
        out.appendChar('<');
        appendXmlName(out, tag());
        out.appendChar('>');
        appendXmlValue(out, text());
        out.append("</");
        appendXmlName(out, tag());
        out.append(">\r\n");
    } else {
        const char *name = m_kind == 'E' ? "error" : "info";
        out.append3("<", name, ">");
        appendXmlValue(out, text());
        out.append3("</", name, ">\r\n");
    }
}

void LogEntry2::renderHtml(StringBuffer &out) const {
    if (m_kind == 'C') {
        if (!m_hasTag || !m_children) return;
        out.appendN(tag(), m_tagLen);
        out.append(":<blockquote>\r\n");
        for (int32_t i = 0; i < m_children->getSize(); ++i)
            static_cast<const LogEntry2 *>(m_children->elementAt(i))->renderHtml(out);
        out.append("</blockquote>\r\n");
        return;
    }
    if (!m_hasText || (m_kind == 'T' && !m_hasTag)) return;
    if (m_kind == 'T') {
        out.appendN(tag(), m_tagLen);
        out.append(": ");
    }
    StringBuffer enc;
    enc.appendN(text(), m_textLen);
    enc.encodeXmlEntities();
    out.appendSb(enc);
    out.append("<br>\r\n");
}
