// Parsing one header field line and writing a field back as header text:
// the choice between plain text and Q or B encoded words, address-aware
// encoding that keeps addresses readable, parameter re-quoting, and folding.
#include "mime/MimeField.h"

#include <cstring>
#include <new>

#include "charset/CharsetNames.h"
#include "charset/EncodingConvert.h"
#include "charset/_vlCharset.h"
#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/RawText.h"
#include "mime/MimeParams.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

bool hasWordMarker(const StringBuffer &v) {
    if (!v.containsChar('?')) return false;
    return v.containsSubstring("?Q?") || v.containsSubstring("?B?") || v.containsSubstring("?q?") ||
           v.containsSubstring("?b?");
}

void removeFolds(StringBuffer &v) {
    if (!v.containsChar('\n')) return;
    v.replaceAllOccurrences("\r\n\t", "");
    v.replaceAllOccurrences("\r\n ", "");
}

bool isIso2022Page(uint32_t cp) {
    return cp >= 50220 && cp <= 50230;
}

// Bytes written on the current line of out (since its last line break).
uint32_t lineLen(const StringBuffer &out) {
    const char *s = out.getString();
    uint32_t n = out.getSize();
    uint32_t i = n;
    while (i > 0 && s[i - 1] != '\n') --i;
    return n - i;
}

bool endsWithCrLfTab(const StringBuffer &s) {
    return s.endsWith("\r\n\t");
}

void encodeWords(ContentCoding &coder, bool useQ, bool commaFlag, const uint8_t *p, uint32_t n, uint32_t cp,
                 const char *charsetName, StringBuffer &out) {
    bool saved = coder.qEncodeCommas;
    coder.qEncodeCommas = commaFlag;
    if (useQ)
        coder.qEncodeFolded(p, n, cp, charsetName, out);
    else
        coder.bEncodeFolded(p, n, cp, charsetName, out);
    coder.qEncodeCommas = saved;
}

void trimOut(StringBuffer &s) {
    s.trimWhitespace();
}

// The text of a quoted string without its escapes, as the parameter and
// address readers take it: a backslash escapes '"' and itself and is kept
// before any other character. An encoded word carries the text itself, so
// the escapes of the quoted form must not end up inside the word.
void unescapeQuoted(const uint8_t *p, uint32_t n, StringBuffer &out) {
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] == '\\' && i + 1 < n && (p[i + 1] == '"' || p[i + 1] == '\\')) ++i;
        out.appendChar((char)p[i]);
    }
}

bool has8bit(const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] >= 0x80) return true;
    return false;
}

// Appends cur to out as a new continuation line (leading TABs of cur dropped)
// or as the first line.
void flushLine(StringBuffer &out, const StringBuffer &cur) {
    if (out.getSize()) {
        trimOut(out);
        out.append("\r\n\t");
        const char *c = cur.getString();
        while (*c == '\t') ++c;
        out.append(c);
    } else {
        out.appendSb(cur);
    }
}

}  // namespace

MimeField::MimeField() : m_noFold(false) {}

MimeField::~MimeField() {}

MimeField *MimeField::createNew() {
    return new (std::nothrow) MimeField();
}

bool MimeField::isSpaceFoldField() const {
    static const char *const kNames[] = {"Subject",         "Content-Location", "User-Agent",   "Cookie",
                                         "Accept-Language", "Accept",           "Thread-Topic", "X-UIDL"};
    for (const char *n : kNames)
        if (m_name.equalsIgnoreCase(n)) return true;
    return m_name.beginsWithIgnoreCase("X-Ham-") || m_name.beginsWithIgnoreCase("X-Spam-");
}

bool MimeField::isAddressField() const {
    return m_name.equalsIgnoreCase("To") || m_name.equalsIgnoreCase("Cc") || m_name.equalsIgnoreCase("Bcc") ||
           m_name.equalsIgnoreCase("From");
}

bool MimeField::holdsAddresses() const {
    return isAddressField() || m_name.equalsIgnoreCase("Reply-To") || m_name.equalsIgnoreCase("Sender");
}

