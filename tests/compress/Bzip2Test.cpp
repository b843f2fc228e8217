// The bzip2 decoder against the bzip2 command's output, in fast and small
// modes and in pieces of any size; crafted faults give their codes; corrupt
// input is an error, never a crash or an overrun.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "compress/VelbrinBzip2.h"
#include "tests/compress/CompressTestUtil.h"

using namespace compresstest;

namespace {

struct Bz2Case {
    std::string name;
    uint32_t level;
    Bytes plain;
    Bytes stream;
};

// Inputs and their compressed forms, made by the bzip2 command (or the same
// library through Python when the command is missing).
const std::vector<Bz2Case> &bz2Cases() {
    static std::vector<Bz2Case> cases = [] {
        std::string script = std::string(pyRecordHelpers()) +
                             "import subprocess, shutil\n"
                             "have = shutil.which('bzip2') is not None\n"
                             "def comp(d, lv):\n"
                             "    if have: return subprocess.run(['bzip2', '-%d' % lv, '-c'], input=d, "
                             "stdout=subprocess.PIPE, check=True).stdout\n"
                             "    return bz2.compress(d, lv)\n"
                             "r = random.Random(5)\n"
                             "words = [b'code', b'page', b'table', b'0x00A0', b'\\n', b'=', b'mapping']\n"
                             "text = b' '.join(r.choice(words) for _ in range(60000))\n"
                             "runs = b''.join(bytes([r.randrange(4)]) * r.choice([1, 2, 3, 4, 5, 255, 256, "
                             "259, 260, 1000]) for _ in range(2000))\n"
                             "inputs = [(0, b''), (1, b'Q'), (2, bytes(range(256)) * 3), (3, runs), (4, "
                             "text), (5, bytes(r.randrange(256) for _ in range(150000))),\n"
                             "          (6, b'a' * 4), (7, b'b' * 259), (8, b'c' * 260)]\n"
                             "for idx, d in inputs:\n"
                             "    for lv in range(1, 10):\n"
                             "        if idx in (0, 1, 6, 7, 8) and lv not in (1, 9): continue\n"
                             "        rec([idx, lv], d); rec([idx, lv], comp(d, lv))\n"
                             "big = (text * 6)[:1900000] + bytes(r.randrange(256) for _ in range(100000))\n"
                             "for lv in (1, 5, 9):\n"
                             "    rec([9, lv], big); rec([9, lv], comp(big, lv))\n";
        auto recs = parseRecords(testsupport::runPython(script).out);
        std::vector<Bz2Case> out;
        for (size_t i = 0; i + 1 < recs.size(); i += 2) {
            out.push_back(
                {"input " + std::to_string(recs[i].tags[0]) + " level " + std::to_string(recs[i].tags[1]),
                 recs[i].tags[1], recs[i].data, recs[i + 1].data});
        }
        return out;
    }();
    return cases;
}

// Decodes through a stream, with input and output handed over in pieces.
int decodeStream(const Bytes &in, Bytes &out, bool small, size_t inPiece, size_t outPiece, size_t maxOut) {
    Bz2Stream strm;
    int r = VelbrinBzip2::decompressInit(&strm, 0, small ? 1 : 0);
    if (r != 0) return r;
    std::vector<uint8_t> room(outPiece);
    size_t pos = 0;
    for (;;) {
        size_t n = std::min(inPiece, in.size() - pos);
        strm.nextIn = in.data() + pos;
        strm.availIn = static_cast<uint32_t>(n);
        strm.nextOut = room.data();
        strm.availOut = static_cast<uint32_t>(outPiece);
        r = VelbrinBzip2::decompress(&strm);
        pos += n - strm.availIn;
        out.insert(out.end(), room.data(), room.data() + (outPiece - strm.availOut));
        if (r != 0) break;
        if (strm.availIn == 0 && pos == in.size() && strm.availOut != 0) break;  // input exhausted
        if (out.size() > maxOut) break;
    }
    VelbrinBzip2::decompressEnd(&strm);
    return r;
}

bool bufToBuf(const Bytes &in, Bytes &out, size_t room) {
    out.assign(room, 0xEE);
    uint32_t len = static_cast<uint32_t>(room);
    bool ok = VelbrinBzip2::bufToBufDecompress(out.data(), &len, in.data(), static_cast<uint32_t>(in.size()));
    out.resize(ok ? len : 0);
    return ok;
}

}  // namespace

