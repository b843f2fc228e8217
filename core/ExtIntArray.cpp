#include "core/ExtIntArray.h"

#include <cstring>
#include <new>

namespace {
constexpr int32_t kMaxGrowStep = 500000;
}  // namespace

ExtIntArray::ExtIntArray() : m_growStep(50), m_capacity(0), m_count(0), m_items(nullptr) {}

ExtIntArray::~ExtIntArray() {
    delete[] m_items;
    m_items = nullptr;
    m_growStep = 0;
    m_capacity = 0;
    m_count = 0;
}

ExtIntArray *ExtIntArray::createNewObject() {
    return new (std::nothrow) ExtIntArray();
}

bool ExtIntArray::initArray(int32_t initialCapacity, int32_t growStep) {
    m_growStep = growStep;
    if (m_items) return true;
    int32_t cap = initialCapacity <= 0 ? 2 : initialCapacity;
    m_items = new (std::nothrow) int32_t[static_cast<size_t>(cap)];
    m_capacity = m_items ? cap : 0;
    return m_items != nullptr;
}

bool ExtIntArray::copyFrom(const ExtIntArray &other) {
    if (&other == this) return true;
    if (m_capacity < other.m_capacity) {
        int32_t *fresh = new (std::nothrow) int32_t[static_cast<size_t>(other.m_capacity)];
        if (!fresh) return false;
        delete[] m_items;
        m_items = fresh;
    }
    // A larger block of our own is kept; the capacity then understates it.
    m_capacity = other.m_capacity;
    m_growStep = other.m_growStep;
    m_count = other.m_count;
    if (m_count > 0) std::memcpy(m_items, other.m_items, sizeof(int32_t) * static_cast<size_t>(m_count));
    return true;
}

bool ExtIntArray::incrementSize() {
    if (m_growStep < 4) m_growStep = 4;
    int64_t newCap = static_cast<int64_t>(m_capacity) + m_growStep;
    int32_t *fresh = nullptr;
    if (newCap <= 0x7FFFFFFF) fresh = new (std::nothrow) int32_t[static_cast<size_t>(newCap)];
    if (!fresh && m_growStep > 1000) {
        // A large step failed: try a small one before giving up.
        m_growStep = 20;
        newCap = static_cast<int64_t>(m_capacity) + m_growStep;
        if (newCap <= 0x7FFFFFFF) fresh = new (std::nothrow) int32_t[static_cast<size_t>(newCap)];
    }
    if (!fresh) return false;
    if (m_count > 0) std::memcpy(fresh, m_items, sizeof(int32_t) * static_cast<size_t>(m_count));
    delete[] m_items;
    m_items = fresh;
    m_capacity = static_cast<int32_t>(newCap);
    ++m_count;
    if (m_growStep < kMaxGrowStep) m_growStep = m_capacity > kMaxGrowStep ? kMaxGrowStep : m_capacity;
    return true;
}

bool ExtIntArray::append(int32_t v) {
    if (m_count < m_capacity) {
        ++m_count;
    } else if (!incrementSize()) {
        return false;
    }
    if (!m_items) return false;
    m_items[m_count - 1] = v;
    return true;
}

int32_t ExtIntArray::elementAt(int32_t i) const {
    if (i < 0 || i >= m_count || !m_items) return 0;
    return m_items[i];
}

int32_t ExtIntArray::lastElement() const {
    if (m_count <= 0 || !m_items) return 0;
    return m_items[m_count - 1];
}

int32_t ExtIntArray::pop() {
    if (m_count <= 0 || !m_items) return 0;
    return m_items[--m_count];
}

void ExtIntArray::removeAt(int32_t i) {
    if (!m_items || m_count == 0 || i < 0 || i >= m_count) return;
    std::memmove(m_items + i, m_items + i + 1, sizeof(int32_t) * static_cast<size_t>(m_count - i - 1));
    --m_count;
}

int32_t ExtIntArray::findInt(int32_t v) const {
    if (!m_items) return -1;
    for (int32_t i = 0; i < m_count; ++i) {
        if (m_items[i] == v) return i;
    }
    return -1;
}

void ExtIntArray::removeVal(int32_t v) {
    if (!m_items) return;
    int32_t kept = 0;
    for (int32_t i = 0; i < m_count; ++i) {
        if (m_items[i] != v) m_items[kept++] = m_items[i];
    }
    m_count = kept;
}