namespace {

// Turns the markers that stand for the address syntax of decoded words back
// into their characters; commas only when asked.
void unmaskAddressSyntax(StringBuffer &s, bool commas) {
    s.replaceAllOccurrences("_LT_", "<");
    s.replaceAllOccurrences("_GT_", ">");
    s.replaceAllOccurrences("_AT_", "@");
    s.replaceAllOccurrences("_QT_", "\"");
    s.replaceAllOccurrences("_LP_", "(");
    s.replaceAllOccurrences("_RP_", ")");
    s.replaceAllOccurrences("_BS_", "\\");
    s.replaceAllOccurrences("_CO_", ":");
    s.replaceAllOccurrences("_SC_", ";");
    if (commas) s.replaceAllOccurrences("_COMMA_", ",");
}

}  // namespace

void MimeField::rebuildAddressList(LogBase &log) {
    // The value holds the decoded words with their address syntax masked, so
    // the list splits at its own commas and each address is the one the text
    // names: decoded text only ever becomes a display name. An entry with no
    // at sign of its own is read from its decoded text as it stands (a whole
    // address sent as one encoded word).
    ExtPtrArray addrs;
    addrs.setOwnsObjects(true);
    {
        LogContextExitor actx(log, "rfc822_addresses", log.verbose);
        createRfc822Addresses(m_value.getString(), true, addrs, false, log);
    }
    StringBuffer rebuilt;
    for (int32_t i = 0; i < addrs.getSize(); ++i) {
        const Rfc822Address *a = static_cast<Rfc822Address *>(addrs.elementAt(i));
        if (!a) continue;
        Rfc822Address *own = nullptr;
        if (!a->getRawSb().containsChar('@')) {
            StringBuffer raw;
            raw.setFromSb(a->getRawSb());
            unmaskAddressSyntax(raw, false);
            own = createRfc822Address(raw, log);
            if (own) a = own;
        }
        StringBuffer name;
        a->getNameDecoded(name, log);
        if (name.charAt(0) == '\\') name.removeChunk(0, 1);
        if (name.charAt(0) == '"') name.removeChunk(0, 1);
        for (;;) {
            if (name.endsWith("\\\"")) {
                name.shorten(2);
            } else if (name.lastChar() == '\\') {
                name.shorten(1);
            } else {
                break;
            }
        }
        unmaskAddressSyntax(name, true);
        StringBuffer addr;
        addr.setFromSb(a->getAddressSb());
        unmaskAddressSyntax(addr, false);
        delete own;
        if (log.verbose) {
            log.logDataInt("index", i);
            log.logDataSb("name", name);
            log.logDataSb("addr", addr);
        }
        if (rebuilt.getSize()) rebuilt.appendChar(',');
        if (name.getSize()) {
            bool quote = false;
            for (const char *c = ", <>@;:\"\\()"; *c && !quote; ++c) quote = name.containsChar(*c);
            if (quote)
                MimeParams::appendQuoted(name, rebuilt);
            else
                rebuilt.appendSb(name);
            rebuilt.appendChar(' ');
        }
        rebuilt.appendChar('<');
        rebuilt.appendSb(addr);
        rebuilt.appendChar('>');
    }
    m_value.takeSb(rebuilt);
}

bool MimeField::hasIso2022Marker(const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i + 1 < n; ++i)
        if ((p[i] == '(' && p[i + 1] == 'B') || (p[i] == '$' && p[i + 1] == ')')) return true;
    return false;
}

bool MimeField::holdsParams() const {
    return m_name.equalsIgnoreCase("Content-Type") || m_name.equalsIgnoreCase("Content-Disposition");
}

bool MimeField::decodeParamWords(LogBase &log) {
    if (!holdsParams()) return false;
    StringBuffer rebuilt;
    if (!MimeParams::decodeWordsInValues(m_value, rebuilt, log)) return false;
    m_value.takeSb(rebuilt);
    return true;
}

void MimeField::setNameValue(const char *name, const char *value, LogBase &log) {
    m_name.setString(name ? name : "");
    m_value.setString(value ? value : "");
    if (m_value.containsChar('?') && !decodeParamWords(log)) {
        ContentCoding cc;
        if (m_value.containsSubstring("?Q?") || m_value.containsSubstring("?q?"))
            cc.decodeEncodedWordsUtf8(m_value, log);
        if (m_value.containsSubstring("?B?") || m_value.containsSubstring("?b?"))
            cc.decodeEncodedWordsUtf8(m_value, log);
    }
    removeFolds(m_value);
    if (m_name.equalsIgnoreCase("user-agent") || m_name.equalsIgnoreCase("accept") ||
        m_name.equalsIgnoreCase("accept-charset"))
        m_noFold = true;
}

