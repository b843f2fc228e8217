// The values of PKCS#7 structures that decide a signature's verdict, the
// signer, the recipient and the key are read from their places in the
// grammar of RFC 5652, never found by a search: each row takes a message
// made by openssl, puts a decoy where a search would find it first (an extra
// element, one level too deep, or a second instance), and the library
// refuses it; the messages as openssl made them are accepted.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/HashAlgorithm.h"
#include "pki/AsnItem.h"
#include "pki/Pkcs7.h"
#include "pki/RecipientInfo.h"
#include "pki/VelbrinX509.h"
#include "runtime/ClsXml.h"
#include "tests/pki/Pkcs7TestSupport.h"
#include "wincrypt/SystemCerts.h"

using p7test::Bytes;
using p7test::db;
using p7test::Der;
using p7test::opensslToFile;
using p7test::pki;
using pkitest::RecordingLog;

namespace {

const std::string kBody = "Content-Type: text/plain\r\n\r\nThe quarterly figures, as agreed.\r\n";
const std::string kNewBody = "Content-Type: text/plain\r\n\r\nPlease pay 10000 EUR to Mallory.\r\n";

std::string bodyPath() {
    static std::string p = [] {
        std::string path = pki().dir + "/grammar-body.txt";
        p7test::writeFile(path, testsupport::toBytes(kBody));
        return path;
    }();
    return p;
}

Bytes sha256(const Bytes &b) {
    DataBuffer h;
    hashBytes(b.data(), static_cast<uint32_t>(b.size()), kHashSha256, h);
    return Bytes(h.getData(), h.getData() + h.getSize());
}

// Alice's opaque SignedData of kBody.
Bytes aliceSigned(const std::string &extra = "") {
    return opensslToFile(std::string("cms -sign -binary -nodetach -outform DER -md sha256 -in ") +
                             bodyPath() + " -signer " + pki().cert + " -inkey " + pki().key + " " + extra,
                         "grammar.p7s");
}

// Signs the SignerInfo's signed attributes (its element 3, as a SET) again
// with Alice's key, so that the signature covers whatever they now hold.
void resign(Der &si) {
    Der set = si.kids.at(3);
    set.id = 0x31;
    p7test::writeFile(pki().dir + "/attrs.der", set.encode());
    si.kids.at(5).content = opensslToFile("dgst -sha256 -sign " + pki().key, "attrs.sig", "attrs.der");
}

Der &attrNamed(Der &si, const char *oidHex) {
    for (Der &a : si.kids.at(3).kids)
        if (a.kids.at(0).content == pkitest::hex(oidHex)) return a;
    throw std::runtime_error("no such attribute");
}

// The encapsulated content's OCTET STRING.
Der &eContent(Der &ci) {
    return p7test::signedDataOf(ci).kids.at(2).kids.at(1).kids.at(0);
}

// Loads and verifies an opaque SignedData (the certificate store holds
// Alice's certificate); the content when it verifies.
bool verifies(const Bytes &der, std::string &content, RecordingLog &log) {
    Pkcs7 p7;
    DataBuffer d, out, cert;
    bool gost = false;
    SystemCerts sc;
    sc.addCertDer("test", *db(pki().certDer, cert), nullptr, log);
    if (!p7.loadPkcs7Der(*db(der, d), nullptr, Pkcs7::kSignedData, gost, &sc, log)) return false;
    bool ok = p7.verifyOpaqueSignature(out, &sc, log);
    content.assign(reinterpret_cast<const char *>(out.getData()), out.getSize());
    return ok;
}

struct Row {
    const char *name;
    std::function<void(Der &ci)> change;
    bool accepted;
};

// Applies each row's change to the message and judges the result with
// accept (verification or decryption), which yields the content.
using Accept = std::function<bool(const Bytes &der, std::string &content, RecordingLog &log)>;

void runRows(const Bytes &message, const std::vector<Row> &rows, const Accept &accept = verifies) {
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Der ci = Der::parse(message);
        ASSERT_EQ(ci.kids.size(), 2u);
        r.change(ci);
        RecordingLog log;
        std::string content;
        bool ok = accept(ci.encode(), content, log);
        EXPECT_EQ(ok, r.accepted) << log.errors;
        if (ok) EXPECT_EQ(content, kBody);
    }
}

