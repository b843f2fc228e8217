// Behaviour of the digest contexts beyond the digest values: state copies, what `final` leaves
// behind, null and empty input, and an uninitialised SHA-1 context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "tests/digest/DigestTestUtil.h"

using namespace digesttest;

namespace {

const uint8_t *bytes(const std::string &s) {
    return reinterpret_cast<const uint8_t *>(s.data());
}

// The message followed by its MD padding and 64-bit little-endian bit count.
Bytes mdPadded(const Bytes &msg) {
    Bytes b = msg;
    b.push_back(0x80);
    while (b.size() % 64 != 56) b.push_back(0);
    uint64_t bits = uint64_t(msg.size()) * 8;
    for (int k = 0; k < 8; k++) b.push_back(uint8_t(bits >> (8 * k)));
    return b;
}

}  // namespace

// A copy is finished while the source goes on; each gives the digest of what it was fed. The split
// points lie inside a block, on a block boundary and after whole blocks.
TEST(DigestContext, CopiesAreIndependent) {
    HashlibChecks checks;
    Bytes a = testsupport::randomBytes(7, 300), b = testsupport::randomBytes(8, 333);
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    for (uint32_t cut : {0u, 5u, 64u, 128u, 300u}) {
        SCOPED_TRACE(cut);
        Bytes head(a.begin(), a.begin() + cut);
        Bytes whole = head;
        whole.insert(whole.end(), b.begin(), b.end());

        Md5 m, mc;
        m.initialize();
        m.update(a.data(), cut);
        mc.copyState(m);
        uint8_t d1[16], d2[16];
        mc.final(d1);
        m.update(b.data(), uint32_t(b.size()));
        m.final(d2);
        std::string label = "cut at " + std::to_string(cut);
        checks.expect("md5", head, hexOf(d1, 16), label + ", copy");
        checks.expect("md5", whole, hexOf(d2, 16), label + ", source");

        Sha1 s, sc;
        s.initialize();
        s.update(a.data(), cut);
        sc.copyState(s);
        uint8_t e1[20], e2[20];
        sc.update(b.data(), 10);  // the copy takes data of its own
        sc.finalRaw(e1);
        s.update(b.data(), uint32_t(b.size()));
        s.finalRaw(e2);
        Bytes headPlus = head;
        headPlus.insert(headPlus.end(), b.begin(), b.begin() + 10);
        checks.expect("sha1", headPlus, hexOf(e1, 20), label + ", copy");
        checks.expect("sha1", whole, hexOf(e2, 20), label + ", source");
    }
    checks.run();
}

// MD5 (and MD4, which shares the code) does not reset in final: a second final goes on from the
// padded state, so it digests the message, its padding and its length as one longer message.
TEST(DigestContext, Md5SecondFinalContinuesFromPaddedState) {
    HashlibChecks checks;
    for (uint32_t len : {0u, 3u, 55u, 56u, 64u, 100u}) {
        SCOPED_TRACE(len);
        Bytes msg = testsupport::randomBytes(len, len);
        Md5 m;
        uint8_t first[16], second[16];
        m.update(msg.data(), len);
        m.final(first);
        m.final(second);
        checks.expect("md5", msg, hexOf(first, 16), "first final, " + std::to_string(len));
        checks.expect("md5", mdPadded(msg), hexOf(second, 16), "second final, " + std::to_string(len));
        // initialize makes the context usable again.
        m.initialize();
        m.update(msg.data(), len);
        m.final(second);
        EXPECT_EQ(hexOf(second, 16), hexOf(first, 16));
    }
    checks.run();
}

// SHA-2's final resets the context: the next message needs no further call.
TEST(DigestContext, Sha2FinalResetsForTheNextMessage) {
    HashlibChecks checks;
    for (Sha2 *ctx : {Sha2::createSha256(), Sha2::createSha384(), Sha2::createSha512()}) {
        ASSERT_NE(ctx, nullptr);
        uint32_t n = ctx->digestLength();
        const char *algo = n == 32 ? "sha256" : n == 48 ? "sha384" : "sha512";
        SCOPED_TRACE(algo);
        std::string m1(200, 'x'), m2 = "second message";
        uint8_t out[64];
        ctx->update(bytes(m1), uint32_t(m1.size()));
        ctx->final(out);
        checks.expect(algo, testsupport::toBytes(m1), hexOf(out, n), "first message");
        ctx->update(bytes(m2), uint32_t(m2.size()));
        ctx->final(out);
        checks.expect(algo, testsupport::toBytes(m2), hexOf(out, n), "second message");
        ctx->final(out);
        checks.expect(algo, {}, hexOf(out, n), "third, empty message");
        delete ctx;
    }
    checks.run();
}

TEST(DigestContext, Sha384IsNotAPrefixOfSha512) {
    DataBuffer a, b;
    Sha2::sha384Bytes(bytes("abc"), 3, a);
    Sha2::sha512Bytes(bytes("abc"), 3, b);
    ASSERT_EQ(a.getSize(), 48u);
    ASSERT_EQ(b.getSize(), 64u);
    EXPECT_NE(hexOf(a.getData(), 48), hexOf(b.getData(), 48));
}

// A new Sha1 has zero chaining words; without initialize it computes something, but not SHA-1.
TEST(DigestContext, Sha1WithoutInitializeIsNotSha1) {
    Sha1 fresh;
    uint8_t out[20];
    fresh.update(bytes("abc"), 3);
    fresh.finalRaw(out);
    EXPECT_NE(hexOf(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(DigestContext, NullInputAndNullOutputChangeNothing) {
    Md5 m;
    m.update(nullptr, 100);
    Sha1 s;
    s.initialize();
    s.update(nullptr, 100);
    uint8_t before[64], after[20];
    // finalRaw with a null area must not finish the context: it still gives the empty digest.
    s.finalRaw(nullptr);
    s.finalRaw(after);
    EXPECT_EQ(hexOf(after, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    m.final(before);
    EXPECT_EQ(hexOf(before, 16), "d41d8cd98f00b204e9800998ecf8427e");

    Sha2 *c = Sha2::createSha256();
    c->update(nullptr, 5);
    c->final(nullptr);
    c->final(before);
    EXPECT_EQ(hexOf(before, 4), "e3b0c442");
    delete c;

    Md2 m2;
    m2.initialize();
    m2.update(nullptr, 9);
    DataBuffer d;
    m2.final(d);
    EXPECT_EQ(hexOf(d.getData(), d.getSize()), "8350e5a3e24c153df2275c9f80692773");
}

// Past 2^29 bytes the low word of the MD bit count wraps and carries into the high word; MD4 shares
// this code with MD5.
TEST(DigestContext, Md5BitCountCarriesIntoTheHighWord) {
    const uint32_t chunk = 8u << 20, chunks = 65, tail = 13;  // 520 MiB and 13 bytes
    Bytes block(chunk);
    for (uint32_t k = 0; k < chunk; k++) block[k] = uint8_t(k);
    Md5 m;
    for (uint32_t c = 0; c < chunks; c++) m.update(block.data(), chunk);
    m.update(block.data(), tail);
    uint8_t out[16];
    m.final(out);
    std::string script =
        "import hashlib\n"
        "c = bytes(range(256)) * (" +
        std::to_string(chunk / 256) +
        ")\n"
        "h = hashlib.md5()\n"
        "for _ in range(" +
        std::to_string(chunks) +
        "): h.update(c)\n"
        "h.update(c[:" +
        std::to_string(tail) +
        "])\n"
        "print(h.hexdigest())\n";
    std::vector<std::string> expected = lines(testsupport::runPython(script).out);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(hexOf(out, 16), expected[0]);
}
