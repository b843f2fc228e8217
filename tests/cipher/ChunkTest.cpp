// The crypt object's chunk engine, counter mode and streaming: a stream cut
// anywhere gives the bytes of one whole-buffer call.
#include <gtest/gtest.h>

#include <memory>

#include "cipher/ClsCrypt2.h"
#include "runtime/MemoryDataSource.h"
#include "runtime/OutputDataBuffer.h"
#include "tests/cipher/CipherTestUtil.h"
#include "tests/support/Oracle.h"

using namespace ciphertest;
using testsupport::randomBytes;

namespace {

struct CipherSetup {
    const char *alg;
    const char *key;
    uint32_t mode;
};

const CipherSetup kSetups[] = {
    {"aes", "000102030405060708090a0b0c0d0e0f", 0},
    {"aes", "000102030405060708090a0b0c0d0e0f1011121314151617", 1},
    {"aes", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 0},
    {"des", "0123456789abcdef", 0},
    {"3des", "0123456789abcdeffedcba9876543210", 1},
    {"3des", "0123456789abcdeffedcba987654321089abcdef01234567", 2},
};

void configure(ClsCrypt2 &c, const CipherSetup &s, uint32_t scheme) {
    c.put_CryptAlgorithm(s.alg);
    DataBuffer key, iv;
    fillHex(key, s.key);
    c.SetSecretKey(key);
    c.put_KeyLength(static_cast<uint32_t>(std::strlen(s.key) * 4));
    c.put_CipherMode(s.mode);
    c.put_PaddingScheme(scheme);
    fillHex(iv, "f0e1d2c3b4a5968778695a4b3c2d1e0f");
    c.SetIV(iv);
}

std::vector<uint8_t> whole(const CipherSetup &s, uint32_t scheme, const std::vector<uint8_t> &data,
                           bool encrypt) {
    ClsCrypt2 c;
    configure(c, s, scheme);
    DataBuffer in, out;
    fill(in, data);
    RecordingLog log;
    bool ok = encrypt ? c.encryptBytes(in, out, log, false) : c.decryptBytes(in, out, log);
    EXPECT_TRUE(ok) << log.errors;
    return bytes(out);
}

// Runs the pieces through one crypt object as first, middle... and last chunk.
std::vector<uint8_t> chunked(ClsCrypt2 &c, const std::vector<uint8_t> &data, const std::vector<size_t> &cuts,
                             bool encrypt, std::string *errors = nullptr) {
    std::vector<uint8_t> result;
    size_t off = 0;
    RecordingLog log;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        size_t end = i < cuts.size() ? cuts[i] : data.size();
        c.put_FirstChunk(i == 0);
        c.put_LastChunk(i == cuts.size());
        DataBuffer in, out;
        in.append(data.data() + off, static_cast<uint32_t>(end - off));
        auto before = bytes(in);
        bool ok = encrypt ? c.encryptBytes(in, out, log, false) : c.decryptBytes(in, out, log);
        EXPECT_TRUE(ok) << log.errors;
        EXPECT_EQ(bytes(in), before);
        auto piece = bytes(out);
        result.insert(result.end(), piece.begin(), piece.end());
        off = end;
    }
    if (errors) *errors = log.errors;
    return result;
}

// Every split of a 41-byte input into two pieces, and a few three- and
// four-piece splits, for every setup and every padding scheme: the chunked
// ciphertext is the whole-buffer ciphertext, and decrypting it in pieces gives
// back what whole-buffer decryption gives.
TEST(CryptChunks, EverySplitMatchesWholeBuffer) {
    const auto data = randomBytes(11, 41);
    for (const CipherSetup &s : kSetups) {
        for (uint32_t scheme = 0; scheme <= 4; ++scheme) {
            SCOPED_TRACE(testing::Message() << s.alg << " mode " << s.mode << " scheme " << scheme);
            // Random padding (schemes 1, 2) differs between runs: compare the
            // decryptions there, the ciphertexts elsewhere.
            const bool randomPad = scheme == 1 || scheme == 2;
            std::vector<std::vector<size_t>> splits;
            for (size_t cut = 0; cut <= data.size(); ++cut) splits.push_back({cut});
            splits.push_back({3, 9, 30});
            splits.push_back({16, 32});
            splits.push_back({0, 0, 40});
            splits.push_back({8, 24, 24, 40});
            const auto expect = whole(s, scheme, data, true);
            const auto plainBack = whole(s, scheme, expect, false);
            for (const auto &cuts : splits) {
                ClsCrypt2 c;
                configure(c, s, scheme);
                auto enc = chunked(c, data, cuts, true);
                if (!randomPad) {
                    ASSERT_EQ(hex(enc), hex(expect)) << "split at " << cuts[0];
                }
                ClsCrypt2 d;
                configure(d, s, scheme);
                std::vector<size_t> dcuts;
                for (size_t cut : cuts) dcuts.push_back(cut < enc.size() ? cut : enc.size());
                auto dec = chunked(d, enc, dcuts, false);
                auto decWhole = whole(s, scheme, enc, false);
                ASSERT_EQ(hex(dec), hex(decWhole));
                ASSERT_GE(dec.size(), data.size());
                ASSERT_EQ(hex(std::vector<uint8_t>(dec.begin(), dec.begin() + data.size())), hex(data));
                if (!randomPad) {
                    ASSERT_EQ(hex(decWhole), hex(plainBack));
                }
            }
        }
    }
}