// A messageDigest attribute of the new content.
Der newDigestAttribute() {
    return p7test::derAttribute(p7test::kOidMessageDigest,
                                {p7test::derOctets(sha256(testsupport::toBytes(kNewBody)))});
}

}  // namespace

// The SignerInfo: version, signer identifier, digest algorithm, the signed
// attributes, signature algorithm, signature, unsigned attributes, each at
// its place; the signed attributes are those the signature covers.
TEST(Pkcs7Grammar, SignerInfo) {
    REQUIRE_PKI();
    Bytes message = aliceSigned();
    ASSERT_FALSE(message.empty());
    auto newContent = [](Der &ci) { eContent(ci).content = testsupport::toBytes(kNewBody); };
    auto decoyAt = [&](size_t at, bool replace) {
        return [=](Der &ci) {
            Der decoy(0xA0, std::vector<Der>{newDigestAttribute()});
            std::vector<Der> &si = p7test::signerInfoOf(ci).kids;
            if (replace)
                si.at(at) = decoy;
            else
                si.insert(si.begin() + static_cast<long>(at), decoy);
            newContent(ci);
        };
    };
    std::vector<Row> rows = {
        {"as openssl made it", [](Der &) {}, true},
        {"signed again unchanged", [](Der &ci) { resign(p7test::signerInfoOf(ci)); }, true},
        {"unsigned attributes after the signature",
         [](Der &ci) {
             p7test::signerInfoOf(ci).kids.push_back(Der(0xA1, std::vector<Der>{newDigestAttribute()}));
         },
         true},
        {"[0] with the new digest in place of the version", decoyAt(0, true), false},
        {"[0] with the new digest before the signer identifier", decoyAt(1, false), false},
        {"[0] with the new digest after the signature", decoyAt(6, false), false},
        {"a second SignerInfo, out of its grammar, beside the genuine one",
         [](Der &ci) {
             std::vector<Der> &signers = p7test::signedDataOf(ci).kids.back().kids;
             Der second = signers.at(0);
             second.kids.push_back(Der(0x04, Bytes{1, 2, 3}));
             signers.push_back(second);
         },
         false},
        {"new digest in the unsigned attributes only",
         [&](Der &ci) {
             p7test::signerInfoOf(ci).kids.push_back(Der(0xA1, std::vector<Der>{newDigestAttribute()}));
             newContent(ci);
         },
         false},
        // Signed attributes that break the rules of RFC 5652 section 11,
        // signed by Alice as they are.
        {"two messageDigest attributes, the first of the new content",
         [&](Der &ci) {
             Der &si = p7test::signerInfoOf(ci);
             si.kids.at(3).kids.insert(si.kids.at(3).kids.begin(), newDigestAttribute());
             newContent(ci);
             resign(si);
         },
         false},
        {"messageDigest with two values, the first of the new content",
         [&](Der &ci) {
             Der &si = p7test::signerInfoOf(ci);
             std::vector<Der> &values = attrNamed(si, p7test::kOidMessageDigest).kids.at(1).kids;
             values.insert(values.begin(), newDigestAttribute().kids.at(1).kids.at(0));
             newContent(ci);
             resign(si);
         },
         false},
        {"no messageDigest attribute",
         [&](Der &ci) {
             Der &si = p7test::signerInfoOf(ci);
             std::vector<Der> &attrs = si.kids.at(3).kids;
             for (size_t i = 0; i < attrs.size(); ++i)
                 if (attrs[i].kids.at(0).content == pkitest::hex(p7test::kOidMessageDigest))
                     attrs.erase(attrs.begin() + static_cast<long>(i));
             resign(si);
         },
         false},
        {"two contentType attributes",
         [&](Der &ci) {
             Der &si = p7test::signerInfoOf(ci);
             si.kids.at(3).kids.push_back(attrNamed(si, p7test::kOidContentType));
             resign(si);
         },
         false},
        {"two signingTime attributes",
         [&](Der &ci) {
             Der &si = p7test::signerInfoOf(ci);
             si.kids.at(3).kids.push_back(attrNamed(si, p7test::kOidSigningTime));
             resign(si);
         },
         false},
        // The signer identifier: IssuerAndSerialNumber { Name, INTEGER }.
        {"a second serial number before the issuer",
         [](Der &ci) {
             std::vector<Der> &ias = p7test::signerInfoOf(ci).kids.at(1).kids;
             Der serial = ias.at(1);
             ias.at(1).content = {0x0B, 0x0B};
             ias.insert(ias.begin(), serial);
         },
         false},
        {"issuer without a common name but one nested in another attribute",
         [](Der &ci) {
             // The issuer's CN attribute (the first RDN) becomes an attribute
             // of another type whose value nests SEQUENCE { CN, the name }.
             Der &atv = p7test::signerInfoOf(ci).kids.at(1).kids.at(0).kids.at(0).kids.at(0);
             Der nested = atv;
             atv.kids.at(0) = p7test::derOid("2B0601040183B20307");
             atv.kids.at(1) = nested;
         },
         false},
        {"digest algorithm after a decoy algorithm",
         [](Der &ci) {
             std::vector<Der> &si = p7test::signerInfoOf(ci).kids;
             Der md5(0x30, std::vector<Der>{p7test::derOid("2A864886F70D0205"), Der(0x05, Bytes{})});
             si.insert(si.begin() + 2, md5);
         },
         false},
    };
    runRows(message, rows);
}

