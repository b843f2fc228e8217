// Writing an e-mail tree as MIME text: layout of multiparts, charset
// conversion of text bodies, the repair of untyped 8-bit leaves, HTML meta
// tags, and streaming.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "mime/Email2.h"
#include "runtime/LogNull.h"
#include "runtime/Logger.h"
#include "runtime/OutputDataBuffer.h"

namespace {

// Nodes are built by leaf or by parsing, written as MIME text, and compared as exact bytes or as
// what bodyPart returns after the first blank line. Typed text bodies lie in the tree as UTF-8 and
// are turned into the declared charset during writing, before the transfer encoding; text that the
// charset lacks is written as UTF-8 with a changed label, while the tree keeps its own. leaf
// returns a raw pointer that the caller must give to a unique_ptr or to addPart. Bodies go in
// through bodyDb as raw bytes, so leaf itself converts nothing.
Email2 *leaf(const char *ct, const std::string &body, const char *charset, const char *te,
             const char *disposition = nullptr) {
    LogNull log;
    Email2 *e = Email2::createEmptyNode();
    if (ct) {
        _vlCharset cs;
        // Without a name cs stays unset but is still passed; the field then gets no charset, as
        // the parts in MultipartLayout show.
        if (charset) cs.setByName(charset);
        e->setContentType(ct, nullptr, nullptr, nullptr, &cs, nullptr, nullptr, nullptr, log);
    }
    if (te) e->setTransferEncoding(te);
    if (disposition) e->setContentDisposition(disposition, "f.txt", log);
    e->bodyDb().append(body.data(), (uint32_t)body.size());
    return e;
}

std::string write(Email2 *e) {
    LogNull log;
    StringBuffer out;
    e->assembleMimeBody(*e, out, nullptr, nullptr, log, 0, false);
    return std::string(out.getString(), out.getSize());
}

std::string bodyPart(const std::string &mime) {
    // Text without a blank line gives the same empty string as a message whose body is empty.
    size_t p = mime.find("\r\n\r\n");
    return p == std::string::npos ? "" : mime.substr(p + 4);
}

// A sink that refuses every write.
class FailingOutput : public Output {
public:
    bool writeOutput(const unsigned char *, uint32_t, ProgressMonitor *, LogBase &) override { return false; }
};

}  // namespace

TEST(EmailWrite, MultipartLayout) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createEmptyNode());
    e->setContentType("multipart/mixed", nullptr, nullptr, nullptr, nullptr, "B", nullptr, nullptr, log);
    e->addPart(leaf("text/plain", "one", nullptr, "7bit"));
    e->addPart(leaf("text/plain", "two", nullptr, "7bit"));
    // The bodies have no line end of their own; the writer puts CRLF before the next delimiter.
    EXPECT_EQ(write(e.get()),
              "Content-Type: multipart/mixed; boundary=B\r\n\r\n"
              "--B\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\none\r\n"
              "--B\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\ntwo\r\n"
              "--B--\r\n");
}

