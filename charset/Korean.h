// ISO-2022-KR (code page 50225) <-> the Korean double-byte page 949. Inside
// SO ... SI the double-byte characters travel as pairs of 7-bit bytes, the
// page-949 bytes minus 0x80.
#pragma once

#include <cstdint>

class DataBuffer;
class HashConvert;

class Korean {
public:
    Korean();
    virtual ~Korean();

    void iso2022KrToEucKr(const uint8_t *bytes, uint32_t n, DataBuffer &out);
    // Appends the UTF-16LE text of n bytes of ISO-2022-KR, its double-byte
    // characters read through the page-949 to-Unicode table (null: none
    // maps): each byte that has no place in the form, pair cut short, escape
    // that is no designator and pair the table does not map is one U+FFFD,
    // and the bytes after it are read afresh.
    void iso2022KrToUtf16(const uint8_t *bytes, uint32_t n, const HashConvert *table, DataBuffer &out);
    void eucKrToIso2022Kr(const uint8_t *bytes, uint32_t n, DataBuffer &out);
};
