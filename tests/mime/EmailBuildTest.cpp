// Building e-mail trees: attachment parts, conversion to multipart/mixed and
// multipart/alternative, body text with its charset choice, HTML bodies.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/StringBuffer.h"
#include "mime/Email2.h"
#include "mime/MimeField.h"
#include "runtime/LogNull.h"

namespace {

// Builds message trees with Email2 and checks the content type, transfer encoding, header fields
// and body bytes of the nodes. A test usually starts from a new message, sets a body, then
// converts it or adds an attachment; the root then becomes a multipart and its former content
// moves to child 0. The root is held by a unique_ptr, a part handed to the tree is not freed by
// the test, and pointers from getPart are borrowed from the root. Text goes in as UTF-8 and is
// read back as UTF-8, while the code page records the charset chosen for it.
std::string field(Email2 &e, const char *name) {
    LogNull log;
    StringBuffer sb;
    e.getHeaderField(name, sb, log);
    return sb.getString();
}

std::string ctOf(Email2 *e) {
    return e->contentTypeSb().getString();
}

// Copies by size and not up to the first zero byte, so a binary body is compared whole.
std::string bodyOf(Email2 *e) {
    DataBuffer &b = e->bodyDb();
    return std::string((const char *)b.getData(), b.getSize());
}

std::string teOf(Email2 *e) {
    StringBuffer sb;
    e->getTransferEncoding(sb);
    return sb.getString();
}

// A byte string holding s, for the calls that take text as a StringBuffer.
struct Sb {
    StringBuffer sb;
    explicit Sb(const std::string &s) { sb.appendN(s.data(), (uint32_t)s.size()); }
    // The reference points into this object, and a temporary made by sbOf ends with the full
    // expression, so it must not be kept beyond the call it is passed to.
    operator const StringBuffer &() const { return sb; }
};
Sb sbOf(const std::string &s) {
    return Sb(s);
}

}  // namespace

TEST(EmailBuild, AttachmentPartFromFilename) {
    LogNull log;
    // A given content type wins over the extension, as with data.bin and text/csv. Otherwise the
    // extension decides, in any case (JPG), and an unknown or absent one gives
    // application/octet-stream. Both kinds of slash end the directory part of the name. Text types
    // get quoted-printable and the others base64; a null filename becomes attach.dat.
    struct Case {
        const char *filename, *contentType, *expectCt, *expectName, *expectTe;
    } cases[] = {
        {"C:\\temp\\photo.JPG", nullptr, "image/jpeg", "photo.JPG", "base64"},
        {"dir/sub/report.pdf", nullptr, "application/pdf", "report.pdf", "base64"},
        {"noextension", nullptr, "application/octet-stream", "noextension", "base64"},
        {"file.qqqunknown", nullptr, "application/octet-stream", "file.qqqunknown", "base64"},
        {"notes.txt", nullptr, "text/plain", "notes.txt", "quoted-printable"},
        {"data.bin", "text/csv", "text/csv", "data.bin", "quoted-printable"},
        {nullptr, nullptr, "application/octet-stream", "attach.dat", "base64"},
    };
    for (const Case &c : cases) {
        // This part never joins a tree, so the test has to free it.
        std::unique_ptr<Email2> p(Email2::createAttachmentPart(c.filename, c.contentType, "xy", 2, log));
        ASSERT_TRUE(p);
        EXPECT_EQ(ctOf(p.get()), c.expectCt) << (c.filename ? c.filename : "(null)");
        EXPECT_EQ(teOf(p.get()), c.expectTe);
        StringBuffer fn, name;
        p->getFilename(fn);
        p->getName(name);
        EXPECT_STREQ(fn.getString(), c.expectName);
        EXPECT_STREQ(name.getString(), c.expectName);
        EXPECT_EQ(bodyOf(p.get()), "xy");
        // Header order: Content-Type, Content-Transfer-Encoding, Content-Disposition.
        ASSERT_EQ(p->header().getNumFields(), 3);
        EXPECT_STREQ(p->header().getFieldAt(0)->getName(), "Content-Type");
        EXPECT_STREQ(p->header().getFieldAt(1)->getName(), "Content-Transfer-Encoding");
        EXPECT_STREQ(p->header().getFieldAt(2)->getName(), "Content-Disposition");
        EXPECT_EQ(field(*p, "Content-Disposition"),
                  std::string("attachment; filename=\"") + c.expectName + "\"");
    }
}

