// The deflate compressor: our output must inflate with zlib (through Python)
// and with our own decoder; sizes are compared with zlib's at the same level,
// never bytes. Exact bytes only where the format leaves no choice.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "compress/ZeeDeflateState.h"
#include "compress/ZeeStream.h"
#include "tests/compress/CompressTestUtil.h"

using namespace compresstest;

namespace {

// Compresses like the whole-source compressor: input in pieces of at most
// `inPiece`, output areas of `outArea` bytes, then finish calls.
Bytes deflateRaw(const Bytes &in, int level, uint32_t inPiece = 32768, uint32_t outArea = 32768) {
    // Each call makes its own stream and sends the whole input through it, then finishes it. A
    // stream that has reported finished takes no more input, so it cannot be reused for a second
    // input.
    ZeeStream zs;
    EXPECT_TRUE(zs.initDeflate(level, true));
    Bytes out;
    std::vector<uint8_t> area(outArea);
    size_t pos = 0;
    bool finished = false;
    // The body runs once even for empty input. availIn is then zero, the inner loop is skipped,
    // and the finish calls alone produce the stream. For 70000 bytes in pieces of 32768 there are
    // three passes, the last with 4464 bytes.
    do {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(inPiece, in.size() - pos));
        zs.nextIn = in.data() + pos;
        zs.availIn = n;
        pos += n;
        // The loop ends when the piece is consumed, not when all output is out. Bytes still held
        // in the stream come out with the next piece or in the finish calls. A call here with
        // availIn at zero could be refused, since without finish it needs input or waiting output.
        while (zs.availIn > 0) {
            zs.nextOut = area.data();
            zs.availOut = outArea;
            EXPECT_TRUE(zs.deflate(false, finished));
            out.insert(out.end(), area.data(), area.data() + (outArea - zs.availOut));
        }
    } while (pos < in.size());
    zs.nextIn = nullptr;
    zs.availIn = 0;
    // Finishing takes as many calls as the output area demands. The counter turns a stream that
    // never finishes into a failed check instead of a hang.
    int guard = 0;
    while (!finished && guard++ < 100000) {
        zs.nextOut = area.data();
        zs.availOut = outArea;
        EXPECT_TRUE(zs.deflate(true, finished));
        out.insert(out.end(), area.data(), area.data() + (outArea - zs.availOut));
    }
    EXPECT_TRUE(finished);
    // The output carries no checksum, so the stream's running Adler-32 is compared directly. It
    // covers the plain bytes and starts at 1, which is also the value for empty input.
    EXPECT_EQ(ZeeStream::adler32(1, in.data(), static_cast<uint32_t>(in.size())), zs.adler);
    return out;
}

// The decoder is set straight to BlockHeader because nothing precedes the first block. The check
// on finished makes a truncated stream fail even when the bytes decoded so far are right.
Bytes ourInflate(const Bytes &raw, int *result = nullptr) {
    InflateState st;
    st.state = InflateState::BlockHeader;
    Bytes out;
    int r = inflateAll(st, raw, out);
    if (result) *result = r;
    EXPECT_TRUE(st.finished);
    return out;
}

// The fixed seed repeats the same four inputs on every run. The second one changes character every
// 4096 bytes: bytes 0 to 4095 and 12288 to 16383 are random, while the two stretches between them
// follow an arithmetic pattern. Backslashes are doubled so that Python, not C++, interprets the
// escapes.
std::string inputsScript() {
    return std::string(pyRecordHelpers()) +
           "r = random.Random(21)\n"
           "words = [b'alpha', b'beta', b'INBOX', b'Subject: ', b'\\r\\n', b'message', b'the', "
           "b'=?utf-8?q?']\n"
           "text = b' '.join(r.choice(words) for _ in range(700000))[:3500000]\n"
           "binary = bytes((i * 7 + (i >> 9)) & 0xFF if (i >> 12) % 3 else r.randrange(256) for i in "
           "range(1500000))\n"
           "rnd = bytes(r.randrange(256) for _ in range(1200000))\n"
           "runs = b''.join(bytes([r.randrange(256)]) * r.randrange(1, 5000) for _ in range(300))\n"
           "rec([0], text); rec([1], binary); rec([2], rnd); rec([3], runs)\n";
}

