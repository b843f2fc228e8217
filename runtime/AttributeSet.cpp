#include "runtime/AttributeSet.h"

#include <cstring>
#include <new>

#include "core/ExtIntArray.h"
#include "core/RawText.h"
#include "core/StringBuffer.h"

AttributeSet::AttributeSet() : m_lengths(nullptr), m_text(nullptr) {}

AttributeSet::~AttributeSet() {
    delete m_text;
    m_text = nullptr;
    delete m_lengths;
    m_lengths = nullptr;
}

AttributeSet *AttributeSet::createNewObject() {
    return new (std::nothrow) AttributeSet();
}

uint32_t AttributeSet::getNumAttributes() const {
    if (m_lengths == nullptr) return 0;
    return static_cast<uint32_t>(m_lengths->getSize()) / 2;
}

bool AttributeSet::addAttribute(const StringBuffer &name, const char *value, uint32_t valueLen) {
    if (value == nullptr) valueLen = 0;
    if (valueLen > 0) {
        const void *zero = std::memchr(value, 0, valueLen);
        if (zero != nullptr) valueLen = static_cast<uint32_t>(static_cast<const char *>(zero) - value);
    }
    if (m_lengths == nullptr) {
        m_lengths = ExtIntArray::createNewObject();
        if (m_lengths == nullptr) return false;
        m_lengths->initArray(6, 15);
    }
    if (m_text == nullptr) {
        m_text = StringBuffer::createNewSBGrowBy(50);
        if (m_text == nullptr) return false;
    }
    uint32_t nameLen = static_cast<uint32_t>(std::strlen(name.getString()));
    if (static_cast<uint64_t>(m_text->getSize()) + nameLen + valueLen > 0x7FFFFFF0u) return false;
    uint32_t before = m_text->getSize();
    if (!m_text->appendN(name.getString(), nameLen) || (valueLen > 0 && !m_text->appendN(value, valueLen))) {
        m_text->shorten(m_text->getSize() - before);
        return false;
    }
    if (!m_lengths->append(static_cast<int32_t>(nameLen))) {
        m_text->shorten(m_text->getSize() - before);
        return false;
    }
    if (!m_lengths->append(static_cast<int32_t>(valueLen))) {
        m_lengths->pop();
        m_text->shorten(m_text->getSize() - before);
        return false;
    }
    return true;
}

bool AttributeSet::addAttributeBytes(const char *name, uint32_t nameLen, const char *value,
                                     uint32_t valueLen) {
    if (name == nullptr || nameLen == 0 || name[0] == 0) return true;
    StringBuffer sb;
    if (!sb.appendN(name, nameLen)) return false;
    return addAttribute(sb, value, valueLen);
}

bool AttributeSet::getAttribute(uint32_t k, const char *&name, uint32_t &nameLen, const char *&value,
                                uint32_t &valueLen) const {
    if (k >= getNumAttributes() || m_text == nullptr) return false;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < 2 * k; ++i) offset += static_cast<uint32_t>(m_lengths->elementAt((int32_t)i));
    nameLen = static_cast<uint32_t>(m_lengths->elementAt((int32_t)(2 * k)));
    valueLen = static_cast<uint32_t>(m_lengths->elementAt((int32_t)(2 * k + 1)));
    if (offset + nameLen + valueLen > m_text->getSize()) return false;
    name = m_text->getString() + offset;
    value = name + nameLen;
    return true;
}

template <typename Visit>
bool AttributeSet::walk(Visit visit) const {
    if (m_text == nullptr || m_lengths == nullptr) return false;
    const char *text = m_text->getString();
    uint32_t count = getNumAttributes();
    uint64_t off = 0;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t nl = static_cast<uint32_t>(m_lengths->elementAt((int32_t)(2 * k)));
        uint32_t vl = static_cast<uint32_t>(m_lengths->elementAt((int32_t)(2 * k + 1)));
        if (off + nl + vl > m_text->getSize()) return false;
        if (visit(k, static_cast<uint32_t>(off), text + off, nl, text + off + nl, vl)) return true;
        off += nl + vl;
    }
    return false;
}

