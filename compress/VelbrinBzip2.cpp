// The output side of the bzip2 decoder (inverse transform walk, byte runs,
// de-randomisation, block CRC), the driver that checks the CRCs, and
// memory-to-memory decompression.
#include "compress/VelbrinBzip2.h"

#include <cstring>

namespace {

// The block CRC: polynomial 0x04C11DB7 most significant bit first.
struct BlockCrcTable {
    uint32_t t[256];
    // Entry i is byte i, placed in the top eight bits, after eight polynomial steps. For i = 1 the
    // bit reaches bit 31 after seven shifts and the eighth step leaves 0x04C11DB7.
    constexpr BlockCrcTable() : t() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t v = i << 24;
            for (int k = 0; k < 8; ++k) v = (v & 0x80000000u) ? (v << 1) ^ 0x04C11DB7u : (v << 1);
            t[i] = v;
        }
    }
};
constexpr BlockCrcTable kBlockCrc;

// The format's randomisation table for blocks written in randomised mode.
const int32_t kRandomNumbers[512] = {
    619, 720, 127, 481, 931, 816, 813, 233, 566, 247, 985, 724, 205, 454, 863, 491, 741, 242, 949, 214, 733,
    859, 335, 708, 621, 574, 73,  654, 730, 472, 419, 436, 278, 496, 867, 210, 399, 680, 480, 51,  878, 465,
    811, 169, 869, 675, 611, 697, 867, 561, 862, 687, 507, 283, 482, 129, 807, 591, 733, 623, 150, 238, 59,
    379, 684, 877, 625, 169, 643, 105, 170, 607, 520, 932, 727, 476, 693, 425, 174, 647, 73,  122, 335, 530,
    442, 853, 695, 249, 445, 515, 909, 545, 703, 919, 874, 474, 882, 500, 594, 612, 641, 801, 220, 162, 819,
    984, 589, 513, 495, 799, 161, 604, 958, 533, 221, 400, 386, 867, 600, 782, 382, 596, 414, 171, 516, 375,
    682, 485, 911, 276, 98,  553, 163, 354, 666, 933, 424, 341, 533, 870, 227, 730, 475, 186, 263, 647, 537,
    686, 600, 224, 469, 68,  770, 919, 190, 373, 294, 822, 808, 206, 184, 943, 795, 384, 383, 461, 404, 758,
    839, 887, 715, 67,  618, 276, 204, 918, 873, 777, 604, 560, 951, 160, 578, 722, 79,  804, 96,  409, 713,
    940, 652, 934, 970, 447, 318, 353, 859, 672, 112, 785, 645, 863, 803, 350, 139, 93,  354, 99,  820, 908,
    609, 772, 154, 274, 580, 184, 79,  626, 630, 742, 653, 282, 762, 623, 680, 81,  927, 626, 789, 125, 411,
    521, 938, 300, 821, 78,  343, 175, 128, 250, 170, 774, 972, 275, 999, 639, 495, 78,  352, 126, 857, 956,
    358, 619, 580, 124, 737, 594, 701, 612, 669, 112, 134, 694, 363, 992, 809, 743, 168, 974, 944, 375, 748,
    52,  600, 747, 642, 182, 862, 81,  344, 805, 988, 739, 511, 655, 814, 334, 249, 515, 897, 955, 664, 981,
    649, 113, 974, 459, 893, 228, 433, 837, 553, 268, 926, 240, 102, 654, 459, 51,  686, 754, 806, 760, 493,
    403, 415, 394, 687, 700, 946, 670, 656, 610, 738, 392, 760, 799, 887, 653, 978, 321, 576, 617, 626, 502,
    894, 679, 243, 440, 680, 879, 194, 572, 640, 724, 926, 56,  204, 700, 707, 151, 457, 449, 797, 195, 791,
    558, 945, 679, 297, 59,  87,  824, 713, 663, 412, 693, 342, 606, 134, 108, 571, 364, 631, 212, 174, 643,
    304, 329, 343, 97,  430, 751, 497, 314, 983, 374, 822, 928, 140, 206, 73,  263, 980, 736, 876, 478, 430,
    305, 170, 514, 364, 692, 829, 82,  855, 953, 676, 246, 369, 970, 294, 750, 807, 827, 150, 790, 288, 923,
    804, 378, 215, 828, 592, 281, 565, 555, 710, 82,  896, 831, 547, 261, 524, 462, 293, 465, 502, 56,  661,
    821, 976, 991, 658, 869, 905, 758, 745, 193, 768, 550, 608, 933, 378, 286, 215, 979, 792, 961, 61,  688,
    793, 644, 986, 403, 106, 366, 905, 644, 372, 567, 466, 434, 645, 210, 389, 550, 919, 135, 780, 773, 635,
    389, 707, 100, 626, 958, 165, 504, 920, 176, 193, 713, 857, 265, 203, 50,  668, 108, 645, 990, 626, 197,
    510, 357, 358, 850, 858, 364, 936, 638,
};

