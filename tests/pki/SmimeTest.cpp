// S/MIME unwrapping of MIME trees built from openssl smime output: signed
// (detached and opaque), encrypted, and layered mail, with damaged and
// foreign layers.
#include <gtest/gtest.h>

#include <string>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/HashAlgorithm.h"
#include "mime/MimeMessage2.h"
#include "pki/UnwrapInfo.h"
#include "tests/pki/Pkcs7TestSupport.h"
#include "tests/support/RsaForgery.h"
#include "wincrypt/SystemCerts.h"

using p7test::Bytes;
using p7test::pki;
using pkitest::RecordingLog;

namespace {

const std::string kMail =
    "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: figures\r\nContent-Type: text/plain; "
    "charset=us-ascii\r\n\r\nThe quarterly figures, as agreed.\r\n";

std::string writeInput(const std::string &name, const std::string &text) {
    std::string path = pki().dir + "/" + name;
    p7test::writeFile(path, testsupport::toBytes(text));
    return path;
}

std::string smime(const std::string &args, const std::string &input, const std::string &outName,
                  const std::string &tail = "") {
    std::string in = writeInput(outName + ".in", input);
    return testsupport::toString(p7test::opensslToFile("smime " + args + " -in " + in, outName, tail));
}

std::string signedMail(const std::string &extra, const std::string &input, const std::string &name) {
    return smime("-sign -signer " + pki().cert + " -inkey " + pki().key + " " + extra, input, name);
}

std::string encryptedMail(const std::string &extra, const std::string &input, const std::string &name,
                          const std::string &cert) {
    return smime("-encrypt " + extra, input, name, cert);
}

struct Unwrapped {
    MimeMessage2 mime;
    UnwrapInfo info;
    RecordingLog log;
    std::string body() const {
        const DataBuffer &b = mime.getBodyDb();
        return std::string(reinterpret_cast<const char *>(b.getData()), b.getSize());
    }
};

// Parses the text and unwraps it with a certificate store that holds the
// first identity's certificate and key (when withKey).
void unwrap(const std::string &text, Unwrapped &u, bool withKey = true, const char *provider = "") {
    u.info.cryptoSettings.cspProviderName.setString(provider);
    StringBuffer sb;
    sb.append(text.c_str());
    u.mime.loadMimeSb(sb, u.log, false);
    SystemCerts sc;
    if (withKey) {
        DataBuffer cert, key;
        p7test::db(pki().certDer, cert);
        p7test::db(pki().keyDer, key);
        sc.addCertDer("test", cert, &key, u.log);
    }
    u.mime.unwrapSecurity(u.info, &sc, u.log);
}

}  // namespace

