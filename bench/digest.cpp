// MD5, SHA-1, SHA-256 and SHA-512 next to OpenSSL's libcrypto on short (64-byte) and long (16 KiB)
// messages, each digest started afresh per message. OpenSSL's algorithm is fetched once before
// timing, so its side times the digest, not the provider lookup. Every case first checks that both
// sides give the same digest. With --no-shani both sides run without the SHA instructions (the
// program restarts itself with OPENSSL_ia32cap masking them, which libcrypto reads only at start).
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/CpuFeatures.h"
#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "digest/Sha2.h"

namespace {

// SHA extensions: bit 29 of cpuid leaf 7 EBX, the low half of OpenSSL's second capability word.
const char *kMaskShaNi = ":~0x20000000";

std::vector<uint8_t> message(size_t n) {
    std::vector<uint8_t> m(n);
    for (size_t k = 0; k < n; k++) m[k] = uint8_t(k * 131 + 7);
    return m;
}

struct Ours {
    std::string algo;
    Md5 md5;
    Sha1 sha1;
    Sha2 *sha2;
    uint8_t out[64];
    explicit Ours(const std::string &a) : algo(a), sha2(a == "sha256" ? Sha2::createSha256() : Sha2::createSha512()) {}
    ~Ours() { delete sha2; }
    unsigned run(const std::vector<uint8_t> &m) {
        const uint32_t n = uint32_t(m.size());
        if (algo == "md5") {
            md5.initialize();
            md5.update(m.data(), n);
            md5.final(out);
            return 16;
        }
        if (algo == "sha1") {
            sha1.initialize();
            sha1.update(m.data(), n);
            sha1.finalRaw(out);
            return 20;
        }
        sha2->update(m.data(), n);  // final leaves the context reset
        sha2->final(out);
        return algo == "sha256" ? 32 : 64;
    }
};

struct Theirs {
    EVP_MD *md;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    uint8_t out[64];
    explicit Theirs(const std::string &algo) : md(EVP_MD_fetch(nullptr, algo.c_str(), nullptr)) {}
    ~Theirs() {
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
    }
    unsigned run(const std::vector<uint8_t> &m) {
        unsigned len = 0;
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, m.data(), m.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        return len;
    }
};

}  // namespace

int main(int argc, char **argv) {
    bool noShaNi = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-shani") == 0) noShaNi = true;
    if (noShaNi && !std::getenv("OPENSSL_ia32cap")) {
        setenv("OPENSSL_ia32cap", kMaskShaNi, 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 2;
    }
    if (noShaNi) CpuFeatures::setAllowed(CpuFeatures::kSha, false);
    RatioReporter rr(noShaNi ? "digest-noni" : "digest", argc, argv);
    const bool cpuHas = (CpuFeatures::present() & CpuFeatures::kSha) != 0;
    rr.setting(noShaNi ? "SHA instructions off on both sides (OPENSSL_ia32cap=" + std::string(kMaskShaNi) + ")"
                       : std::string("SHA instructions ") + (cpuHas ? "used" : "absent") + " on both sides");
    rr.setting("one digest per message, started afresh; OpenSSL's algorithm fetched once before timing");
    for (const char *algo : {"md5", "sha1", "sha256", "sha512"}) {
        for (size_t size : {size_t(64), size_t(16384)}) {
            const std::vector<uint8_t> m = message(size);
            Ours ours(algo);
            Theirs theirs(algo);
            auto check = [&]() -> std::string {
                if (!theirs.md) return "OpenSSL does not offer it";
                const unsigned a = ours.run(m), b = theirs.run(m);
                if (a != b || std::memcmp(ours.out, theirs.out, a) != 0) return "digests differ";
                return "";
            };
            rr.compare(std::string(algo) + " " + std::to_string(size) + " bytes",
                       [&] { RatioReporter::keep(ours.run(m)); }, [&] { RatioReporter::keep(theirs.run(m)); },
                       check);
        }
    }
    return rr.finish();
}
