// The compression front end: buffers and sources raw or zlib-framed, the
// Adler-32 check, truncation, and the incremental pair against zlib's
// decompressobj and full-flush chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress/VelbrinDeflate.h"
#include "core/DataBuffer.h"
#include "runtime/LogBase.h"
#include "tests/compress/CompressTestUtil.h"

using namespace compresstest;

namespace {

// Records what the front end logs.
class CaptureLog : public LogBase {
public:
    bool logError(const char *text) override {
        errors.push_back(text);
        return true;
    }
    bool logInfo(const char *text) override {
        infos.push_back(text);
        return true;
    }
    bool enterContext(const char *name) override {
        contexts.push_back(name);
        return true;
    }
    bool leaveContext() override { return true; }
    // Joins tag and value with "=", so a test can look for a pair with one string comparison.
    bool logData(const char *tag, const char *value) override {
        tags.push_back(std::string(tag) + "=" + value);
        return true;
    }
    // Compares the whole text, so rewording a log message in the front end makes the tests that
    // look for it fail.
    bool hasError(const std::string &e) const {
        for (auto &x : errors)
            if (x == e) return true;
        return false;
    }
    std::vector<std::string> errors, infos, contexts, tags;
};

// Clears first, so a test can fill the same buffer again. Empty input is not appended, because
// data() of an empty vector may be null.
void setDb(DataBuffer &db, const Bytes &b) {
    db.clear();
    if (!b.empty()) db.append(b.data(), static_cast<uint32_t>(b.size()));
}

Bytes fromDb(const DataBuffer &db) {
    const uint8_t *p = db.getData();
    // A buffer without data may return a null pointer, which becomes an empty result here instead
    // of a range built on null.
    return p ? Bytes(p, p + db.getSize()) : Bytes();
}

Bytes deflateDb(const Bytes &in, bool framed, int level) {
    DataBuffer a, b;
    setDb(a, in);
    CaptureLog log;
    // A failure is recorded but does not stop the test, and the caller then gets whatever was
    // written so far.
    EXPECT_TRUE(VelbrinDeflate::deflateDb(framed, a, b, level, nullptr, log));
    return fromDb(b);
}

bool inflateDb(const Bytes &in, bool framed, Bytes &out, CaptureLog &log) {
    DataBuffer a, b;
    setDb(a, in);
    bool ok = VelbrinDeflate::inflateDb(framed, a, b, false, nullptr, log);
    // Copies the output on failure too, which lets the truncation tests look at what was produced
    // before the error.
    out = fromDb(b);
    return ok;
}

}  // namespace

TEST(VelbrinDeflate, EmptyFramedBufferHasTheExactBytes) {
    Bytes c = deflateDb({}, true, 6);
    // 789c is the zlib header, 0300 an empty final block with fixed codes, and 00000001 the
    // Adler-32 of no data.
    EXPECT_EQ("789c030000000001", testsupport::toHex(c));
    Bytes out;
    CaptureLog log;
    EXPECT_TRUE(inflateDb(c, true, out, log));
    EXPECT_TRUE(out.empty());
    // Level 0's empty stream is one empty final stored block.
    EXPECT_EQ("789c010000ffff00000001", testsupport::toHex(deflateDb({}, true, 0)));
}

TEST(VelbrinDeflate, HeaderIsTheSameAtEveryLevel) {
    Bytes in(1000, 'h');
    // Levels outside 0..9 are accepted as well. zlib itself would write other second bytes for
    // some of these levels, such as 01 for level 1 and DA for level 9, but here the header tells
    // nothing about the level.
    for (int level : {0, 1, 6, 9, -3, 42}) {
        Bytes c = deflateDb(in, true, level);
        // Two header bytes and four of checksum are the least a framed stream can have, and c[0]
        // and c[1] must exist before they are read.
        ASSERT_GE(c.size(), 6u);
        EXPECT_EQ(0x78, c[0]);
        EXPECT_EQ(0x9C, c[1]);
    }
}

