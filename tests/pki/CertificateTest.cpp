// The certificate object on an openssl-made PKI: loading from every form
// (DER, PEM anywhere in the bytes, PEM without its end line, base64 of DER,
// PEM and .p7b, UTF-16LE base64, .p7b in DER and PEM), the fields against
// openssl x509, refusals of bad input, the private key and clones, and the
// platform bridge over the certificate-store stand-in (context on demand,
// chain results, keys in key containers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "pki/Certificate.h"
#include "platform/CryptoApi.h"
#include "runtime/LogNull.h"
#include "tests/pki/CertificateTestPki.h"
#include "tests/support/PkiTestSupport.h"
#include "wincrypt/MsCertificate.h"

using certtest::Bytes;
using certtest::derOf;
using certtest::Pki;
using pkitest::RecordingLog;

namespace {

Bytes cat(const std::string &a, const Bytes &b) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Wraps the text at 64 characters, the line width PEM uses, so the loaders have to cope with line
// ends inside the base64.
Bytes base64Lines(const Bytes &b) {
    StringBuffer sb;
    ContentCoding cc;
    cc.setLineLength(64);
    cc.encodeBase64(b.data(), static_cast<uint32_t>(b.size()), sb);
    return Bytes(sb.getString(), sb.getString() + sb.getSize());
}

// Widens each byte to a 16-bit unit with the low byte first, so 'M' becomes 4D 00. This is right
// for ASCII input such as base64, and no byte order mark is added.
Bytes utf16le(const Bytes &ascii) {
    Bytes out;
    for (uint8_t c : ascii) {
        out.push_back(c);
        out.push_back(0);
    }
    return out;
}

// Keeps the BEGIN line and the whole body and cuts just before the END label. Without such a label
// find returns npos and the text comes back unchanged.
Bytes withoutEndLine(const Bytes &pem) {
    std::string s(pem.begin(), pem.end());
    s = s.substr(0, s.find("-----END"));
    return Bytes(s.begin(), s.end());
}

// Returns null when the bytes are refused. Otherwise the caller owns the certificate and has to
// delete it.
Certificate *fromBytes(const Bytes &b, LogBase &log) {
    return Certificate::createFromBinary(b.data(), static_cast<uint32_t>(b.size()), log);
}

}  // namespace

// Gives the suite its own name; the pki member with the certificates and keys used below comes
// from the base class.
class CertificateTest : public certtest::PkiTest {};

