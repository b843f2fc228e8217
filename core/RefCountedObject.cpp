#include "core/RefCountedObject.h"

RefCountedObject::RefCountedObject() : m_count(0) {}

RefCountedObject::~RefCountedObject() {
    m_count.store(0, std::memory_order_relaxed);
}

void RefCountedObject::incRefCount(uint32_t tag) {
    m_count.fetch_add(1, std::memory_order_relaxed);
}

int32_t RefCountedObject::decRefCount() {
    // Decrement only while the count is positive, in one indivisible step, so
    // that exactly one release destroys the object.
    int32_t cur = m_count.load(std::memory_order_acquire);
    for (;;) {
        if (cur <= 0) {
            // A release without a reference: the count is set to 0 and
            // nothing is deleted.
            if (m_count.compare_exchange_weak(cur, 0, std::memory_order_acq_rel)) return 0;
            continue;
        }
        if (m_count.compare_exchange_weak(cur, cur - 1, std::memory_order_acq_rel)) break;
    }
    int32_t after = cur - 1;
    if (after == 0) delete this;
    return after;
}
