// The decoded DER node, its lenient BER decoder, the DER encoder and the ASN.1
// XML form: byte-level tables, refusals, the side table, hostile inputs, and
// the element structure against openssl asn1parse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/RawText.h"
#include "core/StringBuffer.h"
#include "pki/AsnItem.h"
#include "pki/Oid.h"
#include "runtime/ClsXml.h"
#include "runtime/LogNull.h"
#include "tests/support/PkiTestSupport.h"

using pkitest::hex;
using pkitest::RecordingLog;

namespace {

// The ok flag decides how expect is used: compared for equality with the whole XML when true,
// looked up among the logged errors when false.
struct XmlCase {
    const char *der;
    bool ok;
    const char *expect;  // the XML, or a logged error
};

// Copies the output text into xml even when der_to_xml refuses the input, so a caller has to check
// the return value before relying on xml. The default firstOnly ends the top level after its first
// constructed item.
bool xmlOf(const std::vector<uint8_t> &der, std::string &xml, RecordingLog &log, bool firstOnly = true,
           ExtPtrArray *side = nullptr) {
    DataBuffer db;
    pkitest::toDb(der, db);
    StringBuffer out;
    bool ok = der_to_xml(db, false, firstOnly, out, side, log);
    xml = out.getString();
    return ok;
}

// The presence of the variable counts, not its value: setting it to 0 still turns this on. It
// widens the stride of the truncation and bit-flip loops.
bool sanitized() {
    return std::getenv("VELBRIN_SANITIZED") != nullptr;
}

}  // namespace

