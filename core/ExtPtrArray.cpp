#include "core/ExtPtrArray.h"

#include <cstring>
#include <new>

#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"
#include "runtime/LogBase.h"

namespace {
constexpr int32_t kInitialSlots = 5;
constexpr int32_t kMaxGrowStep = 100000;
}  // namespace

ExtPtrArray::ExtPtrArray()
    : m_growStep(5), m_capacity(0), m_count(0), m_items(nullptr), m_ownsObjects(false) {}

ExtPtrArray::~ExtPtrArray() {
    if (m_ownsObjects) removeAllObjects();
    delete[] m_items;
    m_items = nullptr;
    m_growStep = 0;
    m_capacity = 0;
    m_count = 0;
}

ExtPtrArray *ExtPtrArray::createNewObject() {
    return new (std::nothrow) ExtPtrArray();
}

bool ExtPtrArray::ensureStorage() {
    if (m_items) return true;
    m_items = new (std::nothrow) VelbrinObject *[kInitialSlots]();
    m_capacity = m_items ? kInitialSlots : 0;
    return m_items != nullptr;
}

// Moves the elements into new storage of newCap slots; the grow step then
// follows the capacity up to its cap.
bool ExtPtrArray::growTo(int64_t newCap) {
    if (newCap > 0x7FFFFFFF) return false;
    VelbrinObject **fresh = new (std::nothrow) VelbrinObject *[static_cast<size_t>(newCap)];
    if (!fresh) return false;
    std::memcpy(fresh, m_items, sizeof(VelbrinObject *) * static_cast<size_t>(m_count));
    delete[] m_items;
    m_items = fresh;
    m_capacity = static_cast<int32_t>(newCap);
    if (m_growStep < kMaxGrowStep) m_growStep = m_capacity > kMaxGrowStep ? kMaxGrowStep : m_capacity;
    return true;
}

bool ExtPtrArray::incrementSize() {
    if (!ensureStorage()) return false;
    if (m_count + 1 <= m_capacity) {
        ++m_count;
        return true;
    }
    int64_t newCap = static_cast<int64_t>(m_capacity) + m_growStep;
    if (newCap <= static_cast<int64_t>(m_count) + 1) newCap = static_cast<int64_t>(m_count) + 2;
    if (!growTo(newCap)) return false;
    ++m_count;
    return true;
}

bool ExtPtrArray::reserveMore(int32_t n) {
    if (n < 0) return false;
    if (!ensureStorage()) return false;
    int64_t need = static_cast<int64_t>(m_count) + n;
    return need <= m_capacity || growTo(need);
}

VelbrinObject *ExtPtrArray::elementAt(int32_t i) const {
    if (i < 0 || i >= m_count || !m_items) return nullptr;
    return m_items[i];
}

VelbrinObject *ExtPtrArray::lastElement() const {
    return m_count > 0 ? elementAt(m_count - 1) : nullptr;
}

StringBuffer *ExtPtrArray::sbAt(int32_t i) const {
    return static_cast<StringBuffer *>(elementAt(i));
}

bool ExtPtrArray::appendGrowing(VelbrinObject *obj) {
    if (!incrementSize()) return false;
    m_items[m_count - 1] = obj;
    return true;
}

void ExtPtrArray::insertAt(int32_t i, VelbrinObject *obj) {
    if (!ensureStorage()) return;
    if (i < 0) i = 0;
    if (i > m_count) i = m_count;
    if (!incrementSize()) return;
    for (int32_t k = m_count - 1; k > i; --k) m_items[k] = m_items[k - 1];
    m_items[i] = obj;
}

void ExtPtrArray::setAt(int32_t i, VelbrinObject *obj) {
    if (i < 0) return;
    if (!ensureStorage()) return;
    while (m_count <= i) {
        if (!incrementSize()) return;
        m_items[m_count - 1] = nullptr;
    }
    m_items[i] = obj;
}

VelbrinObject *ExtPtrArray::removeAt(int32_t i) {
    if (m_count == 0 || i < 0 || i >= m_count || !m_items) return nullptr;
    VelbrinObject *obj = m_items[i];
    std::memmove(m_items + i, m_items + i + 1,
                 sizeof(VelbrinObject *) * static_cast<size_t>(m_count - i - 1));
    --m_count;
    m_items[m_count] = nullptr;
    return obj;
}

VelbrinObject *ExtPtrArray::pop() {
    if (m_count == 0) return nullptr;
    return removeAt(m_count - 1);
}

void ExtPtrArray::removeAllNoDelete() {
    m_count = 0;
}

void ExtPtrArray::removeAllObjects() {
    if (m_count > 0 && m_items) {
        for (int32_t i = 0; i < m_count; ++i) {
            VelbrinObject *obj = m_items[i];
            m_items[i] = nullptr;
            delete obj;
        }
    }
    m_count = 0;
}

void ExtPtrArray::removeAllSbs() {
    if (m_count > 0 && m_items) {
        for (int32_t i = 0; i < m_count; ++i) {
            StringBuffer *sb = static_cast<StringBuffer *>(m_items[i]);
            m_items[i] = nullptr;
            delete sb;
        }
    }
    m_count = 0;
}

void ExtPtrArray::logStrings(LogBase &log, const char *tag) const {
    if (!m_items) return;
    for (int32_t i = 0; i < m_count; ++i) {
        const StringBuffer *sb = static_cast<const StringBuffer *>(m_items[i]);
        if (sb) log.logData(tag, sb->getString());
    }
}

bool ExtPtrArray::containsString(const char *s, bool noCase) const {
    if (!s || !m_items) return false;
    uint32_t n = static_cast<uint32_t>(std::strlen(s));
    for (int32_t i = 0; i < m_count; ++i) {
        const StringBuffer *sb = static_cast<const StringBuffer *>(m_items[i]);
        if (!sb) continue;
        if (noCase ? sb->equalsIgnoreCaseN(s, n) : sb->equals(s)) return true;
    }
    return false;
}
