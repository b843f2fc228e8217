// PKCS#1 v1.5 signatures under a public exponent of 3: a signature forged
// without the private key, whose DigestInfo carries the right digest but
// hides filler in its algorithm parameters so that a cube root fits, is
// refused by every check that takes a digest; real signatures of the same
// key still verify.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/DataBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pki/Asn1.h"
#include "pki/KeyConversions.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "tests/support/Oracle.h"
#include "tests/support/PkiTestSupport.h"
#include "tests/support/RsaForgery.h"

using testsupport::Bytes;
using testsupport::runOracle;

namespace {

struct E3Key {
    RsaKey pub, priv;
    std::string modulusHex;
    bool ok = false;
};

void makeE3Key(E3Key &r) {
    if (!testsupport::haveProgram("openssl")) return;
    std::string dir = testsupport::makeTempDir("rsa-e3");
    std::string pem = dir + "/e3.pem";
    runOracle(
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_keygen_pubexp:3 -out " +
        pem + " 2>/dev/null");
    Bytes d = runOracle("openssl pkey -in " + pem + " -traditional -outform DER 2>/dev/null").out;
    Bytes p = runOracle("openssl rsa -in " + pem + " -RSAPublicKey_out -outform DER 2>/dev/null").out;
    std::string m =
        testsupport::toString(runOracle("openssl rsa -in " + pem + " -noout -modulus 2>/dev/null").out);
    DataBuffer privDer, pubDer;
    privDer.append(d.data(), static_cast<uint32_t>(d.size()));
    pubDer.append(p.data(), static_cast<uint32_t>(p.size()));
    pkitest::RecordingLog log;
    size_t eq = m.find('=');
    if (eq == std::string::npos) return;
    r.modulusHex = m.substr(eq + 1, m.find_last_not_of("\r\n") - eq);
    r.ok = RsaDerToKey(privDer, r.priv, log, false) && RsaPublicDerToKey(pubDer, r.pub, log);
}

const E3Key &e3Key() {
    static E3Key k;
    static const bool made = (makeE3Key(k), true);
    (void)made;
    return k;
}

// A digest of some text whose last byte is odd (the forgery needs that),
// found by numbering the text.
Bytes oddDigest(uint32_t hashId, const std::string &text) {
    for (int i = 0;; ++i) {
        std::string t = text + " #" + std::to_string(i);
        DataBuffer h;
        hashBytes(t.data(), static_cast<uint32_t>(t.size()), hashId, h);
        if (h.getData()[h.getSize() - 1] & 1) return Bytes(h.getData(), h.getData() + h.getSize());
    }
}

}  // namespace

