// uuencode: the encoded form line by line, the begin-line rules of the three
// decoders, and decoding several blocks out of a plain-text body.
#include <gtest/gtest.h>

#include "core/ExtPtrArray.h"
#include "core/Uu.h"
#include "tests/core/EncodingsTestUtil.h"

using enctest::str;

namespace {

std::string uuenc(const std::string &data, const char *mode = nullptr, const char *name = nullptr) {
    Uu uu;
    DataBuffer db;
    enctest::setDb(db, data);
    StringBuffer out;
    uu.uu_encode(db, mode, name, out);
    return str(out);
}

}  // namespace

TEST(Uu, EncodedForm) {
    EXPECT_EQ("begin 644 file.dat\r\n#0V%T\r\n`\r\nend\r\n", uuenc("Cat"));
    EXPECT_EQ("begin 600 a b.txt\r\n#0V%T\r\n`\r\nend\r\n", uuenc("Cat", " 600\t", "  a b.txt \r\n"));
    // A value of 0 is a grave accent in each of the four positions.
    EXPECT_EQ("begin 644 z\r\n#````\r\n`\r\nend\r\n", uuenc(std::string(3, '\0'), "", "z"));
    EXPECT_EQ("", uuenc(""));

    std::string out = uuenc(enctest::randomText(3, 46));
    size_t l1 = out.find("\r\n") + 2;
    size_t l2 = out.find("\r\n", l1);
    EXPECT_EQ('M', out[l1]);
    EXPECT_EQ(61u, l2 - l1);
    size_t l3 = out.find("\r\n", l2 + 2);
    EXPECT_EQ('!', out[l2 + 2]);
    EXPECT_EQ(5u, l3 - (l2 + 2));
    EXPECT_EQ(std::string::npos, out.find(' ', l1));  // no data line holds a space
}

TEST(Uu, DecodeBlockReadsModeAndName) {
    struct Case {
        std::string text;
        bool ok;
        std::string mode, name, data;
    } cases[] = {
        {"begin 0644 x.bin\r\n#0V%T\r\n`\r\nend\r\n", true, "644", "x.bin", "Cat"},
        {"junk\nbegin 755 a b.txt\n#0V%T\n`\nend\n", true, "755", "a b.txt", "Cat"},
        {"BEGIN 644 x.bin\r\n#0V%T\r\n`\r\nend\r\n", false, "", "", ""},  // found, but does not scan
        {"begin 644\r\n#0V%T\r\n`\r\nend\r\n", false, "", "", ""},
        {"begin abc x\r\n#0V%T\r\n", false, "", "", ""},
        {"no block here\r\n", false, "", "", ""},
        {"begin 644 x\r\n#0V%T\r\nend\r\n", true, "644", "x", "Cat"},  // "end" without the zero line
        {"begin 644 x\r\n#0V%T", true, "644", "x", "Cat"},             // text ends
        {"begin 644 x\r\n#0V\r\n`\r\n", true, "644", "x", std::string("C`\0", 3)},  // short line: zeros
        {"begin 644 x\r\n#0V%T0V%T\r\n`\r\n", true, "644", "x", "Cat"},             // extra symbols not read
        {"begin 644 x\r\n#0V%T\r\n\r\n#0V%T\r\n", true, "644", "x", "Cat"},         // empty line ends
        {"begin 77777777777777 x\r\n#0V%T\r\n", false, "", "", ""},                 // mode beyond 32 bits
    };
    for (const Case &c : cases) {
        Uu uu;
        DataBuffer db;
        StringBuffer mode("m"), name("n");
        EXPECT_EQ(c.ok, uu.uu_decodeBlock(c.text.c_str(), db, mode, name)) << c.text;
        EXPECT_EQ(c.mode, str(mode)) << c.text;
        EXPECT_EQ(c.name, str(name)) << c.text;
        EXPECT_EQ(c.data, str(db)) << c.text;
    }
}

