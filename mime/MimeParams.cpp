// Reading the parameters of a structured header value by its grammar.
#include "mime/MimeParams.h"

#include <algorithm>
#include <cstring>

#include "core/ContentCoding.h"
#include "core/RawText.h"
#include "core/StringBuffer.h"
#include "runtime/LogBase.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trimmed(const char *p, const char *e) {
    while (p < e && isBlank(*p)) ++p;
    while (e > p && isBlank(e[-1])) --e;
    return std::string(p, (size_t)(e - p));
}

bool equalsNoCase(const std::string &a, const char *b, size_t bl) {
    return a.size() == bl && asciiCaseCompareN(a.data(), b, (uint32_t)bl) == 0;
}

bool hasEncodedWord(const std::string &v) {
    const size_t at = v.find("=?");
    if (at == std::string::npos) return false;
    for (const char *m : {"?Q?", "?q?", "?B?", "?b?"})
        if (v.find(m, at) != std::string::npos) return true;
    return false;
}

// A token of RFC 2045: printable ASCII without blanks and tspecials.
bool isToken(const std::string &v) {
    if (v.empty()) return false;
    for (unsigned char c : v)
        if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?=", c)) return false;
    return true;
}

}  // namespace

void MimeParams::parse(const StringBuffer &value) {
    parse(value.getString(), value.getSize());
}

void MimeParams::parse(const char *value, uint32_t n) {
    m_leading.clear();
    m_params.clear();
    if (!value) return;
    const char *p = value;
    const char *end = value + n;
    // The value before the first ';' outside a quoted string.
    const char *q = p;
    bool quoted = false;
    while (q < end && (quoted || *q != ';')) {
        if (*q == '\\' && quoted && q + 1 < end)
            ++q;
        else if (*q == '"')
            quoted = !quoted;
        ++q;
    }
    m_leading = trimmed(p, q);
    p = q;
    while (p < end) {
        while (p < end && (*p == ';' || isBlank(*p))) ++p;
        if (p >= end) break;
        const char *nameStart = p;
        while (p < end && *p != '=' && *p != ';') ++p;
        if (p >= end || *p == ';') continue;  // an item without '=' names nothing
        Param param;
        param.name = trimmed(nameStart, p);
        ++p;  // '='
        while (p < end && isBlank(*p)) ++p;
        if (p < end && *p == '"') {
            param.quoted = true;
            ++p;
            while (p < end && *p != '"') {
                // A backslash escapes '"' and itself; before any other
                // character it is kept (unescaped Windows paths).
                if (*p == '\\' && p + 1 < end && (p[1] == '"' || p[1] == '\\')) ++p;
                param.value.push_back(*p++);
            }
            if (p < end) ++p;
            while (p < end && *p != ';') ++p;  // text after the closing quote
        } else {
            const char *vs = p;
            while (p < end && *p != ';') ++p;
            param.value = trimmed(vs, p);
        }
        if (!param.name.empty()) m_params.push_back(param);
    }
}

bool MimeParams::extendedValue(const std::string &base, std::string &out) const {
    struct Piece {
        long index;
        bool encoded;
        const std::string *value;
    };
    std::vector<Piece> pieces;
    const Param *single = nullptr;
    for (const Param &prm : m_params) {
        const std::string &nm = prm.name;
        if (nm.size() <= base.size() || nm[base.size()] != '*' ||
            asciiCaseCompareN(nm.data(), base.c_str(), (uint32_t)base.size()) != 0)
            continue;
        const std::string rest = nm.substr(base.size() + 1);
        if (rest.empty()) {
            if (!single) single = &prm;
            continue;
        }
        size_t k = 0;
        long index = 0;
        while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9' && index < 100000)
            index = index * 10 + (rest[k++] - '0');
        if (k == 0) continue;
        const bool encoded = k + 1 == rest.size() && rest[k] == '*';
        if (k != rest.size() && !encoded) continue;
        pieces.push_back({index, encoded, &prm.value});
    }
    if (!single && pieces.empty()) return false;
    // In the order of their numbers; of two pieces with one number the first
    // given counts.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece &a, const Piece &b) { return a.index < b.index; });
    pieces.erase(std::unique(pieces.begin(), pieces.end(),
                             [](const Piece &a, const Piece &b) { return a.index == b.index; }),
                 pieces.end());
    if (single) pieces.assign(1, Piece{0, true, &single->value});

    // The charset and language stand before the text of the first piece.
    std::string charset, joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string text = *pieces[i].value;
        if (i == 0 && pieces[i].encoded) {
            const size_t a1 = text.find('\'');
            const size_t a2 = a1 == std::string::npos ? a1 : text.find('\'', a1 + 1);
            if (a2 != std::string::npos) {
                charset = text.substr(0, a1);
                text.erase(0, a2 + 1);
            }
        }
        if (pieces[i].encoded) {
            joined += text;
        } else {
            // Plain pieces are taken as written: a '%' in them is no escape.
            for (char c : text) joined += c == '%' ? std::string("%25") : std::string(1, c);
        }
    }
    StringBuffer in, decoded, cs;
    if (!charset.empty()) {
        in.append(charset.c_str());
        in.append("''");
    }
    in.append(joined.c_str());
    ContentCoding::decodeRfc2231(in, "utf-8", decoded, cs);
    out.assign(decoded.getString(), decoded.getSize());
    return true;
}