// The shapes that the case table distinguishes, with the sizes each call returns.
TEST(CryptChunks, CaseTableShapes) {
    const CipherSetup aes = kSetups[0];
    const auto data = randomBytes(12, 96);
    {
        // 40 bytes as 20 + 20: 16 bytes first (4 pending), then 32.
        ClsCrypt2 c;
        configure(c, aes, 0);
        RecordingLog log;
        DataBuffer a, b, o1, o2;
        a.append(data.data(), 20);
        b.append(data.data() + 20, 20);
        c.put_FirstChunk(true);
        c.put_LastChunk(false);
        ASSERT_TRUE(c.encryptBytes(a, o1, log, true));
        EXPECT_EQ(o1.getSize(), 16u);
        EXPECT_TRUE(log.has("I:Encrypting 1st chunk..."));
        c.put_FirstChunk(false);
        c.put_LastChunk(true);
        ASSERT_TRUE(c.encryptBytes(b, o2, log, true));
        EXPECT_EQ(o2.getSize(), 32u);
        EXPECT_TRUE(log.has("I:Encrypting last chunk..."));
        o1.appendDb(o2);
        EXPECT_EQ(hex(o1), hex(whole(aes, 0, std::vector<uint8_t>(data.begin(), data.begin() + 40), true)));
    }
    {
        // An 8-byte cipher: a 5-byte first chunk gives nothing; an 11-byte middle
        // chunk then starts the stream with 16 bytes.
        ClsCrypt2 c;
        configure(c, kSetups[3], 0);
        RecordingLog log;
        DataBuffer a, b, o1, o2;
        a.append(data.data(), 5);
        b.append(data.data() + 5, 11);
        c.put_FirstChunk(true);
        c.put_LastChunk(false);
        ASSERT_TRUE(c.encryptBytes(a, o1, log, true));
        EXPECT_EQ(o1.getSize(), 0u);
        c.put_FirstChunk(false);
        ASSERT_TRUE(c.encryptBytes(b, o2, log, true));
        EXPECT_EQ(o2.getSize(), 16u);
        EXPECT_TRUE(log.has("I:Encrypting middle chunk (A)..."));
    }
    {
        // A stream that never ends (TLS-like): 32 + 48 + 16 bytes as first and
        // middle chunks equal whole-buffer CBC without padding.
        ClsCrypt2 c;
        configure(c, aes, 3);
        std::vector<uint8_t> got;
        size_t cuts[] = {0, 32, 80, 96};
        for (int i = 0; i < 3; ++i) {
            c.put_FirstChunk(i == 0);
            c.put_LastChunk(false);
            DataBuffer in, out;
            in.append(data.data() + cuts[i], static_cast<uint32_t>(cuts[i + 1] - cuts[i]));
            RecordingLog log;
            ASSERT_TRUE(c.encryptBytes(in, out, log, false));
            auto b = bytes(out);
            got.insert(got.end(), b.begin(), b.end());
        }
        EXPECT_EQ(hex(got), hex(whole(aes, 3, data, true)));
    }
    {
        // A last call with nothing pending and an empty input: no padding block.
        ClsCrypt2 c;
        configure(c, aes, 0);
        RecordingLog log;
        DataBuffer a, empty, o1, o2;
        a.append(data.data(), 32);
        c.put_FirstChunk(true);
        c.put_LastChunk(false);
        ASSERT_TRUE(c.encryptBytes(a, o1, log, false));
        c.put_FirstChunk(false);
        c.put_LastChunk(true);
        ASSERT_TRUE(c.encryptBytes(empty, o2, log, false));
        EXPECT_EQ(o2.getSize(), 0u);
    }
}