// Counts down to the next byte whose low bit is flipped, loading a new gap from the table at zero.
// Starting with rNToGo and rTPos at 0, the gap is 619: the 618th call brings the counter to 1 and
// flips its byte, the 619th brings it to 0. Each byte taken needs exactly one call, run counts
// included, or the later flips land on the wrong bytes.
inline void randomStep(Bz2DecodeState *s, int32_t &k) {
    if (s->rNToGo == 0) {
        s->rNToGo = kRandomNumbers[s->rTPos];
        s->rTPos++;
        if (s->rTPos == 512) s->rTPos = 0;
    }
    s->rNToGo--;
    k ^= (s->rNToGo == 1) ? 1 : 0;
}

inline void addTotalOut(Bz2Stream *strm, uint32_t n) {
    uint32_t before = strm->totalOutLo;
    strm->totalOutLo += n;
    // The low word wraps modulo 2^32, so a sum below the old value means a carry: 0xFFFFFFFF + 1
    // gives 0.
    if (strm->totalOutLo < before) strm->totalOutHi++;
}

// Byte taker of either mode, followed by the randomisation step of a
// randomised block.
struct FastTaker {
    // Each tt entry holds a byte in its low 8 bits and the next position above them. An entry of
    // 0x541 yields byte 0x41 and moves the walk to position 5.
    static int32_t take(Bz2DecodeState *s) {
        s->tPos = s->tt[s->tPos];
        int32_t k = static_cast<int32_t>(s->tPos & 0xFF);
        s->tPos >>= 8;
        return k;
    }
};
struct SmallTaker {
    static int32_t take(Bz2DecodeState *s) {
        // The byte is derived from the current position, so it must be looked up before tPos moves
        // on.
        int32_t k = VelbrinBzip2::symbolForPosition(static_cast<int32_t>(s->tPos), s->cftab);
        s->tPos = s->getLL(s->tPos);
        return k;
    }
};

// The output stage on the state itself (randomised blocks and small mode).
template <class Taker>
bool outputGeneric(Bz2DecodeState *s) {
    Bz2Stream *strm = s->strm;
    // The byte that brings nblockUsed to this count only closes the last run; it is never written.
    const int32_t endCount = s->save_nblock + 1;
    const uint32_t *crcTab = kBlockCrc.t;
    for (;;) {
        while (s->outLen > 0) {
            // A full output is not an error. The rest of the run stays in outLen and outCh, and
            // the next call resumes here.
            if (strm->availOut == 0) return true;
            *strm->nextOut = s->outCh;
            s->calculatedBlockCRC =
                (s->calculatedBlockCRC << 8) ^ crcTab[(s->calculatedBlockCRC >> 24) ^ s->outCh];
            s->outLen--;
            strm->nextOut++;
            strm->availOut--;
            addTotalOut(strm, 1);
        }
        if (s->nblockUsed == endCount) return true;
        // A corrupt block can make the walk pass its end without meeting it.
        if (s->nblockUsed > endCount) return false;
        s->outLen = 1;
        s->outCh = static_cast<uint8_t>(s->k0);
        int32_t k1;
        bool done = false;
        // Looks for up to three more copies of k0. For A A B, run 2 matches and sets outLen to 2,
        // then run 3 finds B, which becomes k0 and opens the next run.
        for (int run = 2; run <= 4 && !done; ++run) {
            k1 = Taker::take(s);
            if (s->blockRandomised) randomStep(s, k1);
            s->nblockUsed++;
            // Tested before the comparison, because the closing byte must not lengthen the run
            // even if it equals k0.
            if (s->nblockUsed == endCount) {
                done = true;
            } else if (k1 != s->k0) {
                s->k0 = k1;
                done = true;
            } else if (run < 4) {
                s->outLen = run;
            }
        }
        if (done) continue;
        // Four equal bytes: the next byte counts further copies.
        k1 = Taker::take(s);
        if (s->blockRandomised) randomStep(s, k1);
        s->nblockUsed++;
        // The count adds to the four bytes already seen: a count of 0 gives a run of 4, a count of
        // 3 gives 7.
        s->outLen = k1 + 4;
        s->k0 = Taker::take(s);
        if (s->blockRandomised) randomStep(s, s->k0);
        s->nblockUsed++;
    }
}

}  // namespace

