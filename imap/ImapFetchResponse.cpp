/*
 * Reads a FETCH response into named values in one forward pass. parse checks the head, cuts out an
 * item's name and lets the value's first character choose readQuoted, readLiteral, readList or the
 * atom branch, which move the shared cursor past what they read. Where further bytes come from is
 * the cursor's business: TextCursor stays within one block of memory, LineCursor goes on in the
 * next line of the connection. The queries then look items up by name, and absorb merges a later
 * response into this one.
 */
#include "imap/ImapFetchResponse.h"

#include <cstring>
#include <new>

#include "runtime/LogBase.h"

namespace {

// A quoted string may continue over line ends (some servers put a header
// there); it is held to the bound a literal is held to.
const uint32_t kMaxQuotedBytes = ImapFetchResponse::kMaxLiteralBytes;

inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

inline char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Folds s but not word, so word has to be given in upper case: a word written "Fetch" would match
// nothing.
bool equalsNoCase(const char *s, size_t n, const char *word) {
    const size_t w = std::strlen(word);
    if (n != w) return false;
    for (size_t i = 0; i < n; ++i)
        if (upper(s[i]) != word[i]) return false;
    return true;
}

// The unsigned 32-bit decimal that is the whole of [s, s + n); 0 when it is
// not one.
uint32_t wholeNumber(const char *s, uint32_t n) {
    // With at most ten digits v stays below 10,000,000,000 and cannot overflow: 4294967295 is
    // returned, 4294967296 gives 0. Callers can take 0 for "no number" because IMAP counts
    // messages and UIDs from 1.
    if (n == 0 || n > 10) return 0;
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    return v > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(v);
}

}  // namespace

bool ImapFetchResponse::TextCursor::literal(uint64_t n, DataBuffer &out, LogBase &log) {
    if (end - p < 2 || p[0] != '\r' || p[1] != '\n') {
        log.logError("A literal's count is not followed by its line end.");
        return false;
    }
    p += 2;
    if (n > static_cast<uint64_t>(end - p)) {
        log.logError("A literal runs past the end of the response.");
        return false;
    }
    // A value's literal is borrowed where it stands, not copied (a
    // collected answer holds each message once); one inside a list joins
    // the list's text.
    if (out.getSize() == 0) {
        // An item's value starts empty, so a plain literal lands here; a list's text already holds
        // its opening parenthesis and is appended to instead.
        out.borrowData(p, static_cast<uint32_t>(n));
    } else if (!out.append(p, static_cast<uint32_t>(n))) {
        log.logError("Failed to allocate memory for a FETCH item.");
        return false;
    }
    p += n;
    return true;
}

// The order matters: a tagged line is recognised before taken can join it to the response, and it
// stays in m_line, where line() still gives it to the caller.
bool ImapFetchResponse::LineCursor::more(LogBase &log) {
    return readLine(log) && !isTaggedLine() && taken(log);
}

// The count is checked before a byte is received. The following line is read at once because the
// one that announced the literal is used up. It gets no tagged-line test as in more: what follows
// a literal's bytes is the rest of the same response.
bool ImapFetchResponse::LineCursor::literal(uint64_t n, DataBuffer &out, LogBase &log) {
    return literalAnnounced(n, log) && receive(static_cast<uint32_t>(n), out, log) && readLine(log) &&
           taken(log);
}

bool ImapFetchResponse::LineCursor::isTaggedLine() {
    if (!m_line.beginsWith(m_tagSpace)) return false;
    m_taggedLine = true;
    return true;
}

bool ImapFetchResponse::LineCursor::literalAnnounced(uint64_t n, LogBase &log) {
    if (end - p != 2 || p[0] != '\r' || p[1] != '\n') {
        log.logError("A literal's count is not at the end of its line.");
        return false;
    }
    // A count of exactly 1,073,741,824 passes. Beyond that the announced bytes would still be
    // coming with nothing to take them, and would be mistaken for response lines, so the
    // connection is closed and m_lost tells the caller.
    if (n > kMaxLiteralBytes) {
        log.logError("IMAP literal too large.");
        closeForBadCount();
        m_lost = true;
        return false;
    }
    return true;
}

