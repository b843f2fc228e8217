// RSA operations against openssl: keys openssl made are read from their PKCS#1 DER, and every
// encryption, decryption, signature and signature check is run both ways (ours -> openssl, openssl ->
// ours) for several key sizes, odd ones included.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pki/KeyConversions.h"
#include "pubkey/Pkcs1Padding.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "tests/support/Oracle.h"
#include "tests/support/PkiTestSupport.h"

using testsupport::Bytes;
using testsupport::runOracle;

namespace {

struct OpensslKey {
    std::string pem, pubPem;
    Bytes privDer, pubDer;
    RsaKey priv, pub;
    uint32_t k = 0;
};

class RsaOpenssl : public ::testing::TestWithParam<int> {
protected:
    static std::string dir;
    static std::map<int, std::unique_ptr<OpensslKey>> keys;

    static void SetUpTestSuite() {
        if (!testsupport::haveProgram("openssl")) return;
        dir = testsupport::makeTempDir("rsa-openssl");
    }
    static void TearDownTestSuite() { keys.clear(); }

    // The key of the given size, made by openssl on first use.
    static OpensslKey *key(int bits) {
        auto it = keys.find(bits);
        if (it != keys.end()) return it->second.get();
        auto k = std::make_unique<OpensslKey>();
        std::string base = dir + "/k" + std::to_string(bits);
        k->pem = base + ".pem";
        k->pubPem = base + ".pub.pem";
        if (runOracle("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
                      " -out " + k->pem + " 2>/dev/null")
                .exitCode != 0)
            return nullptr;
        runOracle("openssl pkey -in " + k->pem + " -pubout -out " + k->pubPem);
        k->privDer = runOracle("openssl pkey -in " + k->pem + " -traditional -outform DER 2>/dev/null").out;
        k->pubDer =
            runOracle("openssl rsa -in " + k->pem + " -RSAPublicKey_out -outform DER 2>/dev/null").out;
        pkitest::RecordingLog log;
        DataBuffer der;
        der.append(k->privDer.data(), (uint32_t)k->privDer.size());
        EXPECT_TRUE(RsaDerToKey(der, k->priv, log, false)) << log.errors;
        DataBuffer pub;
        pub.append(k->pubDer.data(), (uint32_t)k->pubDer.size());
        EXPECT_TRUE(RsaPublicDerToKey(pub, k->pub, log)) << log.errors;
        // openssl may make a modulus one bit shorter than asked for odd sizes.
        k->k = k->pub.getModulusByteLen();
        EXPECT_GE(k->k * 8 + 7, (uint32_t)bits);
        EXPECT_EQ(k->priv.getModulusBitLen(), k->pub.getModulusBitLen());
        OpensslKey *raw = k.get();
        keys[bits] = std::move(k);
        return raw;
    }

    void SetUp() override {
        if (dir.empty()) GTEST_SKIP() << "openssl unavailable";
        K = key(GetParam());
        ASSERT_NE(K, nullptr);
    }

    static std::string writeFile(const std::string &name, const Bytes &b) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
        return path;
    }
    static Bytes bytes(const DataBuffer &db) { return Bytes(db.getData(), db.getData() + db.getSize()); }
    static Bytes sha(const Bytes &msg, uint32_t id) {
        DataBuffer h;
        hashBytes(msg.data(), (uint32_t)msg.size(), id, h);
        return bytes(h);
    }

    OpensslKey *K = nullptr;
};

std::string RsaOpenssl::dir;
std::map<int, std::unique_ptr<OpensslKey>> RsaOpenssl::keys;

const char *const kOaepSha1 = "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1";