struct Inputs {
    std::vector<Bytes> all;
};

const Inputs &inputs() {
    // Python runs once, on first use, and later tests share the result. The tags are dropped, so
    // position alone identifies an input, from 0 for text to 3 for runs. Incomplete script output
    // shows up as a shorter list.
    static Inputs in = [] {
        Inputs i;
        for (auto &r : parseRecords(testsupport::runPython(inputsScript()).out)) i.all.push_back(r.data);
        return i;
    }();
    return in;
}

// zlib inflates our raw streams; the script prints one line per stream:
// "ok <size of zlib's own output at that level>" or an error.
std::vector<std::string> zlibCheck(const std::vector<std::pair<Bytes, Bytes>> &pairs,
                                   const std::vector<int> &levels) {
    // Each pair is sent as level, plain length, plain bytes, compressed length, compressed bytes.
    // Nothing marks the fields, so this order and the script's reads must change together. levels
    // is indexed like pairs and needs at least as many entries.
    Bytes bundle;
    auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) bundle.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    for (size_t i = 0; i < pairs.size(); ++i) {
        put32(static_cast<uint32_t>(levels[i]));
        put32(static_cast<uint32_t>(pairs[i].first.size()));
        bundle.insert(bundle.end(), pairs[i].first.begin(), pairs[i].first.end());
        put32(static_cast<uint32_t>(pairs[i].second.size()));
        bundle.insert(bundle.end(), pairs[i].second.begin(), pairs[i].second.end());
    }
    // Window bits of -15 select raw DEFLATE in zlib. A stream is ok when the text matches, the
    // final block was reached and no bytes follow it; an exception counts as BAD. The reference
    // size is printed in both cases, so every stream yields one line.
    std::string script =
        "import sys, struct, zlib\n"
        "b = sys.stdin.buffer.read(); i = 0\n"
        "def take():\n"
        "    global i\n"
        "    n = struct.unpack_from('<I', b, i)[0]; i += 4\n"
        "    d = b[i:i+n]; i += n; return d\n"
        "while i < len(b):\n"
        "    lv = struct.unpack_from('<I', b, i)[0]; i += 4\n"
        "    plain = take(); comp = take()\n"
        "    try:\n"
        "        d = zlib.decompressobj(-15)\n"
        "        got = d.decompress(comp) + d.flush()\n"
        "        ok = got == plain and d.eof and not d.unused_data\n"
        "    except Exception as e:\n"
        "        ok = False\n"
        "    c = zlib.compressobj(lv, zlib.DEFLATED, -15)\n"
        "    ref = len(c.compress(plain) + c.flush())\n"
        "    print(('ok ' if ok else 'BAD ') + str(ref))\n";
    auto r = testsupport::runPython(script, bundle);
    std::vector<std::string> lines;
    // Text not closed by a newline is dropped. Output cut off part way therefore gives fewer
    // lines, which the callers catch by comparing the count with the number of pairs.
    std::string s = testsupport::toString(r.out), cur;
    for (char ch : s) {
        if (ch == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    return lines;
}

}  // namespace

TEST(Deflate, ExactBytesOfTheEmptyStreams) {
    for (int level = 0; level <= 9; ++level) {
        // Level 0 gives a stored block: 01 for final, length 0000 and its complement ffff. The
        // other levels give a fixed block: final bit 1, type 1 in two bits, then seven zero bits
        // for end of block, ten bits padded to the bytes 03 00.
        Bytes out = deflateRaw({}, level);
        if (level == 0)
            EXPECT_EQ("010000ffff", testsupport::toHex(out));
        else
            EXPECT_EQ("0300", testsupport::toHex(out)) << level;
    }
}

