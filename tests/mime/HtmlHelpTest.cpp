// The declared charset of HTML texts: finding, removing and adding it, the
// structure completion and the tag normalisation behind them.
#include <gtest/gtest.h>

#include "core/StringBuffer.h"
#include "mime/HtmlHelp.h"
#include "runtime/LogBase.h"

// Runs the HtmlHelp functions over small HTML texts and compares the resulting strings exactly,
// apart from one check on a prefix and one on a return value alone. Reading a charset and cleaning
// a tag write to a separate output buffer, while removing or adding a charset tag and completing
// the structure edit the given buffer in place. Most tests walk a table of input and expected
// output, with the input as the failure message. The add and read functions are also chained, so a
// tag that is written must be one the reader understands.
TEST(HtmlHelp, DeclaredCharset) {
    struct Case {
        const char *html;
        // Empty means that no charset is reported. That covers a tag cut off before its closing
        // bracket, an attribute whose name merely ends in "charset", and an XML declaration naming
        // UTF-16, although one naming windows-1250 is reported.
        const char *charset;
    } cases[] = {
        {"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\"></head>",
         "iso-8859-2"},
        {"<META HTTP-EQUIV=Content-Type CONTENT='text/html; charset=iso-8859-2'>", "iso-8859-2"},
        {"<meta http-equiv=content-type content=text/html;charset=koi8-r>", "koi8-r"},
        {"<meta name=\"description\" content=\"x\"><meta http-equiv=\"Content-Type\" "
         "content=\"text/html; charset=windows-1251; x=y\">",
         "windows-1251"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html\" charset=\"big5\">", "big5"},
        // The HTML5 form, in either quoting and any case; the first declaring tag wins.
        {"<meta charset=\"utf-8\">", "utf-8"},
        {"<html><head><META CHARSET='Windows-1250' /><title>t</title>", "Windows-1250"},
        {"<meta charset=koi8-r>", "koi8-r"},
        {"<meta name=\"viewport\" content=\"w\"><meta charset=\"iso-8859-7\">"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
         "iso-8859-7"},
        {"<meta data-charset=\"big5\" name=\"x\"><meta charset=\"\">", ""},
        {"<?xml version=\"1.0\" encoding=\"windows-1250\"?><html></html>", "windows-1250"},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><html></html>", ""},
        {"no tags at all", ""},
        {"<meta http-equiv=\"Content-Type\"", ""},
    };
    LogBase log;
    for (const Case &c : cases) {
        // A new buffer for each case keeps an earlier charset from showing up where an empty
        // result is expected.
        StringBuffer out;
        HtmlHelp::getHtmlCharset(StringBuffer(c.html), out, log);
        EXPECT_STREQ(out.getString(), c.charset) << c.html;
    }
}

TEST(HtmlHelp, RemoveAndAddCharsetMetaTags) {
    LogBase log;
    StringBuffer html(
        "<html><head><meta name=\"description\" content=\"d\">"
        "<META http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=latin1\"></head><body>x</body></html>");
    // Only the meta tag that declares the charset goes; the description tag beside it must survive
    // unchanged.
    HtmlHelp::removeCharsetMetaTags(html, log);
    EXPECT_STREQ(html.getString(),
                 "<html><head><meta name=\"description\" content=\"d\"></head><body>x</body></html>");
    // The HTML5 form goes as well: left in place it would contradict the tag added next.
    StringBuffer html5(
        "<html><head><meta charset=\"iso-8859-2\"><meta name=\"a\" content=\"b\"></head></html>");
    HtmlHelp::removeCharsetMetaTags(html5, log);
    EXPECT_STREQ(html5.getString(), "<html><head><meta name=\"a\" content=\"b\"></head></html>");

    // Text without any tags gets the whole html, head and body frame first, since the meta tag
    // needs a head to stand in.
    StringBuffer bare("hello");
    EXPECT_TRUE(HtmlHelp::addCharsetMetaTag(bare, "utf-8", log));
    EXPECT_STREQ(bare.getString(),
                 "<html><head><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"></head>"
                 "<body>hello</body></html>");
    // The added tag has no blank between the semicolon and "charset=", so this also holds the
    // reader to accepting that spacing.
    StringBuffer found;
    HtmlHelp::getHtmlCharset(bare, found, log);
    EXPECT_STREQ(found.getString(), "utf-8");

    // The upper-case HEAD is found regardless of case and comes back as lower-case "<head>" with
    // the meta tag directly behind it, ahead of the title, while "<HTML>" keeps its case.
    StringBuffer upper("<HTML><HEAD><TITLE>t</TITLE></HEAD><BODY>x</BODY></HTML>");
    EXPECT_TRUE(HtmlHelp::addCharsetMetaTag(upper, "koi8-r", log));
    EXPECT_TRUE(upper.beginsWith("<HTML><head><META http-equiv="));

    // A head tag with attributes cannot be replaced: reported, text kept.
    StringBuffer odd("<html><head lang=\"en\"></head><body></body></html>");
    EXPECT_FALSE(HtmlHelp::addCharsetMetaTag(odd, "utf-8", log));
}

