// Modular exponentiation of the big integers next to OpenSSL's BN_mod_exp on the same odd moduli of
// 1024, 2048 and 4096 bits, once with a full-length exponent (the private-key and DH case) and once
// with 65537 (the public-key case), plus a group-14 Diffie-Hellman public value with a 256-bit
// exponent. Throughput is counted as modulus bytes per operation, so after the table the run prints
// ours / OpenSSL as a speed ratio (1.0 = parity, below 1 = slower).
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "pubkey/VelbrinDh.h"
#include "pubkey/mp_int.h"

namespace {

std::vector<uint8_t> randomBytes(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto &x : b) x = (uint8_t)rng();
    return b;
}

struct Operands {
    std::vector<uint8_t> g, x, p;
};

Operands operands(int bits, bool shortExponent) {
    Operands o;
    size_t n = (size_t)bits / 8;
    o.p = randomBytes(n, (uint64_t)bits);
    o.p[0] |= 0x80;
    o.p[n - 1] |= 1;
    o.g = randomBytes(n, (uint64_t)bits + 1);
    o.g[0] &= 0x7F;
    if (shortExponent) {
        o.x = {0x01, 0x00, 0x01};
    } else {
        o.x = randomBytes(n, (uint64_t)bits + 2);
    }
    return o;
}

void ours(benchmark::State &state, bool shortExponent) {
    Operands o = operands((int)state.range(0), shortExponent);
    mp_int g, x, p, y;
    mp_int::readUnsignedBin(&g, o.g.data(), (int32_t)o.g.size());
    mp_int::readUnsignedBin(&x, o.x.data(), (int32_t)o.x.size());
    mp_int::readUnsignedBin(&p, o.p.data(), (int32_t)o.p.size());
    for (auto _ : state) {
        mp_int::exptmod(&g, &x, &p, &y);
        benchmark::DoNotOptimize(y.digits);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(o.p.size()));
}

void openssl(benchmark::State &state, bool shortExponent) {
    Operands o = operands((int)state.range(0), shortExponent);
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *g = BN_bin2bn(o.g.data(), (int)o.g.size(), nullptr);
    BIGNUM *x = BN_bin2bn(o.x.data(), (int)o.x.size(), nullptr);
    BIGNUM *p = BN_bin2bn(o.p.data(), (int)o.p.size(), nullptr);
    BIGNUM *y = BN_new();
    for (auto _ : state) {
        BN_mod_exp(y, g, x, p, ctx);
        benchmark::DoNotOptimize(y);
    }
    BN_free(g);
    BN_free(x);
    BN_free(p);
    BN_free(y);
    BN_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(o.p.size()));
}

void dhGroup14(benchmark::State &state) {
    VelbrinDh dh;
    dh.setGroup(14);
    for (auto _ : state) {
        dh.createE(256);
        benchmark::DoNotOptimize(dh.e);
    }
}

}  // namespace

int main(int argc, char **argv) {
    for (bool shortExp : {false, true}) {
        std::string kind = shortExp ? "e65537" : "fullexp";
        for (int bits : {1024, 2048, 4096}) {
            benchmark::RegisterBenchmark(("ours/" + kind).c_str(), ours, shortExp)
                ->Arg(bits)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("openssl/" + kind).c_str(), openssl, shortExp)
                ->Arg(bits)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RegisterBenchmark("ours/dh_group14_createE_256", dhGroup14)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nspeed ratio, ours / OpenSSL BN_mod_exp:\n");
    for (const char *kind : {"fullexp", "e65537"})
        for (const char *bits : {"1024", "2048", "4096"}) {
            double r = reporter.ratio(std::string("ours/") + kind + "/" + bits,
                                      std::string("openssl/") + kind + "/" + bits);
            if (r > 0) std::printf("  %-8s %5s bits  %.3f\n", kind, bits, r);
        }
    return 0;
}
