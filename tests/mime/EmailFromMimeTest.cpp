// MIME text to e-mail tree: the repairs at the top of the tree and the
// special conversions (single-attachment message, text and HTML grouping,
// uuencoded files in a body, AppleDouble, embedded messages, UTF-16 HTML,
// security layers kept, nesting bounded).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/Uu.h"
#include "mime/Email2.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogNull.h"
#include "runtime/Logger.h"
#include "tests/mime/Utf8Values.h"
#include "tests/support/CpuTime.h"

namespace {

// The text goes in with its explicit length, so NUL and 8-bit bytes in a test's input reach the
// parser instead of ending the string. The caller owns the returned tree, and the pointers that
// getPart gives are used only while that tree lives.
std::unique_ptr<Email2> parse(const std::string &mime, LogBase &log) {
    StringBuffer sb;
    sb.appendN(mime.data(), (uint32_t)mime.size());
    return std::unique_ptr<Email2>(Email2::createFromMimeText(sb, true, true, nullptr, nullptr, log, false));
}

// For tests that do not look at the log: it lives only for the call, so nothing can be read back
// from it afterwards.
std::unique_ptr<Email2> parse(const std::string &mime) {
    LogNull log;
    return parse(mime, log);
}

std::string ctOf(Email2 *e) {
    return e->contentTypeSb().getString();
}

// Built from pointer and size, because decoded bodies here may hold NULs (the zip bytes, UTF-16
// text) that would cut a C string short.
std::string bodyOf(Email2 *e) {
    DataBuffer &b = e->bodyDb();
    return std::string((const char *)b.getData(), b.getSize());
}

// Takes the getter as a member pointer, so one helper serves every const getter that fills a
// StringBuffer, such as getFilename, getBoundary or getDisposition.
std::string attr(Email2 *e, void (Email2::*get)(StringBuffer &) const) {
    StringBuffer sb;
    (e->*get)(sb);
    return sb.getString();
}

// The result of getHeaderField is not looked at: a field that is absent and one that is empty both
// come back as "".
std::string field(Email2 *e, const char *name) {
    LogNull log;
    StringBuffer sb;
    e->getHeaderField(name, sb, log);
    return sb.getString();
}

// The node is passed to its own method as the argument too, so the text is assembled with this
// node as the starting point. The size is used for the copy, which keeps raw bytes whole.
std::string mimeOf(Email2 *e) {
    LogNull log;
    StringBuffer out;
    e->assembleMimeBody(*e, out, nullptr, nullptr, log, 0, false);
    return std::string(out.getString(), out.getSize());
}

}  // namespace

