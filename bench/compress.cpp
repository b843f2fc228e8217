// Inflate, deflate (levels 1, 6, 9: speed and size) and bzip2 decoding, each
// side by side with zlib or libbz2 on the same data in one run. Ratios are
// ours / anchor of the throughput (above 1 is faster), and of the size.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "compress/InflateState.h"
#include "compress/VelbrinBzip2.h"
#include "compress/VelbrinDeflate.h"
#include "compress/ZeeStream.h"
#include "core/DataBuffer.h"
#include "runtime/LogNull.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A fixed-seed text of words and header-like lines, like mail.
Bytes makeText(size_t n) {
    static const char *words[] = {"the",    "message", "Subject:", "From:", "mailbox", "INBOX", "flags",
                                  "\\Seen", "UID",     "FETCH",    "body",  "of",      "to",    "and",
                                  "a",      "\r\n",    "2026",     "Dec",   "Re:",     "="};
    std::mt19937 gen(42);
    Bytes b;
    b.reserve(n + 32);
    while (b.size() < n) {
        const char *w = words[gen() % 20];
        b.insert(b.end(), w, w + std::strlen(w));
        b.push_back(' ');
    }
    b.resize(n);
    return b;
}

// Bytes of executable code and data: the library images on the machine,
// or a structured synthetic stand-in when none can be read.
Bytes makeBinary(size_t n) {
    Bytes b;
    const char *files[] = {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                           "/usr/bin/cmake", "/usr/bin/python3"};
    for (const char *f : files) {
        FILE *fp = std::fopen(f, "rb");
        if (!fp) continue;
        uint8_t buf[65536];
        size_t k;
        while (b.size() < n && (k = std::fread(buf, 1, sizeof buf, fp)) > 0) b.insert(b.end(), buf, buf + k);
        std::fclose(fp);
        if (b.size() >= n) break;
    }
    std::mt19937 gen(7);
    while (b.size() < n) b.push_back(static_cast<uint8_t>((b.size() * 13) ^ (gen() & 0x0F)));
    b.resize(n);
    return b;
}

Bytes makeRandom(size_t n) {
    std::mt19937_64 gen(99);
    Bytes b(n);
    for (auto &x : b) x = static_cast<uint8_t>(gen() >> 56);
    return b;
}

const size_t kCorpusSize = 8u << 20;

const std::map<std::string, Bytes> &corpora() {
    static std::map<std::string, Bytes> c = {{"text", makeText(kCorpusSize)},
                                             {"binary", makeBinary(kCorpusSize)},
                                             {"random", makeRandom(kCorpusSize / 2)}};
    return c;
}

Bytes zlibDeflateRaw(const Bytes &in, int level) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&zs, in.size()) + 64);
    zs.next_in = const_cast<Bytes::value_type *>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Our compressor driven like the whole-source compressor: 32 KB input pieces.
size_t oursDeflateRaw(const Bytes &in, int level, Bytes &out) {
    ZeeStream zs;
    zs.initDeflate(level, false);
    size_t pos = 0, outPos = 0;
    bool finished = false;
    do {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(32768, in.size() - pos));
        zs.nextIn = in.data() + pos;
        zs.availIn = n;
        pos += n;
        while (zs.availIn > 0) {
            zs.nextOut = out.data() + outPos;
            zs.availOut = static_cast<uint32_t>(std::min<size_t>(32768, out.size() - outPos));
            zs.deflate(false, finished);
            outPos = static_cast<size_t>(zs.nextOut - out.data());
        }
    } while (pos < in.size());
    zs.nextIn = nullptr;
    zs.availIn = 0;
    while (!finished) {
        zs.nextOut = out.data() + outPos;
        zs.availOut = static_cast<uint32_t>(std::min<size_t>(32768, out.size() - outPos));
        if (!zs.deflate(true, finished)) break;
        outPos = static_cast<size_t>(zs.nextOut - out.data());
    }
    return outPos;
}

struct Sink {
    uint8_t *p;
};

bool copySink(void *ctx, const uint8_t *d, uint32_t n) {
    Sink *s = static_cast<Sink *>(ctx);
    std::memcpy(s->p, d, n);
    s->p += n;
    return true;
}

std::map<std::string, Bytes> &compressedCache() {
    static std::map<std::string, Bytes> m;
    return m;
}

const Bytes &zlibL6(const std::string &name) {
    auto &m = compressedCache();
    auto it = m.find(name);
    if (it != m.end()) return it->second;
    return m[name] = zlibDeflateRaw(corpora().at(name), 6);
}

