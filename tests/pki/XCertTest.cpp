// The exchange form of a certificate: each form built on demand from the one
// given, the private key and key-provider record passed on to the full
// certificate, copies, arrays and subject comparisons.
#include <gtest/gtest.h>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/XString.h"
#include "pki/Certificate.h"
#include "pki/VelbrinX509.h"
#include "pki/XCert.h"
#include "runtime/LogNull.h"
#include "tests/pki/CertificateTestPki.h"
#include "tests/support/PkiTestSupport.h"

using certtest::Bytes;
using certtest::Pki;
using pkitest::RecordingLog;

namespace {

// The caller gets a heap object, which these tests hand straight to setX509 and never delete
// themselves. A failed parse is only recorded, because a fatal assertion cannot be used in a
// function that returns a value, so the object comes back either way.
VelbrinX509 *parsed(const Bytes &der) {
    VelbrinX509 *x = new VelbrinX509();
    DataBuffer db;
    pkitest::toDb(der, db);
    LogNull quiet;
    EXPECT_TRUE(x->loadAndParseX509Der(db, quiet));
    return x;
}

// The buffer starts empty on each call, so an empty result means that getCertDer supplied nothing.
Bytes certDer(XCert &x) {
    DataBuffer db;
    x.getCertDer(db);
    return certtest::bytesOf(db);
}

// A free function has no access to the fixture's pki member, so it goes through Pki::get().
void keyDb(DataBuffer &db) {
    pkitest::toDb(Pki::get().endKeyRsaDer, db);
}

}  // namespace

class XCertTest : public certtest::PkiTest {};

TEST_F(XCertTest, FormsAreMadeOnDemand) {
    RecordingLog log;
    // From a parsed certificate: the full certificate is made from its DER,
    // which then stays in the DER form.
    XCert *x = XCert::createNew();
    VelbrinX509 *x509 = parsed(pki.endDer);
    x->setX509(x509);
    // The same pointer comes back: setX509 keeps the object it is given instead of copying it.
    EXPECT_EQ(x->getX509(), x509);
    Certificate *cert = x->getCertificate(log);
    ASSERT_NE(cert, nullptr) << log.errors;
    // The second call must return the certificate built by the first, so pointers already handed
    // out stay current.
    EXPECT_EQ(x->getCertificate(log), cert);
    EXPECT_EQ(certDer(*x), pki.endDer);

    // From DER: parsed on first use and kept.
    XCert *y = XCert::createNew();
    y->setCertDer(pki.endDer.data(), static_cast<uint32_t>(pki.endDer.size()), nullptr);
    VelbrinX509 *p = y->getX509();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(y->getX509(), p);
    XString cn;
    LogNull quiet;
    EXPECT_TRUE(p->getSubjectCN(cn, quiet));
    EXPECT_EQ(certtest::utf8(cn), "mail.example.test");

    // Empty: no form at all.
    XCert *z = XCert::createNew();
    EXPECT_EQ(z->getX509(), nullptr);
    EXPECT_EQ(z->getCertificate(log), nullptr);
    EXPECT_TRUE(certDer(*z).empty());
    // DER that is no certificate: a parsed form that finds nothing, no
    // full certificate.
    const uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x07};
    // The same object answered null just above, so this also shows that an earlier empty lookup
    // does not block a form set later.
    z->setCertDer(junk, sizeof junk, nullptr);
    ASSERT_NE(z->getX509(), nullptr);
    // A non-null parsed form is no proof of a usable certificate; the result of the field lookup
    // has to be checked too.
    EXPECT_FALSE(z->getX509()->getSubjectCN(cn, quiet));
    EXPECT_EQ(z->getCertificate(log), nullptr);
    delete x;
    delete y;
    delete z;
}

