// A small fixed-size object identifier: up to 10 unsigned 32-bit arcs, first arc first. The digest and
// signature code uses it for algorithm identifiers.
#pragma once

#include <cstdint>

class StringBuffer;

class Oid {
public:
    static const uint32_t kMaxArcs = 10;

    Oid();
    virtual ~Oid();

    // Copies n arcs when n is from 1 to 10 (and arcs is not null); otherwise leaves the identifier
    // as it was.
    void setArcs(const uint32_t *arcs, uint32_t n);
    int getNumArcs() const { return m_count; }
    const uint32_t *getArcs() const { return m_arcs; }
    // Appends the arcs as unsigned decimal numbers separated by '.'; nothing for an empty identifier.
    void getDottedString(StringBuffer &out) const;

private:
    uint32_t m_arcs[kMaxArcs];
    int m_count;
};