TEST_F(CertificateTest, LoadsEveryForm) {
    struct Case {
        const char *name;
        Bytes input;
        bool viaBinary;   // createFromBinary loads it
        bool viaEncoded;  // createFromEncoded loads it
    };
    // createFromBinary is expected to take all of these forms. createFromEncoded refuses raw DER
    // and binary .p7b, and also PEM that does not start the text and base64 in UTF-16LE.
    std::vector<Case> cases = {
        {"DER", pki.endDer, true, false},
        {"PEM", pki.endPem, true, true},
        {"PEM after attribute lines",
         cat("Bag Attributes\n    friendlyName: end\nsubject=/CN=x\n", pki.endPem), true, false},
        {"PEM without end line", withoutEndLine(pki.endPem), true, true},
        {"base64 of DER", base64Lines(pki.endDer), true, true},
        {"base64 of PEM", base64Lines(pki.endPem), true, true},
        {"base64 of binary p7b", base64Lines(pki.p7bDer), true, true},
        {"UTF-16LE base64 of DER", utf16le(base64Lines(pki.endDer)), true, false},
        {"binary p7b", pki.p7bDer, true, false},
        {"PEM p7b", pki.p7bPem, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLog log;
        Certificate *cert = fromBytes(c.input, log);
        // Written as an equality so that one line covers both outcomes: a certificate where none
        // is expected fails as much as a missing one.
        ASSERT_EQ(cert != nullptr, c.viaBinary) << log.errors;
        if (cert) {
            // Always the end certificate's own bytes, for a .p7b too.
            EXPECT_EQ(derOf(*cert), pki.endDer);
            delete cert;
        }
        // The vector's bytes have no terminating zero, so the size passed here is the only limit
        // the loader has for its reading.
        cert = Certificate::createFromEncoded(reinterpret_cast<const char *>(c.input.data()),
                                              static_cast<uint32_t>(c.input.size()), log);
        EXPECT_EQ(cert != nullptr, c.viaEncoded);
        if (cert) EXPECT_EQ(derOf(*cert), pki.endDer);
        delete cert;
    }
}

TEST_F(CertificateTest, FieldsAgreeWithOpenssl) {
    RecordingLog log;
    Certificate *cert = fromBytes(pki.endDer, log);
    ASSERT_NE(cert, nullptr) << log.errors;

    // Serial: the INTEGER's content, so the sign byte in front of 0x8A stays.
    XString serial;
    EXPECT_TRUE(cert->getSerialNumber(serial, log));
    // The prefix serial= is seven characters long, so substr(7) leaves openssl's digits, and the
    // 00 that openssl does not print is put in front of them.
    EXPECT_EQ("serial=" + certtest::utf8(serial), "serial=00" + Pki::x509("-serial", pki.endDer).substr(7));

    for (const auto &a : certtest::endSubject()) {
        XString v;
        EXPECT_TRUE(cert->getSubjectPart(a.part, v, log)) << a.part;
        EXPECT_EQ(certtest::utf8(v), a.value) << a.part;
    }
    XString issuerCn, issuerO;
    EXPECT_TRUE(cert->getIssuerPart("CN", issuerCn, log));
    EXPECT_TRUE(cert->getIssuerPart("O", issuerO, log));
    EXPECT_EQ(certtest::utf8(issuerCn), "Velbrin Test Root CA");
    EXPECT_EQ(certtest::utf8(issuerO), "Velbrin Test");

    // Distinguished names in certificate order, as openssl writes them with
    // ", " between the RDNs (the e-mail attribute under its short name E).
    auto opensslDn = [&](const char *which) {
        // The text up to the first equals sign is the field label, such as subject=, and is cut
        // off. Later equals signs belong to the name and stay. The 13 replaced characters are the
        // length of emailAddress=.
        std::string s = Pki::x509(std::string("-nameopt sep_comma_plus_space -") + which, pki.endDer);
        s = s.substr(s.find('=') + 1);
        size_t e = s.find("emailAddress=");
        if (e != std::string::npos) s.replace(e, 13, "E=");
        return s;
    };
    XString subjectDn, issuerDn, values;
    EXPECT_TRUE(cert->getSubjectDN(subjectDn, log));
    EXPECT_TRUE(cert->getIssuerDN(issuerDn, log));
    EXPECT_EQ(certtest::utf8(subjectDn), opensslDn("subject"));
    EXPECT_EQ(certtest::utf8(issuerDn), opensslDn("issuer"));
    EXPECT_TRUE(cert->getIssuerDNValues(values, log));
    // The same two RDNs as in the issuer DN, in the same order, but with the values alone and no
    // CN= or O= before them.
    EXPECT_EQ(certtest::utf8(values), "Velbrin Test Root CA, Velbrin Test");

    // Subject key identifier: the 20 bytes openssl prints.
    std::string ski = Pki::x509("-ext subjectKeyIdentifier", pki.endDer);
    ski = ski.substr(ski.find('\n') + 1);
    DataBuffer skiBytes;
    EXPECT_TRUE(cert->getSubjectKeyIdentifier(skiBytes, log));
    EXPECT_EQ(skiBytes.getSize(), 20u);
    std::string ours;
    // Builds openssl's notation, so the bytes 1A 2B become 1A:2B, with no colon before the first.
    // The result is then searched for in openssl's output rather than compared with it, because
    // that line may also hold blanks.
    for (uint32_t i = 0; i < skiBytes.getSize(); ++i)
        ours += (i ? ":" : "") + pkitest::toHexUpper(skiBytes.getData() + i, 1);
    EXPECT_NE(ski.find(ours), std::string::npos) << ski << " vs " << ours;

    // The subjectPublicKey bytes: the RSAPublicKey DER openssl extracts.
    std::string spki = certtest::sh("openssl x509 -inform DER -noout -pubkey", pki.endDer);
    testsupport::OracleResult rsaPub = testsupport::runOracle(
        "openssl rsa -pubin -RSAPublicKey_out -outform DER", testsupport::toBytes(spki + "\n"));
    DataBuffer pub;
    EXPECT_TRUE(cert->getPublicKeyDer(pub, log));
    EXPECT_EQ(certtest::bytesOf(pub), rsaPub.out);

    // Base64 text: openssl's PEM body, in 64-character lines ended by CR LF.
    StringBuffer b64;
    EXPECT_TRUE(cert->getEncodedBase64(b64));
    std::string pemBody(pki.endPem.begin(), pki.endPem.end());
    // The first cut drops the BEGIN line and the second everything from the END label. What is
    // left has bare LF line ends, so it is converted to CR LF before the comparison.
    pemBody = pemBody.substr(pemBody.find('\n') + 1);
    pemBody = pemBody.substr(0, pemBody.find("-----END"));
    StringBuffer crlf(pemBody.c_str());
    crlf.toCRLF();
    EXPECT_STREQ(b64.getString(), crlf.getString());

    Asn1 *issuerName = cert->getIssuerAsn(log);
    ASSERT_NE(issuerName, nullptr);
    // The issuer name is a SEQUENCE with one item for each RDN, here CN and O. The tree belongs to
    // the caller, so it is deleted separately from the certificate.
    EXPECT_EQ(issuerName->numSubItems(), 2);
    delete issuerName;
    delete cert;

    // A version-1 certificate has no key identifier.
    Certificate *v1 = fromBytes(pki.v1Der, log);
    ASSERT_NE(v1, nullptr);
    DataBuffer none;
    EXPECT_FALSE(v1->getSubjectKeyIdentifier(none, log));
    EXPECT_EQ(none.getSize(), 0u);
    delete v1;
}

TEST_F(CertificateTest, RefusesBadInput) {
    Bytes truncated(pki.endDer.begin(), pki.endDer.begin() + pki.endDer.size() / 2);
    Bytes flipped = pki.endDer;
    // A certificate longer than 255 and shorter than 65536 bytes starts 30 82. The flip turns 82
    // into C2, which claims 66 length octets instead of two.
    flipped[1] ^= 0x40;  // the outer length no longer fits
    // The cases fail at different depths: no known form at all, a wrong DER length, a label with
    // no body, a body that is not base64, and base64 that decodes to something other than a
    // certificate. The .p7b body is well-formed DER, a SEQUENCE holding the INTEGER 1, so it has
    // to be refused for its content and not for its encoding.
    struct Case {
        const char *name;
        Bytes input;
    } cases[] = {
        {"garbage", testsupport::randomBytes(7, 300)},
        {"truncated DER", truncated},
        {"bad outer length", flipped},
        {"PEM label only",
         testsupport::toBytes("-----BEGIN CERTIFICATE-----\r\n-----END CERTIFICATE-----\r\n")},
        {"PEM with a broken body", testsupport::toBytes("-----BEGIN CERTIFICATE-----\nMIIB!!!!\n-----END")},
        {"p7b label over a certificate-less body",
         cat("-----BEGIN PKCS7-----\n", base64Lines({0x30, 0x03, 2, 1, 1}))},
        {"base64 of garbage", base64Lines(testsupport::randomBytes(9, 120))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLog log;
        // Both loaders must refuse each input with null, so there is nothing to delete here.
        EXPECT_EQ(fromBytes(c.input, log), nullptr);
        EXPECT_EQ(Certificate::createFromEncoded(reinterpret_cast<const char *>(c.input.data()),
                                                 static_cast<uint32_t>(c.input.size()), log),
                  nullptr);
    }
    RecordingLog log;
    // A null pointer with a nonzero size and a valid pointer with size zero are each enough for a
    // refusal, as are an empty text and a null platform certificate.
    EXPECT_EQ(Certificate::createFromBinary(nullptr, 5, log), nullptr);
    EXPECT_EQ(Certificate::createFromBinary(pki.endDer.data(), 0, log), nullptr);
    EXPECT_EQ(Certificate::createFromEncoded("", 0, log), nullptr);
    EXPECT_EQ(Certificate::createFromMsContext(nullptr, true, log), nullptr);
    EXPECT_EQ(Certificate::createFromMsCert(nullptr, true, log), nullptr);
}

TEST_F(CertificateTest, PartNames) {
    RecordingLog log;
    Certificate *cert = fromBytes(pki.endDer, log);
    ASSERT_NE(cert, nullptr);
    XString s, st;
    // S and ST are two spellings of the same attribute, state or province, and have to give the
    // same value.
    EXPECT_TRUE(cert->getSubjectPart("S", s, log));
    EXPECT_TRUE(cert->getSubjectPart("ST", st, log));
    EXPECT_EQ(certtest::utf8(s), "Ohio");
    EXPECT_EQ(certtest::utf8(st), "Ohio");

    XString out;
    // A failed lookup must also clear the output, so that a caller who ignores the result does not
    // carry on with an older value.
    out.appendUtf8("stale");
    // Part names are matched by case: CN is known but cn is not, and the rejected name is logged
    // as data.
    EXPECT_FALSE(cert->getSubjectPart("cn", out, log));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(log.hasError("Unrecognized certificate subect part"));
    EXPECT_TRUE(log.hasData("part=cn"));
    EXPECT_FALSE(cert->getIssuerPart("XY", out, log));
    EXPECT_TRUE(log.hasError("Unrecognized certificate issuer part"));
    // A null part name is answered with false, like an unknown one.
    EXPECT_FALSE(cert->getSubjectPart(nullptr, out, log));
    // A known name the certificate lacks.
    EXPECT_FALSE(cert->getIssuerPart("OU", out, log));
    delete cert;
}

TEST_F(CertificateTest, PrivateKeyBytesAndClones) {
    RecordingLog log;
    // The checks further down look at info messages, so verbose logging is switched on before the
    // certificate is made.
    log.verbose = true;
    Certificate *cert = fromBytes(pki.endDer, log);
    ASSERT_NE(cert, nullptr);
    DataBuffer key;
    EXPECT_FALSE(cert->getPrivateKeyDer(key));

    cert->setPrivateKeyDer(pki.endKeyRsaDer.data(), static_cast<uint32_t>(pki.endKeyRsaDer.size()));
    // Starts as true so that the check below proves the call wrote false, and did not just leave
    // the variable alone.
    bool notExportable = true;
    EXPECT_TRUE(cert->certGetPrivateKeyAsDER(key, notExportable, log));
    EXPECT_FALSE(notExportable);
    EXPECT_EQ(certtest::bytesOf(key), pki.endKeyRsaDer);
    EXPECT_TRUE(cert->hasPrivateKey(log));
    EXPECT_FALSE(cert->privateKeyNotExportable(log));
    // All answered from the bytes held: no platform context was made.
    EXPECT_FALSE(log.hasInfo("Checking via Crypto API"));
    EXPECT_FALSE(log.hasInfo("Creating MS cert context"));

    Certificate *copy = cert->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(derOf(*copy), pki.endDer);
    XString cn;
    EXPECT_TRUE(copy->getSubjectPart("CN", cn, log));
    EXPECT_EQ(certtest::utf8(cn), "mail.example.test");
    // An empty SEQUENCE, two bytes long, is enough here because the key bytes are only stored and
    // read back. Setting it on the copy must leave the source's key unchanged, so the two may not
    // share a key buffer.
    const uint8_t other[] = {0x30, 0x00};
    copy->setPrivateKeyDer(other, 2);
    EXPECT_TRUE(cert->getPrivateKeyDer(key));
    EXPECT_EQ(certtest::bytesOf(key), pki.endKeyRsaDer);
    delete cert;
    // The copy outlives its source.
    EXPECT_TRUE(copy->getPrivateKeyDer(key));
    // Two bytes is the size of the key given to the copy, so it still holds its own key after the
    // source is gone.
    EXPECT_EQ(key.getSize(), 2u);
    delete copy;
}

TEST_F(CertificateTest, PlatformContextOnDemandAndChainResults) {
    // The scope is declared before the certificates, so the store directory with the CA as a
    // trusted root stays in place for every call in this test.
    certtest::CryptRootScope scope(certtest::makeCryptRoot({{"CurrentUser/ROOT/ca.der", pki.caDer}}, {}));
    RecordingLog log;
    log.verbose = true;
    Certificate *cert = fromBytes(pki.endDer, log);
    ASSERT_NE(cert, nullptr);
    // This also needs the CA certificate, which comes from the ROOT store, since the certificate
    // was loaded from its own DER alone.
    EXPECT_TRUE(cert->isSignatureVerified(log)) << log.errors;
    EXPECT_TRUE(cert->hasTrustedRoot(log));
    EXPECT_FALSE(cert->isExpired(log));
    MsCertificate *ms = cert->getMsCertificate(log);
    ASSERT_NE(ms, nullptr);
    // The pointer belongs to the certificate. It is not deleted here and must not be used after
    // the certificate is deleted.
    EXPECT_EQ(cert->getMsCertificate(log), ms);  // built once, then reused
    size_t first = log.infos.find("Creating MS cert context...");
    ASSERT_NE(first, std::string::npos);
    // Searching again from just past the first hit must find nothing, which proves the context was
    // created exactly once across all the calls above.
    EXPECT_EQ(log.infos.find("Creating MS cert context...", first + 1), std::string::npos);
    // No key anywhere: nothing to export, no container claimed.
    EXPECT_FALSE(cert->hasPrivateKey(log));
    EXPECT_FALSE(ms->hasKeyContainer(log));
    delete cert;

    // A certificate of the same CA, long expired.
    cert = fromBytes(pki.expiredDer, log);
    ASSERT_NE(cert, nullptr);
    // The issuer is the same as before, so the validity dates are what changes the answer from the
    // certificate above.
    EXPECT_TRUE(cert->isExpired(log));
    delete cert;
}

TEST_F(CertificateTest, UntrustedWithoutRootInStores) {
    // No stores and no key containers this time. The certificate is the one that has a trusted
    // root in the previous test, so the result depends on the store content and not on the
    // certificate.
    certtest::CryptRootScope scope(certtest::makeCryptRoot({}, {}));
    RecordingLog log;
    Certificate *cert = fromBytes(pki.endDer, log);
    ASSERT_NE(cert, nullptr);
    EXPECT_FALSE(cert->hasTrustedRoot(log));
    delete cert;
    // The self-signed CA on its own: signature fine, root not trusted.
    cert = fromBytes(pki.caDer, log);
    ASSERT_NE(cert, nullptr);
    // A self-signed certificate carries the key that checks its own signature, so this succeeds
    // with empty stores. Trust is a separate question, answered by whether the root is in a store.
    EXPECT_TRUE(cert->isSignatureVerified(log));
    EXPECT_FALSE(cert->hasTrustedRoot(log));
    delete cert;
}