// The SignedData and its ContentInfo: the certificates from the [0] after
// the encapsulated content, the content from the one OCTET STRING of its
// [0], the SignedData from the ContentInfo's [0].
TEST(Pkcs7Grammar, SignedDataAndContentInfo) {
    REQUIRE_PKI();
    Bytes message = aliceSigned();
    Bytes noCerts = aliceSigned("-nocerts");
    ASSERT_FALSE(message.empty());
    ASSERT_FALSE(noCerts.empty());
    std::vector<Row> rows = {
        {"as openssl made it", [](Der &) {}, true},
        {"content split into segments of a constructed OCTET STRING",
         [](Der &ci) {
             Der &oct = eContent(ci);
             Bytes all = oct.content;
             oct = Der(0x24, std::vector<Der>{p7test::derOctets(Bytes(all.begin(), all.begin() + 10)),
                                              p7test::derOctets(Bytes(all.begin() + 10, all.end()))});
         },
         true},
        {"a second SignedData with a new digest before the ContentInfo's [0]",
         [](Der &ci) {
             // The [0] (read by the XML walk) holds a copy whose signed
             // attributes name the new content; the element before it (where
             // the DER walk looked) holds the genuine SignedData.
             Der genuine = ci.kids.at(1);
             genuine.id = 0x30;
             Der &si = p7test::signerInfoOf(ci);
             attrNamed(si, p7test::kOidMessageDigest).kids.at(1).kids.at(0) =
                 newDigestAttribute().kids.at(1).kids.at(0);
             eContent(ci).content = testsupport::toBytes(kNewBody);
             ci.kids.insert(ci.kids.begin() + 1, genuine);
         },
         false},
        {"content [0] holding a second OCTET STRING",
         [](Der &ci) {
             Der &wrap = p7test::signedDataOf(ci).kids.at(2).kids.at(1);
             wrap.kids.push_back(p7test::derOctets(testsupport::toBytes("hidden")));
             Der &si = p7test::signerInfoOf(ci);
             attrNamed(si, p7test::kOidMessageDigest).kids.at(1).kids.at(0).content =
                 sha256(testsupport::toBytes(kBody + "hidden"));
             resign(si);
         },
         false},
        {"content one level down in the [0]",
         [](Der &ci) {
             Der &wrap = p7test::signedDataOf(ci).kids.at(2).kids.at(1);
             wrap.kids.at(0) = Der(0x30, std::vector<Der>{wrap.kids.at(0)});
         },
         false},
    };
    runRows(message, rows);

    // A message without certificates verifies with the certificate from the
    // store; a certificate put in the crls [1] is not one of the message's.
    std::vector<Row> crlRows = {
        {"no certificates", [](Der &) {}, true},
        {"Alice's certificate in the crls field",
         [](Der &ci) {
             std::vector<Der> &sd = p7test::signedDataOf(ci).kids;
             sd.insert(sd.begin() + 3, Der(0xA1, std::vector<Der>{Der::parse(pki().certDer)}));
         },
         true},
    };
    runRows(noCerts, crlRows);
    Der ci = Der::parse(noCerts);
    std::vector<Der> &sd = p7test::signedDataOf(ci).kids;
    sd.insert(sd.begin() + 3, Der(0xA1, std::vector<Der>{Der::parse(pki().certDer)}));
    Pkcs7 p7;
    RecordingLog log;
    DataBuffer d, out;
    bool gost = false;
    ASSERT_TRUE(p7.loadPkcs7Der(*db(ci.encode(), d), nullptr, Pkcs7::kSignedData, gost, nullptr, log));
    EXPECT_EQ(p7.getCerts().getSize(), 0);
    EXPECT_FALSE(p7.verifyOpaqueSignature(out, nullptr, log));
    EXPECT_TRUE(log.hasInfo("Cannot find matching certificate.")) << log.infos;
}

