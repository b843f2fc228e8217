// Certificate stores on the store stand-in, filled with certificates made
// by Python's cryptography package: the four searches with their store-order,
// expiry and quoting rules, registry stores, and descriptions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/XString.h"
#include "platform/CertStores.h"
#include "platform/CryptoApi.h"
#include "platform/Registry.h"
#include "tests/wincrypt/WincryptTestSupport.h"
#include "wincrypt/CertificateStore.h"
#include "wincrypt/MsCertificate.h"

namespace {

using wctest::Bytes;

class CertificateStoreTest : public wctest::PkiStoreTest {
protected:
    // The DER of the found certificate, or "" when none was found.
    static std::string derOf(MsCertificate *found) {
        std::unique_ptr<MsCertificate> holder(found);
        if (!found) return "";
        DataBuffer der;
        pkitest::RecordingLog log;
        found->getDer(der, log);
        return testsupport::toHex(wctest::fromDb(der));
    }
    static std::string certHex(const std::string &cert) { return fixtureHex(cert + ".der"); }
};

TEST_F(CertificateStoreTest, SerialAndIssuerSearch) {
    place("CurrentUser/CA", "01.der", "bob_other");
    place("CurrentUser/CA", "02.der", "bob");
    place("CurrentUser/CA", "03.der", "alice");
    std::unique_ptr<CertificateStore> store(CertificateStore::openCurrentUserCa(true, &log));
    ASSERT_TRUE(store);
    struct Case {
        const char *serial, *issuerCN, *expect;
    };
    const Case cases[] = {
        // Same serial, other issuer first in store order: skipped.
        {"1234", "Test Root CA", "bob"},
        {"1234", "Other CA", "bob_other"},
        // The CN must match a whole value.
        {"1234", "Test Root", ""},
        {"1234", "test root ca", ""},
        // The stored serial keeps its leading 00; letter case is free.
        {"008a1b2c", "Test Root CA", "alice"},
        {"008A1B2C", "Test Root CA", "alice"},
        {"8A1B2C", "Test Root CA", ""},
    };
    for (const Case &c : cases) {
        std::string want = *c.expect ? certHex(c.expect) : "";
        EXPECT_EQ(derOf(store->FindCertBySerialAndIssuerCN(c.serial, c.issuerCN, log, true)), want)
            << c.serial << " " << c.issuerCN;
    }
    EXPECT_TRUE(
        log.hasData("CertStoreLocation=(registry) HKEY_CURRENT_USER/[CA Current User Certificate Store]"));
    EXPECT_TRUE(log.hasData("issuerCNToFind=Test Root CA"));
    EXPECT_TRUE(log.hasInfo("Did not find matching certificate."));
}

TEST_F(CertificateStoreTest, CommonNameAndSubjectParts) {
    place("LocalMachine/MY", "01.der", "carol_old");
    place("LocalMachine/MY", "02.der", "carol_new");
    place("LocalMachine/MY", "03.der", "alice");
    place("LocalMachine/ROOT", "01.der", "carol_old");
    std::unique_ptr<CertificateStore> my(CertificateStore::openLocalMachineMy(true, &log));
    std::unique_ptr<CertificateStore> rootStore(CertificateStore::openLocalMachineRoot(true, &log));
    ASSERT_TRUE(my && rootStore);
    // An unexpired match wins within a store; an expired one serves when alone.
    EXPECT_EQ(derOf(my->findByCommonName("Carol", log, true)), certHex("carol_new"));
    EXPECT_EQ(derOf(rootStore->findByCommonName("Carol", log, false)), certHex("carol_old"));
    // A value the platform writes in quotes is found by its own text.
    EXPECT_EQ(derOf(my->findByCommonName("Alice, Smith", log, true)), certHex("alice"));
    EXPECT_TRUE(log.hasData("partValue=Alice, Smith"));
    EXPECT_EQ(derOf(my->findBySubjectPart("O", "Velbrin Test", log, false)), certHex("alice"));
    EXPECT_EQ(derOf(my->findBySubjectPart("E", "alice@example.com", log, false)), certHex("alice"));
    EXPECT_EQ(derOf(my->findByCommonName("Alice", log, false)), "");
    EXPECT_EQ(derOf(my->findByCommonName("carol", log, false)), "");
}

// The name comparisons on a memory store, which on Windows is the platform's
// own: the searches there meet the platform's X.500 keys and texts.
class CertificateStoreNameTest : public CertificateStoreTest {
protected:
    // A store holding the certificates in that order, or null.
    std::unique_ptr<CertificateStore> memoryStore(const std::vector<const char *> &certs) {
        plat::HCertStore h = plat::certOpenStore(plat::kCertStoreProvMemory, 0, 0, 0, nullptr);
        if (!h) return nullptr;
        for (const char *c : certs) {
            Bytes der = fixture(std::string(c) + ".der");
            if (!plat::certAddEncodedCertificateToStore(h, plat::kMsgEncoding, der.data(),
                                                        static_cast<uint32_t>(der.size()))) {
                ADD_FAILURE() << "cannot add " << c;
            }
        }
        return std::unique_ptr<CertificateStore>(new CertificateStore(h));
    }
};

// Each decoy's X.500 text holds the wanted "CN=<value>," (or "O=...") inside
// a quoted value of another attribute, or nests a CN inside another
// attribute's value; the searches read the attributes from the name's RDNs,
// so the decoy is no match, and a genuine certificate later in the store is.
TEST_F(CertificateStoreNameTest, TextQuotedInAnotherAttributeIsNoMatch) {
    enum Search { kCommonName, kSubjectPart, kSerialAndIssuer };
    struct Case {
        std::vector<const char *> certs;  // store order
        Search search;
        const char *a, *b;
        const char *expect;
    };
    const Case cases[] = {
        {{"mallory"}, kCommonName, "Carol", nullptr, ""},
        // The unexpired decoy no longer wins over the expired genuine one.
        {{"mallory", "carol_old"}, kCommonName, "Carol", nullptr, "carol_old"},
        {{"mallory", "carol_new"}, kCommonName, "Carol", nullptr, "carol_new"},
        {{"zed"}, kSubjectPart, "O", "Velbrin Test", ""},
        {{"zed", "alice"}, kSubjectPart, "O", "Velbrin Test", "alice"},
        {{"bob_evil"}, kSerialAndIssuer, "1234", "Test Root CA", ""},
        {{"bob_evil", "bob"}, kSerialAndIssuer, "1234", "Test Root CA", "bob"},
        // The decoys' own attributes are found, the quoted value whole.
        {{"bob", "bob_evil"}, kSerialAndIssuer, "1234", "Evil CA", "bob_evil"},
        {{"mallory"}, kCommonName, "Mallory", nullptr, "mallory"},
        {{"mallory"}, kSubjectPart, "O", "x, CN=Carol,", "mallory"},
        {{"mallory"}, kSubjectPart, "O", "x", ""},
        // An attribute nested in another attribute's value is none.
        {{"nested"}, kCommonName, "Carol", nullptr, ""},
        {{"nested", "carol_old"}, kCommonName, "Carol", nullptr, "carol_old"},
        {{"nested"}, kCommonName, "Nested", nullptr, "nested"},
        // A value is its whole content: a zero byte does not end it.
        {{"carol_nul", "carol_old"}, kCommonName, "Carol", nullptr, "carol_old"},
    };
    for (const Case &c : cases) {
        std::unique_ptr<CertificateStore> store = memoryStore(c.certs);
        ASSERT_TRUE(store);
        MsCertificate *found = c.search == kCommonName ? store->findByCommonName(c.a, log, true)
                               : c.search == kSubjectPart
                                   ? store->findBySubjectPart(c.a, c.b, log, true)
                                   : store->FindCertBySerialAndIssuerCN(c.a, c.b, log, true);
        EXPECT_EQ(derOf(found), *c.expect ? certHex(c.expect) : "")
            << c.certs[0] << " " << c.a << " " << (c.b ? c.b : "");
    }
    // The platform's text of the decoys does hold the wanted text.
    EXPECT_TRUE(log.hasData("subjectX500=O=\"x, CN=Carol,\", CN=Mallory"));
    EXPECT_TRUE(log.hasData("IssuerX500=O=\"y, CN=Test Root CA,\", CN=Evil CA"));
}

// Every attribute of a multi-valued RDN counts, an attribute type without a
// name goes by the key the platform writes for it, and a value is compared
// whole, quotes and all.
TEST_F(CertificateStoreNameTest, MultiValuedRdnsAndUnnamedTypes) {
    std::unique_ptr<CertificateStore> store = memoryStore({"multi"});
    ASSERT_TRUE(store);
    // The key the platform writes for the unnamed type: "OID.1.3.6.1.4.1.55555.9"
    // (the stand-in) or the bare dotted OID (Wine), read from its text.
    std::unique_ptr<MsCertificate> multi(store->findByCommonName("Multi", log, false));
    ASSERT_TRUE(multi);
    XString subject;
    multi->getSubjectX500(subject);
    const std::string text = subject.getUtf8();
    const size_t end = text.find("=tag, ");
    ASSERT_NE(end, std::string::npos) << text;
    const size_t start = text.rfind(", ", end) + 2;
    const std::string key = text.substr(start, end - start);
    const std::string otherForm = key.compare(0, 4, "OID.") == 0 ? key.substr(4) : "OID." + key;
    struct Case {
        std::string part;
        const char *value;
        bool found;
    };
    const Case cases[] = {
        {"CN", "Multi", true},
        {"O", "Velbrin Test", true},
        {key, "tag", true},
        {"S", "Bavaria", true},
        {"CN", "Say \"Hi\"", true},
        // Not one whole value of that type.
        {"ST", "Bavaria", false},
        {otherForm, "tag", false},
        {"CN", "Multi + O=Velbrin Test", false},
        {"CN", "Multi, O=Velbrin Test", false},
        {"O", "Velbrin", false},
        {"cn", "Multi", false},
        {"CN", "multi", false},
        {"", "Multi", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(derOf(store->findBySubjectPart(c.part.c_str(), c.value, log, false)),
                  c.found ? certHex("multi") : "")
            << c.part << "=" << c.value;
    EXPECT_EQ(derOf(store->findByCommonName("Say \"Hi\"", log, false)), certHex("multi"));
}

// A value of a type the name getters read no text from (a UniversalString
// CN) is compared with the platform's text of that attribute.
TEST_F(CertificateStoreNameTest, ValueWithoutTextGoesByPlatformText) {
    std::unique_ptr<CertificateStore> store = memoryStore({"uni"});
    ASSERT_TRUE(store);
    std::unique_ptr<MsCertificate> byOrg(store->findBySubjectPart("O", "Velbrin Test", log, false));
    ASSERT_TRUE(byOrg);
    XString subject;
    byOrg->getSubjectX500(subject);
    std::string text = subject.getUtf8();
    if (text.empty()) {
        // The platform writes no text for this name (Wine): nothing to match.
        EXPECT_EQ(derOf(store->findByCommonName("Uni", log, false)), "");
        return;
    }
    ASSERT_EQ(text.compare(0, 3, "CN="), 0) << text;
    std::string cn = text.substr(3, text.find(", O=") - 3);
    // The platform may quote it (the stand-in writes "#<hex of the DER>").
    if (cn.size() >= 2 && cn.front() == '"' && cn.back() == '"') cn = cn.substr(1, cn.size() - 2);
    EXPECT_EQ(derOf(store->findByCommonName(cn.c_str(), log, false)), certHex("uni")) << cn;
    EXPECT_EQ(derOf(store->findByCommonName((cn + "0").c_str(), log, false)), "");
    EXPECT_EQ(derOf(store->findBySubjectPart("O", cn.c_str(), log, false)), "");
}

TEST_F(CertificateStoreTest, SubjectKeyIdentifierSearch) {
    place("CurrentUser/MY", "01.der", "dave");
    place("CurrentUser/MY", "02.der", "bob");
    place("CurrentUser/MY", "03.der", "alice");
    std::unique_ptr<CertificateStore> store(CertificateStore::openCurrentUserMy(true, &log));
    ASSERT_TRUE(store);
    std::string aliceSki = wctest::subjectKeyIdBase64(pki(), "alice");
    ASSERT_FALSE(aliceSki.empty());
    EXPECT_EQ(derOf(store->findBySubjectKeyId(aliceSki.c_str(), log, false)), certHex("alice"));
    EXPECT_EQ(derOf(store->findBySubjectKeyId(wctest::subjectKeyIdBase64(pki(), "bob").c_str(), log, false)),
              certHex("bob"));
    EXPECT_EQ(derOf(store->findBySubjectKeyId("AAECAwQ=", log, false)), "");
    // A certificate without the extension matches only an empty identifier.
    EXPECT_EQ(derOf(store->findBySubjectKeyId("", log, false)), certHex("dave"));
}

TEST_F(CertificateStoreTest, RegistryStores) {
    const char *path = "Software/Microsoft/SystemCertificates/AddressBook";
    EXPECT_EQ(CertificateStore::openCurrentUserRegistry(path, true, &log), nullptr);
    EXPECT_EQ(log.errors, "");

    Bytes der = fixture("bob.der");
    ASSERT_TRUE(wctest::addAddressBookCert(plat::kHkeyLocalMachine, "B0B", der));
    std::unique_ptr<CertificateStore> store(CertificateStore::openLocalMachineRegistry(path, true, &log));
    ASSERT_TRUE(store);
    StringBuffer where;
    store->describe(where);
    EXPECT_STREQ(where.getString(),
                 "(registry) HKEY_LOCAL_MACHINE/Software/Microsoft/SystemCertificates/AddressBook");
    EXPECT_EQ(derOf(store->FindCertBySerialAndIssuerCN("1234", "Test Root CA", log, false)), certHex("bob"));
}

TEST_F(CertificateStoreTest, ClosedStoreAndContextsAfterClose) {
    place("CurrentUser/ROOT", "01.der", "ca");
    std::unique_ptr<CertificateStore> store(CertificateStore::openCurrentUserRoot(true, &log));
    ASSERT_TRUE(store);
    std::unique_ptr<MsCertificate> found(store->findByCommonName("Test Root CA", log, false));
    ASSERT_TRUE(found);
    store->closeStore();
    // The handed-out context stays valid after the store is closed.
    EXPECT_EQ(derOf(found.release()), certHex("ca"));
    EXPECT_EQ(store->FindCertBySerialAndIssuerCN("01", "Test Root CA", log, false), nullptr);
    EXPECT_EQ(store->findBySubjectKeyId("", log, false), nullptr);
    EXPECT_TRUE(log.hasError("No certificate store opened."));
}

}  // namespace
