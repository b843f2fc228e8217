// Header codings of ContentCoding: encoded words (Q and B forms), folding of
// long values into several words, decoding of the words in a header value,
// and extended (charset''percent-encoded) parameter values.
#include <cstring>
#include <new>

#include "charset/CharsetNames.h"
#include "charset/EncodingConvert.h"
#include "charset/UnicodeForms.h"
#include "charset/_vlCharset.h"
#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/UrlEncoding.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"

namespace {

const char kHexUpper[] = "0123456789ABCDEF";

// Charsets whose words are written in the B form: multi-byte and right-to-left
// scripts, for which Q text would be mostly escapes.
const char *const kBCharsets[] = {"shift_jis",  "shift-jis",    "Windows-31J", "iso-2022-jp", "euc-jp",
                                  "euc-kr",     "iso-2022-kr",  "gb2312",      "gbk",         "hz-gb-2312",
                                  "euc-cn",     "cp-936",       "euc-tw",      "big5",        "cp-950",
                                  "cp-932",     "tis-620",      "windows-874", "iso-8859-9",  "windows-1254",
                                  "iso-8859-6", "windows-1256", "cp-1256"};

bool equalsNoCase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x + 32);
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y + 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

bool isBCharset(const char *charset) {
    if (!charset) return false;
    for (const char *name : kBCharsets)
        if (equalsNoCase(charset, name)) return true;
    return false;
}

// Bytes that a Q word carries unchanged.
bool qPlain(unsigned char c) {
    return (c >= 0x21 && c <= 0x3C) || c == 0x3E || (c >= 0x40 && c <= 0x5E) || (c >= 0x60 && c <= 0x7E);
}

// Bytes the encoder writes unchanged: the plain ones except '"' and '\',
// which would open a quoted string or an escape around a word inside a
// quoted parameter value. A word for a phrase (a display name; the comma
// mode) carries only letters, digits and "!*+-/" unchanged, as RFC 2047 5(3)
// asks: a comma, ';', '<' or '@' in it would be read as address syntax.
bool qWritesPlain(unsigned char c, bool phrase) {
    if (phrase)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c != 0 && std::strchr("!*+-/", c) != nullptr);
    return qPlain(c) && c != '"' && c != '\\';
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool hasBase64Marker(const unsigned char *p, uint32_t n) {
    if (!std::memchr(p, '?', n)) return false;
    static const char *const kMarks[] = {"?Q?", "?B?", "?q?", "?b?"};
    for (const char *m : kMarks)
        for (uint32_t i = 0; i + 3 <= n; ++i)
            if (std::memcmp(p + i, m, 3) == 0) return true;
    return false;
}

// Percent-decodes a parameter text in place. '+' stays a '+': extended
// parameter values have no form-encoding rule, and file names carry '+'.
void percentDecodeInPlace(StringBuffer &sb) {
    DataBuffer db;
    if (!urlDecodeBytes(sb.getString(), sb.getSize(), false, db) || !db.appendChar(0)) return;
    sb.takeDataBuffer(db);
}

// The page an extended parameter's text is read in: its label's, iso-8859-1
// for a label of no page (no byte is lost). Text under utf-8 passes as its
// bytes: the pieces of a continued value may split a character, so the
// joined value is made well-formed where it is read.
uint32_t codePageOf(const char *name) {
    if (name && *name) return (uint32_t)mailTextCodePage(name);
    // No label at all: the reader's own page, as the charset descriptor gives it.
    _vlCharset cs;
    cs.setByName(name);
    const uint32_t cp = (uint32_t)cs.getCodePage();
    return cp ? cp : 65001;
}

enum DecodeMode { kUtf8 = 0, kRaw = 1, kAddrList = 2 };

}  // namespace

