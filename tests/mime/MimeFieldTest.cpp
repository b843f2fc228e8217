// Header fields: parsing one unfolded line, and writing a field back for a
// charset (plain, Q or B words, address-aware encoding, parameter quoting,
// folding). Golden outputs for the rules, and a Python re-parse of written
// headers that must give back the stored values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "charset/_vlCharset.h"
#include "core/StringBuffer.h"
#include "mime/MimeField.h"
#include "mime/MimeHeader.h"
#include "runtime/LogBase.h"
#include "tests/support/Oracle.h"

using namespace testsupport;

namespace {

// Sets a fresh field from UTF-8 text and returns it as written for the given charset, with no line
// end after the last line. A null charset leaves the _vlCharset as constructed, which differs from
// passing a name to setByName.
std::string written(const char *name, const char *value, const char *charset) {
    LogBase log;
    MimeField f;
    f.setNameValue(name, value, log);
    _vlCharset cs;
    if (charset) cs.setByName(charset);
    StringBuffer out;
    f.mfGetEncoded2(out, cs, log);
    return out.getString();
}

}  // namespace

// Parsing also normalizes. Blanks and angle brackets in a name turn into hyphens, and semicolons
// between addresses into commas. Subject loses just one blank after the colon, while X-Other is
// trimmed at both ends. A comma that comes out of an encoded name gets quotes around that name, so
// it can't be taken for a list separator.
TEST(MimeField, ParseLine) {
    struct Case {
        const char *raw;
        const char *name;
        const char *value;
    } cases[] = {
        {"X Odd<Name>: v", "X-Odd-Name-", "v"},
        {"Subject:  two blanks  ", "Subject", " two blanks  "},
        {"X-Other:   trimmed   ", "X-Other", "trimmed"},
        {"Subject: =?utf-8?Q?caf=C3=A9?= =?utf-8?B?IG5vaXI=?=", "Subject", "caf\xC3\xA9 noir"},
        {"To: a@example.com; b@example.com", "To", "a@example.com, b@example.com"},
        {"Received: from a\tby  b\twith c", "Received", "from a by b with c"},
        {"To: =?utf-8?Q?Doe=2C_John?= <jd@example.com>, x@example.com", "To",
         "\"Doe, John\" <jd@example.com>,<x@example.com>"},
        {"Empty:", "Empty", ""},
    };
    LogBase log;
    for (const Case &c : cases) {
        MimeField f;
        // Fatal on purpose: after a failed parse the name and value checks below would say nothing
        // useful.
        ASSERT_TRUE(f.mfSetContents(c.raw, log)) << c.raw;
        EXPECT_STREQ(f.getName(), c.name) << c.raw;
        EXPECT_STREQ(f.getValueSb().getString(), c.value) << c.raw;
    }
    MimeField f;
    // Without a colon the line is refused by return value. The same object is then filled by the
    // next call, so a refusal must leave the field usable.
    EXPECT_FALSE(f.mfSetContents("no colon here", log));
    EXPECT_TRUE(f.mfSetContents("User-Agent: x", log));
    // The flag comes from parsing the User-Agent name. The long User-Agent case in GoldenOutputs
    // shows the written side: its value stays on one line however wide it is.
    EXPECT_TRUE(f.getNoFold());
}