TEST(HtmlHelp, EnsureStructure) {
    struct Case {
        const char *in;
        // Opening html and body tags come out in lower case, but closing tags already present keep
        // theirs: "<HTML><BODY>x</BODY></HTML>" ends in "x</BODY></HTML>". Text that follows the
        // head without a body tag is wrapped in one, closed before "</html>".
        const char *out;
    } cases[] = {
        {"hello", "<html><head></head><body>hello</body></html>"},
        {"<HTML><BODY>x</BODY></HTML>", "<html><head></head><body>x</BODY></HTML>"},
        {"<html><head></head><body>ok</body></html>", "<html><head></head><body>ok</body></html>"},
        {"<html><body>b</body></html>", "<html><head></head><body>b</body></html>"},
        {"<html><head><title>t</title></head>text</html>",
         "<html><head><title>t</title></head><body>text</body></html>"},
    };
    for (const Case &c : cases) {
        StringBuffer s(c.in);
        HtmlHelp::ensureHtmlStructure(s);
        EXPECT_STREQ(s.getString(), c.out) << c.in;
    }
}

TEST(HtmlHelp, CleanTagAndAttributes) {
    struct Case {
        const char *in;
        // Unquoted values gain double quotes, or single quotes when the value itself holds a
        // double quote, as in a"b. Values already quoted keep their quote style, and a
        // backslash-escaped quote turns into &quot;. In "<x a=1 b" the unfinished b is dropped and
        // the tag is closed.
        const char *out;
    } cases[] = {
        {"<meta HTTP-EQUIV=Content-Type CONTENT='text/html; charset=x'>",
         "<meta HTTP-EQUIV=\"Content-Type\" CONTENT='text/html; charset=x'>"},
        {"  <  br  >", "<br>"},
        {"<input disabled name=\"n\">", "<input disabled name=\"n\">"},
        {"<a href=x\r\ntitle=\"t\">", "<a href=\"x\" title=\"t\">"},
        {"<p title=\"say \\\"hi\\\"\">", "<p title=\"say &quot;hi&quot;\">"},
        {"<img src=a\"b>", "<img src='a\"b'>"},
        {"<x a=1 b", "<x a=\"1\">"},
        {"no tag", ""},
    };
    for (const Case &c : cases) {
        StringBuffer out;
        HtmlHelp::cleanTag(c.in, out, nullptr);
        EXPECT_STREQ(out.getString(), c.out) << c.in;
    }
    StringBuffer v;
    // The name matches in any case, the blanks around the value are trimmed and backslashes become
    // forward slashes.
    HtmlHelp::getAttributeValue("<a HREF=\" C:\\dir\\f.htm \">", "href", v);
    EXPECT_STREQ(v.getString(), "C:/dir/f.htm");
    HtmlHelp::getAttributeValue("<a title='x'>", "title", v);
    EXPECT_STREQ(v.getString(), "x");
    // The buffer still holds "x" from the call before, so an unclosed quote must clear it rather
    // than leave it untouched.
    HtmlHelp::getAttributeValue("<a title=\"unclosed>", "title", v);
    EXPECT_STREQ(v.getString(), "");
}