bool MimeField::mfSetContents(const char *rawField, LogBase &log) {
    m_name.clear();
    m_value.clear();
    if (!rawField) return false;
    const char *colon = std::strchr(rawField, ':');
    if (!colon) return false;
    LogContextExitor ctx(log, "mfSetContents", log.verbose);
    if (log.verbose) log.logData("rawField", rawField);

    m_name.appendN(rawField, (uint32_t)(colon - rawField));
    m_name.trimWhitespace();
    const char *v = colon + 1;
    if (*v == ' ' || *v == '\t') ++v;
    m_value.append(v);
    const bool isSubject = m_name.equalsIgnoreCase("Subject");
    if (!isSubject) m_value.trimWhitespace();
    m_name.replaceAnyOf5(" <>\"'", '-');

    if (hasWordMarker(m_value)) {
        ContentCoding cc;
        if (holdsAddresses()) {
            bool masked = false;
            cc.decodeEncodedWordsAddrList(m_value, log, masked);
            if (log.verbose) log.logDataSb("afterQB_decoding", m_value);
            if (masked) rebuildAddressList(log);
        } else if (!decodeParamWords(log)) {
            cc.decodeEncodedWordsUtf8(m_value, log);
        }
    }
    removeFolds(m_value);
    if (m_name.equalsIgnoreCase("user-agent") || m_name.equalsIgnoreCase("accept")) m_noFold = true;
    if (m_name.equalsIgnoreCase("To") || m_name.equalsIgnoreCase("Cc") || m_name.equalsIgnoreCase("Bcc"))
        m_value.replaceChar(';', ',');
    if (m_name.equalsIgnoreCase("Received") || m_name.equalsIgnoreCase("DKIM-Signature") ||
        m_name.equalsIgnoreCase("DomainKey-Signature"))
        m_value.collapseWhitespace();
    if (log.verbose) {
        log.logDataSb("name", m_name);
        log.logDataSb("value", m_value);
    }
    return true;
}

void MimeField::mfGetEncoded2(StringBuffer &out, const _vlCharset &charset, LogBase &log) const {
    LogContextExitor ctx(log, "mfGetEncoded2", log.verbose);
    if (log.verbose) {
        log.logDataQpEncoded("mfNameQP", m_name.getString());
        log.logDataQpEncoded("mfValueQP", m_value.getString());
    }
    // A line break or NUL inside a value would end the field and start a new
    // header line in the written text: each becomes a space.
    StringBuffer value;
    value.setFromSb(m_value);
    if (value.containsChar('\r') || value.containsChar('\n') || value.countCharOccurrences(0)) {
        value.replaceChar('\r', ' ');
        value.replaceChar('\n', ' ');
        value.replaceChar('\0', ' ');
    }
    StringBuffer line;
    line.appendSb(m_name);
    line.append(": ");
    encodeValue(value, line, charset, log);
    if (!m_name.equalsIgnoreCase("Subject")) line.trimWhitespace();
    if (log.verbose) log.logDataSb("encodedValue", line);
    out.appendSb(line);
}

