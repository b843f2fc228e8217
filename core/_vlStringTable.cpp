#include "core/_vlStringTable.h"

_vlStringTable::_vlStringTable() : m_count(0) {}

_vlStringTable::~_vlStringTable() {
    m_count = 0;
}

void _vlStringTable::appendStr(const StringBuffer &s) {
    uint32_t len = s.getSize();
    if (len == 0) return;
    // Offsets and lengths are i32 in the tables: refuse a text that would
    // leave that range rather than store a wrapped offset.
    uint64_t offset = m_text.getSize();
    if (offset + len > 0x7FFFFFFFull) return;
    uint32_t before = m_text.getSize();
    if (!m_text.appendN(s.getString(), len)) return;
    // appendN drops trailing zero bytes of the whole text; what was stored is
    // what the length grew by.
    uint32_t stored = m_text.getSize() - before;
    if (stored == 0) return;
    if (!m_offsets.append((int32_t)offset)) {
        m_text.shorten(stored);
        return;
    }
    if (!m_lengths.append((int32_t)stored)) {
        m_offsets.pop();
        m_text.shorten(stored);
        return;
    }
    ++m_count;
}

bool _vlStringTable::getStr(int32_t i, StringBuffer &out) const {
    out.clear();
    if (i < 0 || i >= m_count) return false;
    int32_t offset = m_offsets.elementAt(i);
    int32_t len = m_lengths.elementAt(i);
    return out.appendN(m_text.getString() + offset, (uint32_t)len);
}
