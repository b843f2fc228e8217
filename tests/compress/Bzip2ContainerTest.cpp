// The container of the built-in tables: magic, declared size, bzip2 stream.
#include <gtest/gtest.h>

#include "compress/VelbrinBzip2.h"
#include "core/DataBuffer.h"
#include "tests/compress/CompressTestUtil.h"

using namespace compresstest;

namespace {

// Data passes through the binary stdin and stdout of Python, so no newline translation can alter
// it.
Bytes bz2Of(const Bytes &plain) {
    auto r = testsupport::runPython(
        "import sys,bz2;sys.stdout.buffer.write(bz2.compress(sys.stdin.buffer.read(), 9))", plain);
    return r.out;
}

Bytes container(uint32_t magic, uint32_t size, const Bytes &stream) {
    Bytes b;
    // Both fields are written low byte first: size 1000 (0x3E8) becomes E8 03 00 00.
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(magic >> (8 * k)));
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(size >> (8 * k)));
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

// Returns the decoder's verdict and leaves out as the decoder left it, so callers can check
// earlier contents. Empty input skips the append and is passed as a fresh buffer.
bool unpack(const Bytes &in, DataBuffer &out) {
    DataBuffer db;
    if (!in.empty()) db.append(in.data(), static_cast<uint32_t>(in.size()));
    VelbrinBzip2 bz;
    return bz.unBzipMemory(db, out);
}

Bytes bytesOf(const DataBuffer &db) {
    // A buffer without data gives an empty result instead of pointer arithmetic on null.
    return db.getData() ? Bytes(db.getData(), db.getData() + db.getSize()) : Bytes();
}

}  // namespace

TEST(Bzip2Container, Edges) {
    Bytes plain(1000, 0);
    // The text has 13 characters, so the index never reaches its terminating zero.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>("cp1252 table\n"[i % 13]);
    Bytes stream = bz2Of(plain);
    ASSERT_FALSE(stream.empty());
    const uint32_t M = VelbrinBzip2::kContainerMagic;
    // The size cases pin the tolerance: the 1000 decoded bytes may exceed the declared size by up
    // to 20. So 980 passes (980 + 20 = 1000) and 979 fails.
    struct Case {
        const char *what;
        Bytes in;
        bool ok;
        int64_t outSize;  // -1: output left as it was
    } cases[] = {
        {"7 bytes", {1, 2, 3, 4, 5, 6, 7}, true, 0},
        {"big-endian magic", container(0xE1A794B3u, 1000, stream), false, -1},
        {"size 0 with stream bytes", container(M, 0, stream), true, 0},
        {"8 bytes, size 5", container(M, 5, {}), true, 0},
        {"exact size", container(M, 1000, stream), true, 1000},
        {"declared larger", container(M, 5000, stream), true, 1000},
        {"size + 20 exactly", container(M, 980, stream), true, 1000},
        {"one byte over size + 20", container(M, 979, stream), false, 0},
        {"corrupt stream", container(M, 1000, Bytes(stream.begin(), stream.begin() + 20)), false, 0},
    };
    for (auto &c : cases) {
        DataBuffer out;
        // Earlier contents tell an untouched output from an emptied one: a case expecting size 0
        // must lose these 4 bytes, and a case with -1 must keep them.
        out.append("keep", 4);
        bool ok = unpack(c.in, out);
        EXPECT_EQ(c.ok, ok) << c.what;
        if (c.outSize < 0) {
            EXPECT_EQ("keep", testsupport::toString(bytesOf(out))) << c.what;
        } else {
            EXPECT_EQ(static_cast<uint32_t>(c.outSize), out.getSize()) << c.what;
            // Contents are compared only where the whole plain text is expected; the other cases
            // check just the size.
            if (c.ok && c.outSize == 1000) {
                EXPECT_TRUE(bytesOf(out) == plain) << c.what;
            }
        }
    }
    // Bytes after the stream are ignored.
    Bytes extra = container(M, 1000, stream);
    extra.insert(extra.end(), {9, 9, 9, 9});
    DataBuffer out;
    EXPECT_TRUE(unpack(extra, out));
    EXPECT_TRUE(bytesOf(out) == plain);
}