TEST(EmailBuild, AddingAnAttachmentToPlainTextMakesMixed) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    e->setHeaderField("Subject", "Hello", log);
    e->setHeaderField("From", "a@example.com", log);
    e->setBody(sbOf("caf\xC3\xA9"), false, log);
    // The accented letter exists in iso-8859-1, code page 28591. It is checked before the
    // conversion so that the same value on the child later shows that it moved along with the
    // text.
    ASSERT_EQ(e->getCodePage(), 28591);
    StringBuffer ct;
    // The output receives the content type of the part just added, not that of the root, which is
    // multipart/mixed by now.
    ASSERT_TRUE(e->addAttachmentPart(Email2::createAttachmentPart("a.png", nullptr, "PNG", 3, log), ct, log));
    EXPECT_STREQ(ct.getString(), "image/png");
    EXPECT_EQ(ctOf(e.get()), "multipart/mixed");
    // The encoding describes the text, so it moves to the text part with the body, while Subject
    // and From stay on the root.
    EXPECT_EQ(field(*e, "Content-Transfer-Encoding"), "");
    EXPECT_EQ(field(*e, "Subject"), "Hello");
    EXPECT_EQ(field(*e, "From"), "a@example.com");
    StringBuffer boundary;
    e->getBoundary(boundary);
    // The conversion makes up the boundary itself, so the test can check its length but not its
    // value.
    EXPECT_EQ(boundary.getSize(), 36u);
    ASSERT_EQ(e->getNumParts(), 2);
    Email2 *text = e->getPart(0);
    EXPECT_EQ(ctOf(text), "text/plain");
    EXPECT_EQ(text->getCodePage(), 28591);
    EXPECT_EQ(teOf(text), "quoted-printable");
    // The bytes are still UTF-8 (C3 A9) although the part is labelled iso-8859-1: moving the body
    // does not convert it.
    EXPECT_EQ(bodyOf(text), "caf\xC3\xA9");
    EXPECT_EQ(bodyOf(e.get()), "");
    EXPECT_EQ(ctOf(e->getPart(1)), "image/png");
    // The content part carries no message-level fields.
    EXPECT_EQ(field(*text, "Message-ID"), "");
    EXPECT_EQ(field(*text, "MIME-Version"), "");
    EXPECT_EQ(field(*text, "Content-Type"), "text/plain; charset=\"iso-8859-1\"");
}

TEST(EmailBuild, AddingAnAttachmentToRelatedWrapsItInMixed) {
    LogNull log;
    // A related root holds a page and the image that belongs to it. Adding the zip as a third
    // child would make it one of the page's resources, so the whole related node moves down one
    // level and the zip becomes its sibling.
    std::unique_ptr<Email2> e(Email2::createRelatedPart(log));
    e->addPart(Email2::createAttachmentPart("x.html", "text/html", "<p>", 3, log));
    e->addPart(Email2::createAttachmentPart("i.gif", nullptr, "GIF", 3, log));
    StringBuffer ct;
    ASSERT_TRUE(e->addAttachmentPart(Email2::createAttachmentPart("a.zip", nullptr, "Z", 1, log), ct, log));
    EXPECT_EQ(ctOf(e.get()), "multipart/mixed");
    ASSERT_EQ(e->getNumParts(), 2);
    Email2 *rel = e->getPart(0);
    EXPECT_EQ(ctOf(rel), "multipart/related");
    ASSERT_EQ(rel->getNumParts(), 2);
    EXPECT_EQ(ctOf(rel->getPart(1)), "image/gif");
    EXPECT_EQ(rel->header().getNumFields(), 1);  // only its Content-Type
    EXPECT_EQ(ctOf(e->getPart(1)), "application/zip");
    // A null part is refused with false.
    EXPECT_FALSE(e->addAttachmentPart(nullptr, ct, log));
}

TEST(EmailBuild, SetBodyChoosesTheCharset) {
    LogNull log;
    // The narrowest fitting charset is taken: none (0) for ASCII, then iso-8859-1 (28591), then
    // iso-8859-2 (28592), and UTF-8 (65001) for the Chinese text. The Polish literal is split
    // before the d because a hex escape takes in all hex digits that follow, and "\xB3d" would be
    // read as one escape.
    struct Case {
        const char *text;
        int expectCp;
    } cases[] = {
        {"plain ascii", 0},
        {"caf\xC3\xA9", 28591},
        {"\xC5\x82\xC3\xB3"
         "d\xC5\xBA",
         28592},                              // Polish: not in iso-8859-1
        {"\xE4\xB8\xAD\xE6\x96\x87", 65001},  // Chinese
    };
    for (const Case &c : cases) {
        std::unique_ptr<Email2> e(Email2::createNewEmail());
        e->setBody(sbOf(c.text), false, log);
        EXPECT_EQ(e->getCodePage(), c.expectCp) << c.text;
        EXPECT_EQ(bodyOf(e.get()), c.text);  // the body stays UTF-8
        EXPECT_EQ(teOf(e.get()), "quoted-printable");
    }
}