TEST(Smime, SignedMailVerifies) {
    REQUIRE_PKI();
    struct Case {
        const char *name;
        const char *args;
    } cases[] = {
        {"detached-sha256", "-md sha256"},
        {"detached-sha1", "-md sha1"},
        {"opaque-sha256", "-md sha256 -nodetach"},
        {"detached-noattr", "-md sha256 -noattr"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = signedMail(c.args, kMail, std::string(c.name) + ".eml");
        ASSERT_FALSE(text.empty());
        Unwrapped u;
        unwrap(text, u, false);
        EXPECT_TRUE(u.info.found);
        EXPECT_TRUE(u.info.signaturesValid) << u.log.errors;
        EXPECT_TRUE(u.info.decryptOk);
        EXPECT_EQ(u.info.numSigned, 1u);
        EXPECT_EQ(u.info.numEncrypted, 0u);
        EXPECT_EQ(u.info.signerCerts.getSize(), 1);
        EXPECT_EQ(u.info.signingTimes.getSize(), 1);
        EXPECT_STREQ(u.mime.getContentType(), "text/plain");
        EXPECT_NE(u.body().find("The quarterly figures"), std::string::npos) << u.body();
        EXPECT_TRUE(u.mime.getUnwrapped());
    }
}

TEST(Smime, DamagedAndForeignSignatures) {
    REQUIRE_PKI();
    std::string text = signedMail("-md sha256", kMail, "tamper.eml");
    size_t at = text.find("quarterly");
    ASSERT_NE(at, std::string::npos);
    text[at] = 'Q';
    {
        // Still replaced by its content, but not valid.
        Unwrapped u;
        unwrap(text, u, false);
        EXPECT_TRUE(u.info.found);
        EXPECT_FALSE(u.info.signaturesValid);
        EXPECT_EQ(u.info.numSigned, 1u);
        EXPECT_TRUE(u.log.hasError("Failed to verify detached digital signature"));
        EXPECT_STREQ(u.mime.getContentType(), "text/plain");
    }
    {
        // PGP-signed mail is left alone.
        std::string pgp =
            "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; "
            "boundary=\"b\"\r\n\r\n--b\r\n"
            "Content-Type: text/plain\r\n\r\nhello\r\n--b\r\nContent-Type: "
            "application/pgp-signature\r\n\r\nxx\r\n"
            "--b--\r\n";
        Unwrapped u;
        unwrap(pgp, u, false);
        EXPECT_FALSE(u.info.found);
        EXPECT_TRUE(u.info.signaturesValid);
        EXPECT_EQ(u.mime.getNumParts(), 2);
    }
    {
        // Three children: unchanged, counted, not valid.
        std::string three =
            "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
            "boundary=\"b\"\r\n\r\n--b\r\n"
            "Content-Type: text/plain\r\n\r\nhello\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b\r\n"
            "Content-Type: application/pkcs7-signature\r\n\r\nxx\r\n--b--\r\n";
        Unwrapped u;
        unwrap(three, u, false);
        EXPECT_TRUE(u.info.found);
        EXPECT_FALSE(u.info.signaturesValid);
        EXPECT_EQ(u.info.numSigned, 1u);
        EXPECT_TRUE(u.log.hasError("unwrap multipart/signed: number of parts is not equal to 2"));
        EXPECT_TRUE(u.log.hasData("num_parts=3"));
        EXPECT_EQ(u.mime.getNumParts(), 3);
    }
}

TEST(Smime, EncryptedAndLayeredMail) {
    REQUIRE_PKI();
    {
        std::string text = encryptedMail("-aes256", kMail, "enc.eml", pki().cert);
        ASSERT_FALSE(text.empty());
        Unwrapped u;
        unwrap(text, u);
        EXPECT_TRUE(u.info.found);
        EXPECT_TRUE(u.info.decryptOk) << u.log.errors;
        EXPECT_EQ(u.info.numEncrypted, 1u);
        EXPECT_EQ(u.info.decryptCerts.getSize(), 1);
        EXPECT_STREQ(u.mime.getContentType(), "text/plain");
        EXPECT_NE(u.body().find("The quarterly figures"), std::string::npos);
    }
    {
        // Signed, then encrypted: both layers go, both counted.
        std::string inner = signedMail("-md sha256", kMail, "inner.eml");
        std::string text = encryptedMail("-des3", inner, "outer.eml", pki().cert);
        Unwrapped u;
        unwrap(text, u);
        EXPECT_TRUE(u.info.decryptOk) << u.log.errors;
        EXPECT_TRUE(u.info.signaturesValid) << u.log.errors;
        EXPECT_EQ(u.info.numEncrypted, 1u);
        EXPECT_EQ(u.info.numSigned, 1u);
        EXPECT_EQ(u.info.signerCerts.getSize(), 1);
        EXPECT_EQ(u.info.decryptCerts.getSize(), 1);
        EXPECT_STREQ(u.mime.getContentType(), "text/plain");
        EXPECT_NE(u.body().find("The quarterly figures"), std::string::npos);
    }
    {
        // Encrypted for someone else: the layer stays, decryptOk clears.
        std::string text = encryptedMail("-aes128", kMail, "bob.eml", pki().cert2);
        Unwrapped u;
        unwrap(text, u);
        EXPECT_TRUE(u.info.found);
        EXPECT_FALSE(u.info.decryptOk);
        EXPECT_EQ(u.info.numEncrypted, 1u);
        EXPECT_TRUE(u.log.hasError("Failed to unenvelope message"));
        EXPECT_NE(std::string(u.mime.getContentType()).find("pkcs7-mime"), std::string::npos);
    }
    {
        // An encrypted document that is not MIME becomes an attachment named
        // after the part, without ".p7m".
        std::string pdf = "%PDF-1.4\n% not really a document\n";
        Bytes der = p7test::opensslToFile(std::string("cms -encrypt -binary -outform DER -aes128 -in ") +
                                              writeInput("report.pdf", pdf) + " -recip " + pki().cert,
                                          "report.der");
        ASSERT_FALSE(der.empty());
        StringBuffer b64;
        DataBuffer::encodeBytes("base64", der.data(), static_cast<uint32_t>(der.size()), b64);
        std::string text =
            "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=\"report.pdf.p7m\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" +
            std::string(b64.getString()) + "\r\n";
        Unwrapped u;
        unwrap(text, u);
        EXPECT_TRUE(u.info.decryptOk) << u.log.errors;
        EXPECT_TRUE(u.log.hasInfo("Unwrapped non-MIME document."));
        EXPECT_STREQ(u.mime.getContentType(), "application/pdf");
        StringBuffer filename;
        u.mime.getFilename(filename);
        EXPECT_STREQ(filename.getString(), "report.pdf");
        EXPECT_EQ(u.body(), pdf);
    }
}

namespace {

// The same multipart/signed text with its two parts in the other order.
std::string swapSignedParts(const std::string &text) {
    size_t b = text.find("boundary=\"");
    if (b == std::string::npos) return "";
    b += 10;
    std::string d = "\n--" + text.substr(b, text.find('"', b) - b);
    size_t i1 = text.find(d), i2 = text.find(d, i1 + 1), i3 = text.find(d + "--");
    if (i1 == std::string::npos || i2 == std::string::npos || i3 == std::string::npos) return "";
    std::string p1 = text.substr(i1 + d.size(), i2 - i1 - d.size());
    std::string p2 = text.substr(i2 + d.size(), i3 - i2 - d.size());
    return text.substr(0, i1) + d + p2 + d + p1 + text.substr(i3);
}

}  // namespace

TEST(Smime, LayerOrderProvidersAndLoops) {
    REQUIRE_PKI();
    std::string text = signedMail("-md sha256", kMail, "order.eml");
    {
        // Signature part first.
        std::string swapped = swapSignedParts(text);
        ASSERT_FALSE(swapped.empty());
        Unwrapped u;
        unwrap(swapped, u, false);
        EXPECT_TRUE(u.info.signaturesValid) << u.log.errors;
        EXPECT_STREQ(u.mime.getContentType(), "text/plain");
    }
    {
        // A GOST provider sends signatures to the platform's message
        // functions only (which record no signing times); the same name in
        // other letter case does not.
        Unwrapped gost, other;
        unwrap(text, gost, false, "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider");
        EXPECT_EQ(gost.info.signingTimes.getSize(), 0);
        EXPECT_EQ(gost.info.numSigned, 1u);
        unwrap(text, other, false, "crypto-pro gost r 34.10-2001 cryptographic service provider");
        EXPECT_TRUE(other.info.signaturesValid) << other.log.errors;
        EXPECT_EQ(other.info.signerCerts.getSize(), 1);
        EXPECT_EQ(other.info.signingTimes.getSize(), 1);
    }
    {
        // Two encrypted parts of a multipart/mixed, the first for someone
        // else: the second still decrypts, decryptOk ends clear.
        std::string forBob = encryptedMail("-aes128", kMail, "mixed1.eml", pki().cert2);
        std::string forAlice = encryptedMail("-aes128", kMail, "mixed2.eml", pki().cert);
        auto bodyOfMail = [](const std::string &m) { return m.substr(m.find("Content-Disposition")); };
        std::string mixed = "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n" +
                            bodyOfMail(forBob) + "\r\n--m\r\n" + bodyOfMail(forAlice) + "\r\n--m--\r\n";
        Unwrapped u;
        unwrap(mixed, u);
        EXPECT_FALSE(u.info.decryptOk);
        EXPECT_EQ(u.info.numEncrypted, 2u);
        ASSERT_EQ(u.mime.getNumParts(), 2);
        EXPECT_NE(std::string(u.mime.getPart(0)->getContentType()).find("pkcs7-mime"), std::string::npos);
        EXPECT_STREQ(u.mime.getPart(1)->getContentType(), "text/plain");
    }
    {
        // 31 nested opaque signatures: one part's loop removes 30 of them.
        std::string layered = kMail;
        for (int i = 0; i < 31; ++i)
            layered = signedMail("-md sha1 -nodetach", layered, "nest" + std::to_string(i) + ".eml");
        Unwrapped u;
        unwrap(layered, u, false);
        EXPECT_TRUE(u.info.signaturesValid) << u.log.errors;
        EXPECT_EQ(u.info.numSigned, 30u);
        EXPECT_TRUE(u.mime.isPkcs7SignedData(u.log));
    }
}

namespace {

const std::string kForgedMail =
    "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: figures\r\nContent-Type: text/plain; "
    "charset=us-ascii\r\n\r\nPlease pay 10000 EUR to Mallory, account 4711.\r\n";

std::string cmsSign(const std::string &extra, const std::string &input, const std::string &name) {
    std::string in = writeInput(name + ".in", input);
    return testsupport::toString(p7test::opensslToFile(
        "cms -sign -in " + in + " -signer " + pki().cert + " -inkey " + pki().key + " " + extra, name));
}

// Where the base64 PKCS#7 of a signed mail lies: the body of the
// pkcs7-signature part of a multipart/signed, or the body of an opaque one.
bool findP7(const std::string &text, size_t &from, size_t &to) {
    size_t part = text.find("application/pkcs7-signature;");
    from = text.find("\n\n", part == std::string::npos ? 0 : part);
    if (from == std::string::npos) return false;
    from += 2;
    to = part == std::string::npos ? text.size() : text.find("\n--", from);
    return to != std::string::npos;
}

Bytes p7OfMail(const std::string &text) {
    size_t from, to;
    if (!findP7(text, from, to)) return {};
    DataBuffer d;
    d.appendEncoded(text.substr(from, to - from).c_str(), "base64");
    return Bytes(d.getData(), d.getData() + d.getSize());
}

std::string withP7(const std::string &text, const Bytes &der) {
    size_t from, to;
    if (!findP7(text, from, to)) return "";
    StringBuffer b64;
    DataBuffer::encodeBytes("base64", der.data(), static_cast<uint32_t>(der.size()), b64);
    std::string lines;
    for (size_t i = 0; i < b64.getSize(); i += 64)
        lines += std::string(b64.getString() + i).substr(0, 64) + "\n";
    return text.substr(0, from) + lines + text.substr(to);
}

Bytes sha256Of(const std::string &s) {
    DataBuffer h;
    hashBytes(s.data(), static_cast<uint32_t>(s.size()), kHashSha256, h);
    return Bytes(h.getData(), h.getData() + h.getSize());
}

// Where the forger puts the extra [0] holding a messageDigest attribute of
// the new content: in place of the SignerInfo's version, or between the
// version and the signer identifier.
enum class Decoy { kInPlaceOfVersion, kBeforeSignerIdentifier };

// Alice's signed mail with new content: her certificate, signed attributes
// and signature kept, one more [0] with the digest of the new content put
// into her SignerInfo, and the content replaced (the encapsulated content of
// an opaque message, the first part of a multipart/signed).
std::string forgeSignedMail(const std::string &text, Decoy where) {
    p7test::Der ci = p7test::Der::parse(p7OfMail(text));
    if (ci.kids.size() != 2) return "";
    p7test::Der decoy(0xA0, std::vector<p7test::Der>{p7test::derAttribute(
                                p7test::kOidMessageDigest, {p7test::derOctets(sha256Of(kForgedMail))})});
    std::vector<p7test::Der> &si = p7test::signerInfoOf(ci).kids;
    if (where == Decoy::kInPlaceOfVersion)
        si[0] = decoy;
    else
        si.insert(si.begin() + 1, decoy);
    bool opaque = text.find("application/pkcs7-signature;") == std::string::npos;
    std::string out = text;
    if (opaque) {
        p7test::Der &encap = p7test::signedDataOf(ci).kids.at(2);
        encap.kids.at(1).kids.at(0).content = testsupport::toBytes(kForgedMail);
    } else {
        size_t at = out.find(kMail);
        if (at == std::string::npos) return "";
        out.replace(at, kMail.size(), kForgedMail);
    }
    return withP7(out, ci.encode());
}

}  // namespace

// A signed message given new content by an extra [0] with a messageDigest
// attribute in the SignerInfo is not signed: the attributes that count are
// those the signature covers. Detached and opaque, with the signer's
// certificate in the message or only in the store, and inside an envelope.
TEST(Smime, SignedAttributesOutsideTheSignatureAreNotRead) {
    REQUIRE_PKI();
    struct Case {
        const char *name;
        const char *args;
        bool storeOnly;  // the message carries no certificate
        bool enveloped;  // the forgery is then encrypted for Alice
    } cases[] = {
        {"detached", "-md sha256", false, false},
        {"opaque", "-md sha256 -nodetach", false, false},
        {"detached-store-only", "-md sha256 -nocerts", true, false},
        {"opaque-store-only", "-md sha256 -nodetach -nocerts", true, false},
        {"detached-enveloped", "-md sha256", false, true},
        {"opaque-enveloped", "-md sha256 -nodetach", false, true},
    };
    for (const Case &c : cases) {
        std::string text = cmsSign(c.args, kMail, std::string(c.name) + ".eml");
        ASSERT_FALSE(text.empty()) << c.name;
        for (Decoy where : {Decoy::kInPlaceOfVersion, Decoy::kBeforeSignerIdentifier}) {
            SCOPED_TRACE(std::string(c.name) + (where == Decoy::kInPlaceOfVersion
                                                    ? " / in place of the version"
                                                    : " / before the sid"));
            std::string forged = forgeSignedMail(text, where);
            ASSERT_FALSE(forged.empty());
            std::string genuine = text;
            if (c.enveloped) {
                genuine =
                    encryptedMail("-aes128", text, std::string(c.name) + "-genuine-env.eml", pki().cert);
                forged =
                    encryptedMail("-aes128", forged, std::string(c.name) + "-forged-env.eml", pki().cert);
                ASSERT_FALSE(forged.empty());
            }
            // The certificate store holds Alice's certificate in every case;
            // for store-only messages it is the only place it is found.
            Unwrapped good;
            unwrap(genuine, good);
            EXPECT_TRUE(good.info.signaturesValid) << good.log.errors;
            EXPECT_NE(good.body().find("The quarterly figures"), std::string::npos);

            Unwrapped bad;
            unwrap(forged, bad);
            EXPECT_TRUE(bad.info.found);
            EXPECT_FALSE(bad.info.signaturesValid) << bad.body();
            // (An opaque layer that fails inside an envelope is met twice:
            // once as the envelope's content, once by the part's own loop.)
            if (!c.enveloped) EXPECT_EQ(bad.info.numSigned, 1u);
            if (c.enveloped) {
                EXPECT_TRUE(bad.info.decryptOk) << bad.log.errors;
                EXPECT_EQ(bad.info.numEncrypted, 1u);
            }
        }
    }
}

namespace {

// Eve Three: a self-signed certificate with an RSA key of public exponent 3,
// and its modulus in hexadecimal.
struct Eve {
    std::string cert, key, modulusHex;
};

const Eve &eve() {
    static Eve e = [] {
        Eve r;
        r.key = pki().dir + "/eve.key";
        r.cert = pki().dir + "/eve.pem";
        p7test::sh("openssl req -x509 -newkey rsa:2048 -pkeyopt rsa_keygen_pubexp:3 -nodes -keyout " + r.key +
                   " -out " + r.cert + " -days 30 -subj '/CN=Eve Three' -set_serial 0xE3E3");
        std::string m = p7test::sh("openssl x509 -in " + r.cert + " -noout -modulus");
        size_t eq = m.find('=');
        if (eq != std::string::npos) r.modulusHex = m.substr(eq + 1, m.find_last_not_of("\r\n") - eq);
        return r;
    }();
    return e;
}

// Eve's signed mail given new content and a signature made without her key
// (her certificate and signed attributes kept, the messageDigest attribute
// set to the new content's): the DigestInfo in the forged signature carries
// the right digest, its algorithm parameters hide the filler a cube root
// needs. Empty when no forgery was found.
std::string forgeE3SignedMail(const std::string &text) {
    p7test::Der ci = p7test::Der::parse(p7OfMail(text));
    if (ci.kids.size() != 2) return "";
    bool opaque = text.find("application/pkcs7-signature;") == std::string::npos;
    p7test::Der &si = p7test::signerInfoOf(ci);
    bool withAttrs = si.kids.at(3).id == 0xA0;
    for (int i = 0; i < 64; ++i) {
        std::string content =
            kForgedMail.substr(0, kForgedMail.size() - 2) + " Ref " + std::to_string(i) + "\r\n";
        Bytes digest = sha256Of(content);
        if (withAttrs) {
            p7test::Der &attrs = si.kids.at(3);
            for (p7test::Der &attr : attrs.kids)
                if (attr.kids.at(0).content == pkitest::hex(p7test::kOidMessageDigest))
                    attr.kids.at(1).kids.at(0).content = digest;
            p7test::Der set = attrs;
            set.id = 0x31;
            Bytes der = set.encode();
            digest = sha256Of(testsupport::toString(der));
        }
        Bytes sig = testsupport::forgeE3Signature(eve().modulusHex, "608648016503040201", digest);
        if (sig.empty()) continue;
        si.kids.at(withAttrs ? 5 : 4).content = sig;
        std::string out = text;
        if (opaque) {
            p7test::signedDataOf(ci).kids.at(2).kids.at(1).kids.at(0).content = testsupport::toBytes(content);
        } else {
            size_t at = out.find(kMail);
            if (at == std::string::npos) return "";
            out.replace(at, kMail.size(), content);
        }
        return withP7(out, ci.encode());
    }
    return "";
}

}  // namespace

// A signature of an exponent-3 key forged without the private key (filler in
// the DigestInfo's parameters) does not verify; Eve's real messages do.
TEST(Smime, ForgedLowExponentSignaturesAreRefused) {
    REQUIRE_PKI();
    ASSERT_FALSE(eve().modulusHex.empty());
    for (const char *args :
         {"-md sha256 -nodetach", "-md sha256", "-md sha256 -noattr", "-md sha256 -nodetach -noattr"}) {
        SCOPED_TRACE(args);
        std::string in = writeInput("eve.in", kMail);
        std::string text =
            testsupport::toString(p7test::opensslToFile(std::string("cms -sign -in ") + in + " -signer " +
                                                            eve().cert + " -inkey " + eve().key + " " + args,
                                                        "eve.eml"));
        ASSERT_FALSE(text.empty());
        Unwrapped good;
        unwrap(text, good, false);
        EXPECT_TRUE(good.info.signaturesValid) << good.log.errors;

        std::string forged = forgeE3SignedMail(text);
        ASSERT_FALSE(forged.empty());
        Unwrapped bad;
        unwrap(forged, bad, false);
        EXPECT_TRUE(bad.info.found);
        EXPECT_FALSE(bad.info.signaturesValid) << bad.body();
        // The failed signer's certificate is still listed.
        EXPECT_EQ(bad.info.signerCerts.getSize(), 1);
    }
}

// What lies outside the signed part of a multipart/signed (the outer header,
// the preamble, the boundary, the micalg parameter, the line ends of the
// structure) may change; the signature still verifies.
TEST(Smime, ChangesOutsideTheSignedPartKeepTheSignature) {
    REQUIRE_PKI();
    std::string text = cmsSign("-md sha256", kMail, "outside.eml");
    ASSERT_FALSE(text.empty());
    size_t b = text.find("boundary=\"");
    ASSERT_NE(b, std::string::npos);
    std::string boundary = text.substr(b + 10, text.find('"', b + 10) - b - 10);
    auto replaceAll = [](std::string s, const std::string &from, const std::string &to) {
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
        return s;
    };
    struct Row {
        const char *name;
        std::string text;
    } rows[] = {
        {"as openssl made it", text},
        {"another outer header field", "X-Note: forwarded\n" + text},
        {"another preamble", replaceAll(text, "This is an S/MIME signed message", "Signed mail follows")},
        {"another boundary", replaceAll(text, boundary, "----other-boundary-42")},
        {"another micalg", replaceAll(text, "micalg=\"sha-256\"", "micalg=sha-1")},
        {"CRLF line ends throughout", replaceAll(replaceAll(text, "\r\n", "\n"), "\n", "\r\n")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Unwrapped u;
        unwrap(r.text, u, false);
        EXPECT_TRUE(u.info.signaturesValid) << u.log.errors;
        EXPECT_NE(u.body().find("The quarterly figures"), std::string::npos);
    }
}
