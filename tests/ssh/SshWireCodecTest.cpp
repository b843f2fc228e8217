// SSH data types: the encodings of RFC 4251 section 5 and its examples, reads
// with every bound that matters, and writers compared with Python's struct.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pubkey/Rsa2.h"
#include "pubkey/RsaKey.h"
#include "runtime/Logger.h"
#include "ssh/SshWireCodec.h"
#include "tests/support/Oracle.h"

namespace {

using testsupport::Bytes;

// Digits come out in lower case without separators, so the expected strings must be written the
// same way.
std::string hexOf(const DataBuffer &b) {
    return testsupport::toHex(b.getData(), b.getSize());
}

// Empties the target first, so a buffer used before ends up with just the decoded bytes.
// Upper-case digits are taken as well, which the key tests rely on.
DataBuffer *fromHex(const std::string &hex, DataBuffer &out) {
    out.clear();
    StringBuffer::hexToBytes(hex.c_str(), static_cast<uint32_t>(hex.size()), out);
    return &out;
}

// The result is copied into a std::string before the local buffer goes away.
std::string logText(Logger &log) {
    StringBuffer sb;
    log.getLastErrorText(sb);
    return sb.getString();
}

}  // namespace

// The writer drops leading zero bytes, then puts one 00 in front if the top bit of what is left is
// set, since an mpint is signed. So 000080 shrinks to 80 and grows to 0080, length 2, while 0100
// keeps both bytes. Zero in whatever width has an empty body.
TEST(SshWireCodec, MpintExamplesOfRfc4251AndEdges) {
    // Magnitudes as big-endian hex, and the mpint bytes expected.
    const struct {
        const char *magnitude;
        const char *encoded;
    } cases[] = {
        {"", "00000000"},
        {"00", "00000000"},
        {"000000", "00000000"},
        {"09a378f9b2e332a7", "0000000809a378f9b2e332a7"},
        {"80", "000000020080"},
        {"7f", "000000017f"},
        {"0100", "000000020100"},
        {"000080", "000000020080"},
        {"00007f", "000000017f"},
        {"deadbeef", "0000000500deadbeef"},
        {"ffffffffffffffff", "0000000900ffffffffffffffff"},
    };
    for (const auto &c : cases) {
        // Fresh buffers for each row, because the writers append to what the output already holds.
        DataBuffer mag, out;
        fromHex(c.magnitude, mag);
        sshPackMpintBytes(mag.getData(), mag.getSize(), out);
        EXPECT_EQ(hexOf(out), c.encoded) << c.magnitude;
    }
}

// The first element of the array is the number of words that follow, lowest word first. A null
// pointer and a count of 0 both encode as zero.
TEST(SshWireCodec, MpintFromWordArray) {
    const uint32_t zero[] = {0};
    // One word of four bytes, of which only 80 is significant. Its top bit then calls for a 00,
    // giving a body of two bytes.
    const uint32_t small[] = {1, 0x80};
    const uint32_t two[] = {2, 0xb2e332a7u, 0x09a378f9u};  // low word first
    // The count says three words but the upper two are zero, so the length must come from the
    // value and not from the count: one byte, 01.
    const uint32_t topZero[] = {3, 0x00000001u, 0x00000000u, 0x00000000u};
    // All eight bytes are significant and the top bit is set, so the body is nine bytes long.
    const uint32_t highBit[] = {2, 0x00000000u, 0x80000000u};
    const struct {
        const uint32_t *bn;
        const char *encoded;
    } cases[] = {
        {nullptr, "00000000"},   {zero, "00000000"},
        {small, "000000020080"}, {two, "0000000809a378f9b2e332a7"},
        {topZero, "0000000101"}, {highBit, "00000009008000000000000000"},
    };
    for (const auto &c : cases) {
        DataBuffer out;
        sshPackMpint(c.bn, out);
        EXPECT_EQ(hexOf(out), c.encoded);
    }
}

