// Base64 next to OpenSSL's in one run: one-line encoding of a 4 MiB body and
// decoding it back, as the login mechanisms, XML content and MIME bodies use
// it. After the table the run prints each pair as a throughput ratio,
// ours / anchor.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"

namespace {

const std::vector<unsigned char> &body() {
    static std::vector<unsigned char> b = [] {
        std::vector<unsigned char> v(4u << 20);
        uint32_t x = 12345;
        for (unsigned char &c : v) {
            x = x * 1103515245u + 12345u;
            c = (unsigned char)(x >> 23);
        }
        return v;
    }();
    return b;
}

const std::string &bodyBase64() {
    static std::string s = [] {
        StringBuffer sb;
        ContentCoding::encodeBase64NoCrlf(body().data(), (uint32_t)body().size(), sb);
        return std::string(sb.getString(), sb.getSize());
    }();
    return s;
}

// Both sides write into memory that is already there (the anchor into a
// vector sized once, ours into a text whose block is kept by clear()).
void encodeOurs(benchmark::State &state) {
    StringBuffer sb;
    for (auto _ : state) {
        sb.clear();
        ContentCoding::encodeBase64NoCrlf(body().data(), (uint32_t)body().size(), sb);
        benchmark::DoNotOptimize(sb.getString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body().size()));
}

void encodeOpenssl(benchmark::State &state) {
    std::vector<unsigned char> out(body().size() / 3 * 4 + 8);
    for (auto _ : state)
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), body().data(), (int)body().size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body().size()));
}

void decodeOurs(benchmark::State &state) {
    const std::string &t = bodyBase64();
    for (auto _ : state) {
        ContentCoding cc;
        DataBuffer db;
        cc.decodeBase64(t.data(), (uint32_t)t.size(), db);
        benchmark::DoNotOptimize(db.getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body().size()));
}

void decodeOpenssl(benchmark::State &state) {
    const std::string &t = bodyBase64();
    std::vector<unsigned char> out(t.size() / 4 * 3 + 8);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(t.data()), (int)t.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body().size()));
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("base64enc/ours", encodeOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("base64enc/openssl", encodeOpenssl)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("base64dec/ours", decodeOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("base64dec/openssl", decodeOpenssl)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nthroughput ratio, ours / anchor:\n");
    const char *pairs[][3] = {{"base64 encode", "base64enc/ours", "base64enc/openssl"},
                              {"base64 decode", "base64dec/ours", "base64dec/openssl"}};
    for (auto &p : pairs)
        if (double r = reporter.ratio(p[1], p[2])) std::printf("  %-16s %.2f\n", p[0], r);
    return 0;
}