// Some rows worked through: 03 03 06 AA 80 holds 16 bits of which 6 are unused, so n is 10. In 06
// 02 88 37 the two octets give 8 * 128 + 55 = 1079, and 1079 - 80 = 999 under first arc 2. The
// constructed octet string 24 80 joins AA BB and CC before the base64 step, so its segments leave
// no trace in the XML.
TEST(AsnItemXml, DecodesToTheXmlForm) {
    // Acceptance does not imply strict DER: a primitive SEQUENCE (10 01 00) comes out as octets,
    // and two items side by side gain an enclosing sequence. In the refused identifier the last
    // arc 90 80 80 80 03 is 16 * 2^28 + 3 = 2^32 + 3; cut to 32 bits it would become 3 and the
    // value would pass for 2.5.4.3.
    const XmlCase cases[] = {
        {"30 00", true, "<sequence />"},
        {"30 80 00 00", true, "<sequence />"},
        {"01 01 01", true, "<bool>1</bool>"},
        {"01 01 FF", true, "<bool>1</bool>"},
        {"01 01 00", true, "<bool>0</bool>"},
        {"01 02 00 00", false, "Invalid ASN.1 - cannot decode boolean."},
        {"02 00", false, "Invalid ASN.1 - cannot decode integer."},
        {"03 01 00", false, "Invalid ASN.1 - cannot decode bit string."},
        {"03 02 07 80", true, "<bits n=\"1\">80</bits>"},
        {"03 03 06 AA 80", true, "<bits n=\"10\">AA80</bits>"},
        {"06 03 2A 86 48", true, "<oid>1.2.840</oid>"},
        {"06 02 88 37", true, "<oid>2.999</oid>"},
        {"0D 03 01 81 00", true, "<relativeOid>1.128</relativeOid>"},
        {"9F 1F 01 00", true, "<contextSpecific tag=\"31\" constructed=\"0\">AA==\r\n</contextSpecific>"},
        {"1F 81 80 80 80 01", false, "cannot parse BER tag > 4 octets"},
        {"04 85 01 02 03 04 05", false,
         "ASN.1 length should not be more than 4 bytes in definite long-form."},
        {"24 80 04 02 AA BB 04 01 CC 00 00", true, "<octets>qrvM\r\n</octets>"},
        {"24 07 04 02 AA BB 04 01 CC", true, "<octets>qrvM\r\n</octets>"},
        {"13 02 41 42", true, "<printable>AB</printable>"},
        {"0C 03 E2 82 AC", true, "<utf8>\xE2\x82\xAC</utf8>"},
        {"0C 01 80", false, "invalid count"},
        {"10 01 00", true, "<octets>AA==\r\n</octets>"},
        {"30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00", true,
         "<sequence><oid>1.2.840.113549.1.1.1</oid><null /></sequence>"},
        {"A0 03 02 01 02", true,
         "<contextSpecific tag=\"0\" constructed=\"1\"><int>02</int></contextSpecific>"},
        {"80 01 05", true, "<contextSpecific tag=\"0\" constructed=\"0\">BQ==\r\n</contextSpecific>"},
        {"80 00", true, "<contextSpecific tag=\"0\" constructed=\"0\" />"},
        {"02 02 00 80", true, "<int>0080</int>"},
        {"02 01 FF", true, "<int>FF</int>"},
        {"18 0F 32 30 35 30 30 31 30 31 30 30 30 30 30 30 5A", true,
         "<universal tag=\"24\" constructed=\"0\">MjA1MDAxMDEwMDAwMDBa\r\n</universal>"},
        {"1E 04 00 41 00 42", true, "<universal tag=\"30\" constructed=\"0\">AEEAQg==\r\n</universal>"},
        {"16 05 61 3C 62 26 63", true, "<ia5>a&lt;b&amp;c</ia5>"},
        {"17 0D 31 34 30 33 32 31 31 32 30 30 30 30 5A", true, "<utctime>140321120000Z</utctime>"},
        {"05 00 05 00", true, "<sequence><null /><null /></sequence>"},
        {"31 06 02 01 01 02 01 02", true, "<set><int>01</int><int>02</int></set>"},
        {"04 00", true, "<octets />"},
        // A constructed form of a type with an element of its own keeps its children.
        {"21 03 01 01 FF", true, "<universal tag=\"1\" constructed=\"1\"><bool>1</bool></universal>"},
        // Characters beyond U+FFFF survive as one character.
        {"0C 04 F0 9F 98 80", true, "<utf8>\xF0\x9F\x98\x80</utf8>"},
        // Refused: overlong forms, a zero byte in a text, an arc beyond 32 bits.
        {"0C 02 C0 AF", false, "Invalid ASN.1 - cannot decode UTF-8 string."},
        {"0C 03 ED A0 80", false, "Invalid ASN.1 - cannot decode UTF-8 string."},
        {"0C 01 00", false, "Invalid ASN.1 - cannot decode UTF-8 string."},
        {"13 03 61 00 62", false, "Invalid ASN.1 - string holds a zero byte."},
        {"16 03 61 00 62", false, "Invalid ASN.1 - string holds a zero byte."},
        {"06 07 55 04 90 80 80 80 03", false, "Invalid ASN.1 - cannot decode object identifier."},
        {"", false, "Failed to decode DER -- number of bytes in DER is zero."},
        {"30 05 02 01", false, "ASN data length exceeds remaining number of bytes available."},
    };
    for (const XmlCase &c : cases) {
        SCOPED_TRACE(c.der);
        // A new log for each row, so that an error left by an earlier row cannot satisfy the check
        // of a later one.
        RecordingLog log;
        std::string xml;
        bool ok = xmlOf(hex(c.der), xml, log);
        EXPECT_EQ(ok, c.ok) << log.errors;
        if (c.ok)
            EXPECT_EQ(xml, c.expect);
        else
            EXPECT_TRUE(log.hasError(c.expect)) << log.errors;
    }
}

