// DataBuffer's encodings chosen by name and the cipher block padding schemes.
#include <gtest/gtest.h>

#include "core/DataBuffer.h"
#include "platform/OsRandom.h"
#include "runtime/LogNull.h"
#include "tests/core/EncodingsTestUtil.h"

using enctest::str;

TEST(EncodingByName, Decoding) {
    struct Case {
        const char *text, *name;
        std::string bytes;
    } cases[] = {
        {" SGVsbG8=\r\n", "BASE64", "Hello"},
        {"SGVsbG8=", "base-64 ", "Hello"},
        {"  a=3Db\r\n", "Quoted-Printable", "a=b"},
        {"=41", " qp", "A"},
        {" 01ab ", "hex", "\x01\xAB"},
        {"01AB", "HexIdecimal", "\x01\xAB"},
        {"a+b%20c", "url", "a b c"},
        {" a ", "url", " a "},  // URL text is not trimmed
        {"-_", "modbase64", "\xFB"},
        {"SGVsbG8=", "gzip", ""},
        {"SGVsbG8=", "url_rfc3986", ""},  // "url_" names exist only for encoding
        {"", "base64", ""},
    };
    for (const Case &c : cases) {
        DataBuffer db;
        db.append("<", 1);
        EXPECT_TRUE(db.appendEncoded(c.text, c.name)) << c.name;
        EXPECT_EQ("<" + c.bytes, str(db)) << c.name;
    }
}

TEST(EncodingByName, Encoding) {
    const std::string data = "\x01\xAB a,b~";
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"Hex", "01AB20612C627E"},
        {"hexidecimal", "01AB20612C627E"},
        {" base64 ", "AasgYSxifg=="},
        {"BASE-64", "AasgYSxifg=="},
        {"qp", "=01=AB a,b~"},
        {"quoted-printable", "=01=AB a,b~"},
        {"url", "%01%AB%20a%2Cb~"},
        {"url_oauth", "%01%AB%20a%2Cb~"},
        {"url_rfc3986", "%01%AB%20a%2Cb~"},
        {"url_rfc1738", "%01%AB%20a,b%7E"},
        {"url_rfc2396", "%01%AB%20a%2Cb~"},
        {"ansi", data},
        {"asc", data},
        {"modbase64", ""},  // decoding only
        {"nonsense", ""},
    };
    for (const Case &c : cases) {
        StringBuffer out("old");
        DataBuffer::encodeBytes(c.name, data.data(), (uint32_t)data.size(), out);
        std::string expect = c.text.empty() ? "" : "old" + c.text;
        EXPECT_EQ(expect, str(out)) << c.name;  // an unknown name empties the output
    }
    DataBuffer db;
    enctest::setDb(db, "\x01\xAB");
    StringBuffer hex;
    db.encodeDb("hex", hex);
    EXPECT_EQ("01AB", str(hex));
}

TEST(EncodingByName, QuotedPrintableLineLengthFromName) {
    const std::string text(100, 'q');
    auto firstLine = [&](const char *name) {
        StringBuffer out;
        DataBuffer::encodeBytes(name, text.data(), (uint32_t)text.size(), out);
        std::string s = str(out);
        return s.substr(0, s.find("\r\n"));
    };
    EXPECT_EQ(40u, firstLine("qp-40").size());
    EXPECT_EQ(40u, firstLine("QP-40").size());
    EXPECT_EQ(76u, firstLine("qp-").size());
    EXPECT_EQ(76u, firstLine("qp-x").size());
    EXPECT_EQ(76u, firstLine("qp-0").size());
    EXPECT_EQ(10u, firstLine("qp-3").size());
    EXPECT_EQ(100u, firstLine("qp-99999999999999999999").size());  // no line break at all
}

TEST(Padding, PadTable) {
    struct Case {
        int scheme, blockSize;
        uint32_t size;
        uint32_t added;
        int value;  // every added byte, -1: not checked
    } cases[] = {
        {0, 16, 16, 16, 16}, {0, 16, 13, 3, 3}, {0, 12, 13, 3, 3},    {0, 8, 13, 3, 3},  {0, 8, 0, 8, 8},
        {3, 8, 8, 0, 0},     {3, 8, 9, 7, 0},   {4, 16, 1, 15, 0x20}, {4, 16, 32, 0, 0}, {2, 8, 5, 3, -1},
        {2, 8, 16, 0, -1},   {1, 8, 8, 8, -1},  {5, 8, 5, 0, 0},      {-1, 8, 5, 0, 0},
    };
    for (const Case &c : cases) {
        DataBuffer db;
        std::string data = enctest::randomText(c.size, c.size);
        enctest::setDb(db, data);
        db.padForEncryption(c.scheme, c.blockSize);
        SCOPED_TRACE(testing::Message()
                     << "scheme " << c.scheme << " block " << c.blockSize << " size " << c.size);
        ASSERT_EQ(c.size + c.added, db.getSize());
        EXPECT_EQ(data, str(db).substr(0, c.size));
        if (c.value >= 0)
            for (uint32_t i = c.size; i < db.getSize(); ++i) EXPECT_EQ(c.value, db.getData()[i]);
    }
    DataBuffer db;
    enctest::setDb(db, "12345");
    db.padForEncryption(1, 8);
    ASSERT_EQ(8u, db.getSize());
    EXPECT_EQ(3, db.getData()[7]);
}

