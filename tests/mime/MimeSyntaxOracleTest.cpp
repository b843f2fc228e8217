// Differential test of the grammar readings of addresses and parameters
// against Python's e-mail package (policy email.policy.default): a table of
// forms per class, each read by the e-mail model and by Python. Where the
// model's rule differs from Python's on purpose, the row gives Python's
// reading and the reason, and both readings are checked.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "mime/Email2.h"
#include "mime/MimeMessage2.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogNull.h"
#include "tests/support/Oracle.h"
#include "tests/support/Require.h"

namespace {

// One message and the question put to it. The defaults let a row stop after ours where both
// readers agree. A row that sets writtenAsItCame must also give python, because the second test
// then compares with that pointer.
struct Row {
    // what is read: from, to, filename, name, boundary, subject, the plain
    // or the html body, the attachments' file names
    const char *probe;
    const char *mime;              // the message
    // The form depends on the probe: "address|display name" for mailboxes, with a blank between
    // several, "boundary/number of parts" for boundary, and "subject|To addresses" for subject.
    // Both readers must build the same form.
    const char *ours;              // the model's reading
    // Null means that Python must agree with ours. An empty string is different: it is a real
    // expectation, that Python reads nothing.
    const char *python = nullptr;  // Python's reading where it differs on purpose
    const char *why = nullptr;     // the reason of the difference
    // Whether the field is written out as it came, so that Python reads the
    // written mail as it read the message (else as the model read it).
    bool writtenAsItCame = false;
};

// A macro, because adjacent string literals are joined at compile time and a pointer constant
// could not be. It is the attachment of the outer multipart, followed by the outer closing
// delimiter.
#define REUSED_ATTACHMENT                                                                                \
    "--S\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"s.bin\"\n" \
    "Content-Transfer-Encoding: base64\n\nAAECAw==\n--S--\n"

// The first "--b" follows the Content-Type line directly. With no blank line between them, the
// delimiter itself has to end the header.
const char *kDelimiterAfterHeader =
    "Subject: no blank\nContent-Type: multipart/mixed; boundary=\"b\"\n--b\nContent-Type: text/plain\n\n"
    "the text\n--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
    "filename=\"a.bin\"\n\nxx\n--b--\n";

// Mixed and alternative both use "S". The first "--S--" has to close the alternative, so that the
// "--S" after it opens the attachment as a part of the outer mixed.
const char *kReusedBoundary =
    "Content-Type: multipart/mixed; boundary=\"S\"\n\n--S\nContent-Type: multipart/alternative; "
    "boundary=\"S\"\n\n\n--S\nContent-Type: text/plain\n\nplain part\n\n--S\nContent-Type: text/html\n\n"
    "<b>html part</b>\n\n--S--\n\n\n" REUSED_ATTACHMENT;

// Three levels share "S" here: mixed, alternative and related. Two closing delimiters in a row end
// the inner two, and the attachment then belongs to the outermost.
const char *kReusedBoundaryDeeper =
    "Content-Type: multipart/mixed; boundary=\"S\"\n\n--S\nContent-Type: multipart/alternative; "
    "boundary=\"S\"\n\n--S\nContent-Type: text/plain\n\nplain part\n\n--S\nContent-Type: multipart/related; "
    "boundary=S\n\n--S\nContent-Type: text/html\n\n<b>html part</b>\n\n--S\nContent-Type: image/png\n"
    "Content-ID: <i>\nContent-Transfer-Encoding: base64\n\niVBORw==\n--S--\n\n--S--\n\n" REUSED_ATTACHMENT;

// Shared by the two rows in which the attachment is lost on Python's side.
const char *kReusedWhy =
    "a part that reuses its parent's boundary runs to its own closing delimiter; Python ends the parent "
    "there "
    "and loses the parts after it";

// The table is built on the first call and handed out by reference. Both tests walk it in the same
// order, and the Python answers are matched to the rows by index.
const std::vector<Row> &rows() {
    static const std::vector<Row> kRows = {
        // ---- addresses: in angle brackets, quoted strings holding @ and escapes,
        // comments, groups empty and not, two mailboxes
        {"from", "From: <attacker@evil.example> \"ceo@bank.example\"\n\nx\n", "attacker@evil.example|"},
        {"from", "From: <attacker@evil.example> (ceo@bank.example)\n\nx\n", "attacker@evil.example|"},
        {"from", "From: \"ceo@bank.example\" <attacker>\n\nx\n", "attacker|ceo@bank.example"},
        {"from", "From: jdoe@example.com (John Doe, formerly john@old.example)\n\nx\n", "jdoe@example.com|"},
        {"from", "From: \"John \\\"JJ\\\" Doe\" <jj@example.com>\n\nx\n", "jj@example.com|John \"JJ\" Doe"},
        {"from", "From: \"a\\\\b\" <ab@example.com>\n\nx\n", "ab@example.com|a\\b"},
        {"from", "From: Alice <alice@example.com>, Bob <bob@example.com>\n\nx\n", "alice@example.com|Alice"},
        {"from", "From: \"Bank <ceo@bank.example>\" <attacker@evil.example>\n\nx\n",
         "attacker@evil.example|Bank <ceo@bank.example>"},
        {"from", "From: (ceo@bank.example) attacker@evil.example\n\nx\n", "attacker@evil.example|"},
        {"from", "From: =?utf-8?q?=3Cceo=40bank.example=3E?= <attacker@evil.example>\n\nx\n",
         "attacker@evil.example|<ceo@bank.example>"},
        {"from", "From: =?utf-8?q?a=22b?= <real@example.com>\n\nx\n", "real@example.com|a\"b"},
        {"from", "From: John Doe <jd@example.com>\n\nx\n", "jd@example.com|John Doe"},
        // comments wherever CFWS may stand, in the local part and the domain
        {"from", "From: Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>\n\nx\n",
         "pete@silly.test|Pete"},
        {"from", "From: pete (his account) @ silly.test (his host)\n\nx\n", "pete@silly.test|"},
        {"from", "From: A <a(x).b@c(y).d>\n\nx\n", "a.b@c.d|A"},
        {"to", "To: undisclosed recipients:;\n\nx\n", ""},
        {"to", "To: \"Doe, John\" <jd@example.com>, other@example.com\n\nx\n",
         "jd@example.com|Doe, John other@example.com|"},
        {"to", "To: a@example.com (A, the first), b@example.com\n\nx\n", "a@example.com| b@example.com|"},
        {"to", "To: friends: a@example.com, b@example.com;\n\nx\n", "a@example.com|friends: b@example.com|",
         "a@example.com| b@example.com|",
         "a named group keeps its name in its first member's display name, the reader's rule for groups",
         true},
        {"to", "To: John Smith\n\nx\n", "Smith|John", "\"John Smith\"|",
         "two words without an at sign read as a name and an address, the reader's forgiving rule", true},
        // ---- parameters: RFC 2231 plain, continued and with a charset;
        // encoded words quoted and bare
        {"filename", "Content-Disposition: attachment; filename*=utf-8''%E2%82%AC%20rate.txt\n\nx\n",
         "\xE2\x82\xAC rate.txt"},
        {"filename", "Content-Disposition: attachment; filename*=iso-8859-1'en'caf%E9.txt\n\nx\n",
         "caf\xC3\xA9.txt"},
        {"filename",
         "Content-Disposition: attachment; filename*0*=utf-8''%E2%82%AC; filename*1=\" rate.txt\"\n\nx\n",
         "\xE2\x82\xAC rate.txt"},
        {"filename", "Content-Disposition: attachment; filename*0=\"a \"; filename*1=\"b.txt\"\n\nx\n",
         "a b.txt"},
        {"filename", "Content-Disposition: attachment; filename=\"=?utf-8?Q?say_=22hi=22.txt?=\"\n\nx\n",
         "say \"hi\".txt"},
        {"filename",
         "Content-Disposition: attachment; filename=\"=?utf-8?B?cmVwb3J0OyBmaW5hbC5wZGY=?=\"\n\nx\n",
         "report; final.pdf"},
        {"filename", "Content-Disposition: attachment; filename==?utf-8?B?VGhpcyBpcyBhIHRlc3QucGRm?=\n\nx\n",
         "This is a test.pdf", "",
         "a bare encoded word is read as the value it decodes to, as senders mean it; Python refuses the "
         "value"},
        {"filename", "Content-Disposition: attachment; filename=\"a \\\"q\\\".txt\"\n\nx\n", "a \"q\".txt"},
        {"name", "Content-Type: application/pdf; name*=utf-8''r%C3%A9sum%C3%A9.pdf\n\nx\n",
         "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"name", "Content-Type: application/pdf; name*0*=utf-8''a%C3; name*1*=%A9.pdf\n\nx\n",
         "a\xC3\xA9.pdf"},
        {"name", "Content-Type: application/pdf; name=\"=?utf-8?Q?x=3B_boundary=3Dq?=\"\n\nx\n",
         "x; boundary=q"},
        {"boundary",
         "Content-Type: multipart/mixed; boundary*=us-ascii''XYZ\n\n--XYZ\nContent-Type: text/plain\n\nhi\n"
         "--XYZ\nContent-Disposition: attachment; filename=a.bin\n\nzz\n--XYZ--\n",
         "XYZ/2"},
        {"boundary",
         "Content-Type: multipart/mixed; boundary*0=\"X\"; "
         "boundary*1=\"YZ\"\n\n--XYZ\n\none\n--XYZ\n\ntwo\n--XYZ--\n",
         "XYZ/2"},
        {"boundary",
         "Content-Type: multipart/mixed; boundary=\"a;b\"\n\n--a;b\n\none\n--a;b\n\ntwo\n--a;b--\n", "a;b/2"},
        // ---- a header line that lost its leading blank
        {"subject",
         "Subject: a long subject\nwithout the leading blank\nTo: b@example.com\n"
         "Content-Type: text/plain; charset=utf-8\n\nbody\n",
         "a long subject without the leading blank|b@example.com", "a long subject|",
         "a line without a colon, with fields after it before the blank line, is a fold whose blank was "
         "lost; "
         "Python ends the header at it"},
        {"subject", "Subject: hi\nHello,\nthis is the body.\n\nmore\n", "hi|"},
        // ---- a delimiter of the entity's own boundary right after its header
        {"plain", kDelimiterAfterHeader, "the text"},
        {"attachments", kDelimiterAfterHeader, "a.bin"},
        // ---- a nested multipart that reuses its parent's boundary, one and
        // two levels down: every body as the sender wrote it, the attachment kept
        {"plain", kReusedBoundary, "plain part\n"},
        {"html", kReusedBoundary, "<b>html part</b>\n"},
        {"attachments", kReusedBoundary, "s.bin", "", kReusedWhy, true},
        {"plain", kReusedBoundaryDeeper, "plain part\n"},
        {"html", kReusedBoundaryDeeper, "<b>html part</b>\n"},
        {"attachments", kReusedBoundaryDeeper, "s.bin", "", kReusedWhy, true},
    };
    return kRows;
}

// Must match mailbox() in the Python script character for character. The bar is written even
// without a name, so "a@b|" tells a mailbox with an empty name from no mailbox at all.
std::string mailbox(const Rfc822Address &a) {
    LogNull log;
    StringBuffer name;
    a.getNameDecoded(name, log);
    return std::string(a.getAddress()) + "|" + name.getString();
}

// The file names of the tree's attachments, in order, joined by '|'.
void attachmentNames(Email2 &e, std::string &out) {
    LogNull log;
    // The node itself comes before its children, the order in which walk() goes through the tree
    // on the Python side.
    if (e.isAttachmentPart()) {
        StringBuffer name;
        e.getAttachmentFilename(name, log);
        out += (out.empty() ? "" : "|") + std::string(name.getString());
    }
    for (int i = 0; i < e.getNumParts(); ++i) attachmentNames(*e.getPart(i), out);
}

// Parameter probes are read from the MIME node alone, the others from the e-mail built on it. The
// text forms returned here are the contract with the Python script: a change in one needs the same
// change in the other.
std::string ourReading(const Row &row) {
    LogNull log;
    const std::string probe = row.probe;
    StringBuffer text(row.mime);
    if (probe == "filename" || probe == "name" || probe == "boundary") {
        MimeMessage2 m;
        m.loadMimeSb(text, log, false);
        StringBuffer v;
        if (probe == "filename") m.getFilename(v);
        if (probe == "name") m.getName(v);
        // The number of parts is added because a boundary that is read correctly but splits
        // nothing would otherwise pass. "XYZ/2" says that it also cut the body in two.
        if (probe == "boundary") {
            m.getBoundary(v);
            v.append("/");
            v.appendInt(m.getNumParts());
        }
        return v.getString();
    }
    std::unique_ptr<Email2> e(Email2::createFromMimeText(text, true, false, nullptr, nullptr, log, false));
    // A message that cannot be read turns into a text that no row expects, so it shows as a
    // mismatch with its row and not as a crash.
    if (!e) return "<no e-mail>";
    std::string out;
    // Skips empty slots and puts one blank between mailboxes, as ' '.join does in the script.
    auto list = [&](const ExtPtrArray &l) {
        for (int32_t i = 0; i < l.getSize(); ++i)
            if (l.elementAt(i))
                out +=
                    (out.empty() ? "" : " ") + mailbox(*static_cast<const Rfc822Address *>(l.elementAt(i)));
    };
    if (probe == "from") return e->getFrom() ? mailbox(*e->getFrom()) : "<none>";
    if (probe == "plain" || probe == "html") {
        Email2 *part = probe == "plain" ? e->getPlainTextBodyPart() : e->getHtmlBodyPart();
        if (!part) return "<none>";
        DataBuffer body;
        part->getBodyText(body);
        // Carriage returns are dropped because the script turns CR LF into LF. The comparison is
        // about the text, not about the line ends.
        for (uint8_t c : std::string((const char *)body.getData(), body.getSize()))
            if (c != '\r') out.push_back((char)c);
        return out;
    }
    if (probe == "attachments") {
        attachmentNames(*e, out);
        return out;
    }
    if (probe == "to") {
        list(e->getTo());
        return out;
    }
    StringBuffer subject;
    e->getSubject(subject, log);
    out = std::string(subject.getString()) + "|";
    for (int32_t i = 0; i < e->getTo().getSize(); ++i)
        out += static_cast<const Rfc822Address *>(e->getTo().elementAt(i))->getAddress();
    return out;
}

// Reads one message per line, the probe and the base64 text with a blank between, and prints one
// base64 line per answer. Base64 keeps line ends and non-ASCII characters of the messages from
// breaking this line format.
const char *kPythonReader = R"PY(
import base64, sys, email
from email import policy

def mailbox(a):
    return a.addr_spec + '|' + a.display_name

for line in sys.stdin.read().splitlines():
    probe, data = line.split(' ')
    m = email.message_from_bytes(base64.b64decode(data), policy=policy.default)
    if probe == 'from':
        got = mailbox(m['From'].addresses[0]) if m['From'] and m['From'].addresses else '<none>'
    elif probe == 'to':
        got = ' '.join(mailbox(a) for a in m['To'].addresses) if m['To'] else ''
    elif probe == 'filename':
        # The first part that names a file (a lone attachment written out
        # becomes the second part of a mixed message).
        got = next((p.get_filename() for p in m.walk() if p.get_filename()), '')
    elif probe == 'name':
        got = next((p['Content-Type'].params['name'] for p in m.walk()
                    if p['Content-Type'] and 'name' in p['Content-Type'].params), '')
    elif probe in ('plain', 'html'):
        body = m.get_body(preferencelist=(probe,))
        got = body.get_content().replace('\r\n', '\n') if body else '<none>'
    elif probe == 'attachments':
        got = '|'.join(p.get_filename() or '' for p in m.walk() if p.is_attachment())
    elif probe == 'boundary':
        got = (m.get_boundary() or '') + '/' + str(len(m.get_payload()) if m.is_multipart() else 0)
    else:
        got = str(m['Subject'] or '') + '|' + ''.join(a.addr_spec for a in (m['To'].addresses if m['To'] else ()))
    print(base64.b64encode(got.encode('utf-8')).decode('ascii'))
)PY";

