// Text work of fetching: the header-and-part assembly; the "vlx-imap-*" block of header-only messages;
// attachment decoding and the attachment file path.
#include <gtest/gtest.h>

#include <string>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "imap/ImapAttachment.h"
#include "imap/ImapFetchText.h"
#include "imap/ImapFlags.h"
#include "imap/ImapMsgSummary.h"
#include "tests/imap/ImapTestLog.h"
#include "tests/support/Oracle.h"

namespace {

// A buffer holding the text's bytes.
struct Bytes : DataBuffer {
    explicit Bytes(const std::string &s) { append(s.data(), static_cast<uint32_t>(s.size())); }
};

std::string str(const DataBuffer &d) {
    return std::string(reinterpret_cast<const char *>(d.getData()), d.getSize());
}

ImapAttachment *attachment(const char *name, uint32_t size, const char *part, const char *enc) {
    ImapAttachment *a = ImapAttachment::createNew();
    a->filename.append(name);
    a->size = size;
    a->partId.append(part);
    a->encoding.append(enc);
    return a;
}

}  // namespace

TEST(FetchText, HeaderFieldAndBoundary) {
    const std::string header =
        "From: a@b\r\nContent-Type: multipart/mixed;\r\n\tcharset=x; BOUNDARY=\"=_b;1\\\"q\"\r\n"
        "Subject: s\r\n\r\nContent-Type: text/plain\r\n";
    StringBuffer value, boundary;
    ASSERT_TRUE(ImapFetchText::findRawHeaderField(header.data(), static_cast<uint32_t>(header.size()),
                                                  "content-type", value));
    EXPECT_STREQ("multipart/mixed;\tcharset=x; BOUNDARY=\"=_b;1\\\"q\"", value.getString());
    ASSERT_TRUE(ImapFetchText::getHeaderParamValue(value, "boundary", boundary));
    EXPECT_STREQ("=_b;1\"q", boundary.getString());

    StringBuffer bare("multipart/alternative; boundary=abc ; x=y"), b2;
    EXPECT_TRUE(ImapFetchText::getHeaderParamValue(bare, "boundary", b2));
    EXPECT_STREQ("abc", b2.getString());
    StringBuffer none("text/plain; charset=utf-8");
    EXPECT_FALSE(ImapFetchText::getHeaderParamValue(none, "boundary", b2));
    // A field after the blank line is body, not header.
    const std::string late = "From: a\r\n\r\nContent-Type: text/plain\r\n";
    EXPECT_FALSE(ImapFetchText::findRawHeaderField(late.data(), static_cast<uint32_t>(late.size()),
                                                   "Content-Type", value));
}

