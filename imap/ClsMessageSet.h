// A list of message ids (UIDs or sequence numbers) handed out by searches and
// taken by fetches, copies and flag changes, with the compact text form
// ("1:4,7") used in FETCH commands and to move a set between objects.
#pragma once

#include <cstdint>

#include "core/ExtIntArray.h"
#include "core/VelbrinCritSec.h"
#include "runtime/ClsBase.h"

class ExtPtrArray;
class StringBuffer;
class XString;

class ClsMessageSet : public ClsBase, public VelbrinCritSec {
public:
    // The widest range a compact text may hold ("1:500001" is the largest
    // accepted from 1), so a short text cannot demand unbounded memory.
    static constexpr int64_t kMaxRangeWidth = 500000;

    ClsMessageSet();
    ~ClsMessageSet() override;

    // Every member takes the object's lock: a set may be filled on one
    // thread while another reads it.
    int32_t get_Count() const;
    // -1 when the index is outside 0..Count-1.
    int32_t GetId(int32_t index) const;
    bool get_HasUids() const;
    void put_HasUids(bool v);
    // Appends the id unless it is already present.
    void InsertId(int32_t id);
    // Removes every occurrence, keeping the order of the rest.
    void RemoveId(int32_t id);
    bool ContainsId(int32_t id) const;

    bool ToString(XString &out) const;
    bool ToCompactString(XString &out) const;
    bool Serialize(XString &out) const { return ToCompactString(out); }
    // Replaces the ids by those of the text; HasUids is kept. False on a
    // malformed item; the ids read before it stay.
    bool FromCompactString(XString &text);
    bool Unserialize(XString &text) { return FromCompactString(text); }

    // The compact texts of consecutive chunks of at most n ids each; the new
    // buffers are appended to `out` and belong to the caller.
    void getCompactSets(uint32_t n, ExtPtrArray &out) const;
    // Empties the set and copies every value in order; false only when memory
    // runs out.
    bool replaceIds(const ExtIntArray &ids, bool hasUids);

    const ExtIntArray &ids() const { return m_ids; }

    // The compact text of ids[start, start + count).
    static void compactText(const ExtIntArray &ids, int32_t start, int32_t count, StringBuffer &out);
    static bool parseCompact(const char *text, ExtIntArray &ids);

private:
    VelbrinCritSec *lockOf() const { return const_cast<ClsMessageSet *>(this); }
    bool m_hasUids;
    ExtIntArray m_ids;
};
