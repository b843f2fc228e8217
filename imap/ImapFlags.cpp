#include "imap/ImapFlags.h"

#include <cstring>

#include "core/RawText.h"
#include "core/StringBuffer.h"

ImapFlags::ImapFlags() {}

ImapFlags::~ImapFlags() {}

void ImapFlags::clear() {
    m_words.clear();
    while (m_starts.getSize() > 0) m_starts.pop();
}

bool ImapFlags::setFromText(const char *text) {
    return setFromText(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

bool ImapFlags::setFromText(const char *text, uint32_t n) {
    clear();
    if (!text || n == 0) return true;
    if (n > kMaxFlagListBytes) return false;
    int32_t words = 1;
    for (uint32_t i = 0; i < n; ++i)
        if (text[i] == ' ') ++words;
    if (!m_starts.initArray(words, 50) || !m_words.ensureBuffer(n + 1) || !m_words.append(text, n) ||
        !m_words.appendChar(0)) {
        clear();
        return false;
    }
    // Each separating space becomes the end of the word before it.
    uint8_t *d = m_words.getData();
    m_starts.append(0);
    for (uint32_t i = 0; i < n; ++i) {
        if (d[i] != ' ') continue;
        d[i] = 0;
        m_starts.append(static_cast<int32_t>(i + 1));
    }
    return true;
}

bool ImapFlags::hasFlag(const char *name) const {
    if (!name) return false;
    for (int32_t i = 0; i < getNumFlags(); ++i)
        if (asciiCaseCompare(flagAt(i), name) == 0) return true;
    return false;
}

void ImapFlags::getAllFlags(StringBuffer &out) const {
    for (int32_t i = 0; i < getNumFlags(); ++i) {
        if (i > 0) out.appendChar(' ');
        out.append(flagAt(i));
    }
}

const char *ImapFlags::flagAt(int32_t i) const {
    if (i < 0 || i >= getNumFlags()) return nullptr;
    return reinterpret_cast<const char *>(m_words.getData()) + m_starts.elementAt(i);
}
