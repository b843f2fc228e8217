// RSA signatures next to OpenSSL on the same keys (2048 and 4096 bits, SHA-256, PKCS#1 v1.5): our
// signing runs the blinded CRT operation and checks its result before release, so the table shows
// what that costs against OpenSSL's own blinded signing; verification is a public operation plus
// the exact comparison of the recovered block. Throughput is modulus bytes per operation; after the
// table the run prints ours / OpenSSL as a speed ratio (1.0 = parity, below 1 = slower).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench/RatioReporter.h"
#include "core/DataBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pki/KeyConversions.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/LogBase.h"

namespace {

struct Key {
    EVP_PKEY *pkey = nullptr;
    RsaKey ours;
    DataBuffer hash;
    DataBuffer sig;
};

Key &keyOf(int bits) {
    static std::map<int, std::unique_ptr<Key>> keys;
    std::unique_ptr<Key> &k = keys[bits];
    if (k) return *k;
    k.reset(new Key());
    k->pkey = EVP_RSA_gen((unsigned)bits);
    unsigned char *der = nullptr;
    int n = i2d_PrivateKey(k->pkey, &der);
    DataBuffer d;
    d.append(der, (uint32_t)n);
    OPENSSL_free(der);
    LogBase log;
    RsaDerToKey(d, k->ours, log, false);
    hashBytes("benchmark message", 17, kHashSha256, k->hash);
    Rsa2::padAndSignHash(k->hash.getData(), 32, 1, kHashSha256, k->ours, 1, false, k->sig, log);
    return *k;
}

EVP_PKEY_CTX *opensslCtx(Key &k, bool sign) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
    if (sign)
        EVP_PKEY_sign_init(ctx);
    else
        EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    return ctx;
}

void oursSign(benchmark::State &state) {
    Key &k = keyOf((int)state.range(0));
    LogBase log;
    DataBuffer sig;
    for (auto _ : state) {
        Rsa2::padAndSignHash(k.hash.getData(), 32, 1, kHashSha256, k.ours, 1, false, sig, log);
        benchmark::DoNotOptimize(sig.getData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (state.range(0) / 8));
}

void opensslSign(benchmark::State &state) {
    Key &k = keyOf((int)state.range(0));
    EVP_PKEY_CTX *ctx = opensslCtx(k, true);
    unsigned char sig[512];
    for (auto _ : state) {
        size_t len = sizeof(sig);
        EVP_PKEY_sign(ctx, sig, &len, k.hash.getData(), 32);
        benchmark::DoNotOptimize(sig);
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * (state.range(0) / 8));
}

void oursVerify(benchmark::State &state) {
    Key &k = keyOf((int)state.range(0));
    LogBase log;
    for (auto _ : state) {
        bool verified = false;
        Rsa2::RSA_verify_SSH(k.sig.getData(), k.sig.getSize(), k.hash.getData(), 32, verified, k.ours, log);
        benchmark::DoNotOptimize(verified);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (state.range(0) / 8));
}

void opensslVerify(benchmark::State &state) {
    Key &k = keyOf((int)state.range(0));
    EVP_PKEY_CTX *ctx = opensslCtx(k, false);
    for (auto _ : state) {
        int ok = EVP_PKEY_verify(ctx, k.sig.getData(), k.sig.getSize(), k.hash.getData(), 32);
        benchmark::DoNotOptimize(ok);
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * (state.range(0) / 8));
}

}  // namespace

int main(int argc, char **argv) {
    for (int bits : {2048, 4096}) {
        benchmark::RegisterBenchmark("ours/sign", oursSign)->Arg(bits)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("openssl/sign", opensslSign)->Arg(bits)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("ours/verify", oursVerify)->Arg(bits)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("openssl/verify", opensslVerify)
            ->Arg(bits)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nspeed ratio, ours / OpenSSL:\n");
    for (const char *op : {"sign", "verify"})
        for (const char *bits : {"2048", "4096"}) {
            double r = reporter.ratio(std::string("ours/") + op + "/" + bits,
                                      std::string("openssl/") + op + "/" + bits);
            if (r > 0) std::printf("  %-6s %5s bits  %.3f\n", op, bits, r);
        }
    return 0;
}