char *ContentCoding::qEncodeImpl(const void *data, uint32_t n, uint32_t *outLen, bool escapeComma) {
    if (outLen) *outLen = 0;
    if (!data || n == 0 || !outLen) return nullptr;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    uint64_t len = 0;
    for (uint32_t i = 0; i < n; ++i)
        len += (p[i] == ' ' || qWritesPlain(p[i], escapeComma)) ? 1 : 3;
    if (len >= 0xFFFFFFFFu) return nullptr;
    char *block = new (std::nothrow) char[(size_t)len + 1];
    if (!block) return nullptr;
    uint32_t o = 0;
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (c == ' ') {
            block[o++] = '_';
        } else if (qWritesPlain(c, escapeComma)) {
            block[o++] = (char)c;
        } else {
            block[o++] = '=';
            block[o++] = kHexUpper[c >> 4];
            block[o++] = kHexUpper[c & 15];
        }
    }
    block[o] = 0;
    *outLen = o;
    return block;
}

char *ContentCoding::qEncode(const void *data, uint32_t n, uint32_t *outLen) {
    return qEncodeImpl(data, n, outLen, false);
}

char *ContentCoding::qEncodeNoComma(const void *data, uint32_t n, uint32_t *outLen) {
    return qEncodeImpl(data, n, outLen, true);
}

unsigned char *ContentCoding::qDecode(const char *text, uint32_t n, uint32_t *outLen) {
    if (outLen) *outLen = 0;
    if (!text) return nullptr;
    if (n == 0) n = (uint32_t)std::strlen(text);
    if (n == 0) return nullptr;
    unsigned char *block = new (std::nothrow) unsigned char[(size_t)n + 1];
    if (!block) return nullptr;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    uint32_t o = 0;
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (c == '_' || c == ' ') {
            block[o++] = ' ';
        } else if (c == '=') {
            int hi = i + 1 < n ? hexValue(p[i + 1]) : -1;
            int lo = i + 2 < n ? hexValue(p[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                block[o++] = (unsigned char)(hi * 16 + lo);
                i += 2;
            } else {
                block[o++] = c;
            }
        } else if (qPlain(c) || c >= 0xA0) {
            block[o++] = c;
        }
        // Control bytes, '?', 0x7F and 0x80-0x9F are dropped.
    }
    block[o] = 0;
    if (outLen) *outLen = o;
    return block;
}

void ContentCoding::qEncodeWord(const void *data, uint32_t n, const char *charset, StringBuffer &out) {
    if (!data || n == 0) return;
    if (!charset || !*charset) charset = "utf-8";
    uint32_t len = 0;
    char *q = qEncodeCommas ? qEncodeNoComma(data, n, &len) : qEncode(data, n, &len);
    if (!q) return;
    out.append3("=?", charset, "?Q?");
    out.appendN(q, len);
    out.append("?=");
    delete[] q;
}

void ContentCoding::bEncodeWord(const void *data, uint32_t n, const char *charset, StringBuffer &out) {
    if (!data || n == 0 || !charset) return;
    uint32_t len = 0;
    char *b = encodeBase64Alloc(data, n, len);
    if (!b) return;
    out.append3("=?", charset, "?B?");
    out.appendN(b, len);
    out.append("?=");
    delete[] b;
}

void ContentCoding::encodeHeaderWord(const void *data, uint32_t n, const char *charset, StringBuffer &out) {
    if (!data || n == 0) return;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    if (hasBase64Marker(p, n < 100 ? n : 100)) {
        out.appendN(p, n);
        return;
    }
    if (isBCharset(charset))
        bEncodeWord(data, n, charset, out);
    else
        qEncodeWord(data, n, charset, out);
}

