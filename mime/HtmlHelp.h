// The charset an HTML text declares for itself, and edits of that
// declaration: when the system writes an HTML body in some charset, the
// document's own meta tag must agree with it.
#pragma once

class LogBase;
class StringBuffer;

class HtmlHelp {
public:
    HtmlHelp() {}
    virtual ~HtmlHelp() {}

    // Appends the charset declared by the first meta tag that declares one,
    // a content-type meta tag or <meta charset="...">, (or else by an XML
    // declaration) to out.
    static void getHtmlCharset(const StringBuffer &html, StringBuffer &out, LogBase &log);
    static void getHtmlCharset(const char *html, StringBuffer &out, LogBase &log);
    // Drops every content-type meta tag that has a content attribute and
    // every meta tag with a charset attribute.
    static void removeCharsetMetaTags(StringBuffer &html, LogBase &log);
    // Completes the structure and puts a content-type meta tag right after <head>.
    static bool addCharsetMetaTag(StringBuffer &html, const char *charset, LogBase &log);
    // Adds missing html, head and body tags in place.
    static void ensureHtmlStructure(StringBuffer &html);
    // The value of name="..." or name='...' in a normalised tag (out emptied first).
    static void getAttributeValue(const char *tag, const char *name, StringBuffer &out);
    // The first tag of the text with its attribute syntax normalised.
    static void cleanTag(const char *tagText, StringBuffer &out, LogBase *log);
};