// A logged error is not the same as a refusal: the primitive SEQUENCE is reported through the
// error channel, yet the call returns true.
TEST(AsnItemXml, LogsTheRepairsAndTheLengthMessage) {
    RecordingLog log;
    std::string xml;
    EXPECT_TRUE(xmlOf(hex("10 01 00"), xml, log));
    EXPECT_TRUE(log.hasError("Found primitive SEQUENCE or SETOF in ASN.1!"));

    RecordingLog log2;
    EXPECT_FALSE(xmlOf(hex("04 85 01 02 03 04 05"), xml, log2));
    // Searching for the whole text as one string also proves that the lines follow each other
    // directly and in this order, which separate lookups would not show.
    EXPECT_NE(
        log2.errors.find("ASN.1 length should not be more than 4 bytes in definite long-form.\n"
                         "This error typically occurs when trying to decode data that is not ASN.1\n"
                         "A common cause is when decrypting ASN.1 data with an invalid password,\n"
                         "which results in garbage data. An attempt is made to decode the garbage bytes\n"
                         "as ASN.1, and this error occurs...\n"),
        std::string::npos);
    EXPECT_TRUE(log2.hasError("Failed to parse ASN.1 header."));
}

// With firstOnly set, the level ends after the first constructed item, here the empty SEQUENCE 30
// 00, and the second one is not decoded.
TEST(AsnItemXml, TopLevelItemsAndFirstOnly) {
    RecordingLog log;
    std::string xml;
    EXPECT_TRUE(xmlOf(hex("30 00 30 03 02 01 07"), xml, log, true));
    EXPECT_EQ(xml, "<sequence />");
    // Without firstOnly both items are kept. An XML document needs a single root, so they get an
    // outer sequence element that has no counterpart in the bytes.
    EXPECT_TRUE(xmlOf(hex("30 00 30 03 02 01 07"), xml, log, false));
    EXPECT_EQ(xml, "<sequence><sequence /><sequence><int>07</int></sequence></sequence>");
    // Primitive items never stop the level.
    EXPECT_TRUE(xmlOf(hex("05 00 02 01 01 30 00 05 00"), xml, log, true));
    // The NULL and the INTEGER are passed over, the SEQUENCE ends the level, and the last 05 00 is
    // therefore absent. The outer element is added here too, since three items were decoded.
    EXPECT_EQ(xml, "<sequence><null /><int>01</int><sequence /></sequence>");
}

// Covers both ways a caller learns of truncation: the abort flag of decodeAsnItems and the
// optional last argument of der_to_xml. The header 30 05 announces five content bytes while two
// remain.
TEST(AsnItemXml, TruncationRaisesAbortAndKeepsThePartialTree) {
    std::vector<uint8_t> der = hex("30 05 02 01");
    bool abort = false;
    uint32_t consumed = 0;
    RecordingLog log;
    ExtPtrArray *list = decodeAsnItems(der.data(), 4, false, 1, true, abort, consumed, log);
    // Truncation still yields a list, which the caller has to delete. It is empty because the
    // SEQUENCE that overran the input was not added.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getSize(), 0);
    EXPECT_TRUE(abort);
    EXPECT_TRUE(log.hasData("inlen=4"));
    delete list;

    // A partial tree below the top: the enclosing levels log the abort.
    RecordingLog log2;
    DataBuffer db;
    // The outer length is right: 02 01 05 takes three bytes and 30 03 04 05 AA five, eight
    // together. The fault sits one level down, where the octet string announces five bytes and has
    // one.
    pkitest::toDb(hex("30 08 02 01 05 30 03 04 05 AA"), db);
    StringBuffer out;
    bool aborted = false;
    // The return value is true in spite of the cut, so a caller that needs complete input must
    // pass the flag and test it.
    EXPECT_TRUE(der_to_xml(db, false, true, out, nullptr, log2, &aborted));
    EXPECT_TRUE(aborted);
    // The inner SEQUENCE survives as an empty element: its own header was sound, and just the
    // octet string inside it was dropped.
    EXPECT_STREQ(out.getString(), "<sequence><int>05</int><sequence /></sequence>");
    EXPECT_TRUE(log2.hasInfo("Abort ASN.1 processing..."));
    EXPECT_TRUE(log2.hasData("recursiveDepth=2"));
}

