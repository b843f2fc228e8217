// Attachment decisions (the logged one used when writing and the quiet one
// used by the body search), body-part collection, body text, body charset,
// attachment file names and named terms.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/StringBuffer.h"
#include "mime/Email2.h"
#include "runtime/LogNull.h"
#include "runtime/Logger.h"

namespace {

// Checks how Email2 sorts the nodes of a message into attachments and body parts, and what it then
// reads from them: text, code page and file names. Small trees are built from the leaves up, and
// each node carries just the headers its test gives it, so every result can be traced to those
// headers. A node belongs to the caller until it is passed to multipart; from then on the root
// owns it and the test frees the root alone. The attachment decision comes in two forms that may
// disagree about the same node.
Email2 *node(const char *ct, const char *disposition = nullptr, const char *filename = nullptr,
             const char *name = nullptr, const char *te = nullptr) {
    LogNull log;
    Email2 *e = Email2::createEmptyNode();
    e->setContentType(ct, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, log);
    // With neither value the node gets no Content-Disposition field, which the rows about content
    // type and name depend on.
    if (disposition || filename) e->setContentDisposition(disposition, filename, log);
    if (te) e->setTransferEncoding(te);
    return e;
}

Email2 *textNode(const char *ct, const char *body, const char *charset = nullptr) {
    LogNull log;
    Email2 *e = node(ct);
    // The charset is a label only: the body bytes are appended as given, without conversion.
    if (charset) e->setCharsetName(charset, log);
    e->bodyDb().append(body, (uint32_t)strlen(body));
    return e;
}

Email2 *multipart(const char *ct, std::initializer_list<Email2 *> parts) {
    LogNull log;
    Email2 *e = Email2::createEmptyNode();
    // The fixed boundary "b" makes the whole Content-Type field predictable for a later
    // comparison.
    e->setContentType(ct, nullptr, nullptr, nullptr, nullptr, "b", nullptr, nullptr, log);
    for (Email2 *p : parts) e->addPart(p);
    return e;
}

std::string bodyText(Email2 *e) {
    DataBuffer b;
    e->getBodyText(b);
    return std::string((const char *)b.getData(), b.getSize());
}

}  // namespace

TEST(EmailClassify, AttachmentDecisionTables) {
    // The type is looked at before the disposition: a multipart is never an attachment here even
    // when marked as one, and message/rfc822 is one for the .MHT name but not for .eml. The two
    // decisions part where the evidence is weaker. A bare application/pdf, an inline image with a
    // filename and the name x.gtr count when writing but not for the quiet check, while a
    // pkcs7-signature without disposition but with a name and base64 counts for the quiet one
    // alone.
    struct Case {
        const char *ct, *disposition, *filename, *name, *te;
        bool writing, quiet;
        const char *reason;
    } cases[] = {
        {"multipart/mixed", "attachment", nullptr, nullptr, nullptr, false, false,
         "No (multipart enclosure)"},
        {"message/rfc822", "attachment", "saved.MHT", nullptr, nullptr, true, true, "Yes (MHT)"},
        {"message/rfc822", "attachment", "fwd.eml", nullptr, nullptr, false, false, "No (message/rfc822)"},
        {"application/pkcs7-signature", "attachment", nullptr, nullptr, nullptr, true, true,
         "Yes (pkcs7-signature AND disposition=attachment)"},
        {"application/pkcs7-signature", nullptr, nullptr, "smime.p7s", "base64", false, true,
         "No (pkcs7-signature)"},
        {"text/plain", "ATTACHMENT", nullptr, nullptr, nullptr, true, true, "Yes (disposition=attachment)"},
        {"application/pdf", nullptr, nullptr, nullptr, nullptr, true, false,
         "Yes (content-type=application)"},
        {"application/edifact", nullptr, nullptr, nullptr, nullptr, true, true,
         "Yes (content-type=application)"},
        {"image/png", "inline", "a.png", nullptr, nullptr, true, false, "Yes, inline AND has filename"},
        {"image/x-tiff", "inline", nullptr, nullptr, nullptr, true, false, "Yes, image/*-tiff"},
        {"image/png", "inline", nullptr, nullptr, nullptr, false, false, "No, inline AND no filename"},
        {"image/gif", nullptr, nullptr, "logo.gif", "BASE64", true, true,
         "Yes, has name attribute and base64 encoding."},
        {"text/plain", nullptr, nullptr, "cert.PEM", nullptr, true, true,
         "Yes, special name file suffixes: pem, pmi, gtr"},
        {"text/plain", nullptr, nullptr, "x.gtr", nullptr, true, false,
         "Yes, special name file suffixes: pem, pmi, gtr"},
        {"text/plain", nullptr, nullptr, nullptr, nullptr, false, false, "No, attachment is not indicated."},
    };
    for (const Case &c : cases) {
        std::unique_ptr<Email2> e(node(c.ct, c.disposition, c.filename, c.name, c.te));
        Logger log;
        // The reason is looked up in the log text below, so the log is made verbose before the
        // decision runs.
        log.verbose = true;
        EXPECT_EQ(e->isEmailAttachment(log), c.writing) << c.ct << " " << c.reason;
        EXPECT_EQ(e->isAttachmentPart(), c.quiet) << c.ct << " " << c.reason;
        StringBuffer text;
        log.getLastErrorText(text);
        EXPECT_TRUE(text.containsSubstring(c.reason)) << c.reason << "\n" << text.getString();
    }
}

