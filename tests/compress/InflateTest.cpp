// The inflate decoder against zlib's own output (through Python's zlib module),
// hand-built blocks for the rules zlib never exercises, and corrupt input.
#include <gtest/gtest.h>

#include <random>

#include "compress/InflateState.h"
#include "tests/compress/CompressTestUtil.h"

using namespace compresstest;

namespace {

// A mixed corpus: words, a binary-like stretch, long runs and random bytes.
const char *kCorpusPy =
    "def corpus(n, seed):\n"
    "    r = random.Random(seed)\n"
    "    words = [b'mail', b'folder', b'INBOX', b'message', b'header', b'From:', b'\\r\\n', b'the', b'of']\n"
    "    parts = []\n"
    "    size = 0\n"
    "    while size < n:\n"
    "        k = r.randrange(4)\n"
    "        if k == 0: p = b' '.join(r.choice(words) for _ in range(r.randrange(1, 200)))\n"
    "        elif k == 1: p = bytes(r.randrange(0, 256) & 0x8F for _ in range(r.randrange(1, 2000)))\n"
    "        elif k == 2: p = bytes([r.randrange(256)]) * r.randrange(1, 3000)\n"
    "        else: p = bytes(r.randrange(256) for _ in range(r.randrange(1, 500)))\n"
    "        parts.append(p); size += len(p)\n"
    "    return b''.join(parts)[:n]\n";

struct ZlibCase {
    uint32_t level, strategy, wbits, framed;
    Bytes stream;
};

// The streams in cases were all compressed from the same plain bytes, so one copy of plain is the
// expected output for each of them.
struct Matrix {
    Bytes plain;
    std::vector<ZlibCase> cases;
};

// Builds the matrix on first use and keeps it in a function-local static, so the Python run is
// paid for once per process and later tests share the result by const reference. The loops give 10
// levels x 5 strategies x (7 framed + 3 raw window sizes) = 500 streams.
const Matrix &zlibMatrix() {
    static Matrix m = [] {
        Matrix mm;
        std::string script =
            std::string(pyRecordHelpers()) + kCorpusPy +
            "n = int(sys.argv[1]) if len(sys.argv) > 1 else 120000\n"
            "data = corpus(n, 7)\n"
            "rec([0], data)\n"
            "for level in range(10):\n"
            "  for strategy in range(5):\n"
            "    for wbits in range(9, 16):\n"
            "      for framed in (0, 1):\n"
            "        if not framed and wbits not in (9, 12, 15): continue\n"
            "        c = zlib.compressobj(level, zlib.DEFLATED, wbits if framed else -wbits, 9, strategy)\n"
            "        rec([1, level, strategy, wbits, framed], c.compress(data) + c.flush())\n";
        auto r = testsupport::runPython(script, {});
        // The number of tags tells the records apart: the corpus is sent with the single tag 0,
        // and a stream with five tags, where tags[0] is only the marker 1 and the parameters start
        // at tags[1].
        for (auto &rec : parseRecords(r.out)) {
            if (rec.tags.size() == 1)
                mm.plain = rec.data;
            else
                mm.cases.push_back({rec.tags[1], rec.tags[2], rec.tags[3], rec.tags[4], rec.data});
        }
        return mm;
    }();
    return m;
}

// Returns an owning raw pointer, which the callers put straight into a unique_ptr. The start state
// is what selects the format: a framed decoder first expects the two zlib header bytes, a raw one
// goes directly to a block header.
InflateState *newDecoder(bool framed, bool big = false) {
    auto *st = new InflateState;
    st->state = framed ? InflateState::ZlibHeader : InflateState::BlockHeader;
    // The window size has to be set before the first decode call, because the distances the
    // decoder accepts depend on it.
    if (big) st->windowSize = 65536;
    return st;
}

}  // namespace