// Runs the same bytes through both modes: an INTEGER that decodes, followed by a header whose tag
// number takes too many octets.
TEST(AsnItemXml, FailHardDropsEverythingOnABadHeader) {
    std::vector<uint8_t> der = hex("30 06 02 01 05 1F 81 80 80 80 01");
    // The content is three bytes of INTEGER plus six of bad header. With length 9 the SEQUENCE
    // covers both exactly, so the tag is what stops the decoder and not a length that runs past
    // the end.
    der[1] = 9;
    for (bool failHard : {false, true}) {
        bool abort = false;
        uint32_t consumed = 0;
        LogNull log;
        ExtPtrArray *list = decodeAsnItems(der.data(), static_cast<uint32_t>(der.size()), failHard, 1, false,
                                           abort, consumed, log);
        if (failHard) {
            // In this mode the INTEGER decoded before the bad header is lost as well: the result
            // is null, not a shorter tree.
            EXPECT_EQ(list, nullptr);
        } else {
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->getSize(), 1);
            AsnItem *seq = static_cast<AsnItem *>(list->elementAt(0));
            // The lenient mode keeps what came before the bad header, here the INTEGER.
            EXPECT_EQ(seq->numSubItems(), 1);
        }
        // Also reached with a null list in the failHard pass, where delete does nothing.
        delete list;
    }
}

TEST(AsnItemXml, LongOctetStringsInlineOrInTheSideTable) {
    // 144 octets inline: base64 in lines of 80, 80 and 32 characters.
    std::vector<uint8_t> der = hex("04 81 90");
    // 0x90 is 144, too large for the one-byte length form that ends at 127, hence the three header
    // bytes in front of the content.
    der.resize(3 + 144, 0x5A);
    RecordingLog log;
    std::string xml;
    ASSERT_TRUE(xmlOf(der, xml, log));
    // Strips the start tag of 8 characters and the end tag of 9, leaving the base64 text with its
    // line breaks.
    std::string b64 = xml.substr(8, xml.size() - 8 - 9);
    // 144 octets make 48 groups of four characters, 192 in all, plus three CRLF pairs. The breaks
    // sit at 80, at 80 + 2 + 80 = 162 and at 164 + 32 = 196; the last line is ended by one too.
    ASSERT_EQ(b64.size(), 192u + 6u);
    EXPECT_EQ(b64.substr(80, 2), "\r\n");
    EXPECT_EQ(b64.substr(162, 2), "\r\n");
    EXPECT_EQ(b64.substr(196, 2), "\r\n");

    // 256 and 257 stand on either side of the limit for inline content: 256 octets stay in the
    // XML, 257 move to the side table. 70000 adds a length field of three octets.
    for (uint32_t n : {256u, 257u, 70000u}) {
        SCOPED_TRACE(n);
        DataBuffer content;
        // The pattern steps through all 256 byte values before it repeats, so lost, shifted or cut
        // content would not compare equal.
        for (uint32_t i = 0; i < n; i++) content.appendChar(static_cast<uint8_t>(i * 7));
        AsnItem item;
        item.setOctets(content.getData(), n);
        DataBuffer enc;
        ASSERT_TRUE(item.encodeDer(enc));
        ExtPtrArray side;
        // The array has to free the buffers that der_to_xml puts into it; nothing else in this
        // test deletes them.
        side.setOwnsObjects(true);
        StringBuffer out;
        ASSERT_TRUE(der_to_xml(enc, false, true, out, &side, log));
        if (n == 256) {
            EXPECT_EQ(side.getSize(), 0);
            EXPECT_TRUE(out.beginsWith("<octets>"));
        } else {
            // The element text is the index of the content in the side table, so XML and table are
            // only usable together.
            EXPECT_STREQ(out.getString(), "<octets src=\"ext\">0</octets>");
            ASSERT_EQ(side.getSize(), 1);
            EXPECT_TRUE(static_cast<DataBuffer *>(side.elementAt(0))->equals(content));
        }
    }
}

