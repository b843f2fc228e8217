// The encoding modes of the crypt object's base: names, encodings, decodings
// and the append flag.
#include <gtest/gtest.h>

#include "cipher/ClsEncode.h"
#include "core/DataBuffer.h"
#include "tests/cipher/CipherTestUtil.h"

using namespace ciphertest;

namespace {

// Gives the tests a way to pick a mode; the class itself offers no setter.
class EncodeProbe : public ClsEncode {
public:
    // Writes the field directly with no range check, which lets the tests use numbers that stand
    // for no mode, such as 9 or 17.
    void setMode(uint32_t m) { m_encodingMode = m; }
    const char *uuMode() const { return m_uuMode.getString(); }
    std::string uuName() { return m_uuFileName.getUtf8(); }
};

TEST(ClsEncode, ModeNames) {
    // The last rows, 0, 5, 9 and 17, have no name of their own and read back as base64.
    const struct {
        uint32_t mode;
        const char *name;
    } cases[] = {{1, "base64"},       {2, "qp"},           {3, "hex"},          {4, "url"},
                 {6, "ansi"},         {7, "base32"},       {8, "uu"},           {10, "modBase64"},
                 {11, "url_rfc1738"}, {12, "url_rfc2396"}, {13, "url_rfc3986"}, {14, "url_oauth"},
                 {15, "q"},           {16, "b"},           {0, "base64"},       {5, "base64"},
                 {9, "base64"},       {17, "base64"}};
    EncodeProbe e;
    XString name;
    // Read before the first setMode, so this is the mode of a newly constructed object.
    e.get_EncodingMode(name);
    EXPECT_STREQ(name.getUtf8(), "base64");
    for (auto c : cases) {
        e.setMode(c.mode);
        e.get_EncodingMode(name);
        EXPECT_STREQ(name.getUtf8(), c.name) << c.mode;
    }
}

TEST(ClsEncode, EncodeAndDecodeByMode) {
    // The bytes fbff split into 62, 63 and 60, which base64 writes as +/8= and modBase64 as -_8=
    // with the padding kept. Three bytes in base32 fill five digits and are padded to eight.
    const struct {
        uint32_t mode;
        const char *bytesHex;
        const char *text;
    } cases[] = {
        {1, "00ff10", "AP8Q"}, {3, "0abc", "0ABC"},       {10, "fbff", "-_8="},
        {1, "fbff", "+/8="},   {7, "666f6f", "MZXW6==="}, {4, "6120622f", "a%20b%2F"},
        {13, "7e", "~"},       {6, "616263", "abc"},      {2, "613d62", "a=3Db"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.mode);
        EncodeProbe e;
        e.setMode(c.mode);
        DataBuffer in, back;
        fillHex(in, c.bytesHex);
        XString text;
        e.encodeBinary(in, text, false);
        EXPECT_STREQ(text.getUtf8(), c.text);
        e.decodeString(text, back, false);
        // The helper hex() prints lower case, so bytesHex is lower case even where the encoded
        // text is 0ABC.
        EXPECT_EQ(hex(back), c.bytesHex);
    }
}

TEST(ClsEncode, TrimmingAndAppendFlag) {
    EncodeProbe e;
    e.setMode(3);
    XString text;
    text.setFromUtf8(" 0ABC ");
    DataBuffer out;
    fillHex(out, "11");
    e.decodeString(text, out, true);
    EXPECT_EQ(hex(out), "110abc");
    // decodeString trims the caller's own string, not a copy, so the spaces are gone from text
    // after the call.
    EXPECT_STREQ(text.getUtf8(), "0ABC");
    e.decodeString(text, out, false);
    EXPECT_EQ(hex(out), "0abc");
    // Encoding with and without append.
    XString t;
    t.setFromUtf8("x");
    DataBuffer b;
    fillHex(b, "ff");
    e.encodeBinary(b, t, true);
    EXPECT_STREQ(t.getUtf8(), "xFF");
    // A number without a mode leaves the output alone (or empties the bytes).
    e.setMode(9);
    // get_EncodingMode calls mode 9 base64, but encoding with it writes nothing: t keeps xFF even
    // though append is false.
    e.encodeBinary(b, t, false);
    EXPECT_STREQ(t.getUtf8(), "xFF");
    e.decodeString(t, out, false);
    EXPECT_EQ(out.getSize(), 0u);
}

TEST(ClsEncode, UuFieldsAndEncodedWords) {
    EncodeProbe e;
    e.setMode(8);
    XString text;
    // In uuencoding a character stands for its code minus 32. The # gives a line length of 3, and
    // 86)C gives 24, 22, 9 and 35, whose 24 bits are 61 62 63.
    text.setFromUtf8("begin 600 report.txt\r\n#86)C\r\n`\r\nend\r\n");
    DataBuffer out;
    e.decodeString(text, out, false);
    EXPECT_EQ(hex(out), "616263");
    // Decoding stores the file mode and name from the begin line in the object.
    EXPECT_STREQ(e.uuMode(), "600");
    EXPECT_EQ(e.uuName(), "report.txt");
    XString enc;
    // No name is passed in: the begin line is rebuilt from the fields that the decoding above
    // filled, so the order of the two calls matters.
    e.encodeBinary(out, enc, false);
    EXPECT_NE(std::string(enc.getUtf8()).find("begin 600 report.txt"), std::string::npos);

    e.setMode(15);
    DataBuffer comma;
    fillHex(comma, "612c62");
    XString word;
    e.encodeBinary(comma, word, false);
    // The comma in a,b has to be escaped in a Q-encoded word, as =2C. Only that part is searched
    // for, so the text around it is left open.
    EXPECT_NE(std::string(word.getUtf8()).find("=2C"), std::string::npos) << word.getUtf8();
    DataBuffer back;
    e.decodeString(word, back, false);
    EXPECT_EQ(hex(back), "612c62");
}

}  // namespace
