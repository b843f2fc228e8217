#include "core/StringPair.h"

#include <new>

#include "core/StringBuffer.h"

namespace {
StringBuffer *copyIfNotEmpty(const char *s) {
    if (s == nullptr || *s == 0) return nullptr;
    return StringBuffer::createNewSBFromStr(s);
}

StringBuffer *ensureBuffer(StringBuffer *&sb) {
    if (sb == nullptr) sb = StringBuffer::createNewSB();
    return sb;
}
}  // namespace

StringPair::StringPair() : m_key(nullptr), m_value(nullptr) {}

StringPair::StringPair(const char *name, const char *value)
    : m_key(copyIfNotEmpty(name)), m_value(copyIfNotEmpty(value)) {}

StringPair::~StringPair() {
    delete m_key;
    delete m_value;
    m_key = nullptr;
    m_value = nullptr;
}

StringPair *StringPair::createNewObject() {
    return new (std::nothrow) StringPair();
}

const char *StringPair::getKey() const {
    return m_key != nullptr ? m_key->getString() : "";
}

const char *StringPair::getValue() const {
    return m_value != nullptr ? m_value->getString() : "";
}

StringBuffer *StringPair::getKeyBuf() {
    return ensureBuffer(m_key);
}

StringBuffer *StringPair::getValueBuf() {
    return ensureBuffer(m_value);
}