void ContentCoding::foldedWords(const unsigned char *p, uint32_t n, uint32_t codePage, const char *charset,
                                bool bForm, StringBuffer &out) {
    auto word = [&](const void *d, uint32_t len) {
        if (bForm)
            bEncodeWord(d, len, charset, out);
        else
            qEncodeWord(d, len, charset, out);
    };
    if (n <= 60) {
        word(p, n);
        return;
    }
    LogNull quiet;
    DataBuffer utf16;
    {
        EncodingConvert conv;
        conv.EncConvert(codePage, 1200, p, n, utf16, quiet);
    }
    uint32_t units = utf16.getSize() / 2;
    if (units == 0) return;
    const uint8_t *u = utf16.getData();
    uint32_t start = 0;
    bool first = true;
    while (start < units) {
        // 30 code units, then on up to the next space, so that every piece
        // after the first begins with a space and none splits a character.
        uint32_t end = units - start < 30 ? units : start + 30;
        while (end < units && !(u[2 * end] == 0x20 && u[2 * end + 1] == 0)) ++end;
        DataBuffer piece;
        {
            EncodingConvert conv;
            conv.EncConvert(1200, codePage, u + 2 * start, 2 * (end - start), piece, quiet);
        }
        if (!first) out.append("\r\n\t");
        first = false;
        word(piece.getData(), piece.getSize());
        start = end;
    }
}

void ContentCoding::qEncodeFolded(const void *data, uint32_t n, uint32_t codePage, const char *charset,
                                  StringBuffer &out) {
    if (!data || n == 0) return;
    if (codePage == 0) codePage = 65001;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    uint32_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
    if (i == n) {
        out.appendN(p, n);
        return;
    }
    foldedWords(p, n, codePage, charset, false, out);
}

void ContentCoding::bEncodeFolded(const void *data, uint32_t n, uint32_t codePage, const char *charset,
                                  StringBuffer &out) {
    if (!data || n == 0) return;
    if (codePage == 0) codePage = 65001;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    bool blanksOnly = true;
    bool needed = false;
    bool iso2022jp = codePage >= 50220 && codePage <= 50225;
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (c != ' ' && c != '\t') blanksOnly = false;
        if (c >= 0x80 || (iso2022jp ? (c == 0x1B || c == '[' || c == '$') : (c == '\r' || c == '\n')))
            needed = true;
    }
    if (blanksOnly || !needed) {
        out.appendN(p, n);
        return;
    }
    foldedWords(p, n, codePage, charset, true, out);
}

// Decoded text in an address list is a display name or a comment, never
// address syntax: its commas, angle brackets and at signs are written as
// markers, so that the list is split and its addresses found in the text as
// it stood. True when the text held any of them, or the start of another
// encoded word (which a second decoding would otherwise turn into syntax).
static bool maskAddressSyntax(DataBuffer &w) {
    bool masked = w.findBytes("=?", 2) != nullptr;
    if (w.replaceAllOccurances(",", 1, "_COMMA_", 7) > 0) masked = true;
    if (w.replaceAllOccurances("<", 1, "_LT_", 4) > 0) masked = true;
    if (w.replaceAllOccurances(">", 1, "_GT_", 4) > 0) masked = true;
    if (w.replaceAllOccurances("@", 1, "_AT_", 4) > 0) masked = true;
    // Quotes, comment parentheses, backslashes and group separators would
    // open or close syntax around the text that follows the word.
    static const char *const kMarks[][2] = {{"\"", "_QT_"}, {"(", "_LP_"}, {")", "_RP_"},
                                            {"\\", "_BS_"}, {":", "_CO_"}, {";", "_SC_"}};
    for (const auto &m : kMarks)
        if (w.replaceAllOccurances(m[0], 1, m[1], 4) > 0) masked = true;
    return masked;
}

