// Modular exponentiation of the big integers next to OpenSSL's BN_mod_exp on the same odd moduli of
// 1024, 2048 and 4096 bits, once with a full-length exponent (the private-key and DH case) and once
// with 65537 (the public-key case). Both results are compared before timing.
#include <openssl/bn.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/DataBuffer.h"
#include "pubkey/mp_int.h"

namespace {

// The generator's sequence is fixed by the standard, so the same seed gives the same bytes on each
// run. Each draw supplies one byte, its low eight bits.
std::vector<uint8_t> randomBytes(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto &x : b) x = (uint8_t)rng();
    return b;
}

struct Operands {
    std::vector<uint8_t> g, x, p;
};

// Builds big-endian operands of bits / 8 bytes. For 1024 bits the seeds are 1024 for p, 1025 for g
// and 1026 for a full x, so the three differ but repeat from run to run.
Operands operands(int bits, bool shortExponent) {
    Operands o;
    size_t n = (size_t)bits / 8;
    o.p = randomBytes(n, (uint64_t)bits);
    // The top bit makes the modulus exactly as long as the case name says.
    o.p[0] |= 0x80;
    o.p[n - 1] |= 1;
    o.g = randomBytes(n, (uint64_t)bits + 1);
    // With its top bit clear, g is below p, so neither side has to reduce the base first.
    o.g[0] &= 0x7F;
    if (shortExponent) {
        // 65537 is 0x010001, three bytes in big-endian order.
        o.x = {0x01, 0x00, 0x01};
    } else {
        o.x = randomBytes(n, (uint64_t)bits + 2);
    }
    return o;
}

}  // namespace

int main(int argc, char **argv) {
    RatioReporter rr("bignum", argc, argv);
    rr.setting("modular exponentiation against BN_mod_exp with one BN_CTX; odd random moduli");
    for (bool shortExp : {false, true}) {
        for (int bits : {1024, 2048, 4096}) {
            Operands o = operands(bits, shortExp);
            mp_int g, x, p, y;
            mp_int::readUnsignedBin(&g, o.g.data(), (int32_t)o.g.size());
            mp_int::readUnsignedBin(&x, o.x.data(), (int32_t)o.x.size());
            mp_int::readUnsignedBin(&p, o.p.data(), (int32_t)o.p.size());
            BN_CTX *ctx = BN_CTX_new();
            BIGNUM *bg = BN_bin2bn(o.g.data(), (int)o.g.size(), nullptr);
            BIGNUM *bx = BN_bin2bn(o.x.data(), (int)o.x.size(), nullptr);
            BIGNUM *bp = BN_bin2bn(o.p.data(), (int)o.p.size(), nullptr);
            BIGNUM *by = BN_new();
            auto check = [&]() -> std::string {
                mp_int::exptmod(&g, &x, &p, &y);
                BN_mod_exp(by, bg, bx, bp, ctx);
                DataBuffer mine;
                mp_int::toUnsignedBin(&y, mine);
                // BN_bn2bin writes no leading zero bytes, so the sizes agree only if our side
                // writes none either.
                std::vector<uint8_t> theirs((size_t)BN_num_bytes(by));
                BN_bn2bin(by, theirs.data());
                if (mine.getSize() != theirs.size() || std::memcmp(mine.getData(), theirs.data(), theirs.size()) != 0)
                    return "results differ";
                return "";
            };
            rr.compare(std::string(shortExp ? "exponent 65537 " : "full exponent ") + std::to_string(bits) + " bits",
                       [&] { mp_int::exptmod(&g, &x, &p, &y); }, [&] { BN_mod_exp(by, bg, bx, bp, ctx); }, check);
            // The lambdas hold these pointers by reference, so they are freed only after compare
            // has returned.
            BN_free(bg);
            BN_free(bx);
            BN_free(bp);
            BN_free(by);
            BN_CTX_free(ctx);
        }
    }
    return rr.finish();
}