TEST(AsnItemEncode, WritesDer) {
    // Checks the result of encodeDer against expectOk and returns the output as hex. Callers that
    // expect a refusal ignore the returned text; the check inside is their whole test.
    auto enc = [](const AsnItem &item, bool expectOk = true) {
        DataBuffer out;
        EXPECT_EQ(item.encodeDer(out), expectOk);
        return pkitest::toHexUpper(out);
    };
    {
        AsnItem set;
        set.setSequence();
        // Null children turn the item into an empty SET, which accepts elements like any other
        // constructed item.
        set.takeSet(nullptr);
        AsnItem *five = AsnItem::createNew();
        AsnItem *three = AsnItem::createNew();
        uint8_t v5 = 5, v3 = 3;
        five->setInteger(&v5, 1);
        three->setInteger(&v3, 1);
        // Appended as 5 then 3 but written as 3 then 5: DER orders the elements of a SET OF by
        // their encodings, and the encoder sorts when it writes.
        set.appendSubItem(five);
        set.appendSubItem(three);
        EXPECT_EQ(enc(set), "3106020103020105");
        set.appendNull();
        // A NULL beside two INTEGERs is refused by the encoder, although appending it went
        // through.
        enc(set, false);
    }
    {
        // SET OF order: the shorter element compares as if padded with zeros.
        AsnItem set;
        set.takeSet(nullptr);
        uint8_t a[] = {0x01, 0x00}, b[] = {0x01};
        // The longer element goes in first, so the expected output, with 04 01 01 in front of 04
        // 02 01 00, can come only from sorting.
        set.appendOctets(a, 2);
        set.appendOctets(b, 1);
        EXPECT_EQ(enc(set), "310704010104020100");
    }
    {
        uint8_t *bits = allocBytes(10);
        // takeBits wants one byte per bit. Ten alternating bits pack to 10101010 10 and six bits
        // of padding, that is AA 80 with an unused count of 06. The test does not free the buffer
        // once it is handed over.
        for (int i = 0; i < 10; i++) bits[i] = (i % 2 == 0) ? 1 : 0;
        AsnItem item;
        item.takeBits(bits, 10);
        EXPECT_EQ(enc(item), "030306AA80");
        item.takeBits(nullptr, 0);
        // Without bits the content is still one octet, the unused count 00.
        EXPECT_EQ(enc(item), "030100");
    }
    {
        AsnItem item;
        // The three sizes step through the long length forms, each with the fewest octets that
        // hold the value: 200 is C8, 300 is 01 2C and 70000 is 01 11 70.
        std::vector<uint8_t> data(200, 0x11);
        item.setOctets(data.data(), 200);
        EXPECT_EQ(enc(item).substr(0, 6), "0481C8");
        data.resize(300, 0x22);
        item.setOctets(data.data(), 300);
        EXPECT_EQ(enc(item).substr(0, 8), "0482012C");
        data.resize(70000, 0x22);
        item.setOctets(data.data(), 70000);
        EXPECT_EQ(enc(item).substr(0, 10), "0483011170");
    }
    {
        AsnItem item;
        // X.690 packs the first two arcs into one number, 40 * first + second, so the first may be
        // at most 2 and the second must stay below 40 unless the first is 2. For 2.100 that gives
        // 180 = 128 + 52, written 81 34; a single arc cannot be packed and is refused.
        const uint32_t bad1[] = {3, 1}, bad2[] = {1, 40}, good[] = {2, 100},
                       rsa[] = {1, 2, 840, 113549, 1, 1, 1};
        item.setOidArcs(bad1, 2);
        enc(item, false);
        item.setOidArcs(bad2, 2);
        enc(item, false);
        item.setOidArcs(good, 2);
        EXPECT_EQ(enc(item), "06028134");
        item.setOidArcs(rsa, 7);
        EXPECT_EQ(enc(item), "06092A864886F70D010101");
        const uint32_t one[] = {1};
        item.setOidArcs(one, 1);
        enc(item, false);
    }
    {
        AsnItem item;
        item.setBool(true);
        // TRUE is written as FF, the one value DER allows, while the decoder also takes 01.
        EXPECT_EQ(enc(item), "0101FF");
        item.setBool(false);
        EXPECT_EQ(enc(item), "010100");
        item.setNull();
        EXPECT_EQ(enc(item), "0500");
        uint16_t *units = reinterpret_cast<uint16_t *>(allocBytes(10));
        // The last two units are a surrogate pair and must become one character of four bytes, not
        // two of three. The content is 1 + 2 + 3 + 4 = 10 bytes, the 0A in the expected length.
        const uint16_t src[] = {0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00};
        std::memcpy(units, src, sizeof src);
        item.takeUtf8(units, 5);
        EXPECT_EQ(enc(item), "0C0A41C3A9E282ACF09F9880");
        item.setPrimitive(2, 2, nullptr, 0);  // a tagged item is outside the encoder's scope
        enc(item, false);
    }
}

