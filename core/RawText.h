// Byte order, raw text searches, byte-block allocation, UTF-16 case mapping,
// single UTF-8 character decoding and 64-bit helpers. No state, no logging.
#pragma once

#include <cstdint>

// ---- byte order and packing ----
bool hostIsBigEndian();
bool isLittleEndian();
// hostOrder set: the value's bytes in the host's memory order, else reversed.
// Callers pass isLittleEndian() and so always get little-endian bytes.
void packUint32(bool hostOrder, uint32_t value, uint8_t *out);
void packUint16(bool hostOrder, uint16_t value, uint8_t *out);
uint32_t unpackUint32(bool hostOrder, const uint8_t *in);
uint16_t unpackUint16(bool hostOrder, const uint8_t *in);

// ---- searching ----
// ASCII letters folded only; null for a null argument or an empty needle.
const char *strStrNoCase(const char *haystack, const char *needle);
// First place in the n bytes where the whole needle lies inside the range.
const uint8_t *findStrInBytes(const uint8_t *bytes, uint32_t n, const char *needle);
// '*' matches any run of bytes (also empty); every other byte itself.
bool wildcardMatch(const char *text, const char *pattern, bool caseSensitive);
const char *strChrSafe(const char *s, char ch);
// The first `first`; when there is none, the first `second`.
const char *strChrEither(const char *s, char first, char second);
// strstr with a null argument taken as "".
const char *strStrSafe(const char *haystack, const char *needle);

// ASCII-only case-insensitive comparisons (the default locale's folding).
int asciiCaseCompare(const char *a, const char *b);
int asciiCaseCompareN(const char *a, const char *b, uint32_t n);
inline char asciiToLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline char asciiToUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// ---- allocation: blocks are freed with freeBytes ----
// Null when n is 0 or memory is exhausted; never throws.
uint8_t *allocBytes(uint32_t n);
// The same for a signed count (no test for 0; a negative count gives null).
uint8_t *allocBytesSigned(int32_t n);
void freeBytes(void *p);

// ---- case of one UTF-16 unit (Unicode 5.0 simple mappings) ----
uint16_t wcharToLower(uint16_t unit);
uint16_t wcharToUpper(uint16_t unit);

// ---- UTF-8 ----
// Decodes the character at bytes (n available; n < 0: counted up to 6,
// stopping at a zero byte). Returns 1..3 (bytes used, unit set), -2 when
// more bytes are needed, -1 when not valid UTF-8 of one to three bytes.
int32_t decodeUtf8Char(const uint8_t *bytes, int32_t n, uint16_t &unit);

// ---- 64-bit values ----
inline uint64_t joinUint64(uint32_t low, uint32_t high) {
    return (static_cast<uint64_t>(high) << 32) | low;
}
inline void splitUint64(uint64_t value, uint32_t &low, uint32_t &high) {
    low = static_cast<uint32_t>(value);
    high = static_cast<uint32_t>(value >> 32);
}
inline bool exceedsUint32(uint64_t value) {
    return value > 0xFFFFFFFFull;
}
int32_t toInt32OrMinusOne(uint64_t value);
// Digits '0'-'9' then 'a'-'z', then a zero byte; radix 10 writes a '-' for
// negative values. Returns buf (21 bytes suffice for radix 10).
char *int64ToRadix(int64_t value, char *buf, uint32_t radix);
