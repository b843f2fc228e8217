// Text operations on the bytes a StringBuffer holds: searching, comparing,
// cutting, trimming, replacing, case, line ends, XML entities, numbers, hex
// output, 8-bit tests and the system's error texts.
#include <cstring>

#include "core/RawText.h"
#include "core/StringBuffer.h"
#include "platform/LastError.h"

namespace {

const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char kHexUpper[] = "0123456789ABCDEF";
const char kHexLower[] = "0123456789abcdef";

uint32_t strLen32(const char *s) {
    size_t n = std::strlen(s);
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

bool foldedEqual(const char *a, const char *b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (asciiToLower(a[i]) != asciiToLower(b[i])) return false;
    }
    return true;
}

}  // namespace

void StringBuffer::setLengthToStrlen() {
    m_length = strLen32(m_data);
}

// ---------------- searching ----------------

const char *StringBuffer::findSubstr(const char *s) const {
    checkValid();
    if (!s) return nullptr;
    return std::strstr(m_data, s);
}

bool StringBuffer::containsSubstring(const char *s) const {
    checkValid();
    if (!s) return false;
    return std::strstr(m_data, s) != nullptr;
}

bool StringBuffer::containsSubstringNoCase(const char *s) const {
    checkValid();
    return strStrNoCase(m_data, s) != nullptr;
}

int64_t StringBuffer::indexOf(const char *s) const {
    checkValid();
    if (!s) return -1;
    const char *p = std::strstr(m_data, s);
    return p ? static_cast<int64_t>(p - m_data) : -1;
}

bool StringBuffer::containsChar(char ch) const {
    checkValid();
    return std::strchr(m_data, ch) != nullptr;
}

uint32_t StringBuffer::countCharOccurrences(char ch) const {
    checkValid();
    // Eight bytes at a time (splitting counts its pieces with this first).
    // In x = word ^ pattern a byte is zero exactly where the text holds ch.
    // Adding 0x7F to the low seven bits of each byte sets its high bit when
    // they are not all zero, without a carry into the next byte, so the high
    // bit of (x & 0x7F..) + 0x7F.. | x is clear exactly at the matches. Each
    // byte lane counts its matches for up to 255 words before the lanes are
    // added up.
    const uint64_t ones = 0x0101010101010101ull;
    const uint64_t lows = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t highs = 0x8080808080808080ull;
    const uint64_t pattern = ones * static_cast<unsigned char>(ch);
    const char *p = m_data;
    size_t left = m_length;
    uint64_t total = 0;
    while (left >= 8) {
        size_t words = left / 8 < 255 ? left / 8 : 255;
        uint64_t lanes = 0;
        for (size_t w = 0; w < words; ++w, p += 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            uint64_t x = word ^ pattern;
            lanes += (~(((x & lows) + lows) | x) & highs) >> 7;
        }
        left -= words * 8;
        // Eight lanes of at most 255 into four of 16 bits, then their sum.
        lanes = (lanes & 0x00FF00FF00FF00FFull) + ((lanes >> 8) & 0x00FF00FF00FF00FFull);
        total += (lanes * 0x0001000100010001ull) >> 48;
    }
    for (; left > 0; --left, ++p)
        if (*p == ch) ++total;
    return static_cast<uint32_t>(total);
}

bool StringBuffer::captureUntil(const char *s, uint32_t start, uint32_t &count, StringBuffer &out) const {
    checkValid();
    count = 0;
    if (!s || start >= m_length) return false;
    const char *from = m_data + start;
    const char *p = std::strstr(from, s);
    if (!p) return false;
    count = static_cast<uint32_t>(p - from);
    out.appendN(from, count);
    return true;
}

bool StringBuffer::getBetween(const char *begin, const char *end, StringBuffer &out) const {
    checkValid();
    if (!begin || !*begin || !end || !*end) return false;
    const char *p = std::strstr(m_data, begin);
    if (!p) return false;
    p += std::strlen(begin);
    const char *q = std::strstr(p, end);
    if (!q) return false;
    out.appendN(p, static_cast<uint32_t>(q - p));
    return true;
}

