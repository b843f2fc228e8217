// A list of byte strings packed back to back into one buffer, with tables of
// offsets and lengths: many short strings cost one growing buffer and two
// integer arrays instead of one object each. No stored string is empty.
#pragma once

#include <cstdint>

#include "core/ExtIntArray.h"
#include "core/StringBuffer.h"

class _vlStringTable {
public:
    _vlStringTable();
    virtual ~_vlStringTable();

    _vlStringTable(const _vlStringTable &) = delete;
    _vlStringTable &operator=(const _vlStringTable &) = delete;

    int32_t numStrings() const { return m_count; }
    // Appends s as the next string; an empty s is not stored.
    void appendStr(const StringBuffer &s);
    // out is emptied; false when i is out of range, else string i appended.
    bool getStr(int32_t i, StringBuffer &out) const;

private:
    int32_t m_count;
    StringBuffer m_text;
    ExtIntArray m_offsets;
    ExtIntArray m_lengths;
};