TEST_F(XCertTest, KeyAndProviderReachTheCertificate) {
    RecordingLog log;
    DataBuffer key, out;
    keyDb(key);
    CertKeyProvider record;
    record.keyContainerName.setString("velbrin-end");
    record.cspName.setString("Microsoft Enhanced Cryptographic Provider v1.0");
    // Type 1 and a false keyExchange differ from the reset values checked below (0 and true), so
    // the reset is visible.
    record.providerType = 1;
    record.keyExchange = false;

    XCert *x = XCert::createNew();
    x->setCertDer(pki.endDer.data(), static_cast<uint32_t>(pki.endDer.size()), &record);
    // The key is set while no full certificate exists yet, so getCertificate has to pass it on
    // when it builds one.
    x->setPrivateKeyDer(key);
    Certificate *cert = x->getCertificate(log);
    ASSERT_NE(cert, nullptr);
    EXPECT_TRUE(cert->getPrivateKeyDer(out));
    EXPECT_EQ(certtest::bytesOf(out), pki.endKeyRsaDer);
    EXPECT_STREQ(cert->getKeyProvider().keyContainerName.getString(), "velbrin-end");
    EXPECT_FALSE(cert->getKeyProvider().keyExchange);

    // A later key goes to the existing certificate too.
    DataBuffer other;
    other.append("\x30\x00", 2);
    x->setPrivateKeyDer(other);
    // Read through the pointer fetched before the key changed. The size drops from the whole RSA
    // key to 2, so the new key replaced the old one and out was overwritten, not appended to.
    EXPECT_TRUE(cert->getPrivateKeyDer(out));
    EXPECT_EQ(out.getSize(), 2u);
    EXPECT_TRUE(x->hasPrivateKey(log));
    EXPECT_FALSE(x->privateKeyNotExportable(log));

    // Null resets the record.
    x->setKeyProvider(nullptr);
    EXPECT_EQ(x->getKeyProvider().providerType, 0u);
    EXPECT_TRUE(x->getKeyProvider().keyExchange);
    EXPECT_EQ(x->getKeyProvider().keyContainerName.getSize(), 0u);
    delete x;

    // setCertificate takes the certificate's key and record; a certificate
    // without a key leaves the XCert without one, and setX509 wipes it.
    Certificate *withKey = Certificate::certCreateFromDer(
        pki.endDer.data(), static_cast<uint32_t>(pki.endDer.size()), &record, log);
    ASSERT_NE(withKey, nullptr);
    // certCreateFromDer is given only the record, so the key is added separately, before the
    // certificate is handed over.
    withKey->setPrivateKeyDer(key.getData(), key.getSize());
    XCert *y = XCert::createNew();
    y->setCertificate(withKey);
    y->getPrivateKeyDer(out);
    EXPECT_EQ(certtest::bytesOf(out), pki.endKeyRsaDer);
    EXPECT_STREQ(y->getKeyProvider().keyContainerName.getString(), "velbrin-end");
    EXPECT_EQ(certDer(*y), pki.endDer);
    y->setCertificate(Certificate::certCreateFromDer(pki.caDer.data(),
                                                     static_cast<uint32_t>(pki.caDer.size()), nullptr, log));
    y->getPrivateKeyDer(out);
    // out still held the RSA key from the earlier read, so size 0 shows that getPrivateKeyDer
    // clears the buffer when there is no key.
    EXPECT_EQ(out.getSize(), 0u);
    EXPECT_FALSE(y->hasPrivateKey(log));
    // A key is put back first; otherwise the empty result below could be left over from the
    // keyless certificate.
    y->setPrivateKeyDer(key);
    y->setX509(parsed(pki.endDer));
    y->getPrivateKeyDer(out);
    EXPECT_EQ(out.getSize(), 0u);
    delete y;
}