TEST(Bzip2, CommandOutputDecodesAtEveryBlockSize) {
    const auto &cases = bz2Cases();
    ASSERT_GT(cases.size(), 40u);
    for (const Bz2Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        ASSERT_TRUE(bufToBuf(c.stream, out, c.plain.size() + 1000));
        EXPECT_TRUE(out == c.plain);
    }
}

TEST(Bzip2, SmallModeEqualsFastMode) {
    for (const Bz2Case &c : bz2Cases()) {
        if (sanitized() && c.plain.size() > 500000) continue;
        SCOPED_TRACE(c.name);
        Bytes fast, small;
        EXPECT_EQ(VelbrinBzip2::BzStreamEnd, decodeStream(c.stream, fast, false, 1 << 20, 1 << 20, 1 << 26));
        EXPECT_EQ(VelbrinBzip2::BzStreamEnd, decodeStream(c.stream, small, true, 1 << 20, 1 << 20, 1 << 26));
        EXPECT_TRUE(fast == c.plain);
        EXPECT_TRUE(small == c.plain);
    }
}

TEST(Bzip2, OneByteOfInputOrRoomPerCallEqualsOneCall) {
    for (const Bz2Case &c : bz2Cases()) {
        if (c.plain.size() > 200000) continue;
        SCOPED_TRACE(c.name);
        for (bool small : {false, true}) {
            Bytes a, b, d;
            EXPECT_EQ(VelbrinBzip2::BzStreamEnd, decodeStream(c.stream, a, small, 1, 1 << 20, 1 << 26));
            EXPECT_TRUE(a == c.plain);
            EXPECT_EQ(VelbrinBzip2::BzStreamEnd, decodeStream(c.stream, b, small, 1 << 20, 1, 1 << 26));
            EXPECT_TRUE(b == c.plain);
            EXPECT_EQ(VelbrinBzip2::BzStreamEnd, decodeStream(c.stream, d, small, 3, 7, 1 << 26));
            EXPECT_TRUE(d == c.plain);
        }
    }
}

TEST(Bzip2, RoomEdgesAndTrailingBytes) {
    const Bz2Case *text = nullptr;
    for (const Bz2Case &c : bz2Cases())
        if (c.name == "input 4 level 9") text = &c;
    ASSERT_TRUE(text);
    Bytes out;
    // Exactly the room: success; one byte less: false with the length kept.
    EXPECT_TRUE(bufToBuf(text->stream, out, text->plain.size()));
    EXPECT_EQ(text->plain, out);
    Bytes room(text->plain.size() - 1);
    uint32_t len = static_cast<uint32_t>(room.size());
    EXPECT_FALSE(VelbrinBzip2::bufToBufDecompress(room.data(), &len, text->stream.data(),
                                                  static_cast<uint32_t>(text->stream.size())));
    EXPECT_EQ(room.size(), len);
    EXPECT_TRUE(std::equal(room.begin(), room.end(), text->plain.begin()));
    // A room of 0 prepares the first block and returns 0.
    Bz2Stream strm;
    ASSERT_EQ(0, VelbrinBzip2::decompressInit(&strm, 0, 0));
    strm.nextIn = text->stream.data();
    strm.availIn = static_cast<uint32_t>(text->stream.size());
    uint8_t dummy;
    strm.nextOut = &dummy;
    strm.availOut = 0;
    EXPECT_EQ(0, VelbrinBzip2::decompress(&strm));
    EXPECT_EQ(2, strm.state->step);
    EXPECT_EQ(0, VelbrinBzip2::decompressEnd(&strm));
    // Bytes after the trailer are ignored; a second stream is not decoded.
    Bytes twice = text->stream;
    twice.insert(twice.end(), text->stream.begin(), text->stream.end());
    EXPECT_TRUE(bufToBuf(twice, out, text->plain.size() * 3));
    EXPECT_EQ(text->plain, out);
    // An empty source: true with length 0.
    uint32_t z = 5;
    uint8_t src = 0;
    EXPECT_TRUE(VelbrinBzip2::bufToBufDecompress(&dummy, &z, &src, 0));
    EXPECT_EQ(0u, z);
}

