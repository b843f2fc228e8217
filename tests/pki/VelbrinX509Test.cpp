// Parsed certificates: every field on openssl-made fixtures, checked against
// fixed expectations and against openssl x509 itself; .p7b files, names in
// every string type, validity fallbacks, subjectAltName forms, hostile input,
// the shape a certificate must have (a request has not) and reads from
// several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "pki/CertExtensions.h"
#include "pki/Certificate.h"
#include "pki/VelbrinX509.h"
#include "runtime/LogNull.h"
#include "runtime/SysTime.h"
#include "tests/support/CertChains.h"
#include "tests/support/PkiTestSupport.h"

using pkitest::RecordingLog;

namespace {

// Returns the loader's own result, so a test can wrap the call in ASSERT_TRUE and stop before it
// reads fields of a certificate that did not parse.
bool load(VelbrinX509 &x, const char *name, LogBase &log) {
    DataBuffer db;
    pkitest::toDb(pkitest::fixture(name), db);
    return x.loadAndParseX509Der(db, log);
}

// Copies the UTF-8 text out, so the result stays valid when the XString is refilled by the next
// getter. The const_cast is there because the callers hold const references while getUtf8 is
// called on a non-const object.
std::string text(const XString &x) {
    return const_cast<XString &>(x).getUtf8();
}

// Feeds the fixture's DER to openssl x509 on standard input and returns what it prints for the
// given options. Trailing line ends are cut, so a one-line answer can be compared as it stands.
std::string openssl(const std::string &args, const char *fixtureName) {
    testsupport::OracleResult r =
        testsupport::runOracle("openssl x509 -inform DER -noout " + args, pkitest::fixture(fixtureName));
    std::string s = testsupport::toString(r.out);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

TEST(VelbrinX509, SerialNumbersAndMatching) {
    VelbrinX509 x;
    RecordingLog log;
    ASSERT_TRUE(load(x, "cert_serial00.der", log)) << log.errors;
    XString serial;
    // The prefix shows how the two getters differ: getSerialNumber appends to what the string
    // holds, giving "prefix:00A1B2", while getSerialHex replaces it, giving "00A1B2".
    serial.appendUtf8("prefix:");
    EXPECT_TRUE(x.getSerialNumber(serial, log));
    EXPECT_EQ(text(serial), "prefix:00A1B2");
    EXPECT_TRUE(x.getSerialHex(serial, log));
    EXPECT_EQ(text(serial), "00A1B2");

    // The serial is compared with its leading zero octet. "A1B2" already has an even number of
    // digits, so nothing is put in front of it and it does not equal "00A1B2".
    EXPECT_FALSE(x.matchesSerialAndIssuerCN("Test", "A1B2", log));
    // The hex digits match in either case, but the common name is case-sensitive: "Test" matches
    // and "test" in the next check does not.
    EXPECT_TRUE(x.matchesSerialAndIssuerCN("Test", "00a1b2", log));
    EXPECT_FALSE(x.matchesSerialAndIssuerCN("test", "00A1B2", log));
    // The bytes C3 A1 are the UTF-8 form of one accented letter, so this serial holds a character
    // that is no hex digit. It must fail to match, not be folded to "A" or skipped.
    EXPECT_FALSE(x.matchesSerialAndIssuerCN("Test", "0\xC3\xA1\x42\x32", log));
    // An odd number of digits gets a leading zero first.
    VelbrinX509 y;
    ASSERT_TRUE(load(y, "cert_san_dns.der", log));
    XString s;
    y.getSerialHex(s, log);
    std::string hex = text(s);
    // The tests below index the first digit and cut it off, which needs a string of more than one
    // octet's digits.
    ASSERT_GT(hex.size(), 2u);
    // Runs only when the fixture's serial starts with the digit 0. Without that digit the count is
    // odd, and the matcher has to put the zero back before it compares.
    if (hex[0] == '0') EXPECT_TRUE(y.matchesSerialAndIssuerCN("san", hex.substr(1).c_str(), log));
    EXPECT_TRUE(y.matchesSerialAndIssuerCN("san", hex.c_str(), log));
}

TEST(VelbrinX509, NamesInEveryStringType) {
    RecordingLog log;
    VelbrinX509 x;
    ASSERT_TRUE(load(x, "cert_serial00.der", log));
    // One string serves all the getters in turn, so each of them must replace the old value. An
    // appending getter would give "USExample, Inc." at the second check.
    XString out;
    EXPECT_TRUE(x.getIssuerC(out, log));
    EXPECT_EQ(text(out), "US");
    EXPECT_TRUE(x.getSubjectO(out, log));
    EXPECT_EQ(text(out), "Example, Inc.");
    EXPECT_TRUE(x.getIssuerCN(out, log));
    EXPECT_EQ(text(out), "Test");
    // A fresh log, so the check for an empty error text covers this one call. A missing attribute
    // is an ordinary answer: false, an emptied output (it held "Test" before) and no error logged.
    RecordingLog quiet;
    EXPECT_FALSE(x.getSubjectOU(out, quiet));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(quiet.errors, "");
    x.getIssuerSN(out, log);
    EXPECT_TRUE(out.isEmpty());

    // The second argument chooses whether the attribute labels are written: with it "C=US",
    // without it just "US". A value that holds a comma is put in double quotes, so that the commas
    // outside quotes still separate the attributes.
    EXPECT_TRUE(x.dn_getDN(false, true, out, log));
    EXPECT_EQ(text(out), "C=US, O=\"Example, Inc.\", CN=Test");
    EXPECT_TRUE(x.dn_getDN(true, false, out, log));
    EXPECT_EQ(text(out), "US, \"Example, Inc.\", Test");

    VelbrinX509 bmp;
    ASSERT_TRUE(load(bmp, "cert_bmp.der", log));
    EXPECT_TRUE(bmp.getSubjectCN(out, log));
    EXPECT_EQ(text(out), "Bmp Name");
    // Reading a BMPString also records the converted text in the log under the tag bmpStr.
    EXPECT_TRUE(log.hasData("bmpStr=Bmp Name"));
    EXPECT_TRUE(bmp.dn_getDN(true, true, out, log));
    // The attributes come in the order the certificate stores them, here CN before O, and not in a
    // fixed order; the first fixture gave C, O, CN.
    EXPECT_EQ(text(out), "CN=Bmp Name, O=Bmp Org");

    VelbrinX509 utf8;
    ASSERT_TRUE(load(utf8, "cert_utf8.der", log));
    EXPECT_TRUE(utf8.getSubjectCN(out, log));
    // The expected text is split in two literals because a hex escape takes in every hex digit
    // that follows: written in one piece, "\xAF" would swallow the "c" of "code".
    EXPECT_EQ(text(out),
              "\xC3\x9Cn\xC3\xAF"
              "code");
    EXPECT_TRUE(utf8.getSubjectOU(out, log));
    EXPECT_EQ(text(out), "One");

    VelbrinX509 multi;
    ASSERT_TRUE(load(multi, "cert_multirdn.der", log));
    EXPECT_TRUE(multi.dn_getDN(true, true, out, log));
    EXPECT_EQ(text(out), "CN=a, C=DE");
}

// Runs each fixture through the getters and through openssl, and compares the results as text.
// SCOPED_TRACE adds the fixture's name to a failure, since the same lines run for all of them.
TEST(VelbrinX509, FieldsAgreeWithOpenssl) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
    for (const char *name : {"cert_serial00.der", "cert_gentime.der", "cert_bmp.der", "cert_utf8.der",
                             "cert_san_dns.der", "cert_v1.der"}) {
        SCOPED_TRACE(name);
        VelbrinX509 x;
        RecordingLog log;
        ASSERT_TRUE(load(x, name, log)) << log.errors;
        XString serial;
        x.getSerialNumber(serial, log);
        std::string want = openssl("-serial", name);  // serial=00A1B2 or serial=4A..
        // The zero octet is cut only if our text is longer than openssl's, where 7 is the length
        // of "serial=". With "serial=A1B2" that is 6 > 4, and "00A1B2" becomes "A1B2"; with
        // "serial=00A1B2" it is 6 > 6, false, and both texts are compared whole.
        std::string ours = text(serial);
        // openssl drops a leading 00 octet; we keep the content octets.
        if (ours.size() > want.size() - 7 && ours.rfind("00", 0) == 0) ours = ours.substr(2);
        EXPECT_EQ("serial=" + ours, want);

        SysTime from, to;
        ASSERT_TRUE(x.getValidFrom(from, log));
        ASSERT_TRUE(x.getValidTo(to, log));
        // The script asks openssl for the start and the end date, parses the month-name form and
        // prints one line for each, start first. The snprintf below must build exactly the same
        // layout, down to the line end.
        testsupport::OracleResult r = testsupport::runPython(
            "import sys,subprocess,datetime\n"
            "for a in ('-startdate','-enddate'):\n"
            "  o=subprocess.run(['openssl','x509','-inform','DER','-noout',a],input=open(sys.argv[1] if "
            "len(sys.argv)>1 "
            "else '/dev/stdin','rb').read(),capture_output=True).stdout.decode().strip().split('=',1)[1]\n"
            "  d=datetime.datetime.strptime(o,'%b %d %H:%M:%S %Y GMT')\n"
            "  print(d.strftime('%Y-%m-%d %H:%M:%S'))\n",
            pkitest::fixture(name));
        // Two lines of 20 characters each and the closing zero take 41 bytes when the years have
        // four digits, so the buffer has room to spare.
        char buf[160];
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u\n%04u-%02u-%02u %02u:%02u:%02u\n",
                      from.year, from.month, from.day, from.hour, from.minute, from.second, to.year, to.month,
                      to.day, to.hour, to.minute, to.second);
        EXPECT_EQ(testsupport::toString(r.out), buf);

        // The public key: the RSAPublicKey DER inside the BIT STRING.
        DataBuffer pub;
        ASSERT_TRUE(x.getPublicKeyDer(pub, log));
        testsupport::OracleResult pk = testsupport::runOracle(
            "openssl x509 -inform DER -noout -pubkey | openssl rsa -pubin -RSAPublicKey_out -outform DER "
            "2>/dev/null",
            pkitest::fixture(name));
        // Both sides are turned into hex text, so a mismatch prints readable keys.
        EXPECT_EQ(pkitest::toHexUpper(pub), pkitest::toHexUpper(pk.out.data(), pk.out.size()));

        XString alg;
        EXPECT_TRUE(x.getPublicKeyAlgOid(alg, log));
        // This is the OID of rsaEncryption, and the one expected for the signature below is
        // sha256WithRSAEncryption. Every fixture in the list therefore has to be an RSA
        // certificate signed with SHA-256.
        EXPECT_EQ(text(alg), "1.2.840.113549.1.1.1");
        EXPECT_TRUE(x.getSignatureAlgOid(alg, log));
        EXPECT_EQ(text(alg), "1.2.840.113549.1.1.11");
        DataBuffer sig;
        EXPECT_TRUE(x.getSignatureValue(sig, log));
        // 128 octets are the signature of a 1024-bit RSA key. The octet that counts the unused
        // bits of the BIT STRING is not part of the value; with it the size would be 129.
        EXPECT_EQ(sig.getSize(), 128u);

        XString version;
        // A version 1 certificate leaves the version field out, which openssl prints as "Version:
        // 1 (0x0)". The getter reports only a field that is there, so it must return false and an
        // empty text in that case.
        bool v1 = openssl("-text", name).find("Version: 1 (0x0)") != std::string::npos;
        EXPECT_EQ(x.getCertVersion(version, log), !v1);
        EXPECT_EQ(text(version), v1 ? "" : "3");
    }
}