// All writers append to one buffer, so the expected text is their outputs in call order, and a
// writer that cleared or overwrote the buffer would spoil the pieces before it.
TEST(SshWireCodec, WritersOfFixedTypesAndStrings) {
    DataBuffer out;
    sshPackByte(0x14, out);
    sshPackBool(true, out);
    sshPackBool(false, out);
    sshPackUint32(0x29b7f4aa, out);
    sshPackUint64(0x0102030405060708ull, out);
    sshPackString("testing", out);
    // A null pointer is written like an empty string, as a zero length with no body.
    sshPackString(nullptr, out);
    sshPackString("", out);
    StringBuffer sb("zlib,none");
    sshPackSb(sb, out);
    DataBuffer bin;
    // A zero byte at the front shows that the length is taken from the buffer's size and not from
    // a terminator.
    bin.appendChar(0);
    bin.appendChar(0xff);
    sshPackBinString(bin, out);
    // This writer puts a length in front of the bytes, whereas sshParseBytes reads raw bytes with
    // no length.
    sshPackBytes("ab", 2, out);
    EXPECT_EQ(hexOf(out),
              "14"
              "01"
              "00"
              "29b7f4aa"
              "0102030405060708"
              "0000000774657374696e67"
              "00000000"
              "00000000"
              "000000097a6c69622c6e6f6e65"
              "0000000200ff"
              "000000026162");
}

// Each reader moves the position past its value only on success. A failed integer read sets the
// value to 0 and leaves the position alone, so a caller can tell where parsing stopped.
TEST(SshWireCodec, FixedTypeReadersAtTheirBounds) {
    DataBuffer in;
    fromHex("0002000000ff", in);
    uint32_t pos = 0;
    // A start value other than 0 shows that the read really stores the zero byte.
    uint8_t b = 9;
    bool flag = false;
    ASSERT_TRUE(sshParseByte(in, pos, b));
    EXPECT_EQ(b, 0);
    ASSERT_TRUE(sshParseBool(in, pos, flag));
    EXPECT_TRUE(flag);  // any non-zero byte is true
    uint32_t v = 123;
    // Three bytes left: the uint32 fails and leaves 0.
    pos = 3;
    EXPECT_FALSE(sshParseUint32(in, pos, v));
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(pos, 3u);
    pos = 2;
    // Bytes 2 to 5 are 00 00 00 ff, exactly the four needed, so a read that ends at the buffer's
    // end must pass.
    ASSERT_TRUE(sshParseUint32(in, pos, v));
    EXPECT_EQ(v, 0x000000ffu);
    EXPECT_EQ(pos, 6u);
    // The position now equals the size of 6, where not even one byte is left.
    EXPECT_FALSE(sshParseByte(in, pos, b));
    EXPECT_FALSE(sshParseBool(in, pos, flag));
    uint64_t w = 7;
    pos = 0;
    // Six bytes are two short of a uint64, and the 7 must be replaced by 0.
    EXPECT_FALSE(sshParseUint64(in, pos, w));
    EXPECT_EQ(w, 0u);
    DataBuffer eight;
    fromHex("8000000000000001", eight);
    pos = 0;
    ASSERT_TRUE(sshParseUint64(eight, pos, w));
    // The set top bit and the low 1 show that both halves are joined in the right order and
    // without sign extension.
    EXPECT_EQ(w, 0x8000000000000001ull);
    // A position past the end, even one that would wrap with the length added.
    pos = 0xFFFFFFFEu;
    // In 32 bits 0xFFFFFFFE + 4 wraps to 2, which is below the size of 8, so a check that adds
    // before comparing would let this read through.
    EXPECT_FALSE(sshParseUint32(eight, pos, v));
}

