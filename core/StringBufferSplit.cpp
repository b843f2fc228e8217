// Splitting a byte string into pieces and parsing name/value texts.
#include <cstring>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"

namespace {

bool isBlank4(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Stores a new byte string holding [p, p + n) in out; false when it cannot
// be allocated or stored.
bool storePiece(ExtPtrArray &out, const char *p, uint32_t n, bool shrink, StringBuffer::PieceSlab &slab) {
    StringBuffer *piece = slab.newPiece(p, n);
    if (!piece) return false;
    // A piece that fits inline has nothing to give back.
    if (shrink && piece->isOnHeap()) piece->minimizeMemoryUsage();
    if (!out.appendPtr(piece)) {
        delete piece;
        return false;
    }
    return true;
}

// Calls piece(start, length) for each piece of [text, end) in order, and
// stops with false as soon as a call returns false. With no quotes, no
// escapes and one delimiter every delimiter ends a piece, so the walk jumps
// from one to the next; otherwise it reads byte by byte: an escaped byte is
// ordinary, a backslash (with escapes) escapes the next byte, a double quote
// (with quotes) toggles the quoted state, in which delimiters are ordinary.
template <class OnPiece>
bool walkPieces(const char *text, const char *end, const char *delims, uint32_t numDelims, bool quotes,
                bool escapes, OnPiece &&piece) {
    const char *start = text;
    if (numDelims == 1 && !quotes && !escapes) {
        const char delim = delims[0];
        for (const char *d; (d = static_cast<const char *>(std::memchr(start, delim, size_t(end - start))));
             start = d + 1)
            if (!piece(start, static_cast<uint32_t>(d - start))) return false;
        return piece(start, static_cast<uint32_t>(end - start));
    }
    bool isDelim[256] = {false};
    for (uint32_t i = 0; i < numDelims; ++i) isDelim[static_cast<unsigned char>(delims[i])] = true;
    bool quoted = false;
    bool escaped = false;
    for (const char *q = text; q < end; ++q) {
        char c = *q;
        if (escaped) {
            escaped = false;
            continue;
        }
        if (escapes && c == '\\') {
            escaped = true;
            continue;
        }
        if (quotes && c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (isDelim[static_cast<unsigned char>(c)]) {
            if (!piece(start, static_cast<uint32_t>(q - start))) return false;
            start = q + 1;
        }
    }
    // The piece after the last delimiter counts, also when it is empty.
    return piece(start, static_cast<uint32_t>(end - start));
}

}  // namespace

bool StringBuffer::splitImpl(ExtPtrArray &out, const char *delims, uint32_t numDelims, bool quotes,
                             bool escapes, bool shrink) const {
    checkValid();
    if (m_length == 0) return true;
    const char *end = m_data + m_length;
    // Count the pieces first, so that the array grows once instead of a
    // step at a time.
    uint64_t count = 0;
    if (numDelims == 1 && !quotes && !escapes)
        count = 1 + static_cast<uint64_t>(countCharOccurrences(delims[0]));
    else
        walkPieces(m_data, end, delims, numDelims, quotes, escapes, [&count](const char *, uint32_t) {
            ++count;
            return true;
        });
    // Without the room the appends still grow the array themselves.
    if (count <= 0x7FFFFFFF) out.reserveMore(static_cast<int32_t>(count));
    PieceSlab slab;
    return walkPieces(m_data, end, delims, numDelims, quotes, escapes,
                      [&](const char *p, uint32_t n) { return storePiece(out, p, n, shrink, slab); });
}

bool StringBuffer::split(ExtPtrArray &out, char delimiter, bool quotes, bool escapes) const {
    return splitImpl(out, &delimiter, 1, quotes, escapes, true);
}

bool StringBuffer::splitOnCharSet(ExtPtrArray &out, const char *delimiters, bool quotes, bool escapes) const {
    checkValid();
    if (!delimiters) delimiters = "";
    return splitImpl(out, delimiters, static_cast<uint32_t>(std::strlen(delimiters)), quotes, escapes, false);
}

bool StringBuffer::splitIntoLines(ExtPtrArray &out, uint32_t unused) const {
    checkValid();
    StringBuffer *copy = createNewSBGrowBy(m_length + 4);
    if (!copy) return false;
    if (!copy->appendN(m_data, m_length)) {
        delete copy;
        return false;
    }
    // CR LF first becomes LF, so that it ends one line, not two.
    copy->replaceAllWithChar("\r\n", '\n');
    bool ok = copy->splitOnCharSet(out, "\r\n", false, false);
    delete copy;
    return ok;
}

bool StringBuffer::splitBySubstr(const StringBuffer &separator, ExtPtrArray &out, uint32_t maxParts) const {
    checkValid();
    separator.checkValid();
    StringBuffer copy;
    if (!copy.append(m_data)) return false;
    const char *text = copy.getString();
    uint32_t n = copy.getSize();
    const char *sep = separator.getString();
    uint32_t sepLen = separator.getSize();
    if (sepLen == 0) {
        // Nothing to split at: the whole text is the one piece.
        StringBuffer::PieceSlab slab;
        return n == 0 || storePiece(out, text, n, false, slab);
    }
    uint32_t stored = 0;
    uint32_t i = 0;
    PieceSlab slab;
    while (i < n) {
        if (n - i >= sepLen && std::memcmp(text + i, sep, sepLen) == 0) {
            i += sepLen;
            continue;
        }
        // The separator is compared over its whole length, zero bytes too.
        const char *next = reinterpret_cast<const char *>(
            DataBuffer::findBytesInBlock(text + i, n - i, sep, sepLen));
        uint32_t end = next ? static_cast<uint32_t>(next - text) : n;
        if (!storePiece(out, text + i, end - i, false, slab)) return false;
        ++stored;
        if (maxParts != 0 && stored >= maxParts) break;
        i = next ? end + sepLen : n;
    }
    return true;
}

void StringBuffer::tokenize(ExtPtrArray &out, const char *punctuation) const {
    checkValid();
    if (m_length == 0) return;
    StringBuffer *token = createNewSB();
    if (!token) return;
    auto flush = [&out](StringBuffer *&tok) -> bool {
        tok->minimizeMemoryUsage();
        if (!out.appendPtr(tok)) {
            delete tok;
            tok = nullptr;
            return false;
        }
        tok = createNewSB();
        return tok != nullptr;
    };
    bool escaped = false;
    bool quoted = false;
    for (const char *p = m_data; *p; ++p) {
        char c = *p;
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            bool punct = punctuation && std::strchr(punctuation, c);
            if (isBlank4(c) || punct) {
                if (token->getSize() > 0 && !flush(token)) return;
                if (punct) {
                    if (!token->appendChar(c) || !flush(token)) {
                        delete token;
                        return;
                    }
                }
                continue;
            }
        }
        if (!token->appendChar(c)) {
            delete token;
            return;
        }
    }
    // The last token is stored also when it is empty.
    token->minimizeMemoryUsage();
    if (!out.appendPtr(token)) delete token;
}

void StringBuffer::getNameValue(StringBuffer &name, StringBuffer &value, bool unquote) const {
    checkValid();
    name.clear();
    value.clear();
    const char *p = m_data;
    while (isBlank4(*p)) ++p;
    const char *eq = std::strchr(p, '=');
    if (!eq) {
        name.append(p);
        name.trimWhitespace();
        return;
    }
    name.appendN(p, static_cast<uint32_t>(eq - p));
    name.trimWhitespace();
    const char *q = eq + 1;
    while (isBlank4(*q)) ++q;
    if (unquote && *q == '"') ++q;
    value.append(q);
    value.trimWhitespace();
    if (unquote && value.lastChar() == '"') value.shorten(1);
}

bool StringBuffer::getSemicolonParam(const char *name, StringBuffer &value) const {
    checkValid();
    value.clear();
    if (!name) return false;
    StringBuffer key(name);
    key.trimWhitespace();
    key.appendChar('=');
    const char *k = key.getString();
    size_t kLen = key.getSize();
    // The key counts only as a whole name: at the start of the text or after
    // a ';' (and blanks), so that "a=" is not found inside "xa=".
    const char *p = m_data;
    while (p && *p) {
        const char *s = p;
        while (*s == ' ' || *s == '\t') ++s;
        if (std::strncmp(s, k, kLen) == 0) {
            const char *v = s + kLen;
            const char *end = std::strchr(v, ';');
            value.appendN(v, end ? static_cast<uint32_t>(end - v) : static_cast<uint32_t>(std::strlen(v)));
            return true;
        }
        p = std::strchr(p, ';');
        if (p) ++p;
    }
    return false;
}