TEST(Bzip2, ArgumentChecks) {
    Bz2Stream strm;
    EXPECT_EQ(-2, VelbrinBzip2::decompressInit(nullptr, 0, 0));
    EXPECT_EQ(-2, VelbrinBzip2::decompressInit(&strm, 5, 0));
    EXPECT_EQ(-2, VelbrinBzip2::decompressInit(&strm, 0, 2));
    EXPECT_EQ(-2, VelbrinBzip2::decompress(&strm));
    EXPECT_EQ(-2, VelbrinBzip2::decompressEnd(&strm));
    ASSERT_EQ(0, VelbrinBzip2::decompressInit(&strm, 4, 1));
    Bz2Stream other;
    other.state = strm.state;
    EXPECT_EQ(-2, VelbrinBzip2::decompress(&other));
    EXPECT_EQ(-2, VelbrinBzip2::decompressEnd(&other));
    // An empty input returns 0 and stays at step 10.
    uint8_t room[4];
    strm.nextOut = room;
    strm.availOut = 4;
    EXPECT_EQ(0, VelbrinBzip2::decompress(&strm));
    EXPECT_EQ(10, strm.state->step);
    EXPECT_EQ(0, VelbrinBzip2::decompressEnd(&strm));
    EXPECT_EQ(nullptr, strm.state);
}

TEST(Bzip2, EmptyStreamAndEndedStream) {
    // Header and trailer only: combined CRC 0.
    Bytes empty = {'B', 'Z', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0};
    Bz2Stream strm;
    ASSERT_EQ(0, VelbrinBzip2::decompressInit(&strm, 0, 0));
    strm.nextIn = empty.data();
    strm.availIn = static_cast<uint32_t>(empty.size());
    uint8_t room[8];
    strm.nextOut = room;
    strm.availOut = 8;
    EXPECT_EQ(4, VelbrinBzip2::decompress(&strm));
    EXPECT_EQ(1, strm.state->step);
    EXPECT_EQ(-1, VelbrinBzip2::decompress(&strm));
    VelbrinBzip2::decompressEnd(&strm);
    // A stored combined CRC other than 0 for no blocks is a mismatch.
    empty[13] = 1;
    Bytes out;
    EXPECT_EQ(VelbrinBzip2::BzCombinedCrc, decodeStream(empty, out, false, 100, 100, 100));
}

namespace {

// Flips/overwrites bits of a stream at a bit offset (MSB-first numbering).
void putBits(Bytes &b, size_t bitPos, uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
        size_t p = bitPos + i;
        uint8_t mask = static_cast<uint8_t>(0x80 >> (p & 7));
        if ((value >> (n - 1 - i)) & 1)
            b[p >> 3] |= mask;
        else
            b[p >> 3] &= static_cast<uint8_t>(~mask);
    }
}

}  // namespace

TEST(Bzip2, CraftedFaultsGiveTheirCodes) {
    const Bz2Case *one = nullptr;
    for (const Bz2Case &c : bz2Cases())
        if (c.name == "input 2 level 9") one = &c;
    ASSERT_TRUE(one);
    const Bytes &good = one->stream;
    struct Fault {
        const char *what;
        size_t bit;
        uint32_t value;
        int n;
        int code;
    } faults[] = {
        {"B", 0, 'X', 8, -50},
        {"Z", 8, 'X', 8, -51},
        {"h", 16, 'X', 8, -52},
        {"digit 0", 24, '0', 8, -53},
        {"block magic 1", 32, 0x30, 8, -15},
        {"block magic 2", 40, 0x40, 8, -16},
        {"block magic 3", 48, 0x58, 8, -17},
        {"block magic 4", 56, 0x25, 8, -18},
        {"block magic 5", 64, 0x52, 8, -20},
        {"block magic 6", 72, 0x58, 8, -21},
        {"origin above the limit", 113, 0xFFFFFF, 24, -23},
        {"no group used", 137, 0, 16, -24},
    };
    for (auto &f : faults) {
        Bytes b = good;
        putBits(b, f.bit, f.value, f.n);
        Bytes out;
        EXPECT_EQ(f.code, decodeStream(b, out, false, 1 << 20, 1 << 20, 1 << 22)) << f.what;
    }
    // A wrong stored block CRC: -10 after the block's bytes were written.
    {
        Bytes b = good;
        b[10] ^= 0x01;
        Bytes out;
        EXPECT_EQ(-10, decodeStream(b, out, false, 1 << 20, 1 << 20, 1 << 22));
        EXPECT_EQ(one->plain, out);
    }
    // A wrong combined CRC: -11 (the last bytes hold part of it).
    {
        Bytes b = good;
        b[b.size() - 2] ^= 0x10;
        Bytes out;
        EXPECT_EQ(-11, decodeStream(b, out, false, 1 << 20, 1 << 20, 1 << 22));
    }
}

