// Growable array of object pointers. It owns its elements (deletes them with
// itself) when ownsObjects is set, else it only borrows them. Null elements
// are allowed and skipped by every operation that visits the elements.
// Growth doubles the capacity until the step reaches 100,000 slots. Slots
// beyond the count are never read, so new storage is not cleared.
#pragma once

#include <cstdint>

class LogBase;
class StringBuffer;
class VelbrinObject;

class ExtPtrArray {
public:
    ExtPtrArray();
    virtual ~ExtPtrArray();
    ExtPtrArray(const ExtPtrArray &) = delete;
    ExtPtrArray &operator=(const ExtPtrArray &) = delete;

    static ExtPtrArray *createNewObject();

    // The owner sets this right after construction when the array is to
    // delete its elements.
    void setOwnsObjects(bool owns) { m_ownsObjects = owns; }
    bool ownsObjects() const { return m_ownsObjects; }

    int32_t getSize() const { return m_count; }
    int32_t getCapacity() const { return m_capacity; }

    // Null when out of range.
    VelbrinObject *elementAt(int32_t i) const;
    VelbrinObject *lastElement() const;
    // Element i as a byte string, for arrays of byte strings (split results).
    StringBuffer *sbAt(int32_t i) const;

    // False, nothing added, when the storage cannot grow. The common case,
    // a free slot, without a call.
    bool appendPtr(VelbrinObject *obj) {
        if (m_count < m_capacity) {
            m_items[m_count++] = obj;
            return true;
        }
        return appendGrowing(obj);
    }
    // Room for n more elements in one growth, for a caller that knows how
    // many it is about to append; false, nothing changed, when the storage
    // cannot grow (the appends then grow it step by step as usual).
    bool reserveMore(int32_t n);
    // i is clamped into 0..count.
    void insertAt(int32_t i, VelbrinObject *obj);
    // Grows with null slots up to i; the previous occupant is not deleted.
    void setAt(int32_t i, VelbrinObject *obj);
    // Removes and returns the element; it is not deleted.
    VelbrinObject *removeAt(int32_t i);
    VelbrinObject *pop();

    void removeAllNoDelete();
    void removeAllObjects();
    void removeAllSbs();

    // For arrays of byte strings.
    void logStrings(LogBase &log, const char *tag) const;
    bool containsString(const char *s, bool noCase) const;

private:
    bool ensureStorage();
    bool incrementSize();
    bool growTo(int64_t newCap);
    bool appendGrowing(VelbrinObject *obj);

    int32_t m_growStep;
    int32_t m_capacity;
    int32_t m_count;
    VelbrinObject **m_items;
    bool m_ownsObjects;
};
