// Parsing and formatting of single addresses and address lists.
#include "mime/Rfc822Address.h"

#include <cstring>
#include <new>
#include <vector>

#include "charset/UnicodeForms.h"
#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/RawText.h"
#include "mime/MimeParams.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

bool hasX400Component(const char *s) {
    return std::strstr(s, "C=") || std::strstr(s, "O=") || std::strstr(s, "CN=") || std::strstr(s, "P=");
}

bool hasEncodedWordMarker(const StringBuffer &s) {
    if (!s.containsChar('?')) return false;
    return s.containsSubstring("?Q?") || s.containsSubstring("?q?") || s.containsSubstring("?B?") ||
           s.containsSubstring("?b?");
}

// The lexical structure of one address text: which bytes lie inside quoted
// strings or comments (where no address syntax is), for the searches below.
class AddressText {
public:
    AddressText(const char *p, uint32_t n) : m_p(p), m_n(n), m_level(n, 0) {
        int depth = 0;
        bool quoted = false, dbcs = false;
        for (uint32_t i = 0; i < n; ++i) {
            const char c = p[i];
            // Raw ISO-2022-JP: its escape sequences and double-byte text are
            // name text, whatever ASCII bytes they are made of.
            if (c == 0x1B && i + 1 < n && (p[i + 1] == '$' || p[i + 1] == '(')) dbcs = p[i + 1] == '$';
            if (c == 0x1B || dbcs) {
                m_level[i] = 3;
                // An escape sequence goes on with printable ASCII bytes only
                // (ESC $ B, ESC ( J): a byte of another kind starts text of
                // its own, so no multi-byte character is ever cut in two
                // between an escape and the comment or quoted string it
                // stands beside.
                if (c == 0x1B) {
                    for (uint32_t k = 1; k <= 2 && i + 1 < n && p[i + 1] >= 0x20 && p[i + 1] <= 0x7E; ++k)
                        m_level[++i] = 3;
                }
                continue;
            }
            if ((quoted || depth) && c == '\\' && i + 1 < n) {
                m_level[i] = m_level[i + 1] = quoted ? 1 : 2;
                ++i;
                continue;
            }
            if (quoted) {
                m_level[i] = 1;
                if (c == '"') quoted = false;
            } else if (depth) {
                m_level[i] = 2;
                if (c == '(') ++depth;
                if (c == ')') --depth;
            } else if (c == '"') {
                quoted = true;
                m_level[i] = 1;
            } else if (c == '(') {
                depth = 1;
                m_level[i] = 2;
            }
        }
    }
    bool inQuote(uint32_t i) const { return m_level[i] == 1; }
    bool inComment(uint32_t i) const { return m_level[i] == 2; }
    bool plain(uint32_t i) const { return m_level[i] == 0; }

    // The text with every byte inside a quoted string or comment made a blank.
    void plainText(StringBuffer &out) const {
        for (uint32_t i = 0; i < m_n; ++i) out.appendChar(plain(i) ? m_p[i] : ' ');
    }

    // First byte c outside quoted strings and comments at or after from, or -1.
    int64_t find(char c, uint32_t from = 0) const {
        for (uint32_t i = from; i < m_n; ++i)
            if (m_p[i] == c && plain(i)) return i;
        return -1;
    }

    // The bare address: the word (quoted local parts included) around the
    // last at sign outside quoted strings and comments, with the comments
    // and blanks that stand inside it (before and after the at sign, between
    // its atoms: CFWS); without an at sign, the last word outside them.
    // False when no such word exists.
    bool addrSpan(uint32_t &s, uint32_t &e) const {
        int64_t at = -1;
        for (uint32_t i = m_n; i > 0; --i)
            if (m_p[i - 1] == '@' && plain(i - 1)) {
                at = i - 1;
                break;
            }
        if (at < 0) {
            for (uint32_t i = m_n; i > 0; --i)
                if (plain(i - 1) && !stop(i - 1)) {
                    at = i - 1;
                    break;
                }
            if (at < 0) return false;
            s = e = (uint32_t)at;
            while (s > 0 && !inComment(s - 1) && !(plain(s - 1) && stop(s - 1))) --s;
            while (e < m_n && !inComment(e) && !(plain(e) && stop(e))) ++e;
            return e > s;
        }
        s = (uint32_t)at;
        while (s > 0 && cfws(s - 1)) --s;
        while (s > 0 && !(plain(s - 1) && stop(s - 1))) --s;
        e = (uint32_t)at + 1;
        while (e < m_n && cfws(e)) ++e;
        while (e < m_n && !(plain(e) && stop(e))) ++e;
        return e > s;
    }