TEST(AsnItemEncode, SettersAndBuilding) {
    AsnItem item;
    uint8_t abc[] = {'a', 'b', 'c'};
    item.setPrintable(abc, 3);
    EXPECT_EQ(item.getTag(), 19u);
    EXPECT_EQ(item.getLength(), 3u);
    item.setIa5(nullptr, 5);  // a count with no source leaves the item as it was
    EXPECT_EQ(item.getTag(), 19u);
    item.setInteger(nullptr, 5);  // the integer setter makes an item without content
    EXPECT_EQ(item.getTag(), 2u);
    EXPECT_EQ(item.getLength(), 0u);
    EXPECT_FALSE(item.appendNull());  // primitive: nothing to append to

    item.setSequence();
    Oid oid;
    // An Oid without arcs is refused and leaves no child behind, as the count of two further down
    // confirms.
    EXPECT_FALSE(item.appendOid(oid));
    const uint32_t arcs[] = {2, 5, 4, 3};
    oid.setArcs(arcs, 4);
    EXPECT_TRUE(item.appendOid(oid));
    EXPECT_TRUE(item.appendNull());
    EXPECT_EQ(item.numSubItems(), 2);
    // An index one past the last child gives null.
    EXPECT_EQ(item.getSubItem(2), nullptr);
    StringBuffer text;
    item.getSubItem(0)->getOidString(text);
    EXPECT_STREQ(text.getString(), "2.5.4.3");
    text.clear();
    item.getSubItem(1)->getOidString(text);
    // An item of another type yields this fixed text, so a caller cannot take an empty result as
    // the sign of a wrong type.
    EXPECT_STREQ(text.getString(), "NOT AN OID");
    DataBuffer out;
    EXPECT_TRUE(item.encodeDer(out));
    EXPECT_EQ(pkitest::toHexUpper(out), "300706035504030500");
}

