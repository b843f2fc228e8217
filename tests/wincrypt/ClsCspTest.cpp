// The CSP settings object: default selection per provider, selection by
// name, the serialized text of the caller's CSP component, and the export
// into the settings record.
#include <gtest/gtest.h>

#include "core/XString.h"
#include "pki/CryptoSettings2.h"
#include "platform/CryptoApi.h"
#include "platform/SystemInfo.h"
#include "tests/support/PkiTestSupport.h"
#include "wincrypt/ClsCsp.h"

namespace {

const char kEnhanced[] = "Microsoft Enhanced Cryptographic Provider v1.0";
const char kBase[] = "Microsoft Base Cryptographic Provider v1.0";
const char kAes[] = "Microsoft Enhanced RSA and AES Cryptographic Provider";

std::string text(void (ClsCsp::*get)(XString &), ClsCsp &csp) {
    XString x;
    (csp.*get)(x);
    return x.getUtf8();
}

class ClsCspTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::cryptResetForTest();
        plat::setUserNameForTest("tester", false);
    }
    void TearDown() override { plat::setUserNameForTest(nullptr, false); }
    pkitest::RecordingLog log;
};

TEST_F(ClsCspTest, ConstructionAcquiresButSelectsNothing) {
    ClsCsp csp;
    EXPECT_EQ(text(&ClsCsp::get_ProviderName, csp), kEnhanced);
    EXPECT_EQ(text(&ClsCsp::get_EncryptAlgorithm, csp), "");
    EXPECT_EQ(text(&ClsCsp::get_HashAlgorithm, csp), "");
    EXPECT_EQ(csp.get_EncryptNumBits(), 0u);
    EXPECT_EQ(csp.get_HashAlgorithmID(), 0u);
    EXPECT_EQ(csp.get_ProviderType(), 1u);
    EXPECT_FALSE(csp.get_MachineKeyset());
    XString logText;
    csp.get_LastErrorText(logText);
    EXPECT_NE(std::string(logText.getUtf8()).find("CspAlgorithms"), std::string::npos);
}

TEST_F(ClsCspTest, DefaultSelectionPerProvider) {
    struct Case {
        const char *provider;
        const char *cipher;
        uint32_t cipherBits;
    };
    // SHA-1 and the first of 40-bit RC2, RC2, RC4, DES, 3DES; never AES.
    const Case cases[] = {{kEnhanced, "RC2", 128}, {kBase, "RC2", 40}, {kAes, "RC2", 128}};
    for (const Case &c : cases) {
        ClsCsp csp;
        ASSERT_TRUE(csp.setProviderName(c.provider, log)) << c.provider;
        if (std::string(c.provider) == kEnhanced) ASSERT_TRUE(csp.loadAlgorithms(log));
        EXPECT_EQ(text(&ClsCsp::get_HashAlgorithm, csp), "SHA-1") << c.provider;
        EXPECT_EQ(csp.get_HashAlgorithmID(), 0x8004u);
        EXPECT_EQ(text(&ClsCsp::get_EncryptAlgorithm, csp), c.cipher) << c.provider;
        EXPECT_EQ(csp.get_EncryptNumBits(), c.cipherBits) << c.provider;
    }
}

TEST_F(ClsCspTest, SelectionByName) {
    ClsCsp csp;
    ASSERT_TRUE(csp.setProviderName(kAes, log));
    struct Case {
        const char *request;
        int bits;
        const char *selected;
    };
    const Case hashes[] = {{"sha-1", 160, "SHA-1"},
                           {"sha256", 256, "SHA-256"},
                           {" SHA 512 ", 512, "SHA-512"},
                           {"sha3", 0, "SHA-512"}};
    for (const Case &c : hashes) {
        EXPECT_EQ(csp.setHashAlgorithm(c.request, log), c.bits) << c.request;
        EXPECT_EQ(text(&ClsCsp::get_HashAlgorithm, csp), c.selected) << c.request;
    }
    const Case ciphers[] = {{"aes 256", 256, "AES 256"}, {" 3des ", 168, "3DES"}, {"Blowfish", 0, "3DES"}};
    for (const Case &c : ciphers) {
        EXPECT_EQ(csp.setEncryptAlgorithm(c.request, log), c.bits) << c.request;
        EXPECT_EQ(text(&ClsCsp::get_EncryptAlgorithm, csp), c.selected) << c.request;
    }
    EXPECT_TRUE(log.hasInfo("Found match!"));

    // A new provider keeps the previous choice where it has the same algorithm.
    ASSERT_TRUE(csp.setProviderName(kEnhanced, log));
    EXPECT_EQ(text(&ClsCsp::get_EncryptAlgorithm, csp), "3DES");
    EXPECT_EQ(text(&ClsCsp::get_HashAlgorithm, csp), "SHA-1");  // no SHA-512 there
}