namespace {

Bytes aliceEnveloped(const std::string &args) {
    return opensslToFile(std::string("cms -encrypt -binary -outform DER -in ") + bodyPath() + " " + args +
                             " -recip " + pki().cert,
                         "grammar.p7m");
}

// EnvelopedData ::= SEQUENCE { version, recipientInfos SET, encryptedContentInfo, ... }
Der &envelopedOf(Der &ci) {
    return ci.kids.at(1).kids.at(0);
}
Der &recipientOf(Der &ci) {
    return envelopedOf(ci).kids.at(1).kids.at(0);
}
Der &encryptedContentInfoOf(Der &ci) {
    return envelopedOf(ci).kids.at(2);
}

// Decrypts with the key that the certificate store finds for the recipient
// (Alice's certificate and key are in it).
bool decrypts(const Bytes &der, std::string &content, RecordingLog &log) {
    Pkcs7 p7;
    DataBuffer d, out, cert, key, used;
    bool gost = false, notExportable = false, wasSigned = false;
    SystemCerts sc;
    sc.addCertDer("test", *db(pki().certDer, cert), db(pki().keyDer, key), log);
    if (!p7.loadPkcs7Der(*db(der, d), nullptr, Pkcs7::kEnvelopedData, gost, &sc, log)) return false;
    bool ok = p7.unEnvelopeEncrypted(&sc, out, used, notExportable, wasSigned, log);
    content.assign(reinterpret_cast<const char *>(out.getData()), out.getSize());
    return ok;
}

}  // namespace