TEST(EmailFromMime, SingleAttachmentMessageBecomesMixed) {
    auto e = parse(
        "From: a@example.com\r\nSubject: scan\r\nMIME-Version: 1.0\r\n"
        "Content-Type: application/pdf; name=\"scan.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"scan.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQ=\r\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(ctOf(e.get()), "multipart/mixed");
    // The fields that describe the file move down to the new attachment part. Left on the root,
    // they would describe the multipart itself as a base64 attachment.
    EXPECT_EQ(field(e.get(), "Content-Disposition"), "");
    EXPECT_EQ(field(e.get(), "Content-Transfer-Encoding"), "");
    // Subject belongs to the message and not to the file, so it stays on the root.
    EXPECT_EQ(field(e.get(), "Subject"), "scan");
    // The source has no text at all, yet the result has two parts: an empty text/plain body first,
    // then the file.
    ASSERT_EQ(e->getNumParts(), 2);
    EXPECT_EQ(ctOf(e->getPart(0)), "text/plain");
    EXPECT_EQ(bodyOf(e->getPart(0)), "");
    Email2 *pdf = e->getPart(1);
    EXPECT_EQ(ctOf(pdf), "application/pdf");
    EXPECT_EQ(attr(pdf, &Email2::getDisposition), "attachment");
    EXPECT_EQ(attr(pdf, &Email2::getFilename), "scan.pdf");
    EXPECT_EQ(attr(pdf, &Email2::getTransferEncoding), "base64");
    // The body is held decoded while the part still reports base64: JVBERi0xLjQ= becomes the eight
    // bytes %PDF-1.4.
    EXPECT_EQ(bodyOf(pdf), "%PDF-1.4");
}

TEST(EmailFromMime, SingleTextAttachmentKeepsItsBytes) {
    // A koi8-r text file sent as the whole message: the attachment part
    // carries the file's bytes, not a conversion of them.
    auto e = parse(
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=koi8-r\r\n"
        "Content-Disposition: attachment; filename=\"a.txt\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        "\xF0\xD2\xC9\xD7\xC5\xD4");
    ASSERT_TRUE(e);
    ASSERT_EQ(e->getNumParts(), 2);
    Email2 *att = e->getPart(1);
    // In koi8-r these six bytes are six Cyrillic letters. Converted to UTF-8 they would be twelve
    // bytes, so an equal body shows that no conversion took place.
    EXPECT_EQ(bodyOf(att), "\xF0\xD2\xC9\xD7\xC5\xD4");
    // Writing must not convert either: the same six bytes follow the blank line directly, as raw
    // 8-bit text.
    EXPECT_NE(mimeOf(e.get()).find("\r\n\r\n\xF0\xD2\xC9\xD7\xC5\xD4\r\n"), std::string::npos);
}

TEST(EmailFromMime, PlainAndHtmlUnderMixedAreGrouped) {
    const std::string two =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"BND\"\r\n\r\n"
        "--BND\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
        "--BND\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--BND--\r\n";
    auto e = parse(two);
    // With nothing but the pair under it, the root itself changes type and keeps its boundary BND,
    // so no extra level appears in the tree.
    EXPECT_EQ(ctOf(e.get()), "multipart/alternative");
    EXPECT_EQ(attr(e.get(), &Email2::getBoundary), "BND");
    ASSERT_EQ(e->getNumParts(), 2);

    const std::string three =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"BND\"\r\n\r\n"
        "--BND\r\nContent-Type: application/zip\r\nContent-Disposition: attachment; filename=\"a.zip\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nUEs=\r\n"
        "--BND\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
        "--BND\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--BND--\r\n";
    auto m = parse(three);
    EXPECT_EQ(ctOf(m.get()), "multipart/mixed");
    // Three parts become two: the pair moves into a new node. That node comes first although the
    // zip preceded the texts in the source, so a reader meets the body before the attachment.
    ASSERT_EQ(m->getNumParts(), 2);
    Email2 *alt = m->getPart(0);
    EXPECT_EQ(ctOf(alt), "multipart/alternative");
    // The new node needs a boundary of its own, since sharing one with its parent would make the
    // nested parts impossible to tell apart. It is 41 characters long, where the outer BND has
    // three.
    EXPECT_EQ(attr(alt, &Email2::getBoundary).size(), 41u);
    ASSERT_EQ(alt->getNumParts(), 2);
    // Inside the group the plain text stays ahead of the HTML. In multipart/alternative the later
    // part is the preferred one, so swapping them would change what a reader shows.
    EXPECT_EQ(ctOf(alt->getPart(0)), "text/plain");
    EXPECT_EQ(ctOf(alt->getPart(1)), "text/html");
    EXPECT_EQ(ctOf(m->getPart(1)), "application/zip");

    // A text part with a file name is not a body alternative.
    const std::string named =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"BND\"\r\n\r\n"
        "--BND\r\nContent-Type: text/plain\r\nContent-Disposition: inline; "
        "filename=\"a.txt\"\r\n\r\nplain\r\n"
        "--BND\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--BND--\r\n";
    // The temporary tree lives until the whole expression ends, and ctOf returns a copy, so the
    // string compared does not depend on the tree.
    EXPECT_EQ(ctOf(parse(named).get()), "multipart/mixed");
}

TEST(EmailFromMime, UuencodedFileInBodyBecomesAttachment) {
    DataBuffer zip;
    // The cast wraps at 256 (i = 37 gives 259, stored as 3). As 7 is odd, the first 256 bytes take
    // each byte value once, NUL included, and 44 more follow.
    for (int i = 0; i < 300; ++i) zip.appendChar((uint8_t)(i * 7));
    Uu uu;
    StringBuffer block;
    uu.uu_encode(zip, "644", "data.zip", block);
    std::string mime = "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nHere is the file:\r\n\r\n" +
                       std::string(block.getString()) + "\r\n";
    auto e = parse(mime);
    ASSERT_TRUE(e);
    EXPECT_EQ(ctOf(e.get()), "multipart/mixed");
    ASSERT_EQ(e->getNumParts(), 2);
    Email2 *text = e->getPart(0);
    EXPECT_EQ(ctOf(text), "text/plain");
    EXPECT_EQ(attr(text, &Email2::getTransferEncoding), "quoted-printable");
    // Everything ahead of the "begin" line stays as the text part, its blank line included, and
    // nothing of the block is left behind in it.
    EXPECT_EQ(bodyOf(text), "Here is the file:\r\n\r\n");
    Email2 *att = e->getPart(1);
    // The block states no type and its bytes are not those of a zip file, so application/zip can
    // only follow from the name data.zip.
    EXPECT_EQ(ctOf(att), "application/zip");
    EXPECT_EQ(attr(att, &Email2::getFilename), "data.zip");
    EXPECT_EQ(attr(att, &Email2::getTransferEncoding), "base64");
    EXPECT_EQ(bodyOf(att), std::string((const char *)zip.getData(), zip.getSize()));

    // "begin 6" without one of the four modes is left alone.
    auto plain = parse("MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nbegin 6 laps of the track\r\n");
    EXPECT_EQ(ctOf(plain.get()), "text/plain");
    // No parts means that the root holds the text itself and was not turned into a multipart.
    EXPECT_EQ(plain->getNumParts(), 0);
}

// The file name of a "begin" line is text of the body it stands in, read as
// that body's text is: UTF-8 as it is, bytes of a body in no known page as
// iso-8859-1, bytes that are not UTF-8 under a page as U+FFFD. It names the
// attachment part, whose header values stay UTF-8.
TEST(EmailFromMime, UuencodedFileNameIsReadAsTheBodyText) {
    // Expected names are UTF-8 whatever the body was in. Byte E9 is U+00E9 in iso-8859-1, hence C3
    // A9. Bytes 93 and 94 are curly quotes in windows-1252, hence E2 80 9C and E2 80 9D. Byte 85
    // without a header is read as iso-8859-1, giving U+0085 (C2 85), and not as the ellipsis it
    // would be in windows-1252.
    struct Case {
        const char *contentType;  // nullptr: no header at all
        std::string name;
        std::string expected;
    } cases[] = {
        {"text/plain", "r\xE9sum\xE9.txt", "r\xC3\xA9sum\xC3\xA9.txt"},
        {"text/plain", "r\xC3\xA9sum\xC3\xA9.txt", "r\xC3\xA9sum\xC3\xA9.txt"},
        {"text/plain; charset=x-unknown", "r\xE9sum\xE9.txt", "r\xC3\xA9sum\xC3\xA9.txt"},
        {"text/plain; charset=utf-8", "r\xC3\xA9sum\xC3\xA9.txt", "r\xC3\xA9sum\xC3\xA9.txt"},
        {"text/plain; charset=utf-8", "r\xE9sum\xE9.txt", "r\xEF\xBF\xBDsum\xEF\xBF\xBD.txt"},
        {"text/plain; charset=iso-8859-1", "r\xE9sum\xE9.txt", "r\xC3\xA9sum\xC3\xA9.txt"},
        {"text/plain; charset=windows-1252", "\x93q\x94.txt", "\xE2\x80\x9Cq\xE2\x80\x9D.txt"},
        {nullptr, "\x85", "\xC2\x85"},
    };
    DataBuffer data;
    data.append("file bytes\r\n", 12);
    for (const Case &c : cases) {
        // Names the failing row in the test output, as the checks below are the same for each.
        SCOPED_TRACE(c.name + (c.contentType ? std::string(" in ") + c.contentType : " in no header"));
        Uu uu;
        StringBuffer block;
        uu.uu_encode(data, "644", c.name.c_str(), block);
        std::string mime = std::string(block.getString()) + "\r\n";
        // A null type leaves the bare block as the whole message, starting with its "begin" line.
        // The other rows get a header that declares 8bit, because the name is sent as raw bytes,
        // and a line of text before the block.
        if (c.contentType)
            mime = std::string("MIME-Version: 1.0\r\nContent-Type: ") + c.contentType +
                   "\r\nContent-Transfer-Encoding: 8bit\r\n\r\nsee:\r\n" + mime;
        auto e = parse(mime);
        ASSERT_TRUE(e);
        ASSERT_EQ(e->getNumParts(), 2);
        Email2 *att = e->getPart(1);
        EXPECT_EQ(attr(att, &Email2::getFilename), c.expected);
        EXPECT_EQ(bodyOf(att), "file bytes\r\n");
        // The file name was checked through its getter; this looks at the header values of the
        // part themselves.
        mimetest::expectUtf8Values(att->header(), "the attachment part");
    }
}

// A body of repeated "begin 644 a" lines is one uuencoded block: one
// attachment of no more bytes than the body, found in a time that grows with
// the body (each line used to start a block decoded to the body's end: 520 KB
// took half a minute and gigabytes).
TEST(EmailFromMime, RepeatedBeginLinesMakeOneAttachment) {
    // This local lambda hides the helper of the same name. It adds whole 13-byte lines until the
    // size is reached, so the body ends slightly above it: 161320 lines, or 2097160 bytes, for 2
    // MiB. The body is also returned through the reference, for the size check at the end.
    auto mimeOf = [](size_t size, std::string &body) {
        body.clear();
        while (body.size() < size) body += "begin 644 a\r\n";
        return "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" + body;
    };
    std::string body, eighthBody;
    const std::string mime = mimeOf(2u * 1024 * 1024, body), eighth = mimeOf(256u * 1024, eighthBody);
    std::string times;
    // The callback parses the full text or the one with an eighth of the body, as asked. Each tree
    // is freed at once, so memory does not pile up over repeated runs.
    EXPECT_TRUE(testsupport::scalesLinearly([&](bool whole) { parse(whole ? mime : eighth); }, &times)) << times;
    auto e = parse(mime);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->getNumParts(), 2);
    EXPECT_EQ(attr(e->getPart(1), &Email2::getFilename), "a");
    // Decoding must never yield more than it was given. If each line opened a block of its own
    // running to the end, the total would grow with the square of the body.
    EXPECT_LE(e->getPart(1)->bodyDb().getSize(), body.size());
}

TEST(EmailFromMime, AppleDoubleKeepsOnlyTheDataFork) {
    auto e = parse(
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
        "--o\r\nContent-Type: text/plain\r\n\r\nsee file\r\n"
        "--o\r\nContent-Type: multipart/appledouble; boundary=\"ad\"\r\n\r\n"
        "--ad\r\nContent-Type: application/applefile\r\nContent-Transfer-Encoding: base64\r\n\r\nAAUWBw==\r\n"
        "--ad\r\nContent-Type: image/jpeg; name=\"pic.jpg\"\r\nContent-Transfer-Encoding: "
        "base64\r\n\r\n/9j/4A==\r\n"
        "--ad--\r\n--o--\r\n");
    ASSERT_TRUE(e);
    // The multipart/appledouble container and its applefile part are both gone, and the image
    // stands where the container stood.
    ASSERT_EQ(e->getNumParts(), 2);
    Email2 *data = e->getPart(1);
    EXPECT_EQ(ctOf(data), "image/jpeg");
    // The source gives the image no Content-Disposition; the conversion adds it, so that the image
    // counts as a file.
    EXPECT_EQ(attr(data, &Email2::getDisposition), "attachment");
    EXPECT_EQ(data->getNumParts(), 0);
    // The base64 text /9j/4A== is the four bytes FF D8 FF E0, with which a JPEG file begins.
    EXPECT_EQ(bodyOf(data), std::string("\xFF\xD8\xFF\xE0", 4));
}

TEST(EmailFromMime, EmbeddedMessageIsRewrittenAsSevenOrEightBit) {
    const std::string inner7 =
        "From: inner@example.com\r\nSubject: inner\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
        "Content-Transfer-Encoding: 7bit\r\n\r\ninner text\r\n";
    auto e = parse(
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
        "--o\r\nContent-Type: text/plain\r\n\r\nouter\r\n"
        "--o\r\nContent-Type: message/rfc822\r\n\r\n" +
        inner7 + "--o--\r\n");
    ASSERT_TRUE(e);
    ASSERT_EQ(e->getNumParts(), 2);
    Email2 *msg = e->getPart(1);
    EXPECT_EQ(ctOf(msg), "message/rfc822");
    // An embedded message is not split into child nodes here: its own MIME text, header and all,
    // is the body of the message/rfc822 part.
    std::string body = bodyOf(msg);
    EXPECT_NE(body.find("Subject: inner\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\r\n\r\ninner text"), std::string::npos) << body;

    // The final e is written as \x65, since a plain e after \x9F would be read as a further hex
    // digit of that escape. The expected value below splits its literal for the same reason.
    const std::string inner8 =
        "Subject: inner8\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\nGr\xC3\xBC\xC3\x9F\x65\r\n";
    auto e8 = parse(
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
        "--o\r\nContent-Type: message/rfc822\r\n\r\n" +
        inner8 + "--o--\r\n");
    ASSERT_TRUE(e8);
    ASSERT_EQ(e8->getNumParts(), 1);
    std::string b8 = bodyOf(e8->getPart(0));
    EXPECT_NE(b8.find("Gr\xC3\xBC\xC3\x9F"
                      "e"),
              std::string::npos)
        << b8;
    // The label has to agree with the raw bytes found above. Under quoted-printable the text would
    // have to read Gr=C3=BC=C3=9Fe.
    EXPECT_NE(b8.find("Content-Transfer-Encoding: 8bit"), std::string::npos) << b8;
}

TEST(EmailFromMime, NestedEmbeddedMessagesShareOneDepthBudget) {
    // 300 messages inside one another: conversion stops at the depth bound
    // and keeps the rest as opaque text instead of recursing further.
    std::string mime = "Subject: innermost\r\nContent-Type: text/plain\r\n\r\ncore\r\n";
    // Each round puts one more message/rfc822 header in front, building from the inside out: 300
    // wrappers around the innermost message.
    for (int i = 0; i < 300; ++i) mime = "Subject: level\r\nContent-Type: message/rfc822\r\n\r\n" + mime;
    auto e = parse(mime);
    ASSERT_TRUE(e);
    EXPECT_EQ(ctOf(e.get()), "message/rfc822");
    // What lies beyond the bound is kept and not dropped, so the innermost text can still be found
    // from the root.
    EXPECT_NE(bodyOf(e.get()).find("core"), std::string::npos);
}

TEST(EmailFromMime, Utf16HtmlWithoutCharsetBecomesUtf8) {
    std::string html16;
    // Each ASCII character followed by a NUL is UTF-16 in little-endian order: 28 characters make
    // 56 bytes, with no byte order mark to announce them.
    for (char c : std::string("<html><body>Hi</body></html>")) {
        html16 += c;
        html16 += '\0';
    }
    std::string b64;
    {
        StringBuffer sb;
        ContentCoding cc;
        cc.encodeBase64(html16.data(), (uint32_t)html16.size(), sb);
        b64 = sb.getString();
    }
    auto e = parse(
        "MIME-Version: 1.0\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64);
    ASSERT_TRUE(e);
    // 65001 is the code page number of UTF-8. The body was converted, so the code page and the
    // charset in Content-Type must both change with it, or the new bytes would be misread.
    EXPECT_EQ(e->getCodePage(), 65001);
    EXPECT_EQ(bodyOf(e.get()), "<html><body>Hi</body></html>");
    EXPECT_EQ(field(e.get(), "Content-Type"), "text/html; charset=\"utf-8\"");

    // The same bytes under the name report.doc are left as they are: no code page is set and the
    // NULs remain. Such a part is taken as a file, whatever its type says.
    auto doc = parse(
        "MIME-Version: 1.0\r\nContent-Type: text/html; name=\"report.doc\"\r\nContent-Transfer-Encoding: "
        "base64\r\n\r\n" +
        b64);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->getCodePage(), 0);
    EXPECT_EQ(bodyOf(doc.get()), html16);
}

// An HTML part without a charset in its Content-Type is read in the charset
// its meta tag names, the HTML5 form as well as the http-equiv one.
TEST(EmailFromMime, HtmlMetaCharsetOfEitherFormIsUsed) {
    // The three spellings differ in quoting, letter case and attribute, and must all lead to the
    // same charset.
    const char *metas[] = {
        "<meta charset=\"iso-8859-2\">",
        "<META CHARSET=iso-8859-2>",
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\">",
    };
    for (const char *meta : metas) {
        auto e = parse(std::string("MIME-Version: 1.0\r\nContent-Type: text/html\r\n"
                                   "Content-Transfer-Encoding: 8bit\r\n\r\n<html><head>") +
                       meta + "</head><body>\xB3\xF3\x64\xBC</body></html>");
        ASSERT_TRUE(e) << meta;
        // 28592 is the code page number of iso-8859-2.
        EXPECT_EQ(e->getCodePage(), 28592) << meta;
        // In iso-8859-2, B3 is U+0142 (C5 82), F3 is U+00F3 (C3 B3) and BC is U+017A (C5 BA). In
        // iso-8859-1, B3 and BC are other characters, so falling back to that charset would fail
        // here.
        EXPECT_NE(bodyOf(e.get()).find("<body>\xC5\x82\xC3\xB3\x64\xC5\xBA</body>"), std::string::npos)
            << meta << "\n" << bodyOf(e.get());
    }
}

TEST(EmailFromMime, DateFromDeliveryDateWhenDateIsMissing) {
    auto e = parse("Delivery-Date: Tue, 1 Dec 2026 10:00:00 +0000\r\nSubject: x\r\n\r\nbody\r\n");
    ASSERT_TRUE(e);
    // Midnight of 1 December 2026 UTC is 1796083200, and ten hours add 36000.
    EXPECT_EQ(e->getDate().toUnixTime64(), 1796119200);
    // The fallback sets only the date the object reports. No Date field is added to the header.
    EXPECT_EQ(field(e.get(), "Date"), "");
}

TEST(EmailFromMime, SenderAndRecipients) {
    auto e = parse(
        "From: =?utf-8?Q?Zo=C3=AB?= <zoe@example.com>\r\nTo: a@example.com, \"B, b\" <b@example.com>\r\n"
        "To: c@example.com\r\nCc: d@example.com\r\nBcc: e@example.com\r\n\r\nx\r\n");
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->getFrom());
    EXPECT_STREQ(e->getFrom()->getAddress(), "zoe@example.com");
    // Two addresses come from the first field and one from the second. The comma inside the quoted
    // name "B, b" does not separate addresses; if it did, the count would be four.
    EXPECT_EQ(e->getTo().getSize(), 3);  // repeated To fields merged
    EXPECT_EQ(e->getCc().getSize(), 1);
    // Removing a field empties the To and Cc lists, but never the Bcc list.
    e->removeHeaderField("bcc");
    EXPECT_EQ(field(e.get(), "Bcc"), "");
    EXPECT_EQ(e->getBcc().getSize(), 1);
    // Field names match in any letter case: "TO" removes To, as "bcc" removed Bcc above.
    e->removeHeaderField("TO");
    EXPECT_EQ(e->getTo().getSize(), 0);
    // A From text that is no address at all is kept as text.
    auto t = parse("From: X\r\n\r\nx\r\n");
    EXPECT_EQ(t->getFrom(), nullptr);
    EXPECT_STREQ(t->fromTextSb().getString(), "X");
}