    // Appends the address that [from, to) spells: its bytes without the
    // comments and the blanks outside quoted strings.
    void address(uint32_t from, uint32_t to, StringBuffer &out) const {
        for (uint32_t i = from; i < to; ++i)
            if (!cfws(i)) out.appendChar(m_p[i]);
    }

    // Appends the display name the text [from, to) spells: quoted strings
    // without their quotes and escapes, comments left out, blanks collapsed,
    // enclosing apostrophes removed.
    void phrase(uint32_t from, uint32_t to, StringBuffer &out) const {
        while (from < to && isBlank(m_p[from])) ++from;
        while (to > from && isBlank(m_p[to - 1])) --to;
        if (from < to && m_p[from] == '\'' && plain(from)) ++from;
        if (to > from && m_p[to - 1] == '\'' && plain(to - 1)) --to;
        bool blank = false;
        for (uint32_t i = from; i < to; ++i) {
            const char c = m_p[i];
            if (inComment(i)) continue;
            if (inQuote(i)) {
                if (c == '"') continue;
                if (c == '\\' && i + 1 < to) ++i;
            } else if (isBlank(c)) {
                blank = true;
                continue;
            }
            if (blank && out.getSize()) out.appendChar(' ');
            blank = false;
            out.appendChar(m_p[i]);
        }
    }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // A byte of a comment or a blank outside quoted strings.
    bool cfws(uint32_t i) const { return inComment(i) || (plain(i) && isBlank(m_p[i])); }
    // Bytes that end a word of an address.
    static bool stop(char c) { return isBlank(c) || c == '<' || c == '>' || c == ',' || c == ';'; }
    bool stop(uint32_t i) const { return stop(m_p[i]); }

    const char *m_p;
    uint32_t m_n;
    std::vector<uint8_t> m_level;  // 0 plain, 1 quoted string, 2 comment, 3 ISO-2022-JP text
};

}  // namespace

Rfc822Address::Rfc822Address(const StringBuffer &text, LogBase &log) : m_valid(false) {
    parse(text, log);
}

Rfc822Address::~Rfc822Address() {}

