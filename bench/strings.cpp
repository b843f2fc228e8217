// The byte string next to std::string in one run:
//   - building a 1 MiB text one byte at a time (header and line assembly);
//   - splitting a 1 MiB comma-separated text into pieces (response parsing);
//   - an ASCII case-insensitive search through 1 MiB (header lookups), with
//     std::search and a folding predicate as the anchor.
// After the table the run prints each pair as a throughput ratio, ours / anchor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/ExtPtrArray.h"
#include "core/RawText.h"
#include "core/StringBuffer.h"

namespace {

const size_t kText = 1 << 20;

const std::string &csvText() {
    static const std::string text = [] {
        std::string t;
        for (size_t i = 0; t.size() < kText; ++i) t += "field" + std::to_string(i % 997) + ",";
        return t;
    }();
    return text;
}

const std::string &haystack() {
    static const std::string text = std::string(kText - 16, 'x') + "Content-Type: a";
    return text;
}

void bytesOurs(benchmark::State &state) {
    for (auto _ : state) {
        StringBuffer sb;
        for (size_t i = 0; i < kText; ++i) sb.appendChar(static_cast<char>('a' + (i & 15)));
        benchmark::DoNotOptimize(sb.getString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kText));
}

void bytesStd(benchmark::State &state) {
    for (auto _ : state) {
        std::string s;
        for (size_t i = 0; i < kText; ++i) s.push_back(static_cast<char>('a' + (i & 15)));
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kText));
}

void splitOurs(benchmark::State &state) {
    StringBuffer text(csvText().c_str());
    for (auto _ : state) {
        ExtPtrArray parts;
        parts.setOwnsObjects(true);
        text.split(parts, ',', false, false);
        benchmark::DoNotOptimize(parts.getSize());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(csvText().size()));
}

void splitStd(benchmark::State &state) {
    const std::string &text = csvText();
    for (auto _ : state) {
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t pos; (pos = text.find(',', start)) != std::string::npos; start = pos + 1)
            parts.emplace_back(text, start, pos - start);
        parts.emplace_back(text, start);
        benchmark::DoNotOptimize(parts.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(csvText().size()));
}

void searchOurs(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(strStrNoCase(haystack().c_str(), "content-type"));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(haystack().size()));
}

void searchStd(benchmark::State &state) {
    const std::string needle = "content-type";
    for (auto _ : state) {
        auto it = std::search(haystack().begin(), haystack().end(), needle.begin(), needle.end(),
                              [](char a, char b) { return asciiToLower(a) == asciiToLower(b); });
        benchmark::DoNotOptimize(it);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(haystack().size()));
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("bytes/ours", bytesOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bytes/std", bytesStd)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("split/ours", splitOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("split/std", splitStd)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("search/ours", searchOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("search/std", searchStd)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nthroughput ratio, ours / anchor:\n");
    const char *pairs[][3] = {{"byte appends", "bytes/ours", "bytes/std"},
                              {"split on ','", "split/ours", "split/std"},
                              {"no-case search", "search/ours", "search/std"}};
    for (auto &p : pairs)
        if (double r = reporter.ratio(p[1], p[2])) std::printf("  %-16s %.2f\n", p[0], r);
    return 0;
}