TEST(EmailFromMime, MessageThatIsOnlyAnAttachmentInsideMixed) {
    auto e = parse(
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
        "--o\r\nX-MS-Has-Attach: yes\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"notes.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "aGVsbG8=\r\n--o--\r\n");
    ASSERT_TRUE(e);
    // The outer level keeps its single part; the rewrite happens inside it, where the attachment
    // becomes a multipart/mixed with an empty text body ahead of the file.
    ASSERT_EQ(e->getNumParts(), 1);
    Email2 *p = e->getPart(0);
    EXPECT_EQ(ctOf(p), "multipart/mixed");
    ASSERT_EQ(p->getNumParts(), 2);
    EXPECT_EQ(ctOf(p->getPart(0)), "text/plain");
    EXPECT_EQ(bodyOf(p->getPart(0)), "");
    EXPECT_EQ(ctOf(p->getPart(1)), "text/plain");  // from the .txt extension
    EXPECT_EQ(attr(p->getPart(1), &Email2::getFilename), "notes.txt");
    EXPECT_EQ(bodyOf(p->getPart(1)), "hello");
}

TEST(EmailFromMime, SignedLayerIsKeptAndReportedUnverified) {
    // A real Logger and not LogNull, because the error text is read back below.
    Logger log;
    auto e = parse(
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; "
        "boundary=\"s\"\r\n\r\n"
        "--s\r\nContent-Type: text/plain\r\n\r\nsigned text\r\n"
        "--s\r\nContent-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"smime.p7s\"\r\n\r\n"
        "MIIB\r\n--s--\r\n",
        log);
    ASSERT_TRUE(e);
    EXPECT_EQ(ctOf(e.get()), "multipart/signed");
    ASSERT_EQ(e->getNumParts(), 2);
    // The line break before a boundary belongs to the boundary, so the body ends without one.
    EXPECT_EQ(bodyOf(e->getPart(0)), "signed text");
    // The signature part holds no PKCS#7: the layer is met, stays as it
    // was, and is reported unverified.
    EXPECT_TRUE(e->getUnwrapFound());
    // The base64 text MIIB is just three bytes, the start of a DER sequence whose content is cut
    // off, so no signature can be read from it.
    EXPECT_FALSE(e->getSignaturesValid());
    // Nothing here was encrypted. A signature that fails must not be reported as a failed
    // decryption.
    EXPECT_TRUE(e->getDecryptOk());
    StringBuffer text;
    log.getLastErrorText(text);
    EXPECT_TRUE(text.containsSubstring("Failed to create PKCS7 from DER.")) << text.getString();
    // The body search finds the signed content, not the signature.
    DataBuffer body;
    e->getBodyText(body);
    EXPECT_EQ(std::string((const char *)body.getData(), body.getSize()), "signed text");
}

TEST(EmailFromMime, RoundTripOfBuiltTreeKeepsStructure) {
    auto e = parse(
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n"
        "--o\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: "
        "quoted-printable\r\n\r\n"
        "caf=E9\r\n--o--\r\n");
    ASSERT_TRUE(e);
    ASSERT_EQ(e->getNumParts(), 1);
    // In memory the text is UTF-8: =E9 in iso-8859-1 is U+00E9, held as C3 A9.
    EXPECT_EQ(bodyOf(e->getPart(0)), "caf\xC3\xA9");
    std::string out = mimeOf(e.get());
    // On writing, the text goes back to the charset of its part and then to quoted-printable.
    // Written from the UTF-8 bytes it would read caf=C3=A9 under an iso-8859-1 label.
    EXPECT_NE(out.find("caf=E9"), std::string::npos) << out;
}