TEST(EmailWrite, TextBodiesAreConvertedIntoTheirCharset) {
    // Conversion comes before the transfer encoding: C5 82 is one letter, B3 in iso-8859-2, and
    // quoted-printable writes it as =B3. D0 9F is F0 in koi8-r, and base64 makes 8A== of that
    // byte, plus a line end.
    struct Case {
        const char *ct, *charset, *te, *disposition;
        std::string body, expectedBody;
    } cases[] = {
        {"text/plain", "iso-8859-1", "8bit", nullptr, "caf\xC3\xA9", "caf\xE9"},
        {"text/plain", "utf-8", "8bit", nullptr, "caf\xC3\xA9", "caf\xC3\xA9"},
        {"text/plain", "iso-8859-2", "quoted-printable", nullptr, "\xC5\x82", "=B3"},
        {"text/plain", "koi8-r", "base64", nullptr, "\xD0\x9F", "8A==\r\n"},
        // An attachment is written as it is, whatever its charset.
        {"text/plain", "iso-8859-1", "8bit", "attachment", "caf\xC3\xA9", "caf\xC3\xA9"},
        // Non-text bodies are never converted.
        {"application/octet-stream", "iso-8859-1", "8bit", nullptr, "\xC3\xA9", "\xC3\xA9"},
    };
    for (const Case &c : cases) {
        std::unique_ptr<Email2> e(leaf(c.ct, c.body, c.charset, c.te, c.disposition));
        EXPECT_EQ(bodyPart(write(e.get())), c.expectedBody) << c.charset << " " << c.te;
    }
    // Text that us-ascii does not hold goes out in UTF-8 labelled so, on every
    // system whatever its ANSI code page; ASCII text keeps its label.
    std::unique_ptr<Email2> a(leaf("text/plain", "caf\xC3\xA9", "us-ascii", "8bit"));
    std::string out = write(a.get());
    EXPECT_EQ(bodyPart(out), "caf\xC3\xA9");
    EXPECT_NE(out.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << out;
    std::unique_ptr<Email2> ascii(leaf("text/plain", "cafe", "us-ascii", "8bit"));
    out = write(ascii.get());
    EXPECT_EQ(bodyPart(out), "cafe");
    EXPECT_NE(out.find("charset=\"us-ascii\"\r\n"), std::string::npos) << out;
}

// Text its charset does not hold goes out in UTF-8 under the label utf-8,
// the label's other parameters as they were and an HTML declaration saying
// the same; the tree keeps its own charset and field.
TEST(EmailWrite, TextItsCharsetLacksGoesOutInUtf8LabelledSo) {
    LogNull log;
    StringBuffer text(
        "Content-Type: text/plain; charset=iso-8859-1; format=flowed; delsp=yes\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=E9\r\n");
    std::unique_ptr<Email2> e(Email2::createFromMimeText(text, false, false, nullptr, nullptr, log, false));
    ASSERT_TRUE(e);
    EXPECT_EQ(bodyPart(write(e.get())), "caf=E9\r\n");  // a charset that holds the text is kept
    // iso-8859-1 holds the accented letter but not the euro sign, and one such character moves the
    // whole body to UTF-8, so the letter changes from =E9 to =C3=A9 as well.
    StringBuffer euro("caf\xC3\xA9 \xE2\x82\xAC");
    e->setBody(euro, false, log);
    std::string out = write(e.get());
    std::string unfolded = out;
    // A long field is folded with CRLF and a tab; each pass removes one such fold of three
    // characters until none is left, so that the label can be matched on one line.
    for (size_t f; (f = unfolded.find("\r\n\t")) != std::string::npos;) unfolded.erase(f, 3);
    EXPECT_NE(unfolded.find("Content-Type: text/plain; charset=utf-8; format=flowed; delsp=yes\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(bodyPart(out), "caf=C3=A9 =E2=82=AC");
    StringBuffer field;
    e->getHeaderField("Content-Type", field, log);
    // Relabelling happens in the output alone: the tree still holds iso-8859-1, code page 28591,
    // after the write.
    EXPECT_TRUE(field.beginsWith("text/plain; charset=iso-8859-1; format=flowed;")) << field.getString();
    EXPECT_EQ(e->getCodePage(), 28591);

    std::string html =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"></head>"
        "<body>100 \xE2\x82\xAC</body></html>";
    std::unique_ptr<Email2> h(leaf("text/html", html, "iso-8859-1", "8bit"));
    out = write(h.get());
    EXPECT_NE(out.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << out;
    std::string body = bodyPart(out);
    // The meta tag has to change along with the header, or the document would name a charset that
    // its bytes are not in.
    EXPECT_EQ(body.find("iso-8859-1"), std::string::npos) << body;
    EXPECT_NE(body.find("charset=utf-8"), std::string::npos) << body;
    EXPECT_NE(body.find("100 \xE2\x82\xAC"), std::string::npos) << body;

    // Bytes under a transfer encoding that writes them as they are stay in
    // the charset for bytes; written for a text, they are UTF-8.
    std::unique_ptr<Email2> latin(leaf("text/plain", "caf\xC3\xA9", "iso-8859-1", "8bit"));
    EXPECT_EQ(bodyPart(write(latin.get())), "caf\xE9");
    StringBuffer asText;
    // The last argument, true, is what differs from the call in write, and it turns both the bytes
    // and the label into UTF-8.
    latin->assembleMimeBody(*latin, asText, nullptr, nullptr, log, 0, false, true);
    out = std::string(asText.getString(), asText.getSize());
    EXPECT_EQ(bodyPart(out), "caf\xC3\xA9");
    EXPECT_NE(out.find("charset=utf-8\r\n"), std::string::npos) << out;
}

TEST(EmailWrite, UntypedEightBitLeafIsDeclaredText) {
    // Latin-1 bytes: converted to UTF-8 in the tree, declared iso-8859-1 and
    // written as the same Latin-1 bytes in quoted-printable.
    std::unique_ptr<Email2> latin(leaf(nullptr, "caf\xE9", nullptr, nullptr));
    std::string out = write(latin.get());
    EXPECT_NE(out.find("Content-Type: text/plain; charset=iso-8859-1"), std::string::npos) << out;
    EXPECT_NE(out.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos) << out;
    EXPECT_EQ(bodyPart(out), "caf=E9");

    // Text already in UTF-8 is declared utf-8 and keeps every character.
    std::unique_ptr<Email2> utf8(
        leaf(nullptr, "\xC3\xA9t\xC3\xA9 \xCE\xB1\xCE\xB2 \xE4\xB8\xAD", nullptr, nullptr));
    out = write(utf8.get());
    EXPECT_NE(out.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << out;
    EXPECT_EQ(bodyPart(out), "=C3=A9t=C3=A9 =CE=B1=CE=B2 =E4=B8=AD");

    // A body with a zero byte is left untyped.
    std::unique_ptr<Email2> bin(leaf(nullptr, std::string("\xE9\0x", 3), nullptr, nullptr));
    out = write(bin.get());
    EXPECT_EQ(out.find("Content-Type"), std::string::npos) << out;
}

TEST(EmailWrite, HtmlMetaTagFollowsTheCharset) {
    std::string html =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>"
        "<body>caf\xC3\xA9</body></html>";
    std::unique_ptr<Email2> e(leaf("text/html", html, "windows-1252", "8bit"));
    std::string body = bodyPart(write(e.get()));
    EXPECT_EQ(body.find("charset=utf-8"), std::string::npos) << body;
    EXPECT_NE(body.find("text/html;charset=windows-1252"), std::string::npos) << body;
    EXPECT_NE(body.find("caf\xE9"), std::string::npos) << body;

    // The fragment has no head to hold a charset tag, and it is written wrapped in html, head and
    // body.
    std::unique_ptr<Email2> bare(leaf("text/html", "hello", "iso-8859-1", "8bit"));
    body = bodyPart(write(bare.get()));
    EXPECT_EQ(body.find("<html><head>"), 0u) << body;
    EXPECT_NE(body.find("<body>hello</body></html>"), std::string::npos) << body;
}

TEST(EmailWrite, AlternativeNeverCarriesATransferEncoding) {
    LogNull log;
    // createNewEmail brings a 7bit field along, so there is one to drop when the type becomes
    // multipart/alternative.
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    e->setContentType("multipart/alternative", nullptr, nullptr, nullptr, nullptr, "A", nullptr, nullptr,
                      log);
    e->addPart(leaf("text/plain", "p", nullptr, "7bit"));
    std::string out = write(e.get());
    // The search stops at the top header because the child part has a transfer encoding of its
    // own.
    std::string header = out.substr(0, out.find("\r\n\r\n"));
    EXPECT_EQ(header.find("Content-Transfer-Encoding"), std::string::npos) << out;
}

TEST(EmailWrite, StreamGivesTheSameBytesAndReportsFailures) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail());
    StringBuffer ct;
    std::string data(5000, 'x');
    e->setBody(*std::unique_ptr<StringBuffer>(StringBuffer::createNewSBFromStr("caf\xC3\xA9 text")), false,
               log);
    e->addAttachmentPart(
        Email2::createAttachmentPart("x.bin", nullptr, data.data(), (uint32_t)data.size(), log), ct, log);
    // The same tree is written twice, so Date, Message-ID and boundary must belong to the tree and
    // not be made anew by a write.
    std::string direct = write(e.get());

    DataBuffer db;
    OutputDataBuffer sink(&db);
    StringBuffer unused;
    ASSERT_TRUE(e->assembleMimeBody(*e, unused, &sink, nullptr, log, 0, false));
    EXPECT_EQ(unused.getSize(), 0u);
    EXPECT_EQ(std::string((const char *)db.getData(), db.getSize()), direct);

    // A Logger is needed here, since the test reads the error text back. The sink refuses the
    // first write, so the failure is reported for the header.
    Logger vlog;
    FailingOutput bad;
    EXPECT_FALSE(e->assembleMimeBody(*e, unused, &bad, nullptr, vlog, 0, true));
    StringBuffer text;
    vlog.getLastErrorText(text);
    EXPECT_TRUE(text.containsSubstring("Failed to write MIME header to output.")) << text.getString();
}

TEST(EmailWrite, NodeWithoutFieldsWritesOnlyTheBlankLine) {
    std::unique_ptr<Email2> e(Email2::createEmptyNode());
    // Plain ASCII gets none of the added fields that an untyped 8-bit leaf gets.
    e->bodyDb().append("body", 4);
    EXPECT_EQ(write(e.get()), "\r\nbody");
}
