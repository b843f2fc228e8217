// Small helpers shared by the charset tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "charset/EncodingConvert.h"
#include "core/DataBuffer.h"
#include "runtime/LogNull.h"
#include "tests/support/Oracle.h"

namespace charsettest {

using testsupport::Bytes;

// Copies the bytes out, so the result outlives the buffer; a null data pointer gives an empty
// vector.
inline Bytes dbBytes(const DataBuffer &db) {
    const uint8_t *p = db.getData();
    return p ? Bytes(p, p + db.getSize()) : Bytes();
}

// EncConvert into a fresh buffer; *ok receives the result.
inline Bytes convert(uint32_t from, uint32_t to, const Bytes &in, bool *ok = nullptr) {
    EncodingConvert ec;
    DataBuffer out;
    LogNull log;
    bool r = ec.EncConvert(from, to, in.empty() ? nullptr : in.data(), (uint32_t)in.size(), out, log);
    if (ok) *ok = r;
    // Output written before a failure is returned too: 41 aa 42 from 1253 to 1200 yields 41 00 42
    // 00 with *ok false.
    return dbBytes(out);
}

inline Bytes hexBytes(const std::string &hex) {
    Bytes b;
    // A last digit without a partner is dropped: "414" gives the single byte 41.
    for (size_t i = 0; i + 1 < hex.size();) {
        // Blanks are skipped only between pairs; one inside a pair would shift the digits after
        // it.
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        b.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return b;
}

inline Bytes utf16le(std::initializer_list<uint16_t> units) {
    Bytes b;
    for (uint16_t u : units) {
        // Low byte first on any host: 0x20AC becomes AC 20.
        b.push_back((uint8_t)(u & 0xFF));
        b.push_back((uint8_t)(u >> 8));
    }
    return b;
}

}  // namespace charsettest
