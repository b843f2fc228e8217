/*
 * Flattens a single-byte page's hash table into an array, so that later lookups need only an
 * index. Entry 0 is never written by the fill and keeps the constructor's zero.
 */
#include "charset/UnicodeLookup.h"

#include <cstring>
#include <new>

#include "charset/HashConvert.h"

UnicodeLookup::UnicodeLookup() {
    std::memset(m_units, 0, sizeof(m_units));
}

UnicodeLookup::~UnicodeLookup() {}

UnicodeLookup *UnicodeLookup::createNewObject() {
    return new (std::nothrow) UnicodeLookup();
}

void UnicodeLookup::fillFromHash(const HashConvert &source, UnicodeLookup &target) {
    bool pass = source.getAsciiPassThrough();
    for (int x = 1; x < 256; ++x) {
        if (pass && x < 0x80) {
            target.m_units[x] = (uint16_t)x;
            continue;
        }
        uint8_t key = (uint8_t)x;
        uint32_t len = 0;
        const uint8_t *v = source.findValue(&key, 1, &len);
        // Only a single UTF-16 unit fits an entry: AC 20 becomes 0x20AC, and a value of another
        // length counts as unmapped.
        target.m_units[x] = (v && len == 2) ? (uint16_t)(v[0] | (v[1] << 8)) : 0;
    }
}
