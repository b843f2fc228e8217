// Differential test of the writing side against Python's e-mail package
// (policy email.policy.default): e-mails built through the e-mail object's
// members (header fields, bodies, charsets, attachments, transfer
// encodings), written with GetMime and read back twice, by the library's own
// loader and by Python. Both must read what the program set: every
// character of every text, every byte of every attachment, each recipient
// as one entry, and a body label that names the charset its bytes are in.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "digest/Md5.h"
#include "mime/ClsEmail.h"
#include "mime/Email2.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogNull.h"
#include "tests/support/BuiltMail.h"
#include "tests/support/Oracle.h"
#include "tests/support/Require.h"

namespace {

// What a reader finds in a written e-mail, one field a line:
//   subject, from, to, cc, bcc (each entry "address|name", blank separated),
//   plain (the text body, LF line ends, final line ends dropped), plaincs
//   (its charset label), html (the HTML body) and att (each attachment as
//   "name:size:md5", blank separated).
struct Reading {
    std::string subject, from, to, cc, bcc, plain, plaincs, html, att;
};

// An expectation; an empty field is not checked.
Reading want(std::string subject, std::string from = "", std::string to = "", std::string cc = "",
             std::string bcc = "", std::string plain = "", std::string plaincs = "", std::string html = "",
             std::string att = "") {
    return Reading{subject, from, to, cc, bcc, plain, plaincs, html, att};
}

using testmail::Build;

// One e-mail and what both readers must find in it. An empty expected field
// is not checked; `html` is a text the HTML body must hold. `ours` gives the
// library's reading of a field where its reader differs from Python's on
// purpose ("to=..." etc.), with the reason in `why`.
struct Row {
    const char *what;
    Build build;
    Reading expect;
    const char *ours = nullptr;
    const char *why = nullptr;
};

std::string md5Hex(const uint8_t *p, uint32_t n) {
    Md5 md5;
    uint8_t d[16];
    md5.digestBytes(p, n, d);
    return testsupport::toHex(d, 16);
}

std::string text(const DataBuffer &db) {
    std::string s((const char *)db.getData(), db.getSize());
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string mailboxes(const ExtPtrArray &list) {
    LogNull log;
    std::string out;
    for (int32_t i = 0; i < list.getSize(); ++i) {
        const Rfc822Address *a = static_cast<const Rfc822Address *>(list.elementAt(i));
        if (!a) continue;
        StringBuffer name;
        a->getNameDecoded(name, log);
        out += (out.empty() ? "" : " ") + std::string(a->getAddress()) + "|" + name.getString();
    }
    return out;
}

void attachments(Email2 &node, LogBase &log, std::string &out, int depth) {
    if (depth > 16) return;
    if (node.getNumParts() == 0) {
        if (!node.isAttachmentPart()) return;
        StringBuffer name;
        node.getAttachmentFilename(name, log);
        DataBuffer &b = node.bodyDb();
        out += (out.empty() ? "" : " ") + std::string(name.getString()) + ":" + std::to_string(b.getSize()) +
               ":" + md5Hex(b.getData(), b.getSize());
        return;
    }
    for (int i = 0; i < node.getNumParts(); ++i) attachments(*node.getPart(i), log, out, depth + 1);
}

// The library's reading of MIME text, loaded as the automation layer loads
// a text (isUtf8) or as bytes.
Reading ourReading(const std::string &mime, bool isUtf8) {
    LogNull log;
    Reading r;
    ClsEmail e;
    StringBuffer sb;
    sb.appendN(mime.data(), (uint32_t)mime.size());
    if (!e.setFromMimeText(sb, false, nullptr, nullptr, isUtf8, log)) {
        r.subject = "<not loaded>";
        return r;
    }
    Email2 &t = *e.getEmailTree();
    StringBuffer subject;
    t.getSubject(subject, log);
    r.subject = subject.getString();
    if (t.getFrom()) {
        StringBuffer name;
        t.getFrom()->getNameDecoded(name, log);
        r.from = std::string(t.getFrom()->getAddress()) + "|" + name.getString();
    }
    r.to = mailboxes(t.getTo());
    r.cc = mailboxes(t.getCc());
    r.bcc = mailboxes(t.getBcc());
    if (Email2 *plain = t.getPlainTextBodyPart()) {
        DataBuffer body;
        plain->getBodyText(body);
        r.plain = text(body);
        StringBuffer cs;
        plain->getCharsetName(cs);
        cs.toLowerCase();
        r.plaincs = cs.getString();
    } else {
        r.plain = "<none>";
    }
    if (Email2 *html = t.getHtmlBodyPart()) {
        DataBuffer body;
        html->getBodyText(body);
        r.html = text(body);
    }
    attachments(t, log, r.att, 0);
    return r;
}

const char *kPythonReader = R"PY(
import base64, hashlib, sys, email
from email import policy

def boxes(h):
    return ' '.join(a.addr_spec + '|' + a.display_name for a in h.addresses) if h is not None else ''

def text(part):
    if part is None:
        return '<none>'
    return part.get_content().replace('\r\n', '\n').rstrip('\n')

for line in sys.stdin.read().splitlines():
    m = email.message_from_bytes(base64.b64decode(line), policy=policy.default)
    plain = m.get_body(('plain',))
    html = m.get_body(('html',))
    att = []
    for p in (m.iter_attachments() if m.is_multipart() else ()):
        data = p.get_payload(decode=True) or b''
        att.append('%s:%d:%s' % (p.get_filename(), len(data), hashlib.md5(data).hexdigest()))
    sender = m['From'].addresses[0] if m['From'] is not None and m['From'].addresses else None
    fields = [str(m['Subject'] or ''), sender.addr_spec + '|' + sender.display_name if sender else '',
              boxes(m['To']), boxes(m['Cc']), boxes(m['Bcc']), text(plain),
              (plain.get_content_charset() or '') if plain is not None else '',
              text(html) if html is not None else '', ' '.join(att)]
    print(' '.join(base64.b64encode(f.encode('utf-8')).decode('ascii') for f in fields))
)PY";

std::vector<Reading> pythonReadings(const std::vector<std::string> &messages) {
    std::string input;
    for (const std::string &m : messages) {
        StringBuffer b64;
        ContentCoding::encodeBase64NoCrlf(m.data(), (uint32_t)m.size(), b64);
        input += std::string(b64.getString()) + "\n";
    }
    testsupport::OracleResult r = testsupport::runPython(kPythonReader, testsupport::toBytes(input));
    EXPECT_EQ(r.exitCode, 0);
    std::vector<Reading> out;
    std::string all = testsupport::toString(r.out);
    for (size_t eol; (eol = all.find('\n')) != std::string::npos; all.erase(0, eol + 1)) {
        std::vector<std::string> f;
        std::string line = all.substr(0, eol);
        size_t at = 0;
        while (at <= line.size()) {
            size_t sp = line.find(' ', at);
            if (sp == std::string::npos) sp = line.size();
            DataBuffer db;
            ContentCoding cc;
            cc.decodeBase64(line.data() + at, (uint32_t)(sp - at), db);
            f.emplace_back((const char *)db.getData(), db.getSize());
            at = sp + 1;
        }
        f.resize(9);
        out.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
    }
    return out;
}

// Compares the fields the row expects.
void expectReading(const Reading &got, const Reading &want, const std::string &who, const std::string &mime) {
    auto field = [&](const char *name, const std::string &g, const std::string &w) {
        if (!w.empty()) EXPECT_EQ(g, w) << who << " reads " << name << " of\n" << mime;
    };
    field("subject", got.subject, want.subject);
    field("from", got.from, want.from);
    field("to", got.to, want.to);
    field("cc", got.cc, want.cc);
    field("bcc", got.bcc, want.bcc);
    field("plain", got.plain, want.plain);
    field("plaincs", got.plaincs, want.plaincs);
    field("att", got.att, want.att);
    if (!want.html.empty())
        EXPECT_NE(got.html.find(want.html), std::string::npos) << who << " reads html of\n" << mime;
}

// The row's expectation with the library's own readings (`ours`: lines of
// "field=value") put in.
Reading oursExpected(const Row &row) {
    Reading r = row.expect;
    if (!row.ours) return r;
    std::string s = row.ours;
    for (size_t eol; !s.empty(); s.erase(0, eol == std::string::npos ? s.size() : eol + 1)) {
        eol = s.find('\n');
        std::string l = s.substr(0, eol);
        const size_t eq = l.find('=');
        const std::string k = l.substr(0, eq), v = l.substr(eq + 1);
        if (k == "to") r.to = v;
        if (k == "cc") r.cc = v;
        if (k == "bcc") r.bcc = v;
        if (k == "from") r.from = v;
    }
    return r;
}

// Each row built and written, read by the library (as text and as bytes)
// and then by Python.
void checkRows(const std::vector<Row> &rows) {
    std::vector<std::string> messages;
    for (const Row &row : rows) {
        const std::string mime = testmail::builtMime(row.build);
        messages.push_back(mime);
        const Reading want = oursExpected(row);
        expectReading(ourReading(mime, true), want, std::string("the loader (text) in ") + row.what, mime);
        expectReading(ourReading(mime, false), want, std::string("the loader (bytes) in ") + row.what, mime);
    }
    VELBRIN_REQUIRE(testsupport::haveProgram("python3"), "python3 is missing");
    const std::vector<Reading> python = pythonReadings(messages);
    ASSERT_EQ(python.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        expectReading(python[i], rows[i].expect, std::string("Python in ") + rows[i].what, messages[i]);
}

StringBuffer &sb(StringBuffer &b, const std::string &s) {
    b.clear();
    b.appendN(s.data(), (uint32_t)s.size());
    return b;
}

void body(Email2 &t, const std::string &s, LogBase &log) {
    StringBuffer b;
    t.setBody(sb(b, s), false, log);
}

void html(Email2 &t, const std::string &s, LogBase &log) {
    StringBuffer b;
    t.setHtmlBody(sb(b, s), log);
}

void attach(Email2 &t, const char *name, const std::string &data, LogBase &log, const char *te = nullptr) {
    Email2 *part = Email2::createAttachmentPart(name, nullptr, data.data(), (uint32_t)data.size(), log);
    if (te) part->setTransferEncoding(te);
    StringBuffer ct;
    t.addAttachmentPart(part, ct, log);
}

std::string md5Of(const std::string &s) {
    return md5Hex((const uint8_t *)s.data(), (uint32_t)s.size());
}

const std::string kLatinFile("caf\xE9 na\xEFve\r\n");  // 12 bytes of iso-8859-1 text

}  // namespace

// A text outside the charset chosen for its node, whoever chose it (a
// subject, a sender's name, the program), arrives whole: the body goes out
// in UTF-8 labelled so, a header value in UTF-8 words. A charset that holds
// the text is kept.
TEST(MimeWriterOracle, TextOutsideTheChosenCharsetArrivesWhole) {
    const std::string price =
        "Preis: 100 \xE2\x82\xAC \xE2\x80\x93 Gr\xC3\xBC\xC3\x9F"
        "e";
    const std::string cjk = "<p>Preis 100 \xE2\x82\xAC, \xE6\x97\xA5\xE6\x9C\xAC</p>";
    const std::string russian = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
    std::vector<Row> rows = {
        {"a latin subject, then a body with the euro sign and a dash",
         [&](ClsEmail &e, Email2 &t, LogBase &log) {
             e.addHeaderField("Subject",
                              "Gr\xC3\xBC\xC3\x9F"
                              "e aus K\xC3\xB6ln",
                              log);
             body(t, price, log);
         },
         want("Gr\xC3\xBC\xC3\x9F"
              "e aus K\xC3\xB6ln",
              "", "", "", "", price, "utf-8")},
        {"a sender's name, then an HTML body with the euro sign and kanji",
         [&](ClsEmail &e, Email2 &t, LogBase &log) {
             e.addHeaderField("From", "\"J\xC3\xB6rg M\xC3\xBCller\" <joerg@example.com>", log);
             html(t, cjk, log);
         },
         want("", "joerg@example.com|J\xC3\xB6rg M\xC3\xBCller", "", "", "", "", "", cjk)},
        {"a Cyrillic subject, then a body with more than Cyrillic",
         [&](ClsEmail &e, Email2 &t, LogBase &log) {
             e.addHeaderField("Subject", russian.c_str(), log);
             body(t, russian + " 100 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC", log);
         },
         want(russian, "", "", "", "", russian + " 100 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC", "utf-8")},
        {"a Hebrew subject, then a body with the euro sign and umlauts",
         [&](ClsEmail &e, Email2 &t, LogBase &log) {
             e.addHeaderField("Subject", hebrew.c_str(), log);
             body(t, hebrew + " 100 \xE2\x82\xAC \xC3\xBC", log);
         },
         want(hebrew, "", "", "", "", hebrew + " 100 \xE2\x82\xAC \xC3\xBC", "utf-8")},
        {"the program's iso-8859-1, then a body beyond it",
         [&](ClsEmail &, Email2 &t, LogBase &log) {
             t.setCharsetName("iso-8859-1", log);
             body(t, "caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC", log);
         },
         want("", "", "", "", "", "caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC", "utf-8")},
        {"the program's koi8-r, then an HTML body beyond it",
         [&](ClsEmail &, Email2 &t, LogBase &log) {
             t.setCharsetName("koi8-r", log);
             html(t, "<p>" + russian + " \xE2\x82\xAC \xE6\x97\xA5</p>", log);
         },
         want("", "", "", "", "", "", "", "<p>" + russian + " \xE2\x82\xAC \xE6\x97\xA5</p>")},
        {"the program's koi8-r holds the body: it is kept",
         [&](ClsEmail &, Email2 &t, LogBase &log) {
             t.setCharsetName("koi8-r", log);
             body(t, russian, log);
         },
         want("", "", "", "", "", russian, "koi8-r")},
        {"a latin subject holds a latin body: iso-8859-1 is kept",
         [&](ClsEmail &e, Email2 &t, LogBase &log) {
             e.addHeaderField("Subject",
                              "Gr\xC3\xBC\xC3\x9F"
                              "e",
                              log);
             body(t,
                  "Gr\xC3\xBC\xC3\x9F"
                  "e aus K\xC3\xB6ln",
                  log);
         },
         want("Gr\xC3\xBC\xC3\x9F"
              "e",
              "", "", "", "",
              "Gr\xC3\xBC\xC3\x9F"
              "e aus K\xC3\xB6ln",
              "iso-8859-1")},
        {"a header value beyond the message's charset",
         [&](ClsEmail &e, Email2 &t, LogBase &log) {
             e.addHeaderField("Subject",
                              "Gr\xC3\xBC\xC3\x9F"
                              "e",
                              log);
             body(t,
                  "Gr\xC3\xBC\xC3\x9F"
                  "e",
                  log);
             e.addHeaderField("To", "\xE6\x97\xA5\xE6\x9C\xAC \xE5\xA4\xAA\xE9\x83\x8E <taro@example.com>",
                              log);
             e.addHeaderField("Cc", "Zo\xC3\xAB <zoe@example.com>", log);
         },
         want("Gr\xC3\xBC\xC3\x9F"
              "e",
              "", "taro@example.com|\xE6\x97\xA5\xE6\x9C\xAC \xE5\xA4\xAA\xE9\x83\x8E",
              "zoe@example.com|Zo\xC3\xAB", "",
              "Gr\xC3\xBC\xC3\x9F"
              "e",
              "iso-8859-1")},
    };
    checkRows(rows);
}

// Under a transfer encoding that writes bytes as they are, a body arrives
// as the text that was set, under a label naming the charset of its bytes,
// and an attachment arrives as its bytes, whatever its type.
TEST(MimeWriterOracle, EightBitBodiesAndAttachmentBytesArriveUnchanged) {
    const std::string grusse =
        "Gr\xC3\xBC\xC3\x9F"
        "e caf\xC3\xA9";
    std::vector<Row> rows;
    for (const char *te : {"8bit", "binary"}) {
        rows.push_back({te,
                        [=](ClsEmail &e, Email2 &t, LogBase &log) {
                            t.setCharsetName("iso-8859-1", log);
                            body(t, grusse, log);
                            attach(t, "latin.txt", kLatinFile, log);
                            e.addHeaderField("Content-Transfer-Encoding", te, log);
                        },
                        want("", "", "", "", "", grusse, "utf-8", "", "latin.txt:12:" + md5Of(kLatinFile))});
    }
    // An attachment written as it is by its own transfer encoding.
    rows.push_back({"an attachment under its own 8bit",
                    [=](ClsEmail &, Email2 &t, LogBase &log) {
                        body(t, grusse, log);
                        attach(t, "latin.txt", kLatinFile, log, "8bit");
                    },
                    want("", "", "", "", "", grusse, "iso-8859-1", "", "latin.txt:12:" + md5Of(kLatinFile))});
    const std::string html8 =
        "<p>Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC</p>";
    rows.push_back({"an HTML body under 8bit",
                    [=](ClsEmail &e, Email2 &t, LogBase &log) {
                        e.addHeaderField("Subject", "caf\xC3\xA9", log);
                        html(t, html8, log);
                        e.addHeaderField("Content-Transfer-Encoding", "8bit", log);
                    },
                    want("caf\xC3\xA9", "", "", "", "", "", "", html8)});
    checkRows(rows);
}

// Names reach the reader without the escapes of their quoted form, and a
// list typed with ';' between its entries holds as many recipients as it
// names.
TEST(MimeWriterOracle, NamesAndListsReadAsTheyWereSet) {
    const std::string zoe = "Zo\xC3\xAB \"Zee\" \xC3\x84rger";
    const std::string zoeQuoted = "\"Zo\xC3\xAB \\\"Zee\\\" \xC3\x84rger\" <z@example.com>";
    std::vector<Row> rows = {
        {"a quoted name with quotes in To",
         [=](ClsEmail &e, Email2 &, LogBase &log) { e.addHeaderField("To", zoeQuoted.c_str(), log); },
         want("", "", "z@example.com|" + zoe)},
        {"a quoted name with quotes in From",
         [=](ClsEmail &e, Email2 &, LogBase &log) { e.addHeaderField("From", zoeQuoted.c_str(), log); },
         want("", "z@example.com|" + zoe)},
        {"a quoted name with a backslash",
         [=](ClsEmail &e, Email2 &, LogBase &log) {
             e.addHeaderField("Cc", "\"\xC3\x84rger \\\\ Co\" <a@example.com>", log);
         },
         want("", "", "", "a@example.com|\xC3\x84rger \\ Co")},
        {"a file name with quotes",
         [=](ClsEmail &, Email2 &t, LogBase &log) {
             body(t, "see the file", log);
             attach(t,
                    "Gr\xC3\xBC\xC3\x9F"
                    "e \"x\".txt",
                    "data", log);
         },
         want("", "", "", "", "", "see the file", "", "",
              "Gr\xC3\xBC\xC3\x9F"
              "e \"x\".txt:4:" +
                  md5Of("data"))},
        {"names separated by ';'",
         [](ClsEmail &e, Email2 &, LogBase &log) {
             e.addHeaderField("To", "Zo\xC3\xAB \xC3\x84rger <za@example.com>; Bob Builder <bob@example.com>",
                              log);
         },
         want("", "", "za@example.com|Zo\xC3\xAB \xC3\x84rger bob@example.com|Bob Builder")},
        {"bare addresses separated by ';', Cc and Bcc",
         [](ClsEmail &e, Email2 &, LogBase &log) {
             e.addHeaderField("To", "a@example.com; b@example.com", log);
             e.addHeaderField("Cc", "c@example.com;d@example.com", log);
             e.addHeaderField("Bcc", "e@example.com ; f@example.com", log);
         },
         want("", "", "a@example.com| b@example.com|", "c@example.com| d@example.com|",
              "e@example.com| f@example.com|")},
        {"a quoted ';' separates nothing",
         [](ClsEmail &e, Email2 &, LogBase &log) {
             e.addHeaderField("To", "\"Smith; John\" <js@example.com>; Zo\xC3\xAB <z@example.com>", log);
         },
         want("", "", "js@example.com|Smith; John z@example.com|Zo\xC3\xAB"),
         "to=js@example.com|Smith, John z@example.com|Zo\xC3\xAB",
         "the library's reader turns every ';' of a To, Cc or Bcc value into ',', also inside a name"},
        {"a comment's ';' separates nothing",
         [](ClsEmail &e, Email2 &, LogBase &log) {
             e.addHeaderField("To", "a@example.com (first; main), b@example.com", log);
         },
         want("", "", "a@example.com| b@example.com|")},
        {"the ';' that closes a group stays",
         [](ClsEmail &e, Email2 &, LogBase &log) {
             e.addHeaderField("To", "team: a@example.com, b@example.com;", log);
         },
         want("", "", "a@example.com| b@example.com|"), "to=a@example.com|team: b@example.com|",
         "a named group keeps its name in its first member's display name, the reader's rule for groups"},
    };
    checkRows(rows);
}

// What round-tripped before stays as it was: plain text, a latin body
// under its own charset, many recipients, every byte value in an
// attachment, empty and large attachments, lines that a transport treats
// specially.
TEST(MimeWriterOracle, RoundTripsThatHeldStillHold) {
    std::string recipients, expectTo;
    for (int i = 0; i < 200; ++i) {
        const std::string a = "user" + std::to_string(i) + "@example.com";
        recipients += (i ? ", " : "") + a;
        expectTo += (i ? " " : "") + a + "|";
    }
    std::string all256;
    for (int i = 0; i < 256; ++i) all256.push_back((char)i);
    std::string large(10 * 1024 * 1024, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = (char)((i * 2654435761u) >> 13);
    const std::string lines = "From the start\r\n.\r\n..two\r\nFrom here on\r\nend";
    std::vector<Row> rows = {
        {"plain ASCII",
         [](ClsEmail &e, Email2 &t, LogBase &log) {
             e.addHeaderField("Subject", "Hello there", log);
             e.addHeaderField("From", "Ann Example <ann@example.com>", log);
             body(t, "Just text.\r\nTwo lines.", log);
         },
         want("Hello there", "ann@example.com|Ann Example", "", "", "", "Just text.\nTwo lines.", "")},
        {"200 recipients",
         [=](ClsEmail &e, Email2 &t, LogBase &log) {
             e.addHeaderField("To", recipients.c_str(), log);
             body(t, "to all", log);
         },
         want("", "", expectTo)},
        {"every byte value, an empty file and a large one",
         [=](ClsEmail &, Email2 &t, LogBase &log) {
             body(t, "three files", log);
             attach(t, "all.bin", all256, log);
             attach(t, "empty.bin", "", log);
             attach(t, "large.bin", large, log);
         },
         want("", "", "", "", "", "three files", "", "",
              "all.bin:256:" + md5Of(all256) + " empty.bin:0:" + md5Of("") +
                  " large.bin:10485760:" + md5Of(large))},
        {"lines beginning with From and dots",
         [=](ClsEmail &e, Email2 &t, LogBase &log) {
             body(t, lines, log);
             e.addHeaderField("Content-Transfer-Encoding", "8bit", log);
         },
         want("", "", "", "", "", "From the start\n.\n..two\nFrom here on\nend")},
        {"a Bcc written into the message",
         [](ClsEmail &e, Email2 &t, LogBase &log) {
             e.addHeaderField("Bcc", "Hidden One <h1@example.com>, h2@example.com", log);
             body(t, "copy", log);
         },
         want("", "", "", "", "h1@example.com|Hidden One h2@example.com|")},
    };
    checkRows(rows);
}
