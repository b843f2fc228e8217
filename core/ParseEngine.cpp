#include "core/ParseEngine.h"

#include <cstring>

#include "core/DataBuffer.h"
#include "core/RawText.h"

ParseEngine::ParseEngine() : m_start(nullptr), m_size(0), m_borrowed(false), m_pos(0) {
    resetStart();
}

// The position is a signed 32-bit offset, so a text stops short of 2 GiB:
// longer input is refused (left out) rather than letting the offset wrap.
static const uint32_t kMaxText = 0x7FFFFFF0u;

ParseEngine::ParseEngine(const DataBuffer &data) : m_start(nullptr), m_size(0), m_borrowed(false), m_pos(0) {
    if (data.getSize() <= kMaxText) m_text.appendN(data.getData(), data.getSize());
    resetStart();
}

ParseEngine::~ParseEngine() {}

void ParseEngine::setString(const char *s) {
    m_text.clear();
    if (s != nullptr && std::strlen(s) <= kMaxText) m_text.append(s);
    resetStart();
    m_pos = 0;
}

void ParseEngine::borrowText(const char *s, uint32_t n) {
    m_text.clear();
    if (s == nullptr || n > kMaxText) {
        resetStart();
    } else {
        m_start = s;
        m_size = n;
        m_borrowed = true;
    }
    m_pos = 0;
}

void ParseEngine::ownText() const {
    if (!m_borrowed) return;
    m_text.clear();
    m_text.appendN(m_start, m_size);
    m_start = m_text.getString();
    m_size = m_text.getSize();
    m_borrowed = false;
}

const StringBuffer &ParseEngine::getText() const {
    ownText();
    return m_text;
}

void ParseEngine::appendText(const char *s) {
    if (s == nullptr) return;
    ownText();
    if (static_cast<uint64_t>(m_size) + std::strlen(s) > kMaxText) return;
    m_text.append(s);
    resetStart();
}

void ParseEngine::removeCharFromRest(char c) {
    ownText();
    m_text.removeCharOccurrencesFrom(c, static_cast<uint32_t>(m_pos));
    resetStart();
}

void ParseEngine::setPosition(int32_t pos) {
    if (pos < 0) pos = 0;
    if (static_cast<uint32_t>(pos) > m_size) pos = static_cast<int32_t>(m_size);
    m_pos = pos;
}

char ParseEngine::peekChar(uint32_t offset) const {
    // Stops at the first zero byte: nothing past it is ever visible.
    const char *p = m_start + m_pos;
    uint64_t limit = m_size;
    for (uint32_t i = 0; i < offset; ++i) {
        if (static_cast<uint64_t>(m_pos) + i >= limit || p[i] == 0) return 0;
    }
    if (static_cast<uint64_t>(m_pos) + offset >= limit) return 0;
    return p[offset];
}

bool ParseEngine::restBeginsWith(const char *s, bool noCase) const {
    if (s == nullptr) return true;
    const char *p = m_start + m_pos;
    for (uint32_t i = 0; s[i] != 0; ++i) {
        unsigned char a = static_cast<unsigned char>(p[i]);
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (a == 0) return false;
        if (noCase) {
            if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
            if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        }
        if (a != b) return false;
    }
    return true;
}

char ParseEngine::consumeChar() {
    if (atEnd()) return 0;
    return m_start[m_pos++];
}

bool ParseEngine::captureInteger(int32_t &out) {
    out = 0;
    const char *p = m_start + m_pos;
    uint32_t n = 0;
    int64_t value = 0;
    bool overflow = false;
    while (p[n] >= '0' && p[n] <= '9') {
        value = value * 10 + (p[n] - '0');
        if (value > INT32_MAX) {
            overflow = true;
            value = INT32_MAX;
        }
        ++n;
    }
    if (n == 0) return false;
    m_pos += static_cast<int32_t>(n);
    if (overflow) return false;
    out = static_cast<int32_t>(value);
    return true;
}

void ParseEngine::skipChars(const char *set) {
    if (set == nullptr || *set == 0) return;
    while (!atEnd() && std::strchr(set, m_start[m_pos]) != nullptr) ++m_pos;
}

// The scans below walk a local pointer up to the end of the text or its first
// zero byte, whichever comes first (where atEnd holds), and store the position
// once: they run over every byte of a document.

void ParseEngine::skipAnyOf4(char c1, char c2, char c3, char c4) {
    const char *p = m_start + m_pos;
    const char *end = m_start + m_size;
    while (p < end && *p != 0 && (*p == c1 || *p == c2 || *p == c3 || *p == c4)) ++p;
    m_pos = static_cast<int32_t>(p - m_start);
}

bool ParseEngine::seekCharNotPast(char target, char stop) {
    if (target == stop) return false;
    const char *p = m_start + m_pos;
    const char *end = m_start + m_size;
    if (stop == 0 || target == 0) {
        // One byte to look for besides the end: two block searches, which
        // beat a loop over the long text runs of a document.
        char want = target == 0 ? stop : target;
        const char *hit = static_cast<const char *>(std::memchr(p, want, static_cast<size_t>(end - p)));
        const char *limit = hit ? hit : end;
        const char *zero = static_cast<const char *>(std::memchr(p, 0, static_cast<size_t>(limit - p)));
        if (zero) limit = zero;
        m_pos = static_cast<int32_t>(limit - m_start);
        // Stopping at `stop` (only when it is the byte found) is the one false.
        return !(hit && limit == hit && target == 0);
    }
    bool found = true;
    for (; p < end && *p != 0; ++p) {
        if (*p == target) break;
        if (*p == stop) {
            found = false;
            break;
        }
    }
    m_pos = static_cast<int32_t>(p - m_start);
    return found;
}

