// MIME parse and re-serialise throughput, side by side with GMime and with
// Python's email package, on (a) one ~30 MB message with eight base64
// attachments and a quoted-printable HTML body and (b) a few hundred
// generated messages of 2-100 KB in mixed charsets and encodings.
//
// Each side parses the bytes, decodes every leaf body, and writes the whole
// message back as MIME text. Ours writes with the header writer and the
// body encoders; GMime writes its tree; Python runs message_from_bytes with
// the default policy, walk() + get_content() and as_bytes(). All sides are
// timed on the wall clock over the same number of passes (Python's script
// times its own loop, after reading the files). Before timing, the three must
// find the same number of leaf parts and the same decoded body bytes.
#include <gmime/gmime.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "charset/_vlCharset.h"
#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "mime/MimeMessage2.h"
#include "runtime/LogNull.h"

namespace {

using Msg = std::string;

// Appends whole words until s holds at least n bytes, so the result can run past n by up to 10
// bytes: "quarterly" and a CRLF add 11. With latin set, all 12 words are drawn from; otherwise the
// first 8, which are plain ASCII.
std::string randomText(std::mt19937 &g, size_t n, bool latin) {
    // The last two words are split into two literals because a hex escape takes every hex digit
    // that follows: the b and e of "ber" would otherwise join the \xBC before them.
    static const char *words[] = {"alpha",
                                  "beta",
                                  "gamma",
                                  "delta",
                                  "report",
                                  "meeting",
                                  "quarterly",
                                  "numbers",
                                  "caf\xC3\xA9",
                                  "na\xC3\xAFve",
                                  "\xC3\xBC"
                                  "ber",
                                  "stra\xC3\x9F"
                                  "e"};
    std::string s;
    while (s.size() < n) {
        s += words[g() % (latin ? 12 : 8)];
        s += (g() % 12 == 0) ? "\r\n" : " ";
    }
    return s;
}

std::string b64(const std::string &data) {
    StringBuffer out;
    ContentCoding cc;
    cc.encodeBase64(data.data(), (uint32_t)data.size(), out);
    return out.getString();
}

std::string qp(const std::string &data) {
    StringBuffer out;
    ContentCoding cc;
    cc.encodeQuotedPrintable(data.data(), (uint32_t)data.size(), out);
    return out.getString();
}

std::string randomBinary(std::mt19937 &g, size_t n) {
    std::string s(n, '\0');
    for (auto &c : s) c = (char)(g() & 0xFF);
    return s;
}

// Has 9 leaves: the HTML body and eight attachments. Each attachment is 2,800,000 random bytes, or
// 3,733,336 base64 characters before line breaks, so the eight make up nearly 30 MB. The fixed
// seed gives the same message in every run.
Msg bigMessage() {
    std::mt19937 g(30);
    std::string html = "<html><body>" + randomText(g, 1000000, true) + "</body></html>";
    Msg m =
        "From: \"Sender\" <s@example.com>\r\nTo: r@example.org\r\nSubject: =?utf-8?Q?Big_r=C3=A9port?=\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"OUTER\"\r\n\r\n--OUTER\r\n"
        "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
        qp(html) + "\r\n";
    for (int i = 0; i < 8; ++i)
        m += "--OUTER\r\nContent-Type: application/octet-stream; name=\"part" + std::to_string(i) +
             ".bin\"\r\nContent-Disposition: attachment; filename=\"part" + std::to_string(i) +
             ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64(randomBinary(g, 2800000)) + "\r\n";
    return m + "--OUTER--\r\n";
}

std::vector<Msg> manyMessages() {
    std::mt19937 g(5000);
    std::vector<Msg> v;
    for (int i = 0; i < 400; ++i) {
        // Between 2,000 and 99,999. Half goes to the text and a third to the attachment, which
        // base64 grows by 4/3: a size of 9,000 gives about 4,500 bytes of text and 3,000
        // attachment bytes, written as 4,000 characters before line breaks.
        size_t size = 2000 + g() % 98000;
        std::string text = randomText(g, size / 2, true);
        Msg m =
            "From: =?utf-8?Q?J=C3=BCrgen?= <j@example.de>\r\nTo: \"Doe, John\" <jd@example.com>, "
            "b@example.org\r\nSubject: Message " +
            std::to_string(i) +
            " =?iso-8859-1?Q?caf=E9?=\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b" +
            std::to_string(i) + "\"\r\n\r\n--b" + std::to_string(i) + "\r\n";
        if (g() % 2)
            m += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
                 "quoted-printable\r\n\r\n" +
                 qp(text) + "\r\n";
        else
            m += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                 b64(text) + "\r\n";
        m += "--b" + std::to_string(i) +
             "\r\nContent-Type: application/pdf; name=\"doc.pdf\"\r\nContent-Disposition: attachment; "
             "filename*=utf-8''r%C3%A9sum%C3%A9.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             b64(randomBinary(g, size / 3)) + "\r\n--b" + std::to_string(i) + "--\r\n";
        v.push_back(m);
    }
    return v;
}

const Msg &big() {
    static Msg m = bigMessage();
    return m;
}

const std::vector<Msg> &many() {
    static std::vector<Msg> v = manyMessages();
    return v;
}

size_t totalSize(const std::vector<Msg> &v) {
    size_t n = 0;
    for (const Msg &m : v) n += m.size();
    return n;
}

// ---------------------------------------------------------------- ours

void writeNode(MimeMessage2 &node, StringBuffer &out, LogNull &log) {
    // The header names the transfer encoding, so the body written below has to use that same one.
    node.getMimeHeaderText(out, log);
    out.append("\r\n\r\n");
    // A container writes its children and no body of its own. With boundary b7 and two parts the
    // output is --b7, part, --b7, part, --b7--, each starting on its own line; a nested container
    // recurses with its own boundary.
    if (node.getNumParts() > 0) {
        StringBuffer b;
        node.getBoundary(b);
        for (int i = 0; i < node.getNumParts(); ++i) {
            out.append("--");
            out.appendSb(b);
            out.append("\r\n");
            writeNode(*node.getPart(i), out, log);
            // This CRLF belongs to the delimiter that follows, not to the part. It puts the
            // delimiter at the start of a line even when the body has no line break at its end.
            out.append("\r\n");
        }
        out.append("--");
        out.appendSb(b);
        out.append("--\r\n");
        return;
    }
    // getBodyDb gives the decoded bytes, which is why they are encoded again here; countLeaves
    // relies on the same thing for its sizes.
    const DataBuffer &body = node.getBodyDb();
    ContentCoding cc;
    StringBuffer te;
    node.getTransferEncodingSb(te);
    if (te.equalsIgnoreCase("base64"))
        cc.encodeBase64(body.getData(), body.getSize(), out);
    else if (te.equalsIgnoreCase("quoted-printable"))
        cc.encodeQuotedPrintable(body.getData(), body.getSize(), out);
    else
        out.appendN(body.getData(), body.getSize());
}

// Leaf parts and their decoded bytes, for the check.
struct Census {
    uint64_t leaves = 0, bytes = 0;
    bool operator==(const Census &o) const { return leaves == o.leaves && bytes == o.bytes; }
};

// Only nodes without parts count, matching the other two sides, which skip multiparts. A message
// that is not multipart counts as one leaf.
void countLeaves(MimeMessage2 &node, Census &c) {
    if (node.getNumParts() > 0) {
        for (int i = 0; i < node.getNumParts(); ++i) countLeaves(*node.getPart(i), c);
        return;
    }
    c.leaves++;
    c.bytes += node.getBodyDb().getSize();
}

// One whole pass for one message. The timed runs leave census null, so counting is not charged to
// our side; the check passes one and counts after writing.
void oursOne(const Msg &m, Census *census = nullptr) {
    LogNull log;
    DataBuffer db;
    db.borrowData(m.data(), (uint32_t)m.size());
    MimeMessage2 node;
    node.loadMimeDb(db, log);
    StringBuffer out;
    out.expectNumBytes((uint32_t)m.size() + 4096);
    writeNode(node, out, log);
    RatioReporter::keep(out.getSize());
    if (census) countLeaves(node, *census);
}

// ---------------------------------------------------------------- GMime

void decodePart(GMimeObject *parent, GMimeObject *part, gpointer data) {
    // Called for each object in the tree; multiparts are not GMimeParts and are passed over.
    if (!GMIME_IS_PART(part)) return;
    // The wrapper still belongs to the part, so it is not released here. It is null for a part
    // with no content.
    GMimeDataWrapper *w = g_mime_part_get_content(GMIME_PART(part));
    if (!w) return;
    // Writing through the wrapper undoes the transfer encoding. The null stream drops the bytes
    // but keeps count of them, so the decoding is done in full without a buffer to hold it, and
    // the length is the decoded size.
    GMimeStream *sink = g_mime_stream_null_new();
    g_mime_data_wrapper_write_to_stream(w, sink);
    if (Census *c = static_cast<Census *>(data)) {
        c->leaves++;
        c->bytes += (uint64_t)g_mime_stream_length(sink);
    }
    g_object_unref(sink);
}

void gmimeOne(const Msg &m, Census *census = nullptr) {
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(m.data(), m.size());
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *msg = g_mime_parser_construct_message(parser, nullptr);
    // The message keeps its own references to what it needs of the stream, so both can be released
    // before it is walked.
    g_object_unref(parser);
    g_object_unref(stream);
    if (!msg) return;
    g_mime_message_foreach(msg, decodePart, census);
    GMimeStream *out = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(msg), nullptr, out);
    RatioReporter::keep(g_mime_stream_length(out));
    g_object_unref(out);
    g_object_unref(msg);
}