bool ImapFetchResponse::isFetchHead(const char *s, const char *end, uint32_t &seqNum, const char **open) {
    if (end - s < 4 || s[0] != '*' || s[1] != ' ') return false;
    const char *p = s + 2;
    const char *digits = p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    const uint32_t seq = wholeNumber(digits, static_cast<uint32_t>(p - digits));
    if (seq == 0) return false;
    while (p < end && isBlank(*p)) ++p;
    if (end - p < 6 || !equalsNoCase(p, 5, "FETCH") || !isBlank(p[5])) return false;
    p += 5;
    while (p < end && isBlank(*p)) ++p;
    if (p >= end || *p != '(') return false;
    seqNum = seq;
    if (open) *open = p;
    return true;
}

bool ImapFetchResponse::fail(const char *why, LogBase &log) {
    log.logError(why);
    log.logDataUint32("fetchSeqNum", m_seqNum);
    return false;
}

bool ImapFetchResponse::parseText(const char *s, const char *end, LogBase &log) {
    TextCursor c(s, end);
    return parse(c, log);
}

// A quoted string, its escapes undone (`raw`: kept as sent, for a list's
// text).
bool ImapFetchResponse::readQuoted(Cursor &c, DataBuffer &out, bool raw, LogBase &log) {
    ++c.p;  // the opening quote
    if (raw) out.appendChar('"');
    // Kept outside the loop so that a backslash at the end of one segment still covers the first
    // byte of the next.
    bool escaped = false;
    for (;;) {
        if (c.p >= c.end) {
            if (!c.more(log)) return fail("A quoted string of a FETCH response is not closed.", log);
            continue;
        }
        const char ch = *c.p++;
        if (!escaped && ch == '"') {
            if (raw) out.appendChar('"');
            return true;
        }
        if (!escaped && ch == '\\') {
            escaped = true;
            if (raw) out.appendChar(ch);
            continue;
        }
        escaped = false;
        if (out.getSize() >= kMaxQuotedBytes || !out.appendChar(ch))
            return fail("A quoted string of a FETCH response is too long.", log);
    }
}

// A literal "{n}" (or "{n+}") at the cursor: its bytes (`raw`: the count,
// its line end and the bytes, for a list's text).
bool ImapFetchResponse::readLiteral(Cursor &c, DataBuffer &out, bool raw, LogBase &log) {
    const char *q = c.p + 1;
    uint64_t n = 0;
    const char *digits = q;
    while (q < c.end && *q >= '0' && *q <= '9') {
        // Tested before the multiplication, so n can reach 42,949,672,959 but cannot overflow 64
        // bits. The cursor's literal gets that full count and holds it against its own limit.
        if (n > 0xFFFFFFFFull) return fail("A literal's count in a FETCH response is too large.", log);
        n = n * 10 + static_cast<uint64_t>(*q - '0');
        ++q;
    }
    if (q == digits) return fail("A literal in a FETCH response has no count.", log);
    // A list's text loses the plus: "{12+}" is written back as "{12}".
    if (q < c.end && *q == '+') ++q;
    if (q >= c.end || *q != '}') return fail("A literal's count in a FETCH response is not closed.", log);
    c.p = q + 1;
    if (raw) {
        StringBuffer head("{");
        head.appendUint(static_cast<uint32_t>(n));
        head.append("}\r\n");
        out.append(head.getString(), head.getSize());
    }
    return c.literal(n, out, log);
}

// A parenthesised list, nested lists, strings and literals in it, as its
// text.
bool ImapFetchResponse::readList(Cursor &c, DataBuffer &out, LogBase &log) {
    // parse calls this with "(" at the cursor, so the first turn makes depth 1. For "(a (b))"
    // depth goes 1, 2, 1, 0, and the cursor ends after the last parenthesis.
    int depth = 0;
    for (;;) {
        if (c.p >= c.end) return fail("A list of a FETCH response is not closed.", log);
        const char ch = *c.p;
        // Strings and literals are taken whole before parentheses are counted; the ")" inside
        // ("a)" b) would otherwise end the list early.
        if (ch == '"') {
            if (!readQuoted(c, out, true, log)) return false;
            continue;
        }
        if (ch == '{' && c.p + 1 < c.end && c.p[1] >= '0' && c.p[1] <= '9') {
            if (!readLiteral(c, out, true, log)) return false;
            continue;
        }
        if (ch == '\r' || ch == '\n') return fail("A list of a FETCH response is not closed.", log);
        if (!out.appendChar(ch)) return fail("Failed to allocate memory for a FETCH item.", log);
        ++c.p;
        if (ch == '(') {
            if (++depth > 1000) return fail("A list of a FETCH response is nested too deeply.", log);
        } else if (ch == ')' && --depth == 0) {
            return true;
        }
    }
}

