// The certificate and key repository on PFX files, PEM texts and DER
// certificates made by Python's cryptography package and openssl: pairing of
// keys with certificates, lookups by serial and issuer CN and by subject key
// identifier, and the rule that no secret reaches the log.
#include <gtest/gtest.h>

#include <memory>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "pki/CertMgr.h"
#include "pki/XCert.h"
#include "runtime/LogBase.h"
#include "tests/support/PkiTestSupport.h"
#include "tests/wincrypt/WincryptTestSupport.h"

namespace {

using wctest::Bytes;

// Keeps every entry's text, so a test can look for secrets in all of it.
class FullLog : public pkitest::RecordingLog {
public:
    // Turns on verbose logging, so the search for secrets also covers what is logged just in that
    // mode.
    FullLog() { verbose = true; }
    // Groups the entries by kind and not by time, which is enough for a search but says nothing
    // about their order.
    std::string all() const { return errors + infos + data; }
};

// Adds an encrypted PKCS#8 copy of Bob's key to the shared PKI directory. It is made once for the
// suite, and its success flag decides in SetUp whether a test runs.
class CertMgrTest : public wctest::PkiStoreTest {
protected:
    static void SetUpTestSuite() {
        // Without the PKI directory the flag keeps its initial false and no command is run.
        if (havePki())
            haveEncryptedPem() =
                wctest::sh(pki(),
                           "openssl pkcs8 -topk8 -in bob_key.pem -passout pass:pemPass -v2 aes-256-cbc "
                           "-v2prf hmacWithSHA1 -out bob_enc.pem");
    }
    void SetUp() override {
        PkiStoreTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one goes on and must
        // ask IsSkipped before it adds a reason of its own.
        if (!IsSkipped() && !haveEncryptedPem()) GTEST_SKIP() << "openssl pkcs8 not available";
    }
    // Hands out a reference to a local static, so that the suite setup can write the flag and each
    // SetUp can read it.
    static bool &haveEncryptedPem() {
        static bool have = false;
        return have;
    }
    static std::string hex(const DataBuffer &db) { return testsupport::toHex(wctest::fromDb(db)); }
    static std::string text(const std::string &file) { return testsupport::toString(fixture(file)); }
};

TEST_F(CertMgrTest, PfxChainPairsTheKeyWithItsCertificate) {
    CertMgr mgr;
    ExtPtrArray xcerts;
    xcerts.setOwnsObjects(true);
    std::string path = pki() + "/alice.pfx";
    ASSERT_TRUE(mgr.importPfxFile(path.c_str(), "secret", &xcerts, log)) << log.errors;
    // The success message goes through the error channel, so finding it there does not mean the
    // import failed.
    EXPECT_TRUE(log.hasError("PFX imported successfully."));
    ASSERT_EQ(xcerts.getSize(), 2);
    int withKey = 0;
    // The order of the certificates in the PFX is not assumed: each is identified by its DER
    // bytes, and a key is accepted on Alice's alone.
    for (int i = 0; i < xcerts.getSize(); ++i) {
        XCert *xc = static_cast<XCert *>(xcerts.elementAt(i));
        DataBuffer der, key;
        xc->getCertDer(der);
        xc->getPrivateKeyDer(key);
        bool isAlice = hex(der) == testsupport::toHex(fixture("alice.der"));
        EXPECT_TRUE(isAlice || hex(der) == testsupport::toHex(fixture("ca.der")));
        // An empty buffer is how getPrivateKeyDer shows that a certificate has no key.
        if (key.getSize()) {
            ++withKey;
            EXPECT_TRUE(isAlice);
            EXPECT_EQ(hex(key), testsupport::toHex(fixture("alice_key.der")));
        }
    }
    EXPECT_EQ(withKey, 1);

    struct Case {
        const char *serial, *issuerCN;
        bool key;
        const char *cert;
    };
    // Serial and issuer CN must both match, and the CN is compared with regard to case. The last
    // row separates the two lookups: the CA certificate is found, but the PFX brought no key for
    // it.
    const Case cases[] = {
        {"008A1B2C", "Test Root CA", true, "alice.der"},
        // Stored with its 00, asked without: no match.
        {"8A1B2C", "Test Root CA", false, nullptr},
        {"008A1B2C", "test root ca", false, nullptr},
        {"01", "Test Root CA", false, "ca.der"},
    };
    for (const Case &c : cases) {
        DataBuffer key, der;
        EXPECT_EQ(mgr.findPrivateKey(c.serial, c.issuerCN, key, log, true), c.key) << c.serial;
        if (c.key) EXPECT_EQ(hex(key), testsupport::toHex(fixture("alice_key.der")));
        EXPECT_EQ(mgr.findCertDer(c.serial, c.issuerCN, der, log, false), c.cert != nullptr) << c.serial;
        if (c.cert) EXPECT_EQ(hex(der), testsupport::toHex(fixture(c.cert))) << c.serial;
    }
    EXPECT_TRUE(log.hasError("Key not found in hash map."));

    std::string ski = wctest::subjectKeyIdBase64(pki(), "alice");
    DataBuffer key, der;
    EXPECT_TRUE(mgr.findPrivateKeyBySubjectId(ski.c_str(), key, log, false));
    EXPECT_EQ(hex(key), testsupport::toHex(fixture("alice_key.der")));
    EXPECT_TRUE(mgr.findCertDerBySubjectKeyId(ski.c_str(), der, log, false));
    EXPECT_EQ(hex(der), testsupport::toHex(fixture("alice.der")));
    // The CA certificate has a subject key identifier but no key, so the lookup must fail and not
    // fall back to Alice's key.
    EXPECT_FALSE(
        mgr.findPrivateKeyBySubjectId(wctest::subjectKeyIdBase64(pki(), "ca").c_str(), key, log, true));
    EXPECT_TRUE(log.hasError("Key not found in hash map. (using subjectKeyId)"));

    // A second import of the same PFX: both entries decrypt to the same key.
    DataBuffer pfx;
    wctest::toDb(fixture("alice.pfx"), pfx);
    // Imported from memory this time, with no list for the certificates; the null is accepted.
    ASSERT_TRUE(mgr.importPfxData(pfx, "secret", "again.pfx", nullptr, log));
    EXPECT_TRUE(mgr.findPrivateKey("008A1B2C", "Test Root CA", key, log, false));
    EXPECT_EQ(hex(key), testsupport::toHex(fixture("alice_key.der")));
    // A wrong password is refused even though the manager already holds the contents of this very
    // file.
    EXPECT_FALSE(mgr.importPfxData(pfx, "wrong", "bad.pfx", nullptr, log));
}

// Each row gives the text, the password and the outcome; certs and keyOnCert are checked for
// accepted rows alone. The second row puts the key ahead of both certificates, which shows that
// pairing does not depend on their order.
TEST_F(CertMgrTest, PemImports) {
    struct Case {
        std::string pem;
        const char *password;
        bool ok;
        const char *error;
        int certs;
        bool keyOnCert;
    };
    std::string bobCert = text("bob.pem");
    const Case cases[] = {
        {bobCert + text("bob_enc.pem"), "pemPass", true, nullptr, 1, true},
        {text("bob_enc.pem") + bobCert + text("ca.pem"), "pemPass", true, nullptr, 2, true},
        {bobCert + text("bob_enc.pem"), "nope", false, "Error loading encrypted PEM.", 0, false},
        {bobCert + text("bob_key.pem"), nullptr, true, nullptr, 1, true},
        {bobCert, nullptr, true, nullptr, 1, false},
        {"-----BEGIN DH PARAMETERS-----\nMAA=\n-----END DH PARAMETERS-----\n", nullptr, false,
         "Unrecognized PEM item", 0, false},
        {"-----BEGIN CERTIFICATE-----\nMAA=\n", nullptr, false, "Did not find PEM item end.", 0, false},
        {pki() + "/no-such-file.pem", nullptr, false, nullptr, 0, false},
    };
    for (const Case &c : cases) {
        // A new manager for each row, otherwise Bob's key from an earlier row would be found in
        // the row that imports his certificate alone.
        CertMgr mgr;
        ExtPtrArray xcerts;
        xcerts.setOwnsObjects(true);
        pkitest::RecordingLog plog;
        EXPECT_EQ(mgr.importPem(c.pem.c_str(), c.password, &xcerts, plog), c.ok)
            << c.pem.substr(0, 40) << plog.errors;
        if (c.error) EXPECT_TRUE(plog.hasError(c.error)) << c.error << "\n" << plog.errors;
        if (!c.ok) continue;
        EXPECT_EQ(xcerts.getSize(), c.certs);
        DataBuffer key;
        // Bob's serial is 1234, yet it is found with an extra 00 in front. The reverse does not
        // hold: Alice's serial, stored with its 00, is not found without it.
        EXPECT_EQ(mgr.findPrivateKey("001234", "Test Root CA", key, plog, false), c.keyOnCert);
        if (c.keyOnCert) EXPECT_EQ(hex(key), testsupport::toHex(fixture("bob_key.der")));
        DataBuffer first;
        // Bob's certificate is the first one in each accepted row, even where the key precedes it,
        // so element 0 is the one that must carry the key.
        static_cast<XCert *>(xcerts.elementAt(0))->getPrivateKeyDer(first);
        EXPECT_EQ(first.getSize() != 0, c.keyOnCert);
    }
    // A PEM input without "-----BEGIN" is a file name.
    CertMgr mgr;
    std::string path = pki() + "/bob.pem";
    EXPECT_TRUE(mgr.importPem(path.c_str(), nullptr, nullptr, log));
    DataBuffer der;
    EXPECT_TRUE(mgr.findCertDer("1234", "Test Root CA", der, log, false));
    // A null text is refused with a message of its own, before it can be taken for content or a
    // file name.
    EXPECT_FALSE(mgr.importPem(nullptr, nullptr, nullptr, log));
    EXPECT_TRUE(log.hasError("NULL PEM filename or content."));
}

// The key is an optional argument: Bob comes without one, Dave with his. The name may be null as
// well.
TEST_F(CertMgrTest, DerCertificatesWithAndWithoutKey) {
    CertMgr mgr;
    DataBuffer bob, dave, daveKey;
    wctest::toDb(fixture("bob.der"), bob);
    wctest::toDb(fixture("dave.der"), dave);
    wctest::toDb(fixture("dave_key.der"), daveKey);
    ASSERT_TRUE(mgr.importCertDer(nullptr, bob, nullptr, log));
    ASSERT_TRUE(mgr.importCertDer("dave.der", dave, &daveKey, log));
    DataBuffer der, key;
    EXPECT_TRUE(mgr.findCertDer("1234", "Test Root CA", der, log, false));
    EXPECT_EQ(hex(der), hex(bob));
    // A certificate imported without its key can be found, but the key lookup for the same serial
    // reports failure.
    EXPECT_FALSE(mgr.findPrivateKey("1234", "Test Root CA", key, log, false));
    // Dave has no subject key identifier: found by serial only.
    EXPECT_TRUE(mgr.findPrivateKey("55", "Test Root CA", key, log, false));
    EXPECT_EQ(hex(key), hex(daveKey));
    // The certificate lookup also puts up with an extra 00 in front of the serial.
    EXPECT_TRUE(mgr.findCertDer("0055", "Test Root CA", der, log, false));
    EXPECT_EQ(hex(der), hex(dave));
    DataBuffer garbage;
    // 17 is the length of the text without its terminating zero.
    garbage.append("not a certificate", 17);
    EXPECT_FALSE(mgr.importCertDer(nullptr, garbage, nullptr, log));
}

// Takes both import paths and two key lookups through one log, with correct passwords so that the
// decrypted keys are really handled, then searches everything that was logged.
TEST_F(CertMgrTest, NoSecretReachesTheLog) {
    FullLog flog;
    CertMgr mgr;
    ExtPtrArray xcerts;
    xcerts.setOwnsObjects(true);
    DataBuffer pfx;
    wctest::toDb(fixture("alice.pfx"), pfx);
    ASSERT_TRUE(mgr.importPfxData(pfx, "secret", "alice.pfx", &xcerts, flog));
    std::string pem = text("bob.pem") + text("bob_enc.pem");
    ASSERT_TRUE(mgr.importPem(pem.c_str(), "pemPass", &xcerts, flog));
    DataBuffer key;
    ASSERT_TRUE(mgr.findPrivateKey("008A1B2C", "Test Root CA", key, flog, true));
    ASSERT_TRUE(mgr.findPrivateKey("1234", "Test Root CA", key, flog, true));

    std::string all = flog.all();
    // Proves that the log did record the handling of the encrypted key; with an empty log the
    // searches below would pass without testing anything.
    EXPECT_NE(all.find("Got encrypted private key."), std::string::npos);
    for (const char *secret : {"secret", "pemPass"}) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    for (const char *keyFile : {"alice_key.der", "bob_key.der"}) {
        DataBuffer k;
        wctest::toDb(fixture(keyFile), k);
        StringBuffer b64, hexText;
        k.encodeDb("base64", b64);
        k.encodeDb("hex", hexText);
        // A stretch from the middle of the key (its private parts) in either encoding.
        std::string b64s = b64.getString(), hexs = hexText.getString();
        // 24 characters stand for 18 bytes in base64 and 12 in hex, long enough that a chance
        // match can be ruled out.
        EXPECT_EQ(all.find(b64s.substr(b64s.size() / 2, 24)), std::string::npos) << keyFile;
        EXPECT_EQ(all.find(hexs.substr(hexs.size() / 2, 24)), std::string::npos) << keyFile;
    }
}

}  // namespace
