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
    clear();
    if (!text || !*text) return;
    const char *p = text;
    for (;;) {
        const char *sp = std::strchr(p, ' ');
        uint32_t n = sp ? static_cast<uint32_t>(sp - p) : static_cast<uint32_t>(std::strlen(p));
        StringBuffer *w = StringBuffer::createNewSB();
        if (!w) return;
        w->appendN(p, n);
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
