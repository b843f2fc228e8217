// Base64 (line-broken, one-line, URL-safe) and base32: line breaking, the
// lenient decoder, the tests for base64 text, and the RFC 4648 vectors.
#include <gtest/gtest.h>

#include "core/ContentCoding.h"
#include "tests/core/EncodingsTestUtil.h"

using enctest::str;

namespace {

// A lineLen of 0 leaves the encoder at its own default, so that default is tested as well.
std::string b64Lines(const std::string &in, uint32_t lineLen = 0) {
    ContentCoding cc;
    if (lineLen) cc.setLineLength(lineLen);
    StringBuffer sb;
    EXPECT_TRUE(cc.encodeBase64(in.data(), (uint32_t)in.size(), sb));
    return str(sb);
}

// A CR LF at the very end yields no extra empty entry, and a last line without one is still kept.
// The number of entries is therefore the number of lines that hold text.
std::vector<std::string> splitCrlf(const std::string &s) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t e = s.find("\r\n", pos);
        if (e == std::string::npos) {
            lines.push_back(s.substr(pos));
            break;
        }
        lines.push_back(s.substr(pos, e - pos));
        pos = e + 2;
    }
    return lines;
}

}  // namespace

TEST(Base64, LineBreaking) {
    // Lines are built from whole four-symbol groups. A length of 5 is first raised to 10 and then
    // filled up to 12 symbols, so 9 bytes fit one line and 10 bytes need 12 + 4. By default 57
    // bytes make exactly 76 symbols, and a full last line must not be followed by an empty one.
    struct Case {
        size_t bytes;
        uint32_t lineLen;  // 0: default 76
        std::vector<size_t> lineSizes;
    } cases[] = {
        {57, 0, {76}},     {58, 0, {76, 4}},   {114, 0, {76, 76}}, {1, 0, {4}},
        {3, 5, {4}},       {9, 5, {12}},       {10, 5, {12, 4}},   {48, 64, {64}},
        {49, 64, {64, 4}}, {96, 64, {64, 64}}, {56, 0, {76}},      {0, 0, {}},
    };
    for (const Case &c : cases) {
        std::string in = enctest::randomText(c.bytes, c.bytes);
        std::string out = b64Lines(in, c.lineLen);
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, line length " << c.lineLen);
        // Empty input yields no line break either, so the checks on the ending below would not
        // hold.
        if (c.bytes == 0) {
            EXPECT_EQ("", out);
            continue;
        }
        // Exactly one CR LF at the end and no empty line anywhere.
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ("\r\n", out.substr(out.size() - 2));
        EXPECT_EQ(std::string::npos, out.find("\r\n\r\n"));
        std::vector<std::string> lines = splitCrlf(out);
        ASSERT_EQ(c.lineSizes.size(), lines.size());
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(c.lineSizes[i], lines[i].size());
    }
}

TEST(Base64, SetLineLengthRaisesToTen) {
    ContentCoding cc;
    EXPECT_EQ(76u, cc.lineLength);
    // The minimum of 10 applies to the stored setting itself, not just to the output.
    cc.setLineLength(5);
    EXPECT_EQ(10u, cc.lineLength);
    cc.setLineLength(64);
    EXPECT_EQ(64u, cc.lineLength);
}

