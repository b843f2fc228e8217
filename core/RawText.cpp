/*
 * Moves integers to and from byte arrays, searches and compares zero-terminated text, hands out
 * malloc blocks, maps letter case, decodes UTF-8 and prints integers. The functions keep no state
 * between calls, so they need no set-up and no order, except that a block from the allocators goes
 * back through freeBytes. Case-insensitive searches and comparisons fold bytes with asciiToLower,
 * so bytes above 0x7F must match exactly. The UTF-16 mappings handle ASCII and Latin-1 by
 * arithmetic and leave other units to a binary search in the case tables.
 */
#include "core/RawText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/UnicodeCaseTables.h"

bool hostIsBigEndian() {
    uint32_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 0;
}

bool isLittleEndian() {
    uint32_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Copying through a byte array lets out have any alignment. On a little-endian host 0x11223344 is
// written as 44 33 22 11 with hostOrder set and as 11 22 33 44 without it. A null out writes
// nothing.
void packUint32(bool hostOrder, uint32_t value, uint8_t *out) {
    if (!out) return;
    uint8_t b[4];
    std::memcpy(b, &value, 4);
    if (hostOrder) {
        std::memcpy(out, b, 4);
    } else {
        for (int i = 0; i < 4; ++i) out[i] = b[3 - i];
    }
}

void packUint16(bool hostOrder, uint16_t value, uint8_t *out) {
    if (!out) return;
    uint8_t b[2];
    std::memcpy(b, &value, 2);
    if (hostOrder) {
        out[0] = b[0];
        out[1] = b[1];
    } else {
        out[0] = b[1];
        out[1] = b[0];
    }
}

// Undoes packUint32 when given the same hostOrder. A null input gives 0, which the caller cannot
// tell from a stored 0.
uint32_t unpackUint32(bool hostOrder, const uint8_t *in) {
    if (!in) return 0;
    uint8_t b[4];
    if (hostOrder) {
        std::memcpy(b, in, 4);
    } else {
        for (int i = 0; i < 4; ++i) b[i] = in[3 - i];
    }
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

uint16_t unpackUint16(bool hostOrder, const uint8_t *in) {
    if (!in) return 0;
    uint8_t b[2] = {hostOrder ? in[0] : in[1], hostOrder ? in[1] : in[0]};
    uint16_t v;
    std::memcpy(&v, b, 2);
    return v;
}

// Bytes are compared as unsigned, so 0xE9 sorts after 'z' whether or not char is signed. The
// result is the difference of the first unequal folded bytes; only its sign and zero matter for
// ordering. Neither pointer may be null.
int asciiCaseCompare(const char *a, const char *b) {
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    for (;; ++x, ++y) {
        int cx = static_cast<unsigned char>(asciiToLower(static_cast<char>(*x)));
        int cy = static_cast<unsigned char>(asciiToLower(static_cast<char>(*y)));
        if (cx != cy) return cx - cy;
        if (cx == 0) return 0;
    }
}

int asciiCaseCompareN(const char *a, const char *b, uint32_t n) {
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    for (uint32_t i = 0; i < n; ++i) {
        int cx = static_cast<unsigned char>(asciiToLower(static_cast<char>(x[i])));
        int cy = static_cast<unsigned char>(asciiToLower(static_cast<char>(y[i])));
        if (cx != cy) return cx - cy;
        // Both strings ended together before n bytes, so nothing past the terminators is read.
        if (cx == 0) return 0;
    }
    return 0;
}

const char *strStrNoCase(const char *haystack, const char *needle) {
    if (!haystack || !needle || !*needle) return nullptr;
    size_t n = std::strlen(needle);
    char first = asciiToLower(needle[0]);
    for (const char *p = haystack; *p; ++p) {
        if (asciiToLower(*p) != first) continue;
        // Near the end of the haystack this stays in bounds: its terminator differs from the
        // needle's non-zero byte there, which ends the comparison.
        if (asciiCaseCompareN(p, needle, static_cast<uint32_t>(n)) == 0) return p;
    }
    return nullptr;
}

const uint8_t *findStrInBytes(const uint8_t *bytes, uint32_t n, const char *needle) {
    if (!bytes || !needle || n == 0) return nullptr;
    size_t m = std::strlen(needle);
    if (m == 0) return bytes;
    if (m > n) return nullptr;
    // The last start at which the needle still fits; m <= n was checked above, so the subtraction
    // cannot wrap. With n = 5 and m = 3 the starts tried are offsets 0 to 2.
    const uint8_t *last = bytes + (n - m);
    for (const uint8_t *p = bytes; p <= last; ++p) {
        if (*p == static_cast<uint8_t>(needle[0]) && std::memcmp(p, needle, m) == 0) return p;
    }
    return nullptr;
}

namespace {

bool bytesEqual(const char *a, const char *b, size_t n, bool caseSensitive) {
    if (caseSensitive) return std::memcmp(a, b, n) == 0;
    for (size_t i = 0; i < n; ++i) {
        if (asciiToLower(a[i]) != asciiToLower(b[i])) return false;
    }
    return true;
}

}  // namespace

// The text before the first '*' must match at the start and the text after the last '*' at the
// end; segments between are taken at their leftmost match, which leaves the most text for the
// rest, so no backtracking is needed. For "abcabd" and "a*b*d", the head "a" matches, "b" is found
// at offset 1, and the tail "d" is compared with the last byte.
bool wildcardMatch(const char *text, const char *pattern, bool caseSensitive) {
    if (!text || !pattern) return false;
    // An empty text matches an empty pattern or one made of stars alone.
    if (!*text) {
        for (const char *p = pattern; *p; ++p) {
            if (*p != '*') return false;
        }
        return true;
    }
    if (!*pattern) return false;
    const char *star = std::strchr(pattern, '*');
    size_t textLen = std::strlen(text);
    if (!star) {
        return textLen == std::strlen(pattern) && bytesEqual(text, pattern, textLen, caseSensitive);
    }
    size_t headLen = static_cast<size_t>(star - pattern);
    if (headLen > textLen || !bytesEqual(text, pattern, headLen, caseSensitive)) return false;
    const char *t = text + headLen;
    const char *p = star;
    for (;;) {
        while (*p == '*') ++p;
        if (!*p) return true;
        const char *next = std::strchr(p, '*');
        if (!next) break;
        size_t segLen = static_cast<size_t>(next - p);
        bool found = false;
        // remain is kept equal to the length left at t, so no comparison passes the terminator.
        // segLen is at least 1 here, so the loop ends before remain could drop below 0.
        for (size_t remain = std::strlen(t); remain >= segLen; --remain, ++t) {
            if (bytesEqual(t, p, segLen, caseSensitive)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
        t += segLen;
        p = next;
    }
    size_t lastLen = std::strlen(p);
    size_t remain = std::strlen(t);
    // The tail may not reuse bytes already matched: "ab" against "ab*b" has nothing left after the
    // head and fails.
    if (remain < lastLen) return false;
    return bytesEqual(t + (remain - lastLen), p, lastLen, caseSensitive);
}

const char *strChrSafe(const char *s, char ch) {
    if (!s) return nullptr;
    return std::strchr(s, ch);
}

// The choice goes by preference, not by position: in "a;b,c" with first ',' and second ';' the
// comma is returned although the semicolon comes earlier.
const char *strChrEither(const char *s, char first, char second) {
    if (!s) return nullptr;
    const char *p = std::strchr(s, first);
    if (p) return p;
    return std::strchr(s, second);
}

// An empty or null needle matches at the start of the haystack, unlike in strStrNoCase, which
// returns null for it.
const char *strStrSafe(const char *haystack, const char *needle) {
    return std::strstr(haystack ? haystack : "", needle ? needle : "");
}

uint8_t *allocBytes(uint32_t n) {
    if (n == 0) return nullptr;
    return static_cast<uint8_t *>(std::malloc(n));
}

uint8_t *allocBytesSigned(int32_t n) {
    if (n < 0) return nullptr;
    // malloc(0) may return null or a unique pointer; ask for one byte so the
    // result is always a usable block.
    return static_cast<uint8_t *>(std::malloc(n == 0 ? 1 : static_cast<size_t>(n)));
}

void freeBytes(void *p) {
    std::free(p);
}

namespace {

// The binary search needs the table sorted by ascending from. A unit without an entry is returned
// unchanged.
uint16_t lookupCase(const CaseMapPair *table, uint32_t count, uint16_t unit) {
    const CaseMapPair *end = table + count;
    const CaseMapPair *it =
        std::lower_bound(table, end, unit, [](const CaseMapPair &e, uint16_t u) { return e.from < u; });
    if (it != end && it->from == unit) return it->to;
    return unit;
}

}  // namespace

uint16_t wcharToLower(uint16_t unit) {
    if (unit == 0) return 0;
    if (unit <= 0x7F) return static_cast<uint16_t>(asciiToLower(static_cast<char>(unit)));
    // Latin-1 capitals: 0xD7 is the multiplication sign and 0xDF the sharp s, a small letter
    // with no single capital; moving either by 0x20 would corrupt the text.
    if (unit >= 0xC0 && unit < 0xDF && unit != 0xD7) return static_cast<uint16_t>(unit + 0x20);
    return lookupCase(kUnicodeToLower, kUnicodeToLowerCount, unit);
}

uint16_t wcharToUpper(uint16_t unit) {
    if (unit == 0) return 0;
    if (unit <= 0x7F) return static_cast<uint16_t>(asciiToUpper(static_cast<char>(unit)));
    // 0xF7 is the division sign; 0xFF (y with diaeresis) has its capital at U+0178, in the table.
    if (unit >= 0xE0 && unit < 0xFF && unit != 0xF7) return static_cast<uint16_t>(unit - 0x20);
    return lookupCase(kUnicodeToUpper, kUnicodeToUpperCount, unit);
}

int32_t decodeUtf8Char(const uint8_t *bytes, int32_t n, uint16_t &unit) {
    // Cleared first, so every failing return leaves unit at 0.
    unit = 0;
    if (!bytes) return -1;
    if (n < 0) {
        n = 0;
        while (n < 6 && bytes[n] != 0) ++n;
        // A zero byte at the start is itself one character.
        if (n == 0) n = 1;
    }
    if (n == 0) return -2;
    uint8_t b0 = bytes[0];
    if (b0 < 0x80) {
        unit = b0;
        return 1;
    }
    auto cont = [](uint8_t b) { return b >= 0x80 && b <= 0xBF; };
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; like stray
    // continuation bytes, they reach the final -1.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (n < 2) return -2;
        if (!cont(bytes[1])) return -1;
        unit = static_cast<uint16_t>(((b0 & 0x1F) << 6) | (bytes[1] & 0x3F));
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (n < 3) return -2;
        if (!cont(bytes[1]) || !cont(bytes[2])) return -1;
        // After 0xE0 a second byte below 0xA0 would encode a value under 0x800, which belongs in
        // two bytes.
        if (b0 == 0xE0 && bytes[1] < 0xA0) return -1;
        // Four, six and six payload bits are joined: E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
        unit = static_cast<uint16_t>(((b0 & 0x0F) << 12) | ((bytes[1] & 0x3F) << 6) | (bytes[2] & 0x3F));
        return 3;
    }
    return -1;
}

int32_t toInt32OrMinusOne(uint64_t value) {
    if (exceedsUint32(value)) return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Digits come out lowest first and are reversed in place afterwards. Radix 16 shows -1 as sixteen
// 'f' digits, and radix 2 can need 65 bytes with the terminator. A radix outside 2 to 36 is
// treated as 10.
char *int64ToRadix(int64_t value, char *buf, uint32_t radix) {
    if (!buf) return buf;
    if (radix < 2 || radix > 36) radix = 10;
    char *p = buf;
    uint64_t mag;
    if (value < 0 && radix == 10) {
        *p++ = '-';
        // Negating as unsigned also works for the smallest int64_t, whose magnitude has no signed
        // counterpart.
        mag = 0 - static_cast<uint64_t>(value);
    } else {
        // Other radixes show the two's-complement bit pattern.
        mag = static_cast<uint64_t>(value);
    }
    // Marks the place after any '-', so that the reversal leaves the sign in front.
    char *digits = p;
    // The body runs once even for 0, which gives "0" rather than an empty string.
    do {
        uint32_t r = static_cast<uint32_t>(mag % radix);
        *p++ = static_cast<char>(r < 10 ? '0' + r : 'a' + (r - 10));
        mag /= radix;
    } while (mag);
    *p = 0;
    std::reverse(digits, p);
    return buf;
}