TEST(VelbrinDeflate, RoundTripsRawAndFramedAndZlibAgrees) {
    // The sizes sit at the edges: nothing, one byte, a run of exactly one 32 KB window, and random
    // data one byte longer than that.
    std::vector<Bytes> ins = {{}, {'1'}, Bytes(32768, 'a'), testsupport::randomBytes(3, 32769)};
    Bytes text;
    for (int i = 0; i < 30000; ++i)
        text.insert(text.end(), {'m', 'a', 'i', 'l', static_cast<uint8_t>('0' + i % 10), ' '});
    ins.push_back(text);
    for (const Bytes &in : ins) {
        for (bool framed : {false, true}) {
            for (int level : {0, 1, 6, 9}) {
                Bytes c = deflateDb(in, framed, level);
                Bytes out;
                CaptureLog log;
                EXPECT_TRUE(inflateDb(c, framed, out, log)) << in.size();
                EXPECT_TRUE(out == in) << in.size() << " " << framed << " " << level;
                // Each check starts a Python process, so zlib is asked at one level only, which
                // makes 10 runs for five inputs and two forms.
                if (level == 6) {
                    auto r =
                        testsupport::runPython(std::string("import sys,zlib\nd=sys.stdin.buffer.read()\n"
                                                           "sys.stdout.buffer.write(zlib.decompress(d, ") +
                                                   (framed ? "15" : "-15") + "))\n",
                                               c);
                    EXPECT_EQ(0, r.exitCode);
                    EXPECT_TRUE(r.out == in);
                }
            }
        }
    }
}

TEST(VelbrinDeflate, AdlerMismatchAndTruncation) {
    Bytes in = testsupport::randomBytes(9, 5000);
    // Reduces the random bytes to five letters, so the data compresses and the cuts below fall
    // among Huffman codes and not only in stored bytes.
    for (auto &b : in) b = static_cast<uint8_t>('a' + b % 5);
    Bytes c = deflateDb(in, true, 6);
    {
        Bytes bad = c;
        // The last byte is the low byte of the Adler-32. Flipping a bit there leaves the
        // compressed data intact, so only the checksum comparison can fail.
        bad.back() ^= 0x01;
        Bytes out;
        CaptureLog log;
        EXPECT_FALSE(inflateDb(bad, true, out, log));
        EXPECT_TRUE(log.hasError("Computed and received Adler checksums do NOT match."));
        EXPECT_EQ(in, out);  // what was produced stays
        // The same body without header and trailer is fine as raw data.
        Bytes body(bad.begin() + 2, bad.end() - 4);
        // A new log is used because the old one already holds the checksum error.
        CaptureLog log2;
        EXPECT_TRUE(inflateDb(body, false, out, log2));
        EXPECT_EQ(in, out);
    }
    // Framed and truncated anywhere: an Adler mismatch.
    for (size_t cut : {size_t(1), size_t(3), c.size() / 2, c.size() - 4, c.size() - 1}) {
        // The cuts fall in the header, after one byte of the body, in its middle, right before the
        // checksum and inside it. At size - 4 all the data is there, but without a checksum to
        // compare the call still fails.
        Bytes part(c.begin(), c.begin() + cut);
        Bytes out;
        CaptureLog log;
        EXPECT_FALSE(inflateDb(part, true, out, log)) << cut;
        EXPECT_TRUE(log.hasError("Computed and received Adler checksums do NOT match.")) << cut;
    }
    // Raw and truncated: a failure too, with the partial output kept.
    Bytes raw = deflateDb(in, false, 6);
    // Starts at 0, so an empty raw input counts as truncated too. Without a checksum, the missing
    // final block is the only sign that data was lost.
    for (size_t cut = 0; cut < raw.size(); cut += 7) {
        Bytes part(raw.begin(), raw.begin() + cut);
        Bytes out;
        CaptureLog log;
        EXPECT_FALSE(inflateDb(part, false, out, log)) << cut;
        EXPECT_TRUE(log.hasError("Deflate stream ended before its final block.")) << cut;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
    }
    // A corrupt stream reports the decoder's error and the front end's.
    Bytes junk = {0x78, 0x9C, 0xFF, 0xFF, 0xFF};
    Bytes out;
    CaptureLog log;
    // After a valid header, the low bits of 0xFF give the final bit and the reserved block type 3,
    // so the decoder stops at the first block.
    EXPECT_FALSE(inflateDb(junk, true, out, log));
    EXPECT_TRUE(log.hasError("inflate decode error."));
    EXPECT_TRUE(log.hasError("Inflate from source failed."));
}

