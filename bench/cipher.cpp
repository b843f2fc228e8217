// Throughput of the crypt object's AES-128-CBC (a stream of 16 KiB chunks, as TLS
// and SSH run it), AES-128-CTR, Blowfish-CBC and ARC4 next to OpenSSL's libcrypto
// on the same chunks (Blowfish and RC4 through its legacy provider), plus the raw
// CBC engine without the per-call result buffer. After the table the
// run prints ours / OpenSSL as throughput ratios twice: against OpenSSL as it runs
// on this machine (with the CPU's AES instructions when it has them) and against
// OpenSSL's portable code. For the second, the program runs its OpenSSL
// benchmarks once more in a child process with OPENSSL_ia32cap masking AES-NI
// (and the vector extensions it selects), since libcrypto reads that variable
// only when it starts.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "cipher/AesEngine.h"
#include "cipher/ClsCrypt2.h"
#include "core/DataBuffer.h"
#include "runtime/LogNull.h"

namespace {

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const char *kMaskAesNi = "~0x200000200000000";

std::vector<uint8_t> input(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

// mode 0: CBC as one endless chunked stream; mode 3: counter mode.
void oursCrypt(benchmark::State &state, const char *algorithm, uint32_t mode) {
    const size_t n = static_cast<size_t>(state.range(0));
    auto data = input(n);
    ClsCrypt2 crypt;
    crypt.put_CryptAlgorithm(algorithm);
    crypt.SetSecretKeyBytes(kKey, 16);
    crypt.SetIVBytes(kIv, 16);
    crypt.put_CipherMode(mode);
    crypt.put_PaddingScheme(0);
    crypt.put_FirstChunk(true);
    crypt.put_LastChunk(false);
    DataBuffer in, out;
    in.append(data.data(), static_cast<uint32_t>(n));
    LogNull log;
    for (auto _ : state) {
        if (!crypt.encryptBytes(in, out, log, false)) state.SkipWithError("encryption failed");
        crypt.put_FirstChunk(false);
        benchmark::DoNotOptimize(out.getData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void oursCbcEngine(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    auto data = input(n);
    std::vector<uint8_t> out(n);
    AesEngine aes;
    aes.setKey(kKey, 16, true);
    uint8_t chain[16];
    std::memcpy(chain, kIv, 16);
    for (auto _ : state) {
        aes.cbcEncrypt(data.data(), n, out.data(), chain);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void opensslCrypt(benchmark::State &state, const EVP_CIPHER *cipher) {
    const size_t n = static_cast<size_t>(state.range(0));
    auto data = input(n);
    std::vector<uint8_t> out(n + 32);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx || EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kIv) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        state.SkipWithError("OpenSSL does not offer this cipher here");
        return;
    }
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int len = 0;
        EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(n));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

const char *kChild = "--velbrin-openssl-rates=";

// Runs this program's OpenSSL benchmarks with AES-NI masked and reads back their
// throughputs by name; empty when that run fails.
std::map<std::string, double> portableOpensslRates(const char *self) {
    std::map<std::string, double> rates;
    const std::string file = std::string(self) + ".portable-rates";
    const std::string cmd = std::string("OPENSSL_ia32cap='") + kMaskAesNi + "' '" + self +
                            "' --benchmark_filter=^openssl/ " + kChild + "'" + file + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) return rates;
    std::ifstream in(file);
    std::string name;
    double rate;
    while (in >> name >> rate) rates[name] = rate;
    std::remove(file.c_str());
    return rates;
}

}  // namespace

int main(int argc, char **argv) {
    std::string childOut;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], kChild, std::strlen(kChild)) == 0) childOut = argv[i] + std::strlen(kChild);

    // Blowfish and RC4 live in OpenSSL's legacy provider.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    benchmark::RegisterBenchmark("ours/aes128-cbc-chunks", oursCrypt, "aes", 0u)->Arg(16384);
    benchmark::RegisterBenchmark("ours/aes128-ctr", oursCrypt, "aes", 3u)->Arg(16384);
    benchmark::RegisterBenchmark("ours/bf128-cbc-chunks", oursCrypt, "blowfish2", 0u)->Arg(16384);
    benchmark::RegisterBenchmark("ours/arc4-128-chunks", oursCrypt, "arc4", 0u)->Arg(16384);
    benchmark::RegisterBenchmark("ours/aes128-cbc-engine", oursCbcEngine)->Arg(16384);
    benchmark::RegisterBenchmark("openssl/aes128-cbc", opensslCrypt, EVP_aes_128_cbc())->Arg(16384);
    benchmark::RegisterBenchmark("openssl/aes128-ctr", opensslCrypt, EVP_aes_128_ctr())->Arg(16384);
    benchmark::RegisterBenchmark("openssl/bf128-cbc", opensslCrypt, EVP_bf_cbc())->Arg(16384);
    benchmark::RegisterBenchmark("openssl/rc4-128", opensslCrypt, EVP_rc4())->Arg(16384);

    int benchArgc = 0;
    std::vector<char *> benchArgv;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], kChild, std::strlen(kChild)) == 0) continue;
        benchArgv.push_back(argv[i]);
        ++benchArgc;
    }
    benchmark::Initialize(&benchArgc, benchArgv.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    if (!childOut.empty()) {
        std::ofstream out(childOut);
        for (const auto &r : reporter.rates) out << r.first << " " << r.second << "\n";
        return 0;
    }

    const std::map<std::string, double> portable = portableOpensslRates(argv[0]);
    const struct {
        const char *ours;
        const char *anchor;
    } pairs[] = {{"ours/aes128-cbc-chunks/16384", "openssl/aes128-cbc/16384"},
                 {"ours/aes128-cbc-engine/16384", "openssl/aes128-cbc/16384"},
                 {"ours/aes128-ctr/16384", "openssl/aes128-ctr/16384"},
                 {"ours/bf128-cbc-chunks/16384", "openssl/bf128-cbc/16384"},
                 {"ours/arc4-128-chunks/16384", "openssl/rc4-128/16384"}};
    std::printf("\nthroughput ratio, ours / OpenSSL (16 KiB chunks):\n");
    std::printf("  %-30s %12s %18s\n", "", "as it runs", "AES-NI masked");
    for (const auto &p : pairs) {
        const double native = reporter.ratio(p.ours, p.anchor);
        auto mine = reporter.rates.find(p.ours);
        auto port = portable.find(p.anchor);
        const double masked = (mine != reporter.rates.end() && port != portable.end() && port->second > 0)
                                  ? mine->second / port->second
                                  : 0;
        std::printf("  %-30s %12.2f %18.2f\n", p.ours, native, masked);
    }
    if (portable.empty()) std::printf("  (the AES-NI-masked OpenSSL run did not complete)\n");
    if (std::getenv("OPENSSL_ia32cap")) std::printf("  note: OPENSSL_ia32cap was already set for this run\n");
    return 0;
}
