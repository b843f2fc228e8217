// The system certificate search over the store stand-in: store order and its
// stopping rules, private keys from key containers (exportable or not), the
// preloaded certificate and PFX sources, and the AddressBook stores.
#include <gtest/gtest.h>

#include <memory>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "pki/Certificate.h"
#include "platform/CertStores.h"
#include "platform/CryptoApi.h"
#include "platform/Registry.h"
#include "tests/wincrypt/WincryptTestSupport.h"
#include "wincrypt/SystemCerts.h"

namespace {

using wctest::Bytes;

class SystemCertsTest : public wctest::PkiStoreTest {
protected:
    // alice's certificate in a MY store with its key in a container.
    void placeAliceWithKey(const std::string &location, bool exportable) {
        place(location + "/MY", "alice.der", "alice");
        wctest::writeText(root + "/" + location + "/MY/alice.keyprov",
                          "container=alice-box\nprovider=Microsoft Enhanced Cryptographic Provider v1.0\n"
                          "type=1\nkeyspec=1\nmachine=" +
                              std::string(location == "LocalMachine" ? "1" : "0") + "\n");
        wctest::makeContainer(root, "alice-box", fixture("alice_key.der"), exportable,
                              location == "LocalMachine");
    }
    static std::string hexOf(const DataBuffer &db) { return testsupport::toHex(wctest::fromDb(db)); }
    static std::string derOf(Certificate *cert) {
        std::unique_ptr<Certificate> holder(cert);
        if (!cert) return "";
        DataBuffer der;
        pkitest::RecordingLog log;
        cert->getDer(der, log);
        return hexOf(der);
    }
};

TEST_F(SystemCertsTest, PrivateKeyFromStores) {
    struct Case {
        const char *location;
        bool exportable;
        bool found, notExportable;
    };
    const Case cases[] = {{"CurrentUser", true, true, false},
                          {"LocalMachine", true, true, false},
                          {"CurrentUser", false, false, true}};
    for (const Case &c : cases) {
        freshRoot();
        placeAliceWithKey(c.location, c.exportable);
        SystemCerts sc;
        DataBuffer key, cert;
        bool notExportable = !c.notExportable;
        pkitest::RecordingLog klog;
        EXPECT_EQ(sc.findPrivateKey("008A1B2C", "Test Root CA", key, &cert, notExportable, klog), c.found)
            << c.location << klog.errors << klog.data;
        EXPECT_EQ(notExportable, c.notExportable) << c.location;
        if (c.found) {
            EXPECT_EQ(hexOf(key), testsupport::toHex(fixture("alice_key.der")));
            EXPECT_EQ(hexOf(cert), testsupport::toHex(fixture("alice.der")));
        } else {
            EXPECT_EQ(key.getSize(), 0u);
        }
        // The same by subject key identifier.
        DataBuffer key2;
        bool ne2 = false;
        std::string ski = wctest::subjectKeyIdBase64(pki(), "alice");
        EXPECT_EQ(sc.findPrivateKeyBySubjectKeyId(ski.c_str(), key2, nullptr, ne2, klog), c.found)
            << c.location;
        EXPECT_EQ(ne2, c.notExportable);
    }
}

TEST_F(SystemCertsTest, FirstMatchEndsTheSearch) {
    // Without its key in the current user's MY, with it in the machine's.
    place("CurrentUser/MY", "alice.der", "alice");
    placeAliceWithKey("LocalMachine", true);
    SystemCerts sc;
    bool notExportable = false;
    EXPECT_EQ(
        derOf(sc.findCertBySerialAndIssuerCN("008a1b2c", "Test Root CA", true, false, notExportable, log)),
        "");
    EXPECT_TRUE(log.hasError("Found matching certificate, but no private key is available."));
    DataBuffer key;
    EXPECT_FALSE(sc.findPrivateKey("008A1B2C", "Test Root CA", key, nullptr, notExportable, log));
    // Without needing the key the first store answers.
    EXPECT_EQ(
        derOf(sc.findCertBySerialAndIssuerCN("008A1B2C", "Test Root CA", false, true, notExportable, log)),
        testsupport::toHex(fixture("alice.der")));
}

TEST_F(SystemCertsTest, StoreOrderOfNameSearches) {
    // An expired certificate in an earlier store wins over a valid one later.
    place("LocalMachine/MY", "carol.der", "carol_new");
    place("CurrentUser/MY", "carol.der", "carol_old");
    place("CurrentUser/ROOT", "ca.der", "ca");
    SystemCerts sc;
    EXPECT_EQ(derOf(sc.findByCommonName("Carol", true, log)), testsupport::toHex(fixture("carol_old.der")));
    EXPECT_TRUE(log.hasInfo("Found cert in CurrentUser/MY"));
    EXPECT_EQ(derOf(sc.findCertBySubjectPart("O", "Velbrin Test", true, log)),
              testsupport::toHex(fixture("ca.der")));
    EXPECT_TRUE(log.hasInfo("Found cert in CurrentUser/ROOT"));
    EXPECT_EQ(derOf(sc.findByCommonName("Nobody", true, log)), "");
}

// A decoy in an earlier store (its issuer's or subject's text quoting the
// wanted CN inside another attribute) does not end the search: the genuine
// certificate in a later store is found, for a signer's serial and issuer
// as for a common name.
TEST_F(SystemCertsTest, DecoyInEarlierStoreDoesNotStopTheSearch) {
    place("CurrentUser/MY", "bob.der", "bob_evil");
    place("CurrentUser/MY", "mallory.der", "mallory");
    place("LocalMachine/MY", "bob.der", "bob");
    place("LocalMachine/MY", "carol.der", "carol_new");
    SystemCerts sc;
    bool notExportable = false;
    EXPECT_EQ(derOf(sc.findCertBySerialAndIssuerCN("1234", "Test Root CA", false, true, notExportable, log)),
              testsupport::toHex(fixture("bob.der")));
    EXPECT_EQ(derOf(sc.findByCommonName("Carol", true, log)), testsupport::toHex(fixture("carol_new.der")));
    EXPECT_TRUE(log.hasInfo("Found cert in LocalMachine/MY"));
    EXPECT_EQ(derOf(sc.findCertBySerialAndIssuerCN("1234", "Evil CA", false, true, notExportable, log)),
              testsupport::toHex(fixture("bob_evil.der")));
}

TEST_F(SystemCertsTest, AddressBookOnlyBySerialAndKeyId) {
    Bytes der = fixture("bob.der");
    ASSERT_TRUE(wctest::addAddressBookCert(plat::kHkeyCurrentUser, "B0B", der));
    SystemCerts sc;
    DataBuffer out;
    EXPECT_TRUE(sc.findCertDerBySerialAndIssuerCN("1234", "Test Root CA", out, log));
    EXPECT_EQ(hexOf(out), testsupport::toHex(der));
    bool ne = false;
    std::string ski = wctest::subjectKeyIdBase64(pki(), "bob");
    EXPECT_EQ(derOf(sc.findCertBySubjectKeyId(ski.c_str(), false, true, ne, log)), testsupport::toHex(der));
    EXPECT_EQ(derOf(sc.findByCommonName("Bob", true, log)), "");
    EXPECT_EQ(derOf(sc.findCertBySubjectPart("CN", "Bob", true, log)), "");
}

TEST_F(SystemCertsTest, PreloadedSources) {
    SystemCerts sc;
    DataBuffer empty;
    EXPECT_FALSE(sc.addPfxSource(empty, "secret", "none.pfx", nullptr, log));
    DataBuffer pfx;
    wctest::toDb(fixture("alice.pfx"), pfx);
    EXPECT_FALSE(sc.addPfxSource(pfx, "wrong", "alice.pfx", nullptr, log));
    ExtPtrArray imported;
    imported.setOwnsObjects(true);
    ASSERT_TRUE(sc.addPfxSource(pfx, "secret", "alice.pfx", &imported, log)) << log.errors;
    EXPECT_EQ(imported.getSize(), 2);

    DataBuffer key, cert;
    bool notExportable = true;
    EXPECT_TRUE(sc.findPrivateKey("008A1B2C", "Test Root CA", key, &cert, notExportable, log));
    EXPECT_TRUE(log.hasInfo("Found private key in pre-loaded PFX files."));
    EXPECT_EQ(hexOf(key), testsupport::toHex(fixture("alice_key.der")));
    EXPECT_EQ(hexOf(cert), testsupport::toHex(fixture("alice.der")));
    std::string ski = wctest::subjectKeyIdBase64(pki(), "alice");
    EXPECT_TRUE(sc.findPrivateKeyBySubjectKeyId(ski.c_str(), key, &cert, notExportable, log));
    EXPECT_EQ(hexOf(key), testsupport::toHex(fixture("alice_key.der")));
    // The CA of the PFX has no key there, and none in the (empty) stores.
    EXPECT_FALSE(sc.findPrivateKey("01", "Test Root CA", key, nullptr, notExportable, log));

    // A certificate carried in a message, without its key.
    DataBuffer bobDer;
    wctest::toDb(fixture("bob.der"), bobDer);
    EXPECT_TRUE(sc.addCertDer("memory", bobDer, nullptr, log));
    DataBuffer out;
    EXPECT_TRUE(sc.findCertDerBySerialAndIssuerCN("1234", "Test Root CA", out, log));
    EXPECT_EQ(hexOf(out), testsupport::toHex(fixture("bob.der")));
    EXPECT_FALSE(sc.findPrivateKey("1234", "Test Root CA", key, nullptr, notExportable, log));
}

TEST_F(SystemCertsTest, PreloadedCertificate) {
    Bytes der = fixture("alice.der");
    Certificate *cert =
        Certificate::certCreateFromDer(der.data(), static_cast<uint32_t>(der.size()), nullptr, log);
    ASSERT_TRUE(cert);
    Bytes keyDer = fixture("alice_key.der");
    cert->setPrivateKeyDer(keyDer.data(), static_cast<uint32_t>(keyDer.size()));
    SystemCerts sc;
    sc.setPreloadedCert(cert);
    sc.setPreloadedCert(cert);  // the one already held: kept
    DataBuffer key, out;
    bool notExportable = false;
    // The serial may differ in case; the issuer CN may not.
    EXPECT_TRUE(sc.findPrivateKey("008a1b2c", "Test Root CA", key, &out, notExportable, log));
    EXPECT_TRUE(log.hasInfo("Found private key w/ pre-loaded cert."));
    EXPECT_EQ(hexOf(key), testsupport::toHex(keyDer));
    EXPECT_EQ(hexOf(out), testsupport::toHex(der));
    EXPECT_FALSE(sc.findPrivateKey("008A1B2C", "test root ca", key, &out, notExportable, log));
    EXPECT_TRUE(sc.getPrivateKeyOfFirstCert(key, nullptr, notExportable, log));
    EXPECT_EQ(hexOf(key), testsupport::toHex(keyDer));
    std::string ski = wctest::subjectKeyIdBase64(pki(), "alice");
    EXPECT_TRUE(sc.findPrivateKeyBySubjectKeyId(ski.c_str(), key, nullptr, notExportable, log));
    EXPECT_TRUE(sc.findCertDerBySerialAndIssuerCN("008A1B2C", "Test Root CA", out, log));
}

}  // namespace