void StringBuffer::getBetweenMarkers(const char *marker1, const char *marker2, bool inclusive,
                                     StringBuffer &out) const {
    checkValid();
    if (!marker1 || !*marker1 || !marker2 || !*marker2) return;
    const char *p = std::strstr(m_data, marker1);
    if (!p) return;
    size_t len1 = std::strlen(marker1);
    if (inclusive) {
        const char *q = std::strstr(p + 1, marker2);
        if (!q) return;
        out.appendN(p, static_cast<uint32_t>(q + std::strlen(marker2) - p));
    } else {
        const char *q = std::strstr(p + len1, marker2);
        if (!q) return;
        out.appendN(p + len1, static_cast<uint32_t>(q - (p + len1)));
    }
}

// ---------------- comparing ----------------

bool StringBuffer::equals(const char *s) const {
    checkValid();
    if (!s) return m_length == 0;
    return std::strcmp(m_data, s) == 0;
}

bool StringBuffer::equalsSb(const StringBuffer &other) const {
    checkValid();
    other.checkValid();
    return m_length == other.m_length && std::strcmp(m_data, other.m_data) == 0;
}

bool StringBuffer::equalsIgnoreCase(const char *s) const {
    checkValid();
    if (!s) return m_length == 0;
    return asciiCaseCompare(m_data, s) == 0;
}

bool StringBuffer::equalsIgnoreCaseN(const char *s, uint32_t n) const {
    checkValid();
    if (n != m_length) return false;
    if (!s) return m_length == 0;
    if (m_length == 0) return false;
    return foldedEqual(m_data, s, n);
}

bool StringBuffer::equalsIgnoreCaseSb(const StringBuffer &other) const {
    checkValid();
    other.checkValid();
    return m_length == other.m_length && foldedEqual(m_data, other.m_data, m_length);
}

int32_t StringBuffer::compare(const char *s) const {
    checkValid();
    return std::strcmp(m_data, s ? s : "");
}

bool StringBuffer::beginsWith(const char *s) const {
    checkValid();
    if (!s) return false;
    return std::strncmp(m_data, s, std::strlen(s)) == 0;
}

bool StringBuffer::beginsWithIgnoreCase(const char *s) const {
    checkValid();
    if (!s) return false;
    return asciiCaseCompareN(m_data, s, strLen32(s)) == 0;
}

bool StringBuffer::beginsWithIgnoreCaseN(const char *s, uint32_t n) const {
    checkValid();
    if (n == 0) return true;
    if (!s) return false;
    return asciiCaseCompareN(m_data, s, n) == 0;
}

bool StringBuffer::endsWith(const char *s) const {
    checkValid();
    if (!s) return false;
    uint32_t n = strLen32(s);
    if (n > m_length) return false;
    return std::memcmp(m_data + (m_length - n), s, n) == 0;
}

bool StringBuffer::endsWithIgnoreCase(const char *s) const {
    checkValid();
    if (!s) return false;
    uint32_t n = strLen32(s);
    if (n > m_length) return false;
    return foldedEqual(m_data + (m_length - n), s, n);
}

// ---------------- cutting and removing ----------------

bool StringBuffer::chopAtSubstr(const char *s, bool keepSubstr) {
    checkValid();
    if (!s || !*s) return false;
    char *p = std::strstr(m_data, s);
    if (!p) return false;
    if (keepSubstr) p += std::strlen(s);
    *p = 0;
    setLengthToStrlen();
    return true;
}

bool StringBuffer::chopAtFirstChar(char ch) {
    checkValid();
    const void *p = std::memchr(m_data, static_cast<unsigned char>(ch), m_length);
    if (!p) return false;
    m_length = static_cast<uint32_t>(static_cast<const char *>(p) - m_data);
    m_data[m_length] = 0;
    return true;
}

void StringBuffer::shorten(uint32_t count) {
    checkValid();
    uint32_t n = count < m_length ? count : m_length;
    for (uint32_t i = 0; i < n; ++i) m_data[--m_length] = 0;
}

void StringBuffer::removeChunk(uint32_t start, uint32_t count) {
    checkValid();
    if (start >= m_length || static_cast<uint64_t>(start) + count > m_length) return;
    char *tail = m_data + start + count;
    size_t tailLen = std::strlen(tail);
    std::memmove(m_data + start, tail, tailLen + 1);
    m_length = start + static_cast<uint32_t>(tailLen);
}