TEST(Base64, Rfc4648VectorsAndSingleZero) {
    const char *vec[][2] = {{"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    // Each vector goes through both encoders, which may differ only in the final CR LF, and then
    // back through the decoder.
    for (auto &v : vec) {
        StringBuffer one;
        ContentCoding::encodeBase64NoCrlf(v[0], (uint32_t)strlen(v[0]), one);
        EXPECT_EQ(v[1], str(one));
        EXPECT_EQ(std::string(v[1]) + "\r\n", b64Lines(v[0]));
        ContentCoding cc;
        DataBuffer db;
        EXPECT_TRUE(cc.decodeBase64(v[1], (uint32_t)strlen(v[1]), db));
        EXPECT_EQ(v[0], str(db));
    }
    const char zero = 0;
    StringBuffer sb;
    ContentCoding::encodeBase64NoCrlf(&zero, 1, sb);
    EXPECT_EQ("AA==", str(sb));
    // The string is built with an explicit count because a literal holding just a zero byte would
    // convert to an empty string.
    EXPECT_EQ(std::string("AA==\r\n"), b64Lines(std::string(1, '\0')));
    // Empty input appends nothing to any encoder.
    StringBuffer keep("x");
    ContentCoding cc;
    cc.encodeBase64("abc", 0, keep);
    // A null pointer with a nonzero length is treated like empty input, as is a valid pointer with
    // length 0.
    ContentCoding::encodeBase64NoCrlf(nullptr, 3, keep);
    EXPECT_EQ("x", str(keep));
}

TEST(Base64, LenientDecoding) {
    // Two symbols carry 12 bits, enough for one byte with four bits dropped; a lone symbol carries
    // only 6 and yields nothing. The case with an embedded zero byte gives its length of 9, since
    // the constructor would otherwise stop at that byte.
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"QUJD\r\nRA==", "ABCD"},
        {"QUJD=RA==", "ABC"},  // '=' ends decoding
        {"QQ", "A"},
        {"Q", ""},  // a lone symbol is dropped
        {" .QQ. ", "A"},
        {"!!!", ""},
        {std::string("QUJD\0RA==", 9), "ABC"},  // so does a zero byte
        {"Q\tU\xC3\xA9J\nD", "ABC"},            // whitespace and 8-bit bytes skipped
        {"-_", ""},                             // URL-safe symbols are not standard ones
    };
    for (const auto &c : cases) {
        ContentCoding cc;
        DataBuffer db;
        db.append("old", 3);  // the content is replaced, not appended to
        EXPECT_TRUE(cc.decodeBase64(c.text.data(), (uint32_t)c.text.size(), db)) << c.text;
        EXPECT_EQ(c.bytes, str(db)) << c.text;
    }
    ContentCoding cc;
    DataBuffer db;
    db.append("old", 3);
    // Even empty input clears the old content and counts as success.
    EXPECT_TRUE(cc.decodeBase64("", 0, db));
    EXPECT_EQ(0u, db.getSize());
}

TEST(Base64, UrlSafeAlphabet) {
    ContentCoding cc;
    DataBuffer db;
    // The two symbols stand for 62 and 63, bits 111110 111111. The first eight bits form 0xFB and
    // the last four are dropped.
    EXPECT_TRUE(cc.decodeModBase64("-_", 2, db));
    EXPECT_EQ("\xFB", str(db));
    // The standard symbols are skipped by this decoder. The call still reports success and leaves
    // the buffer empty, so the return value does not tell that anything was decoded.
    EXPECT_TRUE(cc.decodeModBase64("+/+/", 4, db));
    EXPECT_EQ("", str(db));
    const unsigned char bytes[] = {0xFB, 0xFF, 0xBF};
    StringBuffer sb;
    ContentCoding::encodeModBase64NoCrlf(bytes, 3, sb);
    EXPECT_EQ("-_-_", str(sb));
    sb.clear();
    // The bytes FB FF split into 62, 63 and, after two zero bits are added, 60, which is the digit
    // 8.
    ContentCoding::encodeModBase64NoCrlf(bytes, 2, sb);
    EXPECT_EQ("-_8=", str(sb));  // still padded
}

