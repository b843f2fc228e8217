// Providers: the provider type of a provider name, acquisition by name with
// the new-key-set retry, the default provider, and algorithm lists, on the
// provider stand-in.
#include <gtest/gtest.h>

#include <memory>

#include "core/ExtPtrArray.h"
#include "platform/CertStores.h"
#include "platform/CryptoApi.h"
#include "tests/wincrypt/WincryptTestSupport.h"
#include "wincrypt/CryptoAlg.h"
#include "wincrypt/CryptoSP.h"

namespace {

class CryptoSPTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::cryptResetForTest();
        root = testsupport::makeTempDir("cryptosp");
        plat::cryptSetRoot(root.c_str());
    }
    void TearDown() override { plat::cryptResetForTest(); }
    std::string root;
    pkitest::RecordingLog log;
};

TEST_F(CryptoSPTest, ProviderTypeFromName) {
    struct Case {
        const char *name;
        uint32_t type;
    };
    const Case cases[] = {
        {nullptr, 1},
        {"", 12},
        {"microsoft enhanced cryptographic provider v1.0", 1},
        {"Microsoft RSA SChannel Cryptographic Provider", 12},
        {"Microsoft Base DSS Cryptographic Provider", 3},
        {"MICROSOFT ENHANCED RSA AND AES CRYPTOGRAPHIC PROVIDER", 24},
        {"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", 75},
        {"crypto-pro cryptographic service provider", 2},
        {"Gemplus GemSAFE Card CSP v1.0", 1},
        // Exact rows do not match another letter case; the substring rule then decides.
        {"gemplus gemsafe card csp v1.0", 1},
        {"Microsoft Exchange Cryptographic Provider v1.0", 5},
        {"microsoft exchange cryptographic provider v1.0", 1},
        {"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", 24},
        {"Some Vendor SChannel Provider", 12},
        {"Vendor Aes Provider", 24},
        {"The Fortezza CSP", 4},
        {"Unknown Provider", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CryptoSP::providerTypeFromName(c.name), c.type) << (c.name ? c.name : "(null)");
}

TEST_F(CryptoSPTest, AcquireByNameCreatesMissingKeysetAndReadsNames) {
    std::unique_ptr<CryptoSP> sp(CryptoSP::acquireCSP("  Microsoft Enhanced Cryptographic Provider v1.0 ",
                                                      "newbox", false, false, log));
    ASSERT_TRUE(sp);
    EXPECT_TRUE(log.hasInfo("Retry with new keyset..."));
    EXPECT_STREQ(sp->getProviderName().getString(), "Microsoft Enhanced Cryptographic Provider v1.0");
    EXPECT_STREQ(sp->getContainerName().getString(), "newbox");
    EXPECT_EQ(sp->getProviderType(), 1u);
    EXPECT_EQ(sp->getImplType(), plat::kCryptImplSoftware);
    EXPECT_TRUE(log.hasData("providerType=0x1"));

    // Now it exists: no retry.
    pkitest::RecordingLog again;
    std::unique_ptr<CryptoSP> sp2(CryptoSP::acquireCSP("Microsoft Enhanced Cryptographic Provider v1.0",
                                                       "newbox", false, false, again));
    ASSERT_TRUE(sp2);
    EXPECT_FALSE(again.hasInfo("Retry with new keyset..."));
}

TEST_F(CryptoSPTest, VerifyContextNeverPassesTheContainer) {
    std::unique_ptr<CryptoSP> sp(CryptoSP::acquireCSP("Microsoft Base Cryptographic Provider v1.0",
                                                      "does-not-exist", true, false, log));
    ASSERT_TRUE(sp);
    EXPECT_FALSE(log.hasInfo("Retry with new keyset..."));
    EXPECT_STREQ(sp->getContainerName().getString(), "");
}

TEST_F(CryptoSPTest, UnknownProviderFailsAfterOneRetry) {
    EXPECT_EQ(CryptoSP::acquireCSP("Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", "c", false,
                                   false, log),
              nullptr);
    EXPECT_TRUE(log.hasInfo("Retry with new keyset..."));
    EXPECT_TRUE(log.hasError("Failed"));
    EXPECT_TRUE(log.hasData("providerType=0x4b"));
}

TEST_F(CryptoSPTest, ContainerNamesNeverLeaveTheKeyFolders) {
    // A container outside the user's key folder, reachable by a relative path.
    wctest::makeContainer(root, "../../outside", pkitest::hex("3000"), true);
    for (const char *name : {"../../outside", "..", "a/b", "a\\b"}) {
        pkitest::RecordingLog clog;
        EXPECT_EQ(
            CryptoSP::acquireCSP("Microsoft Enhanced Cryptographic Provider v1.0", name, false, false, clog),
            nullptr)
            << name;
        EXPECT_TRUE(clog.hasError("Failed")) << name;
    }
    // The same holds for system store names.
    EXPECT_EQ(
        plat::certOpenStore(plat::kCertStoreProvSystemW, 0, 0, plat::kCertSystemStoreCurrentUser, u"../MY"),
        0u);
}

TEST_F(CryptoSPTest, DefaultProvider) {
    std::unique_ptr<CryptoSP> sp(CryptoSP::acquireDefaultCSP(false, true, log));
    ASSERT_TRUE(sp);
    EXPECT_STREQ(sp->getProviderName().getString(), "Microsoft Enhanced Cryptographic Provider v1.0");
    EXPECT_TRUE(log.hasInfo("Success"));
}

TEST_F(CryptoSPTest, AlgorithmLists) {
    std::unique_ptr<CryptoSP> enhanced(
        CryptoSP::acquireCSP("Microsoft Enhanced Cryptographic Provider v1.0", nullptr, true, false, log));
    ASSERT_TRUE(enhanced);
    ExtPtrArray list;
    list.setOwnsObjects(true);
    enhanced->enumAlgorithms(list);
    ASSERT_GE(list.getSize(), 6);
    auto *first = static_cast<CryptoAlg *>(list.elementAt(0));
    EXPECT_STREQ(first->name.getString(), "RC2");
    EXPECT_EQ(first->keyBits, 128u);
    EXPECT_TRUE(first->isDataEncrypt());
    std::unique_ptr<CryptoAlg> enc(enhanced->findEncryptionAlg());
    ASSERT_TRUE(enc);
    EXPECT_STREQ(enc->name.getString(), "RC2");

    // A provider that lists only hashes and signature algorithms.
    std::unique_ptr<CryptoSP> sig(
        CryptoSP::acquireCSP("Microsoft RSA Signature Cryptographic Provider", nullptr, true, false, log));
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->findEncryptionAlg(), nullptr);
}

