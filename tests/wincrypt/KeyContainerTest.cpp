// Private keys out of key containers and PVK files, compared with what
// openssl writes for the same key (PKCS#1 RSAPrivateKey DER).
#include <gtest/gtest.h>

#include "core/DataBuffer.h"
#include "core/XString.h"
#include "platform/CryptoApi.h"
#include "tests/wincrypt/WincryptTestSupport.h"
#include "wincrypt/KeyContainer.h"

namespace {

using wctest::Bytes;

class KeyContainerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testsupport::haveProgram("openssl")) return;
        dir = new std::string(testsupport::makeTempDir("keycontainer"));
        haveKeys = wctest::makeKey(*dir, "k2048", 2048) && wctest::makeKey(*dir, "k1024e3", 1024, 3) &&
                   makeKeyWithShortField(*dir, "kshort");
    }
    // A 1024-bit key where d, dp, dq or the coefficient is at least one byte
    // shorter than its field in the key blob, so the DER must drop the top
    // zero bytes the blob carries.
    static bool makeKeyWithShortField(const std::string &d, const std::string &name) {
        testsupport::OracleResult r = testsupport::runPython(
            "import sys\n"
            "from cryptography.hazmat.primitives.asymmetric import rsa\n"
            "from cryptography.hazmat.primitives import serialization as s\n"
            "while True:\n"
            "    k = rsa.generate_private_key(public_exponent=65537, key_size=1024)\n"
            "    n = k.private_numbers()\n"
            "    if n.d < 1 << 1016 or min(n.dmp1, n.dmq1, n.iqmp) < 1 << 504: break\n"
            "sys.stdout.buffer.write(k.private_bytes(s.Encoding.DER, s.PrivateFormat.TraditionalOpenSSL, "
            "s.NoEncryption()))\n");
        if (r.exitCode != 0 || r.out.empty()) return false;
        wctest::writeFile(d + "/" + name + ".der", r.out);
        return true;
    }
    void SetUp() override {
        if (!haveKeys) GTEST_SKIP() << "openssl not available";
        plat::cryptResetForTest();
        plat::cryptSetRoot(dir->c_str());
    }
    void TearDown() override { plat::cryptResetForTest(); }

    // Opens the container through a provider context, as the certificate's
    // key acquisition hands it over.
    static KeyContainer *open(const char *container) {
        auto *kc = new KeyContainer();
        EXPECT_TRUE(plat::cryptAcquireContextA(&kc->provider, container,
                                               "Microsoft Enhanced Cryptographic Provider v1.0", 1, 0));
        return kc;
    }

    static std::string *dir;
    static bool haveKeys;
    pkitest::RecordingLog log;
};

std::string *KeyContainerTest::dir = nullptr;
bool KeyContainerTest::haveKeys = false;

TEST_F(KeyContainerTest, ExportedKeyEqualsOpensslDer) {
    struct Case {
        const char *key;
        const char *publicExponentDer;
    };
    const Case cases[] = {{"k2048", "020301 0001"}, {"k1024e3", "020103"}, {"kshort", "020301 0001"}};
    for (const Case &c : cases) {
        Bytes der = wctest::readFile(*dir + "/" + c.key + ".der");
        wctest::makeContainer(*dir, std::string("box-") + c.key, der, true);
        std::unique_ptr<KeyContainer> kc(open((std::string("box-") + c.key).c_str()));
        DataBuffer out;
        bool notExportable = true;
        ASSERT_TRUE(kc->kcExportPrivateKeyToDER(true, out, notExportable, log)) << log.errors;
        EXPECT_FALSE(notExportable);
        EXPECT_EQ(testsupport::toHex(wctest::fromDb(out)), testsupport::toHex(der)) << c.key;
        std::string hex = pkitest::toHexUpper(out);
        EXPECT_NE(hex.find(pkitest::toHexUpper(pkitest::hex(c.publicExponentDer).data(),
                                               pkitest::hex(c.publicExponentDer).size())),
                  std::string::npos);
    }
    // A 2048-bit modulus with its top bit set carries a 00 byte: 257 content bytes.
    Bytes der = wctest::readFile(*dir + "/k2048.der");
    EXPECT_EQ(testsupport::toHex(Bytes(der.begin() + 7, der.begin() + 12)), "0282010100");

    // The signature key of the same container is absent.
    std::unique_ptr<KeyContainer> kc(open("box-k2048"));
    DataBuffer out;
    bool notExportable = false;
    EXPECT_FALSE(kc->kcExportPrivateKeyToDER(false, out, notExportable, log));
    EXPECT_TRUE(log.hasError("CryptGetUserKey(AT_SIGNATURE) failed."));
    EXPECT_TRUE(log.hasError("Failed to access private key (2)"));
}