TEST(VelbrinX509, ValidityFallsBackToGeneralizedTime) {
    VelbrinX509 x;
    RecordingLog log;
    ASSERT_TRUE(load(x, "cert_gentime.der", log));
    SysTime to;
    ASSERT_TRUE(x.getValidTo(to, log));
    // UTCTime has a two-digit year that X.509 reads as 1950 to 2049, so a year from 2050 on can
    // only have come from a GeneralizedTime. The log lines below show the order: UTCTime is tried
    // first, then the other form.
    EXPECT_GE(to.year, 2050);
    EXPECT_TRUE(log.hasInfo("Did not find UTC date/time..."));
    EXPECT_TRUE(log.hasInfo("Checking for generalized date/time format..."));
    EXPECT_TRUE(log.hasInfo("Found generalized date/time."));
}

TEST(VelbrinX509, TimeTexts) {
    struct Case {
        const char *text;
        // Says whether the text starts with a four-digit year (GeneralizedTime) or a two-digit one
        // (UTCTime). Two digits below 50 belong to the 2000s and the others to the 1900s: "49"
        // gives 2049 and "50" gives 1950.
        bool four;
        bool ok;
        // The fields expected on success. This parser is lenient about what follows the seconds:
        // ".123+0100" is accepted and has no effect, so the hour stays 0. Missing seconds or a
        // sign among the digits make it fail.
        int y, mo, d, h, mi, s;
    } cases[] = {
        {"491231235959Z", false, true, 2049, 12, 31, 23, 59, 59},
        {"500101000000Z", false, true, 1950, 1, 1, 0, 0, 0},
        {"20500101000000Z", true, true, 2050, 1, 1, 0, 0, 0},
        {"20500101000000.123+0100", true, true, 2050, 1, 1, 0, 0, 0},
        {"1403211200Z", false, false, 0, 0, 0, 0, 0, 0},
        {"", false, false, 0, 0, 0, 0, 0, 0},
        {"14-321120000Z", false, false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SysTime t;
        // A marker value: after a failed parse the year must still be 1, which shows that the
        // output is left alone on failure.
        t.year = 1;
        RecordingLog log;
        EXPECT_EQ(parseX509TimeText(c.text, c.four, t, log), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(log.hasError("Invalid UTC date/time"));
            EXPECT_EQ(t.year, 1);
            continue;
        }
        EXPECT_EQ(t.year, c.y);
        EXPECT_EQ(t.month, c.mo);
        EXPECT_EQ(t.day, c.d);
        EXPECT_EQ(t.hour, c.h);
        EXPECT_EQ(t.minute, c.mi);
        EXPECT_EQ(t.second, c.s);
    }
}

// The whole form of a validity time, and the fields of a certificate's DER
// read for it.
TEST(VelbrinX509, ValidityTimesReadWhole) {
    // The strict check, unlike the parser tested above, takes exactly 12 or 14 digits and a
    // capital Z, so 13 or 15 characters. Each field must also be in range, with the day checked
    // against month and year: 2000 has a 29 February because 400 divides it, 2100 has none.
    const struct {
        const char *text;
        bool four, whole;
    } rows[] = {
        {"491231235959Z", false, true},
        {"500101000000Z", false, true},
        {"20500101000000Z", true, true},
        {"20240229120000Z", true, true},
        {"240229120000Z", false, true},
        {"230229120000Z", false, false},  // not a leap year
        {"21000229120000Z", true, false},
        {"20000229120000Z", true, true},
        {"240101000000+0100", false, false},
        {"240101000000-0000", false, false},
        {"2401010000Z", false, false},
        {"20501231235959.5Z", true, false},
        {"491231235959z", false, false},
        {"491231235959", false, false},
        {"491231235959Z ", false, false},
        {" 91231235959Z", false, false},
        {"491331235959Z", false, false},
        {"491200235959Z", false, false},
        {"491231245959Z", false, false},
        {"491231236059Z", false, false},
        {"491231235960Z", false, false},
        {"20500101000000Z", false, false},  // a GeneralizedTime's text read as a UTCTime
        {"491231235959Z", true, false},
        {"", false, false},
    };
    for (const auto &r : rows) {
        // The check gets a pointer and a length, so a trailing space or a missing Z counts as part
        // of the text and shows in the size.
        const std::string t = r.text;
        EXPECT_EQ(x509TimeIsWhole(reinterpret_cast<const uint8_t *>(t.data()), t.size(), r.four), r.whole)
            << r.text;
    }
    // Certificate, tbsCertificate with and without a version, up to the
    // validity: the first field not whole is named.
    auto der = [](bool version, uint8_t tag1, const std::string &t1, uint8_t tag2, const std::string &t2) {
        // Writes the length as a single octet, which holds only up to 127 octets of content. The
        // certificates built here stay well below that; longer ones need the tlv function further
        // down.
        auto tlv = [](uint8_t tag, const std::string &c) {
            return std::string(1, static_cast<char>(tag)) + static_cast<char>(c.size()) + c;
        };
        const std::string validity = tlv(0x30, tlv(tag1, t1) + tlv(tag2, t2));
        // The fields in front of the validity: the optional [0] version, the serial number, and an
        // empty algorithm and issuer. The validity is thus the fifth field with a version and the
        // fourth without one, and the reader has to find it in both places.
        const std::string head =
            (version ? tlv(0xA0, tlv(0x02, "\x02")) : "") + tlv(0x02, "\x01") + tlv(0x30, "") + tlv(0x30, "");
        // Only an empty subject follows the validity, with no key, outer algorithm or signature.
        // validityForm must therefore give its answer without needing a complete certificate.
        const std::string cert = tlv(0x30, tlv(0x30, head + validity + tlv(0x30, "")));
        return std::vector<uint8_t>(cert.begin(), cert.end());
    };
    // The tag decides which form a time must have. The text "250101000000Z" is whole under 0x17
    // (UTCTime), but not under 0x18 (GeneralizedTime), which needs a four-digit year, nor under
    // 0x04, which is no time at all.
    const struct {
        std::vector<uint8_t> der;
        VelbrinX509::ValidityForm form;
    } certs[] = {
        {der(true, 0x17, "250101000000Z", 0x18, "20501231235959Z"), VelbrinX509::kTimesWhole},
        {der(false, 0x17, "250101000000Z", 0x17, "491231235959Z"), VelbrinX509::kTimesWhole},
        {der(true, 0x17, "2501010000Z", 0x17, "491231235959Z"), VelbrinX509::kNotBeforeNotWhole},
        {der(true, 0x17, "250101000000Z", 0x17, "491231230000+0100"), VelbrinX509::kNotAfterNotWhole},
        {der(true, 0x18, "250101000000Z", 0x17, "491231235959Z"), VelbrinX509::kNotBeforeNotWhole},
        {der(true, 0x04, "250101000000Z", 0x17, "491231235959Z"), VelbrinX509::kNotBeforeNotWhole},
    };
    for (const auto &c : certs) EXPECT_EQ(VelbrinX509::validityForm(c.der.data(), c.der.size()), c.form);
    const std::vector<uint8_t> cut = der(true, 0x17, "250101000000Z", 0x17, "491231235959Z");
    // The whole encoding is 50 octets, so 30 are left and the data ends inside the first time. The
    // outer length still promises 48 octets of content, and the answer has to be "no validity" and
    // not a verdict on a half-read time.
    EXPECT_EQ(VelbrinX509::validityForm(cut.data(), cut.size() - 20), VelbrinX509::kNoValidity);
    EXPECT_EQ(VelbrinX509::validityForm(nullptr, 0), VelbrinX509::kNoValidity);
}

TEST(VelbrinX509, SubjectAltNames) {
    struct Case {
        const char *fixture;
        bool ok;
        // All the names found, joined by commas in the order of the certificate. It is empty when
        // the getter returns false, whether the extension is missing or holds only forms that are
        // not read.
        const char *names;
    } cases[] = {
        {"cert_san_dns.der", true, "a.example,b.example"},
        {"cert_san_email.der", true, "x@y.example"},
        {"cert_san_ip.der", false, ""},
        {"cert_v1.der", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        VelbrinX509 x;
        RecordingLog log;
        ASSERT_TRUE(load(x, c.fixture, log));
        XString out;
        EXPECT_EQ(x.getSubjectAltNames(out, log), c.ok);
        EXPECT_EQ(text(out), c.names);
        // An entry of an unsupported form is not dropped silently: the log gets an error and the
        // extension's XML, which shows what was there.
        if (std::string(c.fixture) == "cert_san_ip.der") {
            EXPECT_TRUE(log.hasError("Unexpected SubjectAltName"));
            EXPECT_TRUE(log.hasData("SubjectAltNameXml=<sequence>"));
        }
    }
    VelbrinX509 x;
    RecordingLog log;
    ASSERT_TRUE(load(x, "cert_san_dns.der", log));
    DataBuffer ext;
    EXPECT_TRUE(x.getExtensionDer("2.5.29.17", ext, log));
    // The value is what the extension's OCTET STRING contains, without that wrapper: a SEQUENCE of
    // 0x16 = 22 octets with two entries of tag 82 and length 9, and 2 * (2 + 9) = 22.
    EXPECT_EQ(pkitest::toHexUpper(ext), "30168209612E6578616D706C658209622E6578616D706C65");
    StringBuffer xml;
    EXPECT_TRUE(x.getExtensionXml("2.5.29.19", xml, log));
    EXPECT_STREQ(xml.getString(), "<sequence><bool>1</bool></sequence>");
    EXPECT_FALSE(x.getExtensionDer("1.2.3.4", ext, log));
    // The buffer still held the subjectAltName from above, so a lookup that finds nothing must
    // empty it. Otherwise a caller who overlooks the result would read the wrong extension.
    EXPECT_EQ(ext.getSize(), 0u);
}

TEST(VelbrinX509, SubjectAltNamesThatWouldMisleadAreLeftOut) {
    // Hand-made extension values inside a real certificate's structure are not
    // needed: the reader works on the extension XML, so build the certificate
    // DER by swapping the SAN extension of a fixture.
    std::vector<uint8_t> der = pkitest::fixture("cert_san_dns.der");
    std::vector<uint8_t> san = pkitest::hex("30168209612E6578616D706C658209622E6578616D706C65");
    auto it = std::search(der.begin(), der.end(), san.begin(), san.end());
    // Guards the copy below, which would write past the end of the vector if the fixture no longer
    // held these exact octets.
    ASSERT_NE(it, der.end());
    // Same length: "a,example" holds a comma; "b.exam\0le" a zero byte.
    std::vector<uint8_t> evil = pkitest::hex("30168209612C6578616D706C658209622E6578616D006C65");
    // Overwriting in place with the same number of octets keeps every enclosing DER length right.
    // The signature no longer fits the content, yet the load below succeeds: loading looks at the
    // structure and does not verify the signature.
    std::copy(evil.begin(), evil.end(), it);
    DataBuffer db;
    pkitest::toDb(der, db);
    VelbrinX509 x;
    RecordingLog log;
    ASSERT_TRUE(x.loadAndParseX509Der(db, log));
    XString out;
    // Both entries are left out, so no name remains and the result is false. In a comma-joined
    // list "a,example" would read as two names, and a zero byte would end "b.exam" early for a
    // reader of C strings.
    EXPECT_FALSE(x.getSubjectAltNames(out, log));
    EXPECT_TRUE(log.hasError("SubjectAltName dNSName holds a comma; skipped."));
    EXPECT_TRUE(log.hasError("SubjectAltName entry holds a zero byte; skipped."));
}

TEST(VelbrinX509, P7bLoadsTheFirstCertificateWithItsOwnDer) {
    std::vector<uint8_t> p7b = pkitest::fixture("chain.p7b");
    VelbrinX509 x;
    RecordingLog log;
    ASSERT_TRUE(x.loadX509DerOrP7b(p7b.data(), static_cast<uint32_t>(p7b.size()), log)) << log.errors;
    EXPECT_TRUE(log.hasInfo("Loading PKCS7 (p7b) certificate..."));
    XString cn;
    EXPECT_TRUE(x.getSubjectCN(cn, log));
    EXPECT_EQ(text(cn), "san");
    DataBuffer der;
    // getDer must give the octets of the single certificate and not those of the .p7b around it,
    // so the result is compared with the certificate's own fixture.
    x.getDer(der);
    std::vector<uint8_t> first = pkitest::fixture("cert_san_dns.der");
    EXPECT_EQ(pkitest::toHexUpper(der), pkitest::toHexUpper(first.data(), first.size()));

    // A plain certificate loads the same way; anything else is refused.
    VelbrinX509 y;
    ASSERT_TRUE(y.loadX509DerOrP7b(first.data(), static_cast<uint32_t>(first.size()), log));
    std::vector<uint8_t> key = pkitest::fixture("key_pkcs8.der");
    RecordingLog bad;
    EXPECT_FALSE(y.loadX509DerOrP7b(key.data(), static_cast<uint32_t>(key.size()), bad));
    EXPECT_TRUE(bad.hasError("The data is not an X.509 certificate."));
    // y held a good certificate from the load before. A refused load must leave nothing of it
    // behind, or the caller would go on working with the earlier certificate.
    y.getDer(der);
    EXPECT_EQ(der.getSize(), 0u);
}

TEST(VelbrinX509, RefusesTruncatedAndForeignData) {
    std::vector<uint8_t> der = pkitest::fixture("cert_serial00.der");
    // With this variable set, the loops below test every 9th cut and every 5th octet instead of
    // all of them, which keeps the number of runs down in a slower build.
    bool sanitized = std::getenv("VELBRIN_SANITIZED") != nullptr;
    // Takes every proper prefix, from no octets at all up to one octet short of the full
    // certificate. None may load, since the outer SEQUENCE's length then reaches past the end of
    // the data.
    for (size_t n = 0; n < der.size(); n += sanitized ? 9 : 1) {
        DataBuffer db;
        db.append(der.data(), static_cast<uint32_t>(n));
        VelbrinX509 x;
        LogNull log;
        EXPECT_FALSE(x.loadAndParseX509Der(db, log)) << "cut at " << n;
        DataBuffer kept;
        x.getDer(kept);
        EXPECT_EQ(kept.getSize(), 0u);
        // Uses the same object again, so a refusal by one loader must also leave it in a state
        // that the other can start from.
        EXPECT_FALSE(x.loadX509DerOrP7b(der.data(), static_cast<uint32_t>(n), log));
    }
    // Both files are well-formed DER that starts with a SEQUENCE, so it is their content that has
    // to be refused and not a broken encoding.
    for (const char *name : {"key_pkcs1.der", "cms_signed.der"}) {
        DataBuffer db;
        pkitest::toDb(pkitest::fixture(name), db);
        VelbrinX509 x;
        LogNull log;
        EXPECT_FALSE(x.loadAndParseX509Der(db, log)) << name;
    }
    // Bit flips: whatever loads can be read without harm.
    for (size_t i = 0; i < der.size(); i += sanitized ? 5 : 1) {
        std::vector<uint8_t> f = der;
        // Flips the highest and the lowest bit of one octet. That turns a SEQUENCE tag 0x30 into
        // 0xB1 and a length octet 0x82 into 0x03, so tags, lengths and contents all get damaged in
        // turn.
        f[i] ^= 0x81;
        DataBuffer db;
        pkitest::toDb(f, db);
        VelbrinX509 x;
        LogNull log;
        // A refusal is a fine result here. For what does load, the results of the getters are not
        // checked, because a changed octet may give any value; the calls only have to return.
        if (!x.loadAndParseX509Der(db, log)) continue;
        XString s;
        SysTime t;
        DataBuffer b;
        x.getSerialNumber(s, log);
        x.dn_getDN(true, true, s, log);
        x.getValidTo(t, log);
        x.getPublicKeyDer(b, log);
        x.getSubjectAltNames(s, log);
        // getDnAsn1 hands the caller a tree to delete. Deleting a null result does nothing, so no
        // check is needed.
        delete x.getDnAsn1(false, log);
    }
}

TEST(VelbrinX509, NameAsAsn1AndClone) {
    VelbrinX509 x;
    RecordingLog log;
    ASSERT_TRUE(load(x, "cert_utf8.der", log));
    std::vector<uint8_t> der = pkitest::fixture("cert_utf8.der");
    Asn1 *cert = Asn1::DecodeToAsn(der.data(), static_cast<uint32_t>(der.size()), log);
    ASSERT_NE(cert, nullptr);
    // The name that getDnAsn1 returns belongs to the caller, while the item that getItemAtPath
    // returns is part of cert and goes with it. Hence name is deleted in each round and cert once,
    // after the loop.
    for (bool subject : {false, true}) {
        Asn1 *name = x.getDnAsn1(subject, log);
        ASSERT_NE(name, nullptr);
        DataBuffer a, b;
        EXPECT_TRUE(name->EncodeToDer(a, log));
        // Each digit of the path is a child's position, counted from 1: "14" is the fourth field
        // of the tbsCertificate, the issuer, and "16" the sixth, the subject. That holds only for
        // a certificate with a version field, which takes position 1.
        EXPECT_TRUE(cert->getItemAtPath(subject ? "16" : "14")->EncodeToDer(b, log));
        EXPECT_TRUE(a.equals(b));
        delete name;
    }
    delete cert;

    // The clone is the caller's to delete. It must carry both the parsed fields and the original
    // DER, so the names and the octets are compared separately.
    VelbrinX509 *copy = x.clone();
    ASSERT_NE(copy, nullptr);
    XString a, b;
    x.dn_getDN(true, true, a, log);
    copy->dn_getDN(true, true, b, log);
    EXPECT_EQ(text(a), text(b));
    DataBuffer d1, d2;
    x.getDer(d1);
    copy->getDer(d2);
    EXPECT_TRUE(d1.equals(d2));
    delete copy;
}

// Four threads read the same object while one of them also loads the same certificate into it
// again every tenth round. A reader must see the fields either before or after such a load and
// never in between, or a name or date would go missing.
TEST(VelbrinX509Threads, FieldReadsFromSeveralThreads) {
    VelbrinX509 x;
    RecordingLog log;
    ASSERT_TRUE(load(x, "cert_serial00.der", log));
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the array is read after all threads have been
    // joined, so it needs no lock.
    bool ok[4] = {false, false, false, false};
    for (int t = 0; t < 4; t++) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run. x and ok can be captured by reference since they outlive the joins.
        threads.emplace_back([&x, &ok, t] {
            bool good = true;
            for (int i = 0; i < 50; i++) {
                // Each round has its own log and outputs, so the certificate is the only object
                // the threads share.
                LogNull quiet;
                XString s;
                // Once good is false, the && skips the remaining calls of the thread, so the first
                // failure is kept and cannot be covered by a later success.
                good = good && x.getSubjectCN(s, quiet) && std::string(s.getUtf8()) == "Test";
                XString dn;
                good = good && x.dn_getDN(false, true, dn, quiet);
                SysTime tt;
                good = good && x.getValidTo(tt, quiet);
                if (t == 0 && i % 10 == 0) {
                    DataBuffer db;
                    pkitest::toDb(pkitest::fixture("cert_serial00.der"), db);
                    good = good && x.loadAndParseX509Der(db, quiet);
                }
            }
            ok[t] = good;
        });
    }
    for (auto &th : threads) th.join();
    for (bool b : ok) EXPECT_TRUE(b);
}

TEST(VelbrinX509, NamesAndAltNamesAgreeWithPythonSsl) {
    if (!testsupport::haveProgram("python3")) GTEST_SKIP() << "python3 not installed";
    // Python's own certificate decoder: the first value of each attribute of
    // the subject and the issuer, the version, the DNS names.
    const char *script =
        "import ssl,sys,tempfile,os\n"
        "der=sys.stdin.buffer.read()\n"
        "f=tempfile.NamedTemporaryFile('w',suffix='.pem',delete=False); "
        "f.write(ssl.DER_cert_to_PEM_cert(der)); f.close()\n"
        "c=ssl._ssl._test_decode_cert(f.name); os.unlink(f.name)\n"
        "short={'commonName':'2.5.4.3','organizationName':'2.5.4.10','organizationalUnitName':'2.5.4.11',"
        "'countryName':'2.5.4.6','localityName':'2.5.4.7','stateOrProvinceName':'2.5.4.8'}\n"
        "for part in ('subject','issuer'):\n"
        "  seen=set()\n"
        "  for rdn in c[part]:\n"
        "    for k,v in rdn[:1]:\n"
        "      if k in short and k not in seen: seen.add(k); sys.stdout.buffer.write(('%s %s "
        "%s\\n'%(part,short[k],v)).encode())\n"
        "print('version', c['version'])\n"
        "dns=[v for k,v in c.get('subjectAltName',()) if k=='DNS']\n"
        "if dns: print('dns', ','.join(dns))\n";
    for (const char *name : {"cert_serial00.der", "cert_bmp.der", "cert_utf8.der", "cert_multirdn.der",
                             "cert_san_dns.der", "cert_v1.der"}) {
        SCOPED_TRACE(name);
        testsupport::OracleResult r = testsupport::runPython(script, pkitest::fixture(name));
        ASSERT_EQ(r.exitCode, 0);
        VelbrinX509 x;
        RecordingLog log;
        ASSERT_TRUE(load(x, name, log));
        std::istringstream lines(testsupport::toString(r.out));
        std::string kind;
        int checked = 0;
        // Reading the kind skips the line end before it and stops at the space after it. getline
        // then takes the rest of the line, and only that one space is removed, so further spaces
        // stay part of the value.
        while (lines >> kind) {
            std::string rest;
            std::getline(lines, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            XString out;
            if (kind == "subject" || kind == "issuer") {
                // Splits at the first space only. An OID holds none, while a value such as an
                // organization name may hold several.
                std::string oid = rest.substr(0, rest.find(' '));
                std::string value = rest.substr(rest.find(' ') + 1);
                bool ok = kind == "subject" ? x.getSubjectPart(oid.c_str(), out, log)
                                            : x.getIssuerPart(oid.c_str(), out, log);
                EXPECT_TRUE(ok) << kind << " " << oid;
                EXPECT_EQ(text(out), value) << kind << " " << oid;
            } else if (kind == "version") {
                bool has = x.getCertVersion(out, log);
                // Python reports version 1 for a certificate without the field, where
                // getCertVersion returns false, so the missing version is compared as "1".
                EXPECT_EQ(has ? text(out) : std::string("1"), rest);
            } else if (kind == "dns") {
                EXPECT_TRUE(x.getSubjectAltNames(out, log));
                EXPECT_EQ(text(out), rest);
            }
            checked++;
        }
        // At least a subject line, an issuer line and the version are expected. Without this
        // check, empty output from the script would pass with nothing compared.
        EXPECT_GE(checked, 3);
    }
}

namespace {

using Der = std::vector<uint8_t>;

// Joins the parts in the given order behind a tag and a length. An empty part adds nothing, which
// is how a cleared field disappears from a certificate. Contents of 100, 200 and 300 octets get
// the lengths 64, 81 C8 and 82 01 2C; two length octets reach up to 65535, so larger contents must
// not be passed.
Der tlv(uint8_t tag, const std::vector<Der> &parts) {
    Der body;
    for (const Der &p : parts) body.insert(body.end(), p.begin(), p.end());
    Der out = {tag};
    // DER lengths: the shortest form.
    if (body.size() < 0x80) {
        out.push_back(static_cast<uint8_t>(body.size()));
    } else if (body.size() < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(body.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(body.size() >> 8));
        out.push_back(static_cast<uint8_t>(body.size()));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
// The content's size comes from the string. Content with a zero octet must therefore be built with
// an explicit length, as in std::string("\x00\x30\x00", 3), since a plain literal would end at the
// first zero.
Der prim(uint8_t tag, const std::string &content) {
    return tlv(tag, {Der(content.begin(), content.end())});
}

// The parts of a minimal certificate, each replaceable on its own.
struct CertParts {
    // An explicit [0] tag around the INTEGER 2, which stands for version 3 because the encoding
    // counts from 0.
    Der version = tlv(0xA0, {prim(0x02, "\x02")});
    Der serial = prim(0x02, "\x01");
    Der sigAlg = tlv(0x30, {prim(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b"), prim(0x05, "")});
    Der issuer = tlv(0x30, {tlv(0x31, {tlv(0x30, {prim(0x06, "\x55\x04\x03"), prim(0x0c, "Shape")})})});
    // One time in each form, since a validity may mix them: a UTCTime for 2020 and a
    // GeneralizedTime for 2099, which two-digit years cannot express.
    Der validity = tlv(0x30, {prim(0x17, "200101000000Z"), prim(0x18, "20991231235959Z")});
    // Members are initialized in the order of their declaration, so issuer has to stand above this
    // line, and sigAlg above outerAlg. These are copies: a test that changes issuer afterwards
    // leaves subject as it was.
    Der subject = issuer;
    Der spki = tlv(0x30, {tlv(0x30, {prim(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01"), prim(0x05, "")}),
                          prim(0x03, std::string("\x00\x30\x00", 3))});
    std::vector<Der> tail;  // after the public key
    Der outerAlg = sigAlg;
    Der signature = prim(0x03, std::string("\x00\x01\x02", 3));
    // Items put behind the signature, where a certificate has none.
    std::vector<Der> extraOuter;
    Der der() const {
        // The order X.509 gives the fields. A test that clears one of them moves the later ones
        // forward, so the loader meets a wrong type in the place of the missing field.
        std::vector<Der> tbs = {version, serial, sigAlg, issuer, validity, subject, spki};
        tbs.erase(std::remove_if(tbs.begin(), tbs.end(), [](const Der &d) { return d.empty(); }), tbs.end());
        tbs.insert(tbs.end(), tail.begin(), tail.end());
        std::vector<Der> outer = {tlv(0x30, tbs), outerAlg, signature};
        outer.insert(outer.end(), extraOuter.begin(), extraOuter.end());
        return tlv(0x30, outer);
    }
};

// Every loader: both of the parsed form and the certificate's from bytes,
// the latter on the DER, its base64 and a CERTIFICATE PEM of it.
void expectLoaders(const Der &der, bool loads) {
    RecordingLog log;
    DataBuffer db;
    pkitest::toDb(der, db);
    // One object for each loader, so nothing that the first one stored can help the second.
    VelbrinX509 a, b;
    EXPECT_EQ(a.loadAndParseX509Der(db, log), loads) << log.errors;
    EXPECT_EQ(b.loadX509DerOrP7b(der.data(), static_cast<uint32_t>(der.size()), log), loads) << log.errors;
    if (!loads) EXPECT_TRUE(log.hasError("The data is not an X.509 certificate.")) << log.errors;
    StringBuffer b64;
    DataBuffer::encodeBytes("base64", der.data(), static_cast<uint32_t>(der.size()), b64);
    std::string pem =
        "-----BEGIN CERTIFICATE-----\n" + std::string(b64.getString()) + "\n-----END CERTIFICATE-----\n";
    const std::vector<std::pair<const char *, Der>> forms = {
        {"DER", der},
        {"base64", Der(b64.getString(), b64.getString() + b64.getSize())},
        {"PEM", Der(pem.begin(), pem.end())}};
    for (const auto &f : forms) {
        // The result is null on a refusal and otherwise belongs to the caller. The delete below is
        // right for both.
        Certificate *c =
            Certificate::createFromBinary(f.second.data(), static_cast<uint32_t>(f.second.size()), log);
        EXPECT_EQ(c != nullptr, loads) << f.first;
        delete c;
    }
}

}  // namespace

// Only a SEQUENCE with the shape of a certificate loads as one: a certificate
// request and SEQUENCEs that lack or misplace a part of the tbsCertificate
// are refused by every loader.
TEST(VelbrinX509, RefusesWhatHasNotTheShapeOfACertificate) {
    // The unchanged parts have to load first. If they did not, every refusal further down would
    // pass for the wrong reason.
    expectLoaders(CertParts().der(), true);
    CertParts v1;  // no version
    v1.version.clear();
    expectLoaders(v1.der(), true);
    CertParts withExtensions;
    // An extensions field with an empty list is enough here: the shape check takes it as a
    // context-specific field after the key.
    withExtensions.tail = {tlv(0xA3, {tlv(0x30, {})})};
    expectLoaders(withExtensions.der(), true);

    struct Case {
        const char *name;
        // A plain function pointer, which works because the lambdas in the table capture nothing.
        // Each of them spoils one aspect of a certificate that would otherwise load.
        void (*change)(CertParts &);
    } cases[] = {
        {"no serial", [](CertParts &p) { p.serial.clear(); }},
        {"serial not an INTEGER", [](CertParts &p) { p.serial = prim(0x04, "\x01"); }},
        {"signature algorithm without OID", [](CertParts &p) { p.sigAlg = tlv(0x30, {prim(0x05, "")}); }},
        {"issuer not a SEQUENCE", [](CertParts &p) { p.issuer = prim(0x0c, "Shape"); }},
        {"no validity", [](CertParts &p) { p.validity.clear(); }},
        {"validity of one time", [](CertParts &p) { p.validity = tlv(0x30, {prim(0x17, "200101000000Z")}); }},
        {"validity of texts",
         [](CertParts &p) {
             p.validity = tlv(0x30, {prim(0x0c, "a"), prim(0x0c, "b")});
         }},
        {"no subject public key", [](CertParts &p) { p.spki.clear(); }},
        {"public key without BIT STRING",
         [](CertParts &p) {
             p.spki = tlv(0x30, {p.sigAlg, prim(0x04, "x")});
         }},
        {"universal item after the key", [](CertParts &p) { p.tail = {prim(0x02, "\x01")}; }},
        {"version without INTEGER", [](CertParts &p) { p.version = tlv(0xA0, {prim(0x04, "\x02")}); }},
        {"outer signature not a BIT STRING", [](CertParts &p) { p.signature = prim(0x04, "x"); }},
        {"outer algorithm missing",
         [](CertParts &p) {
             // The BIT STRING moves into the algorithm's place and the signature is emptied, so
             // the outer SEQUENCE is left with just the tbsCertificate and the signature.
             p.outerAlg = p.signature;
             p.signature.clear();
         }},
        {"a fourth outer item", [](CertParts &p) { p.extraOuter = {prim(0x05, "")}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // New parts for each case, so that no change carries over into the next one.
        CertParts p;
        c.change(p);
        expectLoaders(p.der(), false);
    }
    SCOPED_TRACE("bare sequences");
    expectLoaders(tlv(0x30, {tlv(0x30, {})}), false);
    // On the outside this is right, with a SEQUENCE, a SEQUENCE and a BIT STRING, but the
    // tbsCertificate holds nothing but a serial number. A check of the outer items alone would let
    // it in.
    expectLoaders(
        tlv(0x30, {tlv(0x30, {prim(0x02, "\x01")}), tlv(0x30, {}), prim(0x03, std::string("\x00", 1))}),
        false);
}

// A certificate request made by openssl, which starts like a certificate
// (a SEQUENCE holding a SEQUENCE), is no certificate.
TEST(VelbrinX509, RefusesACertificateRequest) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
    ASSERT_FALSE(chaintest::chainDir().empty()) << chaintest::chainSet().why;
    Der csr = chaintest::chainFile("leaf.csr.der");
    // Makes sure that a real request was read. An empty buffer would also be refused, and the test
    // would then show nothing about requests.
    ASSERT_GT(csr.size(), 100u);
    expectLoaders(csr, false);
    Der pemCsr = chaintest::chainFile("leaf.csr");
    RecordingLog log;
    // expectLoaders wraps the request in a CERTIFICATE label of its own making. Here the request's
    // own PEM file is tried, with the label openssl gave it.
    EXPECT_EQ(Certificate::createFromBinary(pemCsr.data(), static_cast<uint32_t>(pemCsr.size()), log),
              nullptr);
    // The certificate made from that request loads.
    expectLoaders(chaintest::chainFile("leaf.der"), true);
}

namespace {

// The OIDs as DER content octets, without tag and length. The first octet packs two numbers as 40
// * a + b: 0x55 is 85 = 2 * 40 + 5, so 55 1D 11 is 2.5.29.17. None holds a zero octet, so plain
// literals keep them whole.
const std::string kSanOid = "\x55\x1d\x11", kBcOid = "\x55\x1d\x13", kCnOid = "\x55\x04\x03",
                  kOrgOid = "\x55\x04\x0a", kDecoyOid = "\x2b\x06\x01\x04\x01\x83\xb2\x03\x07";

// An Extension of that OID holding the items given, the extensions field of
// a list of them, a subjectAltName of one dNSName, and the parts of a Name.
Der extension(const std::string &oid, const std::vector<Der> &items) {
    // The items follow the OID just as they are given. That lets a test leave out the OCTET
    // STRING, repeat it or put another type in the BOOLEAN's place.
    std::vector<Der> all = {prim(0x06, oid)};
    all.insert(all.end(), items.begin(), items.end());
    return tlv(0x30, all);
}
Der octets(const Der &inner) {
    return tlv(0x04, {inner});
}
Der extensionsField(const std::vector<Der> &list) {
    return tlv(0xA3, {tlv(0x30, list)});
}
// Tag 0x82 is the context-specific [2] of a GeneralName, the dNSName.
Der sanOf(const std::string &host) {
    return tlv(0x30, {prim(0x82, host)});
}
Der atv(const std::string &oid, const Der &value) {
    return tlv(0x30, {prim(0x06, oid), value});
}
Der rdn(const std::vector<Der> &atvs) {
    return tlv(0x31, atvs);
}
Der name(const std::vector<Der> &rdns) {
    return tlv(0x30, rdns);
}
// SEQUENCE { CN, value } nested `depth` SEQUENCEs down in another
// attribute's value: an attribute to a search of the Name, none to its
// grammar.
Der decoyRdn(const Der &value, int depth = 1) {
    // With depth 1 the CN attribute is itself the decoy's value. With depth 3 the loop runs twice
    // and puts two more SEQUENCEs around it.
    Der inner = atv(kCnOid, value);
    for (int i = 1; i < depth; ++i) inner = tlv(0x30, {inner});
    return rdn({atv(kDecoyOid, inner)});
}

std::string hexOf(const DataBuffer &db) {
    return pkitest::toHexUpper(db);
}

}  // namespace

// The extensions are the tbsCertificate's own field after the key and the
// optional unique identifiers, each Extension an OID, an optional BOOLEAN
// and one OCTET STRING. The getters read that field through the one reader
// the chain engine uses too; a field of any other shape, or an OID twice,
// gives no extension at all. Something that looks like the field nested
// elsewhere (in a subject attribute's value) is none.
TEST(VelbrinX509, ExtensionsFromTheirOnePlace) {
    const Der san = sanOf("a.example"), sanExt = extension(kSanOid, {octets(san)});
    // The unique identifiers are the fields [1] and [2], primitive BIT STRINGs whose first octet
    // counts the unused bits.
    const Der uid1 = prim(0x81, std::string("\x00\x01", 2)), uid2 = prim(0x82, std::string("\x00\x02", 2));
    const Der bcExt = extension(kBcOid, {prim(0x01, "\xff"), octets(tlv(0x30, {prim(0x01, "\xff")}))});
    // The list SEQUENCE with a length in long form that fits the short one.
    Der longLength = {0x30, 0x81, static_cast<uint8_t>(sanExt.size())};
    // sanExt is 22 octets long, so the list starts with 30 81 16 where DER allows only 30 16. The
    // content itself is correct, and the length form alone makes the field malformed.
    longLength.insert(longLength.end(), sanExt.begin(), sanExt.end());
    const Der nestedField = extensionsField({sanExt});
    const struct {
        const char *name;
        std::vector<Der> tail;
        Der subject;  // empty: the default
        CertExtensions::Form form;
        // Whether the field counts as present. It is compared only when the form is not
        // kMalformed, so in those rows the value has no effect. A repeated OID still leaves the
        // field present.
        bool field;
        // Whether the subjectAltName can be looked up. It is false for a repeated OID too: neither
        // of the two copies is chosen, even when they are the same.
        bool sanFound;
    } rows[] = {
        {"no extensions field", {}, {}, CertExtensions::kWellFormed, false, false},
        {"the field", {extensionsField({bcExt, sanExt})}, {}, CertExtensions::kWellFormed, true, true},
        {"an empty field", {extensionsField({})}, {}, CertExtensions::kWellFormed, true, false},
        {"after both unique identifiers",
         {uid1, uid2, extensionsField({sanExt})},
         {},
         CertExtensions::kWellFormed,
         true,
         true},
        {"critical written out as TRUE",
         {extensionsField({extension(kSanOid, {prim(0x01, "\xff"), octets(san)})})},
         {},
         CertExtensions::kWellFormed,
         true,
         true},
        {"critical written out as FALSE",
         {extensionsField({extension(kSanOid, {prim(0x01, std::string(1, '\0')), octets(san)})})},
         {},
         CertExtensions::kWellFormed,
         true,
         true},
        // A subject attribute whose value holds an extensions field with a
        // subjectAltName, directly or in a SEQUENCE.
        {"a field nested in the subject",
         {},
         name({rdn({atv(kCnOid, prim(0x0c, "x"))}), rdn({atv(kDecoyOid, nestedField)})}),
         CertExtensions::kWellFormed,
         false,
         false},
        {"a field nested deeper in the subject",
         {},
         name({rdn({atv(kCnOid, prim(0x0c, "x"))}), rdn({atv(kDecoyOid, tlv(0x30, {nestedField}))})}),
         CertExtensions::kWellFormed,
         false,
         false},
        {"unique identifiers out of order",
         {uid2, uid1, extensionsField({sanExt})},
         {},
         CertExtensions::kMalformed,
         false,
         false},
        {"a unique identifier after the field",
         {extensionsField({sanExt}), uid1},
         {},
         CertExtensions::kMalformed,
         false,
         false},
        {"two fields",
         {extensionsField({bcExt}), extensionsField({sanExt})},
         {},
         CertExtensions::kMalformed,
         false,
         false},
        {"two SEQUENCEs in the field",
         {tlv(0xA3, {tlv(0x30, {sanExt}), tlv(0x30, {})})},
         {},
         CertExtensions::kMalformed,
         false,
         false},
        {"a primitive field", {prim(0x83, "x")}, {}, CertExtensions::kMalformed, false, false},
        {"two OCTET STRINGs",
         {extensionsField({extension(kSanOid, {octets(san), octets(sanOf("b.example"))})})},
         {},
         CertExtensions::kMalformed,
         false,
         false},
        {"a BOOLEAN of two octets",
         {extensionsField({extension(kSanOid, {prim(0x01, "\xff\xff"), octets(san)})})},
         {},
         CertExtensions::kMalformed,
         false,
         false},
        {"an INTEGER for the BOOLEAN",
         {extensionsField({extension(kSanOid, {prim(0x02, "\x01"), octets(san)})})},
         {},
         CertExtensions::kMalformed,
         false,
         false},
        {"no OCTET STRING",
         {extensionsField({extension(kSanOid, {prim(0x01, "\xff")})})},
         {},
         CertExtensions::kMalformed,
         false,
         false},
        {"a constructed OCTET STRING",
         {extensionsField({extension(kSanOid, {tlv(0x24, {octets(san)})})})},
         {},
         CertExtensions::kMalformed,
         false,
         false},
        {"an Extension that is an OID",
         {extensionsField({prim(0x06, kSanOid)})},
         {},
         CertExtensions::kMalformed,
         false,
         false},
        {"a length in long form", {tlv(0xA3, {longLength})}, {}, CertExtensions::kMalformed, false, false},
        {"the subjectAltName twice",
         {extensionsField({sanExt, bcExt, sanExt})},
         {},
         CertExtensions::kRepeated,
         true,
         false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        CertParts p;
        p.tail = r.tail;
        if (!r.subject.empty()) p.subject = r.subject;
        const Der der = p.der();
        CertExtensions exts;
        // The reader is run directly on the DER and then again through the certificate's getters
        // below, so a difference between the two paths shows up in the row that causes it.
        exts.read(der.data(), der.size());
        EXPECT_EQ(exts.form(), r.form);
        if (r.form != CertExtensions::kMalformed) EXPECT_EQ(exts.hasField(), r.field);
        EXPECT_EQ(exts.find("2.5.29.17") != nullptr, r.sanFound);

        VelbrinX509 x;
        RecordingLog log;
        DataBuffer db;
        pkitest::toDb(der, db);
        // Every row has to load, the malformed ones included: bad extensions do not make a
        // certificate unreadable. Callers therefore have to ask extensionsWellFormed before they
        // take a missing extension to mean that there was none.
        ASSERT_TRUE(x.loadAndParseX509Der(db, log)) << log.errors;
        // An OID that appears twice counts as not well formed here, just like a malformed field.
        EXPECT_EQ(x.extensionsWellFormed(), r.form == CertExtensions::kWellFormed);
        DataBuffer value;
        EXPECT_EQ(x.getExtensionDer("2.5.29.17", value, log), r.sanFound);
        EXPECT_EQ(hexOf(value), r.sanFound ? pkitest::toHexUpper(san.data(), san.size()) : "");
        XString names;
        EXPECT_EQ(x.getSubjectAltNames(names, log), r.sanFound);
        EXPECT_EQ(text(names), r.sanFound ? "a.example" : "");
        // Not well formed, the certificate has no extension of any OID.
        if (r.form != CertExtensions::kWellFormed) EXPECT_FALSE(x.getExtensionDer("2.5.29.19", value, log));
    }
}

// A Name is a SEQUENCE of RDNs, each a SET of AttributeTypeAndValue: an
// attribute is read from there and nowhere deeper. A common name nested in
// another attribute's value is none, however deep and in whatever string
// type; the first real one is read, alone, beside a decoy or in a
// multi-valued RDN; a Name of another shape has no attributes. The issuer's
// attributes are read the same way, and so is the issuer CN that finds a
// signer's certificate by its serial number.
TEST(VelbrinX509, NameAttributesFromTheirRdns) {
    // An organization in front of the name under test, so in these rows the reader has to get past
    // an RDN that holds no common name.
    const Der org = rdn({atv(kOrgOid, prim(0x0c, "Velbrin Rules"))});
    const Der bank = prim(0x13, "www.bank.example");
    const struct {
        const char *name;
        Der dn;
        const char *cn;  // null: no common name
    } rows[] = {
        {"the CN", name({org, rdn({atv(kCnOid, bank)})}), "www.bank.example"},
        {"a decoy PrintableString", name({org, decoyRdn(bank)}), nullptr},
        {"a decoy UTF8String", name({org, decoyRdn(prim(0x0c, "www.bank.example"))}), nullptr},
        {"a decoy three levels down", name({org, decoyRdn(bank, 3)}), nullptr},
        {"a decoy in a tagged value", name({org, rdn({atv(kDecoyOid, tlv(0xA0, {atv(kCnOid, bank)}))})}),
         nullptr},
        {"a real CN after a decoy", name({org, decoyRdn(bank), rdn({atv(kCnOid, prim(0x0c, "real"))})}),
         "real"},
        {"a multi-valued RDN", name({rdn({atv(kOrgOid, prim(0x0c, "O")), atv(kCnOid, bank)})}),
         "www.bank.example"},
        {"two CNs", name({rdn({atv(kCnOid, prim(0x0c, "first"))}), rdn({atv(kCnOid, prim(0x0c, "second"))})}),
         "first"},
        {"a BMPString", name({rdn({atv(kCnOid, prim(0x1e, std::string("\x00w\x00w", 4)))})}), "ww"},
        // The first CN's value is of a type not read (a VisibleString): as
        // before, no later CN is read in its place.
        {"a first CN of another type",
         name({rdn({atv(kCnOid, prim(0x1a, "vis"))}), rdn({atv(kCnOid, prim(0x0c, "second"))})}), nullptr},
        {"an attribute of three items", name({rdn({tlv(0x30, {prim(0x06, kCnOid), bank, bank})})}), nullptr},
        {"an RDN that is a SEQUENCE", name({tlv(0x30, {atv(kCnOid, bank)})}), nullptr},
        {"an attribute without its type", name({rdn({tlv(0x30, {bank, bank})})}), nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Each DN is tried as the subject and as the issuer, while the other Name keeps its common
        // name "Shape". A getter that read the wrong Name would return that instead of the
        // expected value.
        for (bool subject : {true, false}) {
            CertParts p;
            (subject ? p.subject : p.issuer) = r.dn;
            const Der der = p.der();
            DataBuffer db;
            pkitest::toDb(der, db);
            VelbrinX509 x;
            RecordingLog log;
            // A Name with a wrong inner structure still loads, because loading asks only that it
            // is a SEQUENCE. The getters are what must find no attribute in it.
            ASSERT_TRUE(x.loadAndParseX509Der(db, log)) << log.errors;
            XString cn;
            EXPECT_EQ(subject ? x.getSubjectCN(cn, log) : x.getIssuerCN(cn, log), r.cn != nullptr);
            EXPECT_EQ(text(cn), r.cn ? r.cn : "");
            if (!subject) {
                // "01" is the serial number that CertParts gives by default, so the common name
                // alone decides. In the rows with "real" or "first" this must fail although the
                // bank's name or a second CN is in the DER.
                EXPECT_EQ(x.matchesSerialAndIssuerCN("www.bank.example", "01", log),
                          r.cn != nullptr && std::string(r.cn) == "www.bank.example");
            }
        }
    }
}

// The version is the tbsCertificate's first field when that is [0]; a
// certificate without one has no version, whatever a later context-specific
// field holds.
TEST(VelbrinX509, VersionFromItsPlace) {
    const struct {
        const char *name;
        bool withVersion;
        // Goes behind the public key. In two rows it is a [1] field around the INTEGER 4, which a
        // search for any context-specific field with an INTEGER would take for the version.
        std::vector<Der> tail;
        const char *version;  // null: none
    } rows[] = {
        {"version 3", true, {}, "3"},
        {"no version", false, {}, nullptr},
        {"no version, an INTEGER in a unique identifier", false, {tlv(0xA1, {prim(0x02, "\x04")})}, nullptr},
        {"version 3 and the same identifier", true, {tlv(0xA1, {prim(0x02, "\x04")})}, "3"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        CertParts p;
        if (!r.withVersion) p.version.clear();
        p.tail = r.tail;
        DataBuffer db;
        pkitest::toDb(p.der(), db);
        VelbrinX509 x;
        RecordingLog log;
        ASSERT_TRUE(x.loadAndParseX509Der(db, log)) << log.errors;
        XString version;
        // The stored value is one less than the version: the INTEGER 2 from CertParts reads as
        // "3".
        EXPECT_EQ(x.getCertVersion(version, log), r.version != nullptr);
        EXPECT_EQ(text(version), r.version ? r.version : "");
    }
}

// The certificates of a .p7b are its SignedData's [0] certificates: a
// certificate-shaped item in the [1] crls is none of them.
TEST(VelbrinX509, P7bCertificatesFromTheirField) {
    const Der cert = CertParts().der();
    // Builds the smallest file of this kind around one item, and only the tag of the field that
    // holds it varies: 0xA0 for the certificates, 0xA1 for the crls.
    auto p7b = [](uint8_t fieldTag, const Der &item) {
        // The SignedData fields in their order: version 1, an empty set of digest algorithms, a
        // content of type data with nothing in it, the field under test and an empty set of
        // signers.
        const Der signedData = tlv(0x30, {prim(0x02, "\x01"), tlv(0x31, {}),
                                          tlv(0x30, {prim(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01")}),
                                          tlv(fieldTag, {item}), tlv(0x31, {})});
        // The outer wrapper names the type signedData by its OID and carries the structure in an
        // explicit [0], which has the same tag as the certificates field one level further in.
        return tlv(0x30, {prim(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02"), tlv(0xA0, {signedData})});
    };
    const struct {
        const char *name;
        Der file;
        bool loads;
    } rows[] = {
        {"in the certificates", p7b(0xA0, cert), true},
        {"in the crls", p7b(0xA1, cert), false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        VelbrinX509 x;
        RecordingLog log;
        EXPECT_EQ(x.loadX509DerOrP7b(r.file.data(), static_cast<uint32_t>(r.file.size()), log), r.loads)
            << log.errors;
        DataBuffer der;
        x.getDer(der);
        // On success the octets must be those of the certificate that went in. After the refusal
        // the buffer must be empty, so the item from the crls cannot be reached through getDer
        // either.
        EXPECT_EQ(hexOf(der), r.loads ? pkitest::toHexUpper(cert.data(), cert.size()) : "");
    }
}
