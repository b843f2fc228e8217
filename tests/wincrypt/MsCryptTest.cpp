// The CryptoAPI message operations over the provider and store stand-ins,
// against openssl: envelopes made by openssl cms decrypted with keys that
// stay in their container, signatures made by openssl verified, envelopes
// built here decrypted by openssl, and the TLS hash signature checked by
// Python's cryptography package.
#include <gtest/gtest.h>

#include <memory>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "pki/Certificate.h"
#include "pki/CryptoSettings2.h"
#include "platform/CryptoApi.h"
#include "tests/wincrypt/WincryptTestSupport.h"
#include "wincrypt/MsCrypt.h"

namespace {

using wctest::Bytes;

const std::string kMessage = "Subject: test\r\n\r\nThe quick brown fox jumps over the lazy dog.\r\n";

class MsCryptTest : public wctest::PkiStoreTest {
protected:
    static void SetUpTestSuite() {
        if (!havePki()) return;
        wctest::writeText(pki() + "/msg.txt", kMessage);
        haveMessages() =
            wctest::sh(
                pki(),
                "openssl cms -encrypt -binary -in msg.txt -outform DER -aes128 -out env.der alice.pem") &&
            wctest::sh(pki(),
                       "openssl cms -sign -binary -nodetach -in msg.txt -signer bob.pem -inkey bob_key.pem "
                       "-outform DER -out opaque.der") &&
            wctest::sh(pki(),
                       "openssl cms -sign -binary -in msg.txt -signer bob.pem -inkey bob_key.pem "
                       "-signer alice.pem -inkey alice_key.pem -outform DER -out detached.der");
    }
    void SetUp() override {
        PkiStoreTest::SetUp();
        if (!IsSkipped() && !haveMessages()) GTEST_SKIP() << "openssl cms not available";
    }
    static bool &haveMessages() {
        static bool have = false;
        return have;
    }
    // alice's certificate in a MY store, her key in a container that refuses export.
    void installAlice(const std::string &location) {
        bool machine = location == "LocalMachine";
        place(location + "/MY", "alice.der", "alice");
        wctest::writeText(
            root + "/" + location + "/MY/alice.keyprov",
            std::string("container=alice-box\nprovider=Microsoft Enhanced Cryptographic Provider "
                        "v1.0\ntype=1\nkeyspec=1\nmachine=") +
                (machine ? "1" : "0") + "\n");
        wctest::makeContainer(root, "alice-box", fixture("alice_key.der"), false, machine);
    }
    static std::string str(const DataBuffer &db) { return testsupport::toString(wctest::fromDb(db)); }
};

TEST_F(MsCryptTest, DecryptsWithKeysThatStayInTheirContainer) {
    DataBuffer env, content;
    wctest::toDb(fixture("env.der"), env);
    for (const char *location : {"CurrentUser", "LocalMachine"}) {
        freshRoot();
        installAlice(location);
        Certificate *cert = nullptr;
        pkitest::RecordingLog dlog;
        ASSERT_TRUE(msDecrypt1(env, content, &cert, dlog)) << location << dlog.errors;
        std::unique_ptr<Certificate> holder(cert);
        EXPECT_EQ(str(content), kMessage);
        ASSERT_TRUE(cert);
        DataBuffer der;
        cert->getDer(der, dlog);
        EXPECT_EQ(testsupport::toHex(wctest::fromDb(der)), testsupport::toHex(fixture("alice.der")));
    }
    // Step by step through the recipient's own provider (current user's MY).
    freshRoot();
    installAlice("CurrentUser");
    ASSERT_TRUE(lowLevelMsDecrypt(env, content, log)) << log.errors;
    EXPECT_EQ(str(content), kMessage);
    EXPECT_TRUE(log.hasData("CertRecipientInfoSize="));

    // No recipient key anywhere.
    freshRoot();
    pkitest::RecordingLog nlog;
    EXPECT_FALSE(msDecrypt1(env, content, nullptr, nlog));
    EXPECT_TRUE(nlog.hasError("cryptoAPI decrypt failed (1)"));
    EXPECT_TRUE(nlog.hasError("CertGetSubjectCertificateFromStore failed."));
    EXPECT_EQ(content.getSize(), 0u);
    DataBuffer notEnveloped;
    wctest::toDb(fixture("opaque.der"), notEnveloped);
    EXPECT_FALSE(lowLevelMsDecrypt(notEnveloped, content, nlog));
    EXPECT_TRUE(nlog.hasError("Not a PKCS7 enveloped message."));
}

TEST_F(MsCryptTest, SignsTheTlsHashWithTheContainerKey) {
    installAlice("CurrentUser");
    Bytes der = fixture("alice.der");
    CertKeyProvider record;
    record.keyContainerName.setString("alice-box");
    record.cspName.setString("Microsoft Enhanced Cryptographic Provider v1.0");
    std::unique_ptr<Certificate> cert(
        Certificate::certCreateFromDer(der.data(), static_cast<uint32_t>(der.size()), &record, log));
    ASSERT_TRUE(cert);
    uint8_t hash[36];
    for (int i = 0; i < 36; ++i) hash[i] = static_cast<uint8_t>(i * 7 + 1);
    DataBuffer sig;
    ASSERT_TRUE(msRsaSignHash(*cert, hash, sig, log)) << log.errors;
    EXPECT_EQ(sig.getSize(), 128u);
    wctest::writeFile(pki() + "/tls.sig", wctest::fromDb(sig));
    testsupport::OracleResult r = testsupport::runPython(
        "from cryptography import x509\nfrom cryptography.hazmat.primitives.asymmetric import padding\n"
        "c = x509.load_der_x509_certificate(open('" +
        pki() +
        "/alice.der', 'rb').read())\n"
        "h = c.public_key().recover_data_from_signature(open('" +
        pki() +
        "/tls.sig', 'rb').read(), "
        "padding.PKCS1v15(), None)\nprint(h.hex(), end='')\n");
    EXPECT_EQ(testsupport::toString(r.out), testsupport::toHex(hash, sizeof hash));
}

TEST_F(MsCryptTest, VerifiesOpensslSignatures) {
    CryptoSettings2 settings;
    DataBuffer opaque, content;
    wctest::toDb(fixture("opaque.der"), opaque);
    ExtPtrArray signers;
    signers.setOwnsObjects(true);
    ASSERT_TRUE(msVerifySignature(settings, opaque, content, signers, log)) << log.errors;
    EXPECT_EQ(str(content), kMessage);
    EXPECT_EQ(signers.getSize(), 1);
    EXPECT_TRUE(log.hasInfo("Opaque signature verified."));

    // A tampered message fails; its signer certificate is still handed back.
    Bytes bad = fixture("opaque.der");
    size_t at = testsupport::toString(bad).find("lazy");
    ASSERT_NE(at, std::string::npos);
    bad[at] ^= 1;
    DataBuffer tampered;
    wctest::toDb(bad, tampered);
    ExtPtrArray badSigners;
    badSigners.setOwnsObjects(true);
    EXPECT_FALSE(msVerifySignature(settings, tampered, content, badSigners, log));
    EXPECT_EQ(badSigners.getSize(), 1);
    EXPECT_EQ(content.getSize(), 0u);

    // Two detached signers, then the end of the signer list.
    DataBuffer detached;
    wctest::toDb(fixture("detached.der"), detached);
    ExtPtrArray two;
    two.setOwnsObjects(true);
    settings.cspProviderName.setString("Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider");
    pkitest::RecordingLog dlog;
    ASSERT_TRUE(msVerifyDetachedSignature(settings, detached,
                                          reinterpret_cast<const uint8_t *>(kMessage.data()),
                                          static_cast<uint32_t>(kMessage.size()), two, dlog))
        << dlog.errors;
    EXPECT_EQ(two.getSize(), 2);
    EXPECT_TRUE(dlog.hasInfo("No more signers..."));
    EXPECT_TRUE(dlog.hasError("(warning) Unable to acquire requested CSP."));
    std::string other = kMessage + "!";
    ExtPtrArray none;
    none.setOwnsObjects(true);
    EXPECT_FALSE(msVerifyDetachedSignature(settings, detached,
                                           reinterpret_cast<const uint8_t *>(other.data()),
                                           static_cast<uint32_t>(other.size()), none, dlog));
    EXPECT_TRUE(dlog.hasError("Failed to verify signature;"));
    // The second signer's signature damaged: the message does not verify,
    // although the first signer's does.
    Bytes broken = fixture("detached.der");
    broken[broken.size() - 10] ^= 0x40;
    DataBuffer damaged;
    wctest::toDb(broken, damaged);
    pkitest::RecordingLog blog;
    EXPECT_FALSE(msVerifyDetachedSignature(settings, damaged,
                                           reinterpret_cast<const uint8_t *>(kMessage.data()),
                                           static_cast<uint32_t>(kMessage.size()), none, blog));
    EXPECT_TRUE(blog.hasError("Failed to verify signature;"));
    EXPECT_FALSE(msVerifyDetachedSignature(settings, detached, nullptr, 0, none, dlog));
    EXPECT_TRUE(dlog.hasError("signed data is null"));
    EXPECT_TRUE(dlog.hasError("length of signed data is 0"));
}

TEST_F(MsCryptTest, EnvelopesThatOpensslDecrypts) {
    struct Case {
        const char *provider;
        const char *rc2Params;  // the RC2 parameters' start: version for the provider's first cipher, IV
    };
    const Case cases[] = {{"Microsoft Enhanced Cryptographic Provider v1.0", "300D02013A0408"},
                          {"Microsoft Base Cryptographic Provider v1.0", "300E020200A00408"},
                          // Not installed: the default provider serves.
                          {"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", "300D02013A0408"}};
    for (const Case &c : cases) {
        CryptoSettings2 settings;
        settings.cspProviderName.setString(c.provider);
        Bytes der = fixture("alice.der");
        ExtPtrArray recipients;
        recipients.setOwnsObjects(true);
        recipients.appendPtr(
            Certificate::certCreateFromDer(der.data(), static_cast<uint32_t>(der.size()), nullptr, log));
        DataBuffer out;
        pkitest::RecordingLog elog;
        ASSERT_TRUE(msEncrypt(settings, reinterpret_cast<const uint8_t *>(kMessage.data()),
                              static_cast<uint32_t>(kMessage.size()), out, recipients, elog))
            << c.provider << elog.errors;
        EXPECT_TRUE(elog.hasData("encryptOid=1.2.840.113549.3.2"));
        EXPECT_NE(pkitest::toHexUpper(out).find(c.rc2Params), std::string::npos) << c.provider;
        wctest::writeFile(pki() + "/built.der", wctest::fromDb(out));
        testsupport::OracleResult r = testsupport::runOracle(
            "cd '" + pki() +
            "' && openssl cms -decrypt -binary -inform DER -in built.der -recip alice.pem -inkey "
            "alice_key.pem -provider legacy -provider default");
        EXPECT_EQ(testsupport::toString(r.out), kMessage) << c.provider;
    }
    ExtPtrArray none;
    none.setOwnsObjects(true);
    DataBuffer out;
    CryptoSettings2 settings;
    EXPECT_FALSE(msEncrypt(settings, nullptr, 0, out, none, log));
    EXPECT_TRUE(log.hasError("Nothing to encrypt, data size is zero"));
}

}  // namespace