TEST(Inflate, ZlibOutputEveryLevelStrategyAndWindowInOneCall) {
    const Matrix &m = zlibMatrix();
    // An empty matrix would let the loops in these tests pass without decoding anything, so the
    // data and the number of cases are checked first.
    ASSERT_FALSE(m.plain.empty());
    ASSERT_GT(m.cases.size(), 400u);
    for (const ZlibCase &c : m.cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " strategy " + std::to_string(c.strategy) +
                     " wbits " + std::to_string(c.wbits) + " framed " + std::to_string(c.framed));
        // A decoder carries its position, window and finished flag from call to call, so each
        // stream needs a new one.
        std::unique_ptr<InflateState> st(newDecoder(c.framed));
        Bytes out;
        // Starts at a value that neither form expects, so a decoder that failed to write the count
        // would be noticed.
        uint32_t left = 99;
        ASSERT_EQ(InflateState::Ok, inflateAll(*st, c.stream, out, &left));
        EXPECT_TRUE(st->finished);
        ASSERT_EQ(m.plain.size(), out.size());
        EXPECT_TRUE(out == m.plain);
        // The zlib form leaves its 4 trailer bytes counted as beyond the stream.
        EXPECT_EQ(c.framed ? 4u : 0u, left);
        if (c.framed) {
            // The Adler-32 is stored with its high byte first, unlike the multi-byte fields of
            // Deflate itself. Trailer bytes 00 00 00 01 give the value 1.
            uint32_t want = (uint32_t(c.stream[c.stream.size() - 4]) << 24) |
                            (uint32_t(c.stream[c.stream.size() - 3]) << 16) |
                            (uint32_t(c.stream[c.stream.size() - 2]) << 8) | c.stream[c.stream.size() - 1];
            EXPECT_EQ(want, st->receivedAdler);
        }
    }
}

TEST(Inflate, ZlibOutputSplitAtRandomPoints) {
    const Matrix &m = zlibMatrix();
    // The fixed seed makes the splits repeatable, but one generator runs through all the cases.
    // The splits of a case therefore depend on the cases before it, and a failure can't be
    // reproduced by starting at its index.
    std::mt19937 gen(12345);
    // With sanitizers every seventh case is run, 72 of 500. Seven shares no factor with the 10
    // window and framing combinations per strategy, so the sample still passes through each of
    // them.
    size_t step = sanitized() ? 7 : 1;
    for (size_t ci = 0; ci < m.cases.size(); ci += step) {
        const ZlibCase &c = m.cases[ci];
        SCOPED_TRACE("case " + std::to_string(ci));
        std::unique_ptr<InflateState> st(newDecoder(c.framed));
        Bytes out;
        size_t pos = 0;
        while (pos < c.stream.size()) {
            // Mostly tiny pieces, so that every field gets split somewhere.
            size_t n = (gen() % 4 == 0) ? gen() % 3000 : gen() % 9;
            // Keeps the last piece inside the stream. A draw of 0 is left as it is, so calls with
            // no input also happen in the middle of a stream and must change nothing.
            if (n > c.stream.size() - pos) n = c.stream.size() - pos;
            uint32_t left = 0;
            ASSERT_EQ(InflateState::Ok,
                      st->decode(c.stream.data() + pos, static_cast<uint32_t>(n), &left, collect, &out));
            pos += n;
        }
        EXPECT_TRUE(st->finished);
        EXPECT_TRUE(out == m.plain);
    }
}

TEST(Inflate, OneByteAtATimeEqualsOneCall) {
    const Matrix &m = zlibMatrix();
    for (const ZlibCase &c : m.cases) {
        // Exactly two streams pass this filter, the framed and the raw one at zlib's usual
        // settings. One call per compressed byte is too slow to repeat for the whole matrix.
        if (!(c.level == 6 && c.strategy == 0 && c.wbits == 15)) continue;
        std::unique_ptr<InflateState> st(newDecoder(c.framed));
        Bytes out;
        // No field longer than 8 bits ever arrives whole here, so partly read codes, extra bits
        // and lengths have to survive in the decoder between calls.
        for (uint8_t b : c.stream) {
            uint32_t left = 0;
            ASSERT_EQ(InflateState::Ok, st->decode(&b, 1, &left, collect, &out));
        }
        EXPECT_TRUE(st->finished);
        EXPECT_TRUE(out == m.plain);
    }
}