TEST(VelbrinDeflate, IncrementalChunksDecodeOneByOneWithZlib) {
    VelbrinDeflate d;
    DataBuffer out;
    CaptureLog log;
    // Starting writes only the two header bytes. Compressed data appears when moreCompress is
    // called.
    ASSERT_TRUE(d.beginCompress(out, log));
    EXPECT_EQ("789c", testsupport::toHex(fromDb(out)));
    std::vector<Bytes> chunks;
    for (int i = 0; i < 25; ++i) {
        // Every fourth chunk has 30 bytes and the others grow up to 35000. The odd ones are
        // reduced to three letters below, so pieces that compress well alternate with pieces that
        // don't.
        Bytes c = testsupport::randomBytes(200 + i, i % 4 == 0 ? 30 : 500 + i * 1500);
        if (i % 2) {
            for (auto &b : c) b = static_cast<uint8_t>('A' + b % 3);
        }
        chunks.push_back(c);
    }
    chunks.push_back(testsupport::randomBytes(77, 90000));  // larger than the work buffer once compressed
    std::vector<Bytes> compressed;
    for (size_t i = 0; i < chunks.size(); ++i) {
        DataBuffer in;
        setDb(in, chunks[i]);
        DataBuffer piece;
        // The header belongs to the first piece. Without it neither decoder below could start the
        // stream.
        if (i == 0) piece.append(out.getData(), out.getSize());
        ASSERT_TRUE(d.moreCompress(in, piece, log, nullptr));
        Bytes p = fromDb(piece);
        ASSERT_GE(p.size(), 4u);
        // These four bytes are the length 0 and its complement FFFF of an empty stored block. That
        // block ends on a byte boundary, so no bits of the chunk are held back for the next call.
        EXPECT_EQ("0000ffff", testsupport::toHex(p.data() + p.size() - 4, 4));
        compressed.push_back(p);
    }
    // zlib decodes each piece completely as soon as it arrives.
    Bytes bundle;
    for (auto &p : compressed) {
        uint32_t n = static_cast<uint32_t>(p.size());
        // Puts a 4-byte length, low byte first, before each piece. The script reads it as '<I' to
        // find the same boundaries again.
        for (int k = 0; k < 4; ++k) bundle.push_back(static_cast<uint8_t>(n >> (8 * k)));
        bundle.insert(bundle.end(), p.begin(), p.end());
    }
    std::string script = std::string(pyRecordHelpers()) +
                         "b = sys.stdin.buffer.read(); i = 0; d = zlib.decompressobj()\n"
                         "while i < len(b):\n"
                         "    n = struct.unpack_from('<I', b, i)[0]; i += 4\n"
                         "    rec([0], d.decompress(b[i:i+n])); i += n\n";
    auto recs = parseRecords(testsupport::runPython(script, bundle).out);
    ASSERT_EQ(chunks.size(), recs.size());
    // The script writes one record per piece, so a chunk that came out late would show up here
    // even if the total output were right.
    for (size_t i = 0; i < chunks.size(); ++i) EXPECT_TRUE(recs[i].data == chunks[i]) << i;
    // Our incremental decoder too.
    VelbrinDeflate r;
    for (size_t i = 0; i < compressed.size(); ++i) {
        DataBuffer in, got;
        setDb(in, compressed[i]);
        // Only the first piece has a header, so only it goes to beginDecompress. Both calls
        // succeed on a piece that ends in a flush, whereas inflateDb reports a missing final block
        // as a failure.
        ASSERT_TRUE(i == 0 ? r.beginDecompress(true, in, got, log, nullptr)
                           : r.moreDecompress(in, got, log, nullptr));
        EXPECT_TRUE(fromDb(got) == chunks[i]) << i;
    }
}