bool ImapFetchResponse::parse(Cursor &c, LogBase &log) {
    // Clearing everything lets one object be parsed into again, and resetting m_indexed makes
    // absorb rebuild m_byName. After a failure the items read before it are still held, so callers
    // have to go by the return value.
    m_items.clear();
    m_indexed = false;
    m_seqNum = 0;
    m_failedItem.clear();
    const char *open = nullptr;
    if (!isFetchHead(c.p, c.end, m_seqNum, &open)) return fail("Not the head of a FETCH response.", log);
    c.p = open + 1;
    for (;;) {
        while (c.p < c.end && isBlank(*c.p)) ++c.p;
        if (c.p >= c.end || *c.p == '\r' || *c.p == '\n')
            return fail("A FETCH response ends before its closing parenthesis.", log);
        if (*c.p == ')') {
            ++c.p;
            return true;
        }
        if (m_items.size() >= kMaxItems) return fail("A FETCH response holds too many items.", log);
        std::unique_ptr<Item> item(new (std::nothrow) Item);
        if (!item) return fail("Failed to allocate memory for a FETCH item.", log);
        // The name; a section's brackets may hold blanks and parentheses
        // (BODY[HEADER.FIELDS (SUBJECT)]).
        const char *name = c.p;
        // In BODY[HEADER.FIELDS (SUBJECT)] the blank and both parentheses come while brackets is 1
        // and do not end the name; the blank after "]" does.
        int brackets = 0;
        while (c.p < c.end) {
            const char ch = *c.p;
            if (ch == '[') ++brackets;
            if (ch == ']' && brackets > 0) --brackets;
            if (brackets == 0 && (isBlank(ch) || ch == '(' || ch == ')' || ch == '\r' || ch == '\n')) break;
            ++c.p;
        }
        const char *nameEnd = c.p;
        // A partial fetch names its origin after the section: BODY[]<0>.
        const char *close = nameEnd;
        while (close > name && close[-1] != ']') --close;
        // For BODY[]<0> close stops just after "]", on the "<", and the name becomes BODY[]. In a
        // name without "]" it walks back to the start and nothing is cut.
        if (close > name && close < nameEnd && *close == '<') nameEnd = close;
        if (nameEnd == name) return fail("A FETCH item has no name.", log);
        for (const char *k = name; k < nameEnd; ++k) item->name.appendChar(upper(*k));
        while (c.p < c.end && isBlank(*c.p)) ++c.p;
        if (c.p >= c.end || *c.p == '\r' || *c.p == '\n' || *c.p == ')')
            return fail("A FETCH item has no value.", log);
        const char ch = *c.p;
        if (ch == '"' || ch == '{' || ch == '(') {
            item->kind = ch == '(' ? Kind::List : Kind::String;
            const bool read = ch == '"'   ? readQuoted(c, item->value, false, log)
                              : ch == '{' ? readLiteral(c, item->value, false, log)
                                          : readList(c, item->value, log);
            if (!read) {
                m_failedItem.setFromSb(item->name);
                return false;
            }
        } else {
            const char *atom = c.p;
            while (c.p < c.end && !isBlank(*c.p) && *c.p != ')' && *c.p != '(' && *c.p != '\r' &&
                   *c.p != '\n')
                ++c.p;
            // At least 1, since the tests above rule out a blank, parenthesis or line end as first
            // character. A quoted "NIL" does not come here and stays a string.
            const size_t n = static_cast<size_t>(c.p - atom);
            if (equalsNoCase(atom, n, "NIL")) {
                item->kind = Kind::Nil;
            } else {
                item->kind = Kind::Atom;
                item->value.append(atom, static_cast<uint32_t>(n));
            }
        }
        m_items.push_back(std::move(item));
    }
}

