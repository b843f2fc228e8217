#include "runtime/LogEntry2.h"

#include <cstring>
#include <new>

#include "core/ExtPtrArray.h"
#include "core/ObjectPool.h"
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

LogEntry2::LogEntry2() : m_children(nullptr), m_kind('I'), m_tag(nullptr), m_text(nullptr) {}

LogEntry2::~LogEntry2() {
    dropText(m_tag);
    dropText(m_text);
    if (m_children) {
        deleteChildren();
        ObjectPool::putExtPtrArray(m_children);
        m_children = nullptr;
    }
}

LogEntry2 *LogEntry2::createNewObject() {
    return new (std::nothrow) LogEntry2();
}

void LogEntry2::dropText(StringBuffer *&slot) {
    if (slot) {
        ObjectPool::putStringBuffer(slot);
        slot = nullptr;
    }
}

bool LogEntry2::replaceText(StringBuffer *&slot, const char *text) {
    dropText(slot);
    slot = StringBuffer::createNewSBFromStr(text ? text : "");
    return slot != nullptr;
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
    bool ok = replaceText(m_tag, name);
    dropText(m_text);
    m_kind = 'C';
    return ok && m_children != nullptr;
}

bool LogEntry2::setTagged(const char *tag, const char *value) {
    bool ok = replaceText(m_tag, tag);
    ok = replaceText(m_text, value) && ok;
    m_kind = 'T';
    return ok;
}

bool LogEntry2::setError(const char *text) {
    dropText(m_tag);
    m_kind = 'E';
    return replaceText(m_text, text);
}

bool LogEntry2::setInfo(const char *text) {
    dropText(m_tag);
    m_kind = 'I';
    return replaceText(m_text, text);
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

void LogEntry2::removeEmptyLastContext() {
    if (!m_children || m_children->getSize() == 0) return;
    LogEntry2 *last = static_cast<LogEntry2 *>(m_children->lastElement());
    if (last && last->isContext() && last->numChildren() == 0) {
        m_children->pop();
        ObjectPool::putLogEntry(last);
    }
}

void LogEntry2::clearEntry() {
    dropText(m_tag);
    dropText(m_text);
    deleteChildren();
}

void LogEntry2::renderText(StringBuffer &out, int level) const {
    if (m_kind == 'C') {
        if (!m_tag || !m_children) return;
        appendIndent(out, level);
        out.appendSb(*m_tag);
        out.append(":\r\n");
        for (int32_t i = 0; i < m_children->getSize(); ++i)
            static_cast<const LogEntry2 *>(m_children->elementAt(i))->renderText(out, level + 1);
        appendIndent(out, level);
        out.append("--");
        out.appendSb(*m_tag);
        out.append(kCrLf);
    } else if (m_kind == 'T') {
        if (!m_tag || !m_text) return;
        appendIndent(out, level);
        out.appendSb(*m_tag);
        out.append(": ");
        out.appendSb(*m_text);
        out.append(kCrLf);
    } else {
        if (!m_text) return;
        appendIndent(out, level);
        out.appendSb(*m_text);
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
        if (!m_tag || !m_children) return;
        appendIndent(out, level);
        out.appendChar('<');
        appendXmlName(out, m_tag->getString());
        out.append(">\r\n");
        for (int32_t i = 0; i < m_children->getSize(); ++i)
            static_cast<const LogEntry2 *>(m_children->elementAt(i))->renderXml(out, level + 1);
        appendIndent(out, level);
        out.append("</");
        appendXmlName(out, m_tag->getString());
        out.append(">\r\n");
        return;
    }
    if (!m_text || (m_kind == 'T' && !m_tag)) return;
    appendIndent(out, level);
    if (m_kind == 'T') {
        out.appendChar('<');
        appendXmlName(out, m_tag->getString());
        out.appendChar('>');
        appendXmlValue(out, m_text->getString());
        out.append("</");
        appendXmlName(out, m_tag->getString());
        out.append(">\r\n");
    } else {
        const char *name = m_kind == 'E' ? "error" : "info";
        out.append3("<", name, ">");
        appendXmlValue(out, m_text->getString());
        out.append3("</", name, ">\r\n");
    }
}

void LogEntry2::renderHtml(StringBuffer &out) const {
    if (m_kind == 'C') {
        if (!m_tag || !m_children) return;
        out.appendSb(*m_tag);
        out.append(":<blockquote>\r\n");
        for (int32_t i = 0; i < m_children->getSize(); ++i)
            static_cast<const LogEntry2 *>(m_children->elementAt(i))->renderHtml(out);
        out.append("</blockquote>\r\n");
        return;
    }
    if (!m_text || (m_kind == 'T' && !m_tag)) return;
    if (m_kind == 'T') {
        out.appendSb(*m_tag);
        out.append(": ");
    }
    StringBuffer enc;
    enc.appendSb(*m_text);
    enc.encodeXmlEntities();
    out.appendSb(enc);
    out.append("<br>\r\n");
}