void MimeField::encodeValue(const StringBuffer &value, StringBuffer &line, const _vlCharset &charset,
                            LogBase &log) const {
    const uint32_t cp = (uint32_t)charset.getCodePage();
    const char *csName = charset.getName();
    const uint8_t *v = reinterpret_cast<const uint8_t *>(value.getString());
    const uint32_t n = value.getSize();
    const bool all7 = value.is7bit(0);
    const uint32_t before = line.getSize();

    const bool special = cp == 932 || cp == 936 || cp == 949 || cp == 950 || cp == 874 || cp == 1361 ||
                         cp == 52936 || (cp > 50000 && cp < 65000) || isWideUnicodeCodePage((int)cp) ||
                         cp == 28596 || cp == 1256;
    if (special) {
        if (log.verbose) log.logDataInt("codePage", (int32_t)cp);
        if (cp >= 50220 && cp <= 50225 && all7) {
            if (log.verbose) log.logInfo("Appending 7bit value and returning.");
            line.appendSb(value);
            return;
        }
        // UTF-16 and UTF-32 bytes hold NULs: such values go out as UTF-8 words.
        if (!isWideUnicodeCodePage((int)cp)) {
            DataBuffer conv;
            EncodingConvert ec;
            if (ec.EncConvert(65001, cp, v, n, conv, log)) {
                smartEncode(conv.getData(), conv.getSize(), false, cp, csName, line, log);
                return;
            }
        }
        smartEncode(v, n, false, 65001, "utf-8", line, log);
        if (line.getSize() == before) line.appendSb(value);
        return;
    }
    if (cp == 20127) {
        if (all7) {
            if (log.verbose) log.logInfo("Appending 7bit value. (us-ascii)");
            foldValue(v, n, isSpaceFoldField(), line, log);
        } else {
            if (log.verbose) log.logInfo("Appending 8bit utf-8 value. (us-ascii email)");
            smartEncode(v, n, false, 65001, "utf-8", line, log);
            if (line.getSize() == before) line.appendSb(value);
        }
        return;
    }
    if (cp == 65001) {
        smartEncode(v, n, false, 65001, csName, line, log);
        return;
    }
    DataBuffer conv;
    EncodingConvert ec;
    if (cp == 0) {
        smartEncode(v, n, true, 65001, "utf-8", line, log);
        if (line.getSize() == before) line.appendSb(value);
        return;
    }
    if (ec.EncConvert(65001, cp, v, n, conv, log)) {
        smartEncode(conv.getData(), conv.getSize(), true, cp, csName, line, log);
        return;
    }
    if (cp == 28591 || cp == 1252) {
        DataBuffer conv2;
        if (ec.EncConvert(65001, 28592, v, n, conv2, log)) {
            smartEncode(conv2.getData(), conv2.getSize(), true, 28592, "iso-8859-2", line, log);
            return;
        }
    }
    StringBuffer scratch;
    scratch.appendSb(line);
    smartEncode(v, n, true, 65001, "utf-8", scratch, log);
    if (scratch.getSize() > line.getSize())
        line.takeSb(scratch);
    else
        line.appendSb(value);
}

void MimeField::smartEncode(const uint8_t *p, uint32_t n, bool useQ, uint32_t cp, const char *charsetName,
                            StringBuffer &out, LogBase &log) const {
    if (!p || n == 0) return;
    LogContextExitor ctx(log, "smartEncode", log.verbose);
    ContentCoding coder;
    StringBuffer cur;
    cur.takeSb(out);
    out.clear();
    const bool spaceFold = isSpaceFoldField();
    bool split = true;
    // An address list has no parameters: a ';' in it stands in a quoted name,
    // a comment or closes a group, and splitting there would write the rest
    // of the list as parameters.
    if (spaceFold || holdsAddresses()) split = false;
    if (isIso2022Page(cp) && !m_name.equalsIgnoreCase("Content-Type") &&
        !m_name.equalsIgnoreCase("Content-Disposition") && hasIso2022Marker(p, n))
        split = false;
    const uint8_t *semi = split ? static_cast<const uint8_t *>(std::memchr(p, ';', n)) : nullptr;
    if (!semi) {
        encodeValuePart(useQ, false, spaceFold, coder, p, n, cp, charsetName, cur);
        out.appendSb(cur);
        return;
    }
    const uint32_t mainLen = (uint32_t)(semi - p);
    const uint8_t *rest = semi + 1;
    const uint32_t restLen = n - mainLen - 1;
    if (mainLen) encodeValuePart(useQ, false, spaceFold, coder, p, mainLen, cp, charsetName, cur);
    cur.appendChar(';');
    if (restLen == 0) {
        out.appendSb(cur);
        return;
    }
    if (cur.getSize() >= 35) {
        flushLine(out, cur);
        cur.clear();
    }
    StringBuffer piece;
    smartEncodeAttributes(rest, restLen, useQ, cp, charsetName, out, cur, piece, coder);
    if (cur.getSize() + piece.getSize() <= 64) {
        cur.appendSb(piece);
    } else {
        flushLine(out, cur);
        cur.setFromSb(piece);
    }
    if (cur.getSize()) flushLine(out, cur);
}

