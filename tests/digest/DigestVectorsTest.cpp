// Published test vectors: RFC 1321 (MD5), RFC 1320 (MD4), RFC 1319 (MD2) and the FIPS 180-2
// examples (SHA-1, SHA-256, SHA-384, SHA-512), through incremental use and every one-shot form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "tests/digest/DigestTestUtil.h"

using namespace digesttest;

namespace {

// At 80 bytes this fills one 64-byte MD4/MD5 block and leaves 16 bytes to share the last block
// with the padding. For MD2 it is exactly five 16-byte blocks, so the padding becomes a whole
// block of its own.
const char *kDigits80 = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
// 62 bytes fit in one 64-byte block, but the 0x80 byte and the 8-byte length do not fit after
// them, so MD4 and MD5 have to pad into a second block.
const char *kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 56 bytes is the shortest length that forces a second SHA-1/SHA-256 block: 56 + 1 + 8 = 65, one
// more than 64.
const char *kTwoBlock256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same edge for the 128-byte blocks of SHA-384 and SHA-512, whose length field takes 16 bytes:
// 112 + 1 + 16 = 129. The two literals join into one string of 104 + 8 bytes.
const char *kTwoBlock512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
    "nopqrstu";

struct Vector {
    // Must match a name in engines() exactly; for any other name engineNamed returns an Engine
    // whose run is empty.
    const char *engine;
    std::string message;
    // Lowercase hex, compared as text with the std::string that an engine returns.
    const char *digest;
};

// The RFC suites: the empty message, "a", "abc", "message digest", the alphabet, letters and digits,
// and eight times "1234567890".
const std::vector<Vector> &rfcVectors() {
    // Built on the first call and then shared by the tests, so the million-byte messages are not
    // rebuilt for each of them.
    static const std::vector<Vector> v = {
        {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"md5", kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"md5", kDigits80, "57edf4a22be3c955ac49da2e2107b67a"},
        {"md4", "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"md4", "a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"md4", "abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"md4", "message digest", "d9130a8164549fe818874806e1c7014b"},
        {"md4", "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"md4", kAlnum, "043f8582f241db351ce627e153e7f0e4"},
        {"md4", kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
        {"md2", "", "8350e5a3e24c153df2275c9f80692773"},
        {"md2", "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
        {"md2", "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {"md2", "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
        {"md2", "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
        {"md2", kAlnum, "da33def2a42df13975352846c30338cd"},
        {"md2", kDigits80, "d5976f79d83d3a0dc9806c3c66f3efd8"},
        {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1", kTwoBlock256, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha1", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", kTwoBlock256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha256", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"sha384", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"sha384", kTwoBlock512,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {"sha384", std::string(1000000, 'a'),
         "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
        {"sha512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {"sha512", kTwoBlock512,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
         "c7d329eeb6dd26545e96e55b874be909"},
        {"sha512", std::string(1000000, 'a'),
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
         "eb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    return v;
}

// The parts must add up to s.size(). feed advances through the data by these lengths without
// checking them, so a larger sum would read past the end and a smaller one would hash only a
// prefix.
Pieces piecesOf(const std::string &s, std::vector<uint32_t> parts) {
    return {testsupport::toBytes(s), std::move(parts)};
}

// The one-shot forms of each engine, all writing hex.
std::vector<std::string> oneShots(const std::string &engine, const std::string &msg) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(msg.data());
    uint32_t n = uint32_t(msg.size());
    // The same message is held in both buffer types, so that the forms taking a DataBuffer or a
    // StringBuffer get the same bytes as the pointer form.
    DataBuffer in;
    in.append(p, n);
    StringBuffer sb;
    sb.appendN(p, n);
    std::vector<std::string> r;
    // Converts the whole buffer, not just the expected digest length, so surplus output bytes make
    // the comparison fail.
    auto hexDb = [](const DataBuffer &db) { return hexOf(db.getData(), db.getSize()); };
    if (engine == "md5") {
        // One object serves all three calls with no initialize between them. Since final leaves
        // the padded state behind, the later results are right only if each one-shot form starts
        // afresh. out is overwritten each time, so it is turned into hex before the next call.
        Md5 m;
        uint8_t out[16];
        m.digestBytes(p, n, out);
        r.push_back(hexOf(out, 16));
        m.digestString(sb, out);
        r.push_back(hexOf(out, 16));
        m.digestData(in, out);
        r.push_back(hexOf(out, 16));
    } else if (engine == "sha1") {
        // Each call gets its own empty buffer because these forms append; a shared one would hold
        // several digests in a row.
        DataBuffer a, b, c;
        Sha1::digestBytes(p, n, a);
        Sha1::digestString(sb, b);
        Sha1::digestData(in, c);
        r = {hexDb(a), hexDb(b), hexDb(c)};
    } else if (engine == "md2") {
        Md2 m;
        DataBuffer a, b;
        m.digestBytes(p, n, a);
        m.digestData(in, b);
        r = {hexDb(a), hexDb(b)};
    } else if (engine == "sha256" || engine == "sha384" || engine == "sha512") {
        DataBuffer a, b;
        // The comma operator puts both calls under the one condition.
        if (engine == "sha256") Sha2::sha256Bytes(p, n, a), Sha2::sha256Data(in, b);
        if (engine == "sha384") Sha2::sha384Bytes(p, n, a), Sha2::sha384Data(in, b);
        if (engine == "sha512") Sha2::sha512Bytes(p, n, a), Sha2::sha512Data(in, b);
        r = {hexDb(a), hexDb(b)};
    }
    // Still empty for an engine without a branch above, such as md4; the caller must check for
    // that.
    return r;
}

}  // namespace

TEST(DigestVectors, IncrementalInOnePieceAndInSmallPieces) {
    for (const Vector &v : rfcVectors()) {
        Engine e = engineNamed(v.engine);
        // Calling an empty std::function throws, so an unknown engine name has to stop the test
        // here.
        ASSERT_TRUE(e.run) << v.engine;
        SCOPED_TRACE(std::string(v.engine) + " over " + std::to_string(v.message.size()) + " bytes");
        EXPECT_EQ(e.run(piecesOf(v.message, {uint32_t(v.message.size())})), v.digest);
        // Pieces of 1, 0, 7 and 13 bytes again and again (the million a's this way too).
        std::vector<uint32_t> parts;
        uint32_t left = uint32_t(v.message.size());
        const uint32_t steps[] = {1, 0, 7, 13, 64, 127};
        // k advances even when the step is 0, so the loop still ends. For 80 bytes the parts are
        // 1, 0, 7, 13 and 59, the last being 64 cut down to what is left. An empty message gets no
        // parts at all, so here the engine is finished without any update, while the one-piece run
        // above makes one update of length zero.
        for (size_t k = 0; left > 0; k++) {
            uint32_t n = std::min(left, steps[k % 6]);
            parts.push_back(n);
            left -= n;
        }
        EXPECT_EQ(e.run(piecesOf(v.message, parts)), v.digest);
    }
}

TEST(DigestVectors, EveryOneShotForm) {
    for (const Vector &v : rfcVectors()) {
        // The conversion to std::string makes this compare the text and not two pointers.
        if (std::string(v.engine) == "md4") continue;  // only the UTF-16 password form; see Md4Test
        SCOPED_TRACE(std::string(v.engine) + " over " + std::to_string(v.message.size()) + " bytes");
        std::vector<std::string> results = oneShots(v.engine, v.message);
        // Without this an engine that oneShots does not handle would pass, as the loop below would
        // have nothing to compare.
        ASSERT_FALSE(results.empty());
        for (const std::string &r : results) EXPECT_EQ(r, v.digest);
    }
}

// Three engines write to one buffer in turn, which shows that each keeps what is already there.
// The two bytes of "xy" (78 79 in hex) come first, then SHA-1 at offset 2, SHA-256 at 22 and MD2
// at 54, 70 bytes in total.
TEST(DigestVectors, OneShotFormsAppendAfterExistingBytes) {
    DataBuffer out;
    out.append("xy", 2);
    Sha1::digestBytes(reinterpret_cast<const uint8_t *>("abc"), 3, out);
    Sha2::sha256Bytes(reinterpret_cast<const uint8_t *>("abc"), 3, out);
    Md2 m2;
    m2.digestBytes(reinterpret_cast<const uint8_t *>("abc"), 3, out);
    ASSERT_EQ(out.getSize(), 2u + 20 + 32 + 16);
    EXPECT_EQ(hexOf(out.getData(), out.getSize()),
              "7879"
              "a9993e364706816aba3e25717850c26c9cd0d89d"
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
              "da853b0d3f88d99b30283a69e6ded6bb");
}
