// Charset conversion next to glibc iconv in one run, over 4 MiB texts:
//   - UTF-8 -> UTF-16LE and back (mixed Latin, Cyrillic, CJK and ASCII);
//   - windows-1252 -> UTF-16LE and back;
//   - Shift_JIS (932) and the Korean page (949) -> UTF-16LE.
// Then the first-use cost of a page: building its tables from the packed text
// (base64, bzip2 container, parse) for a single-byte and a double-byte page.
// After the table the run prints each pair as a throughput ratio, ours / iconv
// (above 1 means faster than iconv).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "charset/CodePageData.h"
#include "charset/CodePageStore.h"
#include "charset/EncodingConvert.h"
#include "charset/HashConvert.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "runtime/LogNull.h"

namespace {

const size_t kText = 4 << 20;

// UTF-16LE text from a repeating pattern of code units.
std::vector<uint8_t> utf16Text(const std::vector<uint16_t> &pattern) {
    std::vector<uint8_t> t;
    t.reserve(kText + 64);
    uint32_t x = 12345;
    while (t.size() < kText) {
        x = x * 1103515245u + 12345u;
        uint16_t u = pattern[(x >> 8) % pattern.size()];
        t.push_back((uint8_t)(u & 0xFF));
        t.push_back((uint8_t)(u >> 8));
    }
    return t;
}

std::vector<uint8_t> ours(uint32_t from, uint32_t to, const std::vector<uint8_t> &in) {
    EncodingConvert ec;
    DataBuffer out;
    LogNull log;
    ec.EncConvert(from, to, in.data(), (uint32_t)in.size(), out, log);
    return std::vector<uint8_t>(out.getData(), out.getData() + out.getSize());
}

struct Corpus {
    std::vector<uint8_t> utf16Mixed, utf8Mixed, utf16Latin, cp1252, cp932, cp949;
};

const Corpus &corpus() {
    static const Corpus c = [] {
        Corpus k;
        std::vector<uint16_t> mixed;
        for (uint16_t u = 0x20; u < 0x7F; ++u) mixed.push_back(u), mixed.push_back(u);
        for (uint16_t u = 0xC0; u < 0x100; ++u) mixed.push_back(u);
        for (uint16_t u = 0x410; u < 0x450; ++u) mixed.push_back(u);
        for (uint16_t u = 0x4E00; u < 0x4E60; ++u) mixed.push_back(u);
        k.utf16Mixed = utf16Text(mixed);
        k.utf8Mixed = ours(1200, 65001, k.utf16Mixed);
        std::vector<uint16_t> latin;
        for (uint16_t u = 0x20; u < 0x7F; ++u) latin.push_back(u), latin.push_back(u), latin.push_back(u);
        for (uint16_t u = 0xA0; u < 0x100; ++u) latin.push_back(u);
        latin.push_back(0x20AC);
        latin.push_back(0x201C);
        k.utf16Latin = utf16Text(latin);
        k.cp1252 = ours(1200, 1252, k.utf16Latin);
        std::vector<uint16_t> jp;
        for (uint16_t u = 0x20; u < 0x7F; ++u) jp.push_back(u);
        for (uint16_t u = 0x3041; u < 0x3094; ++u) jp.push_back(u);
        for (uint16_t u = 0x30A1; u < 0x30F7; ++u) jp.push_back(u);
        for (uint16_t u : {0x65E5, 0x672C, 0x8A9E, 0x6F22, 0x5B57, 0x5927, 0x5C0F, 0x5C71, 0x5DDD})
            jp.push_back(u);
        k.cp932 = ours(1200, 932, utf16Text(jp));
        std::vector<uint16_t> ko;
        for (uint16_t u = 0x20; u < 0x7F; ++u) ko.push_back(u);
        for (uint16_t u = 0xAC00; u < 0xAD00; ++u) ko.push_back(u);
        k.cp949 = ours(1200, 949, utf16Text(ko));
        return k;
    }();
    return c;
}

void runOurs(benchmark::State &state, uint32_t from, uint32_t to, const std::vector<uint8_t> &in) {
    EncodingConvert ec;
    DataBuffer out;
    LogNull log;
    out.ensureBuffer((uint32_t)in.size() * 2 + 64);
    for (auto _ : state) {
        out.clear();
        ec.EncConvert(from, to, in.data(), (uint32_t)in.size(), out, log);
        benchmark::DoNotOptimize(out.getData());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

void runIconv(benchmark::State &state, const char *from, const char *to, const std::vector<uint8_t> &in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::vector<char> out(in.size() * 2 + 64);
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char *ip = (char *)in.data();
        size_t il = in.size();
        char *op = out.data();
        size_t ol = out.size();
        iconv(cd, &ip, &il, &op, &ol);
        benchmark::DoNotOptimize(op);
    }
    iconv_close(cd);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

// What a loader does on first use of a page: a fresh table from the packed text.
void buildPage(benchmark::State &state, int page, bool fromUnicode) {
    const PackedCodePage *packed = findPackedCodePage(page);
    LogNull log;
    for (auto _ : state) {
        StringBuffer joined;
        for (int i = 0; i < packed->numPieces; ++i) joined.append(packed->pieces[i]);
        HashConvert t;
        t.initHash(page == 932 ? 4919 : 283);
        unpackTableText(joined.getString(), t, fromUnicode, log);
        benchmark::DoNotOptimize(t.numBuckets());
    }
}

}  // namespace

int main(int argc, char **argv) {
    const Corpus &c = corpus();
    auto reg = [](const char *name, auto fn) {
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond);
    };
    reg("utf8-utf16/ours", [&](benchmark::State &s) { runOurs(s, 65001, 1200, c.utf8Mixed); });
    reg("utf8-utf16/iconv", [&](benchmark::State &s) { runIconv(s, "UTF-8", "UTF-16LE", c.utf8Mixed); });
    reg("utf16-utf8/ours", [&](benchmark::State &s) { runOurs(s, 1200, 65001, c.utf16Mixed); });
    reg("utf16-utf8/iconv", [&](benchmark::State &s) { runIconv(s, "UTF-16LE", "UTF-8", c.utf16Mixed); });
    reg("1252-utf16/ours", [&](benchmark::State &s) { runOurs(s, 1252, 1200, c.cp1252); });
    reg("1252-utf16/iconv", [&](benchmark::State &s) { runIconv(s, "CP1252", "UTF-16LE", c.cp1252); });
    reg("utf16-1252/ours", [&](benchmark::State &s) { runOurs(s, 1200, 1252, c.utf16Latin); });
    reg("utf16-1252/iconv", [&](benchmark::State &s) { runIconv(s, "UTF-16LE", "CP1252", c.utf16Latin); });
    reg("932-utf16/ours", [&](benchmark::State &s) { runOurs(s, 932, 1200, c.cp932); });
    reg("932-utf16/iconv", [&](benchmark::State &s) { runIconv(s, "CP932", "UTF-16LE", c.cp932); });
    reg("949-utf16/ours", [&](benchmark::State &s) { runOurs(s, 949, 1200, c.cp949); });
    reg("949-utf16/iconv", [&](benchmark::State &s) { runIconv(s, "CP949", "UTF-16LE", c.cp949); });
    benchmark::RegisterBenchmark("first-use/1252 to-Unicode", [](benchmark::State &s) {
        buildPage(s, 1252, false);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("first-use/1252 from-Unicode", [](benchmark::State &s) {
        buildPage(s, 1252, true);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("first-use/932 to-Unicode", [](benchmark::State &s) {
        buildPage(s, 932, false);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("first-use/932 from-Unicode", [](benchmark::State &s) {
        buildPage(s, 932, true);
    })->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nthroughput ratio, ours / iconv:\n");
    const char *pairs[][3] = {{"UTF-8 -> UTF-16", "utf8-utf16/ours", "utf8-utf16/iconv"},
                              {"UTF-16 -> UTF-8", "utf16-utf8/ours", "utf16-utf8/iconv"},
                              {"1252 -> UTF-16", "1252-utf16/ours", "1252-utf16/iconv"},
                              {"UTF-16 -> 1252", "utf16-1252/ours", "utf16-1252/iconv"},
                              {"932 -> UTF-16", "932-utf16/ours", "932-utf16/iconv"},
                              {"949 -> UTF-16", "949-utf16/ours", "949-utf16/iconv"}};
    for (auto &p : pairs)
        if (double r = reporter.ratio(p[1], p[2])) std::printf("  %-16s %.2f\n", p[0], r);
    return 0;
}
