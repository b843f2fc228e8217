// MIME parse and re-serialise throughput, side by side with GMime and with
// Python's email package, on (a) one ~30 MB message with eight base64
// attachments and a quoted-printable HTML body and (b) a few hundred
// generated messages of 2-100 KB in mixed charsets and encodings.
//
// Each side parses the bytes, decodes every leaf body, and writes the whole
// message back as MIME text. Ours writes with the header writer and the
// body encoders; GMime writes its tree; Python runs message_from_bytes with
// the default policy, walk() + get_content() and as_bytes().
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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

std::string randomText(std::mt19937 &g, size_t n, bool latin) {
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
    node.getMimeHeaderText(out, log);
    out.append("\r\n\r\n");
    if (node.getNumParts() > 0) {
        StringBuffer b;
        node.getBoundary(b);
        for (int i = 0; i < node.getNumParts(); ++i) {
            out.append("--");
            out.appendSb(b);
            out.append("\r\n");
            writeNode(*node.getPart(i), out, log);
            out.append("\r\n");
        }
        out.append("--");
        out.appendSb(b);
        out.append("--\r\n");
        return;
    }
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

void oursOne(const Msg &m) {
    LogNull log;
    DataBuffer db;
    db.borrowData(m.data(), (uint32_t)m.size());
    MimeMessage2 node;
    node.loadMimeDb(db, log);
    StringBuffer out;
    out.expectNumBytes((uint32_t)m.size() + 4096);
    writeNode(node, out, log);
    benchmark::DoNotOptimize(out.getSize());
}

// ---------------------------------------------------------------- GMime

void decodePart(GMimeObject *parent, GMimeObject *part, gpointer) {
    if (!GMIME_IS_PART(part)) return;
    GMimeDataWrapper *w = g_mime_part_get_content(GMIME_PART(part));
    if (!w) return;
    GMimeStream *sink = g_mime_stream_null_new();
    g_mime_data_wrapper_write_to_stream(w, sink);
    g_object_unref(sink);
}

void gmimeOne(const Msg &m) {
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(m.data(), m.size());
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!msg) return;
    g_mime_message_foreach(msg, decodePart, nullptr);
    GMimeStream *out = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(msg), nullptr, out);
    benchmark::DoNotOptimize(g_mime_stream_length(out));
    g_object_unref(out);
    g_object_unref(msg);
}

// ---------------------------------------------------------------- Python

const char *kPython = R"PY(
import email, sys, time
from email import policy
paths = sys.argv[2:]
reps = int(sys.argv[1])
datas = [open(p, 'rb').read() for p in paths]
best = None
for _ in range(reps):
    t = time.perf_counter()
    for d in datas:
        m = email.message_from_bytes(d, policy=policy.default)
        for part in m.walk():
            if not part.is_multipart():
                part.get_content()
        m.as_bytes()
    e = time.perf_counter() - t
    best = e if best is None or e < best else best
print(best)
)PY";

std::string tempDir() {
    static std::string dir;
    if (dir.empty()) {
        std::error_code ec;
        std::filesystem::path d = std::filesystem::temp_directory_path(ec) / "velbrin-bench-mime";
        std::filesystem::create_directories(d, ec);
        dir = d.string();
    }
    return dir;
}

std::string writeFiles(const std::vector<Msg> &msgs, const std::string &tag) {
    std::string args;
    for (size_t i = 0; i < msgs.size(); ++i) {
        std::string p = tempDir() + "/" + tag + std::to_string(i) + ".eml";
        FILE *f = std::fopen(p.c_str(), "wb");
        if (!f) continue;
        std::fwrite(msgs[i].data(), 1, msgs[i].size(), f);
        std::fclose(f);
        args += " " + p;
    }
    return args;
}

// Best time of a few repetitions, in seconds; negative when Python is missing.
double pythonSeconds(const std::vector<Msg> &msgs, const std::string &tag) {
    std::string script = tempDir() + "/bench.py";
    if (FILE *f = std::fopen(script.c_str(), "wb")) {
        std::fputs(kPython, f);
        std::fclose(f);
    }
    std::string cmd = "python3 " + script + " 3" + writeFiles(msgs, tag);
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    double s = -1;
    if (std::fscanf(p, "%lf", &s) != 1) s = -1;
    pclose(p);
    return s;
}

void runSet(benchmark::State &state, const std::vector<Msg> &msgs, void (*one)(const Msg &)) {
    for (auto _ : state)
        for (const Msg &m : msgs) one(m);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)totalSize(msgs));
}

void pythonSet(benchmark::State &state, const std::vector<Msg> &msgs, const std::string &tag) {
    static std::map<std::string, double> cache;
    if (!cache.count(tag)) cache[tag] = pythonSeconds(msgs, tag);
    const double s = cache[tag];
    for (auto _ : state) {
        if (s <= 0) {
            state.SkipWithError("python3 not available");
            break;
        }
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)totalSize(msgs));
}

std::vector<Msg> bigSet() {
    return {big()};
}

}  // namespace

int main(int argc, char **argv) {
    g_mime_init();
    static std::vector<Msg> bigOne = bigSet();
    benchmark::RegisterBenchmark("mime/ours/big", [](benchmark::State &s) {
        runSet(s, bigOne, oursOne);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("mime/gmime/big", [](benchmark::State &s) {
        runSet(s, bigOne, gmimeOne);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("mime/python/big", [](benchmark::State &s) { pythonSet(s, bigOne, "big"); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("mime/ours/many", [](benchmark::State &s) {
        runSet(s, many(), oursOne);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("mime/gmime/many", [](benchmark::State &s) {
        runSet(s, many(), gmimeOne);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("mime/python/many",
                                 [](benchmark::State &s) { pythonSet(s, many(), "many"); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nparse + decode + re-serialise throughput, ours / anchor (above 1: ours faster):\n");
    for (const char *set : {"big", "many"})
        for (const char *anchor : {"gmime", "python"}) {
            std::string a = std::string("mime/") + anchor + "/" + set;
            if (std::string(anchor) == "python") a += "/iterations:1/manual_time";
            double r = reporter.ratio(std::string("mime/ours/") + set, a);
            if (r > 0) std::printf("  %-5s vs %-7s %.2f  (time %.2fx %s)\n", set, anchor, r, 1 / r, anchor);
        }
    return 0;
}