namespace {

bool filler(void *buf, size_t n, int *) {
    for (size_t i = 0; i < n; ++i) static_cast<uint8_t *>(buf)[i] = static_cast<uint8_t>(0xA0 + i);
    return true;
}

bool failingSource(void *, size_t, int *systemError) {
    if (systemError) *systemError = 5;
    return false;
}

}  // namespace

// The filler of schemes 1 and 2 is drawn from the system's random source (the
// test's source hands out A0 A1 A2 ...); a failing source still pads fully.
TEST(Padding, RandomFillerComesFromSystemSource) {
    plat::OsRandomSource old = plat::setOsRandomSource(filler);
    for (int scheme : {1, 2}) {
        DataBuffer db;
        enctest::setDb(db, "abc");
        db.padForEncryption(scheme, 8);
        ASSERT_EQ(8u, db.getSize());
        const uint32_t fill = scheme == 1 ? 4 : 5;  // scheme 1 ends in the pad length
        for (uint32_t i = 0; i < fill; ++i) EXPECT_EQ(0xA0 + i, db.getData()[3 + i]) << scheme;
        if (scheme == 1) EXPECT_EQ(5, db.getData()[7]);
    }
    plat::setOsRandomSource(failingSource);
    DataBuffer db;
    enctest::setDb(db, "abc");
    db.padForEncryption(1, 16);
    plat::setOsRandomSource(old);
    ASSERT_EQ(16u, db.getSize());
    EXPECT_EQ(13, db.getData()[15]);
    LogNull log;
    EXPECT_TRUE(db.unpadAfterDecryption(1, 16, log));
    EXPECT_EQ("abc", str(db));
}

TEST(Padding, UnpadTable) {
    struct Case {
        int scheme, blockSize;
        std::string data;
        bool ok;
        std::string rest;
    } cases[] = {
        {0, 8, "abcd" + std::string(4, '\x04'), true, "abcd"},
        {0, 16, std::string(16, '\x10'), true, ""},
        {0, 8, "abcd" + std::string(12, '\x0C'), false, "abcd" + std::string(12, '\x0C')},  // over the block
        {0, 16, "abcd" + std::string(12, '\x0C'), true, "abcd"},
        {0, 8, "abc\x02\x03", false, "abc\x02\x03"},  // pad bytes differ
        {1, 8, "abc\x02\x03", true, "ab"},            // random bytes before the length
        {0, 8, std::string("abc\0", 4), false, std::string("abc\0", 4)},
        {0, 16, "ab\xC8", false, "ab\xC8"},
        {0, 16, "ab\x04", false, "ab\x04"},  // longer than the data
        {3, 16, std::string("ab\0\0", 4), true, std::string("ab\0\0", 4)},
        {4, 8, "ab  ", true, "ab  "},
        {0, 8, "", true, ""},
    };
    for (const Case &c : cases) {
        DataBuffer db;
        enctest::setDb(db, c.data);
        LogNull log;
        EXPECT_EQ(c.ok, db.unpadAfterDecryption(c.scheme, c.blockSize, log))
            << testsupport::toHex(testsupport::toBytes(c.data));
        EXPECT_EQ(c.rest, str(db));
    }
}

TEST(Padding, PadThenUnpadRoundTrip) {
    for (int scheme = 0; scheme <= 1; ++scheme)
        for (int bs : {8, 16})
            for (uint32_t n = 0; n < 40; ++n) {
                DataBuffer db;
                std::string data = enctest::randomText(n + 100 * scheme, n);
                enctest::setDb(db, data);
                db.padForEncryption(scheme, bs);
                EXPECT_EQ(0u, db.getSize() % bs);
                LogNull log;
                EXPECT_TRUE(db.unpadAfterDecryption(scheme, bs, log));
                EXPECT_EQ(data, str(db));
            }
}