void Rfc822Address::parse(const StringBuffer &text, LogBase &log) {
    if (text.containsSubstringNoCase("undisclosed-recipient")) {
        log.logData("undisclosedRecipient", text.getString());
        return;
    }
    m_raw.setFromSb(text);
    m_raw.trimSpacesAndTabs();
    const char *raw = m_raw.getString();
    const uint32_t n = m_raw.getSize();

    // X.400 components and angle brackets count only outside quoted strings
    // and comments: a comment naming "P=..." makes no X.400 address.
    AddressText at(raw, n);
    StringBuffer syntax;
    at.plainText(syntax);
    const int64_t lt = at.find('<');
    const bool x400 = hasX400Component(syntax.getString());
    if (x400 && lt < 0) {
        m_address.setFromSb(m_raw);
        m_valid = true;
        return;
    }
    if (x400) {
        at.phrase(0, (uint32_t)lt, m_name);
        const char *gt = static_cast<const char *>(std::memchr(raw + lt, '>', n - (uint32_t)lt));
        m_address.appendN(raw + lt + 1, gt ? (uint32_t)(gt - raw - lt - 1) : n - (uint32_t)lt - 1);
        m_name.removeCharOccurrences('<');
        m_name.removeCharOccurrences('>');
        m_address.removeCharOccurrences('<');
        m_address.removeCharOccurrences('>');
        m_name.trimWhitespace();
        m_address.trimWhitespace();
        m_valid = true;
        return;
    }

    // The ordinary form, read by the address grammar: the address is the
    // one in angle brackets, else the bare address around the last at sign
    // outside quoted strings and comments; a quoted string or a comment is
    // never the address, only (a quoted string) part of the display name.
    if (lt >= 0) {
        const int64_t gt = at.find('>', (uint32_t)lt);
        const uint32_t e = gt >= 0 ? (uint32_t)gt : n;
        uint32_t s = (uint32_t)lt + 1;
        // An obsolete source route ("@relay:") is no part of the address.
        const int64_t route = at.find('@', s);
        if (route >= 0 && (uint32_t)route < e) {
            bool leading = true;
            for (uint32_t i = s; i < (uint32_t)route && leading; ++i)
                leading = at.inComment(i) || raw[i] == ' ' || raw[i] == '\t';
            const int64_t colon = leading ? at.find(':', (uint32_t)route) : -1;
            if (colon >= 0 && (uint32_t)colon < e) s = (uint32_t)colon + 1;
        }
        // Comments may stand wherever the address allows blanks (RFC 5322
        // CFWS): they are no part of it.
        at.address(s, e, m_address);
        m_address.removeCharOccurrences(' ');
        m_address.removeCharOccurrences('\t');
        at.phrase(0, (uint32_t)lt, m_name);
        m_valid = true;
    } else {
        uint32_t s = 0, e = 0;
        if (at.addrSpan(s, e)) {
            at.address(s, e, m_address);
            at.phrase(0, s, m_name);
            m_valid = true;
        }
    }
    if (m_name.equalsSb(m_address)) m_name.clear();
    if (m_name.containsSubstring("?8bit?")) {
        ContentCoding cc;
        DataBuffer bytes;
        cc.decodeEncodedWordsRaw(m_name, bytes);
        m_name.clear();
        m_name.appendN(bytes.getData(), bytes.getSize());
    }
    m_address.removeCharOccurrences('"');
    if (m_name.getSize() && !m_name.is7bit(0)) {
        // The 8-bit name is UTF-8 text under the utf-8 label it is written
        // with, and is read so even where it stays unencoded (it already holds
        // a word marker): the bytes of "8bit" words, decoded as they came,
        // keep their UTF-8 sequences and the others become U+FFFD, as the
        // reader of a utf-8 word makes them.
        DataBuffer utf8;
        appendUtf8Repaired(reinterpret_cast<const uint8_t *>(m_name.getString()), m_name.getSize(), utf8);
        m_name.clear();
        m_name.appendN(utf8.getData(), utf8.getSize());
        ContentCoding cc;
        StringBuffer word;
        cc.encodeHeaderWord(m_name.getString(), m_name.getSize(), "utf-8", word);
        m_name.setFromSb(word);
    } else if (m_name.containsSubstring("\x1b$B")) {
        ContentCoding cc;
        StringBuffer words;
        cc.bEncodeFolded(m_name.getString(), m_name.getSize(), 50220, "iso-2022-jp", words);
        m_name.setFromSb(words);
    }
}

void Rfc822Address::getNameDecoded(StringBuffer &out, LogBase &log) const {
    if (m_name.getSize() == 0) return;
    if (hasEncodedWordMarker(m_name)) {
        StringBuffer tmp;
        tmp.setFromSb(m_name);
        ContentCoding cc;
        cc.decodeEncodedWordsUtf8(tmp, log);
        out.appendSb(tmp);
        return;
    }
    out.appendSb(m_name);
}

void Rfc822Address::format(StringBuffer &out) const {
    if (m_name.getSize()) {
        MimeParams::appendQuoted(m_name, out);
        out.append(" <");
        out.appendSb(m_address);
        out.appendChar('>');
        return;
    }
    if (m_address.containsChar(' ')) {
        out.appendChar('<');
        out.appendSb(m_address);
        out.appendChar('>');
    } else {
        out.appendSb(m_address);
    }
}

void Rfc822Address::formatDecoded(StringBuffer &out, LogBase &log) const {
    if (m_name.getSize() == 0) {
        out.appendSb(m_address);
        return;
    }
    StringBuffer name;
    getNameDecoded(name, log);
    if (name.charAt(0) == '\'') name.removeChunk(0, 1);
    if (name.lastChar() == '\'') name.shorten(1);
    MimeParams::appendQuoted(name, out);
    out.append(" <");
    out.appendSb(m_address);
    out.appendChar('>');
}

Rfc822Address *createRfc822Address(const StringBuffer &text, LogBase &log) {
    LogContextExitor ctx(log, "createRfc822Address", log.verbose);
    if (!text.isValidObject() || text.getSize() < 2) return nullptr;
    if (log.verbose) log.logData("rawData", text.getString());
    Rfc822Address *a = new (std::nothrow) Rfc822Address(text, log);
    if (!a) return nullptr;
    if (!a->isValid()) {
        log.logError("RFC822 email address not valid");
        log.logData("rawData", text.getString());
        delete a;
        return nullptr;
    }
    return a;
}

