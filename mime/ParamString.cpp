// Lifting the quoted strings out of a header value.
#include "mime/ParamString.h"

#include <cstring>

ParamString::ParamString() {
    m_params.setOwnsObjects(true);
}

ParamString::~ParamString() {}

const char *ParamString::getParam(int n) const {
    StringBuffer *sb = m_params.sbAt(n);
    return sb ? sb->getString() : nullptr;
}

void ParamString::parse(const char *text, bool backslashEscapes) {
    m_template.clear();
    m_params.removeAllObjects();
    if (!text || !*text) return;
    const size_t len = std::strlen(text);
    if (len > 100000000) return;
    StringBuffer *cur = nullptr;
    for (size_t i = 0; i < len; ++i) {
        const char c = text[i];
        if (!cur) {
            if (c == '"') {
                m_template.append("<[[");
                cur = StringBuffer::createNewSB();
                if (!cur) return;
            } else {
                m_template.appendChar(c);
            }
            continue;
        }
        if (backslashEscapes && c == '\\') {
            if (i + 1 >= len) break;
            const char nx = text[++i];
            if (nx != '"') cur->appendChar('\\');
            cur->appendChar(nx);
            continue;
        }
        if (c == '"' || c == '\r' || c == '\n') {
            m_template.appendInt(m_params.getSize());
            m_template.append("]]>");
            if (!m_params.appendPtr(cur)) delete cur;
            cur = nullptr;
            continue;
        }
        cur->appendChar(c);
    }
    delete cur;
}