TEST_F(KeyContainerTest, KeyNotMarkedExportableIsRefused) {
    wctest::makeContainer(*dir, "locked", wctest::readFile(*dir + "/k2048.der"), false);
    std::unique_ptr<KeyContainer> kc(open("locked"));
    DataBuffer out;
    bool notExportable = false;
    EXPECT_FALSE(kc->kcExportPrivateKeyToDER(true, out, notExportable, log));
    EXPECT_TRUE(notExportable);
    EXPECT_EQ(out.getSize(), 0u);
    size_t a = log.errors.find("(warning) Cannot access private key because when installed");
    size_t b = log.errors.find("(optional) Re-install the certificate and private key from a PFX.");
    size_t c = log.errors.find("(optional) Make sure to mark the key as exportable.");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(c, std::string::npos);
    EXPECT_TRUE(log.hasError("(warning) Cannot export private key."));
}

TEST_F(KeyContainerTest, PvkFilesFromOpenssl) {
    ASSERT_TRUE(wctest::sh(*dir, "openssl rsa -in k2048.key -outform PVK -pvk-none -out plain.pvk"));
    bool haveEncrypted =
        wctest::sh(*dir,
                   "openssl rsa -in k2048.key -outform PVK -passout pass:pw -provider legacy "
                   "-provider default -out enc.pvk");
    Bytes expected = wctest::readFile(*dir + "/k2048.der");
    struct Case {
        const char *file;
        const char *password;
        bool ok;
        const char *error;
    };
    const Case cases[] = {{"plain.pvk", "", true, nullptr},
                          {"enc.pvk", "pw", true, nullptr},
                          {"enc.pvk", "wrong", false, "Failed to import private key."}};
    for (const Case &c : cases) {
        if (std::string(c.file) == "enc.pvk" && !haveEncrypted) continue;
        DataBuffer pvk, out;
        wctest::toDb(wctest::readFile(*dir + "/" + c.file), pvk);
        XString pw;
        pw.setFromUtf8(c.password);
        bool notExportable = true;
        pkitest::RecordingLog plog;
        EXPECT_EQ(pvkToDer(pvk, pw, out, notExportable, plog), c.ok) << c.file << " " << plog.errors;
        EXPECT_FALSE(notExportable);
        if (c.ok) EXPECT_EQ(testsupport::toHex(wctest::fromDb(out)), testsupport::toHex(expected)) << c.file;
        if (c.error) EXPECT_TRUE(plog.hasError(c.error)) << c.file;
    }
}

TEST(PvkHeaderTest, TruncatedFiles) {
    struct Case {
        size_t size;
        uint32_t saltLen, keyLen;
        const char *error;
    };
    const Case cases[] = {{27, 0, 0, "Not enough bytes to be a PVK"},
                          {28, 5, 0, "Not enough bytes for PVK salt"},
                          {28, 0xFFFFFFFFu, 0, "Not enough bytes for PVK salt"},
                          {40, 4, 13, "Not enough bytes for PVK key"},
                          {40, 4, 0xFFFFFFF0u, "Not enough bytes for PVK key"},
                          {40, 4, 12, "Failed to import private key."}};
    for (const Case &c : cases) {
        Bytes b(c.size, 0);
        auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(16, c.saltLen);
        put(20, c.keyLen);
        DataBuffer pvk, out;
        wctest::toDb(b, pvk);
        XString pw;
        bool notExportable = false;
        pkitest::RecordingLog log;
        EXPECT_FALSE(pvkToDer(pvk, pw, out, notExportable, log)) << c.size;
        EXPECT_TRUE(log.hasError(c.error)) << c.size << " " << log.errors;
    }
}

}  // namespace