int32_t StringBuffer::removeCharOccurrences(char ch) {
    checkValid();
    uint32_t before = m_length;
    removeCharOccurrencesFrom(ch, 0);
    return static_cast<int32_t>(before - m_length);
}

void StringBuffer::removeCharOccurrencesFrom(char ch, uint32_t start) {
    checkValid();
    if (start >= m_length) return;
    uint32_t w = start;
    for (uint32_t r = start; r < m_length; ++r) {
        if (m_data[r] != ch) m_data[w++] = m_data[r];
    }
    m_length = w;
    m_data[m_length] = 0;
}

void StringBuffer::keepTagNameChars() {
    checkValid();
    uint32_t w = 0;
    for (uint32_t r = 0; r < m_length; ++r) {
        unsigned char c = static_cast<unsigned char>(m_data[r]);
        bool keep = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == ':' || c == '!';
        if (keep) m_data[w++] = static_cast<char>(c);
    }
    m_length = w;
    m_data[m_length] = 0;
}

void StringBuffer::unescapeBackslashes() {
    checkValid();
    uint32_t w = 0;
    for (uint32_t r = 0; r < m_length; ++r) {
        if (m_data[r] == '\\') {
            if (++r >= m_length) break;
        }
        m_data[w++] = m_data[r];
    }
    m_length = w;
    m_data[m_length] = 0;
}

