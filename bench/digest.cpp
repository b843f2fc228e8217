// Throughput of the library's MD5, SHA-1, SHA-256 and SHA-512 next to OpenSSL's libcrypto, on short
// (64-byte) and long (16 KiB) messages, each digest started afresh per message. After the usual
// table the run prints, per algorithm and size, ours / OpenSSL as a throughput ratio.
//
// OpenSSL uses the CPU's SHA extensions when it has them; run with OPENSSL_ia32cap=:~0x20000000 to
// compare against its plain code instead.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "digest/Sha2.h"

namespace {

std::vector<uint8_t> message(size_t n) {
    std::vector<uint8_t> m(n);
    for (size_t k = 0; k < n; k++) m[k] = uint8_t(k * 131 + 7);
    return m;
}

const EVP_MD *opensslMd(const std::string &algo) {
    if (algo == "md5") return EVP_md5();
    if (algo == "sha1") return EVP_sha1();
    if (algo == "sha256") return EVP_sha256();
    return EVP_sha512();
}

void ours(benchmark::State &state, std::string algo) {
    std::vector<uint8_t> m = message(size_t(state.range(0)));
    uint8_t out[64];
    const uint32_t n = uint32_t(m.size());
    Md5 md5;
    Sha1 sha1;
    Sha2 *sha2 = algo == "sha256" ? Sha2::createSha256() : Sha2::createSha512();
    for (auto _ : state) {
        if (algo == "md5") {
            md5.initialize();
            md5.update(m.data(), n);
            md5.final(out);
        } else if (algo == "sha1") {
            sha1.initialize();
            sha1.update(m.data(), n);
            sha1.finalRaw(out);
        } else {
            sha2->update(m.data(), n);  // final leaves the context reset
            sha2->final(out);
        }
        benchmark::DoNotOptimize(out);
    }
    delete sha2;
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void openssl(benchmark::State &state, std::string algo) {
    std::vector<uint8_t> m = message(size_t(state.range(0)));
    uint8_t out[64];
    unsigned outLen = 0;
    const EVP_MD *md = opensslMd(algo);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, m.data(), m.size());
        EVP_DigestFinal_ex(ctx, out, &outLen);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}

const char *kAlgos[] = {"md5", "sha1", "sha256", "sha512"};

}  // namespace

int main(int argc, char **argv) {
    for (const char *algo : kAlgos) {
        benchmark::RegisterBenchmark((std::string("ours/") + algo).c_str(), ours, std::string(algo))
            ->Arg(64)
            ->Arg(16384);
        benchmark::RegisterBenchmark((std::string("openssl/") + algo).c_str(), openssl, std::string(algo))
            ->Arg(64)
            ->Arg(16384);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nthroughput ratio, ours / OpenSSL:\n");
    for (const char *algo : kAlgos)
        for (const char *size : {"64", "16384"}) {
            double r = reporter.ratio(std::string("ours/") + algo + "/" + size,
                                      std::string("openssl/") + algo + "/" + size);
            if (r > 0) std::printf("  %-7s %6s bytes  %.2f\n", algo, size, r);
        }
    return 0;
}