TEST(VelbrinDeflate, ZlibFullFlushChunksDecodeWithMoreDecompress) {
    std::string script = std::string(pyRecordHelpers()) +
                         "r = random.Random(8)\n"
                         "c = zlib.compressobj(6)\n"
                         "for i in range(30):\n"
                         "    d = bytes(r.randrange(97, 100) for _ in range(r.randrange(1, 20000)))\n"
                         "    rec([0], d); rec([1], c.compress(d) + c.flush(zlib.Z_FULL_FLUSH))\n";
    auto recs = parseRecords(testsupport::runPython(script).out);
    ASSERT_EQ(60u, recs.size());
    VelbrinDeflate d;
    CaptureLog log;
    // The records come in pairs, plain data at even positions and its compressed piece right
    // after. Each full flush also ends at a byte boundary, so a piece decodes completely in its
    // own call.
    for (size_t i = 0; i < recs.size(); i += 2) {
        DataBuffer in, out;
        setDb(in, recs[i + 1].data);
        ASSERT_TRUE(i == 0 ? d.beginDecompress(true, in, out, log, nullptr)
                           : d.moreDecompress(in, out, log, nullptr));
        EXPECT_TRUE(fromDb(out) == recs[i].data) << i;
    }
}

TEST(VelbrinDeflate, IncrementalMisuseAndEmptyPieces) {
    VelbrinDeflate d;
    DataBuffer in, out;
    CaptureLog log;
    setDb(in, {'x'});
    // The incremental calls need their begin call first. Before it they fail and log a message,
    // even though the input is valid.
    EXPECT_FALSE(d.moreCompress(in, out, log, nullptr));
    EXPECT_TRUE(log.hasError("Deflate not initialized."));
    EXPECT_FALSE(d.moreDecompress(in, out, log, nullptr));
    EXPECT_TRUE(log.hasError("Inflator not initialized."));
    ASSERT_TRUE(d.beginCompress(out, log));
    DataBuffer empty;
    EXPECT_TRUE(d.moreCompress(empty, out, log, nullptr));
    // Still only the header: an empty piece adds nothing, not even the four flush bytes.
    EXPECT_EQ(2u, out.getSize());
    // The same object may compress and decompress at once. Empty input is accepted before the
    // header has arrived, and the next call simply goes on waiting for it.
    EXPECT_TRUE(d.beginDecompress(true, empty, out, log, nullptr));
    EXPECT_TRUE(d.moreDecompress(empty, out, log, nullptr));
    EXPECT_EQ(2u, out.getSize());
    // A second beginCompress starts a new stream with a new header.
    ASSERT_TRUE(d.moreCompress(in, out, log, nullptr));
    // The new header is added behind the first stream, as the output buffer is not cleared.
    ASSERT_TRUE(d.beginCompress(out, log));
    ASSERT_TRUE(d.moreCompress(in, out, log, nullptr));
    Bytes all = fromDb(out);
    size_t second = 0;
    // Finds where the second stream starts by its header bytes. The search begins at 2 to pass
    // over the first header, and the last match wins.
    for (size_t i = 2; i + 1 < all.size(); ++i)
        if (all[i] == 0x78 && all[i + 1] == 0x9C) second = i;
    ASSERT_GT(second, 2u);
    VelbrinDeflate r;
    DataBuffer a, b, got1, got2;
    setDb(a, Bytes(all.begin(), all.begin() + second));
    setDb(b, Bytes(all.begin() + second, all.end()));
    ASSERT_TRUE(r.beginDecompress(true, a, got1, log, nullptr));
    // Beginning again drops the state of the first stream, which was never finished, and expects a
    // header once more.
    ASSERT_TRUE(r.beginDecompress(true, b, got2, log, nullptr));
    EXPECT_EQ("x", testsupport::toString(fromDb(got1)));
    EXPECT_EQ("x", testsupport::toString(fromDb(got2)));
}

