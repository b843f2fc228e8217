// The private-key object: the PEM loaders, the encrypted-PEM loader and the
// order of tries of the generic loader, on keys made by openssl.
#include <gtest/gtest.h>

#include <string>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/ClsPrivateKey.h"
#include "pki/KeyConversions.h"
#include "tests/pki/Pkcs12TestKeys.h"
#include "tests/support/PkiTestSupport.h"

using pkcstest::Bytes;
using pkitest::RecordingLog;

namespace {

std::string lastError(ClsPrivateKey &k) {
    XString x;
    k.get_LastErrorText(x);
    return x.getUtf8();
}

Bytes heldKey(ClsPrivateKey &k) {
    DataBuffer out;
    k.GetRsaDer(out);
    return pkcstest::fromDb(out);
}

std::string base64(const Bytes &b) {
    StringBuffer sb;
    ContentCoding coder;
    coder.encodeBase64(b.data(), static_cast<uint32_t>(b.size()), sb);
    return sb.getString();
}

class PrivateKeyFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (pkcstest::workDir().empty()) return;
        pkcstest::openssl("rsa -in key.pem -traditional -out rsa.pem");
        pkcstest::openssl("pkcs8 -topk8 -nocrypt -in key.pem -out p8.pem");
        pkcstest::openssl("rsa -in key.pem -traditional -aes256 -passout pass:pw -out rsa_enc.pem");
        pkcstest::openssl(
            "pkcs8 -topk8 -in key.pem -v2 aes-128-cbc -v2prf hmacWithSHA1 -passout pass:pw -out p8_enc.pem");
        pkcstest::openssl(
            "pkcs8 -topk8 -in key.pem -v2 aes-128-cbc -v2prf hmacWithSHA1 -passout pass:pw -outform DER "
            "-out p8_enc.der");
        pkcstest::openssl("rsa -in key.pem -outform PVK -pvk-none -out plain.pvk");
        pkcstest::openssl(
            "rsa -in key.pem -outform PVK -pvk-strong -passout pass:pw -provider legacy -provider default "
            "-out strong.pvk");
        pkcstest::openssl("genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dsa.param");
        pkcstest::openssl("genpkey -paramfile dsa.param -out dsa.pem");
    }
    void SetUp() override { PKCS_REQUIRE_OPENSSL(); }
    Bytes expected = pkcstest::workDir().empty() ? Bytes() : pkcstest::readFile("key.der");
};

}  // namespace

TEST(PrivateKey, FreshObjectHoldsNothing) {
    ClsPrivateKey k;
    DataBuffer out;
    out.append("x", 1);
    EXPECT_TRUE(k.GetRsaDer(out));
    EXPECT_EQ(out.getSize(), 0u);
}

