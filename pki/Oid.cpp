#include "pki/Oid.h"

#include <cstdio>
#include <cstring>

#include "core/StringBuffer.h"

Oid::Oid() : m_count(0) {
    std::memset(m_arcs, 0, sizeof m_arcs);
}

Oid::~Oid() {}

void Oid::setArcs(const uint32_t *arcs, uint32_t n) {
    if (arcs == nullptr || n == 0 || n > kMaxArcs) return;
    std::memcpy(m_arcs, arcs, n * sizeof(uint32_t));
    m_count = static_cast<int>(n);
}

void Oid::getDottedString(StringBuffer &out) const {
    char num[16];
    for (int k = 0; k < m_count; k++) {
        if (k > 0) out.appendChar('.');
        std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(m_arcs[k]));
        out.append(num);
    }
}
