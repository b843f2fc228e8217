// Distinguished names: text to DER with the string type chosen per value,
// DER to text, round trips both ways, and the string types against openssl.
#include <gtest/gtest.h>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "pki/Asn1.h"
#include "pki/DistinguishedName.h"
#include "runtime/LogNull.h"
#include "tests/support/PkiTestSupport.h"

using pkitest::RecordingLog;

namespace {

// Turns name text into upper-case hex DER, with "FAIL" standing for a refused conversion, so a
// refusal can't be confused with "3000", the empty name. The tests pair it with textOf, which goes
// the other way, and compare both with fixed bytes, with each other's results and with openssl.
std::string derOf(const char *text, RecordingLog &log) {
    DataBuffer out;
    if (!DistinguishedName_StringToDER(text, out, log)) return "FAIL";
    return pkitest::toHexUpper(out);
}

// The result of loadDer is not looked at; bad input shows up through dn_toString, whose result
// goes to ok. The text is returned even when that is false, so callers can check what was written
// before or after a failure.
std::string textOf(const DataBuffer &der, RecordingLog &log, bool *ok = nullptr) {
    DistinguishedName dn;
    dn.loadDer(der, log);
    StringBuffer out;
    bool r = dn.dn_toString(out, log);
    if (ok != nullptr) *ok = r;
    return out.getString();
}

}  // namespace

// In the expected bytes the tag before each value is the point: 13 (PrintableString) for C, 16
// (IA5String) for E, DC and a value with '&', 0C (UTF8String) otherwise. High bytes win over '@',
// so the value C3 A9 40 78 gets 0C. S and ST share one OID, and a quoted comma stays in the value.
TEST(DistinguishedName, TextToDerChoosesTheStringType) {
    struct Case {
        const char *text;
        const char *der;
    } cases[] = {
        {"CN=Alice, O=Example, C=US",
         "302F310E300C06035504030C05416C6963653110300E060355040A0C074578616D706C65310B300906035504061302555"
         "3"},
        {"E=a@b", "30143112301006092A864886F70D0109011603614062"},
        {"DC=com", "301531133011060A0992268993F22C6401191603636F6D"},
        {"CN=a&b", "300E310C300A06035504031603612662"},
        {"CN=\xC3\xA9@x", "300F310D300B06035504030C04C3A94078"},
        {"CN=\"a, b\"", "300F310D300B06035504030C04612C2062"},
        {"S=x, ST=y", "3018310A300806035504080C0178310A300806035504080C0179"},
        {"SN=1", "300C310A300806035504050C0131"},
        {"", "3000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        RecordingLog log;
        std::vector<uint8_t> want = pkitest::hex(c.der);
        EXPECT_EQ(derOf(c.text, log), pkitest::toHexUpper(want.data(), want.size()));
    }
}

TEST(DistinguishedName, UnknownNamesAreLoggedAndLeftOut) {
    RecordingLog log;
    std::string der = derOf("X=1, CN=A", log);
    EXPECT_TRUE(log.hasError("Unrecognized distinguished name attribute."));
    EXPECT_TRUE(log.hasData("dnAttr=X"));
    EXPECT_TRUE(log.hasData("dnValue=1"));
    RecordingLog log2;
    EXPECT_EQ(der, derOf("CN=A", log2));
    // Names match by exact case, and an empty name counts as unknown. With nothing left the result
    // is still a success: an empty SEQUENCE, 3000.
    for (const char *name : {"cn=A", "Cn=A", "=x", ",,"}) {
        RecordingLog l;
        EXPECT_EQ(derOf(name, l), "3000") << name;
        EXPECT_TRUE(l.hasError("Unrecognized distinguished name attribute.")) << name;
    }
}

TEST(DistinguishedName, DerToTextAndBack) {
    // These texts must already be in the form dn_toString writes: ", " between attributes, quotes
    // where a value holds a comma, and ST, not S, because both encode to the same OID.
    const char *texts[] = {
        "CN=Alice, O=Example, C=US",
        "C=US, O=\"Example, Inc.\", CN=Test",
        "CN=\xC3\x9C"
        "ber, OU=One, OU=Two, L=Berlin, ST=Berlin, STREET=Main 1, SN=42, E=a@b.example, DC=example",
    };
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        RecordingLog log;
        DataBuffer der;
        ASSERT_TRUE(DistinguishedName_StringToDER(t, der, log));
        bool ok = false;
        std::string back = textOf(der, log, &ok);
        EXPECT_TRUE(ok) << log.errors;
        EXPECT_EQ(back, t);
        DataBuffer again;
        ASSERT_TRUE(DistinguishedName_StringToDER(back.c_str(), again, log));
        EXPECT_TRUE(again.equals(der));
    }
}