// A zlib header is valid only if CMF * 256 + FLG is a multiple of 31. 0x789C is 30876 = 31 * 996
// and passes, while 0x789D leaves 1. 0x8898 is 34968 = 31 * 1128, so that row passes the check and
// is refused for its window field alone.
TEST(Inflate, ZlibHeaderTable) {
    struct {
        uint8_t cmf, flg;
        int result;
    } cases[] = {
        {0x78, 0x9C, InflateState::Ok},
        {0x78, 0x01, InflateState::Ok},
        {0x78, 0xDA, InflateState::Ok},
        {0x08, 0x1D, InflateState::Ok},             // 256-byte window
        {0x78, 0x9D, InflateState::ErrZlibHeader},  // check fails
        {0x79, 0x9C, InflateState::ErrZlibHeader},  // method 9
        {0x88, 0x98, InflateState::ErrZlibHeader},  // window field 8
        {0x78, 0xBB, InflateState::ErrZlibHeader},  // preset dictionary (FLG bit 5), check valid
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testsupport::toHex(&c.cmf, 1) + testsupport::toHex(&c.flg, 1));
        // Proves that the dictionary row is refused for its flag and not for a bad check: 0x78BB
        // is 30907 = 31 * 997.
        if (c.cmf == 0x78 && c.flg == 0xBB) {
            ASSERT_EQ(0, (0x78 * 256 + 0xBB) % 31);
        }
        // Header, then an empty final fixed block and the Adler-32 of nothing.
        Bytes in = {c.cmf, c.flg, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
        std::unique_ptr<InflateState> st(newDecoder(true));
        Bytes out;
        EXPECT_EQ(c.result, inflateAll(*st, in, out));
        if (c.result == InflateState::Ok) {
            EXPECT_TRUE(st->finished);
            // Adler-32 starts with its low half at 1, so the checksum of no data is 1 and not 0.
            EXPECT_EQ(1u, st->receivedAdler);
        }
    }
}

TEST(Inflate, StoredBlocks) {
    // LEN 0 / NLEN FFFF produces nothing and decoding goes on.
    {
        // The first byte 0x00 is a stored block without the final bit, and the later 0x01 is a
        // final one. LEN 3 is sent low byte first as 03 00, and its complement 0xFFFC as FC FF.
        Bytes in = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
        std::unique_ptr<InflateState> st(newDecoder(false));
        Bytes out;
        ASSERT_EQ(InflateState::Ok, inflateAll(*st, in, out));
        EXPECT_EQ("abc", testsupport::toString(out));
        EXPECT_TRUE(st->finished);
    }
    // LEN 5 with NLEN 5 fails.
    {
        // The complement of 5 would be FA FF. The five data bytes are present, so the error can
        // only come from the length check and not from missing input.
        Bytes in = {0x01, 0x05, 0x00, 0x05, 0x00, 1, 2, 3, 4, 5};
        std::unique_ptr<InflateState> st(newDecoder(false));
        Bytes out;
        EXPECT_EQ(InflateState::ErrStoredLength, inflateAll(*st, in, out));
    }
}

// The match is longer than its distance, so the copy has to read bytes that it has just written
// itself. Copying a block of 258 old bytes at once would read history that does not exist yet.
TEST(Inflate, DistanceOneLength258RepeatsOneByte) {
    BitWriter w;
    w.put(1, 1);  // final
    w.put(1, 2);  // fixed codes
    w.fixedLitLen('a');
    // Symbol 285 stands for 258 alone and has no extra bits, so the distance code follows it
    // directly.
    w.fixedLitLen(285);  // length 258
    w.fixedDist(0);      // distance 1
    w.fixedLitLen(256);
    std::unique_ptr<InflateState> st(newDecoder(false));
    Bytes out;
    ASSERT_EQ(InflateState::Ok, inflateAll(*st, w.out, out));
    // One literal and 258 copied bytes make 259.
    EXPECT_EQ(Bytes(259, 'a'), out);
}