const uint32_t *VelbrinBzip2::blockCrcTable() {
    return kBlockCrc.t;
}

const int32_t *VelbrinBzip2::randomTable() {
    return kRandomNumbers;
}

bool VelbrinBzip2::outputSmall(Bz2DecodeState *s) {
    return outputGeneric<SmallTaker>(s);
}

bool VelbrinBzip2::outputFast(Bz2DecodeState *s) {
    // BZ_TAKE below has no randomisation step, so randomised blocks must go through the generic
    // loop.
    if (s->blockRandomised) return outputGeneric<FastTaker>(s);
    // The hot path: working values in locals, stored back when it stops.
    Bz2Stream *strm = s->strm;
    uint32_t crc = s->calculatedBlockCRC;
    uint8_t outCh = s->outCh;
    int32_t outLen = s->outLen;
    int32_t used = s->nblockUsed;
    int32_t k0 = s->k0;
    const uint32_t *tt = s->tt;
    uint32_t tPos = s->tPos;
    uint8_t *out = strm->nextOut;
    uint32_t avail = strm->availOut;
    // Kept so that the bytes written can be added to the stream's total in one step at the end.
    const uint32_t availStart = avail;
    const int32_t endCount = s->save_nblock + 1;
    const uint32_t *crcTab = kBlockCrc.t;
    bool ok = true;

#define BZ_TAKE(k)                             \
    do {                                       \
        tPos = tt[tPos];                       \
        k = static_cast<int32_t>(tPos & 0xFF); \
        tPos >>= 8;                            \
    } while (0)
#define BZ_PUT(c)                                     \
    do {                                              \
        *out++ = (c);                                 \
        crc = (crc << 8) ^ crcTab[(crc >> 24) ^ (c)]; \
    } while (0)

    for (;;) {
        if (outLen > 0) {
            if (avail == 0) break;
            // Writes as much of the pending run as fits. With outLen 7 and avail 5, five bytes go
            // out and outLen keeps 2 for the next call.
            uint32_t n = static_cast<uint32_t>(outLen) < avail ? static_cast<uint32_t>(outLen) : avail;
            avail -= n;
            outLen -= static_cast<int32_t>(n);
            while (n--) BZ_PUT(outCh);
            if (outLen > 0) break;
        }
        // Plain bytes one at a time while there is room and no run starts.
        for (;;) {
            // The previous run is fully written here, so stopping now leaves outLen at 0, which
            // decompress() needs to see a finished block.
            if (used == endCount) goto stop;
            if (used > endCount) {
                ok = false;
                goto stop;
            }
            // No room: stop before taking; the next call starts this run anew.
            if (avail == 0) goto stop;
            int32_t k1;
            BZ_TAKE(k1);
            used++;
            // k0 stands alone, so it is written directly without passing through outCh and outLen;
            // the room test above guarantees a free byte. If k1 was the closing byte, it lands in
            // k0 but the next turn stops before using it.
            if (k1 != k0 || used == endCount) {
                uint8_t c = static_cast<uint8_t>(k0);
                BZ_PUT(c);
                avail--;
                k0 = k1;
                continue;
            }
            // Two equal bytes.
            outCh = static_cast<uint8_t>(k0);
            // The length is set before the next byte is taken, so a break at the closing byte
            // leaves a correct run for the outer loop to write. The same holds for the 3 below.
            outLen = 2;
            BZ_TAKE(k1);
            used++;
            if (used == endCount) break;
            if (k1 != k0) {
                k0 = k1;
                break;
            }
            outLen = 3;
            BZ_TAKE(k1);
            used++;
            if (used == endCount) break;
            if (k1 != k0) {
                k0 = k1;
                break;
            }
            BZ_TAKE(k1);
            used++;
            outLen = k1 + 4;
            // There is no end test between the count and this byte. If the count itself was the
            // closing byte, used becomes endCount + 1, and the test at the top of the inner loop
            // reports it once the run is written.
            BZ_TAKE(k0);
            used++;
            break;
        }
    }
stop:
#undef BZ_TAKE
#undef BZ_PUT
    // Both normal and failing exits come through here, so the state and the stream always match
    // the bytes really written.
    addTotalOut(strm, availStart - avail);
    s->calculatedBlockCRC = crc;
    s->outCh = outCh;
    s->outLen = outLen;
    s->nblockUsed = used;
    s->k0 = k0;
    s->tPos = tPos;
    strm->nextOut = out;
    strm->availOut = avail;
    return ok;
}