// The reader replaces the output rather than appending, and a failure empties it: the 7 put in
// beforehand is gone after the first call.
TEST(SshWireCodec, RawBytesReader) {
    DataBuffer in, out;
    fromHex("010203", in);
    uint32_t pos = 3;
    out.appendChar(7);
    EXPECT_FALSE(sshParseBytes(in, pos, 0, out));  // n = 0 at the very end fails
    EXPECT_EQ(out.getSize(), 0u);
    pos = 1;
    EXPECT_TRUE(sshParseBytes(in, pos, 0, out));  // n = 0 inside succeeds
    EXPECT_EQ(pos, 1u);
    // Only two bytes remain after position 1, so three are refused.
    EXPECT_FALSE(sshParseBytes(in, pos, 3, out));
    // 1 + 0xFFFFFFFF wraps to 0 in 32 bits, so the bound must hold without relying on that sum.
    EXPECT_FALSE(sshParseBytes(in, pos, 0xFFFFFFFFu, out));
    // This read gives 02 03, which also proves that the two failures before it did not move the
    // position.
    EXPECT_TRUE(sshParseBytes(in, pos, 2, out));
    EXPECT_EQ(hexOf(out), "0203");
    EXPECT_EQ(pos, 3u);
}

TEST(SshWireCodec, TextStringReader) {
    const struct {
        const char *hex;
        bool ok;
        const char *text;
        uint32_t endPos;
    } cases[] = {
        {"0000000774657374696e67", true, "testing", 11},
        {"00000000", true, "", 4},
        {"00000003610000", true, "a", 7},  // trailing zero bytes dropped from the text
        {"0000000461006200", true, "a", 8},
        {"0000000561", false, "", 4},  // body shorter than the length
        {"000000", false, "", 0},      // no room for the length
        {"", false, "", 0},
        {"0000fde9", false, "", 0},  // 65001: over the limit, position unchanged
        {"ffffffff61", false, "", 0},
    };
    for (const auto &c : cases) {
        DataBuffer in;
        fromHex(c.hex, in);
        uint32_t pos = 0;
        // Old content in the target shows that success replaces it and that failure leaves the
        // string empty.
        StringBuffer s("old");
        EXPECT_EQ(sshParseString(in, pos, s), c.ok) << c.hex;
        if (c.ok) {
            // The comparison ends at the first zero byte, so for the body 61 00 62 00 it sees just
            // "a", while the position still moves past all four body bytes to 8.
            EXPECT_STREQ(s.getString(), c.text) << c.hex;
            EXPECT_EQ(pos, c.endPos) << c.hex;
        } else {
            EXPECT_EQ(s.getSize(), 0u) << c.hex;
        }
    }
    // Exactly 65000 bytes are accepted.
    DataBuffer big;
    // The largest length allowed: 4 length bytes and 65000 of body end at 65004. One more is
    // refused in the table above.
    sshPackUint32(65000, big);
    big.appendCharN('x', 65000);
    uint32_t pos = 0;
    StringBuffer s;
    EXPECT_TRUE(sshParseString(big, pos, s));
    EXPECT_EQ(s.getSize(), 65000u);
    EXPECT_EQ(pos, 65004u);
}

TEST(SshWireCodec, XStringSkipsByteOrderMark) {
    DataBuffer in;
    // The first three bytes are the UTF-8 byte order mark. The escape \xBF ends there only because
    // g is not a hex digit; a letter from a to f would be drawn into it.
    sshPackString("\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F", in);
    sshPackString("plain", in);
    uint32_t pos = 0;
    XString x;
    ASSERT_TRUE(sshParseXString(in, pos, x));
    EXPECT_STREQ(x.getUtf8(), "gr\xC3\xBC\xC3\x9F");
    ASSERT_TRUE(sshParseXString(in, pos, x));
    EXPECT_STREQ(x.getUtf8(), "plain");
    // Nothing is left to read, and the failure must also clear the "plain" of the read before.
    EXPECT_FALSE(sshParseXString(in, pos, x));
    EXPECT_TRUE(x.isEmpty());
}