// Bytes held back for the next piece are used once: a second last call after
// the stream ended does not put them in front again.
TEST(CryptChunks, PendingBytesAreUsedOnce) {
    const CipherSetup aes = kSetups[0];
    const auto data = randomBytes(13, 20);
    for (bool viaStream : {true, false}) {
        SCOPED_TRACE(viaStream ? "after a stream" : "no stream");
        ClsCrypt2 c;
        configure(c, aes, 0);
        RecordingLog log;
        DataBuffer a, b, out;
        a.append(data.data(), viaStream ? 20 : 5);
        b.append(data.data(), 7);
        c.put_FirstChunk(true);
        c.put_LastChunk(false);
        ASSERT_TRUE(c.encryptBytes(a, out, log, false));
        c.put_FirstChunk(false);
        c.put_LastChunk(true);
        ASSERT_TRUE(c.encryptBytes(b, out, log, false));
        ASSERT_TRUE(c.encryptBytes(b, out, log, false));
        // Only the 7 new bytes: one padded block.
        EXPECT_EQ(out.getSize(), 16u);
    }
}

// Counter mode: a stream cut at any byte equals one call; FirstChunk restarts.
TEST(CryptChunks, CounterModeSplitsAndRestarts) {
    const auto data = randomBytes(14, 77);
    auto ctr = [](ClsCrypt2 &c) {
        c.put_CryptAlgorithm("aes");
        DataBuffer key, iv;
        fillHex(key, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
        fillHex(iv, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfffe");
        c.SetSecretKey(key);
        c.put_KeyLength(256);
        c.put_CipherMode(3);
        c.SetIV(iv);
    };
    ClsCrypt2 one;
    ctr(one);
    DataBuffer in, expect;
    fill(in, data);
    RecordingLog log;
    ASSERT_TRUE(one.encryptBytes(in, expect, log, false));
    auto r = testsupport::runOracle(
        "openssl enc -aes-256-ctr -K 603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4 -iv "
        "f0f1f2f3f4f5f6f7f8f9fafbfcfdfffe",
        data);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(hex(expect), hex(r.out));
    for (size_t cut = 0; cut <= data.size(); cut += 3) {
        ClsCrypt2 c;
        ctr(c);
        auto got = chunked(c, data, {cut, cut + (data.size() - cut) / 2}, true);
        ASSERT_EQ(hex(got), hex(expect)) << cut;
        ClsCrypt2 d;
        ctr(d);
        ASSERT_EQ(hex(chunked(d, got, {cut}, false)), hex(data));
    }
    // FirstChunk true on every call: the same output twice.
    DataBuffer a, b;
    ASSERT_TRUE(one.encryptBytes(in, a, log, false));
    ASSERT_TRUE(one.encryptBytes(in, b, log, false));
    EXPECT_EQ(hex(a), hex(b));
}

TEST(CryptChunks, CounterModeRefusals) {
    DataBuffer key, in, out;
    fillHex(key, "000102030405060708090a0b0c0d0e0f");
    fillHex(in, "0011223344");
    {
        // No IV: no counter to start from.
        ClsCrypt2 c;
        c.SetSecretKey(key);
        c.put_CipherMode(3);
        RecordingLog log;
        EXPECT_FALSE(c.encryptBytes(in, out, log, false));
        EXPECT_TRUE(log.hasError("counter mode needs the initial counter block"));
    }
    {
        ClsCrypt2 c;
        c.put_CryptAlgorithm("des");
        c.SetSecretKey(key);
        c.put_CipherMode(4);
        c.SetIV(key);
        RecordingLog log;
        EXPECT_FALSE(c.encryptBytes(in, out, log, false));
        EXPECT_TRUE(log.hasError("Invalid algorithm for CTR mode."));
    }
    {
        // A continuing call without a started counter.
        ClsCrypt2 c;
        c.SetSecretKey(key);
        c.SetIV(key);
        c.put_CipherMode(3);
        c.put_FirstChunk(false);
        RecordingLog log;
        EXPECT_FALSE(c.encryptBytes(in, out, log, false));
    }
}

// Streaming a memory source: the bytes of one whole-buffer call, whatever the
// length (one read, several reads, an exact multiple of the read size).
TEST(CryptStream, SourceToOutputEqualsWholeBuffer) {
    const size_t sizes[] = {0, 100, 64000, 128000, 150000};
    for (const CipherSetup &s : {kSetups[0], kSetups[4]}) {
        for (size_t n : sizes) {
            SCOPED_TRACE(testing::Message() << s.alg << " " << n);
            const auto data = randomBytes(n + 1, n);
            ClsCrypt2 c;
            configure(c, s, 0);
            MemoryDataSource src;
            src.initializeMemSource(data.data(), static_cast<uint32_t>(data.size()));
            DataBuffer sink;
            OutputDataBuffer out(&sink);
            RecordingLog log;
            ASSERT_TRUE(c.encryptSourceToOutput(src, out, nullptr, log)) << log.errors;
            if (n == 0) {
                EXPECT_EQ(sink.getSize(), 0u);
                continue;
            }
            auto expect = whole(s, 0, data, true);
            ASSERT_EQ(sink.getSize(), expect.size());
            EXPECT_TRUE(bytes(sink) == expect);
        }
    }
}

}  // namespace

namespace {

// A source that hands out at most 777 bytes a read and reports its end only
// after a read that delivered nothing, like a pipe or a connection.
class TricklingSource : public DataSource {
public:
    explicit TricklingSource(const std::vector<uint8_t> &data) : m_data(data) {}
    bool readSource(unsigned char *buf, uint32_t maxBytes, uint32_t *numRead, bool *endReached,
                    ProgressMonitor *, LogBase &) override {
        size_t n = m_data.size() - m_pos;
        if (n > 777) n = 777;
        if (n > maxBytes) n = maxBytes;
        std::memcpy(buf, m_data.data() + m_pos, n);
        m_pos += n;
        *numRead = static_cast<uint32_t>(n);
        if (n == 0) m_ended = true;
        if (endReached) *endReached = m_ended;
        return true;
    }
    bool endOfStream() override { return m_ended; }

private:
    std::vector<uint8_t> m_data;
    size_t m_pos = 0;
    bool m_ended = false;
};

// Short reads and a late end: every chunk still carries whole blocks and the
// last one still gets its padding.
TEST(CryptStream, ShortReadsAndLateEndOfStream) {
    for (size_t n : {size_t(10), size_t(64000), size_t(150001)}) {
        SCOPED_TRACE(n);
        const auto data = randomBytes(n + 7, n);
        ClsCrypt2 c;
        configure(c, kSetups[0], 0);
        TricklingSource src(data);
        DataBuffer sink;
        OutputDataBuffer out(&sink);
        RecordingLog log;
        ASSERT_TRUE(c.encryptSourceToOutput(src, out, nullptr, log)) << log.errors;
        EXPECT_TRUE(bytes(sink) == whole(kSetups[0], 0, data, true));
    }
}

// Block size 0 ("none") and refusals on the streaming path: a long source needs
// chunks, which an algorithm without a cipher object cannot give.
TEST(CryptStream, FailuresAreReported) {
    const auto data = randomBytes(99, 100000);
    ClsCrypt2 c;
    configure(c, kSetups[0], 0);
    c.setAlgorithmId(12);
    MemoryDataSource src;
    src.initializeMemSource(data.data(), static_cast<uint32_t>(data.size()));
    DataBuffer sink;
    OutputDataBuffer out(&sink);
    RecordingLog log;
    EXPECT_FALSE(c.encryptSourceToOutput(src, out, nullptr, log));
    EXPECT_TRUE(log.hasError("Unrecognized encryption method"));
    EXPECT_TRUE(log.hasError("Failed to encrypt data source to output..."));
    ClsCrypt2 none;
    none.put_CryptAlgorithm("none");
    MemoryDataSource src2;
    src2.initializeMemSource(data.data(), static_cast<uint32_t>(data.size()));
    DataBuffer sink2;
    OutputDataBuffer out2(&sink2);
    ASSERT_TRUE(none.encryptSourceToOutput(src2, out2, nullptr, log));
    EXPECT_TRUE(bytes(sink2) == data);
}

}  // namespace