TEST_P(RsaOpenssl, EncryptionBothWays) {
    struct Row {
        int padding;
        const char *opts;
        uint32_t overhead;  // the longest message is k - overhead
    };
    const Row rows[] = {{1, "", 11}, {2, kOaepSha1, 42}};
    for (const Row &r : rows) {
        // (v1.5 decryption refuses an empty message, so v1.5 starts at one byte.)
        for (uint32_t len : {r.padding == 1 ? 1u : 0u, 7u, K->k - r.overhead}) {
            SCOPED_TRACE(testing::Message() << "padding " << r.padding << " len " << len);
            Bytes msg = testsupport::randomBytes(len + 11u, len);
            pkitest::RecordingLog log;
            DataBuffer c;
            const uint8_t *mp = msg.empty() ? (const uint8_t *)"" : msg.data();
            ASSERT_TRUE(
                Rsa2::encrypt(mp, len, nullptr, 0, kHashSha1, r.padding, K->pub, 0, true, c, false, log))
                << log.errors;
            ASSERT_EQ(c.getSize(), K->k);
            std::string path = writeFile("c.bin", bytes(c));
            testsupport::OracleResult plain =
                runOracle("openssl pkeyutl -decrypt -inkey " + K->pem + " -in " + path + " " + r.opts);
            ASSERT_EQ(plain.exitCode, 0);
            EXPECT_EQ(plain.out, msg);

            testsupport::OracleResult theirs =
                runOracle("openssl pkeyutl -encrypt -pubin -inkey " + K->pubPem + " " + r.opts, msg);
            ASSERT_EQ(theirs.exitCode, 0);
            DataBuffer ours;
            ASSERT_TRUE(Rsa2::decrypt(theirs.out.data(), (uint32_t)theirs.out.size(), nullptr, 0, kHashSha1,
                                      r.padding, K->priv, 1, true, ours, false, log))
                << log.errors;
            EXPECT_EQ(bytes(ours), msg);
        }
    }
    // One byte too many for each padding.
    pkitest::RecordingLog log;
    Bytes big(K->k - 10, 0x41);
    DataBuffer c;
    EXPECT_FALSE(
        Rsa2::encrypt(big.data(), K->k - 10, nullptr, 0, kHashSha1, 1, K->pub, 0, true, c, false, log));
    EXPECT_TRUE(log.hasError("PKCS v1.5 message length too large"));
    EXPECT_FALSE(
        Rsa2::encrypt(big.data(), K->k - 41, nullptr, 0, kHashSha1, 2, K->pub, 0, true, c, false, log));
    EXPECT_TRUE(log.hasError("Message length too large for OAEP"));
    EXPECT_EQ(c.getSize(), 0u);
}

TEST_P(RsaOpenssl, SignaturesBothWays) {
    Bytes msg = testsupport::toBytes("signed text " + std::to_string(GetParam()));
    std::string msgPath = writeFile("m.txt", msg);
    struct Row {
        uint32_t hashId;
        const char *name;
    };
    const Row rows[] = {
        {kHashSha1, "sha1"}, {kHashSha256, "sha256"}, {kHashSha512, "sha512"}, {kHashMd5, "md5"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.hashId == kHashSha512 && K->k < 64 + 19 + 11) continue;
        Bytes h = sha(msg, r.hashId);
        pkitest::RecordingLog log;
        // Ours, checked by openssl.
        DataBuffer sig;
        ASSERT_TRUE(
            Rsa2::padAndSignHash(h.data(), (uint32_t)h.size(), 1, r.hashId, K->priv, 1, false, sig, log))
            << log.errors;
        ASSERT_EQ(sig.getSize(), K->k);
        std::string sigPath = writeFile("s.bin", bytes(sig));
        EXPECT_EQ(runOracle(std::string("openssl dgst -") + r.name + " -verify " + K->pubPem +
                            " -signature " + sigPath + " " + msgPath + " >/dev/null")
                      .exitCode,
                  0);
        // openssl's, checked by us; then with a changed hash.
        testsupport::OracleResult theirs =
            runOracle(std::string("openssl dgst -") + r.name + " -sign " + K->pem + " " + msgPath);
        ASSERT_EQ(theirs.exitCode, 0);
        EXPECT_EQ(bytes(sig), theirs.out) << "v1.5 signatures are deterministic";
        bool verified = false;
        EXPECT_TRUE(Rsa2::RSA_verify_SSH(theirs.out.data(), (uint32_t)theirs.out.size(), h.data(),
                                         (uint32_t)h.size(), verified, K->pub, log));
        EXPECT_TRUE(verified) << log.errors;
        h[0] ^= 1;
        EXPECT_TRUE(Rsa2::RSA_verify_SSH(theirs.out.data(), (uint32_t)theirs.out.size(), h.data(),
                                         (uint32_t)h.size(), verified, K->pub, log));
        EXPECT_FALSE(verified);
        EXPECT_TRUE(log.hasError("Hashes do not match."));
        // The DigestInfo a PKCS#7 verifier recovers.
        DataBuffer info;
        ASSERT_TRUE(Rsa2::UnsignRsa(theirs.out.data(), (uint32_t)theirs.out.size(), K->pub, info, log));
        h[0] ^= 1;
        EXPECT_EQ(0, std::memcmp(info.getData() + info.getSize() - h.size(), h.data(), h.size()));
    }
}