TEST(CryptoAlgTest, ClassesAndOids) {
    struct Case {
        uint32_t id;
        uint32_t bits;
        const char *name;
        const char *oid;
        bool known;
    };
    const Case cases[] = {
        {0x6601, 56, "DES", "1.3.14.3.2.7", true},
        {0x6603, 168, "3DES", "1.2.840.113549.3.7", true},
        {0x6609, 112, "3des two key", "1.2.840.113549.3.7", true},
        {0x6602, 40, "RC2", "1.2.840.113549.3.2", true},
        {0x6801, 128, "RC4", "1.2.840.113549.3.4", true},
        {0x6801, 128, "arc4", "1.2.840.113549.3.4", true},
        {0x661e, 256, "GOST 28147-89", "1.2.643.2.2.21", true},
        {0x660e, 128, "AES 128", "2.16.840.1.101.3.4.1.2", true},
        {0x660f, 192, "AES 192", "2.16.840.1.101.3.4.1.22", true},
        {0x6610, 256, "AES 256", "2.16.840.1.101.3.4.1.42", true},
        // The key length decides, not the number in the name.
        {0x6610, 192, "aes 256", "2.16.840.1.101.3.4.1.22", true},
        {0x6611, 64, "Skipjack", "1.2.840.113549.3.2", false},
    };
    for (const Case &c : cases) {
        CryptoAlg alg(c.id, c.bits, c.name);
        StringBuffer oid;
        EXPECT_EQ(alg.toOid(oid), c.known) << c.name;
        EXPECT_STREQ(oid.getString(), c.oid) << c.name;
        EXPECT_TRUE(alg.isEncrypt()) << c.name;
    }
    EXPECT_TRUE(CryptoAlg(0x8004, 160, "SHA-1").isHash());
    EXPECT_TRUE(CryptoAlg(0x2400, 1024, "RSA_SIGN").isSignature());
    EXPECT_TRUE(CryptoAlg(0xa400, 1024, "RSA_KEYX").isKeyExchange());
    EXPECT_TRUE(CryptoAlg(0x4c01, 0, "msg").isMsgEncrypt());
    EXPECT_FALSE(CryptoAlg(0x8004, 160, "SHA-1").isEncrypt());
}

}  // namespace