TEST(EmailClassify, BodyPartsOfMixedWithAlternative) {
    std::unique_ptr<Email2> e(multipart(
        "multipart/mixed",
        {multipart("multipart/alternative", {textNode("text/plain", "p"), textNode("text/html", "<p>h</p>")}),
         node("text/plain", "attachment", "notes.txt"), textNode("text/plain", "second inline")}));
    ExtPtrArray parts;
    e->collectBodyParts(parts);
    // Both parts come from the alternative node. The attached notes.txt is left out, and so is the
    // second inline text, since the first child already supplied the body.
    ASSERT_EQ(parts.getSize(), 2);
    Email2 *alt = e->getPart(0);
    // The pointers are compared, not the contents: the list refers to nodes of the tree, so it is
    // valid only while the root lives.
    EXPECT_EQ(parts.elementAt(0), alt->getPart(0));
    EXPECT_EQ(parts.elementAt(1), alt->getPart(1));
    EXPECT_EQ(e->getPlainTextBodyPart(), alt->getPart(0));
    EXPECT_EQ(e->getHtmlBodyPart(), alt->getPart(1));
    EXPECT_EQ(bodyText(e.get()), "p");
}

TEST(EmailClassify, SignedMessageCollectsItsContentOnly) {
    std::unique_ptr<Email2> e(
        multipart("multipart/signed", {multipart("multipart/alternative", {textNode("text/plain", "signed")}),
                                       node("application/pkcs7-signature", "attachment", "smime.p7s")}));
    ExtPtrArray parts;
    e->collectBodyParts(parts);
    ASSERT_EQ(parts.getSize(), 1);
    // The collection goes down through the signed node and the alternative node to the text, and
    // the signature beside them is not taken.
    EXPECT_EQ(parts.elementAt(0), e->getPart(0)->getPart(0));

    // A root without content type and disposition is its own body.
    std::unique_ptr<Email2> bare(Email2::createEmptyNode());
    ExtPtrArray one;
    bare->collectBodyParts(one);
    ASSERT_EQ(one.getSize(), 1);
    EXPECT_EQ(one.elementAt(0), bare.get());
}

TEST(EmailClassify, BodyTextRules) {
    // A single application/pdf part has no body text.
    std::unique_ptr<Email2> pdf(textNode("application/pdf", "%PDF"));
    EXPECT_EQ(bodyText(pdf.get()), "");
    // The first child is skipped when it is an attachment and the second is not.
    std::unique_ptr<Email2> m(multipart("multipart/mixed", {node("application/zip", "attachment", "a.zip"),
                                                            textNode("text/plain", "the text")}));
    EXPECT_EQ(bodyText(m.get()), "the text");
    // getTerm: "body" in any case, otherwise a header field.
    LogNull log;
    m->setHeaderField("Subject", "subj", log);
    StringBuffer b, s;
    // "BODY" is answered by the body search, so it skips the zip just as getBodyText does, while
    // Subject is read from the root's own header.
    m->getTerm("BODY", b);
    m->getTerm("Subject", s);
    EXPECT_STREQ(b.getString(), "the text");
    EXPECT_STREQ(s.getString(), "subj");
}

TEST(EmailClassify, BodyCodePageAndAdoption) {
    LogNull log;
    std::unique_ptr<Email2> e(multipart("multipart/alternative", {textNode("text/plain", "p", "iso-8859-2"),
                                                                  textNode("text/html", "h", "koi8-r")}));
    // The root has no charset of its own, hence 0. Its children carry iso-8859-2 (28592) and
    // koi8-r (20866).
    EXPECT_EQ(e->getCodePage(), 0);
    EXPECT_EQ(e->getBodyCodePage(), 20866);  // the HTML part wins
    e->adoptBodyCharset(log);
    EXPECT_EQ(e->getCodePage(), 20866);
    StringBuffer ct;
    e->getHeaderField("Content-Type", ct, log);
    // Adopting sets the root's code page but adds no charset parameter to its multipart
    // Content-Type.
    EXPECT_STREQ(ct.getString(), "multipart/alternative; boundary=\"b\"");
}

TEST(EmailClassify, AttachmentFileNames) {
    LogNull log;
    // The disposition's filename comes first, then the name of the content type, then
    // "attachedFile" with an extension found from the type: jpg for image/jpeg, dat for an unknown
    // one. Names are returned as UTF-8, both from an encoded word, where =C3=A9 becomes one
    // accented letter, and from raw ISO-2022-JP escape sequences.
    struct Case {
        Email2 *e;
        const char *expected;
    } cases[] = {
        {node("application/pdf", "attachment", "r.pdf", "other.pdf"), "r.pdf"},
        {node("application/pdf", nullptr, nullptr, "named.pdf"), "named.pdf"},
        {node("image/jpeg"), "attachedFile.jpg"},
        {node("application/x-nothing-known"), "attachedFile.dat"},
        {node("application/pdf", "attachment", "=?utf-8?Q?r=C3=A9sum=C3=A9.pdf?="),
         "r\xC3\xA9sum\xC3\xA9.pdf"},
        {node("application/pdf", "attachment", "\x1b$B$3$s\x1b(B.pdf"), "\xE3\x81\x93\xE3\x82\x93.pdf"},
    };
    for (const Case &c : cases) {
        StringBuffer out;
        c.e->getAttachmentFilename(out, log);
        EXPECT_STREQ(out.getString(), c.expected);
        // The table holds plain pointers, so each node is freed here. The check above is an
        // EXPECT, which goes on after a failure; an ASSERT would return early and leak the
        // remaining nodes.
        delete c.e;
    }
    std::unique_ptr<Email2> loc(node("image/png"));
    loc->setHeaderField("Content-Location", "http://x/pic.png", log);
    StringBuffer out;
    loc->getAttachmentFilename(out, log);
    // Content-Location is used before the made-up "attachedFile" name, and it is returned whole,
    // not cut down to its last path segment.
    EXPECT_STREQ(out.getString(), "http://x/pic.png");
}
