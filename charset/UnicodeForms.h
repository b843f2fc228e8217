// Converters between the Unicode encoding forms used beside the code-page
// tables: UTF-8 to UTF-32 (either byte order) and UTF-32LE to UTF-8, with the
// legality test of one UTF-8 sequence. Every converter appends to its output.
#pragma once

#include <cstdint>

class DataBuffer;

// The legality test of one UTF-8 sequence of 1 to 4 bytes.
bool isLegalUtf8Sequence(const uint8_t *bytes, int length);

// True when the n bytes are well-formed UTF-8 throughout: every sequence
// complete and legal, and no encoded surrogate (ED A0..BF), which no UTF-8
// text may hold. Empty and 7-bit input is valid.
bool isValidUtf8(const uint8_t *bytes, uint32_t n);

// Appends the n bytes to out as well-formed UTF-8: valid sequences as they
// are, each maximal run of bytes that cannot begin or continue a valid
// sequence (the longest prefix of one, or a single byte) as U+FFFD.
bool appendUtf8Repaired(const uint8_t *bytes, uint32_t n, DataBuffer &out);

// UTF-8 to UTF-32 in the requested byte order. Stops with false at a truncated
// or illegal sequence; what was converted before stays in out.
bool utf8ToUtf32(bool bigEndian, DataBuffer &in, DataBuffer &out);

// UTF-32LE to UTF-8: false for an input of 1 to 3 bytes; a partial last unit is ignored.
bool utf32LeToUtf8(DataBuffer &in, DataBuffer &out);
bool utf32UnitsToUtf8(const uint8_t *units, uint32_t count, DataBuffer &out);