TEST(FetchText, AssembleHeaderAndPart) {
    Bytes top("Subject: t\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n");
    Bytes partHeader("\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
    Bytes body("hello");
    StringBuffer mime;
    TestLog log;
    ASSERT_TRUE(ImapFetchText::assembleHeaderAndPart(top, partHeader, body, mime, log));
    EXPECT_STREQ(
        "Subject: t\r\nContent-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n--XX\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n--XX--\r\n",
        mime.getString());

    // Python's parser finds the one part and its text.
    if (testsupport::haveProgram("python3")) {
        testsupport::OracleResult r = testsupport::runPython(
            "import sys,email\nm=email.message_from_bytes(sys.stdin.buffer.read())\n"
            "p=m.get_payload()\nprint(len(p), p[0].get_content_type(), "
            "p[0].get_payload(decode=True).decode())\n",
            testsupport::toBytes(mime.getString()));
        EXPECT_EQ("1 text/plain hello\n", testsupport::toString(r.out));
    }

    struct Bad {
        const char *header, *error;
    } bad[] = {
        {"Subject: t\r\n\r\n", "E: Failed to get content-type header."},
        {"Content-Type: text/plain\r\n\r\n", "E: Failed to get boundary subfield."},
    };
    for (const Bad &c : bad) {
        StringBuffer out;
        TestLog l;
        EXPECT_FALSE(ImapFetchText::assembleHeaderAndPart(Bytes(c.header), partHeader, body, out, l));
        EXPECT_TRUE(l.has(c.error)) << l.text();
        EXPECT_EQ(0u, out.getSize());
    }
}

TEST(FetchText, DecodeAttachment) {
    testsupport::Bytes raw = testsupport::randomBytes(7, 3000);
    std::string rawText(raw.begin(), raw.end());
    ContentCoding cc;
    StringBuffer b64;
    cc.encodeBase64(raw.data(), static_cast<uint32_t>(raw.size()), b64);
    StringBuffer qp;
    cc.encodeQuotedPrintable(raw.data(), static_cast<uint32_t>(raw.size()), qp);
    struct Case {
        const char *encoding;
        std::string in, out;
    } cases[] = {
        {"BASE64", b64.getString(), rawText},
        {"Base64", b64.getString(), rawText},
        {"base64", std::string("Content-Type: application/octet-stream\r\n\r\n") + b64.getString(), rawText},
        {"quoted-printable", qp.getString(), rawText},
        {"Quoted-Printable", "a=3Db=\r\nc", "a=bc"},
        {"quoted-printable", "", ""},
        {"7bit", "as =3D is\r\n", "as =3D is\r\n"},
        {"", "kept", "kept"},
    };
    for (const Case &c : cases) {
        Bytes bytes(c.in);
        StringBuffer enc(c.encoding);
        TestLog log;
        EXPECT_TRUE(ImapFetchText::decodeAttachment(enc, bytes, log)) << c.encoding;
        EXPECT_EQ(c.out, str(bytes)) << c.encoding;
    }
}

TEST(FetchText, FieldValuesCarryNoLineBreaks) {
    StringBuffer out;
    ImapFetchText::appendFieldLine(out, "vlx-imap-attach-nm-1", "a.txt\r\nContent-Type: evil\r\n\r\nbody");
    EXPECT_STREQ("vlx-imap-attach-nm-1: a.txt  Content-Type: evil    body\r\n", out.getString());
}

TEST(FetchText, SummaryFieldBlock) {
    ImapMsgSummary s;
    s.uid = 0x80000001u;  // ids are signed 32-bit numbers
    s.totalSize = 5120;
    s.flags.setFromText("\\SEEN $Forwarded \\Flagged");
    s.attachments.appendPtr(attachment("a.pdf", 100, "2", "BASE64"));
    s.attachments.appendPtr(attachment("x\r\ny.zip", 7, "1.3", "7BIT"));
    StringBuffer block;
    ImapFetchText::buildSummaryFieldBlock(s, block);
    EXPECT_STREQ(
        "\r\nvlx-imap-uid: -2147483647\r\nvlx-imap-isUid: YES\r\nvlx-imap-seen: YES\r\n"
        "vlx-imap-answered: NO\r\nvlx-imap-deleted: NO\r\nvlx-imap-flagged: YES\r\nvlx-imap-draft: NO\r\n"
        "vlx-imap-flags: \\SEEN $Forwarded \\Flagged\r\nvlx-imap-totalSize: 5120\r\nvlx-imap-numAttach: 2\r\n"
        "vlx-imap-attach-nm-1: a.pdf\r\nvlx-imap-attach-sz-1: 100\r\nvlx-imap-attach-pt-1: 2\r\n"
        "vlx-imap-attach-enc-1: BASE64\r\nvlx-imap-attach-nm-2: x  y.zip\r\nvlx-imap-attach-sz-2: 7\r\n"
        "vlx-imap-attach-pt-2: 1.3\r\nvlx-imap-attach-enc-2: 7BIT\r\n\r\n",
        block.getString());

    ImapMsgSummary empty;
    StringBuffer plain;
    ImapFetchText::buildSummaryFieldBlock(empty, plain);
    EXPECT_STREQ(
        "\r\nvlx-imap-uid: 0\r\nvlx-imap-isUid: YES\r\nvlx-imap-seen: NO\r\nvlx-imap-answered: NO\r\n"
        "vlx-imap-deleted: NO\r\nvlx-imap-flagged: NO\r\nvlx-imap-draft: NO\r\nvlx-imap-flags: \r\n"
        "vlx-imap-numAttach: 0\r\n\r\n",
        plain.getString());
}

TEST(FetchText, FieldBlockReplacesTheBlankLine) {
    StringBuffer block("\r\nvlx-imap-uid: 1\r\n\r\n");
    struct Case {
        std::string header, out;
    } cases[] = {
        {"Subject: x\r\n\r\n", "Subject: x\r\nvlx-imap-uid: 1\r\n\r\n"},
        {"\r\n\r\nSubject: x\r\nTo: y\r\n\r\n", "Subject: x\r\nTo: y\r\nvlx-imap-uid: 1\r\n\r\n"},
        {"Subject: x\n\n", "Subject: x\r\nvlx-imap-uid: 1\r\n\r\n"},
        {"Subject: x\r\n\r\r\n", "Subject: x\r\nvlx-imap-uid: 1\r\n\r\n"},
        {"Subject: x\r\n", "Subject: x\r\nvlx-imap-uid: 1\r\n\r\n"},
        {"Subject: x", "Subject: x\r\nvlx-imap-uid: 1\r\n\r\n"},
        {"", "vlx-imap-uid: 1\r\n\r\n"},
    };
    for (const Case &c : cases) {
        StringBuffer header, out;
        header.appendN(c.header.data(), static_cast<uint32_t>(c.header.size()));
        ImapFetchText::insertFieldBlock(header, block, out);
        EXPECT_EQ(c.out, std::string(out.getString())) << c.header;
    }
}

TEST(FetchText, AttachmentFilePath) {
    struct Case {
        const char *name;
        bool ok;
        const char *path;
    } cases[] = {
        {"report.pdf", true, "/d/report.pdf"},
        {"../../etc/passwd", true, "/d/passwd"},
        {"..\\..\\win.ini", true, "/d/win.ini"},
        {"/abs/path.txt", true, "/d/path.txt"},
        {"=?utf-8?B?w6TDtsO8LnR4dA==?=", true, "/d/=?utf-8?B?w6TDtsO8LnR4dA==?="},
        {"..", false, ""},
        {"dir/..", false, ""},
        {".", false, ""},
        {"", false, ""},
        {"trailing/", false, ""},
        {"a\rb", false, ""},
        {"a\x7f", false, ""},
    };
    for (const Case &c : cases) {
        StringBuffer path;
        TestLog log;
        EXPECT_EQ(c.ok, ImapFetchText::attachmentFilePath("/d", true, c.name, path, log)) << c.name;
        EXPECT_STREQ(c.path, path.getString()) << c.name;
    }
    StringBuffer path;
    TestLog log;
    EXPECT_TRUE(ImapFetchText::attachmentFilePath("/d/", true, "n.txt", path, log));
    EXPECT_STREQ("/d/n.txt", path.getString());
    // A target that is not a directory is the caller's own file path.
    EXPECT_TRUE(ImapFetchText::attachmentFilePath("/out/file.bin", false, "../x", path, log));
    EXPECT_STREQ("/out/file.bin", path.getString());
}