// Python's reading of each message, in the order given.
std::vector<std::string> pythonReadings(const std::vector<std::pair<std::string, std::string>> &messages) {
    std::string input;
    for (const auto &m : messages) {
        StringBuffer b64;
        // The variant without line breaks is needed: a break inside the base64 text would split
        // one message into two input lines.
        ContentCoding::encodeBase64NoCrlf(m.second.data(), (uint32_t)m.second.size(), b64);
        input += m.first + " " + b64.getString() + "\n";
    }
    testsupport::OracleResult r = testsupport::runPython(kPythonReader, testsupport::toBytes(input));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. If the script fails midway, the callers notice it by the number
    // of answers.
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> out;
    std::string text = testsupport::toString(r.out);
    // Takes one line off the front on each pass. An empty line stands for an empty reading and
    // still adds an entry, with eol being 0. Skipping it would shift all later answers by one row.
    for (size_t eol; (eol = text.find('\n')) != std::string::npos; text.erase(0, eol + 1)) {
        DataBuffer theirs;
        ContentCoding cc;
        cc.decodeBase64(text.c_str(), (uint32_t)eol, theirs);
        out.emplace_back((const char *)theirs.getData(), theirs.getSize());
    }
    return out;
}

}  // namespace

TEST(MimeSyntaxOracle, AddressesAndParametersAsPythonReadsThem) {
    std::vector<std::pair<std::string, std::string>> messages;
    for (const Row &row : rows()) {
        EXPECT_EQ(ourReading(row), row.ours) << row.mime;
        messages.emplace_back(row.probe, row.mime);
    }
    // Placed after the loop, so the model's readings have been checked against the table before
    // Python is needed at all.
    VELBRIN_REQUIRE(testsupport::haveProgram("python3"), "python3 is missing");
    const std::vector<std::string> python = pythonReadings(messages);
    // The loop below indexes python by row number, so a short list has to stop the test here.
    ASSERT_EQ(python.size(), rows().size());
    for (size_t i = 0; i < rows().size(); ++i) {
        const Row &row = rows()[i];
        // Tests the pointer, not the text: rows with an empty Python reading, such as the lost
        // attachment, take the first branch as well.
        if (row.python)
            EXPECT_EQ(python[i], row.python)
                << "the model differs on purpose here (" << row.why << "): " << row.mime;
        else
            EXPECT_EQ(python[i], row.ours) << row.mime;
    }
}