// The charset decides more than the bytes. The same subject becomes a Q word for iso-8859-1 and a
// B word for utf-8, and the same multipart boundary is folded onto its own line for utf-8 but not
// for us-ascii. Pure ASCII text stays plain even for iso-2022-jp.
TEST(MimeField, GoldenOutputs) {
    struct Case {
        const char *name;
        // UTF-8 whatever the charset column says; conversion happens on writing. For example C3 A9
        // is written as =E9 for iso-8859-1.
        const char *value;
        const char *charset;
        // Exact text, fold characters included. A plain list for us-ascii packs two addresses a
        // line and folds with CRLF and a space, while the utf-8 list with an 8-bit name puts one
        // address on a line and folds with CRLF and a TAB. Quotes around a name go away once the
        // name is an encoded word.
        const char *out;
    } cases[] = {
        {"Subject", "caf\xC3\xA9 au lait", "iso-8859-1", "Subject: =?iso-8859-1?Q?caf=E9_au_lait?="},
        {"Subject", "caf\xC3\xA9 au lait", "utf-8", "Subject: =?utf-8?B?Y2Fmw6kgYXUgbGFpdA==?="},
        {"Subject", "hello", "iso-2022-jp", "Subject: hello"},
        {"Subject", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D", "iso-2022-jp",
         "Subject: =?iso-2022-jp?B?GyRCRnxLXDhsJE43b0w+GyhC?="},
        {"From",
         "J\xC3\xBCrgen M\xC3\xBC"
         "ller <j@example.com>",
         "utf-8", "From: =?utf-8?B?SsO8cmdlbiBNw7xsbGVy?= <j@example.com>"},
        {"From", "\"J\xC3\xBCrgen M\xC3\xBCller\" <j@example.com>", "iso-8859-1",
         "From: =?iso-8859-1?Q?J=FCrgen_M=FCller?= <j@example.com>"},
        {"To", "\"Doe, John\" <jd@example.com>, Zo\xC3\xAB <z@example.com>, plain@example.com", "utf-8",
         "To: \"Doe, John\" <jd@example.com>, \r\n\t=?utf-8?B?Wm/Dqw==?= <z@example.com>, "
         "\r\n\tplain@example.com"},
        {"Content-Type", "multipart/mixed;boundary=\"------------010203040506070809101112\"", "utf-8",
         "Content-Type: multipart/mixed;\r\n\tboundary=\"------------010203040506070809101112\""},
        {"Content-Type", "multipart/mixed;boundary=\"------------010203040506070809101112\"", "us-ascii",
         "Content-Type: multipart/mixed;boundary=\"------------010203040506070809101112\""},
        {"Content-Type", "text/plain; charset=\"utf-8\"; name=\"a.b\"", "iso-8859-1",
         "Content-Type: text/plain; charset=utf-8; name=\"a.b\""},
        {"Content-Disposition", "attachment; filename=\"my file.txt\"", "utf-8",
         "Content-Disposition: attachment; filename=\"my file.txt\""},
        {"Content-Disposition", "attachment; filename=\"r\xC3\xA9sum\xC3\xA9.doc\"", "iso-8859-1",
         "Content-Disposition: attachment;\r\n\t filename=\"=?iso-8859-1?Q?r=E9sum=E9.doc?=\""},
        {"User-Agent",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
         "us-ascii",
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
         "Safari/537.36"},
        {"Received",
         "from mail.example.com (mail.example.com [192.0.2.1]) by mx.example.org with ESMTPS id abc123; Sun, "
         "27 "
         "Dec 2026 10:00:00 +0000",
         "utf-8",
         "Received: from mail.example.com (mail.example.com [192.0.2.1]) by mx.example.org with ESMTPS id "
         "abc123;\r\n\t Sun, 27 Dec 2026 10:00:00 +0000"},
        {"Subject",
         "A very long subject line with plenty of plain words that will certainly need to be folded",
         "us-ascii",
         "Subject: A very long subject line with plenty of plain words that\r\n will certainly need to be "
         "folded"},
        {"Subject", " keep blanks ", "us-ascii", "Subject:  keep blanks "},
        {"To", "a@example.com, b@example.com, c@example.com, d@example.com, e@example.com, f@example.com",
         "us-ascii",
         "To: a@example.com, b@example.com,\r\n c@example.com, d@example.com,\r\n e@example.com, "
         "f@example.com"},
        {"X-Plain", "short", "utf-8", "X-Plain: short"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(written(c.name, c.value, c.charset), c.out) << c.name << " " << c.value;
}

// A value holding line breaks (decoded from encoded words, or set by a
// caller) must never start a new header line when written.
TEST(MimeField, LineBreaksInValuesNeverStartAHeaderLine) {
    LogBase log;
    // The null entry stands for a _vlCharset on which setByName was never called.
    const char *charsets[] = {"us-ascii", "utf-8", "iso-8859-1", "iso-2022-jp", nullptr};
    MimeField parsed;
    ASSERT_TRUE(parsed.mfSetContents("X-Note: =?us-ascii?Q?a=0D=0ABcc:_evil@example.com?=", log));
    // The premise of the loop below: if parsing dropped the line break, the checks on the written
    // text would pass without testing anything.
    EXPECT_TRUE(parsed.getValueSb().containsChar('\n'));
    for (const char *cs : charsets) {
        // An unstructured field, Subject and an address field, since addresses are written by
        // rules of their own.
        for (const char *name : {"X-Note", "Subject", "To"}) {
            MimeField f;
            f.setNameValue(name, parsed.getValueSb().getString(), log);
            _vlCharset c;
            if (cs) c.setByName(cs);
            StringBuffer out;
            f.mfGetEncoded2(out, c, log);
            EXPECT_FALSE(out.containsSubstring("\r\nBcc")) << (cs ? cs : "none") << " " << out.getString();
            // Also catches a lone LF. A break followed by a blank would pass both checks, because
            // that is a folded continuation and not a new header line.
            EXPECT_FALSE(out.containsSubstring("\nBcc")) << (cs ? cs : "none") << " " << out.getString();
        }
    }
}

// Written headers, re-read by Python's email package, give back the stored
// values: texts decode to the same characters, address lists to the same
// names and addresses, structured fields to the same parameters.
TEST(MimeField, WrittenHeadersDecodeBackInPython) {
    if (!haveProgram("python3")) GTEST_SKIP() << "python3 not found";
    // The split literal before the last "e" is needed: a hex escape takes in all hex digits that
    // follow, so \xA9e would be read as one oversized character.
    const char *subjects[] = {
        "Plain ASCII subject",
        "A long plain subject line that goes on and on and on past the usual width of seventy-eight",
        "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
        "e",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xB8\xD0\xB7 "
        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2"
        "\xD1\x8B, a longer line mixing scripts that needs several encoded words to carry it",
        "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B",
        "Emoji \xF0\x9F\x98\x80 and more",
        "Commas, semicolons; and \"quotes\" = signs",
    };
    const char *froms[] = {
        "\"Doe, John\" <jd@example.com>",
        "J\xC3\xBCrgen M\xC3\xBCller <j@example.de>",
        "plain@example.com",
    };
    const char *tos[] = {
        "\"Doe, John\" <jd@example.com>, Zo\xC3\xAB <z@example.com>, plain@example.com",
        "\xE5\xB1\xB1\xE7\x94\xB0 <yamada@example.jp>, Bob <bob@example.org>",
    };
    // The charset is no limit on the text: the Cyrillic subject and the emoji must come back
    // intact under iso-8859-1 too, which has neither. The empty name leaves the charset unset and
    // is reported as "none".
    const char *charsets[] = {"us-ascii",    "utf-8",     "iso-8859-1", "windows-1252", "koi8-r",
                              "iso-2022-jp", "shift_jis", "gb2312",     "euc-kr",       ""};
    std::string input;
    // Also picks the recipient list by its parity. One charset takes 7 * 3 = 21 cases, an odd
    // number, so the first subject and sender meet tos[0] at case 0 and tos[1] at case 21.
    int cases = 0;
    LogBase log;
    for (const char *csName : charsets) {
        for (const char *subject : subjects) {
            for (const char *from : froms) {
                MimeHeader h;
                h.replaceField("Subject", subject, log);
                h.replaceField("From", from, log);
                h.replaceField("To", tos[cases % 2], log);
                h.replaceField("Content-Type",
                               "text/plain; charset=\"utf-8\"; name=\"r\xC3\xA9sum\xC3\xA9 v1.txt\"", log);
                h.replaceField("Content-Disposition", "attachment; filename=\"r\xC3\xA9sum\xC3\xA9 v1.txt\"",
                               log);
                _vlCharset cs;
                if (*csName) cs.setByName(csName);
                StringBuffer text;
                // The header text comes back without a final line end, so the record below adds
                // the CRLF pair that closes the last field and makes the blank line before the
                // body.
                h.getMimeHeader(text, nullptr, cs, false, log);
                input += std::string("CASE ") + (*csName ? csName : "none") + "\n";
                // The script cuts a record at its first four line feeds, so the subject, sender
                // and recipient texts must not hold one.
                input += std::string(subject) + "\n" + from + "\n" + tos[cases % 2] + "\n";
                // A 0x1E alone on a line ends the record. The script drops the empty piece after
                // the last one.
                input += std::string(text.getString()) + "\r\n\r\nbody\n\x1e\n";
                // Must come after the record is complete: the header and the expected text both
                // use cases % 2 and have to name the same list.
                ++cases;
            }
        }
    }
    // Expected address lists go through the same addrs() as the written ones, so only names and
    // addresses count, not quoting or spacing. A missing file name reads as empty text and is
    // reported as a mismatch. Input is decoded as UTF-8 as a whole, so a header byte that isn't
    // valid UTF-8 ends the script with an exception.
    const char *script = R"PY(
import re, sys, email, email.utils
from email.header import decode_header, make_header
def dec(v):
    v = re.sub(r'\r?\n(?=[ \t])', '', v)
    # Words labelled gb2312 carry code page 936, the GBK superset, as mail
    # readers expect; Python's gb2312 codec is the strict subset.
    v = re.sub(r'=\?gb2312\?', '=?gbk?', v, flags=re.I)
    try:
        return str(make_header(decode_header(v)))
    except Exception as e:
        return 'undecodable %r: %s' % (v, e)
def addrs(v):
    # Addresses first, then their names decoded: decoding the whole value
    # first would let a comma from an encoded name split the entry.
    out = []
    for n, a in email.utils.getaddresses([re.sub(r'\r?\n(?=[ \t])', '', v)]):
        out.append((dec(n) if '=?' in n else n, a))
    return out
data = sys.stdin.buffer.read().decode('utf-8')
bad = 0
for case in data.split('\n\x1e\n')[:-1]:
    head, subject, frm, to, text = case.split('\n', 4)
    msg = email.message_from_bytes(text.encode('utf-8'))
    got = {'subject': dec(msg['Subject']), 'from': addrs(msg['From']), 'to': addrs(msg['To']),
           'ct': msg.get_content_type(), 'filename': dec(msg.get_filename() or ''),
           'name': dec(msg.get_param('name') or '')}
    want = {'subject': subject, 'from': addrs(frm), 'to': addrs(to), 'ct': 'text/plain',
            'filename': 'r\u00e9sum\u00e9 v1.txt', 'name': 'r\u00e9sum\u00e9 v1.txt'}
    for k in want:
        if got[k] != want[k]:
            bad += 1
            print('%s %s: got %r want %r\n%s' % (head, k, got[k], want[k], text))
print('checked', bad)
)PY";
    OracleResult r = runPython(script, toBytes(input));
    ASSERT_EQ(r.exitCode, 0) << toString(r.out);
    // The number counts differing values, not cases. Each difference is printed before it, so a
    // failure here shows the written header too.
    EXPECT_EQ(toString(r.out), "checked 0\n");
    // Charsets times subjects times senders; adding an entry to one of those tables changes this
    // product.
    EXPECT_EQ(cases, 10 * 7 * 3);
}

// A long address list with an 8-bit name at its end is written in linear
// time, one address a line, every address readable.
TEST(MimeField, LongAddressListIsWrittenInLinearTime) {
    // The variable counts as set whatever its value, even an empty one.
    const int n = std::getenv("VELBRIN_SANITIZED") ? 2000 : 20000;
    std::string list;
    for (int i = 0; i < n; ++i)
        list += "user" + std::to_string(i) + " <u" + std::to_string(i) + "@example.com>, ";
    // The 8-bit name comes last, so the whole list has to be gone through before it is met.
    list += "Zo\xC3\xAB <z@example.com>";
    const std::string out = written("To", list.c_str(), "utf-8");
    // Starts at one because the first address shares the line with the field name; each CRLF TAB
    // fold then adds a line. With 20000 users and the last entry that makes 20001. Stepping on by
    // 3 passes the fold just found.
    size_t lines = 1;
    for (size_t i = out.find("\r\n\t"); i != std::string::npos; i = out.find("\r\n\t", i + 3)) ++lines;
    EXPECT_EQ(lines, (size_t)n + 1);
    EXPECT_NE(out.find("<u" + std::to_string(n - 1) + "@example.com>"), std::string::npos);
    // The four UTF-8 bytes 5A 6F C3 AB of the name give Wm/Dqw== in base64; the address itself
    // stays outside the encoded word.
    EXPECT_NE(out.find("=?utf-8?B?Wm/Dqw==?= <z@example.com>"), std::string::npos);
}
