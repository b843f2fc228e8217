// The byte buffer's appends and the three-form text's conversions next to their
// anchors in one run:
//   - appending a whole message in 16 KiB pieces (how literals arrive) to a
//     DataBuffer and to a std::vector<uint8_t>;
//   - UTF-8 to UTF-16 and back through XString, and the same with glibc iconv.
// After the table the run prints each pair as a throughput ratio, ours / anchor.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/DataBuffer.h"
#include "core/XString.h"

namespace {

const size_t kPiece = 16384;

void appendOurs(benchmark::State &state) {
    const size_t total = size_t(state.range(0)) << 20;
    std::vector<uint8_t> piece(kPiece, 0x5A);
    for (auto _ : state) {
        DataBuffer db;
        for (size_t done = 0; done < total; done += kPiece) db.append(piece.data(), uint32_t(kPiece));
        benchmark::DoNotOptimize(db.getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

void appendVector(benchmark::State &state) {
    const size_t total = size_t(state.range(0)) << 20;
    std::vector<uint8_t> piece(kPiece, 0x5A);
    for (auto _ : state) {
        std::vector<uint8_t> v;
        for (size_t done = 0; done < total; done += kPiece) v.insert(v.end(), piece.begin(), piece.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

// About 8 MiB of mixed text: ASCII words, Latin-1, CJK and emoji.
const std::string &mixedText() {
    static std::string text;
    if (text.empty()) {
        const char *parts[] = {"Subject: weekly report ", "caf\xC3\xA9 cr\xC3\xA8me ",
                               "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ", "\xF0\x9F\x98\x80 ",
                               "plain ascii text, more of it. "};
        size_t k = 0;
        while (text.size() < (8u << 20)) text += parts[k++ % 5];
    }
    return text;
}

void toUtf16Ours(benchmark::State &state) {
    const std::string &text = mixedText();
    for (auto _ : state) {
        XString x;
        x.setFromUtf8N(text.data(), uint32_t(text.size()));
        benchmark::DoNotOptimize(x.getUtf16());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Converts with iconv into a buffer that is sized once, as a caller would.
size_t iconvAll(iconv_t cd, const std::string &in, std::vector<char> &out) {
    char *src = const_cast<char *>(in.data());
    size_t srcLeft = in.size();
    char *dst = out.data();
    size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    return out.size() - dstLeft;
}

void toUtf16Iconv(benchmark::State &state) {
    const std::string &text = mixedText();
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    std::vector<char> out(text.size() * 2 + 16);
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(iconvAll(cd, text, out));
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void toUtf8Ours(benchmark::State &state) {
    XString src;
    src.setFromUtf8N(mixedText().data(), uint32_t(mixedText().size()));
    const DataBuffer &wide = src.getUtf16Db();
    const uint32_t units = (wide.getSize() - 2) / 2;
    const char16_t *p = reinterpret_cast<const char16_t *>(wide.getData());
    for (auto _ : state) {
        XString x;
        x.setFromUtf16N(p, units);
        benchmark::DoNotOptimize(x.getUtf8());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mixedText().size()));
}

void toUtf8Iconv(benchmark::State &state) {
    iconv_t to16 = iconv_open("UTF-16LE", "UTF-8");
    std::vector<char> wide(mixedText().size() * 2 + 16);
    std::string utf16(wide.data(), iconvAll(to16, mixedText(), wide));
    iconv_close(to16);
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    std::vector<char> out(utf16.size() * 2 + 16);
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(iconvAll(cd, utf16, out));
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(mixedText().size()));
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("append/ours", appendOurs)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("append/vector", appendVector)
        ->Arg(16)
        ->Arg(256)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("utf8to16/ours", toUtf16Ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("utf8to16/iconv", toUtf16Iconv)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("utf16to8/ours", toUtf8Ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("utf16to8/iconv", toUtf8Iconv)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nthroughput ratio, ours / anchor:\n");
    const char *pairs[][3] = {{"append 16 MiB", "append/ours/16", "append/vector/16"},
                              {"append 256 MiB", "append/ours/256", "append/vector/256"},
                              {"UTF-8 to UTF-16", "utf8to16/ours", "utf8to16/iconv"},
                              {"UTF-16 to UTF-8", "utf16to8/ours", "utf16to8/iconv"}};
    for (auto &p : pairs)
        if (double r = reporter.ratio(p[1], p[2])) std::printf("  %-16s %.2f\n", p[0], r);
    return 0;
}
