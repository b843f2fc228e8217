// One level of an inflate decoding table: indexed by the next `mask + 1`-sized
// group of input bits (least significant first). An entry either decodes a
// symbol (consuming `bits`), points at a deeper level (`symbol` -1), or stands
// for a bit pattern no code starts with (`symbol` -1 and no sub-table).
#pragma once

#include <cstdint>

struct InflateTable;

struct InflateTableEntry {
    uint8_t bits = 0;
    int16_t symbol = -1;
    InflateTable *subTable = nullptr;
};

struct InflateTable {
    int32_t mask = 0;
    // Number of input bits this level indexes (mask == 2^indexBits - 1).
    int32_t indexBits = 0;
    InflateTableEntry *entries = nullptr;
};
