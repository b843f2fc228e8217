// Chunked encryption of the ARC4, RC2, Blowfish and Twofish settings of the
// crypt object: a stream cut anywhere gives the bytes of one whole-buffer call,
// and streaming a data source gives them too.
#include <gtest/gtest.h>

#include "cipher/ClsCrypt2.h"
#include "runtime/MemoryDataSource.h"
#include "runtime/OutputDataBuffer.h"
#include "tests/cipher/CipherTestUtil.h"
#include "tests/support/Oracle.h"

using namespace ciphertest;
using testsupport::randomBytes;

namespace {

// One cipher setting, whose fields configure() hands to the setters of the crypt object. The key
// is hex while keyBits counts bits, so a 40-bit row needs ten hex digits; a key with fewer bits
// than keyBits makes encryption fail. Mode 0 is CBC, 1 is ECB and 2 is CFB.
struct CipherCase {
    const char *alg;
    const char *key;
    uint32_t keyBits;
    uint32_t mode;
    bool discard;
};

const CipherCase kSetups[] = {
    {"arc4", "0102030405060708090a0b0c0d0e0f10", 128, 0, false},
    {"arcfour256", "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 256, 0, true},
    {"rc2", "88bca90e90875a7f0f79c384627bafb2", 128, 0, false},
    {"rc2", "88bca90e90", 40, 1, false},
    {"blowfish2", "0123456789abcdeffedcba9876543210", 128, 0, false},
    {"blowfish2", "0123456789abcdeffedcba9876543210", 128, 1, false},
    {"blowfish2", "0123456789abcdeffedcba9876543210", 128, 2, false},
    {"blowfish", "0123456789abcdeffedcba9876543210", 128, 1, false},
    {"twofish", "0123456789abcdeffedcba9876543210", 128, 0, false},
    {"twofish", "0123456789abcdeffedcba98765432100011223344556677", 192, 1, false},
    {"twofish", "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", 256, 0, false},
};

// Gives whole() and chunked() the same settings, so the chunk flags and the cuts are what differ
// between their runs. The fixed IV makes the chained modes repeatable.
void configure(ClsCrypt2 &c, const CipherCase &s, uint32_t scheme) {
    c.put_CryptAlgorithm(s.alg);
    DataBuffer key, iv;
    fillHex(key, s.key);
    c.SetSecretKey(key);
    c.put_KeyLength(s.keyBits);
    c.put_CipherMode(s.mode);
    c.put_PaddingScheme(scheme);
    c.put_Arc4Discard1536(s.discard);
    fillHex(iv, "f0e1d2c3b4a5968778695a4b3c2d1e0f");
    c.SetIV(iv);
}

// The one-call reference. A new object per call means that no chain block or keystream position is
// left over from an earlier one. The result is checked with EXPECT_TRUE because the ASSERT macros
// return without a value and do not compile in a function that returns a vector.
std::vector<uint8_t> whole(const CipherCase &s, uint32_t scheme, const std::vector<uint8_t> &data,
                           bool encrypt) {
    ClsCrypt2 c;
    configure(c, s, scheme);
    DataBuffer in, out;
    fill(in, data);
    RecordingLog log;
    const bool ok = encrypt ? c.encryptBytes(in, out, log, false) : c.decryptBytes(in, out, log);
    EXPECT_TRUE(ok) << log.errors;
    return bytes(out);
}

// The cuts are absolute offsets in ascending order, not piece lengths, and n cuts give n + 1 calls
// on one object, which carries the cipher state between them. With 53 bytes, {0, 0, 40} gives
// pieces of 0, 0, 40 and 13 bytes. A falling offset would make end - off wrap.
std::vector<uint8_t> chunked(const CipherCase &s, uint32_t scheme, const std::vector<uint8_t> &data,
                             const std::vector<size_t> &cuts, bool encrypt) {
    ClsCrypt2 c;
    configure(c, s, scheme);
    std::vector<uint8_t> result;
    size_t off = 0;
    RecordingLog log;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        // The last piece takes whatever is left, since padded ciphertext is longer than the data
        // the cuts were made for: 56 bytes of RC2 output cut at 53 still deliver their last 3.
        const size_t end = i < cuts.size() ? std::min(cuts[i], data.size()) : data.size();
        c.put_FirstChunk(i == 0);
        c.put_LastChunk(i == cuts.size());
        DataBuffer in, out;
        in.append(data.data() + off, static_cast<uint32_t>(end - off));
        // Taken before the call to show that the caller's buffer is not padded or encrypted in
        // place.
        const auto before = bytes(in);
        const bool ok = encrypt ? c.encryptBytes(in, out, log, false) : c.decryptBytes(in, out, log);
        EXPECT_TRUE(ok) << log.errors;
        EXPECT_EQ(bytes(in), before);
        const auto piece = bytes(out);
        result.insert(result.end(), piece.begin(), piece.end());
        off = end;
    }
    return result;
}

}  // namespace

