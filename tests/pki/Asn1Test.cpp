// The second DER tree: decoding tables, builders, readers, byte-exact round
// trips of openssl-made DER, the item structure against openssl asn1parse,
// the reader from the ASN.1 XML form, and hostile inputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "pki/AsnItem.h"
#include "pubkey/mp_int.h"
#include "runtime/ClsXml.h"
#include "runtime/LogNull.h"
#include "tests/support/PkiTestSupport.h"

using pkitest::hex;
using pkitest::RecordingLog;

namespace {

// Exercises the Asn1 tree in both directions: bytes are decoded and encoded again, and builders,
// path readers and the XML reader are held against fixed bytes, openssl or Python. Most tests go
// through two helpers, decode from hex text to a tree and encode from a tree to uppercase hex.
// Trees come back as raw pointers that the test owns. Deleting a root frees the items below it, so
// a child fetched from a tree must be used before its root goes and is not deleted by itself.
Asn1 *decode(const std::string &hexText, RecordingLog &log) {
    std::vector<uint8_t> b = hex(hexText);
    return Asn1::DecodeToAsn(b.empty() ? nullptr : b.data(), static_cast<uint32_t>(b.size()), log);
}

// A null tree or a refused encoding gives the word FAIL instead of stopping the test. It cannot
// equal any hex text, so callers can compare the result directly and still see the failure.
std::string encode(const Asn1 *a) {
    DataBuffer out;
    LogNull log;
    if (a == nullptr || !a->EncodeToDer(out, log)) return "FAIL";
    return pkitest::toHexUpper(out);
}

}  // namespace

TEST(Asn1, DecodeFailuresAndTheirMessages) {
    // Each row breaks at another stage of the header. 04 05 01 02 declares five content bytes and
    // holds two; 04 03 declares three and holds none. 02 85 asks for five length bytes where four
    // is the limit, and 30 84 00 00 ends inside its four. 1F 81 ends inside a multi-byte tag,
    // while 1F 1F completes tag 31 and ends where the length should start.
    struct Case {
        const char *der;
        const char *error;
    } cases[] = {
        {"04 05 01 02", "premature end of BER encoding (F2)"},
        {"04 03", "premature end of BER encoding (E)"},
        {"02 85 01 02 03 04 05", "ASN.1 length cannot be more than 4 bytes in definite long-form."},
        {"1F 81 80 80 80 01", "cannot parse BER tag > 4 octets"},
        {"1F 81", "premature end of BER encoding (B)"},
        {"1F 1F", "premature end of BER encoding (C)"},
        {"30 84 00 00", "premature end of BER encoding (D)"},
        {"05", "invalid length passed to BER decoder"},
        {"00 01", "error in BER encoding: tag is zero but length is not."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.der);
        RecordingLog log;
        EXPECT_EQ(decode(c.der, log), nullptr);
        EXPECT_TRUE(log.hasError(c.error)) << log.errors;
    }
    RecordingLog log;
    // The first row again, now for the numbers logged beside the error: five bytes declared, two
    // left after the header.
    EXPECT_EQ(decode("04 05 01 02", log), nullptr);
    EXPECT_TRUE(log.hasData("length=5"));
    EXPECT_TRUE(log.hasData("numBytesLeft=2"));
    EXPECT_EQ(Asn1::DecodeToAsn(nullptr, 4, log), nullptr);
    EXPECT_TRUE(log.hasError("null reference passed to BER decoder"));
    // An end-of-contents marker standing alone is not an item.
    EXPECT_EQ(decode("00 00", log), nullptr);
}

