#include "imap/ImapFlags.h"

#include <cstring>

#include "core/StringBuffer.h"

ImapFlags::ImapFlags() {
    m_flags.setOwnsObjects(true);
}

ImapFlags::~ImapFlags() {
    clear();
}

void ImapFlags::clear() {
    m_flags.removeAllObjects();
}

void ImapFlags::setFromText(const char *text) {
    setFromText(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

void ImapFlags::setFromText(const char *text, uint32_t n) {
    clear();
    if (!text || n == 0) return;
    const char *p = text;
    const char *const end = text + n;
    for (;;) {
        const char *sp = static_cast<const char *>(std::memchr(p, ' ', static_cast<size_t>(end - p)));
        const char *wordEnd = sp ? sp : end;
        StringBuffer *w = StringBuffer::createNewSB();
        if (!w) return;
        w->appendN(p, static_cast<uint32_t>(wordEnd - p));
        if (!m_flags.appendPtr(w)) {
            delete w;
            return;
        }
        if (!sp) return;
        p = sp + 1;
    }
}

bool ImapFlags::hasFlag(const char *name) const {
    if (!name) return false;
    for (int32_t i = 0; i < m_flags.getSize(); ++i) {
        StringBuffer *w = m_flags.sbAt(i);
        if (w && w->equalsIgnoreCase(name)) return true;
    }
    return false;
}

void ImapFlags::getAllFlags(StringBuffer &out) const {
    for (int32_t i = 0; i < m_flags.getSize(); ++i) {
        if (i > 0) out.appendChar(' ');
        StringBuffer *w = m_flags.sbAt(i);
        if (w) out.appendSb(*w);
    }
}

const char *ImapFlags::flagAt(int32_t i) const {
    StringBuffer *w = m_flags.sbAt(i);
    return w ? w->getString() : nullptr;
}