namespace {

// Builds one block by hand after a stream header, with its fields in order,
// so that each field-level check can be reached.
struct BlockBuilder {
    Bytes out;
    size_t bit = 0;
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if ((bit & 7) == 0) out.push_back(0);
            if ((v >> i) & 1) out.back() |= static_cast<uint8_t>(0x80 >> (bit & 7));
            ++bit;
        }
    }
    BlockBuilder() {
        put('B', 8);
        put('Z', 8);
        put('h', 8);
        put('1', 8);
        put(0x314159, 24);
        put(0x265359, 24);
        put(0, 32);  // block CRC
        put(0, 1);   // not randomised
    }
};

}  // namespace

TEST(Bzip2, CraftedBlockFieldFaults) {
    struct Case {
        const char *what;
        int code;
        uint32_t origin;
        int tables;
        int selectors;
    } cases[] = {
        {"7 tables", -25, 0, 7, 1},
        {"1 table", -25, 0, 1, 1},
        {"0 selectors", -26, 0, 2, 0},
    };
    for (auto &c : cases) {
        BlockBuilder b;
        b.put(c.origin, 24);
        b.put(0x8000, 16);  // group 0 used
        b.put(0xC000, 16);  // bytes 0 and 1
        b.put(static_cast<uint32_t>(c.tables), 3);
        b.put(static_cast<uint32_t>(c.selectors), 15);
        for (int i = 0; i < 8; ++i) b.put(0, 8);
        Bytes out;
        EXPECT_EQ(c.code, decodeStream(b.out, out, false, 1 << 20, 1 << 20, 1 << 22)) << c.what;
    }
    // A selector index reaching the table count: -27.
    {
        BlockBuilder b;
        b.put(0, 24);
        b.put(0x8000, 16);
        b.put(0xC000, 16);
        b.put(2, 3);
        b.put(1, 15);
        b.put(0x3, 2);  // unary 2 with 2 tables
        b.put(0, 16);
        Bytes out;
        EXPECT_EQ(-27, decodeStream(b.out, out, false, 1 << 20, 1 << 20, 1 << 22));
    }
    // Code lengths driven to 0 and to 21: -28.
    for (int dir : {1, 0}) {
        BlockBuilder b;
        b.put(0, 24);
        b.put(0x8000, 16);
        b.put(0xC000, 16);
        b.put(2, 3);
        b.put(1, 15);
        b.put(0, 1);                                        // selector 0
        b.put(dir ? 1 : 20, 5);                             // start length
        for (int i = 0; i < 3; ++i) b.put(dir ? 3 : 2, 2);  // 11 = minus one, 10 = plus one
        b.put(0, 16);
        Bytes out;
        EXPECT_EQ(-28, decodeStream(b.out, out, false, 1 << 20, 1 << 20, 1 << 22)) << dir;
    }
    // Many selectors (more than the tables hold) are read and dropped.
    {
        BlockBuilder b;
        b.put(0, 24);
        b.put(0x8000, 16);
        b.put(0x8000, 16);  // only byte 0: alphabet RUNA RUNB EOB
        b.put(2, 3);
        b.put(32767, 15);
        for (int i = 0; i < 32767; ++i) b.put(0, 1);
        for (int t = 0; t < 2; ++t) {
            b.put(2, 5);  // three symbols: lengths 2 2 2... set 1,2,2
            b.put(0, 1);  // RUNA: 2
            b.put(0, 1);  // RUNB: 2
            b.put(0, 1);  // EOB: 2
        }
        // Symbols: RUNA (code 00) then EOB (code 10): one byte 0x00.
        b.put(0, 2);
        b.put(2, 2);
        b.put(0x177245, 24);
        b.put(0x385090, 24);
        b.put(0, 32);
        Bytes out;
        int r = decodeStream(b.out, out, false, 1 << 20, 1 << 20, 1 << 22);
        // The block is read through; its CRC (0 here) decides the outcome.
        EXPECT_EQ(-10, r);
        EXPECT_EQ(Bytes(1, 0), out);
    }
}