// ---------------------------------------------------------------- Python

// Runs REPS passes and prints their total time; with REPS 0, one pass printing the leaf census.
const char *kPython = R"PY(
import email, sys, time
from email import policy
paths = sys.argv[2:]
reps = int(sys.argv[1])
datas = [open(p, 'rb').read() for p in paths]
if reps == 0:
    leaves = size = 0
    for d in datas:
        m = email.message_from_bytes(d, policy=policy.default)
        for part in m.walk():
            if not part.is_multipart():
                leaves += 1
                size += len(part.get_payload(decode=True) or b'')
    print(leaves, size)
    sys.exit(0)
t = time.perf_counter()
for _ in range(reps):
    for d in datas:
        m = email.message_from_bytes(d, policy=policy.default)
        for part in m.walk():
            if not part.is_multipart():
                part.get_content()
        m.as_bytes()
print(time.perf_counter() - t)
)PY";

// Writes the script and one file per message once; each run() then starts a fresh python3 process
// over those files.
struct Python {
    RatioReporter &rr;
    std::string command;
    Python(RatioReporter &r, const std::vector<Msg> &msgs, const std::string &tag) : rr(r) {
        const std::string script = rr.tempDir() + "/bench.py";
        if (FILE *f = std::fopen(script.c_str(), "wb")) {
            std::fputs(kPython, f);
            std::fclose(f);
        }
        std::string args;
        for (size_t i = 0; i < msgs.size(); ++i) {
            std::string p = rr.tempDir() + "/" + tag + std::to_string(i) + ".eml";
            if (FILE *f = std::fopen(p.c_str(), "wb")) {
                std::fwrite(msgs[i].data(), 1, msgs[i].size(), f);
                std::fclose(f);
            }
            args += " '" + p + "'";
        }
        // The script takes the pass count as its first argument and the paths after it, so command
        // and tail are kept apart and run() puts the number between them, as in python3 'bench.py'
        // 0 'big0.eml' (folders left out).
        command = "python3 '" + script + "' ";
        tail = args;
    }
    std::string tail;
    // With reps 0 the text holds the leaf count and byte total, otherwise the seconds taken. It is
    // empty when the process cannot be started, which the check reports as a failure. stderr is
    // joined in so that a traceback shows up in the check's message.
    std::string run(uint64_t reps) const {
        std::string out;
        FILE *p = popen((command + std::to_string(reps) + tail + " 2>&1").c_str(), "r");
        if (!p) return out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
        return out;
    }
};

}  // namespace