TEST_F(PrivateKeyFiles, LoadPem) {
    struct Case {
        const char *name;
        std::string text;
        bool ok;
        const char *message;
    };
    const std::string rsa = pkcstest::readText("rsa.pem");
    std::string lower = rsa;
    for (const char *m : {"BEGIN RSA PRIVATE KEY", "END RSA PRIVATE KEY"}) {
        size_t at = lower.find(m);
        for (size_t i = at; i < at + strlen(m); ++i) lower[i] = static_cast<char>(tolower(lower[i]));
    }
    const Case cases[] = {
        {"rsa", rsa, true, ""},
        {"rsa with crlf and headers around", "Subject: x\r\n" + rsa + "\r\ntrailing\r\n", true, ""},
        {"pkcs8", pkcstest::readText("p8.pem"), true, ""},
        {"file path", pkcstest::path("rsa.pem"), true,
         "Maybe a file path was passed instead of the actual PEM data?"},
        {"encrypted rsa", pkcstest::readText("rsa_enc.pem"), false,
         "This key is encrypted.  Call LoadEncryptedPem instead."},
        {"encrypted pkcs8", pkcstest::readText("p8_enc.pem"), false,
         "This key is encrypted.  Call LoadEncryptedPem instead."},
        {"no marker", std::string(300, 'A'), false, "Unrecognized PEM format"},
        {"missing file", "/nonexistent/key.pem", false, ""},
        // A lower-case begin line cuts out no block: no key, a failure.
        {"no exact begin line", lower, false, "Failed to convert from PEM to DER"},
        // base64 of bytes that are no RSA key.
        {"not a key", "-----BEGIN RSA PRIVATE KEY-----\nMAMCAQU=\n-----END RSA PRIVATE KEY-----\n", false,
         "The PEM does not hold an RSA private key."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClsPrivateKey k;
        XString pem;
        pem.setFromUtf8(c.text.c_str());
        EXPECT_EQ(k.LoadPem(pem), c.ok) << lastError(k);
        const std::string log = lastError(k);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_NE(log.find(c.ok ? "Success." : "Failed."), std::string::npos);
        EXPECT_EQ(heldKey(k), c.ok ? expected : Bytes());
    }
}

TEST_F(PrivateKeyFiles, LoadPemInternalVerifiesAndRefusesDsa) {
    struct Case {
        const char *file;
        bool ok;
        const char *message;
    };
    const Case cases[] = {
        {"rsa.pem", true, ""},
        {"p8.pem", true, ""},
        {"dsa.pem", false, "Error: This is not an RSA key, it is a DSA private key."},
        {"rsa_enc.pem", false, "This key is encrypted.  Call LoadEncryptedPemFile instead."},
        {"p8_enc.pem", false, "This key is encrypted.  Call LoadEncryptedPemFile instead."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ClsPrivateKey k;
        RecordingLog log;
        XString path;
        path.setFromUtf8(pkcstest::path(c.file).c_str());
        EXPECT_EQ(k.loadPemFile(path, log), c.ok) << log.errors;
        EXPECT_TRUE(log.hasError(c.message)) << log.errors;
        if (c.ok) EXPECT_EQ(heldKey(k), expected);
    }
}

TEST_F(PrivateKeyFiles, LoadEncryptedPem) {
    struct Case {
        const char *file;
        const char *password;
        bool ok;
        const char *info;
    };
    const Case cases[] = {
        {"rsa_enc.pem", "pw", true, "Encrypted PEM..."},
        {"p8_enc.pem", "pw", true, "Encrypted PKCS8."},
        {"rsa.pem", "", true, "Unencrypted PEM..."},
        {"p8.pem", "", true, "PKCS8 private key.."},
        {"rsa_enc.pem", "wrong", false, ""},
        {"p8_enc.pem", "wrong", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.password);
        ClsPrivateKey k;
        RecordingLog log;
        XString pem, pw;
        pem.setFromUtf8(("leading text\n" + pkcstest::readText(c.file)).c_str());
        pw.setFromUtf8(c.password);
        EXPECT_EQ(k.loadEncryptedPem(pem, pw, log), c.ok) << log.errors;
        EXPECT_TRUE(log.hasInfo(c.info)) << log.infos;
        EXPECT_EQ(heldKey(k), c.ok ? expected : Bytes());
        if (!c.ok && std::string(c.file) == "p8_enc.pem") EXPECT_TRUE(log.hasData("Error Code=")) << log.data;
    }
    // An empty password on an encrypted key is tried, with a warning.
    ClsPrivateKey k;
    RecordingLog log;
    XString pem, pw;
    pem.setFromUtf8(pkcstest::readText("rsa_enc.pem").c_str());
    EXPECT_FALSE(k.loadEncryptedPem(pem, pw, log));
    EXPECT_TRUE(log.hasError("Warning: The password is empty."));
}

TEST_F(PrivateKeyFiles, LoadPvk) {
    for (const char *file : {"plain.pvk", "strong.pvk"}) {
        SCOPED_TRACE(file);
        ClsPrivateKey k;
        RecordingLog log;
        DataBuffer data;
        pkcstest::toDb(pkcstest::readFile(file), data);
        XString pw;
        pw.setFromUtf8("pw");
        EXPECT_TRUE(k.loadPvk(data, pw, log)) << log.errors;
        EXPECT_EQ(heldKey(k), expected);
    }
}

TEST_F(PrivateKeyFiles, LoadPrivateKeyOrderOfTries) {
    ClsPrivateKey helper;
    RecordingLog xmlLog;
    DataBuffer rsaDer;
    pkcstest::toDb(expected, rsaDer);
    StringBuffer xml;
    ASSERT_TRUE(RsaDerToXml(rsaDer, xml, false, xmlLog));
    const Bytes p8 = pkcstest::readFile("key.p8");
    struct Case {
        const char *name;
        Bytes data;
        const char *password;
        bool ok;
        const char *info;
    };
    auto bytes = [](const std::string &s) { return Bytes(s.begin(), s.end()); };
    const Case cases[] = {
        {"rsa der", expected, "", true, "Loaded RSA DER"},
        {"pkcs8 der", p8, "", true, "Loaded PKCS8"},
        {"encrypted pkcs8 der", pkcstest::readFile("p8_enc.der"), "pw", true, "Loaded Encrypted PKCS8"},
        {"encrypted pkcs8 der, no password", pkcstest::readFile("p8_enc.der"), "", false, ""},
        {"base64 rsa der", bytes(base64(expected)), "", true, "Loaded Base64 RSA DER"},
        {"base64 pkcs8", bytes(base64(p8)), "", true, "Loaded Base64 PKCS8"},
        {"pem", bytes(pkcstest::readText("rsa_enc.pem")), "pw", true, "Loaded PEM"},
        {"xml", bytes(xml.getString()), "", true, "Loaded XML"},
        {"pvk", pkcstest::readFile("strong.pvk"), "pw", true, "Loaded PVK"},
        // Without a password the PVK try is skipped, and no other form reads it.
        {"plain pvk, no password", pkcstest::readFile("plain.pvk"), "", false, ""},
        {"garbage", bytes("not a key at all"), "pw", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClsPrivateKey k;
        RecordingLog log;
        DataBuffer data;
        pkcstest::toDb(c.data, data);
        XString pw;
        pw.setFromUtf8(c.password);
        EXPECT_EQ(k.loadPrivateKey(data, pw, log), c.ok) << log.errors;
        EXPECT_TRUE(log.hasInfo(c.info)) << log.infos;
        EXPECT_EQ(heldKey(k), c.ok ? expected : Bytes());
        if (!c.ok) continue;
        // The key wraps back into the PKCS#8 form openssl writes.
        DataBuffer wrapped;
        ASSERT_TRUE(k.getPkcs8(wrapped, log));
        EXPECT_EQ(pkcstest::fromDb(wrapped), p8);
    }
}