TEST(Bzip2, RunAtTheStartRepeatsTheSmallestByteAndOverflowsFail) {
    // Alphabet: bytes 'a' and 'b' -> symbols RUNA RUNB MTF1 EOB, all length 2.
    auto block = [](const std::vector<int> &syms) {
        BlockBuilder b;
        b.put(0, 24);
        b.put(0x0200, 16);  // group 6 (0x60..0x6F)
        b.put(0x6000, 16);  // 'a' 'b'
        b.put(2, 3);
        uint32_t selectors = static_cast<uint32_t>(syms.size() + 1 + 49) / 50;
        b.put(selectors, 15);
        for (uint32_t i = 0; i < selectors; ++i) b.put(0, 1);
        for (int t = 0; t < 2; ++t) {
            b.put(2, 5);
            for (int i = 0; i < 4; ++i) b.put(0, 1);
        }
        for (int s : syms) b.put(static_cast<uint32_t>(s), 2);
        b.put(3, 2);  // EOB
        b.put(0x177245, 24);
        b.put(0x385090, 24);
        b.put(0, 32);
        return b.out;
    };
    // RUNA RUNA = 1 + 2 = 3 copies of 'a' (the front of the list).
    for (bool small : {false, true}) {
        Bytes out;
        int r = decodeStream(block({0, 0}), out, small, 1 << 20, 1 << 20, 1 << 22);
        EXPECT_EQ(-10, r);  // CRC 0 is wrong, but the bytes came out first
        EXPECT_EQ("aaa", testsupport::toString(out));
    }
    // A run longer than the block (level 1: 100000 bytes): -30 fast, -29 small.
    std::vector<int> longRun(17, 1);  // RUNB x 17 = 262142 copies
    for (bool small : {false, true}) {
        Bytes out;
        EXPECT_EQ(small ? -29 : -30, decodeStream(block(longRun), out, small, 1 << 20, 1 << 20, 1 << 22));
    }
    // An origin row not below the block length: -32.
    {
        Bytes b = block({0, 0});
        // The origin row field follows the 113 bits of headers, CRC and flag.
        putBits(b, 113, 3, 24);
        Bytes o;
        EXPECT_EQ(-32, decodeStream(b, o, false, 1 << 20, 1 << 20, 1 << 22));
    }
    // A walk that passes the end of its block is a data error, not endless
    // output: L column "aaab" from row 0 leaves a count byte at the end.
    for (bool small : {false, true}) {
        Bytes o;
        EXPECT_EQ(VelbrinBzip2::BzWalkOverrun,
                  decodeStream(block({0, 0, 2}), o, small, 1 << 20, 1 << 20, 1 << 22));
        EXPECT_LT(o.size(), 1000u);
    }
    // Exactly the block limit is accepted; one more literal fails -31.
    std::vector<int> digits;
    for (uint32_t v = 100000; v > 0;) {
        // Bijective base 2, least significant digit first: A = 1, B = 2.
        if (v & 1) {
            digits.push_back(0);
            v = (v - 1) / 2;
        } else {
            digits.push_back(1);
            v = (v - 2) / 2;
        }
    }
    std::vector<int> full = digits;
    Bytes out;
    EXPECT_EQ(-10, decodeStream(block(full), out, false, 1 << 20, 1 << 20, 1 << 23));
    std::vector<int> over = full;
    over.push_back(2);
    Bytes out2;
    EXPECT_EQ(-31, decodeStream(block(over), out2, false, 1 << 20, 1 << 20, 1 << 22));
    std::vector<int> overRun = full;
    overRun.push_back(0);  // one more digit: a longer run
    Bytes out3;
    EXPECT_EQ(-30, decodeStream(block(overRun), out3, false, 1 << 20, 1 << 20, 1 << 22));
}

