// Finding, removing and adding the charset declaration of an HTML text, and
// the tag normalisation those rely on.
#include "mime/HtmlHelp.h"

#include <cstring>

#include "core/RawText.h"
#include "core/StringBuffer.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

bool isWs(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The end (one past the '>') of the tag starting at p: the first '>' not
// inside a quoted value, or the end of the text.
const char *tagEnd(const char *p) {
    char quote = 0;
    for (; *p; ++p) {
        if (quote) {
            if (*p == quote) quote = 0;
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == '>') {
            return p + 1;
        }
    }
    return p;
}

// Normalised tag text of [start, end) and whether it is a content-type meta
// tag with a non-empty content attribute (content returned).
bool isContentTypeMeta(const char *start, const char *end, StringBuffer &content) {
    StringBuffer raw;
    raw.appendN(start, (uint32_t)(end - start));
    StringBuffer tag;
    HtmlHelp::cleanTag(raw.getString(), tag, nullptr);
    StringBuffer equiv;
    HtmlHelp::getAttributeValue(tag.getString(), "HTTP-EQUIV", equiv);
    if (!equiv.equalsIgnoreCase("content-type")) return false;
    HtmlHelp::getAttributeValue(tag.getString(), "content", content);
    return content.getSize() != 0;
}

// The charset attribute of a normalised tag (the HTML5 form
// <meta charset="...">); the leading blank keeps names such as
// "data-charset" from matching.
void getCharsetAttribute(const StringBuffer &tag, StringBuffer &out) {
    HtmlHelp::getAttributeValue(tag.getString(), " charset", out);
}

// Whether the tag [start, end) declares a charset in the HTML5 form.
bool isCharsetMeta(const char *start, const char *end) {
    StringBuffer raw;
    raw.appendN(start, (uint32_t)(end - start));
    StringBuffer tag;
    HtmlHelp::cleanTag(raw.getString(), tag, nullptr);
    StringBuffer attr;
    getCharsetAttribute(tag, attr);
    return attr.getSize() != 0;
}

void finishTag(StringBuffer &out) {
    out.removeCharOccurrences('\r');
    out.replaceChar('\n', ' ');
}

}  // namespace

void HtmlHelp::getHtmlCharset(const StringBuffer &html, StringBuffer &out, LogBase &log) {
    getHtmlCharset(html.getString(), out, log);
}

void HtmlHelp::getHtmlCharset(const char *html, StringBuffer &out, LogBase &log) {
    if (!html) return;
    const char *p = html;
    while ((p = strStrNoCase(p, "<meta")) != nullptr) {
        const char *end = tagEnd(p + 5);
        StringBuffer raw;
        raw.appendN(p, (uint32_t)(end - p));
        StringBuffer tag;
        cleanTag(raw.getString(), tag, nullptr);
        p = end;
        StringBuffer equiv;
        getAttributeValue(tag.getString(), "HTTP-EQUIV", equiv);
        if (!equiv.equalsIgnoreCase("content-type")) {
            StringBuffer attr;
            getCharsetAttribute(tag, attr);
            if (attr.getSize() == 0) continue;
            out.appendSb(attr);
            return;
        }
        StringBuffer content;
        getAttributeValue(tag.getString(), "content", content);
        if (content.getSize() == 0) continue;
        const char *cs = strStrNoCase(content.getString(), "CHARSET=");
        if (cs) {
            StringBuffer v(cs + 8);
            if (v.containsChar('"'))
                v.chopAtFirstChar('"');
            else if (v.containsChar(';'))
                v.chopAtFirstChar(';');
            else if (v.containsChar(' '))
                v.chopAtFirstChar(' ');
            out.appendSb(v);
            return;
        }
        StringBuffer attr;
        getAttributeValue(tag.getString(), "CHARSET", attr);
        out.appendSb(attr);
        return;
    }
    if (strStrNoCase(html, "<?xml ")) {
        const char *enc = strStrNoCase(html, "encoding=\"");
        if (enc) {
            enc += 10;
            const char *q = std::strchr(enc, '"');
            if (q) {
                StringBuffer v;
                v.appendN(enc, (uint32_t)(q - enc));
                if (!v.equalsIgnoreCase("utf-16")) out.appendSb(v);
            }
        }
    }
}

void HtmlHelp::removeCharsetMetaTags(StringBuffer &html, LogBase &log) {
    const char *text = html.getString();
    const char *p = text;
    StringBuffer copy;
    const char *m;
    while ((m = strStrNoCase(p, "<meta")) != nullptr) {
        copy.appendN(p, (uint32_t)(m - p));
        const char *end = tagEnd(m + 5);
        StringBuffer content;
        if (!isContentTypeMeta(m, end, content) && !isCharsetMeta(m, end))
            copy.appendN(m, (uint32_t)(end - m));
        p = end;
    }
    copy.append(p);
    html.takeSb(copy);
}

