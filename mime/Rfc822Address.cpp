// Parsing and formatting of single addresses and address lists.
#include "mime/Rfc822Address.h"

#include <cstring>
#include <new>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/RawText.h"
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

    const bool hasLt = m_raw.containsChar('<');
    if (!hasLt && hasX400Component(raw)) {
        m_address.setFromSb(m_raw);
        m_valid = true;
        return;
    }
    if (hasLt && hasX400Component(raw)) {
        const char *lt = std::strchr(raw, '<');
        m_name.appendN(raw, (uint32_t)(lt - raw));
        const char *gt = std::strchr(lt, '>');
        m_address.appendN(lt, gt ? (uint32_t)(gt - lt) : (uint32_t)std::strlen(lt));
        m_name.removeCharOccurrences('<');
        m_name.removeCharOccurrences('>');
        m_name.removeCharOccurrences('"');
        m_address.removeCharOccurrences('<');
        m_address.removeCharOccurrences('>');
        m_name.trimWhitespace();
        m_address.trimWhitespace();
        m_valid = true;
        return;
    }

    // The ordinary form: the address lies around the last at sign.
    int64_t at = -1;
    for (uint32_t i = n; i > 0; --i)
        if (raw[i - 1] == '@') {
            at = i - 1;
            break;
        }
    if (at < 0) at = n >= 2 ? (int64_t)n - 2 : 0;
    int64_t i = at;
    while (i > 0 && raw[i] != ' ' && raw[i] != '<') --i;
    uint32_t addrStart = 0;
    bool hasPrefix = false;
    if (n > 0 && (raw[i] == ' ' || raw[i] == '<')) {
        addrStart = (uint32_t)i + 1;
        hasPrefix = true;
    }
    uint32_t addrEnd = (uint32_t)at;
    while (addrEnd < n && raw[addrEnd] != ' ' && raw[addrEnd] != '>') ++addrEnd;
    if (addrEnd > addrStart) m_address.appendN(raw + addrStart, addrEnd - addrStart);
    m_valid = true;

    if (hasPrefix) {
        const uint32_t regionEnd = (uint32_t)i;  // the SP or '<' before the address
        uint32_t s = 0;
        while (s < regionEnd && (raw[s] == '"' || raw[s] == '\'')) ++s;
        uint32_t e = s;
        while (e < regionEnd && !(raw[e] == '"' && (e == 0 || raw[e - 1] != '\\'))) ++e;
        while (e > s && (raw[e - 1] == '<' || raw[e - 1] == ' ' || raw[e - 1] == '\'')) --e;
        if (e > s && (raw[e - 1] == '"' || raw[e - 1] == '\'')) --e;
        if (e > s) m_name.appendN(raw + s, e - s);
        m_name.trimSpacesAndTabs();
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
        out.appendChar('"');
        out.appendSb(m_name);
        out.append("\" <");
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
    out.appendChar('"');
    out.appendSb(name);
    out.append("\" <");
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
    list.split(pieces, ',', true, true);
    int count = 0;
    for (int32_t i = 0; i < pieces.getSize(); ++i) {
        StringBuffer *piece = pieces.sbAt(i);
        if (!piece) continue;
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