const ImapFetchResponse::Item *ImapFetchResponse::find(const char *name) const {
    // Of several items with one name the first wins; the index built in absorb points to the same
    // one.
    for (const auto &i : m_items)
        if (i->name.equals(name)) return i.get();
    return nullptr;
}

uint32_t ImapFetchResponse::uid() const {
    const Item *i = find("UID");
    if (!i || i->kind != Kind::Atom) return 0;
    return wholeNumber(reinterpret_cast<const char *>(i->value.getData()), i->value.getSize());
}

bool ImapFetchResponse::hasContent() const {
    for (const auto &i : m_items) {
        const StringBuffer &n = i->name;
        // "BODY" also covers BODYSTRUCTURE and BODY[...]; the bracket in "BINARY[" leaves out
        // BINARY.SIZE, which is a mere number like RFC822.SIZE.
        if (n.beginsWith("BODY") || n.beginsWith("BINARY[")) return true;
        if (n.beginsWith("RFC822") && !n.equals("RFC822.SIZE")) return true;
    }
    return false;
}

bool ImapFetchResponse::answers(uint32_t msgId, bool bUid) const {
    if (!bUid) return m_seqNum == msgId;
    const uint32_t u = uid();
    // For msgId 42, UID 42 is taken and UID 43 is not. Without a UID, a body section is taken but
    // bare FLAGS are not, as they may report a change to another message.
    return u == msgId || (u == 0 && hasContent());
}

bool ImapFetchResponse::flagsText(StringBuffer &out) const {
    const Item *i = find("FLAGS");
    if (i) return listText(*i, out);
    out.clear();
    return false;
}

bool ImapFetchResponse::listText(const Item &item, StringBuffer &out) {
    out.clear();
    // The length test keeps the subtraction below from wrapping. "(\Seen)" has 7 bytes, of which
    // the 5 from offset 1 are copied.
    if (item.kind != Kind::List || item.value.getSize() < 2) return false;
    return out.appendN(item.value.getData() + 1, item.value.getSize() - 2);
}

bool ImapFetchResponse::takeSection(const char *name, DataBuffer &out) {
    out.clear();
    Item *i = find(name);
    if (!i) return false;
    if (i->kind == Kind::Nil) return true;
    if (i->kind != Kind::String) return false;
    // Bytes borrowed from a text are copied: they must outlive it.
    if (!i->value.isBorrowed()) {
        // The item stays in m_items without its bytes, so a section can be taken once.
        out.moveFrom(i->value);
        return true;
    }
    return out.append(i->value.getData(), i->value.getSize());
}

bool ImapFetchResponse::absorb(ImapFetchResponse &later) {
    // The names held are kept in an index from the first merge on, so that
    // each merge takes time in the later response's items only, however
    // many responses a message is answered in.
    if (!m_indexed) {
        m_byName.clear();
        for (size_t i = 0; i < m_items.size(); ++i) m_byName.emplace(m_items[i]->name.getString(), i);
        m_indexed = true;
    }
    size_t added = 0;
    for (const auto &item : later.m_items)
        if (!m_byName.count(item->name.getString())) ++added;
    // Counted in advance so that a refusal leaves the items of both responses where they were. A
    // name that later holds twice is counted twice, which makes the sum an upper bound.
    if (m_items.size() + added > kMaxItems) return false;
    for (auto &item : later.m_items) {
        // The size is read before push_back and is therefore the new item's slot. When UID and
        // FLAGS are held and FLAGS and BODY[] arrive, slot 1 is replaced and BODY[] gets slot 2.
        auto at = m_byName.emplace(item->name.getString(), m_items.size());
        if (at.second)
            m_items.push_back(std::move(item));
        else
            m_items[at.first->second] = std::move(item);
    }
    // The pointers were moved out and are null now; a lookup in later would dereference them.
    later.m_items.clear();
    later.m_indexed = false;
    m_seqNum = later.m_seqNum;
    return true;
}