TEST(LegacyChunks, EverySplitMatchesWholeBuffer) {
    // 53 is 6 * 8 + 5 and also 3 * 16 + 5, so the last block is partial for both block sizes.
    const auto data = randomBytes(31, 53);
    for (const CipherCase &s : kSetups) {
        const bool stream = std::string(s.alg).find("arc") == 0;
        for (uint32_t scheme : {0u, 1u, 3u, 4u}) {
            if (stream && scheme) continue;
            SCOPED_TRACE(testing::Message()
                         << s.alg << " " << s.keyBits << " mode " << s.mode << " scheme " << scheme);
            // Scheme 1 pads with random bytes, so two encryptions of the same data may differ. Its
            // ciphertext is not compared, but its decryption still is.
            const bool randomPad = scheme == 1;
            std::vector<std::vector<size_t>> splits;
            for (size_t cut = 0; cut <= data.size(); ++cut) splits.push_back({cut});
            splits.push_back({3, 9, 30});
            splits.push_back({16, 32, 48});
            splits.push_back({0, 0, 40});
            splits.push_back({8, 24, 24, 40});
            splits.push_back({1, 2, 3, 4, 5, 6, 7, 17});
            const auto expect = whole(s, scheme, data, true);
            const auto plainBack = whole(s, scheme, expect, false);
            // Some schemes leave their padding on after decryption; zero padding returns 56 bytes
            // for RC2 here. So only the front is compared, and the size is checked first to keep
            // the iterator range inside the vector.
            ASSERT_GE(plainBack.size(), data.size());
            ASSERT_EQ(hex(std::vector<uint8_t>(plainBack.begin(), plainBack.begin() + data.size())),
                      hex(data));
            for (const auto &cuts : splits) {
                const auto enc = chunked(s, scheme, data, cuts, true);
                if (!randomPad) ASSERT_EQ(hex(enc), hex(expect)) << "split at " << cuts[0];
                const auto dec = chunked(s, scheme, enc, cuts, false);
                // The reference is the whole-buffer decryption of this same ciphertext, which
                // covers both random padding and padding that stays on.
                ASSERT_EQ(hex(dec), hex(whole(s, scheme, enc, false))) << "split at " << cuts[0];
            }
        }
    }
}

TEST(LegacyChunks, SourceToOutputEqualsWholeBuffer) {
    // 64000 is 4000 blocks of 16 bytes, so its padding is a block of its own, while 64001 and
    // 150017 each leave one byte over. Size 0 covers an empty source.
    const size_t sizes[] = {0, 1, 64000, 64001, 150017};
    for (const CipherCase &s : kSetups) {
        for (size_t n : sizes) {
            SCOPED_TRACE(testing::Message() << s.alg << " mode " << s.mode << " size " << n);
            const auto data = randomBytes(40 + n, n);
            ClsCrypt2 c;
            configure(c, s, 0);
            MemoryDataSource src;
            src.initializeMemSource(data.data(), static_cast<uint32_t>(data.size()));
            DataBuffer outBuf;
            OutputDataBuffer out(&outBuf);
            RecordingLog log;
            ASSERT_TRUE(c.encryptSourceToOutput(src, out, nullptr, log)) << log.errors;
            EXPECT_EQ(hex(outBuf), hex(whole(s, 0, data, true)));
        }
    }
}

// The first call keeps the object's initial flags. FirstChunk true with LastChunk false would
// leave a chunked cipher waiting for more, and both flags are still set during the decryption, yet
// each call handles a complete message.
TEST(LegacyChunks, PbesIgnoresChunkFlagsButNotStreaming) {
    const auto data = randomBytes(50, 77);
    DataBuffer in, a, b, back;
    fill(in, data);
    RecordingLog log;
    ClsCrypt2 c;
    c.put_CryptAlgorithm("pbes2");
    ASSERT_TRUE(c.encryptBytes(in, a, log, false)) << log.errors;
    c.put_FirstChunk(true);
    c.put_LastChunk(false);
    ASSERT_TRUE(c.encryptBytes(in, b, log, false)) << log.errors;
    EXPECT_EQ(hex(a), hex(b));
    ASSERT_TRUE(c.decryptBytes(a, back, log)) << log.errors;
    EXPECT_EQ(hex(back), hex(data));

    // A source longer than one read is refused for PBES.
    const auto big = randomBytes(51, 100000);
    MemoryDataSource src;
    src.initializeMemSource(big.data(), static_cast<uint32_t>(big.size()));
    DataBuffer outBuf;
    OutputDataBuffer out(&outBuf);
    ClsCrypt2 p;
    p.put_CryptAlgorithm("pbes1");
    EXPECT_FALSE(p.encryptSourceToOutput(src, out, nullptr, log));
    EXPECT_TRUE(log.hasError("PBES1 not supported with chunks."));
}
