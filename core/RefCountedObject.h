// An intrusive reference count for objects shared between owners and
// threads. A new object starts at 0; each holder increments when it takes a
// reference and decrements when it drops it; the release that brings the
// count from 1 to 0 deletes the object. A release on a count of 0 deletes
// nothing (the creator of a never-shared object deletes it itself).
#pragma once

#include <atomic>
#include <cstdint>

class RefCountedObject {
public:
    RefCountedObject();
    virtual ~RefCountedObject();
    RefCountedObject(const RefCountedObject &) = delete;
    RefCountedObject &operator=(const RefCountedObject &) = delete;

    // The tag names the call site; it does not influence the count.
    void incRefCount(uint32_t tag);
    // Returns the count after the call, read before any deletion. When it
    // reached 0 the object has deleted itself and must not be touched.
    virtual int32_t decRefCount();

    int32_t getRefCount() const { return m_count.load(std::memory_order_acquire); }

private:
    std::atomic<int32_t> m_count;
};