int main(int argc, char **argv) {
    g_mime_init();
    RatioReporter rr("mime", argc, argv);
    rr.setting("parse + decode every leaf + write back; wall time of the same passes on every side");
    const std::vector<Msg> bigOne = {big()};
    for (const auto &set : {std::make_pair(std::string("one 30 MB message"), &bigOne),
                            std::make_pair(std::string("400 messages of 2-100 KB"), &many())}) {
        const std::vector<Msg> &msgs = *set.second;
        // The prefix is chosen by comparing the label's text, so this literal must stay the same
        // as the one in the list above.
        Python py(rr, msgs, set.first == "one 30 MB message" ? "big" : "many");
        auto ours = [&] {
            for (const Msg &m : msgs) oursOne(m);
        };
        auto gmime = [&] {
            for (const Msg &m : msgs) gmimeOne(m);
        };
        auto check = [&]() -> std::string {
            // a and b gather the whole set: the big message should give 9 leaves, the 400 messages
            // 800, two each.
            Census a, b;
            for (const Msg &m : msgs) oursOne(m, &a);
            for (const Msg &m : msgs) gmimeOne(m, &b);
            if (!(a == b)) return "GMime finds other leaves or decoded sizes";
            unsigned long leaves = 0, bytes = 0;
            const std::string census = py.run(0);
            if (std::sscanf(census.c_str(), "%lu %lu", &leaves, &bytes) != 2)
                return "python3 failed: " + census.substr(0, 200);
            // The script's census uses get_payload(decode=True), which undoes the transfer
            // encoding but leaves the charset alone, so its sizes can be compared with ours.
            if (leaves != a.leaves || bytes != a.bytes) return "Python finds other leaves or decoded sizes";
            return "";
        };
        rr.compare(set.first + " vs GMime", ours, gmime, check);
        // One pass is the whole set, as one rep is in the script, so n means the same number of
        // messages on both sides.
        auto oursTimed = [&](uint64_t n) {
            const auto t0 = std::chrono::steady_clock::now();
            for (uint64_t i = 0; i < n; ++i) ours();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        auto pyTimed = [&](uint64_t n) { return std::atof(py.run(n).c_str()); };
        rr.compareTimed(set.first + " vs Python email", oursTimed, pyTimed, check);
    }
    return rr.finish();
}