TEST(DistinguishedName, TextOfForeignNames) {
    RecordingLog log;
    // An attribute outside the table, a BMPString value, a value with a quote.
    Asn1 *seq = Asn1::newSequence();
    // Wraps the value as one SET holding one SEQUENCE of OID and value, the shape of a single name
    // part. The value joins the tree under seq, the one object the test deletes.
    auto add = [seq](const char *oid, Asn1 *value) {
        Asn1 *set = Asn1::newSet();
        Asn1 *atv = Asn1::newSequence();
        atv->appendSubItem(Asn1::newOid(oid));
        atv->appendSubItem(value);
        set->appendSubItem(atv);
        seq->appendSubItem(set);
    };
    add("2.5.4.42", Asn1::newUtf8String("Given"));
    Asn1 *bmp = Asn1::createNewObject();
    bmp->setHeader(0, true, 30);
    // BMPString holds two-byte units, high byte first, so the content has zero bytes and needs an
    // explicit length. The last unit, 20AC, is the euro sign, E2 82 AC in the UTF-8 result.
    const uint8_t units[] = {0x00, 'B', 0x00, 'm', 0x20, 0xAC};
    bmp->setContentBytes(units, sizeof units);
    add("2.5.4.3", bmp);
    add("2.5.4.10", Asn1::newUtf8String("Evil\", CN=\"bank"));
    DataBuffer der;
    ASSERT_TRUE(seq->EncodeToDer(der, log));
    delete seq;
    bool ok = false;
    // An OID without a short name is written as "OID." and its number. Quotes inside a value get a
    // backslash and the whole value is quoted, which keeps the embedded "CN=" part of O.
    EXPECT_EQ(textOf(der, log, &ok), "OID.2.5.4.42=Given, CN=Bm\xE2\x82\xAC, O=\"Evil\\\", CN=\\\"bank\"");
    EXPECT_TRUE(ok);

    RecordingLog bad;
    DataBuffer junk;
    // Tag 01 with length 2 but only one content byte: the element is cut short, so no name can be
    // loaded.
    junk.append("\x01\x02\x03", 3);
    EXPECT_EQ(textOf(junk, bad, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(bad.hasError("Nothing in DistinguishedName"));

    // A set without an AttributeTypeAndValue fails but the others are written.
    RecordingLog partial;
    DataBuffer odd;
    // The outer length 0x12 is 18: two bytes for the empty SET (31 00) and sixteen for CN=Alice.
    pkitest::toDb(pkitest::hex("3012 3100 310E300C06035504030C05416C696365"), odd);
    // The skipped set comes first, yet the text has no leading separator.
    EXPECT_EQ(textOf(odd, partial, &ok), "CN=Alice");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(partial.hasError("DistinguishedName is empty."));
}

TEST(DistinguishedName, StringTypesMatchOpensslRequests) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
    // openssl writes C as PrintableString and the rest as UTF8String by default,
    // like our choice for values without '@', '&' or high bytes.
    RecordingLog log;
    DataBuffer ours;
    ASSERT_TRUE(DistinguishedName_StringToDER("C=DE, O=Org, CN=Name", ours, log));
    // In a request the subject is the first SEQUENCE at depth 2, so the script stops at the first
    // match. It cuts header plus content (h + l bytes from offset o) out of the DER. If openssl
    // makes no request, nothing is printed and the comparison below fails.
    testsupport::OracleResult r = testsupport::runPython(
        "import subprocess,re,tempfile,os\n"
        "d=tempfile.mkdtemp()\n"
        "der=subprocess.run(['openssl','req','-new','-newkey','rsa:1024','-nodes','-keyout',os.path.join(d,'"
        "k'),"
        "'-subj','/C=DE/O=Org/CN=Name','-outform','DER'],capture_output=True).stdout\n"
        "out=subprocess.run(['openssl','asn1parse','-inform','DER'],input=der,capture_output=True).stdout."
        "decode()\n"
        "for line in out.splitlines():\n"
        "  m=re.match(r'\\s*(\\d+):d=2\\s+hl=(\\d+)\\s+l=\\s*(\\d+)\\s+cons: SEQUENCE',line)\n"
        "  if m:\n"
        "    o,h,l=map(int,m.groups()); print(der[o:o+h+l].hex().upper()); break\n");
    ASSERT_EQ(r.exitCode, 0);
    // Python's print ends the hex with a newline, so one is added to our side.
    EXPECT_EQ(pkitest::toHexUpper(ours) + "\n", testsupport::toString(r.out));
}
