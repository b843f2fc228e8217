// RSA signatures next to OpenSSL on the same keys (2048 and 4096 bits, SHA-256, PKCS#1 v1.5): both
// sides sign with blinding and the CRT values (and check the result through the public exponent);
// verification is the public operation plus the check of the whole DigestInfo. Before timing, the
// signatures must be identical and both sides must accept the good one and refuse a damaged one.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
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

// One key pair in both libraries' forms, with the message hash and the signature that the verify
// case reads again and again.
struct Key {
    EVP_PKEY *pkey = nullptr;
    RsaKey ours;
    DataBuffer hash;
    DataBuffer sig;
};

// Makes the key on the first request for a size and keeps it for later ones. OpenSSL generates it,
// and its DER form carries the same key over to our side. The map holds pointers, so a returned
// reference stays good when another size is added.
Key &keyOf(int bits) {
    static std::map<int, std::unique_ptr<Key>> keys;
    std::unique_ptr<Key> &k = keys[bits];
    if (k) return *k;
    k.reset(new Key());
    k->pkey = EVP_RSA_gen((unsigned)bits);
    // Given a null pointer, i2d_PrivateKey allocates the buffer itself, so it has to go back
    // through OPENSSL_free.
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

// The init call comes first because padding and digest are settings of the operation it starts. A
// context is set up for one operation, so signing and verifying each get their own.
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

}  // namespace

int main(int argc, char **argv) {
    RatioReporter rr("rsa", argc, argv);
    rr.setting("PKCS#1 v1.5 over SHA-256; both sides sign with blinding and the CRT values, and verify the "
               "whole DigestInfo");
    for (int bits : {2048, 4096}) {
        Key &k = keyOf(bits);
        EVP_PKEY_CTX *signCtx = opensslCtx(k, true), *verifyCtx = opensslCtx(k, false);
        LogBase log;
        DataBuffer sig;
        // Room for the largest signature here: 4096 / 8 = 512 bytes.
        unsigned char theirs[512];
        auto oursSign = [&] {
            Rsa2::padAndSignHash(k.hash.getData(), 32, 1, kHashSha256, k.ours, 1, false, sig, log);
        };
        auto opensslSign = [&]() -> size_t {
            // The length goes in as the buffer's room and comes back as the signature's size (256
            // for a 2048-bit key), so it is set anew for each call.
            size_t len = sizeof(theirs);
            EVP_PKEY_sign(signCtx, theirs, &len, k.hash.getData(), 32);
            return len;
        };
        auto oursVerify = [&](const DataBuffer &s) {
            // Starting from false makes a call that fails before reaching a verdict count as a
            // refusal.
            bool verified = false;
            Rsa2::RSA_verify_SSH(s.getData(), s.getSize(), k.hash.getData(), 32, verified, k.ours, log);
            return verified;
        };
        auto opensslVerify = [&](const DataBuffer &s) {
            // EVP_PKEY_verify returns 0 or a negative value on failure, so a plain truth test
            // would take an error for success.
            return EVP_PKEY_verify(verifyCtx, s.getData(), s.getSize(), k.hash.getData(), 32) == 1;
        };
        // PKCS#1 v1.5 signing has no random part in its result, and blinding cancels out, so the
        // two signatures can be compared byte by byte.
        auto signCheck = [&]() -> std::string {
            oursSign();
            const size_t len = opensslSign();
            if (sig.getSize() != len || std::memcmp(sig.getData(), theirs, len) != 0) return "signatures differ";
            return "";
        };
        auto verifyCheck = [&]() -> std::string {
            if (!oursVerify(k.sig) || !opensslVerify(k.sig)) return "a side refused the good signature";
            DataBuffer bad;
            bad.append(k.sig.getData(), k.sig.getSize());
            // Flips the lowest bit of the middle byte, byte 128 of 256 for a 2048-bit key; the
            // length stays right, so the refusal must come from the value.
            bad.getData()[bad.getSize() / 2] ^= 1;
            if (oursVerify(bad) || opensslVerify(bad)) return "a side accepted a damaged signature";
            return "";
        };
        rr.compare("sign " + std::to_string(bits), oursSign, [&] { opensslSign(); }, signCheck);
        rr.compare("verify " + std::to_string(bits), [&] { RatioReporter::keep(oursVerify(k.sig)); },
                   [&] { RatioReporter::keep(opensslVerify(k.sig)); }, verifyCheck);
        EVP_PKEY_CTX_free(signCtx);
        EVP_PKEY_CTX_free(verifyCtx);
    }
    return rr.finish();
}