TEST(Inflate, DistanceBeforeTheStartIsAnError) {
    // Nothing produced yet: distance 1 reaches before the first byte.
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    w.fixedLitLen('x');
    w.fixedLitLen(257);  // length 3
    // Only the literal 'x' has been produced, so distance 2 points one byte before the start of
    // the output. Distance 1 would have been valid here.
    w.fixedDist(1);      // distance 2
    w.fixedLitLen(256);
    std::unique_ptr<InflateState> st(newDecoder(false));
    Bytes out;
    EXPECT_EQ(InflateState::ErrDistance, inflateAll(*st, w.out, out));
    // Distance codes 30 and 31 do not exist in the 32 KB mode.
    for (uint32_t code : {30u, 31u}) {
        BitWriter v;
        v.put(1, 1);
        v.put(1, 2);
        // Some history is produced first, so the match does not fail merely because the output is
        // empty.
        for (int i = 0; i < 10; ++i) v.fixedLitLen('y');
        v.fixedLitLen(257);
        v.fixedDist(code);
        // These are the 14 extra bits the two codes carry in the 64 KB form, see fixedMatch below.
        // With them the rest of the stream stays in step even for a reader that accepts the code.
        v.put(0, 14);
        v.fixedLitLen(256);
        std::unique_ptr<InflateState> s2(newDecoder(false));
        Bytes o2;
        EXPECT_EQ(InflateState::ErrDistance, inflateAll(*s2, v.out, o2));
    }
}

TEST(Inflate, ReservedBlockTypeFails) {
    // The low three bits of 0x07 are read from the bottom: final bit 1, then block type 3, which
    // Deflate reserves.
    Bytes in = {0x07, 0x00};
    std::unique_ptr<InflateState> st(newDecoder(false));
    Bytes out;
    EXPECT_EQ(InflateState::ErrReservedBlock, inflateAll(*st, in, out));
}

namespace {

// A dynamic block header with the given literal/length and distance lengths,
// sending every code length literally (no repeat codes) with a flat 5-bit
// code-length code over symbols 0..15.
void writeDynamicHeader(BitWriter &w, const std::vector<uint8_t> &lit, const std::vector<uint8_t> &dist,
                        bool final) {
    // The order of the fields is fixed by the format: final bit, type 2 for dynamic codes, the
    // three counts, the code-length code, and then the lengths themselves.
    w.put(final ? 1 : 0, 1);
    w.put(2, 2);
    // The counts are sent less their minimum, so lit needs 257 to 288 entries and dist 1 to 32. A
    // shorter lit would wrap around in the unsigned subtraction.
    w.put(static_cast<uint32_t>(lit.size() - 257), 5);
    w.put(static_cast<uint32_t>(dist.size() - 1), 5);
    // The field holds the count less 4, so 15 announces all 19 code-length lengths and none can be
    // left out at the end.
    w.put(19 - 4, 4);
    // Deflate sends the lengths of the code-length code in this fixed order, not by symbol number.
    // Any other order would give the lengths to the wrong symbols.
    const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // Code-length code: symbols 0..15 of length 4, 16..18 unused.
    for (int i = 0; i < 19; ++i) w.put(order[i] <= 15 ? 4 : 0, 3);
    // Sixteen codes of 4 bits fill the code space exactly. Huffman codes go out from their top bit
    // and plain fields from their low bit, hence putCode here and put above.
    auto put = [&](uint8_t l) { w.putCode(l, 4); };  // canonical: symbol n has code n
    for (uint8_t l : lit) put(l);
    // The decoder reads both sets as one run of lengths and splits it by the counts sent above, so
    // the distance lengths must follow without a gap.
    for (uint8_t l : dist) put(l);
}

}  // namespace

TEST(Inflate, OversubscribedCodeIsRejected) {
    std::vector<uint8_t> lit(257, 0);
    // Codes of lengths 1, 1, 1 and 2 need 3 * 1/2 + 1/4 = 1.75 of the code space, and more than 1
    // can't be decoded unambiguously.
    lit['a'] = 1;
    lit['b'] = 1;
    lit['c'] = 1;  // three codes of one bit
    lit[256] = 2;
    // A single distance code of one bit is legal in Deflate although it leaves half the space
    // unused, so the expected error belongs to the literal/length code.
    std::vector<uint8_t> dist(1, 1);
    BitWriter w;
    // No symbols follow the header, since the block must be refused as soon as its code tables are
    // built.
    writeDynamicHeader(w, lit, dist, true);
    std::unique_ptr<InflateState> st(newDecoder(false));
    Bytes out;
    EXPECT_EQ(InflateState::ErrLitLenCode, inflateAll(*st, w.out, out));
}