bool MimeParams::getExtended(const char *name, StringBuffer &out) const {
    std::string ext;
    if (!name || !*name || !extendedValue(name, ext)) return false;
    out.clear();
    out.appendN(ext.data(), (uint32_t)ext.size());
    return true;
}

bool MimeParams::get(const char *name, StringBuffer &out, bool decodeWords, LogBase &log) const {
    out.clear();
    if (!name || !*name) return false;
    if (getExtended(name, out)) return true;
    const size_t nl = std::strlen(name);
    for (const Param &prm : m_params) {
        if (!equalsNoCase(prm.name, name, nl)) continue;
        out.appendN(prm.value.data(), (uint32_t)prm.value.size());
        if (decodeWords && hasEncodedWord(prm.value)) {
            ContentCoding cc;
            cc.decodeEncodedWordsUtf8(out, log);
        }
        return true;
    }
    return false;
}

void MimeParams::appendValue(const std::string &value, StringBuffer &out) {
    if (isToken(value)) {
        out.appendN(value.data(), (uint32_t)value.size());
        return;
    }
    appendQuoted(value.data(), (uint32_t)value.size(), out);
}

void MimeParams::appendQuoted(const char *text, uint32_t n, StringBuffer &out) {
    out.appendChar('"');
    for (uint32_t i = 0; i < n; ++i) {
        if (text[i] == '"' || text[i] == '\\') out.appendChar('\\');
        out.appendChar(text[i]);
    }
    out.appendChar('"');
}

void MimeParams::appendQuoted(const StringBuffer &text, StringBuffer &out) {
    appendQuoted(text.getString(), text.getSize(), out);
}

bool MimeParams::decodeWordsInValues(const StringBuffer &value, StringBuffer &rebuilt, LogBase &log) {
    MimeParams mp;
    mp.parse(value);
    bool any = false;
    for (const Param &prm : mp.m_params)
        if (prm.name.find('*') == std::string::npos && hasEncodedWord(prm.value)) any = true;
    if (!any) return false;
    rebuilt.clear();
    rebuilt.append(mp.m_leading.c_str());
    ContentCoding cc;
    for (const Param &prm : mp.m_params) {
        rebuilt.append("; ");
        rebuilt.append(prm.name.c_str());
        rebuilt.appendChar('=');
        if (prm.name.find('*') != std::string::npos) {
            appendValue(prm.value, rebuilt);
            continue;
        }
        StringBuffer v;
        v.appendN(prm.value.data(), (uint32_t)prm.value.size());
        if (hasEncodedWord(prm.value)) cc.decodeEncodedWordsUtf8(v, log);
        // Always quoted: a decoded text that happens to be a token still
        // reads the same, and one that is not cannot split the value.
        appendQuoted(v, rebuilt);
    }
    return true;
}

void MimeParams::setParam(const StringBuffer &value, const char *name, const char *newValue, StringBuffer &out) {
    MimeParams mp;
    mp.parse(value);
    const size_t nl = std::strlen(name);
    out.clear();
    out.append(mp.m_leading.c_str());
    bool set = false;
    auto item = [&out](const std::string &n, const std::string &v) {
        out.append("; ");
        out.append(n.c_str());
        out.appendChar('=');
        appendValue(v, out);
    };
    for (const Param &prm : mp.m_params) {
        if (!equalsNoCase(prm.name, name, nl)) {
            item(prm.name, prm.value);
        } else if (!set) {
            item(prm.name, newValue);
            set = true;
        }
    }
    if (!set) item(name, newValue);
}