TEST(Deflate, SmallAndBoundaryInputsRoundTripAtEveryLevel) {
    std::vector<Bytes> ins = {{}, {'x'}, {'a', 'b'}};
    // The sizes sit around 32768, the farthest distance DEFLATE can reach, and around 65535, the
    // longest stored block.
    for (size_t n : {32767u, 32768u, 32769u, 65535u, 65536u, 65537u, 300000u}) {
        Bytes b = testsupport::randomBytes(n, n);
        // The alphabet grows by one letter every 1000 bytes and starts over after 20 letters.
        // Bytes 0 to 999 are all 'a', bytes 1000 to 1999 use 'a' and 'b', and byte 20000 is 'a'
        // again, so long runs and poorly matching text meet in one input.
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>('a' + b[i] % ((i / 1000) % 20 + 1));
        ins.push_back(b);
    }
    std::vector<std::pair<Bytes, Bytes>> pairs;
    std::vector<int> levels;
    for (const Bytes &in : ins) {
        for (int level = 0; level <= 9; ++level) {
            Bytes c = deflateRaw(in, level);
            EXPECT_EQ(in, ourInflate(c)) << in.size() << " level " << level;
            pairs.push_back({in, c});
            levels.push_back(level);
        }
    }
    auto lines = zlibCheck(pairs, levels);
    ASSERT_EQ(pairs.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ("ok", lines[i].substr(0, 2)) << i;
}

TEST(Deflate, MultiMegabyteInputsInflateWithZlibAndSizesMatchZlib) {
    const Inputs &in = inputs();
    ASSERT_EQ(4u, in.all.size());
    std::vector<std::pair<Bytes, Bytes>> pairs;
    std::vector<int> levels;
    std::vector<int> step =
        sanitized() ? std::vector<int>{1, 6} : std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (size_t k = 0; k < in.all.size(); ++k) {
        const Bytes &data = in.all[k];
        Bytes use =
            sanitized() ? Bytes(data.begin(), data.begin() + std::min<size_t>(data.size(), 300000)) : data;
        for (int level : step) {
            Bytes c = deflateRaw(use, level);
            // Pairs are appended input by input, one for each level in step, so i / step.size()
            // below recovers the input. With ten levels, pair 23 is input 2 at level 3. Swapping
            // the two loops would make those labels wrong.
            pairs.push_back({use, c});
            levels.push_back(level);
        }
    }
    auto lines = zlibCheck(pairs, levels);
    ASSERT_EQ(pairs.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i / step.size()) + " level " + std::to_string(levels[i]));
        ASSERT_EQ("ok", lines[i].substr(0, 2));
        double ref = std::stod(lines[i].substr(3));
        // The limit is 3 percent plus 64 bytes: where zlib needs 1000 bytes, ours must stay below
        // 1094. The constant counts for small results, where a few bytes can already exceed 3
        // percent.
        double ours = static_cast<double>(pairs[i].second.size());
        // The matcher differs from zlib's on purpose; it stays close in size.
        EXPECT_LT(ours, ref * 1.03 + 64) << ours << " vs " << ref;
        std::printf("[ size ] input %zu level %d: ours %.0f zlib %.0f ratio %.4f\n", i / step.size(),
                    levels[i], ours, ref, ours / ref);
    }
}