// The error number tells how far the reader got: 1 when the position is already at the end, 2 when
// fewer than four length bytes remain, 3 when the length is over the limit, 4 when the body is
// shorter than its length. The third row has length 0x05f5e101, or 100000001, with one byte behind
// it, and still gives 3, so the limit is checked before the body.
TEST(SshWireCodec, BinaryStringReaderLogsEachFailure) {
    const struct {
        const char *hex;
        uint32_t startPos;
        const char *error;
    } cases[] = {
        {"00", 1, "Error 1 parsing binary string"},
        {"000000", 0, "Error 2 parsing binary string"},
        {"05f5e10100", 0, "Error 3 parsing binary string"},  // 99,000,001
        {"0000000501020304", 0, "Error 4 parsing binary string"},
    };
    for (const auto &c : cases) {
        DataBuffer in, out;
        fromHex(c.hex, in);
        // Unlike the text and raw readers, this one leaves the output as it was when it fails,
        // which the single aa below confirms.
        out.appendChar(0xAA);
        uint32_t pos = c.startPos;
        Logger log;
        EXPECT_FALSE(sshParseBinaryString(in, pos, out, log)) << c.hex;
        EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
        EXPECT_EQ(hexOf(out), "aa");
    }
    // Success appends after what the buffer held; an empty string appends nothing.
    DataBuffer in, out;
    fromHex("00000002beef00000000", in);
    out.appendChar(0x11);
    uint32_t pos = 0;
    Logger log;
    ASSERT_TRUE(sshParseBinaryString(in, pos, out, log));
    ASSERT_TRUE(sshParseBinaryString(in, pos, out, log));
    EXPECT_EQ(hexOf(out), "11beef");
    // 4 + 2 bytes for the first string and 4 for the empty one.
    EXPECT_EQ(pos, 10u);
}

// The reader hands back the bare magnitude with leading zeros gone, whether they were a sign byte
// or padding. The body 80 without a sign byte would be -128 as a signed mpint but is read as 128.
TEST(SshWireCodec, MpintReaderTakesUnsignedMagnitude) {
    const struct {
        const char *hex;
        const char *magnitude;
    } cases[] = {
        {"00000000", ""},
        {"0000000100", ""},
        {"000000020080", "80"},
        {"0000000180", "80"},  // top bit set: not a sign
        {"0000000809a378f9b2e332a7", "09a378f9b2e332a7"},
        {"00000003000001", "01"},
    };
    for (const auto &c : cases) {
        DataBuffer in, out;
        fromHex(c.hex, in);
        uint32_t pos = 0;
        Logger log;
        ASSERT_TRUE(sshParseMpintBytes(in, pos, out, log)) << c.hex;
        EXPECT_EQ(hexOf(out), c.magnitude) << c.hex;
        EXPECT_EQ(pos, in.getSize());
    }
    DataBuffer in, out;
    // The length promises three bytes and one follows.
    fromHex("0000000301", in);
    uint32_t pos = 0;
    Logger log;
    EXPECT_FALSE(sshParseMpintBytes(in, pos, out, log));
}

// An empty list has no names at all, but once there is a comma, empty names count: "a,,b," has
// four. The reader also returns the whole list as text.
TEST(SshWireCodec, NameLists) {
    const struct {
        const char *list;
        std::vector<std::string> names;
    } cases[] = {
        {"", {}},
        {"zlib", {"zlib"}},
        {"zlib,none", {"zlib", "none"}},
        {"a,,b,", {"a", "", "b", ""}},
    };
    for (const auto &c : cases) {
        DataBuffer in;
        sshPackString(c.list, in);
        uint32_t pos = 0;
        ExtPtrArray names;
        names.setOwnsObjects(true);
        StringBuffer text;
        ASSERT_TRUE(sshParseNameList(in, pos, names, text)) << c.list;
        EXPECT_STREQ(text.getString(), c.list);
        // Must stop the test on a mismatch, or the loop below could index past the end of a
        // shorter array.
        ASSERT_EQ(names.getSize(), static_cast<int32_t>(c.names.size())) << c.list;
        for (size_t i = 0; i < c.names.size(); ++i) {
            // The array's elements are untyped; the reader stores each name as a StringBuffer.
            auto *sb = static_cast<StringBuffer *>(names.elementAt(static_cast<int32_t>(i)));
            EXPECT_EQ(std::string(sb->getString()), c.names[i]);
        }
    }
}

