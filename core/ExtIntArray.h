// Growable array of signed 32-bit integers (sequence numbers, UIDs, offsets).
// Growth doubles the capacity until the step reaches 500,000 values.
#pragma once

#include <cstdint>

class ExtIntArray {
public:
    ExtIntArray();
    virtual ~ExtIntArray();
    ExtIntArray(const ExtIntArray &) = delete;
    ExtIntArray &operator=(const ExtIntArray &) = delete;

    static ExtIntArray *createNewObject();

    int32_t getSize() const { return m_count; }
    int32_t getCapacity() const { return m_capacity; }
    int32_t getGrowStep() const { return m_growStep; }

    // Sets the grow step; allocates initialCapacity slots (2 when <= 0) only
    // when there is no storage yet.
    bool initArray(int32_t initialCapacity, int32_t growStep);
    bool copyFrom(const ExtIntArray &other);
    bool append(int32_t v);

    // 0 when out of range.
    int32_t elementAt(int32_t i) const;
    int32_t lastElement() const;
    int32_t pop();
    void removeAt(int32_t i);
    // -1 when absent.
    int32_t findInt(int32_t v) const;
    void removeVal(int32_t v);

private:
    bool incrementSize();

    int32_t m_growStep;
    int32_t m_capacity;
    int32_t m_count;
    int32_t *m_items;
};