TEST(Deflate, PiecesAndTinyOutputAreasGiveDecodableStreams) {
    const Bytes &text = inputs().all[0];
    Bytes part(text.begin(), text.begin() + 200000);
    // With an output area of 1 byte, each call can hand out one byte at most, so the compressor
    // must stop and resume at every byte of its output. The large pieces go past the 32 KB window
    // in a single call.
    struct {
        uint32_t inPiece, outArea;
    } shapes[] = {{1, 7}, {7, 1}, {1000, 13}, {100000, 50}, {33000, 65536}, {70000, 100}};
    for (auto &s : shapes) {
        for (int level : {0, 1, 6, 9}) {
            // Tiny pieces are limited to one level and 20000 bytes to keep the number of calls
            // down; pieces of 1 byte already need at least 20000.
            if (s.inPiece < 10 && level != 6) continue;
            Bytes use = s.inPiece < 10 ? Bytes(part.begin(), part.begin() + 20000) : part;
            Bytes c = deflateRaw(use, level, s.inPiece, s.outArea);
            EXPECT_EQ(use, ourInflate(c)) << s.inPiece << "/" << s.outArea << " level " << level;
        }
    }
}

TEST(Deflate, LongRunStartsWithTwoLiteralsThenMaxMatches) {
    // The length is two literals plus ten matches of 258. In a fixed block that costs 3 + 2 * 8 +
    // 10 * 13 + 7 = 156 bits, or 20 bytes, so the size limit below also demands a shorter coding
    // than the fixed codes.
    Bytes in(258 * 10 + 2, 'z');
    Bytes c = deflateRaw(in, 9);
    EXPECT_EQ(in, ourInflate(c));
    EXPECT_LT(c.size(), 20u);
}

TEST(Deflate, NoFlushCallWithoutInputIsRefused) {
    ZeeStream zs;
    ASSERT_TRUE(zs.initDeflate(6, false));
    uint8_t area[64];
    zs.nextOut = area;
    zs.availOut = sizeof area;
    // Preset to true so that the check after the refused call proves that deflate clears the flag
    // even when it fails.
    bool finished = true;
    EXPECT_FALSE(zs.deflate(false, finished));
    EXPECT_FALSE(finished);
    // After an output-full return the same call is legal.
    Bytes in = testsupport::randomBytes(4, 5000);
    zs.nextIn = in.data();
    zs.availIn = static_cast<uint32_t>(in.size());
    // One byte cannot hold 5000 random bytes, so this finish call has to return with output
    // waiting. That is success, with finished left false.
    uint8_t one[1];
    zs.nextOut = one;
    zs.availOut = 1;
    EXPECT_TRUE(zs.deflate(true, finished));
    EXPECT_FALSE(finished);
    // Pending output: a call without input goes on handing it out.
    zs.nextIn = nullptr;
    zs.availIn = 0;
    zs.nextOut = one;
    zs.availOut = 1;
    EXPECT_TRUE(zs.deflate(true, finished));
    EXPECT_FALSE(finished);
}

TEST(Deflate, Adler32) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    // The low half is 1 + 97 + 98 + 99 = 295 (0x127), the high half 98 + 196 + 295 = 589 (0x24D).
    // The next two lines fix the edge cases: length zero returns the running value unchanged, and
    // a null pointer returns 1 whatever the other arguments are.
    EXPECT_EQ(0x024D0127u, ZeeStream::adler32(1, abc, 3));
    EXPECT_EQ(0x12345678u, ZeeStream::adler32(0x12345678u, abc, 0));
    EXPECT_EQ(1u, ZeeStream::adler32(0x12345678u, nullptr, 5));
    // With 100000 bytes of 0xFF the unreduced high sum would reach about 1.3e12, beyond 32 bits,
    // so the result is right only if the sums are reduced along the way.
    Bytes big(100000, 0xFF);
    auto r = testsupport::runPython("import sys,zlib;print(zlib.adler32(sys.stdin.buffer.read()))", big);
    EXPECT_EQ(std::to_string(ZeeStream::adler32(1, big.data(), 100000)) + "\n", testsupport::toString(r.out));
}