// Random values of every type written by the codec and by Python's struct
// module (with the mpint rule written out in Python) must give the same bytes,
// and the readers must take the values back.
TEST(SshWireCodec, WritersMatchPythonEncodings) {
    // Takes one "kind value" pair a line and prints the encoding of each as a line of hex. The raw
    // string literal keeps \n and \0 as escapes for Python to interpret.
    const char *script = R"PY(
import sys, struct
out = []
for line in sys.stdin.read().split('\n'):
    if not line: continue
    kind, value = line.split(' ', 1) if ' ' in line else (line, '')
    if kind == 'u32': b = struct.pack('>I', int(value))
    elif kind == 'u64': b = struct.pack('>Q', int(value))
    elif kind == 'str':
        s = bytes.fromhex(value); b = struct.pack('>I', len(s)) + s
    elif kind == 'mp':
        n = int(value, 16) if value else 0
        if n == 0: body = b''
        else:
            body = n.to_bytes((n.bit_length() + 7) // 8, 'big')
            if body[0] & 0x80: body = b'\0' + body
        b = struct.pack('>I', len(body)) + body
    out.append(b.hex())
print('\n'.join(out))
)PY";
    Bytes seed = testsupport::randomBytes(42, 4096);
    std::string input;
    std::vector<std::string> ours;
    size_t k = 0;
    // Cuts the next n bytes from the random pool as hex. The wrap at 4096 - 64 keeps k below 4032,
    // so the at most 36 bytes taken here, and the direct reads up to seed[k + 5], stay inside the
    // pool.
    auto next = [&](size_t n) {
        std::string h = testsupport::toHex(seed.data() + k, n);
        k = (k + n) % (seed.size() - 64);
        return h;
    };
    for (int i = 0; i < 60; ++i) {
        const uint32_t v32 =
            (static_cast<uint32_t>(seed[k]) << 24) | (seed[k + 1] << 16) | (seed[k + 2] << 8) | seed[k + 3];
        // The low half is at most 255 * 7919 = 2019345, which fits 32 bits, so it cannot disturb
        // v32 in the high half.
        const uint64_t v64 = (static_cast<uint64_t>(v32) << 32) | (seed[k + 5] * 7919u);
        DataBuffer o;
        sshPackUint32(v32, o);
        ours.push_back(hexOf(o));
        input += "u32 " + std::to_string(v32) + "\n";
        o.clear();
        sshPackUint64(v64, o);
        ours.push_back(hexOf(o));
        input += "u64 " + std::to_string(v64) + "\n";
        // Strings and magnitudes of varied lengths, some with leading zeros
        // or a set top bit.
        std::string s = next(static_cast<size_t>(i % 23));
        DataBuffer bin;
        fromHex(s, bin);
        o.clear();
        sshPackBinString(bin, o);
        ours.push_back(hexOf(o));
        input += "str " + s + "\n";
        // Each fifth magnitude gets two leading zero bytes. In round 0 nothing follows them, so
        // zero itself is covered, and round 37 gives an empty magnitude.
        std::string m = (i % 5 == 0 ? "0000" : "") + next(static_cast<size_t>(i % 37));
        DataBuffer mag;
        fromHex(m, mag);
        o.clear();
        sshPackMpintBytes(mag.getData(), mag.getSize(), o);
        ours.push_back(hexOf(o));
        input += "mp " + m + "\n";
        // Read back what was written.
        uint32_t pos = 0;
        DataBuffer back;
        Logger log;
        ASSERT_TRUE(sshParseMpintBytes(o, pos, back, log));
        // The value read back is packed again and compared with the first encoding, not with the
        // input, because the input's leading zeros are lost on the way.
        DataBuffer again;
        sshPackMpintBytes(back.getData(), back.getSize(), again);
        EXPECT_TRUE(again.equals(o));
    }
    auto r = testsupport::runPython(script, testsupport::toBytes(input));
    ASSERT_EQ(r.exitCode, 0);
    std::string expected = testsupport::toString(r.out);
    // One line for each encoding, in the order the input lines were added: four a round, 240 in
    // all. Python's print ends its last line too, so the texts can be compared whole.
    std::string mine;
    for (const auto &h : ours) mine += h + "\n";
    EXPECT_EQ(mine, expected);
}