TEST(RsaLowExponent, FillerInTheDigestInfoParametersIsRefused) {
    const E3Key &key = e3Key();
    if (!key.ok) GTEST_SKIP() << "openssl unavailable";
    struct Row {
        const char *name;
        uint32_t hashId;
        const char *oidHex;
    } rows[] = {
        {"SHA-1", kHashSha1, "2B0E03021A"},
        {"SHA-256", kHashSha256, "608648016503040201"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Bytes h = oddDigest(r.hashId, "Pay Mallory");
        Bytes forged = testsupport::forgeE3Signature(key.modulusHex, r.oidHex, h);
        ASSERT_EQ(forged.size(), 256u);

        // The forgery is what a check of the DigestInfo's shape accepts: the
        // recovered block is a DER DigestInfo of the right algorithm and digest.
        pkitest::RecordingLog log;
        DataBuffer info;
        ASSERT_TRUE(Rsa2::UnsignRsa(forged.data(), 256, key.pub, info, log)) << log.errors;
        std::unique_ptr<Asn1> tree(Asn1::DecodeToAsn(info.getData(), info.getSize(), log));
        ASSERT_TRUE(tree);
        DataBuffer reencoded, carried;
        ASSERT_TRUE(tree->EncodeToDer(reencoded, log));
        EXPECT_TRUE(reencoded.equals(info));
        tree->getSubItem(1)->getContent(carried);
        EXPECT_EQ(Bytes(carried.getData(), carried.getData() + carried.getSize()), h);

        bool verified = true;
        EXPECT_TRUE(Rsa2::verifyDigestInfo(forged.data(), 256, r.hashId, h.data(), (uint32_t)h.size(),
                                           verified, key.pub, log));
        EXPECT_FALSE(verified);
        verified = true;
        EXPECT_TRUE(
            Rsa2::RSA_verify_SSH(forged.data(), 256, h.data(), (uint32_t)h.size(), verified, key.pub, log));
        EXPECT_FALSE(verified);

        // A real signature of the same key and digest.
        DataBuffer sig;
        ASSERT_TRUE(
            Rsa2::padAndSignHash(h.data(), (uint32_t)h.size(), 1, r.hashId, key.priv, 1, true, sig, log));
        verified = false;
        EXPECT_TRUE(Rsa2::verifyDigestInfo(sig.getData(), sig.getSize(), r.hashId, h.data(),
                                           (uint32_t)h.size(), verified, key.pub, log));
        EXPECT_TRUE(verified) << log.errors;
        verified = false;
        EXPECT_TRUE(Rsa2::RSA_verify_SSH(sig.getData(), sig.getSize(), h.data(), (uint32_t)h.size(), verified,
                                         key.pub, log));
        EXPECT_TRUE(verified) << log.errors;
        // Under another digest algorithm of the same length it is no signature.
        if (r.hashId == kHashSha1) continue;
        verified = true;
        EXPECT_TRUE(Rsa2::verifyDigestInfo(sig.getData(), sig.getSize(), kHashSha1, h.data(), 20, verified,
                                           key.pub, log));
        EXPECT_FALSE(verified);
    }
}

// The forms of the DigestInfo a signer may write: NULL parameters always,
// no parameters for the SHA family (RFC 8017 appendix B.1), never for MD5.
TEST(RsaLowExponent, DigestInfoFormsThatVerify) {
    const E3Key &key = e3Key();
    if (!key.ok) GTEST_SKIP() << "openssl unavailable";
    struct Row {
        const char *name;
        uint32_t hashId;
        const char *algorithm;  // DER of the AlgorithmIdentifier
        bool valid;
    } rows[] = {
        {"SHA-256 with NULL", kHashSha256, "300d06096086480165030402010500", true},
        {"SHA-256 without parameters", kHashSha256, "300b0609608648016503040201", true},
        {"SHA-1 without parameters", kHashSha1, "300706052b0e03021a", true},
        {"MD5 with NULL", kHashMd5, "300c06082a864886f70d02050500", true},
        {"MD5 without parameters", kHashMd5, "300a06082a864886f70d0205", false},
        {"SHA-256 with an empty OCTET STRING", kHashSha256, "300d06096086480165030402010400", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        DataBuffer hb;
        hashBytes("form", 4, r.hashId, hb);
        Bytes h(hb.getData(), hb.getData() + hb.getSize());
        Bytes alg = pkitest::hex(r.algorithm);
        Bytes di = {0x30, static_cast<uint8_t>(alg.size() + 2 + h.size())};
        di.insert(di.end(), alg.begin(), alg.end());
        di.push_back(0x04);
        di.push_back(static_cast<uint8_t>(h.size()));
        di.insert(di.end(), h.begin(), h.end());
        Bytes block = {0x00, 0x01};
        block.insert(block.end(), 256 - 3 - di.size(), 0xFF);
        block.push_back(0x00);
        block.insert(block.end(), di.begin(), di.end());
        pkitest::RecordingLog log;
        DataBuffer sig;
        ASSERT_TRUE(Rsa2::exptmod(block.data(), 256, 1, key.priv, true, sig, log));
        bool verified = !r.valid;
        EXPECT_TRUE(Rsa2::verifyDigestInfo(sig.getData(), sig.getSize(), r.hashId, h.data(),
                                           (uint32_t)h.size(), verified, key.pub, log));
        EXPECT_EQ(verified, r.valid);
        verified = !r.valid;
        EXPECT_TRUE(Rsa2::RSA_verify_SSH(sig.getData(), sig.getSize(), h.data(), (uint32_t)h.size(), verified,
                                         key.pub, log));
        EXPECT_EQ(verified, r.valid);
    }
}