// Alternates between parsing and output. From step 10 up, decodeNextBlock works towards a prepared
// block (step 2); the output stage then writes it, and step 14 leads back to parsing. BzOk from
// the output stage means the room ran out, and the caller may supply more and call again.
int VelbrinBzip2::decompress(Bz2Stream *strm) {
    // The back pointer must lead to this very object, so a Bz2Stream copied to another address is
    // rejected.
    if (!strm || !strm->state || strm->state->strm != strm) return BzParamError;
    Bz2DecodeState *s = strm->state;
    for (;;) {
        if (s->step == 1) return BzSequenceError;
        if (s->step == 2) {
            bool ok = s->smallDecompress ? outputSmall(s) : outputFast(s);
            if (!ok) return BzWalkOverrun;
            // Both parts are needed: the walk can reach its end while the last run still waits in
            // outLen for room, and the CRC does not yet cover those bytes.
            if (s->nblockUsed == s->save_nblock + 1 && s->outLen == 0) {
                // The running CRC is inverted once, after the last byte, before it can match the
                // stored value.
                s->calculatedBlockCRC = ~s->calculatedBlockCRC;
                if (s->calculatedBlockCRC != s->storedBlockCRC) return BzBlockCrc;
                // Rotates left by one bit before mixing in the block's CRC, so the order of the
                // blocks counts. 0x80000001 rotates to 0x00000003.
                s->calculatedCombinedCRC = (s->calculatedCombinedCRC << 1) | (s->calculatedCombinedCRC >> 31);
                s->calculatedCombinedCRC ^= s->calculatedBlockCRC;
                // Control falls straight into the parsing test below, so the next block starts in
                // the same pass.
                s->step = 14;
            } else {
                return BzOk;
            }
        }
        if (s->step >= 10) {
            int r = decodeNextBlock(s);
            if (r == BzStreamEnd) {
                if (s->calculatedCombinedCRC != s->storedCombinedCRC) return BzCombinedCrc;
                return r;
            }
            // Step 2 means a block is ready, and the loop goes round to write it. With any other
            // step the parser's result goes to the caller.
            if (s->step != 2) return r;
        }
    }
}

// One-shot decompression: *destLen holds the room on entry and the decoded length on success. The
// whole stream must end within this single call.
bool VelbrinBzip2::bufToBufDecompress(uint8_t *dest, uint32_t *destLen, const uint8_t *source,
                                      uint32_t sourceLen) {
    if (!dest || !destLen || !source) return false;
    // Empty input counts as success with no output.
    if (sourceLen == 0) {
        *destLen = 0;
        return true;
    }
    Bz2Stream strm;
    if (decompressInit(&strm, 0, 0) != BzOk) return false;
    strm.nextIn = source;
    strm.availIn = sourceLen;
    strm.nextOut = dest;
    strm.availOut = *destLen;
    int r = decompress(&strm);
    if (r == BzStreamEnd) {
        *destLen -= strm.availOut;
        decompressEnd(&strm);
        return true;
    }
    // BzOk here means the stream did not reach its end, for instance because dest was full.
    // *destLen then still holds the capacity, not a length, so callers must go by the return
    // value, as unBzipRaw does.
    if (r != BzOk) *destLen = 0;
    decompressEnd(&strm);
    return false;
}

VelbrinBzip2::VelbrinBzip2() {}

VelbrinBzip2::~VelbrinBzip2() {
    endStream();
    delete[] m_work1;
    delete[] m_work2;
    m_work1 = nullptr;
    m_work2 = nullptr;
}

// Clears the pointer and the kind after release, so a second call, or the destructor after an
// explicit call, does nothing.
void VelbrinBzip2::endStream() {
    // Only decompression streams exist in this system.
    if (!m_stream) return;
    // Must come before the delete, since decompressEnd works on the stream object.
    if (m_streamKind == 1) decompressEnd(m_stream);
    delete m_stream;
    m_stream = nullptr;
    m_streamKind = 0;
}