TEST(VelbrinDeflate, ContextNamesAndVerboseTags) {
    DataBuffer a, b, c;
    setDb(a, Bytes(100, 'v'));
    CaptureLog log;
    // The size tag checked below is looked for with verbose logging on.
    log.verbose = true;
    ASSERT_TRUE(VelbrinDeflate::deflateDb(true, a, b, 6, nullptr, log));
    ASSERT_FALSE(log.contexts.empty());
    EXPECT_EQ("deflateFromSource", log.contexts[0]);
    ASSERT_TRUE(VelbrinDeflate::inflateDb(true, b, c, false, nullptr, log));
    bool sawInflate = false;
    // The log already holds the contexts of the compression, so the name is searched for in the
    // whole list and not at a fixed position.
    for (auto &x : log.contexts) sawInflate |= (x == "inflateFromSource");
    EXPECT_TRUE(sawInflate);
    bool sawFirst = false;
    // 100 is the size of the uncompressed input, so this tag comes from the deflate call.
    for (auto &t : log.tags) sawFirst |= (t == "firstChunkNumBytes=100");
    EXPECT_TRUE(sawFirst);
    // The seven-argument form: a level above 9 becomes 6, the extra flag is unread.
    DataBuffer d;
    ASSERT_TRUE(VelbrinDeflate::deflateDb(false, a, d, 6u, true, nullptr, log));
}

#include "runtime/MemoryDataSource.h"
#include "runtime/OutputDataBuffer.h"
#include "runtime/ProgressEvent.h"
#include "runtime/ProgressMonitor.h"

namespace {
class AbortingSink : public ProgressEvent {
public:
    // Answers each question with a request to stop. The pointer is checked because it is an output
    // parameter that may be null.
    void AbortCheck(bool *abort) override {
        if (abort) *abort = true;
    }
};
}  // namespace

// Bytes behind the stream may have been read along with it. The source must be set back by what
// the decoder left unused, so that the caller can go on reading at the tail.
TEST(VelbrinDeflate, WholeSourceInflateLeavesTheSourceAfterTheStream) {
    Bytes in(20000, 0);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i % 251);
    Bytes raw = deflateDb(in, false, 6);
    Bytes withTail = raw;
    withTail.insert(withTail.end(), {'T', 'A', 'I', 'L'});
    MemoryDataSource src;
    src.initializeMemSource(withTail.data(), static_cast<uint32_t>(withTail.size()));
    DataBuffer outDb;
    OutputDataBuffer out(&outDb);
    CaptureLog log;
    ASSERT_TRUE(VelbrinDeflate::inflateFromSource(false, src, out, false, nullptr, log));
    EXPECT_EQ(in, fromDb(outDb));
    // The position equals the length of the raw stream, so the next byte read would be the 'T' of
    // the tail.
    EXPECT_EQ(static_cast<int64_t>(raw.size()), src.getPosition());
}

TEST(VelbrinDeflate, CancelledInflateAndDeflateFail) {
    Bytes in(50000, 'c');
    // The valid stream is made before the monitor exists, so its compression can't be cancelled.
    Bytes c = deflateDb(in, true, 6);
    AbortingSink sink;
    ProgressMonitor pm(&sink, 1, 0);
    pm.heartbeat();  // the host asks to stop; the request is sticky
    // Confirms that the request is already pending. If it were not, the two failures below would
    // prove nothing about cancelling.
    ASSERT_TRUE(pm.abortCheck());
    DataBuffer a, b;
    setDb(a, c);
    CaptureLog log;
    EXPECT_FALSE(VelbrinDeflate::inflateDb(true, a, b, false, &pm, log));
    DataBuffer d;
    // Fills the buffer again with the plain data, because the deflate call needs the input and not
    // the compressed stream.
    setDb(a, in);
    CaptureLog log2;
    EXPECT_FALSE(VelbrinDeflate::deflateDb(true, a, d, 6, &pm, log2));
}