TEST(DeflateFullFlush, SmallChunkIsStoredWithTheClosingEmptyBlock) {
    ZeeStream zs;
    ASSERT_TRUE(zs.initDeflate(6, true));
    Bytes in(63);
    for (int i = 0; i < 63; ++i) in[i] = static_cast<uint8_t>(i * 3);
    uint8_t area[1000];
    zs.nextIn = in.data();
    zs.availIn = 63;
    zs.nextOut = area;
    zs.availOut = sizeof area;
    ASSERT_EQ(ZeeStream::FlushOk, zs.fullFlush());
    Bytes out(area, area + (sizeof area - zs.availOut));
    // 5 header bytes, 63 data bytes and 5 bytes of empty block make 73. The header is a zero byte,
    // the length 003f and its complement ffc0, low bytes first.
    ASSERT_EQ(73u, out.size());
    EXPECT_EQ("003f00c0ff", testsupport::toHex(out.data(), 5));
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin() + 5));
    EXPECT_EQ("000000ffff", testsupport::toHex(out.data() + 68, 5));
    EXPECT_EQ(0, zs.state->getLevel());
    // An empty call writes nothing.
    zs.availIn = 0;
    zs.nextOut = area;
    zs.availOut = sizeof area;
    EXPECT_EQ(ZeeStream::FlushOk, zs.fullFlush());
    EXPECT_EQ(sizeof area, zs.availOut);
    // 64 bytes or more use the fast strategy at level 3.
    Bytes big(5000, 'q');
    // The output area is not set again. The empty call used none of it, so this chunk is written
    // from its start and out2 can be read from there.
    zs.nextIn = big.data();
    zs.availIn = 5000;
    EXPECT_EQ(ZeeStream::FlushOk, zs.fullFlush());
    Bytes out2(area, area + (sizeof area - zs.availOut));
    EXPECT_EQ(3, zs.state->getLevel());
    ASSERT_GE(out2.size(), 4u);
    // Four bytes are compared here, not five: after compressed data the closing block's three
    // header bits may share a byte with the preceding code, and only its length fields are sure to
    // start on a byte boundary.
    EXPECT_EQ("0000ffff", testsupport::toHex(out2.data() + out2.size() - 4, 4));
}

TEST(DeflateFullFlush, PendingOutputMakesTheNextCallFail) {
    ZeeStream zs;
    ASSERT_TRUE(zs.initDeflate(6, true));
    Bytes in = testsupport::randomBytes(8, 3000);
    uint8_t area[100];
    zs.nextIn = in.data();
    zs.availIn = static_cast<uint32_t>(in.size());
    zs.nextOut = area;
    zs.availOut = sizeof area;
    // A full output area is not an error: the call returns FlushOk and fullFlushOpen tells that
    // the flush still has to be resumed.
    EXPECT_EQ(ZeeStream::FlushOk, zs.fullFlush());
    EXPECT_TRUE(zs.fullFlushOpen);
    // A next chunk cannot start while the last one's output waits.
    Bytes next(500, 'n');
    zs.nextIn = next.data();
    zs.availIn = 500;
    zs.nextOut = area;
    zs.availOut = sizeof area;
    EXPECT_EQ(ZeeStream::FlushPendingOutput, zs.fullFlush());
    // The refused call must leave input and output untouched, so that the caller can drain the old
    // chunk and then offer this one again.
    EXPECT_EQ(500u, zs.availIn);
    EXPECT_EQ(sizeof area, zs.availOut);
}