TEST(Base64, AllocatingForms) {
    ContentCoding cc;
    // Starts as 99 so that the checks prove the call wrote the length.
    uint32_t n = 99;
    char *t = cc.encodeBase64Alloc("foob", 4, n);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(8u, n);
    EXPECT_STREQ("Zm9vYg==", t);
    // The caller owns the returned array and must release it with delete[]. The reported length of
    // 8 leaves out the terminating zero.
    delete[] t;
    // With nothing to encode there is no array to free: the result is null and the length is set
    // to 0. Decoding from a null pointer does the same.
    EXPECT_EQ(nullptr, cc.encodeBase64Alloc("x", 0, n));
    EXPECT_EQ(0u, n);
    unsigned char *b = ContentCoding::decodeBase64Alloc("Zm9vYg==", 8, n);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ("foob", std::string((char *)b, n));
    delete[] b;
    EXPECT_EQ(nullptr, ContentCoding::decodeBase64Alloc(nullptr, 3, n));
    EXPECT_EQ(0u, n);
}

TEST(Base64, RecognisingBase64Text) {
    ContentCoding cc;
    EXPECT_FALSE(cc.isBase64(nullptr, 0));
    // Empty text passes while a null pointer does not, so the length alone does not decide.
    EXPECT_TRUE(cc.isBase64("", 0));
    EXPECT_TRUE(cc.isBase64("QU Jj\r\n+/=\t", 11));
    EXPECT_FALSE(cc.isBase64("QU-J", 4));
    EXPECT_FALSE(cc.isBase64("QU.J", 4));
    // UTF-16LE: the first unit is never tested; later ones need a zero high byte.
    EXPECT_FALSE(cc.isBase64Utf16(nullptr, 4));
    // Two bytes hold only the skipped first unit, which leaves nothing to recognise.
    EXPECT_FALSE(cc.isBase64Utf16("\xFF\xFE", 2));
    EXPECT_TRUE(cc.isBase64Utf16("\xFF\xFEQ\0U\0", 6));
    // The leading "!!" would fail if it were tested, so this also shows that the first unit need
    // not be a byte order mark.
    EXPECT_TRUE(cc.isBase64Utf16("!!Q\0U", 5));  // odd length: last byte is a low byte
    EXPECT_FALSE(cc.isBase64Utf16("\xFF\xFEQ\x01U\0", 6));
    EXPECT_FALSE(cc.isBase64Utf16("\xFF\xFEQ\0!\0", 6));
}

TEST(Base32, Rfc4648Vectors) {
    // Five bytes fill one group of eight symbols. The sixth byte of "foobar" opens a second group,
    // padded to a total of 16.
    const char *vec[][2] = {{"f", "MY======"},    {"fo", "MZXQ===="},    {"foo", "MZXW6==="},
                            {"foob", "MZXW6YQ="}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI======"}};
    for (auto &v : vec) {
        StringBuffer sb;
        ContentCoding::encodeBase32(v[0], (uint32_t)strlen(v[0]), sb);
        EXPECT_EQ(v[1], str(sb));
        DataBuffer db;
        ContentCoding::decodeBase32(v[1], (uint32_t)strlen(v[1]), db);
        EXPECT_EQ(v[0], str(db));
        // Decoding must ignore case, so the lower-case form has to give the same bytes. It gets
        // its own buffer because decodeBase32 appends.
        std::string lower = v[1];
        for (char &c : lower) c = (char)tolower((unsigned char)c);
        DataBuffer dl;
        ContentCoding::decodeBase32(lower.c_str(), (uint32_t)lower.size(), dl);
        EXPECT_EQ(v[0], str(dl));
    }
}

TEST(Base32, IncompleteGroupIgnoredAndAppends) {
    DataBuffer db;
    db.append("<", 1);
    // Only full groups of eight count. Ten symbols give the five bytes of the first group, and the
    // seven symbols in the next call give nothing. The "<" survives because this decoder appends,
    // where decodeBase64 replaces.
    ContentCoding::decodeBase32("MZXW6YTBOI", 10, db);  // the last two characters are no group
    EXPECT_EQ("<fooba", str(db));
    ContentCoding::decodeBase32("MZXW6YT", 7, db);
    EXPECT_EQ("<fooba", str(db));
    StringBuffer sb("x");
    ContentCoding::encodeBase32("", 0, sb);
    EXPECT_EQ("x", str(sb));
}