TEST(EmailBuild, SetBodyOnMixedFindsTheTextChild) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    // Sets the type directly instead of converting, so the root is a multipart without children,
    // and the test decides which parts it gets and in what order.
    e->setContentType("multipart/mixed", nullptr, nullptr, nullptr, nullptr, "B", nullptr, nullptr, log);
    Email2 *img = Email2::createAttachmentPart("a.png", nullptr, "PNG", 3, log);
    e->addPart(img);
    Email2 *text = Email2::createAttachmentPart("t.txt", "text/plain", "", 0, log);
    // createAttachmentPart marks the part as an attachment. With the disposition cleared it counts
    // as message text; otherwise setBody would pass over it, as it does with the zip below, and
    // insert a new part.
    text->setContentDisposition("", "", log);
    e->addPart(text);
    e->setBody(sbOf("hello"), false, log);
    // The image comes first but is an attachment, so the search goes on to the second child.
    EXPECT_EQ(bodyOf(e->getPart(0)), "PNG");
    EXPECT_EQ(bodyOf(e->getPart(1)), "hello");

    // Only attachments: the text goes into a new first part, the attachment keeps its data.
    std::unique_ptr<Email2> m(Email2::createNewEmail());
    m->setContentType("multipart/mixed", nullptr, nullptr, nullptr, nullptr, "B", nullptr, nullptr, log);
    m->addPart(Email2::createAttachmentPart("a.zip", nullptr, "ZIP", 3, log));
    m->setBody(sbOf("hello"), false, log);
    ASSERT_EQ(m->getNumParts(), 2);
    EXPECT_EQ(bodyOf(m->getPart(0)), "hello");
    EXPECT_EQ(bodyOf(m->getPart(1)), "ZIP");
}

TEST(EmailBuild, AlternativeBodies) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    e->setBody(sbOf("plain"), false, log);
    // The plain body becomes the only child, which leaves the root free to take an HTML version
    // beside it.
    e->convertToAlternative(log);
    EXPECT_EQ(ctOf(e.get()), "multipart/alternative");
    EXPECT_EQ(field(*e, "Content-Transfer-Encoding"), "");
    ASSERT_EQ(e->getNumParts(), 1);
    EXPECT_EQ(bodyOf(e->getPart(0)), "plain");

    // HTML is added at the end when there is none.
    e->setBody(sbOf("<b>x</b>"), true, log);
    ASSERT_EQ(e->getNumParts(), 2);
    EXPECT_EQ(ctOf(e->getPart(1)), "text/html");
    std::string html = bodyOf(e->getPart(1));
    EXPECT_NE(html.find("<b>x</b>"), std::string::npos);
    // The fragment had no html element of its own, so it was wrapped in a full document.
    EXPECT_NE(html.find("<html>"), std::string::npos);

    // A second HTML body replaces the existing one and sets its flowed flag.
    e->setBody(sbOf("second"), true, log);
    ASSERT_EQ(e->getNumParts(), 2);
    EXPECT_NE(bodyOf(e->getPart(1)).find("second"), std::string::npos);
    EXPECT_TRUE(e->getPart(1)->getFlowed());

    // Plain text is inserted first.
    std::unique_ptr<Email2> h(Email2::createNewEmail());
    // On a plain message this turns the root itself into text/html, so the conversion below leaves
    // an HTML child and no plain one.
    h->setHtmlBody(sbOf("<p>h</p>"), log);
    h->convertToAlternative(log);
    h->setBody(sbOf("p"), false, log);
    ASSERT_EQ(h->getNumParts(), 2);
    // Mail readers prefer the last alternative they can show, so the plain text has to come before
    // the HTML or it would be shown in its place.
    EXPECT_EQ(ctOf(h->getPart(0)), "text/plain");
    // The text is ASCII, so the field names no charset and carries the flowed format alone.
    EXPECT_EQ(field(*h->getPart(0), "Content-Type"), "text/plain; format=flowed");
}

TEST(EmailBuild, HtmlBodyMetaTag) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    e->setHtmlBody(sbOf("<p>hi</p>"), log);
    EXPECT_EQ(ctOf(e.get()), "text/html");
    std::string b = bodyOf(e.get());
    // The input declares no charset, so a meta tag naming utf-8 is added to match the bytes of the
    // body.
    EXPECT_NE(b.find("charset=utf-8"), std::string::npos) << b;

    // A declared charset gets no second meta tag.
    std::string declared =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\"></head>"
        "<body>x</body></html>";
    std::unique_ptr<Email2> d(Email2::createNewEmail());
    d->setHtmlBody(sbOf(declared), log);
    // The document comes back byte for byte, and its iso-8859-2 declaration is not rewritten to
    // utf-8.
    EXPECT_EQ(bodyOf(d.get()), declared);
}