void ContentCoding::decodeWords(const char *value, int mode, StringBuffer *textOut, DataBuffer *rawOut,
                                bool *commaReplaced) {
    DataBuffer local;
    DataBuffer &out = rawOut ? *rawOut : local;
    const char *p = value ? value : "";
    // Blanks at the start of the value are dropped.
    while (*p == ' ' || *p == '\t') ++p;
    bool afterWord = false;
    for (;;) {
        const char *f = std::strstr(p, "=?");
        const char *runEnd = f ? f : p + std::strlen(p);
        bool blanksOnly = true;
        for (const char *q = p; q < runEnd; ++q)
            if (*q != ' ' && *q != '\t') blanksOnly = false;
        if (!f) {
            out.append(p, (uint32_t)(runEnd - p));
            break;
        }
        // Parse the word at f: =?charset?form?text?=
        const char *csEnd = std::strchr(f + 2, '?');
        const char *textStart = nullptr;
        const char *textEnd = nullptr;
        if (csEnd && csEnd[1] && csEnd[2] == '?' && csEnd[3]) {
            textStart = csEnd + 3;
            textEnd = std::strstr(textStart, "?=");
        }
        if (!textEnd) {
            // Not a word: everything from the "=?" on passes unchanged.
            out.append(p, (uint32_t)std::strlen(p));
            break;
        }
        // Blanks between two adjacent words separate nothing (RFC 2047);
        // any other text, blanks after a word included, is kept.
        if (!(afterWord && blanksOnly)) out.append(p, (uint32_t)(runEnd - p));

        StringBuffer charset;
        charset.appendN(f + 2, (uint32_t)(csEnd - (f + 2)));
        if (charset.equalsIgnoreCase("8bit")) charset.setString("utf-8");
        bool bForm = csEnd[1] == 'B' || csEnd[1] == 'b';
        uint32_t textLen = (uint32_t)(textEnd - textStart);
        unsigned char *bytes = nullptr;
        uint32_t nBytes = 0;
        if (textLen > 0)
            bytes =
                bForm ? decodeBase64Alloc(textStart, textLen, nBytes) : qDecode(textStart, textLen, &nBytes);
        if (bytes && nBytes > 0) {
            // Words become UTF-8 in the page of their label (iso-8859-1 for a
            // label of no page, so that no letter is lost); each byte or broken
            // sequence that the page does not read becomes U+FFFD. The raw
            // form passes the bytes as they are.
            DataBuffer w;
            if (mode == kRaw) {
                w.append(bytes, nBytes);
            } else {
                EncodingConvert::textToUtf8((uint32_t)mailTextCodePage(charset.getString()), bytes, nBytes, w);
            }
            if (mode == kAddrList && maskAddressSyntax(w) && commaReplaced) *commaReplaced = true;
            out.appendDb(w);
        }
        delete[] bytes;
        p = textEnd + 2;
        afterWord = true;
    }
    if (textOut) {
        textOut->clear();
        textOut->appendN(out.getData(), out.getSize());
    }
}

void ContentCoding::decodeEncodedWordsUtf8(StringBuffer &value, LogBase &log) {
    StringBuffer copy;
    copy.setFromSb(value);
    decodeWords(copy.getString(), kUtf8, &value, nullptr, nullptr);
}

void ContentCoding::decodeEncodedWordsRaw(const StringBuffer &value, DataBuffer &out) {
    decodeWords(value.getString(), kRaw, nullptr, &out, nullptr);
}

void ContentCoding::decodeEncodedWordsAddrList(StringBuffer &value, LogBase &log, bool &commaReplaced) {
    commaReplaced = false;
    StringBuffer copy;
    copy.setFromSb(value);
    decodeWords(copy.getString(), kAddrList, &value, nullptr, &commaReplaced);
}

void ContentCoding::decodeRfc2231(const StringBuffer &value, const char *defaultCharset,
                                  StringBuffer &decoded, StringBuffer &charset) {
    if (!defaultCharset) defaultCharset = "utf-8";
    charset.clear();
    const char *v = value.getString();
    const char *twin = std::strstr(v, "''");
    StringBuffer text;
    uint32_t cp;
    if (twin) {
        const char *apos = std::strchr(v, '\'');
        charset.appendN(v, (uint32_t)(apos - v));
        charset.toLowerCase();
        cp = codePageOf(charset.getString());
        text.append(twin + 2);
    } else {
        text.setFromSb(value);
        cp = codePageOf(defaultCharset);
    }
    if (text.containsChar('%')) percentDecodeInPlace(text);
    if (cp == 65001) {
        decoded.appendSb(text);
        return;
    }
    // A byte that the page does not read costs one character (U+FFFD).
    DataBuffer utf8;
    EncodingConvert::textToUtf8(cp, reinterpret_cast<const uint8_t *>(text.getString()), text.getSize(), utf8);
    decoded.appendN(utf8.getData(), utf8.getSize());
}