int32_t AttributeSet::findAttr(const char *name, uint32_t &offset, uint32_t &nameLen,
                               uint32_t &valueLen) const {
    offset = nameLen = valueLen = 0;
    if (name == nullptr || *name == 0) return -1;
    uint32_t n = static_cast<uint32_t>(std::strlen(name));
    int32_t found = -1;
    walk([&](uint32_t k, uint32_t off, const char *an, uint32_t nl, const char *, uint32_t vl) {
        if (nl != n || std::memcmp(an, name, n) != 0) return false;
        offset = off;
        nameLen = nl;
        valueLen = vl;
        found = static_cast<int32_t>(k);
        return true;
    });
    return found;
}

bool AttributeSet::getAttrValue(const char *name, StringBuffer &out) const {
    out.clear();
    uint32_t offset, nl, vl;
    if (findAttr(name, offset, nl, vl) < 0) return false;
    out.appendN(m_text->getString() + offset + nl, vl);
    return true;
}

template <typename Visit>
bool AttributeSet::anyAttrNamed(const char *name, Visit visit) const {
    if (name == nullptr || *name == 0) return false;
    uint32_t n = static_cast<uint32_t>(std::strlen(name));
    return walk([&](uint32_t, uint32_t, const char *an, uint32_t nl, const char *av, uint32_t vl) {
        return nl == n && std::memcmp(an, name, n) == 0 && visit(av, vl);
    });
}

bool AttributeSet::hasAttrWithValue(const char *name, const char *value) const {
    if (value == nullptr) value = "";
    uint32_t want = static_cast<uint32_t>(std::strlen(value));
    return anyAttrNamed(name, [value, want](const char *av, uint32_t vl) {
        return vl == want && std::memcmp(av, value, vl) == 0;
    });
}

bool AttributeSet::hasAttrMatching(const char *name, const char *pattern) const {
    if (pattern == nullptr) pattern = "";
    return anyAttrNamed(name, [pattern](const char *av, uint32_t vl) {
        if (vl == 0) return *pattern == 0 || wildcardMatch("", pattern, true);
        // The matcher needs a terminated value: short values go through a
        // local buffer, long ones through a byte string.
        if (vl < 500) {
            char local[500];
            std::memcpy(local, av, vl);
            local[vl] = 0;
            return wildcardMatch(local, pattern, true);
        }
        StringBuffer sb;
        return sb.appendN(av, vl) && wildcardMatch(sb.getString(), pattern, true);
    });
}

bool AttributeSet::removeFirstAttribute(const char *name) {
    uint32_t offset, nl, vl;
    int32_t k = findAttr(name, offset, nl, vl);
    if (k < 0) return false;
    uint32_t chunk = nl + vl;
    uint32_t size = m_text->getSize();
    char *p = m_text->pCharAt(offset);
    std::memmove(p, p + chunk, size - offset - chunk);
    m_text->shorten(chunk);
    m_lengths->removeAt(2 * k);
    m_lengths->removeAt(2 * k);
    return true;
}

void AttributeSet::removeAttribute(const char *name) {
    for (int i = 0; i < 101; ++i) {
        if (!removeFirstAttribute(name)) break;
    }
}

void AttributeSet::appendEscaped(StringBuffer &out, const char *value, uint32_t len) {
    char buf[160];
    uint32_t used = 0;
    for (uint32_t i = 0; i < len && value[i] != 0; ++i) {
        const char *entity = nullptr;
        switch (value[i]) {
            case '"':
                entity = "&quot;";
                break;
            case '&':
                entity = "&amp;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '\'':
                entity = "&apos;";
                break;
            default:
                break;
        }
        if (entity != nullptr) {
            size_t el = std::strlen(entity);
            std::memcpy(buf + used, entity, el);
            used += static_cast<uint32_t>(el);
        } else {
            buf[used++] = value[i];
        }
        if (used > 128) {
            out.appendN(buf, used);
            used = 0;
        }
    }
    if (used > 0) out.appendN(buf, used);
}

void AttributeSet::writeAttributes(StringBuffer &out) const {
    walk([&out](uint32_t, uint32_t, const char *an, uint32_t nl, const char *av, uint32_t vl) {
        out.appendChar(' ');
        out.appendN(an, nl);
        out.appendChar2('=', '"');
        appendEscaped(out, av, vl);
        out.appendChar('"');
        return false;
    });
}