TEST(Bzip2, RandomisedBlock) {
    // A one-block stream of bytes that never repeat four times, with the
    // randomised bit set and both CRCs patched; the oracle library decodes
    // it the same way.
    std::string script = std::string(pyRecordHelpers()) +
                         "import ctypes\n"
                         "lib = ctypes.CDLL('libbz2.so.1')\n"
                         "rn = list((ctypes.c_int32 * 512).in_dll(lib, 'BZ2_rNums'))\n"
                         "data = bytes((i * 2) & 0xFF for i in range(3000))\n"
                         "s = bytearray(bz2.compress(data, 1))\n"
                         "s[14] |= 0x80\n"
                         "exp = bytearray(data); togo = 0; idx = 0\n"
                         "for i in range(len(exp)):\n"
                         "    if togo == 0:\n"
                         "        togo = rn[idx]; idx = (idx + 1) % 512\n"
                         "    togo -= 1\n"
                         "    if togo == 1: exp[i] ^= 1\n"
                         "def crc(b):\n"
                         "    c = 0xFFFFFFFF\n"
                         "    for x in b:\n"
                         "        c ^= x << 24\n"
                         "        for _ in range(8): c = ((c << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if c & "
                         "0x80000000 else (c << 1) & 0xFFFFFFFF\n"
                         "    return c ^ 0xFFFFFFFF\n"
                         "old = crc(data); new = crc(bytes(exp))\n"
                         "s[10:14] = new.to_bytes(4, 'big')\n"
                         "bits = int.from_bytes(s, 'big'); nb = len(s) * 8\n"
                         "want = (0x177245385090 << 32) | old\n"
                         "for pad in range(8):\n"
                         "    if (bits >> pad) & ((1 << 80) - 1) == want:\n"
                         "        bits = (bits & ~(((1 << 32) - 1) << pad)) | (new << pad)\n"
                         "        break\n"
                         "s = bytearray(bits.to_bytes(len(s), 'big'))\n"
                         "rec([0], bytes(exp)); rec([1], bytes(s)); rec([2], bz2.decompress(bytes(s)))\n"
                         "rec([3], b''.join(v.to_bytes(4, 'little') for v in rn))\n";
    auto recs = parseRecords(testsupport::runPython(script).out);
    ASSERT_EQ(4u, recs.size());
    EXPECT_EQ(recs[0].data, recs[2].data);  // the oracle agrees with the expectation
    ASSERT_EQ(2048u, recs[3].data.size());
    for (int i = 0; i < 512; ++i) {
        int32_t v = recs[3].data[4 * i] | (recs[3].data[4 * i + 1] << 8) | (recs[3].data[4 * i + 2] << 16);
        ASSERT_EQ(v, VelbrinBzip2::randomTable()[i]) << i;
    }
    for (bool small : {false, true}) {
        Bytes out;
        EXPECT_EQ(4, decodeStream(recs[1].data, out, small, 1 << 20, 1 << 20, 1 << 22));
        EXPECT_EQ(recs[0].data, out);
        Bytes out2;
        EXPECT_EQ(4, decodeStream(recs[1].data, out2, small, 5, 3, 1 << 22));
        EXPECT_EQ(recs[0].data, out2);
    }
}

TEST(Bzip2, TruncationAtEveryOffsetAndBitFlips) {
    const Bz2Case *text = nullptr, *runs = nullptr;
    for (const Bz2Case &c : bz2Cases()) {
        if (c.name == "input 2 level 1") text = &c;
        if (c.name == "input 3 level 1") runs = &c;
    }
    ASSERT_TRUE(text && runs);
    for (const Bz2Case *c : {text, runs}) {
        size_t step = sanitized() ? 13 : 1;
        for (size_t cut = 0; cut < c->stream.size(); cut += step) {
            Bytes part(c->stream.begin(), c->stream.begin() + cut);
            Bytes out;
            EXPECT_FALSE(bufToBuf(part, out, c->plain.size() + 100)) << cut;
        }
    }
    std::mt19937 gen(4242);
    int rounds = sanitized() ? 300 : 3000;
    size_t failures = 0;
    for (int i = 0; i < rounds; ++i) {
        const Bz2Case *c = (i & 1) ? text : runs;
        Bytes b = c->stream;
        int flips = 1 + gen() % 3;
        for (int f = 0; f < flips; ++f) {
            size_t p = 4 + gen() % (b.size() - 4);
            b[p] ^= static_cast<uint8_t>(1u << (gen() % 8));
        }
        for (bool small : {false, true}) {
            Bytes out;
            int r = decodeStream(b, out, small, 1 << 20, 1 << 16, 1 << 22);
            if (r != 4) failures++;
            // A success must carry the original bytes (both CRCs matched).
            if (r == 4) {
                EXPECT_EQ(c->plain, out);
            }
        }
    }
    EXPECT_GT(failures, static_cast<size_t>(rounds));
}