TEST_F(XCertTest, ClonesAndArrays) {
    RecordingLog log;
    DataBuffer key, out;
    keyDb(key);
    XCert *x = XCert::createNew();
    x->setX509(parsed(pki.endDer));
    CertKeyProvider record;
    record.keyContainerName.setString("c1");
    x->setKeyProvider(&record);
    // This must follow setX509, which would wipe a key set earlier.
    x->setPrivateKeyDer(key);

    XCert *c = x->clone();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(certDer(*c), pki.endDer);
    EXPECT_STREQ(c->getKeyProvider().keyContainerName.getString(), "c1");
    c->getPrivateKeyDer(out);
    EXPECT_EQ(certtest::bytesOf(out), pki.endKeyRsaDer);
    ASSERT_NE(c->getX509(), nullptr);
    // The clone has its own parsed form, so deleting it leaves x usable for the array copy below.
    EXPECT_NE(c->getX509(), x->getX509());
    delete c;

    ExtPtrArray src, dest;
    // Both arrays own their elements, so this test deletes neither x nor ca.
    src.setOwnsObjects(true);
    dest.setOwnsObjects(true);
    src.appendPtr(x);
    src.appendPtr(nullptr);
    XCert *ca = XCert::createNew();
    ca->setCertDer(pki.caDer.data(), static_cast<uint32_t>(pki.caDer.size()), nullptr);
    src.appendPtr(ca);
    dest.appendPtr(XCert::createNew());
    // src has three entries and dest one. Ending with two shows that the null is skipped and the
    // old element of dest is replaced; appending would give three.
    XCert::copyArray(&src, &dest);
    ASSERT_EQ(dest.getSize(), 2);
    EXPECT_EQ(certDer(*static_cast<XCert *>(dest.elementAt(0))), pki.endDer);
    EXPECT_EQ(certDer(*static_cast<XCert *>(dest.elementAt(1))), pki.caDer);
    // Copying an array onto itself must keep its elements; emptying the target before reading the
    // source would leave 0. A null source also leaves the target as it was.
    XCert::copyArray(&dest, &dest);
    EXPECT_EQ(dest.getSize(), 2);
    XCert::copyArray(nullptr, &dest);
    EXPECT_EQ(dest.getSize(), 2);
}

TEST_F(XCertTest, SubjectPartEquals) {
    RecordingLog log;
    XCert *parsedOnly = XCert::createNew();
    parsedOnly->setCertDer(pki.endDer.data(), static_cast<uint32_t>(pki.endDer.size()), nullptr);
    XCert *full = XCert::createNew();
    full->setCertificate(Certificate::certCreateFromDer(
        pki.endDer.data(), static_cast<uint32_t>(pki.endDer.size()), nullptr, log));
    // Each row is asked of both objects. Values and part names are case-sensitive, S and ST give
    // the same answer, and E matches only when a full certificate is present.
    struct Case {
        const char *part;
        const char *value;
        bool parsedResult;  // without a full certificate
        bool fullResult;
    } cases[] = {
        {"CN", "mail.example.test", true, true},
        {"CN", "MAIL.example.test", false, false},
        {"OU", "Mail Servers", true, true},
        {"S", "Ohio", true, true},
        {"ST", "Ohio", true, true},
        {"C", "US", true, true},
        {"L", "Columbus", true, true},
        {"O", "Velbrin Test", true, true},
        {"E", "postmaster@example.test", false, true},
        {"cn", "mail.example.test", false, false},
        {"CN", "", false, false},
    };
    // Nothing here calls getCertificate on parsedOnly, since that would give it the full form and
    // blur the two columns.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.part) + "=" + c.value);
        XString v;
        v.appendUtf8(c.value);
        EXPECT_EQ(parsedOnly->subjectPartEquals(c.part, v), c.parsedResult);
        EXPECT_EQ(full->subjectPartEquals(c.part, v), c.fullResult);
    }
    // An attribute the subject lacks reads as empty text.
    XCert *v1 = XCert::createNew();
    v1->setCertDer(pki.v1Der.data(), static_cast<uint32_t>(pki.v1Der.size()), nullptr);
    XString empty;
    // Compare the CN row with an empty value above: empty text matches a missing attribute, but
    // not one that has a value.
    EXPECT_TRUE(v1->subjectPartEquals("OU", empty));
    delete v1;
    delete parsedOnly;
    delete full;
}