namespace {

// A blob of a name and mpints given as big-endian hex magnitudes.
void keyBlob(const char *name, const std::vector<const char *> &numbers, DataBuffer &out) {
    // Lets one blob variable serve several cases in a row.
    out.clear();
    sshPackString(name, out);
    for (const char *hex : numbers) {
        DataBuffer be;
        fromHex(hex, be);
        sshPackMpintBytes(be.getData(), be.getSize(), out);
    }
}

// 40 bytes whose first is C3. The top bit is set, so its mpint needs a 00 in front and has a body
// of 41 bytes.
const char *const kModulus =
    "C3A1F00D5EEDBEEF0123456789ABCDEF0011223344556677FEDCBA98765432100F1E2D3C4B5A6978";

}  // namespace

// Public-key blobs to XML and back give the same bytes; the name decides the
// key type ("rsa" anywhere, in any case, is RSA); the exponent is reported
// and one wider than 32 bits is refused; too few numbers fail.
TEST(SshWireCodecKeys, PublicBlobsThroughXmlAndBack) {
    // The numbers stand in the order of the blob: e, N for RSA and p, q, g, y for DSA. A DSA key
    // reports exponent 0.
    struct Case {
        const char *name;
        std::vector<const char *> numbers;
        uint32_t type;
        uint32_t exponent;
    } cases[] = {
        {"ssh-rsa", {"010001", kModulus}, kSshKeyRsa, 65537},
        {"ssh-rsa", {"03", "80000000000000000000000000000001"}, kSshKeyRsa, 3},  // sign bytes
        {"ssh-dss", {kModulus, "F00D", "0102", "7F"}, kSshKeyDsa, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.numbers[1]);
        DataBuffer blob;
        keyBlob(c.name, c.numbers, blob);
        Logger log;
        StringBuffer xml;
        // Start values that no row expects, so both outputs must really be written.
        uint32_t type = 9, exponent = 9;
        ASSERT_TRUE(sshPublicBlobToKey(blob, xml, type, exponent, log)) << logText(log);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(exponent, c.exponent);
        EXPECT_TRUE(xml.beginsWith(c.type == kSshKeyRsa ? "<RSAKeyValue>" : "<DSAKeyValue>"))
            << xml.getString();
        // The private elements, D for RSA and X for DSA, must not appear in XML made from a public
        // blob.
        EXPECT_FALSE(xml.containsSubstring("<D>") || xml.containsSubstring("<X>"));
        DataBuffer again;
        ASSERT_TRUE(sshKeyXmlToPublicBlob(xml, again, log)) << logText(log);
        EXPECT_EQ(hexOf(again), hexOf(blob));
    }
    const struct {
        const char *name;
        uint32_t type;
    } names[] = {
        {"RSA-SHA2-256", kSshKeyRsa}, {"x-RsA", kSshKeyRsa}, {"ssh-dss", kSshKeyDsa}, {"other", kSshKeyDsa}};
    for (const auto &n : names) {
        DataBuffer blob;
        // Four numbers are enough for either type: DSA needs them all, and RSA succeeds with two
        // left over. So only the name decides the outcome.
        keyBlob(n.name, {"03", "05", "07", "0B"}, blob);
        Logger log;
        StringBuffer xml;
        uint32_t type = 9, exponent = 0;
        EXPECT_TRUE(sshPublicBlobToKey(blob, xml, type, exponent, log)) << n.name;
        EXPECT_EQ(type, n.type) << n.name;
    }
    DataBuffer blob;
    Logger log;
    StringBuffer xml;
    uint32_t type = 0, exponent = 0;
    keyBlob("ssh-dss", {kModulus, "F00D", "0102"}, blob);  // y missing
    EXPECT_FALSE(sshPublicBlobToKey(blob, xml, type, exponent, log));
    keyBlob("ssh-rsa", {"010001"}, blob);  // N missing
    EXPECT_FALSE(sshPublicBlobToKey(blob, xml, type, exponent, log));
    // This is 2^32 + 1. Cut to 32 bits it would pass as 1, so the width has to be checked before
    // the value is narrowed.
    keyBlob("ssh-rsa", {"0100000001", kModulus}, blob);  // e of 33 bits
    EXPECT_FALSE(sshPublicBlobToKey(blob, xml, type, exponent, log));
    EXPECT_NE(logText(log).find("RSA public exponent does not fit 32 bits."), std::string::npos);
    EXPECT_EQ(exponent, 0u);
}