TEST(EmailBuild, TextTransferEncodingChangesOnlyTextParts) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    StringBuffer ct;
    // No body was set, yet the conversion still makes a text part for the empty message, so the
    // image is child 1 and not child 0.
    ASSERT_TRUE(e->addAttachmentPart(Email2::createAttachmentPart("a.png", nullptr, "PNG", 3, log), ct, log));
    ASSERT_EQ(e->getNumParts(), 2);
    // A text attachment is an attachment first: it keeps its encoding, which
    // carries any bytes, where 8bit carries only lines of text.
    ASSERT_TRUE(
        e->addAttachmentPart(Email2::createAttachmentPart("a.txt", nullptr, "x\0y", 3, log), ct, log));
    // One call on the root reaches the children: the message text changes to 8bit, the image stays
    // base64, the attached text file stays quoted-printable, and the multipart root still has no
    // encoding.
    e->setTextTransferEncoding("8bit", log);
    EXPECT_EQ(teOf(e->getPart(0)), "8bit");
    EXPECT_EQ(teOf(e->getPart(1)), "base64");
    EXPECT_EQ(teOf(e->getPart(2)), "quoted-printable");
    EXPECT_EQ(teOf(e.get()), "");
}

TEST(EmailBuild, AttachmentOnAlternativeKeepsTheAlternativesTogether) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    e->setBody(sbOf("plain"), false, log);
    e->convertToAlternative(log);
    e->setBody(sbOf("<p>x</p>"), true, log);
    ASSERT_TRUE(e->isMultipartAlternative());
    StringBuffer ct;
    // As a third child of the alternative node the PDF would count as another version of the same
    // text, and a reader might show it in place of the message. The alternative node therefore
    // moves down whole, with its two children in order.
    ASSERT_TRUE(e->addAttachmentPart(Email2::createAttachmentPart("a.pdf", nullptr, "P", 1, log), ct, log));
    EXPECT_EQ(ctOf(e.get()), "multipart/mixed");
    ASSERT_EQ(e->getNumParts(), 2);
    Email2 *alt = e->getPart(0);
    EXPECT_EQ(ctOf(alt), "multipart/alternative");
    ASSERT_EQ(alt->getNumParts(), 2);
    EXPECT_EQ(bodyOf(alt->getPart(0)), "plain");
    EXPECT_EQ(ctOf(alt->getPart(1)), "text/html");
    // The body search still finds the plain text first.
    DataBuffer text;
    // The search has to go down two levels, from mixed to alternative to the plain part.
    e->getBodyText(text);
    EXPECT_EQ(std::string((const char *)text.getData(), text.getSize()), "plain");
}

TEST(EmailBuild, HtmlBodyOnRelatedRelabelsItsTextChild) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createRelatedPart(log));
    Email2 *text = Email2::createAttachmentPart("t.txt", "text/plain", "", 0, log);
    // Without the attachment disposition this empty part counts as the text of the related node,
    // which makes it the child that setHtmlBody fills.
    text->setContentDisposition("", "", log);
    e->addPart(text);
    e->addPart(Email2::createAttachmentPart("i.gif", nullptr, "GIF", 3, log));
    e->setHtmlBody(sbOf("<p>related</p>"), log);
    // The existing child changes from text/plain to text/html in place, so the image keeps index
    // 1.
    EXPECT_EQ(ctOf(e->getPart(0)), "text/html");
    EXPECT_NE(bodyOf(e->getPart(0)).find("<p>related</p>"), std::string::npos);
    EXPECT_EQ(bodyOf(e->getPart(1)), "GIF");
}

TEST(EmailBuild, PlainPartWithoutCodePageKeepsTheChosenCharset) {
    LogNull log;
    // Code page 0 leaves the choice to the text: the accented letter gives iso-8859-1, and the
    // pure ASCII text below gives no charset parameter.
    std::unique_ptr<Email2> p(Email2::createPlainTextPart(sbOf("caf\xC3\xA9"), 0, log));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getCodePage(), 28591);
    EXPECT_EQ(field(*p, "Content-Type"), "text/plain; charset=\"iso-8859-1\"; format=flowed");
    std::unique_ptr<Email2> a(Email2::createPlainTextPart(sbOf("ascii"), 0, log));
    EXPECT_EQ(field(*a, "Content-Type"), "text/plain; format=flowed");
    // A code page that is given is kept and named, even for ASCII text that needs none.
    std::unique_ptr<Email2> k(Email2::createPlainTextPart(sbOf("ascii"), 20866, log));
    EXPECT_EQ(field(*k, "Content-Type"), "text/plain; charset=\"koi8-r\"; format=flowed");
}