TEST(Inflate, Symbols286And287ProduceNothing) {
    // 288 literal/length lengths: everything of length 9 except a few.
    std::vector<uint8_t> lit(288, 9);
    std::vector<uint8_t> dist(1, 1);
    BitWriter w;
    // 288 lengths put 31 in the count field, its largest value. Since they are all 9, canonical
    // numbering gives each symbol its own number as its code.
    writeDynamicHeader(w, lit, dist, true);
    // All 288 codes have length 9 -- over-subscribed by 288 - 512? 288 < 512, so incomplete: fine.
    auto sym = [&](uint32_t s) { w.putCode(s, 9); };
    sym('Q');
    // The symbol is followed by neither extra bits nor a distance. If the decoder took it for a
    // match, it would swallow bits of the next codes and 'R' would be lost.
    sym(286);
    sym(287);
    sym('R');
    sym(256);
    std::unique_ptr<InflateState> st(newDecoder(false));
    Bytes out;
    ASSERT_EQ(InflateState::Ok, inflateAll(*st, w.out, out));
    EXPECT_EQ("QR", testsupport::toString(out));
}

// Builds 258 lengths by hand, 257 for literals and one for distances. The runs must add up
// exactly, 3 + 62 + 1 + 138 + 52 + 1 = 257, or 'A' and the end symbol would land on the wrong
// positions.
TEST(Inflate, RepeatFirstSymbol16AndRepeatCutAtTheEnd) {
    // Code-length symbol 16 first repeats length 0; a repeat past the end is cut.
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(0, 5);   // 257 literal/length codes
    w.put(0, 5);   // 1 distance code
    w.put(15, 4);  // 19 code-length lengths
    const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // Code-length code: 16, 18, 1 and 2 have length 2 (codes: 1->00, 2->01, 16->10, 18->11).
    for (int i = 0; i < 19; ++i) {
        uint8_t s = order[i];
        w.put((s == 16 || s == 18 || s == 1 || s == 2) ? 2 : 0, 3);
    }
    w.putCode(2, 2);  // 16: repeat previous (0 at the start) 3 times
    // The two extra bits of symbol 16 hold the count less 3, so 0 means three repeats and fills
    // the lengths of symbols 0..2.
    w.put(0, 2);
    // 18 x 138 zeros, then lengths for 'A' (65) ... keep it simple:
    w.putCode(3, 2);    // 18
    // Symbol 18 has 7 extra bits holding the count less 11. The 51 sent here means 62 zeros, and
    // the largest value, 127, means 138.
    w.put(62 - 11, 7);  // 62 zeros: codes 3..64
    w.putCode(0, 2);    // 'A' length 1
    w.putCode(3, 2);    // 18
    w.put(127, 7);      // 138 zeros: 66..203
    w.putCode(3, 2);    // 18
    w.put(52 - 11, 7);  // 52 zeros: 204..255
    w.putCode(1, 2);    // 256 length 2
    // 257 of the 258 lengths are set by now, so one of these 138 zeros is used. The distance code
    // stays empty, which is harmless because the data below has no match.
    w.putCode(3, 2);    // 18 with 138: only the distance length remains, cut there
    w.put(127, 7);
    // Data: literal length 1 is incomplete with 256 at length 2: codes A=0, 256=10.
    w.putCode(0, 1);
    w.putCode(0, 1);
    // The end symbol has the 2-bit code 10, the first one free after the 1-bit code 0 of 'A'.
    w.putCode(2, 2);
    std::unique_ptr<InflateState> st(newDecoder(false));
    Bytes out;
    ASSERT_EQ(InflateState::Ok, inflateAll(*st, w.out, out));
    EXPECT_EQ("AA", testsupport::toString(out));
}

