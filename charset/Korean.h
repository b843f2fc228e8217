// ISO-2022-KR (code page 50225) <-> the Korean double-byte page 949. Inside
// SO ... SI the double-byte characters travel as pairs of 7-bit bytes, the
// page-949 bytes minus 0x80.
#pragma once

#include <cstdint>

class DataBuffer;

class Korean {
public:
    Korean();
    virtual ~Korean();

    void iso2022KrToEucKr(const uint8_t *bytes, uint32_t n, DataBuffer &out);
    void eucKrToIso2022Kr(const uint8_t *bytes, uint32_t n, DataBuffer &out);
};
