#include "core/NamedObject.h"

#include <new>

#include "core/StringBuffer.h"

NamedObject::NamedObject(const char *name, VelbrinObject *value) : m_name(nullptr), m_value(value) {
    m_name = StringBuffer::createNewSBFromStr(name != nullptr ? name : "");
    if (m_name != nullptr) m_name->minimizeMemoryUsage();
}

NamedObject::~NamedObject() {
    delete m_value;
    m_value = nullptr;
    delete m_name;
    m_name = nullptr;
}

NamedObject *NamedObject::createNewObject(const char *name, VelbrinObject *value) {
    return new (std::nothrow) NamedObject(name, value);
}

void NamedObject::setValue(VelbrinObject *value) {
    if (value == m_value) return;
    delete m_value;
    m_value = value;
}

const char *NamedObject::getName() const {
    return m_name != nullptr ? m_name->getString() : "";
}
