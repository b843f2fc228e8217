// Adler-32 of the Output stream checksum side by side with zlib's adler32 on
// the same buffers; compare the bytes-per-second columns.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "runtime/Output.h"

namespace {

std::vector<unsigned char> makeData(size_t n) {
    std::vector<unsigned char> v(n);
    uint32_t x = 12345;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return v;
}

void BM_VelbrinAdler32(benchmark::State &state) {
    std::vector<unsigned char> data = makeData(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        uint32_t a = adler32Update(1, data.data(), static_cast<uint32_t>(data.size()));
        benchmark::DoNotOptimize(a);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ZlibAdler32(benchmark::State &state) {
    std::vector<unsigned char> data = makeData(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        uLong a = adler32(1, data.data(), static_cast<uInt>(data.size()));
        benchmark::DoNotOptimize(a);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_VelbrinAdler32)->Arg(16384)->Arg(1 << 24);
BENCHMARK(BM_ZlibAdler32)->Arg(16384)->Arg(1 << 24);
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *size : {"16384", "16777216"})
        std::printf(
            "Adler-32 %s bytes: ours / zlib = %.2f\n", size,
            reporter.ratio(std::string("BM_VelbrinAdler32/") + size, std::string("BM_ZlibAdler32/") + size));
    return 0;
}