// The e-mail written out as MIME reads, in Python, as the model read the
// message it came from: names quoted and escaped, decoded parameter texts
// quoted, joined folds, the group name in its place. Even the rows that
// differ on purpose agree once written, except where the field is written
// as it came.
TEST(MimeSyntaxOracle, WrittenMailReadsTheSameInPython) {
    std::vector<std::pair<std::string, std::string>> messages;
    for (const Row &row : rows()) {
        LogNull log;
        StringBuffer text(row.mime);
        // The e-mail is built with the same arguments as in ourReading, so what is written out
        // comes from the very reading that the first test checks.
        std::unique_ptr<Email2> e(
            Email2::createFromMimeText(text, true, false, nullptr, nullptr, log, false));
        // ASSERT, since e is dereferenced when the mail is written out.
        ASSERT_TRUE(e) << row.mime;
        StringBuffer out;
        // The message passes through the model once: it is parsed, assembled anew and only then
        // given to Python. What Python reads here thus depends on the writer's quoting and folding
        // as well.
        e->assembleMimeBody(*e, out, nullptr, nullptr, log, 0, false);
        messages.emplace_back(row.probe, out.getString());
    }
    VELBRIN_REQUIRE(testsupport::haveProgram("python3"), "python3 is missing");
    const std::vector<std::string> python = pythonReadings(messages);
    ASSERT_EQ(python.size(), rows().size());
    for (size_t i = 0; i < rows().size(); ++i) {
        const Row &row = rows()[i];
        // The bare encoded word shows the rule: Python read "" from the message as sent, but the
        // model writes the decoded name, so now "This is a test.pdf" is expected. "To: John Smith"
        // is written as it came, so Python's own reading still holds. A failure prints the written
        // mail, since that is the text Python was given.
        EXPECT_EQ(python[i], row.writtenAsItCame ? row.python : row.ours) << messages[i].second;
    }
}