bool HtmlHelp::addCharsetMetaTag(StringBuffer &html, const char *charset, LogBase &log) {
    LogContextExitor ctx(log, "addCharsetMetaTag", log.verbose);
    if (log.verbose) log.logData("charset", charset ? charset : "");
    ensureHtmlStructure(html);
    StringBuffer tag("<head><META http-equiv=\"Content-Type\" content=\"text/html;charset=");
    tag.append(charset ? charset : "");
    tag.append("\">");
    html.replaceFirstOccurrence("<HEAD>", "<head>");
    if (!html.replaceFirstOccurrence("<head>", tag.getString())) {
        if (log.verbose) log.logError("Failed to replace HTML head tag.");
        return false;
    }
    return true;
}

void HtmlHelp::ensureHtmlStructure(StringBuffer &html) {
    if (!html.containsSubstringNoCase("<html")) html.prepend("<html>");
    if (!html.containsSubstringNoCase("</html>")) html.append("</html>");
    if (!html.containsSubstringNoCase("<head")) {
        html.replaceFirstOccurrence("<HTML>", "<html>");
        html.replaceFirstOccurrence("<html>", "<html><head>");
        if (html.containsSubstringNoCase("<body")) {
            html.replaceFirstOccurrence("<BODY", "<body");
            html.replaceFirstOccurrence("<body", "</head><body");
        } else {
            html.replaceFirstOccurrence("</HTML>", "</html>");
            html.replaceFirstOccurrence("<head>", "<head></head>");
        }
    }
    if (!html.containsSubstringNoCase("<body")) {
        html.replaceFirstOccurrence("</HEAD>", "</head>");
        html.replaceFirstOccurrence("</head>", "</head><body>");
    }
    if (!html.containsSubstringNoCase("</body>")) {
        html.replaceFirstOccurrence("</HTML>", "</html>");
        html.replaceFirstOccurrence("</html>", "</body></html>");
    }
}

void HtmlHelp::getAttributeValue(const char *tag, const char *name, StringBuffer &out) {
    out.clear();
    if (!tag || !name) return;
    char quote = '"';
    StringBuffer pat(name);
    pat.append("=\"");
    const char *f = strStrNoCase(tag, pat.getString());
    if (!f) {
        pat.setString(name);
        pat.append("='");
        f = strStrNoCase(tag, pat.getString());
        quote = '\'';
    }
    if (!f) return;
    const char *v = f + pat.getSize();
    const char *q = std::strchr(v, quote);
    if (!q) return;
    out.appendN(v, (uint32_t)(q - v));
    out.trimWhitespace();
    out.replaceChar('\\', '/');
}

void HtmlHelp::cleanTag(const char *tagText, StringBuffer &out, LogBase *log) {
    out.clear();
    if (!tagText) return;
    const char *p = std::strchr(tagText, '<');
    if (!p) return;
    out.appendChar('<');
    ++p;
    while (isWs(*p)) ++p;
    const char *nameStart = p;
    while (*p && !isWs(*p) && *p != '>') ++p;
    out.appendN(nameStart, (uint32_t)(p - nameStart));
    while (isWs(*p)) ++p;
    if (*p == '>') {
        out.appendChar('>');
        return;
    }
    int valued = 0;
    for (;;) {
        while (*p == '"' || *p == '\'') ++p;
        const char *n0 = p;
        while (*p && !isWs(*p) && *p != '>' && *p != '=') ++p;
        StringBuffer name;
        name.appendN(n0, (uint32_t)(p - n0));
        while (isWs(*p)) ++p;
        if (isLetter(*p)) {
            out.appendChar(' ');
            out.appendSb(name);
            continue;
        }
        if (*p == '>') {
            out.appendChar(' ');
            out.appendSb(name);
            out.appendChar('>');
            finishTag(out);
            return;
        }
        if (*p != '=') {
            out.trimWhitespace();
            if (out.lastChar() != '>') out.appendChar('>');
            finishTag(out);
            return;
        }
        out.appendChar(' ');
        out.appendSb(name);
        out.appendChar('=');
        ++p;
        while (isWs(*p)) ++p;
        if (*p == '\\') ++p;
        StringBuffer value;
        char q;
        if (*p == '"' || *p == '\'') {
            q = *p++;
            const char *v0 = p;
            while (*p && !(*p == q && p[-1] != '\\')) ++p;
            value.appendN(v0, (uint32_t)(p - v0));
            value.replaceAllOccurrences("\\\"", "&quot;");
        } else {
            const char *v0 = p;
            while (*p && *p != '\r' && *p != '\n' && *p != ' ' && *p != '>') ++p;
            value.appendN(v0, (uint32_t)(p - v0));
            q = value.containsChar('"') ? '\'' : '"';
        }
        while (isWs(*p)) ++p;
        if (*p == '"' || *p == '\'') ++p;
        if (value.lastChar() == '\\') value.shorten(1);
        out.appendChar(q);
        out.appendSb(value);
        out.appendChar(q);
        ++valued;
        while (isWs(*p)) ++p;
        if (*p == '>') {
            out.appendChar('>');
            finishTag(out);
            return;
        }
        if (valued >= 101) {
            finishTag(out);
            return;
        }
        if (!*p) {
            out.trimWhitespace();
            if (out.lastChar() != '>') out.appendChar('>');
            finishTag(out);
            return;
        }
    }
}