TEST(DeflateFullFlush, ResumedFlushDrainsEverythingAndStaysDecodable) {
    // Chunks whose compressed form exceeds the output area are drained by
    // resuming, and every chunk still decodes by itself.
    ZeeStream zs;
    ASSERT_TRUE(zs.initDeflate(6, true));
    // One decoder serves all chunks. This works because a flush ends on a byte boundary without a
    // final block, so the next chunk continues the same stream.
    InflateState st;
    st.state = InflateState::BlockHeader;
    std::vector<uint8_t> area(997);
    for (int chunk = 0; chunk < 12; ++chunk) {
        // Chunks 0, 3, 6 and 9 have 40 bytes and fit one area. Chunks 2, 4, 8 and 10 stay random:
        // chunk 2 has 22000 bytes and needs at least 23 areas of 997. The other four become one
        // long run after their first 1000 bytes.
        Bytes in = testsupport::randomBytes(100 + chunk, chunk % 3 == 0 ? 40 : 20000 + chunk * 1000);
        if (chunk % 2 && in.size() > 1000) std::fill(in.begin() + 1000, in.end(), static_cast<uint8_t>(0x6B));
        zs.nextIn = in.data();
        zs.availIn = static_cast<uint32_t>(in.size());
        Bytes out;
        bool first = true;
        int guard = 0;
        do {
            zs.nextOut = area.data();
            zs.availOut = static_cast<uint32_t>(area.size());
            // fullFlush starts the chunk once; later rounds must use resumeFullFlush, because
            // starting again while output waits is refused.
            ASSERT_EQ(ZeeStream::FlushOk, first ? zs.fullFlush() : zs.resumeFullFlush());
            first = false;
            out.insert(out.end(), area.data(), area.data() + (area.size() - zs.availOut));
        } while (zs.fullFlushOpen && ++guard < 10000);
        EXPECT_EQ(0u, zs.availIn);
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ("0000ffff", testsupport::toHex(out.data() + out.size() - 4, 4));
        Bytes got;
        uint32_t left;
        ASSERT_EQ(InflateState::Ok,
                  st.decode(out.data(), static_cast<uint32_t>(out.size()), &left, collect, &got));
        EXPECT_EQ(in, got) << chunk;
    }
}

#include "runtime/LogBase.h"

namespace {
// Copies the latest message, so a test can compare it after the logging call has returned.
class ErrorLog : public LogBase {
public:
    bool logError(const char *text) override {
        last = text;
        return true;
    }
    std::string last;
};
}  // namespace

TEST(DeflateFullFlush, FinishedStreamAndPendingOutputAreLogged) {
    ZeeStream zs;
    ASSERT_TRUE(zs.initDeflate(6, false));
    uint8_t area[64];
    zs.nextOut = area;
    zs.availOut = sizeof area;
    bool finished = false;
    ASSERT_TRUE(zs.deflate(true, finished));
    ASSERT_TRUE(finished);
    EXPECT_EQ(ZeeStream::kFinished, zs.status);
    // Finishing again writes nothing and reports finished.
    zs.nextOut = area;
    zs.availOut = sizeof area;
    finished = false;
    EXPECT_TRUE(zs.deflate(true, finished));
    EXPECT_TRUE(finished);
    EXPECT_EQ(sizeof area, zs.availOut);
    // No more input after the end, and no full flush on a finished stream.
    Bytes more(10, 'm');
    zs.nextIn = more.data();
    zs.availIn = 10;
    // Unused input on a finished stream is refused with and without finish. The repeated finish
    // above passed because availIn was zero.
    EXPECT_FALSE(zs.deflate(false, finished));
    EXPECT_FALSE(zs.deflate(true, finished));
    ErrorLog log;
    EXPECT_FALSE(zs.deflateFullFlush(log));
    EXPECT_EQ("Zlib compression stream error (2).", log.last);

    ZeeStream z2;
    ASSERT_TRUE(z2.initDeflate(6, false));
    Bytes in = testsupport::randomBytes(12, 4000);
    z2.nextIn = in.data();
    z2.availIn = 4000;
    z2.nextOut = area;
    z2.availOut = sizeof area;
    ErrorLog log2;
    // The first flush succeeds although 64 bytes cannot hold the chunk. The error comes with the
    // next chunk, even though that call brings an empty output area.
    EXPECT_TRUE(z2.deflateFullFlush(log2));
    Bytes next(100, 'n');
    z2.nextIn = next.data();
    z2.availIn = 100;
    z2.nextOut = area;
    z2.availOut = sizeof area;
    EXPECT_FALSE(z2.deflateFullFlush(log2));
    EXPECT_EQ("Unexpected pending output in Zlib compression stream.", log2.last);
}