void MimeField::smartEncodeAttributes(const uint8_t *p, uint32_t n, bool useQ, uint32_t cp,
                                      const char *charsetName, StringBuffer &out, StringBuffer &cur,
                                      StringBuffer &piece, ContentCoding &coder) const {
    uint32_t i = 0;
    auto placePiece = [&](const char *brk) {
        if (cur.getSize() + piece.getSize() <= 64) {
            cur.appendSb(piece);
        } else {
            if (out.getSize()) {
                trimOut(out);
                out.append(brk);
            }
            out.appendSb(cur);
            cur.setFromSb(piece);
        }
        piece.clear();
    };
    while (i < n) {
        uint32_t s = i;
        while (s < n && p[s] == ' ') ++s;
        const bool isCharset = n - s >= 8 && std::memcmp(p + s, "charset=", 8) == 0;
        uint32_t j = i;
        while (j < n && p[j] != '=' && p[j] != ';') ++j;
        piece.appendN(p + i, j - i);
        if (j >= n) return;
        const char delim = (char)p[j];
        piece.appendChar(delim);
        i = j + 1;
        if (delim == '=') {
            bool quoted = false;
            uint32_t k = i;
            while (k < n && !(p[k] == ';' && !quoted)) {
                if (p[k] == '"') quoted = !quoted;
                ++k;
            }
            uint32_t a = i, b = k;
            auto blank = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
            while (a < b && blank(p[a])) ++a;
            while (b > a && blank(p[b - 1])) --b;
            const bool wasQuoted = a < b && p[a] == '"';
            if (a < b && p[a] == '"') ++a;
            if (b > a && p[b - 1] == '"') --b;
            if (b > a) {
                StringBuffer e;
                if (wasQuoted && has8bit(p + a, b - a)) {
                    // Text to be encoded goes into the word without the
                    // escapes of its quoted form.
                    StringBuffer text;
                    unescapeQuoted(p + a, b - a, text);
                    encodeValuePart(useQ, true, false, coder, (const uint8_t *)text.getString(), text.getSize(),
                                    cp, charsetName, e);
                } else {
                    encodeValuePart(useQ, true, false, coder, p + a, b - a, cp, charsetName, e);
                }
                bool quote = false;
                if (!isCharset) {
                    char c0 = e.charAt(0);
                    if (c0 == '=' || c0 == '-' || c0 == '.') quote = true;
                    const char *set = " '\t;=-/().";
                    for (const char *c = set; *c && !quote; ++c)
                        if (e.containsChar(*c)) quote = true;
                }
                if (quote) piece.appendChar('"');
                piece.appendSb(e);
                if (quote) piece.appendChar('"');
            }
            i = k;
            if (i >= n) return;
            piece.appendChar(';');
            ++i;
            if (i >= n) return;
            placePiece("\r\n\t");
        } else {
            if (i >= n) return;
            placePiece("\r\n ");
        }
    }
}