int64_t ParseEngine::findFromPos(const char *s, bool noCase) const {
    if (s == nullptr || *s == 0) return -1;
    const char *rest = m_start + m_pos;
    const char *found = noCase ? strStrNoCase(rest, s) : std::strstr(rest, s);
    if (found == nullptr) return -1;
    return found - rest;
}

bool ParseEngine::skipPast(const char *s) {
    int64_t off = findFromPos(s, false);
    if (off < 0) return false;
    m_pos += static_cast<int32_t>(off + std::strlen(s));
    return true;
}

bool ParseEngine::skipPastNoCase(const char *s) {
    int64_t off = findFromPos(s, true);
    if (off < 0) return false;
    m_pos += static_cast<int32_t>(off + std::strlen(s));
    return true;
}

bool ParseEngine::seekToNoCase(const char *s) {
    int64_t off = findFromPos(s, true);
    if (off < 0) return false;
    m_pos += static_cast<int32_t>(off);
    return true;
}

bool ParseEngine::appendPassed(int32_t from, StringBuffer &out) {
    if (m_pos <= from) return true;
    return out.appendN(m_start + from, static_cast<uint32_t>(m_pos - from));
}

uint32_t ParseEngine::scanToAnyOfN(const char *chars, uint32_t n) {
    int32_t from = m_pos;
    const char *p = m_start + m_pos;
    const char *end = m_start + m_size;
    if (n <= 8) {
        // Sets of the parsers are short: compared directly, without a table.
        char set[8];
        for (uint32_t i = 0; i < 8; ++i) set[i] = n == 0 ? 0 : chars[i < n ? i : 0];
        for (; p < end && *p != 0; ++p) {
            char c = *p;
            if (c == set[0] || c == set[1] || c == set[2] || c == set[3] || c == set[4] || c == set[5] ||
                c == set[6] || c == set[7])
                break;
        }
    } else {
        bool stop[256] = {false};
        for (uint32_t i = 0; i < n; ++i) stop[static_cast<unsigned char>(chars[i])] = true;
        while (p < end && *p != 0 && !stop[static_cast<unsigned char>(*p)]) ++p;
    }
    m_pos = static_cast<int32_t>(p - m_start);
    return static_cast<uint32_t>(m_pos - from);
}

void ParseEngine::captureToChar(char c, StringBuffer &out) {
    captureToSetN(&c, 1, out);
}

uint32_t ParseEngine::captureToAnyOf(const char *set, StringBuffer &out) {
    if (set == nullptr || *set == 0) return 0;
    int32_t from = m_pos;
    uint32_t n = scanToAnyOfN(set, static_cast<uint32_t>(std::strlen(set)));
    appendPassed(from, out);
    return n;
}

bool ParseEngine::captureToSetN(const char *chars, uint32_t n, StringBuffer &out) {
    int32_t from = m_pos;
    scanToAnyOfN(chars, n);
    return appendPassed(from, out);
}

void ParseEngine::captureToAnyOf2(const char *chars2, StringBuffer &out) {
    captureToSetN(chars2, 2, out);
}

void ParseEngine::captureToAnyOf4(const char *chars4, StringBuffer &out) {
    captureToSetN(chars4, 4, out);
}

void ParseEngine::captureToAnyOf5(const char *chars5, StringBuffer &out) {
    captureToSetN(chars5, 5, out);
}

bool ParseEngine::captureToAnyOf7(const char *chars7, StringBuffer &out) {
    return captureToSetN(chars7, 7, out);
}

void ParseEngine::captureToAnyOfUnescaped(const char *set, StringBuffer &out) {
    if (set == nullptr || *set == 0) return;
    int32_t from = m_pos;
    while (!atEnd()) {
        char c = m_start[m_pos];
        if (std::strchr(set, c) != nullptr) {
            bool escaped = m_pos > from && m_start[m_pos - 1] == '\\';
            if (!escaped) break;
        }
        ++m_pos;
    }
    appendPassed(from, out);
}

void ParseEngine::captureToUnescapedChar(char c, StringBuffer &out) {
    int32_t from = m_pos;
    while (!atEnd()) {
        char ch = m_start[m_pos];
        if (ch == '\\') {
            ++m_pos;
            if (atEnd()) break;
            ++m_pos;
            continue;
        }
        if (ch == c) break;
        ++m_pos;
    }
    appendPassed(from, out);
}

void ParseEngine::captureToUnquotedChar(char c, StringBuffer &out) {
    int32_t from = m_pos;
    char quote = 0;
    while (!atEnd()) {
        char ch = m_start[m_pos];
        if (quote != 0) {
            if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (ch == c) {
            appendPassed(from, out);
            return;
        }
        ++m_pos;
    }
    // No unquoted c before the end: quotes are ignored and the first c stops.
    m_pos = from;
    captureToChar(c, out);
}

bool ParseEngine::captureBalanced(char open, char close, uint32_t depth, StringBuffer &out) {
    if (depth == 0) return true;
    int32_t from = m_pos;
    while (depth > 0 && !atEnd()) {
        char ch = m_start[m_pos++];
        if (ch == close)
            --depth;
        else if (ch == open)
            ++depth;
    }
    appendPassed(from, out);
    return depth == 0;
}

bool ParseEngine::captureThroughNoCase(const char *s, StringBuffer &out) {
    int64_t off = findFromPos(s, true);
    if (off < 0) return false;
    int32_t from = m_pos;
    m_pos += static_cast<int32_t>(off + std::strlen(s));
    appendPassed(from, out);
    return true;
}
