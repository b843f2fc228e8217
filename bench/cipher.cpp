// AES (CBC both ways and counter mode, 128- and 256-bit keys), Blowfish-CBC and
// ARC4 next to OpenSSL's libcrypto on the same 16 KiB chunks with the same
// keys. "engine" cases call the AES engine on caller memory, as EVP_*Update
// does; "crypt" cases go through the crypt object as TLS and SSH use it (a new
// result buffer per chunk). Every case first checks that both sides produce the
// same bytes. With --no-aesni both sides run without the AES instructions (the
// program restarts itself with OPENSSL_ia32cap masking them, which libcrypto
// reads only when it starts).
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "cipher/AesEngine.h"
#include "cipher/AesNi.h"
#include "cipher/ClsCrypt2.h"
#include "core/CpuFeatures.h"
#include "core/DataBuffer.h"
#include "runtime/LogNull.h"

namespace {

using Bytes = std::vector<uint8_t>;

const size_t kChunk = 16384;
const uint8_t kKey[32] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15,
                          0x88, 0x09, 0xcf, 0x4f, 0x3c, 0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca,
                          0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// AES-NI (bit 57 of the first word) and the vector extensions OpenSSL would pick instead.
const char *kMaskAesNi = "~0x200000200000000";

Bytes input() {
    Bytes v(kChunk);
    for (size_t i = 0; i < kChunk; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

enum class Op { CbcEnc, CbcDec, Ctr };

// One OpenSSL context over the whole run, as a connection keeps one.
struct Evp {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out = Bytes(kChunk + 32);
    bool inPlace = false;
    Evp(const EVP_CIPHER *cipher, bool encrypt, const Bytes *inPlaceData = nullptr) {
        EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, kIv, encrypt ? 1 : 0);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        if (inPlaceData) {
            inPlace = true;
            out = *inPlaceData;
        }
    }
    ~Evp() { EVP_CIPHER_CTX_free(ctx); }
    void run(const Bytes &in) {
        int len = 0;
        const uint8_t *src = inPlace ? out.data() : in.data();
        EVP_CipherUpdate(ctx, out.data(), &len, src, static_cast<int>(in.size()));
        RatioReporter::keep(out[0]);
    }
};

struct Engine {
    AesEngine aes;
    uint8_t chain[16];
    uint8_t keystream[16] = {};
    uint32_t position = 0;
    Op op;
    Bytes out = Bytes(kChunk);
    Engine(size_t keyBytes, Op o, const Bytes &in) : op(o), out(in) {
        aes.setKey(kKey, keyBytes, op != Op::CbcDec);
        std::memcpy(chain, kIv, 16);
    }
    void run(const Bytes &in) {
        if (op == Op::CbcEnc) {
            aes.cbcEncrypt(in.data(), in.size(), out.data(), chain);
        } else if (op == Op::CbcDec) {
            aes.cbcDecrypt(in.data(), in.size(), out.data(), chain);
        } else {
            // Counter mode runs in place on both sides (out holds the running data).
            aes.ctrCrypt(out.data(), out.size(), chain, keystream, position);
        }
        RatioReporter::keep(out[0]);
    }
};

const EVP_CIPHER *aesCipher(size_t keyBytes, Op op) {
    if (op == Op::Ctr) return keyBytes == 16 ? EVP_aes_128_ctr() : EVP_aes_256_ctr();
    return keyBytes == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
}

void engineCase(RatioReporter &rr, const char *name, size_t keyBytes, Op op) {
    const Bytes plain = input();
    // Decryption cases take real ciphertext.
    Bytes in = plain;
    if (op == Op::CbcDec) {
        Evp enc(aesCipher(keyBytes, op), true);
        enc.run(plain);
        in.assign(enc.out.begin(), enc.out.begin() + kChunk);
    }
    auto check = [&]() -> std::string {
        Engine e(keyBytes, op, in);
        Evp o(aesCipher(keyBytes, op), op != Op::CbcDec, op == Op::Ctr ? &in : nullptr);
        for (int i = 0; i < 3; ++i) {
            e.run(in);
            o.run(in);
            if (std::memcmp(e.out.data(), o.out.data(), kChunk) != 0)
                return "outputs differ at chunk " + std::to_string(i);
        }
        return "";
    };
    Engine e(keyBytes, op, in);
    Evp o(aesCipher(keyBytes, op), op != Op::CbcDec, op == Op::Ctr ? &in : nullptr);
    rr.compare(name, [&] { e.run(in); }, [&] { o.run(in); }, check);
}

// The crypt object: algorithm, 128-bit key, mode 0 (CBC) or 3 (counter), no padding, one
// endless chunked stream.
struct Crypt {
    ClsCrypt2 crypt;
    DataBuffer in, out;
    LogNull log;
    Crypt(const char *algorithm, uint32_t mode, const Bytes &data) {
        crypt.put_CryptAlgorithm(algorithm);
        crypt.put_KeyLength(128);
        crypt.SetSecretKeyBytes(kKey, 16);
        crypt.SetIVBytes(kIv, std::strcmp(algorithm, "blowfish2") == 0 ? 8 : 16);
        crypt.put_CipherMode(mode);
        crypt.put_PaddingScheme(0);
        crypt.put_FirstChunk(true);
        crypt.put_LastChunk(false);
        in.append(data.data(), static_cast<uint32_t>(data.size()));
    }
    bool run() {
        const bool ok = crypt.encryptBytes(in, out, log, false);
        crypt.put_FirstChunk(false);
        RatioReporter::keep(out.getData());
        return ok;
    }
};

void cryptCase(RatioReporter &rr, const char *name, const char *algorithm, uint32_t mode,
               const EVP_CIPHER *cipher) {
    if (!cipher) return;
    const Bytes data = input();
    auto check = [&]() -> std::string {
        Crypt c(algorithm, mode, data);
        Evp o(cipher, true);
        for (int i = 0; i < 3; ++i) {
            if (!c.run()) return "our encryption failed";
            o.run(data);
            if (c.out.getSize() != kChunk || std::memcmp(c.out.getData(), o.out.data(), kChunk) != 0)
                return "outputs differ at chunk " + std::to_string(i);
        }
        return "";
    };
    Crypt c(algorithm, mode, data);
    Evp o(cipher, true);
    rr.compare(name, [&] { c.run(); }, [&] { o.run(data); }, check);
}

}  // namespace

int main(int argc, char **argv) {
    bool noAesNi = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-aesni") == 0) noAesNi = true;
    if (noAesNi && !std::getenv("OPENSSL_ia32cap")) {
        setenv("OPENSSL_ia32cap", kMaskAesNi, 1);
        execv("/proc/self/exe", argv);
        std::perror("execv");
        return 2;
    }
    if (noAesNi) CpuFeatures::setAllowed(CpuFeatures::kAes, false);

    RatioReporter rr(noAesNi ? "cipher-noni" : "cipher", argc, argv);
    const bool cpuHas = (CpuFeatures::present() & CpuFeatures::kAes) != 0;
    rr.setting(noAesNi ? "AES instructions off on both sides (OPENSSL_ia32cap=" + std::string(kMaskAesNi) + ")"
                       : std::string("AES instructions ") + (cpuHas ? "used" : "absent") + " on both sides");
    rr.setting("16 KiB chunks; one context per side for the whole run");
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    engineCase(rr, "engine aes128-cbc encrypt", 16, Op::CbcEnc);
    engineCase(rr, "engine aes256-cbc encrypt", 32, Op::CbcEnc);
    engineCase(rr, "engine aes128-cbc decrypt", 16, Op::CbcDec);
    engineCase(rr, "engine aes256-cbc decrypt", 32, Op::CbcDec);
    engineCase(rr, "engine aes128-ctr", 16, Op::Ctr);
    engineCase(rr, "engine aes256-ctr", 32, Op::Ctr);
    cryptCase(rr, "crypt aes128-cbc encrypt", "aes", 0, EVP_aes_128_cbc());
    cryptCase(rr, "crypt aes128-ctr", "aes", 3, EVP_aes_128_ctr());
    if (!noAesNi) {
        cryptCase(rr, "crypt blowfish-cbc encrypt", "blowfish2", 0, EVP_bf_cbc());
        cryptCase(rr, "crypt arc4", "arc4", 0, EVP_rc4());
    }
    return rr.finish();
}