TEST(Asn1, DecodesAndReencodes) {
    // The encoder writes definite lengths whatever the input used: 30 80 02 01 05 00 00 loses its
    // end marker and becomes 30 03 02 01 05. In 30 04 02 01 05 FF the lone FF inside the SEQUENCE
    // makes no item, so it is dropped and the length is recomputed as 3. The constructed OCTET
    // STRING keeps its two pieces as separate children, 4 + 3 = 7 content bytes.
    struct Case {
        const char *der;
        int children;
        const char *reencoded;
    } cases[] = {
        {"30 00", 0, "3000"},
        {"30 80 02 01 05 00 00", 1, "3003020105"},
        {"30 04 02 01 05 FF", 1, "3003020105"},
        {"30 03 02 01 05 FF FF", 1, "3003020105"},  // bytes after the item are ignored
        {"A0 03 02 01 01", 1, "A003020101"},
        {"9F 81 48 01 07", 0, "9F814801 07"},
        {"24 80 04 02 AA BB 04 01 CC 00 00", 2, "24070402AABB0401CC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.der);
        RecordingLog log;
        Asn1 *a = decode(c.der, log);
        ASSERT_NE(a, nullptr) << log.errors;
        EXPECT_EQ(a->numSubItems(), c.children);
        // The expected text may hold spaces, so it goes through bytes and back to match the plain
        // form that encode returns.
        std::vector<uint8_t> want = hex(c.reencoded);
        EXPECT_EQ(encode(a), pkitest::toHexUpper(want.data(), want.size()));
        delete a;
    }
    RecordingLog log;
    Asn1 *a = decode("30 00", log);
    // An empty SEQUENCE has no child list at all. The walk function further down relies on this to
    // tell it from an indefinite item, whose length is 0 as well.
    EXPECT_FALSE(a->hasChildList());
    delete a;

    // The consumed count covers an indefinite item with its end marker.
    std::vector<uint8_t> b = hex("30 80 02 01 05 00 00");
    ExtPtrArray list;
    // Without ownership the list would not free the decoded items when it goes out of scope.
    list.setOwnsObjects(true);
    uint32_t consumed = 0;
    EXPECT_TRUE(Asn1::decodeItems(b.data(), 7, list, 0, consumed, log));
    // Two header bytes, three for the INTEGER and two for the end marker.
    EXPECT_EQ(consumed, 7u);
}

TEST(Asn1, Builders) {
    // The items are built while the table is filled, and the loop deletes each one after encoding
    // it. INTEGERs take a 00 in front when the top bit is set, since they would otherwise read as
    // negative: 127 is 7F but 128 is 00 80. Zeros already in the input stay, so 00 01 keeps both
    // bytes. The first content byte of a BIT STRING counts its unused bits, here 0. In 2.999 the
    // first two arcs merge to 2 * 40 + 999 = 1079 = 8 * 128 + 55, written 88 37.
    struct Case {
        Asn1 *item;
        const char *der;
    } cases[] = {
        {Asn1::newIntegerU32(0), "020100"},
        {Asn1::newIntegerU32(127), "02017F"},
        {Asn1::newIntegerU32(128), "02020080"},
        {Asn1::newIntegerU32(255), "020200FF"},
        {Asn1::newIntegerU32(256), "02020100"},
        {Asn1::newIntegerU32(0x7FFFFFFF), "02047FFFFFFF"},
        {Asn1::newIntegerFromBytes(hex("80 01").data(), 2), "0203008001"},
        {Asn1::newIntegerFromBytes(hex("00 01").data(), 2), "02020001"},
        {Asn1::newBitString(nullptr, 0), "0300"},
        {Asn1::newBitString(hex("AB").data(), 1), "030200AB"},
        {Asn1::newOid("1.2.840.113549"), "06062A864886F70D"},
        {Asn1::newOid("2.5.4.3"), "0603550403"},
        {Asn1::newOid(" 2.999 "), "06028837"},
        {Asn1::newOid("1.2"), "06012A"},
        {Asn1::newNull(), "0500"},
        {Asn1::newBoolean(true), "0101FF"},
        {Asn1::newBoolean(false), "010100"},
        {Asn1::newOctetString(nullptr, 0), "0400"},
        {Asn1::newPrintableString("US"), "13025553"},
        {Asn1::newUtf8String(nullptr), "0C00"},
        {Asn1::newIa5String("a@b"), "1603614062"},
        {Asn1::newT61String("x"), "140178"},
        {Asn1::newUtcTime("140321120000Z"), "170D3134303332313132303030305A"},
        {Asn1::newContextSpecificConstructed(0), "A000"},
        {Asn1::newContextSpecificPrimitive(1, nullptr), "8100"},
        {Asn1::newSet(), "3100"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.der);
        std::vector<uint8_t> want = hex(c.der);
        EXPECT_EQ(encode(c.item), pkitest::toHexUpper(want.data(), want.size()));
        delete c.item;
    }
    // Bad object identifier texts give no item.
    for (const char *bad : {"", "1", "3.1", "1.40", "1..2", "1.2.", "a.b", "1.2.-3", "1.2.99999999999"})
        EXPECT_EQ(Asn1::newOid(bad), nullptr) << bad;
    // Each added arc is valid alone and takes five base-128 bytes, so 110 of them need 550 bytes.
    // It is the overall size that is refused here.
    std::string longOid = "1.2";
    for (int i = 0; i < 110; i++) longOid += ".4294967295";
    EXPECT_EQ(Asn1::newOid(longOid.c_str()), nullptr);
    // An INTEGER needs at least one content byte, unlike the BIT STRING and OCTET STRING above,
    // which may be built from nothing.
    EXPECT_EQ(Asn1::newIntegerFromBytes(nullptr, 0), nullptr);

    // A context-specific primitive keeps its content (inline or buffered).
    DataBuffer *content = DataBuffer::createNewObject();
    content->append("hello", 5);
    // The buffer is handed over to the item here, so the test deletes cs and not content.
    Asn1 *cs = Asn1::newContextSpecificPrimitive(2, content);
    EXPECT_EQ(encode(cs), "820568656C6C6F");
    delete cs;

    // Empty text still gives a complete UTCTime, but its digits are not known in advance. Only the
    // shape is checked: twelve digits as YYMMDDHHMMSS and a final Z make 13 bytes.
    Asn1 *now = Asn1::newUtcTime("");
    DataBuffer nowBytes;
    now->getContent(nowBytes);
    EXPECT_EQ(nowBytes.getSize(), 13u);
    EXPECT_EQ(nowBytes.lastByte(), 'Z');
    delete now;
}

TEST(Asn1, TagsAndLengthsOnTheWire) {
    DataBuffer out;
    // Lengths above 127 start with 80 plus the count of length bytes, and the count is kept
    // minimal: 200 is 81 C8, 256 is 82 01 00, and the last two values need three and four bytes.
    // Each call appends to the same buffer.
    Asn1::writeDerLength(200, out);
    Asn1::writeDerLength(256, out);
    Asn1::writeDerLength(0x123456, out);
    Asn1::writeDerLength(0x12345678, out);
    EXPECT_EQ(pkitest::toHexUpper(out),
              "81C88201008312345684"
              "12345678");
    Asn1 *a = Asn1::createNewObject();
    // Tags up to 30 fit in the low five bits of the first byte, so 31 is the first to need the
    // long form: 1F, then the tag. Below, 200 = 1 * 128 + 72 takes two tag bytes, 81 48. The
    // closing 00 is the length of an item without content.
    a->setHeader(0, true, 31);
    EXPECT_EQ(encode(a), "1F1F00");
    a->setHeader(2, true, 200);
    EXPECT_EQ(encode(a), "9F814800");
    delete a;
}

TEST(Asn1, Readers) {
    RecordingLog log;
    // The byte reader drops the leading 00 in some rows and keeps it in others: 00 FF 80 loses it,
    // 00 80 and 00 FF 7F do not. The 32-bit and mp_int readers must give the same number either
    // way, so each row lists the raw bytes and the value separately.
    struct Unsigned {
        const char *content;
        const char *bytes;
        bool fits;  // in 32 bits
        uint32_t u32;
    } cases[] = {
        {"00 FF 80", "FF80", true, 0xFF80},
        {"00 80", "0080", true, 0x80},
        {"00 FF 7F", "00FF7F", true, 0xFF7F},
        {"00 FF FF FF FF", "FFFFFFFF", true, 0xFFFFFFFF},
        {"00 00 00 01 02 03 04", "00000001020304", true, 0x01020304},  // zero bytes in front do not count
        // Too wide for 32 bits: refused, never cut to the low bits.
        {"01 02 03 04 05", "0102030405", false, 0},
        {"2A 86 48 86 F7 0D", "2A864886F70D", false, 0},
    };
    for (const Unsigned &c : cases) {
        std::vector<uint8_t> bytes = hex(c.content);
        std::vector<uint8_t> der = hex("02");
        // One length byte is enough because every content in the table is far shorter than 128
        // bytes.
        der.push_back(static_cast<uint8_t>(bytes.size()));
        der.insert(der.end(), bytes.begin(), bytes.end());
        Asn1 *a = Asn1::DecodeToAsn(der.data(), static_cast<uint32_t>(der.size()), log);
        ASSERT_NE(a, nullptr);
        DataBuffer u;
        a->getUnsignedBytes(u);
        EXPECT_EQ(pkitest::toHexUpper(u), c.bytes) << c.content;
        // Starts at a value no row expects, which shows that a refused read writes too: rows that
        // do not fit end with 0, not 7.
        uint32_t v = 7;
        EXPECT_EQ(a->getAsU32(v), c.fits) << c.content;
        EXPECT_EQ(v, c.u32) << c.content;
        mp_int m;
        EXPECT_TRUE(a->getAsMpInt(m)) << c.content;
        DataBuffer back;
        mp_int::toUnsignedBin(&m, back);
        // The mp_int output has no zeros in front while u may have some, so they are stripped from
        // a copy before the comparison. The loop leaves the last byte, so a zero value would not
        // become empty.
        DataBuffer minimal;
        minimal.appendDb(u);
        while (minimal.getSize() > 1 && minimal.getData()[0] == 0) minimal.removeChunk(0, 1);
        EXPECT_EQ(pkitest::toHexUpper(back), pkitest::toHexUpper(minimal)) << c.content;
        StringBuffer b64;
        EXPECT_TRUE(a->getKeyPartBase64(b64, log));
        delete a;
    }

    Asn1 *seq = decode("30 0F 06 03 55 04 03 04 02 AA BB 30 04 06 02 88 37", log);
    ASSERT_NE(seq, nullptr);
    StringBuffer oid;
    // Each path character is a child position counted from 1, one character per level. "31" is
    // therefore the first child of the third item, the OID inside the inner SEQUENCE.
    EXPECT_TRUE(seq->getOidAtPath("1", oid));
    EXPECT_STREQ(oid.getString(), "2.5.4.3");
    EXPECT_TRUE(seq->getOidAtPath("31", oid));
    EXPECT_STREQ(oid.getString(), "2.999");
    // The ways a path can miss: "2" finds an OCTET STRING where an OID is wanted, "0" lies before
    // the first position, "4" lies past the third and last child, and "11" tries to go below a
    // primitive item.
    EXPECT_FALSE(seq->getOidAtPath("2", oid));
    EXPECT_FALSE(seq->getOidAtPath("0", oid));
    EXPECT_FALSE(seq->getOidAtPath("4", oid));
    EXPECT_FALSE(seq->getOidAtPath("11", oid));
    DataBuffer octets;
    EXPECT_TRUE(seq->getOctetsAtPath("2", octets));
    EXPECT_EQ(pkitest::toHexUpper(octets), "AABB");
    // An empty path names the starting item itself. Note that getSubItem counts from 0, unlike the
    // path text, so index 2 is the third child.
    EXPECT_EQ(seq->getItemAtPath(""), seq);
    EXPECT_TRUE(seq->getSubItem(2)->isSequence());
    uint32_t u = 7;
    EXPECT_FALSE(seq->getSubItemU32(9, u));
    delete seq;

    // An arc beyond 32 bits would read as a different identifier: refused.
    Asn1 *big = decode("06 07 55 04 90 80 80 80 03", log);
    ASSERT_NE(big, nullptr);
    // The last arc is 16 * 2^28 + 3 = 2^32 + 3. Cut to 32 bits it would be 3, and the text would
    // wrongly read 2.5.4.3. Decoding succeeds; it is the conversion to text that fails.
    EXPECT_FALSE(big->getOidString(oid));
    delete big;

    // An INTEGER without content is accepted by the decoder, so every reader of its value has to
    // refuse it by itself.
    Asn1 *empty = decode("02 00", log);
    ASSERT_NE(empty, nullptr);
    RecordingLog keyLog;
    StringBuffer b64;
    EXPECT_FALSE(empty->getKeyPartBase64(b64, keyLog));
    EXPECT_TRUE(keyLog.hasError("key part length is zero."));
    EXPECT_FALSE(empty->getUnsignedBase64(b64));
    EXPECT_FALSE(empty->getAsU32(u));
    delete empty;
}

TEST(Asn1, EncoderRefusesInconsistentItems) {
    RecordingLog log;
    Asn1 *a = Asn1::createNewObject();
    a->setHeader(0, true, 4);
    a->setContentBytes(reinterpret_cast<const uint8_t *>("12345"), 5);
    DataBuffer out;
    EXPECT_TRUE(a->EncodeToDer(out, log));
    // A content buffer shorter than the length: "Length disagreement".
    Asn1 *b = Asn1::newContextSpecificPrimitive(0, nullptr);
    DataBuffer *five = DataBuffer::createNewObject();
    five->append("12345", 5);
    delete b;
    b = Asn1::newContextSpecificPrimitive(0, five);
    // The item holds this very buffer, not a copy. Shortening it after the item was built leaves a
    // recorded length of 5 with only four bytes behind it.
    five->shorten(1);
    out.clear();
    EXPECT_FALSE(b->EncodeToDer(out, log));
    EXPECT_TRUE(log.hasError("Length disagreement"));
    delete a;
    delete b;
}

TEST(Asn1, RoundTripsOpensslDerByteForByte) {
    for (const char *name : {"cert_serial00.der", "cert_gentime.der", "cert_bmp.der", "cert_utf8.der",
                             "cert_multirdn.der", "cert_san_dns.der", "cert_v1.der", "chain.p7b",
                             "cms_signed.der", "cms_enveloped.der", "key_pkcs1.der", "key_pkcs8.der"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> der = pkitest::fixture(name);
        RecordingLog log;
        Asn1 *a = Asn1::DecodeToAsn(der.data(), static_cast<uint32_t>(der.size()), log);
        ASSERT_NE(a, nullptr) << log.errors;
        // Equality can hold only for files that are already in definite form, since the encoder
        // would rewrite an indefinite length.
        EXPECT_EQ(encode(a), pkitest::toHexUpper(der.data(), der.size()));
        delete a;
    }
}

namespace {

// Lists the tree in preorder, parent before children, as depth:kind:length. For 30 03 02 01 05 the
// result is "0:c16:3" and "1:p2:1". Context-specific tags get the prefix "cont" so that [2] is not
// mistaken for an INTEGER. An item with children but a stored length of 0 was indefinite and is
// shown as "inf", the word openssl uses.
void walk(const Asn1 *a, int depth, std::vector<std::string> &out) {
    std::string kind =
        a->getClass() == 2 ? "cont" + std::to_string(a->getTag()) : std::to_string(a->getTag());
    std::string len = !a->isPrimitive() && a->getLength() == 0 && a->hasChildList()
                          ? "inf"
                          : std::to_string(a->getLength());
    out.push_back(std::to_string(depth) + ":" + (a->isPrimitive() ? "p" : "c") + kind + ":" + len);
    for (int i = 0; i < a->numSubItems(); i++) walk(a->getSubItem(i), depth + 1, out);
}

int tagNumber(const std::string &name) {
    static const std::pair<const char *, int> kMap[] = {
        {"BOOLEAN", 1},  {"INTEGER", 2},          {"BIT STRING", 3},  {"OCTET STRING", 4},
        {"NULL", 5},     {"OBJECT", 6},           {"UTF8STRING", 12}, {"SEQUENCE", 16},
        {"SET", 17},     {"PRINTABLESTRING", 19}, {"T61STRING", 20},  {"IA5STRING", 22},
        {"UTCTIME", 23}, {"GENERALIZEDTIME", 24}, {"BMPSTRING", 30},
    };
    for (const auto &e : kMap)
        if (name == e.first) return e.second;
    // A name missing from the table becomes -1, which no decoded tag equals, so it shows up as a
    // mismatch instead of passing unnoticed.
    return -1;
}

}  // namespace

TEST(Asn1, ItemStructureMatchesOpensslAsn1parse) {
    if (!testsupport::haveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
    for (const char *name : {"cert_serial00.der", "cert_bmp.der", "chain.p7b", "cms_signed.der",
                             "cms_signed_ber.der", "cms_enveloped.der", "key_pkcs8.der"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> der = pkitest::fixture(name);
        std::vector<std::string> expected;
        for (const pkitest::Asn1ParseLine &e : pkitest::asn1parse(der)) {
            // For context-specific items openssl prints the tag in brackets, as in "cont [ 0 ]".
            // Stepping over the bracket lets atoi skip the space and read the number.
            std::string kind = e.name == "cont" ? "cont" + std::to_string(std::atoi(e.rest.c_str() + 1))
                                                : std::to_string(tagNumber(e.name));
            expected.push_back(std::to_string(e.depth) + ":" + (e.constructed ? "c" : "p") + kind + ":" +
                               e.length);
        }
        ASSERT_FALSE(expected.empty());
        RecordingLog log;
        Asn1 *a = Asn1::DecodeToAsn(der.data(), static_cast<uint32_t>(der.size()), log);
        ASSERT_NE(a, nullptr);
        std::vector<std::string> ours;
        walk(a, 0, ours);
        // Does not stop the test on a difference, so that the loop below can still name the first
        // item that differs. The loop then ends, because one extra or lost item would shift all
        // those after it.
        EXPECT_EQ(ours.size(), expected.size());
        for (size_t i = 0; i < ours.size() && i < expected.size(); i++) {
            if (ours[i] != expected[i]) {
                ADD_FAILURE() << "item " << i << ": " << ours[i] << " vs " << expected[i];
                break;
            }
        }
        delete a;
    }
}

TEST(Asn1, HostileInputNeverCrashes) {
    // Deep nesting: a nested level past the bound fails the whole decode.
    std::vector<uint8_t> deep;
    // Writes 100000 SEQUENCE headers of indefinite length with no end markers. A decoder that
    // recursed without a bound would go one call deeper for every two bytes of input.
    for (int i = 0; i < 100000; i++) {
        deep.push_back(0x30);
        deep.push_back(0x80);
    }
    RecordingLog log;
    Asn1 *a = Asn1::DecodeToAsn(deep.data(), static_cast<uint32_t>(deep.size()), log);
    EXPECT_TRUE(log.hasError("ASN.1 nesting is too deep."));
    EXPECT_EQ(a, nullptr);
    delete a;
    // A hand-built deep tree is freed without recursion.
    Asn1 *root = Asn1::newSequence();
    Asn1 *cur = root;
    for (int i = 0; i < 200000; i++) {
        Asn1 *c = Asn1::newSequence();
        // The parent owns the new child from here on, so deleting root is enough to release the
        // whole chain.
        ASSERT_TRUE(cur->appendSubItem(c));
        cur = c;
    }
    DataBuffer out;
    // The encoder has to give up on such depth as well, since a tree built by hand never passed
    // the decoder's check.
    EXPECT_FALSE(root->EncodeToDer(out, log));
    delete root;

    bool sanitized = std::getenv("VELBRIN_SANITIZED") != nullptr;
    for (const char *name : {"cms_signed_ber.der", "chain.p7b"}) {
        std::vector<uint8_t> der = pkitest::fixture(name);
        // Tries prefixes of each file, from one byte up to one short of the whole. With
        // VELBRIN_SANITIZED set only every fifth length is taken, which cuts the number of
        // decodes.
        for (size_t n = 1; n < der.size(); n += sanitized ? 5 : 1) {
            LogNull quiet;
            Asn1 *t = Asn1::DecodeToAsn(der.data(), static_cast<uint32_t>(n), quiet);
            // Some prefixes may still decode. Their trees go through the encoder too, and its
            // result is ignored because the test only asks that both calls return.
            if (t != nullptr) {
                DataBuffer enc;
                t->EncodeToDer(enc, quiet);
                delete t;
            }
        }
    }
}

TEST(Asn1, FromXmlForm) {
    // INTEGER text is hexadecimal and gets the same 00 in front as in the builders: 80 becomes 02
    // 02 00 80. Only the "1" row gives a true BOOLEAN; "yes" reads as false. Universal tag 30, a
    // BMPString, comes back as a UTF8String. An unsupported element gives no item at the top, but
    // inside a set it is left out and the set remains, here empty. For one bit in one byte the
    // unused count is 8 - 1 = 7, hence 03 02 07 80.
    struct Case {
        const char *xml;
        const char *der;  // "" for no item
    } cases[] = {
        {"<sequence><set><sequence><oid>2.5.4.3</oid><printable>Alice</printable></sequence></set></"
         "sequence>",
         "30103 10E300C0603550403130541 6C696365"},
        {"<int>00FF</int>", "020200FF"},
        {"<int>80</int>", "02020080"},
        {"<int></int>", ""},
        {"<bool>1</bool>", "0101FF"},
        {"<bool>0</bool>", "010100"},
        {"<bool>yes</bool>", "010100"},
        {"<universal tag=\"30\" constructed=\"0\">AEEAQg==</universal>", "0C024142"},
        {"<universal tag=\"26\" constructed=\"0\">QUI=</universal>", ""},
        {"<relativeOid>1.2</relativeOid>", ""},
        {"<set><universal tag=\"26\" constructed=\"0\">QUI=</universal></set>", "3100"},
        {"<contextSpecific tag=\"0\" constructed=\"1\"><int>01</int></contextSpecific>", "A003020101"},
        {"<contextSpecific tag=\"2\" constructed=\"0\">YS5leGFtcGxl</contextSpecific>",
         "8209612E6578616D706C65"},
        {"<null />", "0500"},
        {"<octets>qrvM</octets>", "0403AABBCC"},
        {"<ia5>a&amp;b</ia5>", "1603612662"},
        {"<utctime>140321120000Z</utctime>", "170D3134303332313132303030305A"},
        // Bits are read as the form writes them: hexadecimal, with the bit count.
        {"<bits n=\"1\">80</bits>", "03020780"},
        {"<bits n=\"16\">ABCD</bits>", "030300ABCD"},
        {"<unknown>1</unknown>", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        ClsXml doc;
        RecordingLog log;
        ASSERT_TRUE(doc.loadXml(c.xml, false, log));
        Asn1 *a = Asn1::fromXml(doc, log);
        std::vector<uint8_t> want = hex(c.der);
        if (want.empty()) {
            EXPECT_EQ(a, nullptr);
        } else {
            EXPECT_EQ(encode(a), pkitest::toHexUpper(want.data(), want.size()));
        }
        delete a;
    }
}

TEST(Asn1, FromXmlGivesBackTheNamesOfCertificates) {
    // DER -> XML form -> Asn1 -> DER returns the Name bytes exactly.
    for (const char *name : {"cert_serial00.der", "cert_bmp.der", "cert_utf8.der", "cert_multirdn.der"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> der = pkitest::fixture(name);
        RecordingLog log;
        Asn1 *cert = Asn1::DecodeToAsn(der.data(), static_cast<uint32_t>(der.size()), log);
        ASSERT_NE(cert, nullptr);
        // Child 1 is the signed part of the certificate, and its fourth child is the issuer, after
        // version, serial number and signature algorithm. A certificate without the version item
        // would have its issuer at position 3.
        Asn1 *issuer = cert->getItemAtPath("14");
        ASSERT_NE(issuer, nullptr);
        // Encoded before cert is deleted, because issuer points into that tree.
        std::string issuerDer = encode(issuer);
        delete cert;

        DataBuffer db;
        pkitest::toDb(der, db);
        StringBuffer xml;
        ASSERT_TRUE(der_to_xml(db, false, true, xml, nullptr, log));
        ClsXml doc;
        ASSERT_TRUE(doc.loadXml(xml.getString(), false, log));
        XString ignored;
        // Moves doc itself to the issuer, and fromXml then starts from there. The index counts
        // only sequence elements, from 0: version and serial number are not sequences, so the
        // signature algorithm is 0 and the issuer is 1.
        ASSERT_TRUE(doc.VelbrinXmlPath("sequence|sequence[1]|$", ignored, log));
        Asn1 *back = Asn1::fromXml(doc, log);
        std::string got = encode(back);
        delete back;
        if (std::string(name) == "cert_bmp.der") {
            // BMPString values come back as UTF8String (same text).
            EXPECT_NE(got, issuerDer);
            // FAIL would also differ from issuerDer, so this makes sure that a SEQUENCE really
            // came back.
            EXPECT_EQ(got.substr(0, 2), "30");
        } else {
            EXPECT_EQ(got, issuerDer);
        }
    }
}

TEST(Asn1, ObjectIdentifierTextAgainstPython) {
    if (!testsupport::haveProgram("python3")) GTEST_SKIP() << "python3 not installed";
    // Python writes random identifiers (with arcs up to 2^32 - 1) as dotted
    // text and as DER by its own base-128 rule; both decoders and the text
    // encoder must agree with it.
    testsupport::OracleResult r = testsupport::runPython(
        "import random\n"
        "random.seed(7)\n"
        "def b128(v):\n"
        "  out=[v&0x7f]; v>>=7\n"
        "  while v: out.append(0x80|(v&0x7f)); v>>=7\n"
        "  return bytes(reversed(out))\n"
        "for i in range(300):\n"
        "  a=random.choice([0,1,2]); b=random.randrange(40) if a<2 else "
        "random.choice([0,39,40,999,2**32-81])\n"
        "  arcs=[a,b]+[random.choice([0,1,127,128,16383,16384,2**21,2**28,2**32-1,random.randrange(2**32)])"
        " for _ in range(random.randrange(0,8))]\n"
        "  body=b128(40*a+b)+b''.join(b128(x) for x in arcs[2:])\n"
        "  print('.'.join(map(str,arcs)), (bytes([6,len(body)])+body).hex().upper())\n");
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(testsupport::toString(r.out));
    std::string dotted, derHex;
    int n = 0;
    while (lines >> dotted >> derHex) {
        SCOPED_TRACE(dotted);
        n++;
        // The first two arcs are packed as 40 * a + b. With a = 2 the largest b in the script is
        // 2^32 - 81, giving 80 + 2^32 - 81 = 2^32 - 1, the most that 32 bits hold. At most seven
        // more arcs follow, so the body has no more than 40 bytes and the script's single length
        // byte is valid.
        Asn1 *built = Asn1::newOid(dotted.c_str());
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(encode(built), derHex);
        delete built;
        std::vector<uint8_t> der = hex(derHex);
        LogNull log;
        Asn1 *a = Asn1::DecodeToAsn(der.data(), static_cast<uint32_t>(der.size()), log);
        ASSERT_NE(a, nullptr);
        StringBuffer text;
        EXPECT_TRUE(a->getOidString(text));
        EXPECT_EQ(text.getString(), dotted);
        delete a;
        AsnItem *item = decodeAsn(der.data(), static_cast<uint32_t>(der.size()), log);
        ASSERT_NE(item, nullptr);
        StringBuffer text2;
        item->getOidString(text2);
        EXPECT_EQ(text2.getString(), dotted);
        DataBuffer back;
        EXPECT_TRUE(item->encodeDer(back));
        EXPECT_EQ(pkitest::toHexUpper(back), derHex);
        delete item;
    }
    // Without this count, empty or cut output from the script would let the test pass with few or
    // no comparisons.
    EXPECT_EQ(n, 300);
}

// Nesting up to the bound decodes to the full tree; one level more fails the
// decode, in the indefinite form (which once went on with the deeper items
// lifted into the level above) as in the definite form.
TEST(Asn1, NestingPastTheDepthBoundFails) {
    // Builds from the inside out: starts with INTEGER 5 and wraps it once per level. The
    // indefinite form needs no sizes, just a header in front and an end marker behind. The
    // definite form has to measure what it wraps and choose one, two or three length bytes: 3
    // bytes inside give 30 03, 128 give 30 81 80. Two size bytes are enough for the 3000 levels
    // used below, at most 4 bytes each, or about 12000 in total.
    auto nested = [](int levels, bool indefinite) {
        std::vector<uint8_t> b = {0x02, 0x01, 0x05};
        for (int i = 0; i < levels; ++i) {
            if (indefinite) {
                b.insert(b.begin(), {0x30, 0x80});
                b.insert(b.end(), {0x00, 0x00});
            } else {
                const size_t n = b.size();
                std::vector<uint8_t> head = {0x30};
                if (n < 128) {
                    head.push_back(static_cast<uint8_t>(n));
                } else if (n < 256) {
                    head.insert(head.end(), {0x81, static_cast<uint8_t>(n)});
                } else {
                    head.insert(head.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
                }
                b.insert(b.begin(), head.begin(), head.end());
            }
        }
        return b;
    };
    // The INTEGER sits at level levels + 1: 999 SEQUENCEs are within the bound.
    const int within = Asn1::kMaxDepth - 1;
    for (bool indefinite : {true, false}) {
        SCOPED_TRACE(indefinite ? "indefinite" : "definite");
        for (int levels : {within, within + 1, within + 2, 3000}) {
            SCOPED_TRACE(levels);
            std::vector<uint8_t> b = nested(levels, indefinite);
            RecordingLog log;
            // Held by a smart pointer because a failing ASSERT returns from the test at once and
            // would skip a delete at the end.
            std::unique_ptr<Asn1> a(Asn1::DecodeToAsn(b.data(), static_cast<uint32_t>(b.size()), log));
            if (levels > within) {
                EXPECT_EQ(a, nullptr);
                EXPECT_TRUE(log.hasError("ASN.1 nesting is too deep."));
                // The list decoder must report the failure too, and not return true with a partial
                // list.
                ExtPtrArray list;
                list.setOwnsObjects(true);
                uint32_t consumed = 0;
                EXPECT_FALSE(
                    Asn1::decodeItems(b.data(), static_cast<uint32_t>(b.size()), list, 0, consumed, log));
                continue;
            }
            ASSERT_NE(a, nullptr) << log.errors;
            const Asn1 *cur = a.get();
            int depth = 1;
            // Follows the chain while each level has exactly one child. Items lifted into a higher
            // level would give it more than one child, ending the loop early with a depth that is
            // too small.
            while (cur->numSubItems() == 1 && cur->isSequence()) {
                cur = cur->getSubItem(0);
                ++depth;
            }
            EXPECT_EQ(depth, levels + 1);
            EXPECT_TRUE(cur->isInteger());
        }
    }
}