void MimeField::encodeValuePart(bool useQ, bool isAttrValue, bool noAddressScan, ContentCoding &coder,
                                const uint8_t *p, uint32_t n, uint32_t cp, const char *charsetName,
                                StringBuffer &out) const {
    uint32_t lineStart = out.getSize();
    const bool isAddr = isAddressField();
    const bool isSubjectLike = m_name.equalsIgnoreCase("Subject") || m_name.equalsIgnoreCase("Thread-Topic");
    // Facts about the whole value, found once, so that a long address list
    // is not rescanned for every address (the loop below moves p forward).
    const uint8_t *const end = p ? p + n : nullptr;
    const uint8_t *first8 = p;
    while (first8 < end && *first8 < 0x80) ++first8;
    const uint8_t *lastNonBlank = nullptr, *lastLt = nullptr, *lastInnerSpace = nullptr;
    for (const uint8_t *q = end; p && q > p; --q) {
        const uint8_t c = q[-1];
        if (!lastNonBlank && c != ' ' && c != '\t') lastNonBlank = q - 1;
        if (!lastLt && c == '<') lastLt = q - 1;
        if (lastNonBlank && !lastInnerSpace && c == ' ' && q - 1 < lastNonBlank) lastInnerSpace = q - 1;
        if (lastNonBlank && lastLt && lastInnerSpace) break;
    }
    const uint8_t *nextBreak = p;
    while (p && n) {
        bool forceEncode = false;
        // In an address list a comma inside a Q word would split the entry
        // when the list is read again, so address fields always encode it.
        bool commaFlag = coder.qEncodeCommas || isAddr;
        if (cp == 65000 || isIso2022Page(cp)) {
            if (isSubjectLike) {
                forceEncode = true;
            } else if (isAttrValue && isIso2022Page(cp) && hasIso2022Marker(p, n)) {
                forceEncode = true;
            } else if (isAddr) {
                commaFlag = true;
                const uint8_t *a = p;
                while (a < end && (*a == ' ' || *a == '\t')) ++a;
                if (lastLt && lastLt >= a && lastInnerSpace && lastInnerSpace > a) forceEncode = true;
            }
        }
        if (m_name.equalsIgnoreCase("Received") || m_name.equalsIgnoreCase("Content-Transfer-Encoding")) {
            out.appendN(p, n);
            return;
        }
        if (first8 < p) {
            first8 = p;
            while (first8 < end && *first8 < 0x80) ++first8;
        }
        if (nextBreak < p) nextBreak = p;
        while (nextBreak < end && *nextBreak != '\r' && *nextBreak != '\n') ++nextBreak;
        bool all7 = first8 >= end;
        bool hasBreak = nextBreak < end && nextBreak < first8;
        if (cp == 65001 && all7 && hasBreak) useQ = true;
        if (hasBreak) all7 = false;
        if (all7 && !forceEncode) {
            if (lineLen(out) + n <= 65) {
                out.appendN(p, n);
                return;
            }
            const uint8_t *q = p;
            uint32_t m = n;
            if (isAddr && endsWithCrLfTab(out)) {
                while (m && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n')) ++q, --m;
                while (m && (q[m - 1] == ' ' || q[m - 1] == '\t' || q[m - 1] == '\r' || q[m - 1] == '\n'))
                    --m;
            }
            foldText(q, m, noAddressScan, out);
            return;
        }
        int64_t addrStart = -1, addrEnd = -1;
        bool bare = false;
        if (!noAddressScan) {
            bool dbcs = false, sawAtSoFar = false, quoted = false;
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t c = p[i];
                if (isIso2022Page(cp) && c == 0x1B && i + 1 < n) {
                    if (p[i + 1] == '$') dbcs = true;
                    if (p[i + 1] == '(') dbcs = false;
                }
                // A quoted display name is no address, whatever it holds.
                if (c == '"' && !dbcs && (i == 0 || p[i - 1] != '\\')) quoted = !quoted;
                if (quoted) continue;
                if (c == '@') sawAtSoFar = true;
                if (c == ',' && sawAtSoFar && !dbcs) {
                    addrStart = 0;
                    addrEnd = i;
                    bare = true;
                    break;
                }
                if (c == '<' && !dbcs) {
                    addrStart = i;
                    break;
                }
            }
        }
        if (addrStart < 0 || (!bare && addrStart == (int64_t)n - 1)) {
            // An address field's text without an address part is kept as it
            // is, except 8-bit text naming no address: that is a name, and
            // raw bytes of the header's charset would be misread.
            const bool rawName = isAddr && !std::memchr(p, '@', n) && has8bit(p, n);
            if (!rawName && (isAddr || m_name.equalsIgnoreCase("Return-Path") ||
                             m_name.equalsIgnoreCase("VLX-Bounce-Address")))
                out.appendN(p, n);
            else
                encodeWords(coder, useQ, commaFlag, p, n, cp, charsetName, out);
            return;
        }
        bool sawAt = bare;
        if (!bare) {
            const uint8_t *gt = static_cast<const uint8_t *>(std::memchr(p + addrStart, '>', n - addrStart));
            addrEnd = gt ? gt - p : -1;
            if (gt) sawAt = std::memchr(p + addrStart, '@', (size_t)(addrEnd - addrStart)) != nullptr;
        }
        if (addrEnd < 0 || !sawAt) {
            encodeWords(coder, useQ, commaFlag, p, n, cp, charsetName, out);
            return;
        }
        if (addrStart > 0 && p[addrStart - 1] == ' ') --addrStart;
        while (addrEnd + 1 < (int64_t)n && (p[addrEnd + 1] == ' ' || p[addrEnd + 1] == ',')) ++addrEnd;
        if (addrStart > 0) {
            const uint8_t *nm = p;
            uint32_t nl = (uint32_t)addrStart;
            StringBuffer text;
            if (nl > 2 && nm[0] == '"' && nm[nl - 1] == '"') {
                unescapeQuoted(nm + 1, nl - 2, text);
                nm = (const uint8_t *)text.getString();
                nl = text.getSize();
            }
            StringBuffer scratch;
            encodeWords(coder, useQ, commaFlag, nm, nl, cp, charsetName, scratch);
            // A name the encoder left as plain text keeps its quotes, or a
            // comma in it would split the address when the list is read again.
            if (!scratch.containsSubstring("=?")) {
                scratch.clear();
                scratch.appendN(p, (uint32_t)addrStart);
            }
            if (isAddr) scratch.trimWhitespace();
            out.appendSb(scratch);
        }
        out.appendN(p + addrStart, (uint32_t)(addrEnd - addrStart + 1));
        if (isAddr) {
            out.append("\r\n\t");
            lineStart = out.getSize();
        } else if (out.getSize() - lineStart > 40) {
            out.append("\r\n\t");
            lineStart = out.getSize();
        }
        if (addrEnd + 1 >= (int64_t)n) return;
        p += addrEnd + 1;
        n -= (uint32_t)(addrEnd + 1);
    }
}