TEST_F(ClsCspTest, ProviderNameChecks) {
    ClsCsp csp;
    EXPECT_FALSE(csp.setProviderName("", log));
    EXPECT_TRUE(log.hasError("Empty provider name"));
    EXPECT_TRUE(csp.setProviderName(kEnhanced, log));
    EXPECT_TRUE(log.hasError("Provider name did not change."));
    EXPECT_EQ(text(&ClsCsp::get_HashAlgorithm, csp), "");  // no default selection
}

TEST_F(ClsCspTest, SerializedText) {
    struct Case {
        const char *text;
        bool ok;
        const char *failedIndex;  // the "failed" data, or null
        const char *provider, *container, *cipher, *hash;
        uint32_t cipherBits;
    };
    const Case cases[] = {
        // Eight fields: the version is missing and nothing is applied.
        {"Microsoft Base Cryptographic Provider v1.0,box,1,1,1,1,RC4,MD5", false, "failed=8", kEnhanced,
         "tester", "", "", 0},
        {"x,y,1", false, "failed=3", kEnhanced, "tester", "", "", 0},
        // Same provider: no default selection, only fields 6 and 7.
        {" Microsoft Enhanced Cryptographic Provider v1.0,box,4,5,1,1,*,MD5,3 ", true, nullptr, kEnhanced,
         "box", "", "MD5", 0},
        // Another provider: its defaults first, then field 6 replaces the cipher.
        {"Microsoft Enhanced RSA and AES Cryptographic Provider,box2,4,5,1,1,AES 256,*,3", true, nullptr,
         kAes, "box2", "AES 256", "SHA-1", 256},
    };
    for (const Case &c : cases) {
        ClsCsp csp;
        pkitest::RecordingLog clog;
        EXPECT_EQ(csp.setFromSerialized(c.text, clog), c.ok) << c.text;
        if (c.failedIndex) EXPECT_TRUE(clog.hasData(c.failedIndex)) << c.text;
        EXPECT_EQ(text(&ClsCsp::get_ProviderName, csp), c.provider) << c.text;
        EXPECT_EQ(text(&ClsCsp::get_KeyContainerName, csp), c.container) << c.text;
        EXPECT_EQ(text(&ClsCsp::get_EncryptAlgorithm, csp), c.cipher) << c.text;
        EXPECT_EQ(text(&ClsCsp::get_HashAlgorithm, csp), c.hash) << c.text;

        CryptoSettings2 settings;
        settings.hashAlgName.setString("stale");
        csp.cspSettings(settings, clog);
        EXPECT_STREQ(settings.cspProviderName.getString(), c.provider);
        EXPECT_STREQ(settings.cspKeyContainer.getString(), c.container);
        EXPECT_STREQ(settings.encryptAlgName.getString(), c.cipher);
        EXPECT_STREQ(settings.hashAlgName.getString(), c.hash);
        EXPECT_EQ(settings.encryptKeyLength, c.cipherBits);
        EXPECT_EQ(settings.encryptAlgId == 0, *c.cipher == 0);
        EXPECT_EQ(settings.hashBits == 0, *c.hash == 0);
        EXPECT_EQ(settings.cspProviderType, std::string(c.provider) == kAes ? 24u : 1u);
    }
}

TEST_F(ClsCspTest, UnavailableProvider) {
    ClsCsp csp;
    EXPECT_FALSE(csp.setProviderName("Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", log));
    EXPECT_TRUE(log.hasError("Failed to acquire CSP (1)"));
    EXPECT_EQ(csp.setHashAlgorithm("SHA-1", log), 0);
    EXPECT_EQ(csp.get_ProviderType(), 0u);
    CryptoSettings2 settings;
    csp.cspSettings(settings, log);
    EXPECT_EQ(settings.hashAlgId, 0u);
}

}  // namespace