void StringBuffer::replaceNonAlnumWithZero() {
    checkValid();
    auto alnum = [](unsigned c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    for (uint32_t i = 0; i < m_length; ++i) {
        unsigned c = static_cast<unsigned char>(m_data[i]);
        if (alnum(c)) continue;
        // A high byte whose low seven bits are a letter or digit keeps those.
        if (c >= 0x80 && alnum(c - 0x80)) {
            m_data[i] = static_cast<char>(c - 0x80);
        } else {
            m_data[i] = '0';
        }
    }
}

// ---------------- trimming ----------------

uint32_t StringBuffer::trimSet(const char *set) {
    checkValid();
    if (m_length == 0) return 0;
    uint32_t before = m_length;
    auto inSet = [set](char c) { return c != 0 && std::strchr(set, c) != nullptr; };
    uint32_t lead = 0;
    while (lead < m_length && inSet(m_data[lead])) ++lead;
    if (lead == m_length) {
        m_data[0] = 0;
        m_length = 0;
        return before;
    }
    uint32_t end = m_length;
    while (end > lead && inSet(m_data[end - 1])) --end;
    m_data[end] = 0;
    if (lead > 0) {
        // The rest moves down up to its first zero byte.
        size_t rest = std::strlen(m_data + lead);
        std::memmove(m_data, m_data + lead, rest + 1);
        m_length = static_cast<uint32_t>(rest);
    } else {
        m_length = end;
    }
    return before - m_length;
}

uint32_t StringBuffer::trimWhitespace() {
    return trimSet(" \t\r\n");
}

uint32_t StringBuffer::trimSpacesAndTabs() {
    return trimSet(" \t");
}

uint32_t StringBuffer::trimTrailingCrLf() {
    checkValid();
    uint32_t before = m_length;
    while (m_length > 0 && (m_data[m_length - 1] == '\r' || m_data[m_length - 1] == '\n')) --m_length;
    m_data[m_length] = 0;
    return before - m_length;
}

uint32_t StringBuffer::collapseWhitespace() {
    checkValid();
    uint32_t before = m_length;
    uint32_t w = 0;
    bool lastSpace = false;
    for (uint32_t r = 0; r < m_length; ++r) {
        char c = m_data[r];
        if (c == '\r' || c == '\t' || c == '\n') c = ' ';
        if (c == ' ') {
            if (lastSpace) continue;
            lastSpace = true;
        } else {
            lastSpace = false;
        }
        m_data[w++] = c;
    }
    m_length = w;
    m_data[m_length] = 0;
    return before - m_length;
}

// ---------------- replacing ----------------

int32_t StringBuffer::replaceChar(char from, char to) {
    checkValid();
    int32_t n = 0;
    for (uint32_t i = 0; i < m_length; ++i) {
        if (m_data[i] == from) {
            m_data[i] = to;
            ++n;
        }
    }
    return n;
}

void StringBuffer::replaceAnyOf5(const char *set, char to) {
    checkValid();
    if (!set) return;
    // The set is meant to have five bytes; a shorter one is used as far as it goes.
    size_t n = strnlen(set, 5);
    for (uint32_t i = 0; i < m_length; ++i) {
        if (std::memchr(set, static_cast<unsigned char>(m_data[i]), n)) m_data[i] = to;
    }
}

bool StringBuffer::replaceOccurrenceAt(const char *found, uint32_t sLen, const char *replacement) {
    // The tail and the replacement are copied first: either may lie in this
    // buffer, which may move while growing.
    StringBuffer tail;
    if (!tail.append(found + sLen)) return false;
    StringBuffer repl;
    if (!repl.append(replacement)) return false;
    uint32_t off = static_cast<uint32_t>(found - m_data);
    uint64_t newLen = static_cast<uint64_t>(off) + repl.m_length + tail.m_length;
    if (newLen > 0xFFFFFFFEull) return false;
    if (newLen > m_length && !expectNumBytes(static_cast<uint32_t>(newLen - m_length))) return false;
    m_length = off;
    m_data[off] = 0;
    appendRaw(repl.m_data, repl.m_length);
    appendRaw(tail.m_data, tail.m_length);
    return true;
}

bool StringBuffer::replaceFirstOccurrence(const char *s, const char *replacement) {
    checkValid();
    if (!s || !*s) return false;
    const char *p = std::strstr(m_data, s);
    if (!p) return false;
    // Without a replacement the occurrence stays: the text is unchanged.
    if (!replacement) return true;
    return replaceOccurrenceAt(p, strLen32(s), replacement);
}

bool StringBuffer::replaceLastOccurrence(const char *s, const char *replacement) {
    checkValid();
    if (!s || !*s) return false;
    uint32_t sLen = strLen32(s);
    const char *p = std::strstr(m_data, s);
    if (!p) return false;
    for (const char *q = std::strstr(p + sLen, s); q; q = std::strstr(q + sLen, s)) p = q;
    if (!replacement) return true;
    return replaceOccurrenceAt(p, sLen, replacement);
}

int32_t StringBuffer::replaceAllOccurrences(const char *s, const char *replacement) {
    checkValid();
    if (!s || !*s) return 0;
    uint32_t sLen = strLen32(s);
    const char *p = std::strstr(m_data, s);
    if (!p) return 0;
    uint32_t rLen = replacement ? strLen32(replacement) : 0;
    StringBuffer out;
    int32_t count = 0;
    const char *from = m_data;
    while (p) {
        if (!out.appendN(from, static_cast<uint32_t>(p - from))) return 0;
        if (rLen && !out.appendRaw(replacement, rLen)) return 0;
        ++count;
        from = p + sLen;
        p = std::strstr(from, s);
    }
    if (!out.append(from)) return 0;
    takeSb(out);
    return count;
}

int32_t StringBuffer::replaceAllWithChar(const char *s, char to) {
    checkValid();
    if (!s || !*s) return 0;
    uint32_t sLen = strLen32(s);
    if (sLen == 1) return replaceChar(s[0], to);
    uint32_t end = strLen32(m_data);
    uint32_t w = 0;
    int32_t count = 0;
    for (uint32_t r = 0; r < end;) {
        if (m_data[r] == s[0] && r + sLen <= end && std::memcmp(m_data + r, s, sLen) == 0) {
            m_data[w++] = to;
            r += sLen;
            ++count;
        } else {
            m_data[w++] = m_data[r++];
        }
    }
    if (count == 0) return 0;
    m_length = w;
    m_data[m_length] = 0;
    return count;
}

// ---------------- case and line ends ----------------

void StringBuffer::toLowerCase() {
    checkValid();
    for (unsigned char *p = reinterpret_cast<unsigned char *>(m_data); *p; ++p) {
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 0xC0 && *p <= 0xDF))
            *p = static_cast<unsigned char>(*p + 0x20);
    }
}