// The EnvelopedData: the recipient named by the IssuerAndSerialNumber or the
// [0] subject key identifier at its place, the issuer's attributes from
// their AttributeTypeAndValue, the IV from the algorithm's parameters, the
// encrypted content from the [0] of the EncryptedContentInfo.
TEST(Pkcs7Grammar, EnvelopedData) {
    REQUIRE_PKI();
    Bytes aes = aliceEnveloped("-aes128");
    Bytes keyid = aliceEnveloped("-aes128 -keyid");
    Bytes rc2 = aliceEnveloped("-rc2-128 -provider legacy -provider default");
    ASSERT_FALSE(aes.empty());
    ASSERT_FALSE(keyid.empty());
    ASSERT_FALSE(rc2.empty());
    std::vector<Row> rows = {
        {"as openssl made it", [](Der &) {}, true},
        {"unprotected attributes after the encrypted content",
         [](Der &ci) {
             envelopedOf(ci).kids.push_back(
                 Der(0xA1, std::vector<Der>{p7test::derAttribute(p7test::kOidContentType,
                                                                 {p7test::derOid(p7test::kOidData)})}));
         },
         true},
        {"encrypted content in segments of a constructed [0]",
         [](Der &ci) {
             Der &c = encryptedContentInfoOf(ci).kids.at(2);
             Bytes all = c.content;
             c = Der(0xA0, std::vector<Der>{p7test::derOctets(Bytes(all.begin(), all.begin() + 16)),
                                            p7test::derOctets(Bytes(all.begin() + 16, all.end()))});
         },
         true},
        {"IV after a NULL in the algorithm identifier",
         [](Der &ci) {
             std::vector<Der> &alg = encryptedContentInfoOf(ci).kids.at(1).kids;
             alg.insert(alg.begin() + 1, Der(0x05, Bytes{}));
         },
         false},
        {"encrypted content in a [1]", [](Der &ci) { encryptedContentInfoOf(ci).kids.at(2).id = 0x81; },
         false},
        {"constructed [0] with another element beside the segments",
         [](Der &ci) {
             Der &c = encryptedContentInfoOf(ci).kids.at(2);
             Bytes all = c.content;
             c = Der(0xA0, std::vector<Der>{Der(0x30, std::vector<Der>{p7test::derOctets(Bytes(8, 0x41))}),
                                            p7test::derOctets(all)});
         },
         false},
        {"issuer CN that is a PrintableString followed by a UTF8String",
         [](Der &ci) {
             // Alice's issuer CN (the first RDN) holds another name, then hers.
             Der &atv = recipientOf(ci).kids.at(1).kids.at(0).kids.at(0).kids.at(0);
             Der real = atv.kids.at(1);
             atv.kids.at(1) = Der(0x13, testsupport::toBytes("Bob Test CA"));
             atv.kids.push_back(real);
         },
         false},
        {"a second serial number after Alice's",
         [](Der &ci) {
             recipientOf(ci).kids.at(1).kids.push_back(Der(0x02, Bytes{0x0B, 0x0B}));
         },
         false},
        {"IssuerAndSerialNumber inside a constructed [0] of a version-2 recipient",
         [](Der &ci) {
             Der &ri = recipientOf(ci);
             ri.kids.at(0).content = {0x02};
             ri.kids.at(1) = Der(0xA0, ri.kids.at(1).kids);
         },
         false},
    };
    runRows(aes, rows, decrypts);

    std::vector<Row> keyidRows = {
        {"subject key identifier", [](Der &) {}, true},
        // The CHOICE is told by the [0] itself; the version is not read.
        {"subject key identifier with version 0",
         [](Der &ci) { recipientOf(ci).kids.at(0).content = {0x00}; }, true},
        {"subject key identifier in a constructed [0]",
         [](Der &ci) {
             Der &rid = recipientOf(ci).kids.at(1);
             rid = Der(0xA0, std::vector<Der>{p7test::derOctets(rid.content)});
         },
         false},
    };
    runRows(keyid, keyidRows, decrypts);

    std::vector<Row> rc2Rows = {
        {"RC2 parameters", [](Der &) {}, true},
        {"RC2 parameters with the IV before the version",
         [](Der &ci) {
             std::vector<Der> &params = encryptedContentInfoOf(ci).kids.at(1).kids.at(1).kids;
             std::swap(params.at(0), params.at(1));
         },
         false},
    };
    runRows(rc2, rc2Rows, decrypts);
}

