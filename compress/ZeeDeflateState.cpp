// The matching side of the deflate compressor: window, hash chains, longest
// match search and the three strategies.
#include "compress/ZeeDeflateState.h"

#include <cstring>
#include <new>

#include "compress/ZeeStream.h"

namespace {

// Turns input into literals and length/distance pairs and decides where blocks end. After init, a
// strategy runs: it calls refillWindow when the lookahead is low, and compressFast and
// compressLazy also use insertString and a chain search to find earlier copies, which recordSymbol
// stores. endBlock hands the block to flushBlock and has the stream drain the pending bytes.
// Positions are offsets into one 64 KB window, so a slide must move strStart, blockStart,
// matchStart and both hash tables together. A strategy that returns NeedMore resumes later from
// the members alone.
struct LevelConfig {
    uint16_t goodLength;
    uint16_t maxLazy;
    uint16_t niceLength;
    uint16_t maxChain;
    uint8_t strategy;  // 0 stored, 1 fast, 2 lazy
};

const LevelConfig kLevels[10] = {
    {0, 0, 0, 0, 0},         {4, 4, 8, 4, 1},         {4, 5, 16, 8, 1},     {4, 6, 32, 32, 1},
    {4, 4, 16, 16, 2},       {8, 16, 32, 32, 2},      {8, 16, 128, 128, 2}, {8, 32, 128, 256, 2},
    {32, 128, 258, 1024, 2}, {32, 258, 258, 4096, 2},
};

// Extra room behind the pending buffer: no block can reach it, it only makes
// a miscount harmless.
const uint32_t kPendingSlack = 1024;

// A byte is shifted out of the 15-bit hash after three further 5-bit steps, so the value depends
// on the last three bytes alone and insH can roll forward one byte per position.
inline uint32_t updateHash(uint32_t h, uint8_t c) {
    return ((h << ZeeDeflateState::kHashShift) ^ c) & ZeeDeflateState::kHashMask;
}

// Number of equal bytes at a and b, up to max.
inline uint32_t equalRun(const uint8_t *a, const uint8_t *b, uint32_t max) {
    uint32_t n = 0;
    while (n + 8 <= max) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        uint64_t d = x ^ y;
        if (d) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return n + static_cast<uint32_t>(__builtin_ctzll(d) >> 3);
#else
            while (a[n] == b[n]) ++n;
            return n;
#endif
        }
        n += 8;
    }
    while (n < max && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

ZeeDeflateState::ZeeDeflateState() {
    std::memset(dynLtree, 0, sizeof dynLtree);
    std::memset(dynDtree, 0, sizeof dynDtree);
    std::memset(blTree, 0, sizeof blTree);
    std::memset(blCount, 0, sizeof blCount);
    std::memset(heap, 0, sizeof heap);
    std::memset(depth, 0, sizeof depth);
    lDesc = {nullptr, 0, nullptr};
    dDesc = {nullptr, 0, nullptr};
    blDesc = {nullptr, 0, nullptr};
}

ZeeDeflateState::~ZeeDeflateState() {
    freeBuffers();
}

// The pointers become null so that the destructor can run after a failed init without deleting
// twice. litBuf and distBuf point into pendingBuf and have no delete of their own.
void ZeeDeflateState::freeBuffers() {
    delete[] window;
    delete[] prev;
    delete[] head;
    delete[] pendingBuf;
    window = nullptr;
    prev = nullptr;
    head = nullptr;
    pendingBuf = nullptr;
    pendingOut = nullptr;
    litBuf = nullptr;
    distBuf = nullptr;
}

bool ZeeDeflateState::init(int lvl, ZeeStream *owner) {
    stream = owner;
    level = (lvl < 0 || lvl > 9) ? 6 : lvl;
    method = 8;
    strategy = 0;
    buildStaticTables();

    window = new (std::nothrow) uint8_t[2 * kWindowSize];
    prev = window ? new (std::nothrow) uint16_t[kWindowSize] : nullptr;
    head = prev ? new (std::nothrow) uint16_t[kHashSize] : nullptr;
    // Pending output, then the literal and distance symbol buffers.
    const uint32_t total = kPendingSize + kPendingSlack + kLitBufSize + 2 * kLitBufSize;
    pendingBuf = head ? new (std::nothrow) uint8_t[total] : nullptr;
    if (!pendingBuf) {
        freeBuffers();
        return false;
    }
    // Cleared so that searches that look past the lookahead read defined bytes
    // and the output depends on the input alone.
    std::memset(window, 0, 2 * kWindowSize);
    std::memset(prev, 0, kWindowSize * sizeof(uint16_t));
    pendingOut = pendingBuf;
    pending = 0;
    litBuf = pendingBuf + kPendingSize + kPendingSlack;
    distBuf = reinterpret_cast<uint16_t *>(litBuf + kLitBufSize);
    litBufSize = kLitBufSize;
    lastFlush = 0;

    lDesc.dynTree = dynLtree;
    dDesc.dynTree = dynDtree;
    blDesc.dynTree = blTree;
    biBuf = 0;
    biValid = 0;
    initMatcher();
    resetBlock();
    return true;
}

void ZeeDeflateState::initMatcher() {
    windowByteSize = 2 * kWindowSize;
    clearHashHeads();
    const LevelConfig &c = kLevels[level];
    maxLazyMatch = c.maxLazy;
    goodMatch = c.goodLength;
    niceMatch = c.niceLength;
    maxChainLength = c.maxChain;
    strStart = 0;
    blockStart = 0;
    lookahead = 0;
    prevLength = kMinMatch - 1;
    matchLength = kMinMatch - 1;
    matchAvailable = 0;
    insH = 0;
}

// Entry 0 stands for an empty chain, so a string at window position 0 is never offered as a match.
void ZeeDeflateState::clearHashHeads() {
    if (head) std::memset(head, 0, kHashSize * sizeof(uint16_t));
}

// The writers store at pendingBuf + pending, which is the end of the data only while pendingOut
// equals pendingBuf. A partly drained buffer must therefore be emptied before more is coded, which
// is why the strategies return as soon as availOut is 0.
void ZeeDeflateState::consumePending(uint32_t n) {
    pendingOut += n;
    pending = (static_cast<uint32_t>(pending) > n) ? pending - static_cast<int32_t>(n) : 0;
    if (pending == 0) pendingOut = pendingBuf;
}

void ZeeDeflateState::refillWindow() {
    // Runs at least once so that the window slides even when no input is
    // left: a search must always find 258 bytes of window after its start.
    do {
        uint32_t more = windowByteSize - lookahead - strStart;
        if (strStart >= kWindowSize + kMaxDist) {
            // strStart is at least 65274 here, so 32506 bytes or more of history stay in front of
            // it after the move, as far back as a match may reach. Hash entries for the dropped
            // half become 0 and end their chains. blockStart may turn negative; endBlock handles
            // that.
            std::memcpy(window, window + kWindowSize, kWindowSize);
            matchStart = matchStart >= kWindowSize ? matchStart - kWindowSize : 0;
            strStart -= kWindowSize;
            blockStart -= kWindowSize;
            for (uint32_t n = 0; n < kHashSize; ++n) {
                uint32_t m = head[n];
                head[n] = static_cast<uint16_t>(m >= kWindowSize ? m - kWindowSize : 0);
            }
            for (uint32_t n = 0; n < kWindowSize; ++n) {
                uint32_t m = prev[n];
                prev[n] = static_cast<uint16_t>(m >= kWindowSize ? m - kWindowSize : 0);
            }
            more += kWindowSize;
        }
        if (stream->getAvailIn() == 0) break;
        uint32_t n = stream->readInput(window + strStart + lookahead, more);
        lookahead += n;
        // Seeds insH with the first two bytes at strStart; the next insertString adds the third.
        if (lookahead >= kMinMatch) {
            insH = window[strStart];
            insH = updateHash(insH, window[strStart + 1]);
        }
    } while (lookahead < kMinLookahead && stream->getAvailIn() != 0);
}

// Puts pos at the front of the chain for its three bytes and returns the former front as the first
// search candidate. Positions must come one step apart, or insH must be seeded again first.
inline void ZeeDeflateState::insertString(uint32_t pos, uint32_t &chainHead) {
    insH = updateHash(insH, window[pos + kMinMatch - 1]);
    chainHead = head[insH];
    prev[pos & kWindowMask] = static_cast<uint16_t>(chainHead);
    head[insH] = static_cast<uint16_t>(pos);
}

// Walks from the newest candidate to older ones. matchStart changes only when a candidate beats
// the starting bestLen; otherwise the returned length just means that nothing longer was found.
// AfterMax changes how bytes are compared, not the result.
template <bool AfterMax>
uint32_t ZeeDeflateState::searchChain(uint32_t curMatch) {
    uint32_t chainLength = maxChainLength;
    const uint8_t *scan = window + strStart;
    // At the very end of the input the previous length can drop below 2; the
    // end-byte pre-check needs at least 2 (results are unchanged by it).
    uint32_t bestLen = prevLength < kMinMatch - 1 ? kMinMatch - 1 : prevLength;
    const uint32_t limit = strStart > kMaxDist ? strStart - kMaxDist : 0;
    if (prevLength >= goodMatch) chainLength >>= 2;
    // The lowered nice length stays with the stream.
    if (niceMatch > lookahead) niceMatch = lookahead;
    const uint32_t nice = niceMatch;
    uint8_t scanEnd1 = scan[bestLen - 1];
    uint8_t scanEnd = scan[bestLen];
    do {
        const uint8_t *match = window + curMatch;
        // A longer match must also agree at bestLen, so the end bytes are tested first. The
        // continue jumps to the loop condition, so a rejected candidate still uses up one step of
        // chainLength.
        if (match[bestLen] != scanEnd || match[bestLen - 1] != scanEnd1 || match[0] != scan[0] ||
            match[1] != scan[1])
            continue;
        // Equal first two bytes and an equal hash give an equal third byte.
        uint32_t len;
        if (AfterMax && std::memcmp(scan + 2, match + 2, 256) == 0)
            len = kMaxMatch;  // long runs of repeated data: one block comparison
        else
            len = 3 + equalRun(scan + 3, match + 3, kMaxMatch - 3);
        if (len > bestLen) {
            matchStart = curMatch;
            bestLen = len;
            if (len >= nice) break;
            scanEnd1 = scan[bestLen - 1];
            scanEnd = scan[bestLen];
        }
    } while ((curMatch = prev[curMatch & kWindowMask]) > limit && --chainLength != 0);
    // The comparison can run past the input into other window bytes, so the length is capped here.
    return bestLen <= lookahead ? bestLen : lookahead;
}

uint32_t ZeeDeflateState::findLongestMatch(uint32_t chainHead) {
    return searchChain<false>(chainHead);
}

uint32_t ZeeDeflateState::findLongestMatchAfterMax(uint32_t chainHead) {
    return searchChain<true>(chainHead);
}

// strStart must sit just after the last recorded symbol when this is called. A negative blockStart
// means the slide dropped the start of the block: flushBlock then gets null and cannot store the
// bytes raw, but the length stays right because both positions moved by the same amount.
int ZeeDeflateState::endBlock(bool last) {
    const uint8_t *buf = blockStart >= 0 ? window + blockStart : nullptr;
    flushBlock(buf, static_cast<uint32_t>(static_cast<int64_t>(strStart) - blockStart), last);
    blockStart = strStart;
    stream->flushPending();
    return 0;
}

namespace {
inline int finalState(ZeeStream *s, int flush) {
    if (s->availOut == 0) return flush == 4 ? ZeeDeflateState::FinishStarted : ZeeDeflateState::NeedMore;
    return flush == 4 ? ZeeDeflateState::FinishDone : ZeeDeflateState::BlockDone;
}
}  // namespace

int ZeeDeflateState::compressStored(int flush) {
    // A stored block must fit the pending buffer with its header.
    const int64_t maxStored = 65531;
    for (;;) {
        if (lookahead <= 1) {
            refillWindow();
            if (lookahead == 0 && flush == 0) return NeedMore;
            if (lookahead == 0) break;
        }
        strStart += lookahead;
        lookahead = 0;
        // With a full window and blockStart 0, strStart 65536 is cut to 65535 with 1 byte of
        // lookahead, then to 65531 with 5. Those five bytes open the next block.
        if (strStart >= 65535) {
            lookahead = strStart - 65535;
            strStart = 65535;
        }
        if (static_cast<int64_t>(strStart) - blockStart > maxStored) {
            uint32_t cut = static_cast<uint32_t>(blockStart + maxStored);
            lookahead += strStart - cut;
            strStart = cut;
        }
        // Keeps the unsent part below 32506 bytes. As the window slides only from strStart 65274
        // on, blockStart is then in the upper half and no unsent byte is dropped.
        if (static_cast<int64_t>(strStart) - blockStart >= static_cast<int64_t>(kMaxDist)) {
            endBlock(false);
            if (stream->availOut == 0) return NeedMore;
        }
    }
    endBlock(flush == 4);
    return finalState(stream, flush);
}

int ZeeDeflateState::compressFast(int flush) {
    uint32_t hashHead = 0;
    for (;;) {
        if (lookahead < kMinLookahead) {
            refillWindow();
            if (lookahead < kMinLookahead && flush == 0) return NeedMore;
            if (lookahead == 0) break;
        }
        if (lookahead >= kMinMatch) insertString(strStart, hashHead);
        // If no search runs, matchLength is still below 3, because the match path leaves 0, and a
        // literal follows.
        if (hashHead != 0 && strStart - hashHead <= kMaxDist) matchLength = findLongestMatch(hashHead);
        bool bflush;
        if (matchLength >= kMinMatch) {
            bflush = recordSymbol(strStart - matchStart, matchLength - kMinMatch);
            lookahead -= matchLength;
            // Short matches have each position hashed so that later searches can start inside
            // them: length 4 at 100 inserts 101 to 103 and ends at 104. Longer ones skip this to
            // save time and seed insH again at the new position.
            if (matchLength <= maxLazyMatch && lookahead >= kMinMatch) {
                matchLength--;
                do {
                    strStart++;
                    insertString(strStart, hashHead);
                } while (--matchLength != 0);
                strStart++;
            } else {
                strStart += matchLength;
                matchLength = 0;
                insH = window[strStart];
                insH = updateHash(insH, window[strStart + 1]);
            }
        } else {
            bflush = recordSymbol(0, window[strStart]);
            lookahead--;
            strStart++;
        }
        if (bflush) {
            endBlock(false);
            if (stream->availOut == 0) return NeedMore;
        }
    }
    endBlock(flush == 4);
    return finalState(stream, flush);
}

// Holds a match back until the next position has been searched, and emits it only if that search
// finds nothing longer. While matchAvailable is set, the byte at strStart - 1 is not yet recorded.
// The held match lives in members, so it survives a return for more input.
int ZeeDeflateState::compressLazy(int flush) {
    uint32_t hashHead = 0;
    uint32_t lastSearch = 0;
    for (;;) {
        if (lookahead < kMinLookahead) {
            refillWindow();
            if (lookahead < kMinLookahead && flush == 0) return NeedMore;
            if (lookahead == 0) break;
        }
        if (lookahead >= kMinMatch) insertString(strStart, hashHead);
        prevLength = matchLength;
        prevMatch = matchStart;
        matchLength = kMinMatch - 1;
        if (hashHead != 0 && prevLength < maxLazyMatch && strStart - hashHead <= kMaxDist) {
            matchLength =
                (lastSearch == kMaxMatch) ? findLongestMatchAfterMax(hashHead) : findLongestMatch(hashHead);
            lastSearch = matchLength;
            // A distance beyond 4096 needs so many extra bits that three literals are often
            // cheaper.
            if (matchLength == kMinMatch && strStart - matchStart > kTooFar) matchLength = kMinMatch - 1;
        }
        if (prevLength >= kMinMatch && matchLength <= prevLength) {
            uint32_t maxInsert = strStart + lookahead - kMinMatch;
            bool bflush = recordSymbol(strStart - 1 - prevMatch, prevLength - kMinMatch);
            // The match began at strStart - 1, and that position and strStart are already hashed.
            // For length 5 found at 100, strStart is 101: lookahead drops by 4, the loop inserts
            // 102 to 104, and the final step reaches 105.
            lookahead -= prevLength - 1;
            prevLength -= 2;
            do {
                if (++strStart <= maxInsert) insertString(strStart, hashHead);
            } while (--prevLength != 0);
            matchAvailable = 0;
            matchLength = kMinMatch - 1;
            strStart++;
            if (bflush) {
                endBlock(false);
                if (stream->availOut == 0) return NeedMore;
            }
        } else if (matchAvailable) {
            // The literal is the byte before strStart, so the block must end before strStart
            // advances; otherwise its length would include a byte not yet recorded.
            if (recordSymbol(0, window[strStart - 1])) endBlock(false);
            strStart++;
            lookahead--;
            if (stream->availOut == 0) return NeedMore;
        } else {
            matchAvailable = 1;
            strStart++;
            lookahead--;
        }
    }
    if (matchAvailable) {
        recordSymbol(0, window[strStart - 1]);
        matchAvailable = 0;
    }
    endBlock(flush == 4);
    return finalState(stream, flush);
}