// Byte equality can be asked for because DER has a single encoding for each value. Files with
// tagged items would not do, since the encoder refuses those.
TEST(AsnItemEncode, RoundTripsAKeyOfUniversalItems) {
    // A PKCS#1 key and the PKCS#8 wrapper are universal types only.
    for (const char *name : {"key_pkcs1.der", "key_pkcs8.der"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> der = pkitest::fixture(name);
        ASSERT_FALSE(der.empty());
        LogNull log;
        AsnItem *item = decodeAsn(der.data(), static_cast<uint32_t>(der.size()), log);
        ASSERT_NE(item, nullptr);
        DataBuffer out;
        EXPECT_TRUE(item->encodeDer(out));
        EXPECT_EQ(pkitest::toHexUpper(out), pkitest::toHexUpper(der.data(), der.size()));
        delete item;
    }
}

TEST(AsnItemXml, DeepNestingIsBounded) {
    RecordingLog log;
    std::string xml;
    // 100,000 nested indefinite SEQUENCEs: refused cleanly, no stack exhaustion.
    std::vector<uint8_t> deep;
    // Each pair opens a level and none is closed. The depth check must therefore act on the way
    // down, before the decoder can notice that the end markers are missing.
    for (int i = 0; i < 100000; i++) {
        deep.push_back(0x30);
        deep.push_back(0x80);
    }
    EXPECT_FALSE(xmlOf(deep, xml, log));
    EXPECT_TRUE(log.hasError("ASN.1 nesting is too deep."));

    // Right at the bound (the innermost content is the last level) it still decodes.
    std::vector<uint8_t> ok;
    // One level fewer than kMaxDepth is opened, because the empty content of the innermost
    // SEQUENCE counts as a level of its own.
    for (int i = 0; i < AsnItem::kMaxDepth - 1; i++) {
        ok.push_back(0x30);
        ok.push_back(0x80);
    }
    // One end marker of two zero bytes for each level opened above.
    for (int i = 0; i < AsnItem::kMaxDepth - 1; i++) {
        ok.push_back(0);
        ok.push_back(0);
    }
    RecordingLog log2;
    EXPECT_TRUE(xmlOf(ok, xml, log2)) << log2.errors;
    EXPECT_EQ(xml.find("<sequence>"), 0u);

    // A hand-built tree deeper than the bound is refused by the writers and
    // freed without recursion.
    AsnItem *root = AsnItem::createNew();
    root->setSequence();
    AsnItem *cur = root;
    for (int i = 0; i < 200000; i++) {
        AsnItem *c = AsnItem::createNew();
        c->setSequence();
        // Appending does not look at depth, so a tree of any height can be built and the writers
        // have to check the bound themselves.
        ASSERT_TRUE(cur->appendSubItem(c));
        cur = c;
    }
    DataBuffer out;
    EXPECT_FALSE(root->encodeDer(out));
    StringBuffer sb;
    EXPECT_FALSE(AsnItem::toXml(root, sb, nullptr));
    // Deleting the root releases the whole chain of 200,001 items; a destructor that called itself
    // for each level could run out of stack here.
    delete root;
}

TEST(AsnItemXml, TruncatedAndFlippedFixturesNeverCrash) {
    const char *names[] = {"cert_serial00.der", "cert_bmp.der", "chain.p7b", "cms_signed_ber.der",
                           "key_pkcs8.der"};
    // Seven shares no factor with eight, so even the wider stride goes through all eight bit
    // positions in the flip loop.
    size_t step = sanitized() ? 7 : 1;
    for (const char *name : names) {
        std::vector<uint8_t> der = pkitest::fixture(name);
        ASSERT_FALSE(der.empty()) << name;
        // Starts at one byte, since empty input has its own refusal in the table above.
        for (size_t n = 1; n < der.size(); n += step) {
            LogNull log;
            DataBuffer db;
            db.append(der.data(), static_cast<uint32_t>(n));
            StringBuffer out;
            bool aborted = false;
            // The name test picks the two cert_ files, the ones with an underscore at index 4. For
            // these, a cut that still decodes must be reported as aborted; for the others it is
            // enough that the call returns.
            if (der_to_xml(db, false, true, out, nullptr, log, &aborted) && n < der.size() &&
                name[0] == 'c' && name[4] == '_')
                EXPECT_TRUE(aborted) << name << " cut at " << n;
        }
        std::vector<uint8_t> flipped = der;
        for (size_t i = 0; i < der.size(); i += step) {
            // One bit is flipped, and put back at the end of the pass, so each decoding sees
            // exactly one damaged byte. The result is ignored because a flip may leave valid
            // input.
            flipped[i] ^= static_cast<uint8_t>(1u << (i % 8));
            LogNull log;
            DataBuffer db;
            pkitest::toDb(flipped, db);
            StringBuffer out;
            der_to_xml(db, false, true, out, nullptr, log);
            flipped[i] = der[i];
        }
    }
}

namespace {

// Pre-order element names of a document, with their depth.
void walk(ClsXml &node, int depth, std::vector<std::string> &out) {
    // The element name comes from the serialised start tag.
    StringBuffer xml;
    node.getXml(xml);
    std::string s = xml.getString();
    size_t start = s.find('<') + 1;
    // A serialised document may begin with an XML declaration; its question mark sends the search
    // on to the next tag.
    if (s.compare(start, 1, "?") == 0) start = s.find('<', start) + 1;
    // The name ends at a space, a slash or a closing bracket, whichever comes first, which covers
    // forms such as <null />, <int> and <bits n="1">.
    size_t end = s.find_first_of(" />", start);
    out.push_back(std::to_string(depth) + ":" + s.substr(start, end - start));
    int n = node.get_NumChildren();
    for (int i = 0; i < n; i++) {
        // The caller owns the object getChild returns and deletes it once its subtree has been
        // walked.
        ClsXml *c = node.getChild(i);
        walk(*c, depth + 1, out);
        delete c;
    }
}

// Translates a type name printed by openssl into the element name of the XML form. Types without
// an element of their own, such as BMPSTRING, map to universal.
std::string elementOf(const std::string &asn1parseName) {
    static const std::pair<const char *, const char *> kMap[] = {
        {"SEQUENCE", "sequence"},   {"SET", "set"},
        {"INTEGER", "int"},         {"OBJECT", "oid"},
        {"NULL", "null"},           {"BIT STRING", "bits"},
        {"OCTET STRING", "octets"}, {"PRINTABLESTRING", "printable"},
        {"UTF8STRING", "utf8"},     {"IA5STRING", "ia5"},
        {"UTCTIME", "utctime"},     {"BOOLEAN", "bool"},
        {"T61STRING", "t61"},       {"GENERALIZEDTIME", "universal"},
        {"BMPSTRING", "universal"},
    };
    // Matched by prefix because openssl prints the tag number after the word, which the comparison
    // leaves out.
    if (asn1parseName.rfind("cont", 0) == 0) return "contextSpecific";
    for (const auto &e : kMap)
        if (asn1parseName == e.first) return e.second;
    // An unknown name is passed on with a question mark, so the lists differ and the failure
    // output shows which type lacks an entry.
    return "?" + asn1parseName;
}

}  // namespace

TEST(AsnItemXml, ElementStructureMatchesOpensslAsn1parse) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
    const char *names[] = {"cert_serial00.der", "cert_gentime.der",  "cert_bmp.der", "cert_utf8.der",
                           "cert_multirdn.der", "cert_san_dns.der",  "cert_v1.der",  "chain.p7b",
                           "cms_signed.der",    "cms_enveloped.der", "key_pkcs8.der"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> der = pkitest::fixture(name);
        std::vector<std::string> expected;
        for (const pkitest::Asn1ParseLine &e : pkitest::asn1parse(der))
            expected.push_back(std::to_string(e.depth) + ":" + elementOf(e.name));
        // Guards against a parser run without output, which would otherwise show up as a confusing
        // difference between the lists.
        ASSERT_FALSE(expected.empty());
        std::string xml;
        RecordingLog log;
        ASSERT_TRUE(xmlOf(der, xml, log)) << log.errors;
        ClsXml doc;
        ASSERT_TRUE(doc.loadXml(xml.c_str(), false, log));
        std::vector<std::string> ours;
        walk(doc, 0, ours);
        // Compares depth, name and order of the elements, with the root at depth 0 on both sides;
        // values are left to the table test.
        EXPECT_EQ(ours, expected);
    }
}
