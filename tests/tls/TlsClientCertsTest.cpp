// The client-certificate holder: PEM and PFX imports with openssl-made files,
// certificate objects with and without a private key, and what a failed
// import leaves behind. Passwords never reach the log.
#include <gtest/gtest.h>

#include <string>

#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Certificate.h"
#include "pki/ClsCert.h"
#include "pki/XCert.h"
#include "runtime/Logger.h"
#include "tests/support/Oracle.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/SslClientCerts.h"

using namespace testsupport;

namespace {

using tlstest::logText;

// An empty result means the test certificates could not be made. SetUp checks for that, so the
// test bodies build paths from it unchecked.
std::string pki() {
    return tlstest::pkiDir();
}

class TlsClientCertsTest : public ::testing::Test {
protected:
    // A skip raised here also keeps the test body from running, so a machine without openssl
    // reports skipped tests instead of failed imports.
    void SetUp() override {
        if (!haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
        if (pki().empty()) GTEST_SKIP() << "test certificates could not be made";
    }
};

TEST_F(TlsClientCertsTest, ImportsAndWhatAFailureLeaves) {
    struct Case {
        const char *what;
        const char *file;
        const char *password;
        bool pfx;
        bool ok;
        int count;  // certificates held afterwards
    } cases[] = {
        {"PEM with its key", "cli-bundle.pem", "", false, true, 1},
        {"PFX with key and CA", "cli.pfx", "pfxsecret", true, true, 2},
        {"PFX with a wrong password", "cli.pfx", "wrongsecret", true, false, 0},
        {"missing PEM file", "absent.pem", "", false, false, 0},
    };
    // One holder serves all the cases, so each import also runs on whatever the case before it
    // left behind.
    SslClientCerts certs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Something configured before: a failed import must drop it too.
        Logger log;
        // The second string stays empty and serves as the password of a PEM file that needs none.
        XString first, none;
        first.setFromUtf8((pki() + "/cli-bundle.pem").c_str());
        ASSERT_TRUE(certs.setSslClientCertPem(first, none, log, false)) << logText(log);
        ASSERT_TRUE(certs.hasClientCert());

        XString path, password;
        path.setFromUtf8((pki() + "/" + c.file).c_str());
        password.setFromUtf8(c.password);
        const bool ok = c.pfx ? certs.setSslClientCertPfx(path, password, log, true)
                              : certs.setSslClientCertPem(path, password, log, true);
        EXPECT_EQ(ok, c.ok) << logText(log);
        // After a failure the array may be null or merely empty; the count check takes both as 0.
        ExtPtrArray *held = certs.getClientCertArray();
        EXPECT_EQ(held ? held->getSize() : 0, c.count);
        EXPECT_EQ(certs.hasClientCert(), c.count > 0);
        if (c.ok) {
            // The certificate with the key must be the first element, also for the PFX, whose
            // array holds the CA certificate as well.
            XCert *leaf = (XCert *)held->elementAt(0);
            EXPECT_TRUE(leaf->hasPrivateKey(log));
        }
        // Both PFX passwords contain the searched word, so one search covers the accepted and the
        // rejected one.
        EXPECT_EQ(logText(log).find("secret"), std::string::npos) << logText(log);
    }
}

TEST_F(TlsClientCertsTest, CertificateObjects) {
    SslClientCerts certs;
    Logger log;
    XString path, none;
    path.setFromUtf8((pki() + "/cli-bundle.pem").c_str());
    // Configures a good certificate first; without it the later check that nothing is held would
    // pass even if the refusal cleared nothing.
    ASSERT_TRUE(certs.setSslClientCertPem(path, none, log, false));

    // Without a private key: refused, and nothing stays configured.
    Bytes der = runOracle("cat " + pki() + "/srv.der").out;
    Certificate *noKey = Certificate::certCreateFromDer(der.data(), (uint32_t)der.size(), nullptr, log);
    ASSERT_NE(noKey, nullptr);
    // The flag is false here for a certificate this test just created, and true further down for
    // one that still belongs to the first holder's XCert.
    ClsCert *obj = ClsCert::ClsCertWithCert(noKey, false);
    ASSERT_NE(obj, nullptr);
    Logger refused;
    EXPECT_FALSE(certs.setSslClientCert(obj, refused));
    EXPECT_NE(logText(refused).find("A private key is required for client-side SSL/TLS certificates."),
              std::string::npos);
    EXPECT_FALSE(certs.hasClientCert());
    // The caller still owns the object after the call, whether it was refused or, as with obj2
    // below, accepted.
    delete obj;

    // With the key from the PEM: one certificate, a copy of the object's.
    ASSERT_TRUE(certs.setSslClientCertPem(path, none, log, false));
    XCert *x = (XCert *)certs.getClientCertArray()->elementAt(0);
    Certificate *withKey = x->getCertificate(log);
    ASSERT_NE(withKey, nullptr);
    ClsCert *obj2 = ClsCert::ClsCertWithCert(withKey, true);
    ASSERT_NE(obj2, nullptr);
    // A second holder keeps the source certificate in place, because withKey was taken out of the
    // first one.
    SslClientCerts other;
    Logger accepted;
    EXPECT_TRUE(other.setSslClientCert(obj2, accepted)) << logText(accepted);
    EXPECT_EQ(other.getClientCertArray()->getSize(), 1);
    EXPECT_TRUE(((XCert *)other.getClientCertArray()->elementAt(0))->hasPrivateKey(accepted));
    delete obj2;

    // Null clears.
    Logger cleared;
    // Null counts as success, unlike an object without a key, although both leave the holder
    // empty.
    EXPECT_TRUE(other.setSslClientCert(nullptr, cleared));
    EXPECT_NE(logText(cleared).find("Client cert cleared."), std::string::npos);
    EXPECT_FALSE(other.hasClientCert());
}

}  // namespace
