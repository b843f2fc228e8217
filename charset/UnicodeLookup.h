// The to-Unicode table of a single-byte code page: 256 UTF-16 units indexed by
// byte. An entry of 0 means the byte has no mapping (byte 0 is handled apart).
#pragma once

#include <cstdint>

class HashConvert;

class UnicodeLookup {
public:
    UnicodeLookup();
    virtual ~UnicodeLookup();

    // A new table with every entry 0, or null when memory runs out.
    static UnicodeLookup *createNewObject();

    // Entries 1 to 255 of target from a to-Unicode table of a single-byte page.
    static void fillFromHash(const HashConvert &source, UnicodeLookup &target);

    uint16_t entry(uint8_t b) const { return m_units[b]; }
    const uint16_t *units() const { return m_units; }

private:
    uint16_t m_units[256];
};