void inflateOurs(benchmark::State &state, std::string name) {
    const Bytes &plain = corpora().at(name);
    const Bytes &comp = zlibL6(name);
    Bytes out(plain.size());
    for (auto _ : state) {
        InflateState st;
        st.state = InflateState::BlockHeader;
        Sink sink = {out.data()};
        uint32_t left;
        st.decode(comp.data(), static_cast<uint32_t>(comp.size()), &left, copySink, &sink);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}

void inflateZlib(benchmark::State &state, std::string name) {
    const Bytes &plain = corpora().at(name);
    const Bytes &comp = zlibL6(name);
    Bytes out(plain.size());
    for (auto _ : state) {
        z_stream zs;
        std::memset(&zs, 0, sizeof zs);
        inflateInit2(&zs, -15);
        zs.next_in = const_cast<Bytes::value_type *>(comp.data());
        zs.avail_in = static_cast<uInt>(comp.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        inflate(&zs, Z_FINISH);
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}

std::map<std::string, double> g_sizes;

void deflateOurs(benchmark::State &state, std::string name, int level) {
    const Bytes &plain = corpora().at(name);
    Bytes out(plain.size() + plain.size() / 8 + 4096);
    size_t n = 0;
    for (auto _ : state) {
        n = oursDeflateRaw(plain, level, out);
        benchmark::DoNotOptimize(out.data());
    }
    g_sizes["ours/" + name + "/" + std::to_string(level)] = static_cast<double>(n);
    state.counters["size"] = static_cast<double>(n);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}

void deflateZlib(benchmark::State &state, std::string name, int level) {
    const Bytes &plain = corpora().at(name);
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&zs, plain.size()) + 64);
    deflateEnd(&zs);
    size_t n = 0;
    for (auto _ : state) {
        std::memset(&zs, 0, sizeof zs);
        deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        zs.next_in = const_cast<Bytes::value_type *>(plain.data());
        zs.avail_in = static_cast<uInt>(plain.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, Z_FINISH);
        n = zs.total_out;
        deflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    g_sizes["zlib/" + name + "/" + std::to_string(level)] = static_cast<double>(n);
    state.counters["size"] = static_cast<double>(n);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}

const Bytes &bz2Of(const std::string &name, int level) {
    static std::map<std::string, Bytes> m;
    std::string key = name + std::to_string(level);
    auto it = m.find(key);
    if (it != m.end()) return it->second;
    const Bytes &plain = corpora().at(name);
    Bytes out(plain.size() + plain.size() / 50 + 1024);
    unsigned int len = static_cast<unsigned int>(out.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &len,
                             const_cast<char *>(reinterpret_cast<const char *>(plain.data())),
                             static_cast<unsigned int>(plain.size()), level, 0, 0);
    out.resize(len);
    return m[key] = out;
}

void bunzipOurs(benchmark::State &state, std::string name, int level) {
    const Bytes &plain = corpora().at(name);
    const Bytes &comp = bz2Of(name, level);
    Bytes out(plain.size() + 16);
    for (auto _ : state) {
        uint32_t len = static_cast<uint32_t>(out.size());
        VelbrinBzip2::bufToBufDecompress(out.data(), &len, comp.data(), static_cast<uint32_t>(comp.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}

void bunzipLib(benchmark::State &state, std::string name, int level) {
    const Bytes &plain = corpora().at(name);
    const Bytes &comp = bz2Of(name, level);
    Bytes out(plain.size() + 16);
    for (auto _ : state) {
        unsigned int len = static_cast<unsigned int>(out.size());
        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char *>(out.data()), &len,
                                   const_cast<char *>(reinterpret_cast<const char *>(comp.data())),
                                   static_cast<unsigned int>(comp.size()), 0, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}

// Connection-style use: 16 KB chunks, each compressed with a full flush and
// decoded piece by piece, over the first 4 MB of the text.
const size_t kChunkSize = 16384;
const size_t kChunkedBytes = 4u << 20;

void chunkedOurs(benchmark::State &state) {
    const Bytes &plain = corpora().at("text");
    LogNull log;
    for (auto _ : state) {
        VelbrinDeflate tx, rx;
        DataBuffer header, back;
        tx.beginCompress(header, log);
        bool first = true;
        for (size_t pos = 0; pos < kChunkedBytes; pos += kChunkSize) {
            DataBuffer in, out, dec;
            in.append(plain.data() + pos, static_cast<uint32_t>(kChunkSize));
            if (first) out.append(header.getData(), header.getSize());
            tx.moreCompress(in, out, log, nullptr);
            if (first)
                rx.beginDecompress(true, out, dec, log, nullptr);
            else
                rx.moreDecompress(out, dec, log, nullptr);
            first = false;
            benchmark::DoNotOptimize(dec.getData());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunkedBytes));
}

void chunkedZlib(benchmark::State &state) {
    const Bytes &plain = corpora().at("text");
    Bytes out(kChunkSize * 2 + 1024), dec(kChunkSize + 1024);
    for (auto _ : state) {
        z_stream tx, rx;
        std::memset(&tx, 0, sizeof tx);
        std::memset(&rx, 0, sizeof rx);
        deflateInit(&tx, 6);
        inflateInit(&rx);
        for (size_t pos = 0; pos < kChunkedBytes; pos += kChunkSize) {
            tx.next_in = const_cast<Bytes::value_type *>(plain.data() + pos);
            tx.avail_in = static_cast<uInt>(kChunkSize);
            tx.next_out = out.data();
            tx.avail_out = static_cast<uInt>(out.size());
            deflate(&tx, Z_FULL_FLUSH);
            rx.next_in = out.data();
            rx.avail_in = static_cast<uInt>(out.size() - tx.avail_out);
            rx.next_out = dec.data();
            rx.avail_out = static_cast<uInt>(dec.size());
            inflate(&rx, Z_SYNC_FLUSH);
            benchmark::DoNotOptimize(dec.data());
        }
        deflateEnd(&tx);
        inflateEnd(&rx);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunkedBytes));
}

const char *kNames[] = {"text", "binary", "random"};
const int kLevels[] = {1, 6, 9};

}  // namespace

int main(int argc, char **argv) {
    for (const char *n : kNames) {
        benchmark::RegisterBenchmark((std::string("inflate/ours/") + n).c_str(), inflateOurs, std::string(n))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("inflate/zlib/") + n).c_str(), inflateZlib, std::string(n))
            ->Unit(benchmark::kMillisecond);
    }
    for (const char *n : kNames)
        for (int lv : kLevels) {
            std::string tail = std::string(n) + "/" + std::to_string(lv);
            benchmark::RegisterBenchmark(("deflate/ours/" + tail).c_str(), deflateOurs, std::string(n), lv)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("deflate/zlib/" + tail).c_str(), deflateZlib, std::string(n), lv)
                ->Unit(benchmark::kMillisecond);
        }
    for (const char *n : {"text", "binary"})
        for (int lv : {1, 9}) {
            std::string tail = std::string(n) + "/" + std::to_string(lv);
            benchmark::RegisterBenchmark(("bunzip2/ours/" + tail).c_str(), bunzipOurs, std::string(n), lv)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("bunzip2/libbz2/" + tail).c_str(), bunzipLib, std::string(n), lv)
                ->Unit(benchmark::kMillisecond);
        }
    benchmark::RegisterBenchmark("chunked/ours/text", chunkedOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("chunked/zlib/text", chunkedZlib)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nthroughput ratio, ours / anchor (above 1: ours faster; time ratio is its inverse):\n");
    for (const char *n : kNames) {
        double r = reporter.ratio(std::string("inflate/ours/") + n, std::string("inflate/zlib/") + n);
        if (r > 0) std::printf("  inflate  %-7s          speed %.2f  (time %.2fx zlib)\n", n, r, 1 / r);
    }
    for (const char *n : kNames)
        for (int lv : kLevels) {
            std::string tail = std::string(n) + "/" + std::to_string(lv);
            double r = reporter.ratio("deflate/ours/" + tail, "deflate/zlib/" + tail);
            double so = g_sizes["ours/" + tail], sz = g_sizes["zlib/" + tail];
            if (r > 0 && sz > 0)
                std::printf("  deflate  %-7s level %d  speed %.2f  (time %.2fx zlib)  size %.4f of zlib\n", n,
                            lv, r, 1 / r, so / sz);
        }
    for (const char *n : {"text", "binary"})
        for (int lv : {1, 9}) {
            std::string tail = std::string(n) + "/" + std::to_string(lv);
            double r = reporter.ratio("bunzip2/ours/" + tail, "bunzip2/libbz2/" + tail);
            if (r > 0)
                std::printf("  bunzip2  %-7s -%d       speed %.2f  (time %.2fx libbz2)\n", n, lv, r, 1 / r);
        }
    double rc = reporter.ratio("chunked/ours/text", "chunked/zlib/text");
    if (rc > 0)
        std::printf(
            "  16 KB full-flush chunks, compress + decode: speed %.2f  (time %.2fx zlib; ours codes chunks "
            "with the fast strategy, zlib at level 6)\n",
            rc, 1 / rc);
    return 0;
}