void StringBuffer::toUpperCase() {
    checkValid();
    for (unsigned char *p = reinterpret_cast<unsigned char *>(m_data); *p; ++p) {
        if ((*p >= 'a' && *p <= 'z') || *p >= 0xE0) *p = static_cast<unsigned char>(*p - 0x20);
    }
}

int32_t StringBuffer::toCRLF() {
    int32_t removed = removeCharOccurrences('\r');
    return removed + replaceAllOccurrences("\n", "\r\n");
}

void StringBuffer::toLF() {
    replaceAllWithChar("\r\n", '\n');
}

// ---------------- XML entities ----------------

void StringBuffer::encodeXmlEntities() {
    replaceAllOccurrences("&", "&amp;");
    replaceAllOccurrences("<", "&lt;");
    replaceAllOccurrences(">", "&gt;");
    replaceAllOccurrences("\"", "&quot;");
}

int32_t StringBuffer::decodeXmlEntities(uint32_t start) {
    checkValid();
    if (start >= m_length) return 0;
    static const struct {
        const char *name;
        uint32_t len;
        char ch;
    } kEntities[] = {
        {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
    uint32_t end = start + strLen32(m_data + start);
    // Most texts hold no entity at all: nothing moves before the first '&'.
    const void *amp = std::memchr(m_data + start, '&', end - start);
    if (!amp) return 0;
    uint32_t first = static_cast<uint32_t>(static_cast<const char *>(amp) - m_data);
    uint32_t w = first;
    int32_t count = 0;
    for (uint32_t r = first; r < end;) {
        bool done = false;
        if (m_data[r] == '&') {
            for (const auto &e : kEntities) {
                if (r + e.len <= end && std::memcmp(m_data + r, e.name, e.len) == 0) {
                    m_data[w++] = e.ch;
                    r += e.len;
                    ++count;
                    done = true;
                    break;
                }
            }
        }
        if (!done) m_data[w++] = m_data[r++];
    }
    if (count == 0) return 0;
    m_length = w;
    m_data[m_length] = 0;
    return count;
}

// ---------------- numbers ----------------

namespace {

uint32_t parseDigits(const char *p) {
    while (*p == '0') ++p;
    uint32_t v = 0;
    // Accumulates modulo 2^32: a longer number wraps, as documented.
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10u + static_cast<uint32_t>(*p - '0');
    return v;
}

}  // namespace

int32_t StringBuffer::intValue() const {
    checkValid();
    const char *p = m_data;
    bool neg = false;
    if (*p == '-') {
        neg = true;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    uint32_t v = parseDigits(p);
    return static_cast<int32_t>(neg ? 0u - v : v);
}

uint32_t StringBuffer::uintValue() const {
    checkValid();
    const char *p = m_data;
    if (*p == '+') ++p;
    return parseDigits(p);
}

uint32_t StringBuffer::uintToDecimal(uint32_t value, char *buf) {
    if (!buf) return 0;
    uint32_t n = 0;
    do {
        buf[n++] = kDigits[value % 10];
        value /= 10;
    } while (value);
    buf[n] = 0;
    reverseBytes(buf, n);
    return n;
}

uint32_t StringBuffer::intToDecimal(int32_t value, char *buf) {
    if (!buf) return 0;
    // The magnitude as an unsigned number, so the most negative value works.
    uint32_t mag = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    uint32_t n = 0;
    do {
        buf[n++] = kDigits[mag % 10];
        mag /= 10;
    } while (mag);
    if (value < 0) buf[n++] = '-';
    buf[n] = 0;
    reverseBytes(buf, n);
    return n;
}

void int64ToDecimal(int64_t value, char *buf) {
    if (!buf) return;
    int64ToRadix(value, buf, 10);
}

void StringBuffer::reverseBytes(void *p, uint32_t n) {
    if (!p || n < 2) return;
    char *a = static_cast<char *>(p);
    char *b = a + n - 1;
    while (a < b) {
        char t = *a;
        *a++ = *b;
        *b-- = t;
    }
}

bool StringBuffer::appendInt(int32_t value) {
    char buf[16];
    uint32_t n = intToDecimal(value, buf);
    return appendN(buf, n);
}

bool StringBuffer::appendUint(uint32_t value) {
    char buf[16];
    uint32_t n = uintToDecimal(value, buf);
    return appendN(buf, n);
}

// ---------------- hexadecimal output ----------------

namespace {

// Two digits per byte from `digits`, each pair followed by `sep` when it is
// not 0; the output goes to `out`, which has room for it.
char *writeHex(char *out, const uint8_t *b, uint32_t n, const char *digits, char sep) {
    for (uint32_t i = 0; i < n; ++i) {
        *out++ = digits[b[i] >> 4];
        *out++ = digits[b[i] & 15];
        if (sep) *out++ = sep;
    }
    return out;
}

}  // namespace

bool StringBuffer::appendHexUpper(const void *p, uint32_t n) {
    checkValid();
    if (!p || n == 0) return true;
    if (n > 0x7FFFFFFEu || !expectNumBytes(2 * n)) return false;
    writeHex(m_data + m_length, static_cast<const uint8_t *>(p), n, kHexUpper, 0);
    m_length += 2 * n;
    m_data[m_length] = 0;
    return true;
}

bool StringBuffer::appendHexDump(const void *p, uint32_t n) {
    checkValid();
    if (!p || n == 0) return true;
    const uint8_t *b = static_cast<const uint8_t *>(p);
    char line[16 * 3 + 1];
    for (uint32_t start = 0; start < n; start += 16) {
        uint32_t count = n - start < 16 ? n - start : 16;
        uint32_t k = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t v = b[start + i];
            line[k++] = kHexUpper[v >> 4];
            line[k++] = kHexUpper[v & 15];
            if (i == 15) {
                line[k++] = '\n';
            } else if (i & 1) {
                line[k++] = ' ';
            }
        }
        if (!appendRaw(line, k)) return false;
    }
    return true;
}

bool StringBuffer::appendHexSpaced(const void *p, uint32_t n) {
    checkValid();
    if (!p || n == 0) return true;
    if (n > 0x55555554u || !expectNumBytes(3 * n)) return false;
    writeHex(m_data + m_length, static_cast<const uint8_t *>(p), n, kHexLower, ' ');
    m_length += 3 * n;
    m_data[m_length] = 0;
    return true;
}

void StringBuffer::prependZeroIfOdd() {
    checkValid();
    if (m_length & 1) prepend("0");
}

// ---------------- tests on 8-bit bytes ----------------

bool StringBuffer::is7bit(uint32_t count) const {
    checkValid();
    if (count == 0 || count > m_length) count = m_length;
    for (uint32_t i = 0; i < count; ++i) {
        if (static_cast<unsigned char>(m_data[i]) >= 0x80) return false;
    }
    return true;
}

void StringBuffer::countImprobableAnsi(uint32_t &numHigh, uint32_t &numImprobable) const {
    checkValid();
    numHigh = 0;
    numImprobable = 0;
    for (uint32_t i = 0; i < m_length; ++i) {
        unsigned char c = static_cast<unsigned char>(m_data[i]);
        if (c < 0x80) continue;
        ++numHigh;
        bool rare = c == 0x81 || c == 0x83 || (c >= 0x85 && c <= 0x8C) || (c >= 0xA4 && c <= 0xA8) ||
                    (c >= 0xAA && c <= 0xAD) || c == 0xAF || (c >= 0xB0 && c <= 0xBF);
        if (rare) ++numImprobable;
    }
}

// ---------------- the system's error texts ----------------

void StringBuffer::appendWindowsErrorText(uint32_t errorCode) {
    checkValid();
    const uint32_t kBlock = 1024;
    char *block = reinterpret_cast<char *>(allocBytes(kBlock));
    if (!block) return;
    std::memset(block, 0, 128);
    // Stays when the system has no text for the code.
    block[0] = 'x';
    plat::systemErrorText(errorCode, block, kBlock);
    append(block);
    trimWhitespace();
    freeBytes(block);
}

void StringBuffer::appendLastWindowsError() {
    appendWindowsErrorText(plat::lastError());
}