// An XML text that is no key is refused without its text reaching the log;
// an RSA key of value zero has no blob.
TEST(SshWireCodecKeys, XmlThatIsNoKeyIsRefused) {
    Logger log;
    DataBuffer out;
    StringBuffer xml("<Secret><D>c2VjcmV0IGtleSBieXRlcw==</D></Secret>");
    EXPECT_FALSE(sshKeyXmlToPublicBlob(xml, out, log));
    const std::string text = logText(log);
    EXPECT_NE(text.find("XML root tag must be RSAKeyValue or DSAKeyValue"), std::string::npos);
    // The start of the element's text is enough to show that the content was not copied into the
    // message.
    EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos);
    // A separate log, so that the message searched for below can only come from this call.
    Logger log2;
    // The modulus is a single zero byte: well-formed XML with the right root, refused for its
    // value.
    StringBuffer zero("<RSAKeyValue><Modulus>AA==</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>");
    EXPECT_FALSE(sshKeyXmlToPublicBlob(zero, out, log2));
    EXPECT_NE(logText(log2).find("invalid N"), std::string::npos);
}

// PuTTY's private parts: DSA gives the X fragment, RSA the full private key
// from d, p, q and q^-1 mod p (the textbook key p 61, q 53, e 17, d 2753).
TEST(SshWireCodecKeys, PrivateBlobsToXml) {
    Logger log;
    DataBuffer blob;
    StringBuffer xml;
    sshPackMpintBytes(reinterpret_cast<const uint8_t *>("\x01\x02"), 2, blob);
    // The number after the blob is the public exponent, which the private part does not carry. RSA
    // needs it below; DSA gets 0.
    ASSERT_TRUE(sshPrivateBlobToXml(kSshKeyDsa, blob, 0, xml, log)) << logText(log);
    EXPECT_STREQ(xml.getString(), "<DsaPrivate><X>AQI=</X></DsaPrivate>");
    blob.clear();
    sshPackUint32(0, blob);  // x = 0
    EXPECT_FALSE(sshPrivateBlobToXml(kSshKeyDsa, blob, 0, xml, log));
    blob.clear();
    // An empty blob fails like x = 0 does.
    EXPECT_FALSE(sshPrivateBlobToXml(kSshKeyDsa, blob, 0, xml, log));

    // d 2753, p 61, q 53, qP 38, after the name the public blob would carry.
    keyBlob("", {"0AC1", "3D", "35", "26"}, blob);
    // The empty name is just its four length bytes; without them the blob starts at the mpint of
    // d.
    blob.removeHead(4);
    ASSERT_TRUE(sshPrivateBlobToXml(kSshKeyRsa, blob, 17, xml, log)) << logText(log);
    RsaKey key;
    // Reading the XML back as a key lets the numbers be checked without fixing the exact text.
    ASSERT_TRUE(Rsa2::xmlToKeyStr(xml.getString(), key, log)) << xml.getString();
    // N is not in the blob; it has to be computed as 61 * 53.
    EXPECT_EQ(mp_int::getInt(&key.N), 3233u);
    EXPECT_EQ(mp_int::getInt(&key.e), 17u);
    EXPECT_EQ(mp_int::getInt(&key.d), 2753u);
    EXPECT_EQ(mp_int::getInt(&key.dP), 53u);  // 2753 mod 60
    EXPECT_EQ(mp_int::getInt(&key.dQ), 49u);  // 2753 mod 52
    // 53 * 38 = 2014 = 33 * 61 + 1, so 38 is the inverse of q mod p.
    EXPECT_EQ(mp_int::getInt(&key.qP), 38u);
    // Three numbers only: refused.
    DataBuffer shortBlob;
    // The last mpint, 26 hex, takes 4 length bytes and 1 of body, so cutting 5 leaves d, p and q
    // whole.
    shortBlob.append(blob.getData(), blob.getSize() - 5);
    EXPECT_FALSE(sshPrivateBlobToXml(kSshKeyRsa, shortBlob, 17, xml, log));
}
