#include "charset/Korean.h"

#include "charset/HashConvert.h"
#include "charset/OutGather.h"
#include "core/DataBuffer.h"

namespace {
const uint8_t ESC = 0x1B, SO = 0x0E, SI = 0x0F;
}

Korean::Korean() {}

Korean::~Korean() {}

namespace {

// The reading of ISO-2022-KR, written once for its two outputs: Out takes
// single bytes (ascii) and double-byte characters as their page-949 pair
// (pair). When Out::kMarksFaults is set, a byte above 0x7F, a byte outside
// 0x21-0x7E in a double-byte run (controls there are passed as they are), a
// pair cut short and an escape that is no designator go to fault, one call
// each, and the byte after a fault is read afresh.
template <class Out>
void readIso2022Kr(const uint8_t *bytes, uint32_t n, Out &out) {
    const bool marks = Out::kMarksFaults;
    bool shifted = false;
    uint32_t i = 0;
    while (i < n) {
        uint8_t b = bytes[i++];
        if (b == ESC) {
            if (n - i >= 3 && bytes[i] == '$' && bytes[i + 1] == ')' && bytes[i + 2] == 'C') {
                i += 3;
                shifted = false;
            } else if (marks) {
                out.fault();
            }
            continue;
        }
        if (b == SO) {
            shifted = true;
        } else if (b == SI) {
            shifted = false;
        } else if (marks && b >= 0x80) {
            out.fault();
        } else if (shifted && !(marks && b < 0x21)) {
            if (marks && b > 0x7E) {
                out.fault();
                continue;
            }
            if (i >= n) {
                if (marks) out.fault();
                break;
            }
            uint8_t b2 = bytes[i++];
            if (marks && (b2 < 0x21 || b2 > 0x7E)) {
                out.fault();
                --i;
                continue;
            }
            out.pair((uint8_t)(b + 0x80), (uint8_t)(b2 + 0x80));
        } else {
            out.ascii(b);
        }
    }
}

// Page-949 bytes, as the conversion engine converts them onward.
class EucKrOut {
public:
    static const bool kMarksFaults = false;
    explicit EucKrOut(DataBuffer &out) : m_g(out) {}
    void ascii(uint8_t b) { m_g.put(b); }
    void pair(uint8_t a, uint8_t b) { m_g.put2(a, b); }
    void fault() {}

private:
    OutGatherN<200> m_g;
};

// UTF-16LE units through the page-949 table; a fault, and a pair the table
// does not map, is U+FFFD.
class Utf16Out {
public:
    static const bool kMarksFaults = true;
    Utf16Out(const HashConvert *table, DataBuffer &out) : m_table(table), m_g(out) {}
    void ascii(uint8_t b) { m_g.putUnit(b); }
    void pair(uint8_t a, uint8_t b) {
        const uint8_t key[2] = {a, b};
        uint32_t vl = 0;
        const uint8_t *v = m_table ? m_table->findValue(key, 2, &vl) : nullptr;
        if (v && vl > 0)
            m_g.putN(v, vl);
        else
            fault();
    }
    void fault() { m_g.putUnit(0xFFFD); }

private:
    const HashConvert *m_table;
    OutGather m_g;
};

}  // namespace

void Korean::iso2022KrToEucKr(const uint8_t *bytes, uint32_t n, DataBuffer &out) {
    if (!bytes || n == 0) return;
    EucKrOut euc(out);
    readIso2022Kr(bytes, n, euc);
}

void Korean::iso2022KrToUtf16(const uint8_t *bytes, uint32_t n, const HashConvert *table, DataBuffer &out) {
    if (!bytes || n == 0) return;
    Utf16Out units(table, out);
    readIso2022Kr(bytes, n, units);
}

void Korean::eucKrToIso2022Kr(const uint8_t *bytes, uint32_t n, DataBuffer &out) {
    if (!bytes || n == 0) return;
    OutGatherN<200> g(out);
    static const uint8_t designator[4] = {ESC, '$', ')', 'C'};
    g.putN(designator, 4);
    bool shifted = false;
    uint32_t i = 0;
    while (i < n) {
        uint8_t b = bytes[i++];
        if (b < 0x80) {
            if (shifted) {
                g.put(SI);
                shifted = false;
            }
            g.put(b);
            continue;
        }
        if (i >= n) break;
        uint8_t b2 = bytes[i++];
        if (!shifted) {
            g.put(SO);
            shifted = true;
        }
        g.put2((uint8_t)(b - 0x80), (uint8_t)(b2 - 0x80));
    }
    // A text that ends inside a double-byte run is closed with SI, so outputs
    // can be joined (decoders ignore a final SI).
    if (shifted) g.put(SI);
}