void MimeField::foldValue(const uint8_t *p, uint32_t n, bool spaceMode, StringBuffer &out,
                          LogBase &log) const {
    uint32_t cur = lineLen(out);
    if (cur + n <= 78) {
        out.appendN(p, n);
        return;
    }
    static const char *const kNoList[] = {"Subject",  "Content-Location", "X-UIDL",
                                          "Received", "DKIM-Signature",   "DomainKey-Signature"};
    bool listName = true;
    for (const char *nm : kNoList)
        if (m_name.equalsIgnoreCase(nm)) listName = false;
    const bool addrList = listName && n > 60 && std::memchr(p, '@', n) && std::memchr(p, ',', n);
    if (log.verbose) log.logDataInt("foldBehavior", addrList ? 1 : 4);
    bool quoted = false;
    for (uint32_t i = 0; i < n; ++i) {
        const char c = (char)p[i];
        const bool hasNx = i + 1 < n;
        if (c == '"') quoted = !quoted;
        if (!m_noFold && !quoted && hasNx) {
            if (spaceMode && cur > 68 && c == ' ') {
                out.append("\r\n ");
                cur = 0;
                continue;
            }
            if (!addrList && cur >= 61 && (c == ' ' || c == '\t')) {
                out.append("\r\n");
                out.appendChar(c);
                cur = 1;
                continue;
            }
        }
        out.appendChar(c);
        ++cur;
        if (m_noFold || quoted || !hasNx || spaceMode) continue;
        const char nx = (char)p[i + 1];
        if ((c == ';' && cur > 20 && nx != '>') || (addrList && c == ',' && cur >= 21)) {
            out.append("\r\n");
            if (nx == ' ' || nx == '\t') {
                out.appendChar(nx);
                ++i;
            } else {
                out.appendChar(' ');
            }
            cur = 1;
        }
    }
}

void MimeField::foldText(const uint8_t *p, uint32_t n, bool spaceMode, StringBuffer &out) const {
    uint32_t cur = lineLen(out);
    if (cur + n <= 78) {
        out.appendN(p, n);
        return;
    }
    const bool addrList = n > 60 && std::memchr(p, '@', n) && std::memchr(p, ',', n);
    bool quoted = false;
    for (uint32_t i = 0; i < n; ++i) {
        const char c = (char)p[i];
        const bool hasNx = i + 1 < n;
        if (c == '"') quoted = !quoted;
        if (!m_noFold && !quoted && hasNx && spaceMode && cur >= 69 && c == ' ') {
            out.append("\r\n ");
            cur = 0;
            continue;
        }
        out.appendChar(c);
        ++cur;
        if (m_noFold || quoted || !hasNx || spaceMode) continue;
        const char nx = (char)p[i + 1];
        if ((c == ';' && cur >= 21 && nx != '>') || (addrList && c == ',' && cur >= 21)) {
            out.append("\r\n ");
            cur = 1;
        }
    }
}
