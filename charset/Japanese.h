// ISO-2022-JP <-> Shift_JIS (code page 932). ISO-2022-JP is never converted
// through a table: it is decoded to Shift_JIS and converted onward, and produced
// by encoding Shift_JIS. JIS X 0208 row/cell pairs and Shift_JIS pairs convert
// arithmetically; the vendor extension rows 0x79-0x7C have a mapping of their
// own; half-width katakana are widened on the way out.
#pragma once

#include <cstdint>

class DataBuffer;
class HashConvert;
class LogBase;

class Japanese {
public:
    Japanese();
    virtual ~Japanese();

    // Appends the Shift_JIS form of n bytes of ISO-2022-JP (50220/50221/50222).
    void iso2022JpToShiftJis(const uint8_t *bytes, uint32_t n, DataBuffer &out, LogBase &log);
    // Appends the UTF-16LE text of n bytes of ISO-2022-JP, its characters
    // read through the page-932 to-Unicode table sjis (null: none maps):
    // each byte that has no place in the form, pair cut short, unknown or
    // cut-short escape sequence and character the table does not map is one
    // U+FFFD, and the bytes after it are read afresh.
    void iso2022JpToUtf16(const uint8_t *bytes, uint32_t n, const HashConvert *sjis, DataBuffer &out);
    // Appends the ISO-2022-JP form of n bytes of Shift_JIS.
    void shiftJisToIso2022Jp(const uint8_t *bytes, uint32_t n, DataBuffer &out, LogBase &log);
    // Widens the half-width katakana byte in c1 to the Shift_JIS pair (c1, c2) of
    // its full-width form, combining a following sound mark; returns the number
    // of following bytes used (0 or 1).
    int halfwidthToFullwidth(const uint8_t *next, uint32_t remaining, int &c1, int &c2);
};

// The Shift_JIS codes (lead, trail) of the 376 cells of JIS rows 0x79-0x7C,
// decoded once on first use (safe when threads arrive together); null when
// memory ran out.
const uint8_t *getJisExtensionTable();
