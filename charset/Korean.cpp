#include "charset/Korean.h"

#include "charset/OutGather.h"
#include "core/DataBuffer.h"

namespace {
const uint8_t ESC = 0x1B, SO = 0x0E, SI = 0x0F;
}

Korean::Korean() {}

Korean::~Korean() {}

void Korean::iso2022KrToEucKr(const uint8_t *bytes, uint32_t n, DataBuffer &out) {
    if (!bytes || n == 0) return;
    bool shifted = false;
    OutGatherN<200> g(out);
    uint32_t i = 0;
    while (i < n) {
        uint8_t b = bytes[i++];
        if (b == ESC) {
            if (n - i >= 3 && bytes[i] == '$' && bytes[i + 1] == ')' && bytes[i + 2] == 'C') {
                i += 3;
                shifted = false;
            }
            continue;
        }
        if (b == SO) {
            shifted = true;
        } else if (b == SI) {
            shifted = false;
        } else if (shifted) {
            if (i >= n) break;
            uint8_t b2 = bytes[i++];
            g.put2((uint8_t)(b + 0x80), (uint8_t)(b2 + 0x80));
        } else {
            g.put(b);
        }
    }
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