TEST(Uu, DecodeText) {
    Uu uu;
    DataBuffer db;
    EXPECT_TRUE(uu.uu_decodeText("begin 644\tx.bin\n#0V%T\n`\nend\n", true, db));
    EXPECT_EQ("Cat", str(db));
    EXPECT_EQ("x.bin", str(uu.fileName));
    // Spaces in place of grave accents decode alike.
    db.clear();
    EXPECT_TRUE(uu.uu_decodeText("begin 644 z\r\n#    \r\n`\r\nend\r\n", true, db));
    EXPECT_EQ(std::string(3, '\0'), str(db));
    // No name word: false, and the data lines are never taken for the name.
    db.clear();
    EXPECT_FALSE(uu.uu_decodeText("begin 644\r\n#0V%T\r\n`\r\nend\r\n", true, db));
    EXPECT_EQ(0u, db.getSize());
    EXPECT_EQ("", str(uu.fileName));
    EXPECT_FALSE(uu.uu_decodeText("nothing", true, db));
    // Without find-begin the data starts at once.
    EXPECT_TRUE(uu.uu_decodeText("#0V%T\r\n`\r\n", false, db));
    EXPECT_EQ("Cat", str(db));
    StringBuffer text("begin 644 f\r\n#0V%T\r\n`\r\nend\r\n");
    db.clear();
    EXPECT_TRUE(uu.uu_decode(text, db));
    EXPECT_EQ("Cat", str(db));
    EXPECT_EQ("f", str(uu.fileName));
}

TEST(Uu, RoundTrip) {
    for (uint64_t seed = 0; seed < 60; ++seed) {
        std::string data = enctest::randomText(seed, seed * 13 % 400 + 1);
        std::string text = uuenc(data, "600", "r.bin");
        Uu uu;
        DataBuffer db;
        StringBuffer mode, name;
        ASSERT_TRUE(uu.uu_decodeBlock(text.c_str(), db, mode, name));
        EXPECT_EQ(data, str(db));
        EXPECT_EQ("600", str(mode));
        EXPECT_EQ("r.bin", str(name));
    }
}

TEST(Uu, DecodeAllBlocks) {
    std::string body = "Hello,\r\nwe begin with two files.\r\n" + uuenc("Cat", "644", "one.txt") + "and\r\n" +
                       uuenc("Dog!", "600", "two.txt") + "bye\r\n";
    DataBuffer text;
    enctest::setDb(text, body);
    ExtPtrArray data, names;
    data.setOwnsObjects(true);
    names.setOwnsObjects(true);
    Uu uu;
    EXPECT_EQ(2, uu.uu_decodeAll(text, data, names));
    ASSERT_EQ(2, data.getSize());
    ASSERT_EQ(2, names.getSize());
    EXPECT_EQ("Cat", str(*static_cast<DataBuffer *>(data.elementAt(0))));
    EXPECT_EQ("Dog!", str(*static_cast<DataBuffer *>(data.elementAt(1))));
    EXPECT_EQ("one.txt", str(*static_cast<StringBuffer *>(names.elementAt(0))));
    EXPECT_EQ("two.txt", str(*static_cast<StringBuffer *>(names.elementAt(1))));
    EXPECT_EQ(body, str(text));  // the text is left as it was
    DataBuffer none;
    enctest::setDb(none, "begin nothing\r\n");
    EXPECT_EQ(0, uu.uu_decodeAll(none, data, names));
}

// Every "begin " line inside a block is data of that block: decoding resumes
// after the block, so the bytes decoded never exceed the text (decoding again
// from each such line made the work grow with the square of the text).
TEST(Uu, DecodeAllWorkIsLinear) {
    std::string repeated;
    for (int i = 0; i < 6000; ++i) repeated += "begin 644 a\r\n";
    struct Case {
        std::string text;
        int blocks;
    } cases[] = {
        // Each "begin 644 a" line after the first reads as a data line of 2
        // bytes ('b' is 66): one block.
        {repeated, 1},
        // A real block whose data line holds "begin " is still one block.
        {"begin 644 x\r\nMbegin 644 y begin 644 z begin 600 w begin 664 v begin 66\r\n`\r\nend\r\n", 1},
        // Blocks after one another are all found, the "end" line between them too.
        {uuenc("one", "644", "a") + uuenc("two", "644", "b") + "begin 644\r\n" + uuenc("3", "600", "c"), 3},
    };
    for (const Case &c : cases) {
        DataBuffer text;
        enctest::setDb(text, c.text);
        ExtPtrArray data, names;
        data.setOwnsObjects(true);
        names.setOwnsObjects(true);
        Uu uu;
        EXPECT_EQ(c.blocks, uu.uu_decodeAll(text, data, names)) << c.text.substr(0, 80);
        uint64_t decoded = 0;
        for (int i = 0; i < data.getSize(); ++i)
            decoded += static_cast<DataBuffer *>(data.elementAt(i))->getSize();
        EXPECT_LE(decoded, c.text.size()) << c.text.substr(0, 80);
    }
}