void unfoldAddressText(const StringBuffer &in, StringBuffer &out) {
    const char *p = in.getString();
    const uint32_t n = in.getSize();
    out.expectNumBytes(n);
    for (uint32_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c == '\r' || c == '\n') continue;
        if (c == '\t' && i > 0 && p[i - 1] == '\n') c = ' ';
        out.appendChar(c);
    }
}

namespace {

// Splits an address list at the commas that stand outside
// quoted strings, comments and angle brackets; empty pieces are kept.
void splitAddressList(const StringBuffer &list, ExtPtrArray &pieces) {
    const char *p = list.getString();
    const uint32_t n = list.getSize();
    AddressText lex(p, n);
    bool angle = false;
    uint32_t start = 0;
    for (uint32_t i = 0; i <= n; ++i) {
        if (i < n && lex.plain(i)) {
            if (p[i] == '<') angle = true;
            if (p[i] == '>') angle = false;
        }
        if (i < n && !(lex.plain(i) && !angle && p[i] == ',')) continue;
        StringBuffer *piece = StringBuffer::createNewSB();
        if (!piece) return;
        piece->appendN(p + start, i - start);
        if (!pieces.appendPtr(piece)) delete piece;
        start = i + 1;
    }
}

// A group name without members ("undisclosed recipients:"): a ':' outside
// quoted strings, comments and angle brackets with nothing after it.
bool isEmptyGroup(const StringBuffer &piece) {
    const char *p = piece.getString();
    const uint32_t n = piece.getSize();
    AddressText lex(p, n);
    const int64_t colon = lex.find(':');
    if (colon < 0) return false;
    const int64_t lt = lex.find('<');
    if (lt >= 0 && lt < colon) return false;
    for (uint32_t i = (uint32_t)colon + 1; i < n; ++i)
        if (p[i] != ' ' && p[i] != '\t' && p[i] != ';' && !lex.inComment(i)) return false;
    return true;
}

}  // namespace

Rfc822Address *createFirstRfc822Address(const StringBuffer &text, LogBase &log) {
    ExtPtrArray list;
    list.setOwnsObjects(true);
    createRfc822Addresses(text.getString(), true, list, false, log);
    for (int32_t i = 0; i < list.getSize(); ++i)
        if (list.elementAt(i)) return static_cast<Rfc822Address *>(list.removeAt(i));
    return nullptr;
}

int createRfc822Addresses(const char *text, bool asObjects, ExtPtrArray &out, bool skipDuplicates,
                          LogBase &log) {
    if (!text) return 0;
    LogContextExitor ctx(log, "createRfc822Addresses", log.verbose);
    StringBuffer trimmed(text);
    trimmed.trimSpacesAndTabs();
    StringBuffer list;
    unfoldAddressText(trimmed, list);

    ExtPtrArray pieces;
    pieces.setOwnsObjects(true);
    splitAddressList(list, pieces);
    int count = 0;
    for (int32_t i = 0; i < pieces.getSize(); ++i) {
        StringBuffer *piece = pieces.sbAt(i);
        if (!piece) continue;
        if (isEmptyGroup(*piece)) {
            if (log.verbose) log.logData("emptyGroup", piece->getString());
            continue;
        }
        Rfc822Address *a = createRfc822Address(*piece, log);
        if (!a) {
            if (piece->getSize() < 2 && piece->getSize() > 0) {
                log.logError("RFC822 email address not valid");
                log.logData("rawData", piece->getString());
            }
            continue;
        }
        ++count;
        if (skipDuplicates) {
            bool dup = false;
            for (int32_t j = 0; j < out.getSize() && !dup; ++j) {
                VelbrinObject *o = out.elementAt(j);
                if (!o) continue;
                const StringBuffer *addr = asObjects ? &static_cast<Rfc822Address *>(o)->getAddressSb()
                                                     : static_cast<StringBuffer *>(o);
                if (addr->equalsIgnoreCaseSb(a->getAddressSb())) dup = true;
            }
            if (dup) {
                delete a;
                continue;
            }
        }
        if (asObjects) {
            if (!out.appendPtr(a)) delete a;
        } else {
            StringBuffer *sb = StringBuffer::createNewSBCopy(a->getAddressSb());
            delete a;
            if (sb && !out.appendPtr(sb)) delete sb;
        }
    }
    return count;
}