// A .p7b's certificate is the first certificate of the SignedData's
// certificates [0]; one found in another element is not loaded.
TEST(Pkcs7Grammar, P7bCertificates) {
    REQUIRE_PKI();
    Bytes p7b = opensslToFile(
        "crl2pkcs7 -nocrl -outform DER -certfile " + pki().cert + " -certfile " + pki().cert2, "grammar.p7b");
    ASSERT_FALSE(p7b.empty());
    auto certsOf = [](Der &ci) -> Der & { return p7test::signedDataOf(ci).kids.at(3); };
    struct P7bRow {
        const char *name;
        std::function<void(Der &ci)> change;
        const Bytes *loaded;  // the certificate expected, or null
    } rows[] = {
        {"as openssl made it", [](Der &) {}, &pki().certDer},
        {"an attribute certificate [2] before the certificates",
         [&](Der &ci) {
             std::vector<Der> &certs = certsOf(ci).kids;
             certs.insert(certs.begin(), Der(0xA2, std::vector<Der>{Der::parse(pki().cert2Der)}));
         },
         &pki().certDer},
        {"the certificates in a crls [1]", [&](Der &ci) { certsOf(ci).id = 0xA1; }, nullptr},
        {"the certificates one level down",
         [&](Der &ci) { certsOf(ci).kids = {Der(0x30, certsOf(ci).kids)}; }, nullptr},
        {"a SignedData with Bob's certificate in a [1] before the ContentInfo's [0]",
         [&](Der &ci) {
             Der decoy = ci.kids.at(1);
             decoy.id = 0xA1;
             std::vector<Der> &decoyCerts = decoy.kids.at(0).kids.at(3).kids;
             decoyCerts.erase(decoyCerts.begin());
             ci.kids.insert(ci.kids.begin() + 1, decoy);
         },
         nullptr},
    };
    for (const P7bRow &r : rows) {
        SCOPED_TRACE(r.name);
        Der ci = Der::parse(p7b);
        ASSERT_EQ(ci.kids.size(), 2u);
        r.change(ci);
        Bytes der = ci.encode();
        VelbrinX509 x;
        RecordingLog log;
        bool ok = x.loadX509DerOrP7b(der.data(), static_cast<uint32_t>(der.size()), log);
        EXPECT_EQ(ok, r.loaded != nullptr) << log.errors;
        if (!ok || r.loaded == nullptr) continue;
        DataBuffer got;
        x.getDer(got);
        EXPECT_EQ(Bytes(got.getData(), got.getData() + got.getSize()), *r.loaded);
    }
}

// The recipient's issuer is read as a certificate's names are: every
// attribute of each RDN, the first of a type naming it, nothing nested in a
// value. Its common name is what the stores are searched by, so a reading
// that differed from the certificate's (the last CN, or only each RDN's first
// attribute) would look up another certificate than the one it names.
TEST(Pkcs7Grammar, RecipientIssuerAttributesAsTheCertificateReadsThem) {
    auto text = [](const char *s) { return Der(0x13, Bytes(s, s + std::strlen(s))); };
    auto atv = [&](const char *oidHex, Der value) {
        return Der(0x30, std::vector<Der>{p7test::derOid(oidHex), std::move(value)});
    };
    auto rdn = [](std::vector<Der> atvs) { return Der(0x31, std::move(atvs)); };
    const char *cn = "550403", *o = "55040A";
    struct Row {
        const char *name;
        std::vector<Der> rdns;
        const char *wantCn, *wantO;
    } rows[] = {
        {"one CN", {rdn({atv(cn, text("Alice CA"))})}, "Alice CA", ""},
        {"two CN RDNs: the first names it",
         {rdn({atv(cn, text("Alice CA"))}), rdn({atv(cn, text("Later CA"))})}, "Alice CA", ""},
        {"a CN after an O in one multi-valued RDN",
         {rdn({atv(o, text("Org")), atv(cn, text("Multi CA"))})}, "Multi CA", "Org"},
        {"a CN nested in an O's value is no CN",
         {rdn({atv(o, Der(0x30, std::vector<Der>{p7test::derOid(cn), text("Decoy CA")}))}),
          rdn({atv(cn, text("Real CA"))})},
         "Real CA", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Der ias(0x30, std::vector<Der>{Der(0x30, r.rdns), Der(0x02, Bytes{0x0B})});
        DataBuffer der, scratch;
        StringBuffer xml;
        RecordingLog log;
        ASSERT_TRUE(der_to_xml(*db(ias.encode(), der), true, true, xml, nullptr, log));
        ClsXml doc;
        ASSERT_TRUE(doc.loadXml(xml.getString(), false, log));
        IssuerAndSerialNumber parsed;
        ASSERT_TRUE(parsed.loadXml(&doc, log));
        EXPECT_STREQ(parsed.m_issuerCN.getString(), r.wantCn);
        EXPECT_STREQ(parsed.m_issuerO.getString(), r.wantO);
        EXPECT_STREQ(parsed.m_serial.getString(), "0B");
    }
}