TEST(Inflate, EmptyCallWritesNothing) {
    std::unique_ptr<InflateState> st(newDecoder(true));
    Bytes out;
    uint32_t left = 7;
    // A null pointer is accepted together with size 0. The call still has to set the leftover
    // count, which is why it starts at 7 above.
    EXPECT_EQ(InflateState::Ok, st->decode(nullptr, 0, &left, collect, &out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(0u, left);
    EXPECT_FALSE(st->finished);
}

TEST(Inflate, LeftoverCountsRawAndFramed) {
    // 0x03 holds the final bit and type 1, and its upper five bits with the low two of the next
    // byte form the 7-bit end code 0000000. The block ends in its second byte, and the rest of
    // that byte is not counted as left over.
    Bytes raw = {0x03, 0x00, 'x', 'y', 'z'};  // empty final fixed block, then 3 bytes
    {
        std::unique_ptr<InflateState> st(newDecoder(false));
        Bytes out;
        uint32_t left = 0;
        ASSERT_EQ(InflateState::Ok, inflateAll(*st, raw, out, &left));
        EXPECT_TRUE(st->finished);
        EXPECT_EQ(3u, left);
    }
    Bytes framed = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 'x', 'y'};
    {
        std::unique_ptr<InflateState> st(newDecoder(true));
        Bytes out;
        uint32_t left = 0;
        ASSERT_EQ(InflateState::Ok, inflateAll(*st, framed, out, &left));
        EXPECT_TRUE(st->finished);
        // To find the data behind a whole zlib stream, a caller has to take the 4 trailer bytes
        // off this count: 6 - 4 = 2.
        EXPECT_EQ(6u, left);  // the trailer stays counted, plus the two bytes after it
    }
}

TEST(Inflate, OutputLongerThanWindowArrivesInWindowPieces) {
    std::string script = std::string(pyRecordHelpers()) +
                         "d = bytes(random.Random(3).randrange(40) for _ in range(200000))\n"
                         "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
                         "rec([0], d); rec([1], c.compress(d) + c.flush())\n";
    auto recs = parseRecords(testsupport::runPython(script).out);
    ASSERT_EQ(2u, recs.size());
    struct Pieces {
        std::vector<uint32_t> sizes;
        Bytes all;
    } pieces;
    // The lambda captures nothing, so it can be passed as a plain function. Its state comes in
    // through ctx instead, which must point to a Pieces object.
    auto sink = [](void *ctx, const uint8_t *d, uint32_t n) {
        auto *p = static_cast<Pieces *>(ctx);
        p->sizes.push_back(n);
        p->all.insert(p->all.end(), d, d + n);
        return true;
    };
    std::unique_ptr<InflateState> st(newDecoder(false));
    uint32_t left;
    ASSERT_EQ(InflateState::Ok, st->decode(recs[1].data.data(), static_cast<uint32_t>(recs[1].data.size()),
                                           &left, sink, &pieces));
    EXPECT_EQ(recs[0].data, pieces.all);
    // 200000 bytes are six full windows of 32768 and a rest of 3392, so at least seven pieces must
    // arrive.
    ASSERT_GE(pieces.sizes.size(), 7u);
    // The last piece is left out of the check because it holds only the rest.
    for (size_t i = 0; i + 1 < pieces.sizes.size(); ++i) EXPECT_EQ(32768u, pieces.sizes[i]);
}

TEST(Inflate, TruncationAtEveryOffsetNeverFinishesFalsely) {
    const Matrix &m = zlibMatrix();
    // A short stream keeps the every-offset loop cheap.
    std::string script = std::string(pyRecordHelpers()) + kCorpusPy +
                         "d = corpus(6000, 9)\n"
                         "for lv in (1, 6, 9):\n"
                         "  c = zlib.compressobj(lv, zlib.DEFLATED, 15)\n"
                         "  rec([lv], c.compress(d) + c.flush())\n"
                         "rec([0], d)\n";
    auto recs = parseRecords(testsupport::runPython(script).out);
    ASSERT_EQ(4u, recs.size());
    (void)m;
    // The script writes its three streams first and the plain data last, so the data is recs[3].
    for (int k = 0; k < 3; ++k) {
        const Bytes &s = recs[k].data;
        // The cuts start at an empty input and stop one byte short of the whole stream. The last
        // few fall inside the Adler-32, where all the data may be out but the decoder must still
        // not report the end.
        for (size_t cut = 0; cut < s.size(); ++cut) {
            std::unique_ptr<InflateState> st(newDecoder(true));
            Bytes out;
            Bytes part(s.begin(), s.begin() + cut);
            // Running out of input is not an error for the decoder, since more may follow in a
            // later call. Only the finished flag tells a complete stream from a cut one.
            EXPECT_EQ(InflateState::Ok, inflateAll(*st, part, out));
            EXPECT_FALSE(st->finished) << cut;
            // What came out is a prefix of the data.
            ASSERT_LE(out.size(), recs[3].data.size());
            EXPECT_TRUE(std::equal(out.begin(), out.end(), recs[3].data.begin()));
        }
    }
}

TEST(Inflate, RandomBitFlipsGiveErrorsOrWrongDataNeverCrashes) {
    std::string script = std::string(pyRecordHelpers()) + kCorpusPy +
                         "d = corpus(20000, 11)\n"
                         "for lv in (0, 1, 6, 9):\n"
                         "  c = zlib.compressobj(lv, zlib.DEFLATED, -15)\n"
                         "  rec([lv], c.compress(d) + c.flush())\n";
    auto recs = parseRecords(testsupport::runPython(script).out);
    ASSERT_EQ(4u, recs.size());
    std::mt19937 gen(99);
    // The rounds rotate through the four levels and try each damaged stream with both window
    // sizes, so 1500 rounds make 3000 decodes.
    int rounds = sanitized() ? 150 : 1500;
    for (int i = 0; i < rounds; ++i) {
        // Takes a copy, so the flips of one round don't pile up on those of earlier rounds.
        Bytes s = recs[i % 4].data;
        int flips = 1 + gen() % 4;
        for (int f = 0; f < flips; ++f) s[gen() % s.size()] ^= static_cast<uint8_t>(1u << (gen() % 8));
        for (bool big : {false, true}) {
            std::unique_ptr<InflateState> st(newDecoder(false, big));
            Bytes out;
            // The result is ignored on purpose, because a flipped bit can also leave a stream that
            // still decodes, only to other data.
            inflateAll(*st, s, out);
            // Limits the output to 1,400,000 bytes, so a damaged stream that makes the decoder run
            // on is caught.
            EXPECT_LE(out.size(), 20000u * 70);
        }
    }
}

namespace {

// Sends a match of any length 3..258 and distance 1..65536 with fixed codes.
void fixedMatch(BitWriter &w, uint32_t len, uint32_t dist) {
    static const uint16_t lenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t lenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    // Searches down from the longest base. Length 258 stops at once at symbol 285 without extra
    // bits, 257 takes symbol 284 with 30 in 5 bits, and 20 takes symbol 269 with 1 in 2 bits. A
    // length below 3 would run off the front of the table.
    int li = 28;
    while (lenBase[li] > len) --li;
    w.fixedLitLen(257 + li);
    w.put(len - lenBase[li], lenExtra[li]);
    uint32_t base = 1;
    // Walks the ranges of the distance codes, with base as the first distance of the current one.
    // Distance 10 passes codes 0..5, which end at 8, and becomes code 6 with 1 in 2 extra bits.
    // Codes 30 and 31 start at 32769 and 49153, so they need the 64 KB window. Above 65536 no code
    // would be written and the match would stay incomplete.
    for (uint32_t code = 0; code < 32; ++code) {
        uint32_t extra = code < 4 ? 0 : code / 2 - 1;
        if (dist < base + (1u << extra)) {
            w.fixedDist(code);
            w.put(dist - base, static_cast<int>(extra));
            return;
        }
        base += 1u << extra;
    }
}

// Stored blocks of every size class (tiny, just under and over the size that
// skips the window, longer than a window, many short ones in a row) between
// fixed-code blocks whose matches reach back across them as far as the window
// allows, so history kept from stored data is read at every age.
struct MixedStream {
    Bytes stream, plain;
};

// Writes the stream and the output it must decode to side by side. The two lambdas have to add to
// both in step, since later matches copy from plain.
MixedStream mixedStoredAndMatches(uint32_t windowSize) {
    MixedStream m;
    BitWriter w;
    std::mt19937 gen(windowSize);
    uint64_t seed = 1;
    auto stored = [&](size_t n) {
        Bytes b = testsupport::randomBytes(seed++, n);
        w.put(0, 1);
        w.put(0, 2);
        // The data of a stored block starts at a byte boundary, so the bits left after the 3-bit
        // block header are skipped before the length.
        w.align();
        w.put(static_cast<uint32_t>(n), 16);
        // The second field is the 16-bit complement of the first, which limits n to 65535.
        w.put(static_cast<uint32_t>(n ^ 0xFFFF), 16);
        for (uint8_t c : b) w.put(c, 8);
        m.plain.insert(m.plain.end(), b.begin(), b.end());
    };
    auto matches = [&](bool final) {
        w.put(final ? 1 : 0, 1);
        w.put(1, 2);
        // The farthest distance that is valid at the start of this block. It is not updated inside
        // the loop, but stays valid because plain only grows.
        uint32_t reach = static_cast<uint32_t>(std::min<size_t>(m.plain.size(), windowSize));
        uint32_t dists[] = {reach, reach - 1, 1, 3, reach / 2, 1024, 4096};
        for (uint32_t d : dists) {
            // Early in the stream some distances are 0 or lie before the first byte. With one byte
            // of history, only the distance 1 entries remain.
            if (d == 0 || d > reach) continue;
            uint32_t len = 3 + gen() % 256;
            fixedMatch(w, len, d);
            // Plain grows with each byte, so the index moves along and a short distance repeats
            // its own output, just as the decoder's copy does.
            for (uint32_t i = 0; i < len; ++i) m.plain.push_back(m.plain[m.plain.size() - d]);
            w.fixedLitLen('x');
            m.plain.push_back('x');
        }
        w.fixedLitLen(256);
    };
    const size_t sizes[] = {1, 3, 700, 1023, 1024, 1500, 4096, 16384, 33000, 65535};
    for (size_t n : sizes) {
        stored(n);
        matches(false);
    }
    for (int i = 0; i < 2; ++i) {
        // A stored block holds at most 65535 bytes, one short of the larger window. Two in a row
        // replace the whole history, so the next matches can only read stored data.
        stored(65535);
        stored(65535);
    }
    matches(false);
    // These blocks add at least 90 * 1100 = 99000 bytes, more than either window, so the farthest
    // match reaches back through many separate blocks.
    for (int i = 0; i < 90; ++i) stored(1100 + gen() % 64);
    matches(false);
    for (int i = 0; i < 40; ++i) stored(1 + gen() % 1200);
    // Only this last block carries the final bit. An earlier one would end the stream there.
    matches(true);
    m.stream = w.out;
    return m;
}

}  // namespace

TEST(Inflate, StoredRunsKeepTheirHistoryForLaterMatches) {
    for (uint32_t ws : {32768u, 65536u}) {
        SCOPED_TRACE("window " + std::to_string(ws));
        MixedStream m = mixedStoredAndMatches(ws);
        {
            // The decoder's window must match the one the stream was built for, because the 65536
            // stream uses distances the smaller window refuses.
            std::unique_ptr<InflateState> st(newDecoder(false, ws == 65536));
            Bytes out;
            ASSERT_EQ(InflateState::Ok, inflateAll(*st, m.stream, out));
            EXPECT_TRUE(st->finished);
            ASSERT_EQ(m.plain.size(), out.size());
            EXPECT_TRUE(out == m.plain);
        }
        std::mt19937 gen(ws + 1);
        // The upper limit of the piece size grows with the round, from 3000 bytes to 143000 in the
        // eighth.
        for (int round = 0; round < (sanitized() ? 2 : 8); ++round) {
            std::unique_ptr<InflateState> st(newDecoder(false, ws == 65536));
            Bytes out;
            for (size_t pos = 0; pos < m.stream.size();) {
                // Pieces from a few bytes to several stored blocks.
                size_t n = (gen() % 3 == 0) ? gen() % 9 : gen() % (round * 20000 + 3000);
                n = std::min(n, m.stream.size() - pos);
                uint32_t left = 0;
                ASSERT_EQ(InflateState::Ok,
                          st->decode(m.stream.data() + pos, static_cast<uint32_t>(n), &left, collect, &out));
                pos += n;
            }
            EXPECT_TRUE(st->finished);
            EXPECT_TRUE(out == m.plain) << "round " << round;
        }
    }
}