TEST_P(RsaOpenssl, PssSignaturesVerifyWithOpenssl) {
    for (uint32_t id : {kHashSha1, kHashSha256}) {
        if (id == kHashSha256 && K->k < 2 * 32 + 2) continue;
        Bytes h = sha(testsupport::toBytes("pss"), id);
        pkitest::RecordingLog log;
        DataBuffer sig;
        ASSERT_TRUE(Rsa2::padAndSignHash(h.data(), (uint32_t)h.size(), 3, id, K->priv, 1, false, sig, log))
            << log.errors;
        ASSERT_EQ(sig.getSize(), K->k);
        std::string hp = writeFile("h.bin", h), sp = writeFile("s.bin", bytes(sig));
        std::string md = id == kHashSha1 ? "sha1" : "sha256";
        EXPECT_EQ(runOracle("openssl pkeyutl -verify -pubin -inkey " + K->pubPem + " -in " + hp +
                            " -sigfile " + sp + " -pkeyopt digest:" + md +
                            " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:auto >/dev/null")
                      .exitCode,
                  0)
            << md;
    }
}

TEST_P(RsaOpenssl, TlsRawHashSignaturesBothWays) {
    Bytes h = testsupport::randomBytes(36, 36);  // MD5 + SHA-1 of TLS 1.0
    std::string hp = writeFile("h.bin", h);
    pkitest::RecordingLog log;
    DataBuffer sig;
    ASSERT_TRUE(Rsa2::signSslSig(h.data(), 36, K->priv, sig, log)) << log.errors;
    ASSERT_EQ(sig.getSize(), K->k);
    testsupport::OracleResult theirs = runOracle("openssl pkeyutl -sign -inkey " + K->pem + " -in " + hp +
                                                 " -pkeyopt rsa_padding_mode:pkcs1");
    ASSERT_EQ(theirs.exitCode, 0);
    EXPECT_EQ(bytes(sig), theirs.out);
    bool verified = false;
    EXPECT_TRUE(Rsa2::RSA_SSL_verify(theirs.out.data(), (uint32_t)theirs.out.size(), h.data(), 36, verified,
                                     K->pub, log));
    EXPECT_TRUE(verified) << log.errors;
    // Stored little-endian: found through the reversed retry.
    Bytes reversed(theirs.out.rbegin(), theirs.out.rend());
    DataBuffer n;
    mp_int::toUnsignedBin(&K->pub.N, n);
    if (std::memcmp(reversed.data(), n.getData(), n.getSize()) > 0) {
        pkitest::RecordingLog rlog;
        EXPECT_TRUE(Rsa2::RSA_SSL_verify(reversed.data(), (uint32_t)reversed.size(), h.data(), 36, verified,
                                         K->pub, rlog));
        EXPECT_TRUE(verified) << rlog.errors;
    }
    h[35] ^= 0x80;
    EXPECT_TRUE(Rsa2::RSA_SSL_verify(theirs.out.data(), (uint32_t)theirs.out.size(), h.data(), 36, verified,
                                     K->pub, log));
    EXPECT_FALSE(verified);
    EXPECT_TRUE(log.hasError("Decoded result does not match!"));
}

TEST_P(RsaOpenssl, RawOperationMatchesOpensslNoPadding) {
    Bytes block = testsupport::randomBytes(5, K->k);
    block[0] = 0;  // below N
    std::string path = writeFile("raw.bin", block);
    testsupport::OracleResult theirs = runOracle("openssl pkeyutl -encrypt -pubin -inkey " + K->pubPem +
                                                 " -in " + path + " -pkeyopt rsa_padding_mode:none");
    ASSERT_EQ(theirs.exitCode, 0);
    pkitest::RecordingLog log;
    DataBuffer c, back;
    ASSERT_TRUE(Rsa2::exptmod(block.data(), K->k, 0, K->pub, true, c, log));
    EXPECT_EQ(bytes(c), theirs.out);
    ASSERT_TRUE(Rsa2::exptmod(c.getData(), c.getSize(), 1, K->priv, true, back, log)) << log.errors;
    EXPECT_EQ(bytes(back), block);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RsaOpenssl, ::testing::Values(1024, 1031, 2048, 3077, 4096));

}  // namespace
