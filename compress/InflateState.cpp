/*
 * Decodes Deflate data, raw or in a zlib wrapper, from input that may arrive in pieces of any
 * size. decode is a state machine whose position, bit buffer and half-read values live in the
 * object, so it can stop at a shortage of bits and resume in the next call; with ample input and
 * window room it hands literal and match decoding to fastLoop. Output is written to a circular
 * window that also serves as match history, and flushWindow passes it to the sink. Long stored
 * runs go from the input to the sink and are noted as pending history, which must be settled
 * before the window is read or written again and before decode returns. The two fixed Huffman
 * tables are shared by all instances and built once.
 */
#include "compress/InflateState.h"

#include <cstring>
#include <mutex>
#include <new>

namespace {

// Stored runs at least this long skip the window on their way to the sink;
// shorter ones are cheaper to copy through it than to track.
const uint32_t kDirectStoredRun = 1024;

// One row per symbol: the value is base plus the number read from the next `extra` bits.
struct CodeRow {
    uint16_t base;
    uint8_t extra;
};

// RFC 1951 section 3.2.5, symbols 257..285.
const CodeRow kLengthRows32[29] = {
    {3, 0},  {4, 0},  {5, 0},  {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},  {11, 1}, {13, 1},
    {15, 1}, {17, 1}, {19, 2}, {23, 2},  {27, 2},  {31, 2},  {35, 3},  {43, 3},  {51, 3}, {59, 3},
    {67, 4}, {83, 4}, {99, 4}, {115, 4}, {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0}};
// The 64 KB variant: symbol 285 carries 16 extra bits on base 3.
const CodeRow kLengthRows64[29] = {
    {3, 0},  {4, 0},  {5, 0},  {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},  {11, 1}, {13, 1},
    {15, 1}, {17, 1}, {19, 2}, {23, 2},  {27, 2},  {31, 2},  {35, 3},  {43, 3},  {51, 3}, {59, 3},
    {67, 4}, {83, 4}, {99, 4}, {115, 4}, {131, 5}, {163, 5}, {195, 5}, {227, 5}, {3, 16}};
// Distance codes 0..29, and in the 64 KB variant also 30 and 31.
const uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// Extra bits for each distance code, parallel to kDistBase. Code 10 has base 33 and 4 extra bits,
// so it covers 33 to 48, and code 11 starts at 49.
const uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Lengths of the code length code arrive in this order, and a block may send only the first few.
// With four sent, only symbols 16, 17, 18 and 0 get a length; the others stay 0.
const uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Shared by all decoders and not owned by one of them, so freeBlockTables compares against these
// pointers before it deletes. Either both are set or both are null.
InflateTable *g_fixedLitLen = nullptr;
InflateTable *g_fixedDist = nullptr;
std::once_flag g_fixedOnce;

// The literal lengths cover 288 symbols although lengths end at symbol 285: the last two take part
// in assigning the codes and make the code complete (24 of 7 bits, 152 of 8, 112 of 9).
void buildFixedTables() {
    uint8_t lengths[288];
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    uint8_t dist[32];
    for (int i = 0; i < 32; ++i) dist[i] = 5;
    InflateTable *lit = InflateState::buildDecodeTable(lengths, 288);
    InflateTable *dst = InflateState::buildDecodeTable(dist, 32);
    // One table without the other is of no use, so whichever was built is released and both
    // globals stay null, which fixedTablesReady reports as false.
    if (!lit || !dst) {
        InflateState::freeDecodeTable(&lit);
        InflateState::freeDecodeTable(&dst);
        return;
    }
    // Both become visible together; call_once gives the ordering.
    g_fixedLitLen = lit;
    g_fixedDist = dst;
}

// Readers go through call_once first, so a thread that did not build the tables still sees the
// finished pointers.
inline bool fixedTablesReady() {
    std::call_once(g_fixedOnce, buildFixedTables);
    return g_fixedLitLen && g_fixedDist;
}

}  // namespace

// Builds the shared tables ahead of the first decode. The result can be ignored here because
// decode asks again and returns ErrNoTable.
InflateState::InflateState() {
    fixedTablesReady();
}

// Block tables go through freeBlockTables because they may be the shared ones; the code length
// table and the window belong to this object alone.
InflateState::~InflateState() {
    freeBlockTables();
    freeDecodeTable(&codeLenTable);
    delete[] window;
    window = nullptr;
}

// Ends the use of the current block's tables. Dynamic tables are deleted, the shared fixed ones
// are only detached; deleting those would break every other decoder.
void InflateState::freeBlockTables() {
    if (litLenTable != g_fixedLitLen) freeDecodeTable(&litLenTable);
    if (distTable != g_fixedDist) freeDecodeTable(&distTable);
    litLenTable = nullptr;
    distTable = nullptr;
}

// Counts the codes still free at each length: the room doubles with each bit and shrinks by the
// codes used. Lengths {1,1,1} give 2 - 3 = -1, so true. {1,2} leaves room over and passes; a bit
// pattern without a code is then caught while decoding.
bool InflateState::isOversubscribed(const uint8_t *lengths, uint32_t count) {
    uint32_t counts[16] = {0};
    for (uint32_t i = 0; i < count; ++i) counts[lengths[i] & 15]++;
    int64_t left = 1;
    for (int len = 1; len <= 15; ++len) {
        left <<= 1;
        left -= counts[len];
        if (left < 0) return true;
    }
    return false;
}

// Turns code lengths into a lookup table indexed by the next input bits. A length of 0 means the
// symbol is unused. The limit of 320 matches the local arrays and the largest dynamic block, 288 +
// 32 lengths. The caller owns the result; null means too many lengths or no memory.
InflateTable *InflateState::buildDecodeTable(const uint8_t *lengths, uint32_t count) {
    if (count > 320) return nullptr;
    uint32_t lenCount[16] = {0};
    uint32_t greatest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t l = lengths[i] & 15;
        if (l) {
            lenCount[l]++;
            if (l > greatest) greatest = l;
        }
    }
    // First code of each length, by the canonical rule. Lengths {2,1,3,3} give first codes 0 for
    // one bit, (0+1)<<1 = 2 for two and (2+1)<<1 = 6 for three, so the symbols get 10, 0, 110 and
    // 111 in binary.
    uint32_t nextCode[16] = {0};
    uint32_t code = 0;
    for (uint32_t len = 1; len <= 15; ++len) {
        code = (code + lenCount[len - 1]) << 1;
        if (len == 1) code = 0;
        nextCode[len] = code;
    }
    uint32_t codes[320];
    uint8_t lens[320];
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t l = lengths[i] & 15;
        lens[i] = static_cast<uint8_t>(l);
        codes[i] = 0;
        if (!l) continue;
        uint32_t c = nextCode[l]++;
        // Reverse within its own length: the first transmitted bit becomes bit 0.
        uint32_t r = 0;
        // Example: the 3-bit code 110 becomes 011, so the low bits of the buffer can index the
        // table directly.
        for (uint32_t b = 0; b < l; ++b) r |= ((c >> b) & 1u) << (l - 1 - b);
        codes[i] = r;
    }
    // The root table takes at most 9 bits, which keeps it to 512 entries. Longer codes continue in
    // a subtable, and with lengths up to 15 that one needs at most 6 bits more.
    uint32_t rootBits = greatest < 9 ? greatest : 9;
    return buildTableLevel(codes, lens, count, 0, 0, rootBits);
}

// Builds the table for the codes whose first `consumed` bits equal `prefix`, indexed by the `bits`
// bits after them, and calls itself for longer codes. It depends on new entries starting with bits
// 0, a negative symbol and a null subTable. Returns null, with everything built so far released,
// when memory runs out.
InflateTable *InflateState::buildTableLevel(const uint32_t *codes, const uint8_t *lengths, uint32_t count,
                                            uint32_t prefix, uint32_t consumed, uint32_t bits) {
    InflateTable *t = new (std::nothrow) InflateTable;
    if (!t) return nullptr;
    uint32_t size = 1u << bits;
    t->entries = new (std::nothrow) InflateTableEntry[size];
    if (!t->entries) {
        delete t;
        return nullptr;
    }
    t->mask = static_cast<int32_t>(size - 1);
    t->indexBits = static_cast<int32_t>(bits);
    uint32_t prefixMask = consumed ? ((1u << consumed) - 1) : 0;
    for (uint32_t s = 0; s < count; ++s) {
        uint32_t len = lengths[s];
        // Codes this short were already resolved by a table above.
        if (len <= consumed) continue;
        if ((codes[s] & prefixMask) != prefix) continue;
        uint32_t rem = len - consumed;
        uint32_t idx = (codes[s] >> consumed) & (size - 1);
        // A code shorter than the index fills every slot whose low bits match it: 2 bits with
        // value 1 in a 3-bit table fill slots 1 and 5. A code longer than the index gets a step
        // beyond the table size and touches one slot.
        uint64_t step = uint64_t(1) << rem;
        for (uint64_t i = idx; i < size; i += step) {
            InflateTableEntry &e = t->entries[i];
            e.symbol = static_cast<int16_t>(s);
            // Several long codes can share a slot, so the greatest remaining length is kept; it
            // decides below whether a subtable is needed and how wide it is.
            if (rem > e.bits) e.bits = static_cast<uint8_t>(rem);
        }
    }
    for (uint32_t i = 0; i < size; ++i) {
        InflateTableEntry &e = t->entries[i];
        if (e.bits <= bits) continue;
        uint32_t deeper = e.bits - bits;
        if (deeper > 7) deeper = 7;
        // Turns the slot into a link: the negative symbol makes the decoder go on to subTable, and
        // bits now says how many bits to drop first. For a 12-bit code under a 9-bit root, bits
        // changes from 12 to 9 and the subtable gets 3 index bits.
        e.symbol = -1;
        e.bits = static_cast<uint8_t>(bits);
        e.subTable =
            buildTableLevel(codes, lengths, count, prefix | (i << consumed), consumed + bits, deeper);
        // freeDecodeTable also releases the subtables already attached to earlier slots.
        if (!e.subTable) {
            freeDecodeTable(&t);
            return nullptr;
        }
    }
    return t;
}

// Deletes a table with all its subtables and sets the caller's pointer to null, so a second call
// does nothing. Must not be given a shared fixed table.
void InflateState::freeDecodeTable(InflateTable **table) {
    if (!table || !*table) return;
    InflateTable *t = *table;
    if (t->entries) {
        uint32_t size = static_cast<uint32_t>(t->mask) + 1;
        for (uint32_t i = 0; i < size; ++i) {
            if (t->entries[i].subTable) freeDecodeTable(&t->entries[i].subTable);
        }
        delete[] t->entries;
    }
    delete t;
    *table = nullptr;
}

// Decodes one symbol from the 32-bit buffer. Returns the symbol, -1 when more bits are needed, or
// -2 when the bits match no code or there is no table. The buffer and count change only on
// success, so after -1 the caller can add input and start the same code again.
int32_t InflateState::decodeSymbol(uint32_t &bitBuffer, int32_t &bitCount, const InflateTable *table) {
    uint32_t b = bitBuffer;
    int32_t c = bitCount;
    const InflateTable *t = table;
    if (!t) return -2;
    for (;;) {
        const InflateTableEntry &e = t->entries[b & static_cast<uint32_t>(t->mask)];
        if (e.symbol >= 0) {
            // Bits above the count read as zero, so the slot may belong to a code that has not
            // fully arrived. It counts only if its whole length is present.
            if (e.bits > c) return -1;
            bitBuffer = b >> e.bits;
            bitCount = c - e.bits;
            return e.symbol;
        }
        // An empty entry is only a real mismatch when every index bit was
        // present; otherwise more input may still complete a code.
        if (c < t->indexBits) return -1;
        if (!e.subTable) return -2;
        // Only the local copies move on here; a shortage in the subtable must leave the caller's
        // buffer at the start of the code.
        b >>= e.bits;
        c -= e.bits;
        t = e.subTable;
    }
}

// Sends the bytes between flushedPos and windowPos to the sink and returns false if the sink
// refuses them, with the positions unchanged. This is also the only place where writing starts
// over at the front of the window, so callers must call it as soon as windowPos reaches
// windowSize.
bool InflateState::flushWindow(SinkFn sink, void *ctx) {
    if (windowPos > flushedPos) {
        if (!sink(ctx, window + flushedPos, static_cast<uint32_t>(windowPos - flushedPos))) return false;
    }
    flushedPos = windowPos;
    // From now on the whole window holds history, so distances reaching back past windowPos become
    // valid.
    if (static_cast<uint32_t>(windowPos) == windowSize) {
        windowPos = 0;
        flushedPos = 0;
        windowWrapped = true;
    }
    return true;
}

// Moves the window position on by n bytes that need not be kept, as the
// byte-by-byte path would have after writing (and flushing) them.
void InflateState::advanceHistory(uint64_t n) {
    const uint64_t np = static_cast<uint64_t>(windowPos) + n;
    // Landing exactly on the end counts as wrapped too, because the whole window has then been
    // filled.
    if (np >= windowSize) windowWrapped = true;
    windowPos = static_cast<int32_t>(np % windowSize);
    flushedPos = windowPos;
}

// Writes bytes the sink already has into the window as history.
void InflateState::writeHistory(const uint8_t *data, uint32_t n) {
    // Only the last windowSize bytes can be reached by a match. For 40000 bytes and a 32768-byte
    // window, the position first moves on by 7232 and the last 32768 bytes are then written from
    // there, ending where a full copy would have.
    if (n >= windowSize) {
        advanceHistory(n - windowSize);
        data += n - windowSize;
        n = windowSize;
    }
    const uint32_t pos = static_cast<uint32_t>(windowPos);
    // The copy splits at the window end. At position 30000 of 32768, 5000 bytes go in as 2768 at
    // the end and 2232 at the front, and the position becomes 2232.
    const uint32_t first = n < windowSize - pos ? n : windowSize - pos;
    std::memcpy(window + pos, data, first);
    if (n > first) std::memcpy(window, data + first, n - first);
    advanceHistory(n);
}

// Notes a run the sink already has instead of copying it into the window. Only the pointer into
// the caller's input is kept, so settleHistory must run before decode returns.
void InflateState::deferHistory(const uint8_t *data, uint32_t n) {
    // With the list full, the pending runs are written out to make room.
    if (historyRunCount == kMaxHistoryRuns) settleHistory();
    historyRuns[historyRunCount++] = {data, n};
    historyRunTotal += n;
    // Runs wholly older than a window's worth of later ones are never read.
    int drop = 0;
    // Three runs of 20000 with a 32768-byte window: the later two hold 40000, so the first is
    // dropped and only moves the position. Without the second just 20000 would remain, so that one
    // stays.
    while (historyRunCount - drop > 1 && historyRunTotal - historyRuns[drop].length >= windowSize) {
        advanceHistory(historyRuns[drop].length);
        historyRunTotal -= historyRuns[drop].length;
        ++drop;
    }
    if (drop) {
        for (int i = drop; i < historyRunCount; ++i) historyRuns[i - drop] = historyRuns[i];
        historyRunCount -= drop;
    }
}

// Brings the window up to date with the deferred runs, oldest first, since each write starts where
// the previous one ended. Does nothing when no run is pending.
void InflateState::settleHistory() {
    for (int i = 0; i < historyRunCount; ++i) writeHistory(historyRuns[i].data, historyRuns[i].length);
    historyRunCount = 0;
    historyRunTotal = 0;
}

namespace {

// Copies a match that lies wholly below the window end with no wrap of its
// source. Exact: never writes past dst + len (the bytes there are history).
inline void copyMatchFlat(uint8_t *dst, uint32_t dist, uint32_t len) {
    const uint8_t *src = dst - dist;
    // With the distance at least the length, source and destination do not overlap, so block
    // copies are allowed.
    if (dist >= len) {
        if (len >= 16) {
            std::memcpy(dst, src, len);
        } else if (len >= 8) {
            // Two 8-byte pieces that may overlap cover 8 to 15 bytes without a loop: for length 11
            // they are bytes 0 to 7 and 3 to 10. The branch below does the same with 4-byte pieces
            // for lengths 4 to 7.
            uint64_t a, b;
            std::memcpy(&a, src, 8);
            std::memcpy(&b, src + len - 8, 8);
            std::memcpy(dst, &a, 8);
            std::memcpy(dst + len - 8, &b, 8);
        } else if (len >= 4) {
            uint32_t a, b;
            std::memcpy(&a, src, 4);
            std::memcpy(&b, src + len - 4, 4);
            std::memcpy(dst, &a, 4);
            std::memcpy(dst + len - 4, &b, 4);
        } else {
            for (uint32_t k = 0; k < len; ++k) dst[k] = src[k];
        }
    } else if (dist == 1) {
        // Distance 1 repeats the last byte.
        std::memset(dst, src[0], len);
    } else {
        // The source runs into bytes this loop has just written, which is how a short pattern
        // repeats: distance 3 and length 8 after "abc" give "abcabcab". The copy must therefore go
        // forward, byte by byte.
        for (uint32_t k = 0; k < len; ++k) dst[k] = src[k];
    }
}

// The bit buffer takes the first input byte in its lowest bits, so a loaded word needs its bytes
// swapped on a big-endian machine.
inline uint64_t littleEndian64(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap64(v);
#else
    return v;
#endif
}

// Decodes one symbol from a buffer that holds enough bits for any code; -1
// when the bits match no code.
inline int32_t decodeFast(uint64_t &buf, int32_t &cnt, const InflateTable *t) {
    // There is no check of the count here, unlike in decodeSymbol: the caller must have at least
    // 15 bits, the longest code, in the buffer.
    const InflateTableEntry *e = &t->entries[buf & static_cast<uint32_t>(t->mask)];
    while (e->symbol < 0) {
        if (!e->subTable) return -1;
        buf >>= e->bits;
        cnt -= e->bits;
        t = e->subTable;
        e = &t->entries[buf & static_cast<uint32_t>(t->mask)];
    }
    buf >>= e->bits;
    cnt -= e->bits;
    return e->symbol;
}

}  // namespace

// Decodes literals and matches of the current block with a 64-bit buffer, advancing p. It needs
// the state LitLen, both tables and an allocated window. It stops when input or room runs short,
// at the end of the block or on an error, and then writes its local values back so the
// step-by-step path can go on from the same bit.
int InflateState::fastLoop(const uint8_t *&p, const uint8_t *end, SinkFn sink, void *ctx) {
    uint64_t buf = bitBuffer;
    int32_t cnt = bitCount;
    uint8_t *win = window;
    const uint32_t ws = windowSize;
    const uint32_t wmask = ws - 1;
    // The position is kept in a local, so windowPos must be stored before each flushWindow call
    // and read again after it.
    uint32_t pos = static_cast<uint32_t>(windowPos);
    const InflateTable *lt = litLenTable;
    const InflateTable *dt = distTable;
    const bool big = (ws == 65536);
    const CodeRow *lrows = big ? kLengthRows64 : kLengthRows32;
    const uint32_t ndist = big ? 32 : 30;
    int result = Ok;

    // Tops the buffer up to 56..63 bits with one 8-byte load; the loop keeps
    // at least 16 input bytes ahead, so the load stays inside the input. Bits
    // above `cnt` are the next input bits or zero, so loading them again is
    // harmless.
#define VL_REFILL()                         \
    do {                                    \
        uint64_t next;                      \
        std::memcpy(&next, p, 8);           \
        buf |= littleEndian64(next) << cnt; \
        p += (63 - cnt) >> 3;               \
        cnt |= 56;                          \
    } while (0)

    // One round may refill twice. The first refill advances p by at most 7 bytes and the second
    // reads 8, so 16 bytes are enough. The 258 free bytes hold the longest match of the ordinary
    // format.
    while (end - p >= 16 && ws - pos >= 258) {
        // With 20 bits present, p advances by (63 - 20) >> 3 = 5 bytes and the count becomes 20 |
        // 56 = 60, which is 20 + 40.
        VL_REFILL();
        int32_t code = decodeFast(buf, cnt, lt);
        if (code < 0) {
            result = ErrLitLenCode;
            goto done;
        }
        uint32_t sym = static_cast<uint32_t>(code);
        if (sym < 256) {
            win[pos++] = static_cast<uint8_t>(sym);
            continue;
        }
        if (sym == 256) {
            // The tables are released with the block; the loop must end here because lt and dt no
            // longer point to anything usable.
            state = BlockHeader;
            freeBlockTables();
            break;
        }
        if (sym > 285) continue;
        const CodeRow &lr = lrows[sym - 257];
        // Symbol 266 has base 13 and one extra bit, giving length 13 or 14.
        uint32_t len = lr.base + static_cast<uint32_t>(buf & ((1u << lr.extra) - 1));
        buf >>= lr.extra;
        cnt -= lr.extra;
        // A distance needs up to 15 + 14 = 29 bits. The ordinary format still has 56 - 15 - 5 = 36
        // at this point; only the 16 extra bits of the 64 KB variant can leave as few as 25.
        if (cnt < 32) VL_REFILL();
        code = decodeFast(buf, cnt, dt);
        if (code < 0) {
            result = ErrDistCode;
            goto done;
        }
        uint32_t dsym = static_cast<uint32_t>(code);
        // Codes 30 and 31 have table entries but are valid only in the 64 KB variant.
        if (dsym >= ndist) {
            result = ErrDistance;
            goto done;
        }
        uint32_t dextra = kDistExtra[dsym];
        uint32_t dist = kDistBase[dsym] + static_cast<uint32_t>(buf & ((1u << dextra) - 1));
        buf >>= dextra;
        cnt -= dextra;
        // Until the window has wrapped, only the bytes before pos exist.
        if (dist > pos && !windowWrapped) {
            result = ErrDistance;
            goto done;
        }
        if (len <= ws - pos) {
            if (dist <= pos) {
                copyMatchFlat(win + pos, dist, len);
            } else {
                // The source begins near the window end, in output from before the wrap: position
                // 10 and distance 50 in a 32768-byte window start at 32728. The mask carries it
                // over to the front, which needs a window size that is a power of two.
                for (uint32_t k = 0; k < len; ++k) win[pos + k] = win[(pos + k - dist) & wmask];
            }
            pos += len;
            if (pos == ws) {
                windowPos = static_cast<int32_t>(pos);
                if (!flushWindow(sink, ctx)) {
                    result = ErrOutputMatch;
                    goto done;
                }
                pos = static_cast<uint32_t>(windowPos);
            }
        } else {
            // Only the 64 KB variant has matches longer than the room kept free.
            for (uint32_t k = 0; k < len; ++k) {
                // The source index is worked out from pos for each byte, so it stays right when a
                // flush in the middle of the match sets pos back to 0.
                win[pos] = win[(pos - dist) & wmask];
                ++pos;
                if (pos == ws) {
                    windowPos = static_cast<int32_t>(pos);
                    if (!flushWindow(sink, ctx)) {
                        result = ErrOutputMatch;
                        goto done;
                    }
                    pos = static_cast<uint32_t>(windowPos);
                }
            }
        }
    }
done:
#undef VL_REFILL
    // Hand back whole bytes not needed, so the state's 32-bit buffer can hold
    // the rest; they were all read from this call's input.
    while (cnt > 31) {
        // With 60 bits left, four bytes go back to the input and 28 bits stay.
        --p;
        cnt -= 8;
    }
    // The bits above the count must be cleared: the 32-bit path adds new bytes with OR and would
    // otherwise mix them with leftovers of the 8-byte load.
    bitBuffer = static_cast<uint32_t>(buf & ((uint64_t(1) << cnt) - 1));
    bitCount = cnt;
    windowPos = static_cast<int32_t>(pos);
    return result;
}

// Takes the next piece of the stream and sends what it yields to the sink. Returns Ok both when
// the stream has ended and when more input is needed; `finished` tells the two apart.
// leftoverBytes, if given, receives the number of input bytes after the end of the stream and is 0
// while the stream goes on.
int InflateState::decode(const uint8_t *input, uint32_t length, uint32_t *leftoverBytes, SinkFn sink,
                         void *ctx) {
    if (leftoverBytes) *leftoverBytes = 0;
    if (finished) {
        // Nothing more belongs to this stream.
        if (leftoverBytes) *leftoverBytes = length;
        return Ok;
    }
    if (!window) {
        // The window is allocated at the first call that needs it and kept for later calls.
        window = new (std::nothrow) uint8_t[windowSize];
        if (!window) return ErrNoWindow;
    }
    if (!fixedTablesReady()) return ErrNoTable;
    // A null input counts as empty, whatever length says.
    if (!input) length = 0;
    const bool big = (windowSize == 65536);
    const CodeRow *lrows = big ? kLengthRows64 : kLengthRows32;
    const uint32_t ndist = big ? 32 : 30;
    const uint32_t ws = windowSize;
    const uint32_t wmask = ws - 1;
    const uint8_t *p = input;
    const uint8_t *end = input + length;
    int err = Ok;
    bool stop = false;

// Adds whole bytes until at least 24 bits are present or the input ends. Starting from 23 at most,
// the count reaches no more than 31 and fits the 32-bit buffer.
#define VL_FILL()                                                 \
    do {                                                          \
        while (bitCount < 24 && p < end) {                        \
            bitBuffer |= static_cast<uint32_t>(*p++) << bitCount; \
            bitCount += 8;                                        \
        }                                                         \
    } while (0)
#define VL_FILL_TO(bits)                                          \
    do {                                                          \
        while (bitCount < (bits) && p < end) {                    \
            bitBuffer |= static_cast<uint32_t>(*p++) << bitCount; \
            bitCount += 8;                                        \
        }                                                         \
    } while (0)
#define VL_DROP(n)         \
    do {                   \
        bitBuffer >>= (n); \
        bitCount -= (n);   \
    } while (0)

    // Buffered bits may still complete steps after the input has run out; a step that lacks bits
    // sets stop to end the loop.
    while (!stop && !err && (p < end || bitCount >= 1)) {
        // This is the condition of fastLoop's own loop, so each call makes progress. Near the end
        // of the input or the window, the cases below take over one step at a time.
        if (state == LitLen && end - p >= 16 && ws - static_cast<uint32_t>(windowPos) >= 258) {
            err = fastLoop(p, end, sink, ctx);
            continue;
        }
        // The stored states read only the bytes they need, so a stored block's
        // data starts in the input rather than in the bit buffer.
        if (state < StoredLen || state > StoredCopy) VL_FILL();
        // The range test above relies on the three stored states being neighbours in the order of
        // the state values.
        switch (state) {
            case ZlibHeader: {
                // Remembers that the stream is wrapped, so that the last block leads to the
                // trailer and does not finish the stream at once.
                zlibHeader = true;
                if (bitCount < 16) {
                    stop = true;
                    break;
                }
                uint32_t cmf = bitBuffer & 0xFF;
                uint32_t flg = (bitBuffer >> 8) & 0xFF;
                VL_DROP(16);
                // Requires method 8, a window code up to 7, no preset dictionary and a header
                // divisible by 31. The common pair 0x78 0x9C passes: 0x789C is 30876, or 31 * 996.
                if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20) || ((cmf * 256 + flg) % 31) != 0) {
                    err = ErrZlibHeader;
                    break;
                }
                state = BlockHeader;
                break;
            }
            case BlockHeader: {
                // Each block returns to this state when it ends, so the flag read with the
                // previous header decides whether another header follows.
                if (lastBlock) {
                    if (!zlibHeader) {
                        finished = true;
                        stop = true;
                    } else {
                        state = AdlerTrailer;
                    }
                    break;
                }
                if (bitCount < 3) {
                    stop = true;
                    break;
                }
                lastBlock = (bitBuffer & 1) != 0;
                uint32_t type = (bitBuffer >> 1) & 3;
                VL_DROP(3);
                // Compressed blocks read and write the window, so deferred runs must be in it
                // first. A stored block can keep deferring.
                if (type != 0) settleHistory();
                if (type == 0) {
                    // Input enters the buffer in whole bytes, so the count modulo 8 is what
                    // remains of the current byte. With 21 bits after the header, 5 are dropped
                    // and two whole bytes stay.
                    VL_DROP(bitCount & 7);
                    state = StoredLen;
                } else if (type == 1) {
                    litLenTable = g_fixedLitLen;
                    distTable = g_fixedDist;
                    state = LitLen;
                } else if (type == 2) {
                    state = DynamicCounts;
                } else {
                    err = ErrReservedBlock;
                }
                break;
            }
            case DynamicCounts:
                if (bitCount < 14) {
                    stop = true;
                    break;
                }
                // The ranges are 257 to 288, 1 to 32 and 4 to 19, so the two code tables together
                // need at most 320 lengths.
                numLitLen = (bitBuffer & 31) + 257;
                numDist = ((bitBuffer >> 5) & 31) + 1;
                numCodeLen = ((bitBuffer >> 10) & 15) + 4;
                VL_DROP(14);
                // Lengths the block does not send must read as 0, not as those of an earlier
                // block.
                std::memset(codeLenLengths, 0, sizeof codeLenLengths);
                lenIndex = 0;
                state = CodeLenLengths;
                break;
            case CodeLenLengths:
                if (bitCount < 3) {
                    stop = true;
                    break;
                }
                // Up to 57 bits are needed, more than the buffer holds. lenIndex keeps the
                // progress, so the rest can follow in later rounds or calls.
                while (static_cast<uint32_t>(lenIndex) < numCodeLen && bitCount >= 3) {
                    codeLenLengths[kCodeLenOrder[lenIndex++]] = static_cast<uint8_t>(bitBuffer & 7);
                    VL_DROP(3);
                }
                if (static_cast<uint32_t>(lenIndex) == numCodeLen) {
                    if (isOversubscribed(codeLenLengths, 19)) {
                        err = ErrCodeLenCode;
                        break;
                    }
                    freeDecodeTable(&codeLenTable);
                    codeLenTable = buildDecodeTable(codeLenLengths, 19);
                    if (!codeLenTable) {
                        err = ErrNoTable;
                        break;
                    }
                    // lenIndex now starts again as the count of literal and distance code lengths.
                    lenIndex = 0;
                    state = CodeLengths;
                }
                break;
            case CodeLengths: {
                // Both sets of lengths form one sequence, so a repeat may run from the literal
                // lengths into the distance lengths.
                const int32_t total = static_cast<int32_t>(numLitLen + numDist);
                while (lenIndex < total) {
                    // This loop decodes many symbols without going back to the outer loop, so it
                    // has to refill for itself.
                    VL_FILL();
                    int32_t s = decodeSymbol(bitBuffer, bitCount, codeLenTable);
                    if (s == -1) {
                        stop = true;
                        break;
                    }
                    if (s == -2) {
                        err = ErrCodeLenCode;
                        break;
                    }
                    if (s < 16) {
                        codeLengths[lenIndex++] = static_cast<uint8_t>(s);
                        continue;
                    }
                    if (s == 16) {
                        // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10
                        // zeros and 18 writes 11 to 138. The parameters are kept in the object
                        // because the count bits may arrive only with the next call.
                        repeatBits = 2;
                        repeatBase = 3;
                        repeatValue = lenIndex ? codeLengths[lenIndex - 1] : 0;
                    } else if (s == 17) {
                        repeatBits = 3;
                        repeatBase = 3;
                        repeatValue = 0;
                    } else {
                        repeatBits = 7;
                        repeatBase = 11;
                        repeatValue = 0;
                    }
                    state = CodeLenRepeat;
                    break;
                }
                // The breaks above leave only the inner loop. Tables are built only once all
                // lengths are in.
                if (stop || err || state != CodeLengths) break;
                freeDecodeTable(&codeLenTable);
                if (isOversubscribed(codeLengths, numLitLen)) {
                    err = ErrLitLenCode;
                    break;
                }
                if (isOversubscribed(codeLengths + numLitLen, numDist)) {
                    err = ErrDistCode;
                    break;
                }
                // If just one of the two builds succeeds, its table stays in its field and the
                // destructor releases it.
                litLenTable = buildDecodeTable(codeLengths, numLitLen);
                distTable = buildDecodeTable(codeLengths + numLitLen, numDist);
                if (!litLenTable || !distTable) {
                    err = ErrNoTable;
                    break;
                }
                state = LitLen;
                break;
            }
            case CodeLenRepeat: {
                if (bitCount < static_cast<int32_t>(repeatBits)) {
                    stop = true;
                    break;
                }
                // For symbol 18 with the count bits 20, this gives 20 + 11 = 31 zeros.
                uint32_t n = (bitBuffer & ((1u << repeatBits) - 1)) + repeatBase;
                VL_DROP(repeatBits);
                const int32_t total = static_cast<int32_t>(numLitLen + numDist);
                while (n-- && lenIndex < total) codeLengths[lenIndex++] = static_cast<uint8_t>(repeatValue);
                state = CodeLengths;
                break;
            }
            case LitLen: {
                int32_t s = decodeSymbol(bitBuffer, bitCount, litLenTable);
                if (s == -1) {
                    stop = true;
                    break;
                }
                if (s == -2) {
                    err = ErrLitLenCode;
                    break;
                }
                if (s < 256) {
                    window[windowPos++] = static_cast<uint8_t>(s);
                    // Flushing at once when the window fills keeps windowPos below the window size
                    // at the start of each step.
                    if (static_cast<uint32_t>(windowPos) == ws && !flushWindow(sink, ctx))
                        err = ErrOutputLiteral;
                } else if (s == 256) {
                    state = BlockHeader;
                    freeBlockTables();
                } else if (s <= 285) {
                    // The match is read in up to four steps, and any of them can wait for input,
                    // so symbol and matchLength are kept in the object.
                    symbol = static_cast<uint32_t>(s);
                    state = LengthExtra;
                }
                break;
            }
            case LengthExtra: {
                const CodeRow &r = lrows[symbol - 257];
                if (bitCount < r.extra) {
                    stop = true;
                    break;
                }
                matchLength = r.base + (bitBuffer & ((1u << r.extra) - 1));
                VL_DROP(r.extra);
                state = DistCode;
                break;
            }
            case DistCode: {
                int32_t s = decodeSymbol(bitBuffer, bitCount, distTable);
                if (s == -1) {
                    stop = true;
                    break;
                }
                if (s == -2) {
                    err = ErrDistCode;
                    break;
                }
                if (static_cast<uint32_t>(s) >= ndist) {
                    err = ErrDistance;
                    break;
                }
                symbol = static_cast<uint32_t>(s);
                state = DistExtra;
                break;
            }
            case DistExtra: {
                uint32_t extra = kDistExtra[symbol];
                if (bitCount < static_cast<int32_t>(extra)) {
                    stop = true;
                    break;
                }
                uint32_t dist = kDistBase[symbol] + (bitBuffer & ((1u << extra) - 1));
                VL_DROP(extra);
                state = LitLen;
                if (dist > static_cast<uint32_t>(windowPos) && !windowWrapped) {
                    err = ErrDistance;
                    break;
                }
                // Byte by byte, because the match may overlap its own output and a flush may set
                // windowPos back to 0 on the way. The mask finds the same source bytes before and
                // after that.
                for (uint32_t k = 0; k < matchLength; ++k) {
                    window[windowPos] = window[(static_cast<uint32_t>(windowPos) - dist) & wmask];
                    ++windowPos;
                    if (static_cast<uint32_t>(windowPos) == ws && !flushWindow(sink, ctx)) {
                        err = ErrOutputMatch;
                        break;
                    }
                }
                break;
            }
            case StoredLen:
                // Takes only the bits it needs, leaving the block's data in the input where it can
                // be passed on directly.
                VL_FILL_TO(16);
                if (bitCount < 16) {
                    stop = true;
                    break;
                }
                storedLength = bitBuffer & 0xFFFF;
                VL_DROP(16);
                state = StoredNLen;
                break;
            case StoredNLen: {
                VL_FILL_TO(16);
                if (bitCount < 16) {
                    stop = true;
                    break;
                }
                uint32_t nlen = bitBuffer & 0xFFFF;
                VL_DROP(16);
                // The second field is the complement of the first: length 5 must come with 0xFFFA.
                if (storedLength != (nlen ^ 0xFFFF)) {
                    err = ErrStoredLength;
                    break;
                }
                // An empty stored block has nothing to copy and goes straight to the next header.
                state = storedLength ? StoredCopy : BlockHeader;
                break;
            }
            case StoredCopy:
                // The bit buffer holds whole bytes here (the block is byte-aligned).
                while (storedLength > 0) {
                    // Buffered bytes come before those at p in the stream, so they go first.
                    // Pending runs are older still and must be settled before the window is
                    // written.
                    if (bitCount >= 8) {
                        settleHistory();
                        window[windowPos++] = static_cast<uint8_t>(bitBuffer & 0xFF);
                        VL_DROP(8);
                        --storedLength;
                    } else if (p < end) {
                        // Limited to what this call's input holds; storedLength keeps the rest for
                        // the next call.
                        uint32_t n = storedLength;
                        if (n > static_cast<uint32_t>(end - p)) n = static_cast<uint32_t>(end - p);
                        if (n >= kDirectStoredRun) {
                            // Bytes still in the window leave first, keeping the
                            // output in order; the run goes to the sink from the
                            // input and becomes history later.
                            if (windowPos != flushedPos && !flushWindow(sink, ctx)) {
                                err = ErrOutputStored;
                                break;
                            }
                            if (!sink(ctx, p, n)) {
                                err = ErrOutputStored;
                                break;
                            }
                            deferHistory(p, n);
                            p += n;
                            storedLength -= n;
                            continue;
                        }
                        // This run is written at windowPos, which is right only after the earlier
                        // deferred runs have been counted in.
                        settleHistory();
                        if (n > ws - static_cast<uint32_t>(windowPos))
                            n = ws - static_cast<uint32_t>(windowPos);
                        std::memcpy(window + windowPos, p, n);
                        p += n;
                        windowPos += static_cast<int32_t>(n);
                        storedLength -= n;
                    } else {
                        stop = true;
                        break;
                    }
                    if (static_cast<uint32_t>(windowPos) == ws && !flushWindow(sink, ctx)) {
                        err = ErrOutputStored;
                        break;
                    }
                }
                if (!err && storedLength == 0) state = BlockHeader;
                break;
            case AdlerTrailer:
                if (bitCount < 8) {
                    stop = true;
                    break;
                }
                // Skips the unused bits of the last block's final byte. When the trailer is
                // resumed in a later call, the count is already a multiple of 8 and nothing is
                // dropped.
                VL_DROP(bitCount & 7);
                while (bitCount < 32 && p < end) {
                    bitBuffer |= static_cast<uint32_t>(*p++) << bitCount;
                    bitCount += 8;
                }
                // The trailer is stored most significant byte first. Bytes 11 22 33 44 (hex) sit
                // in the buffer as 0x44332211 and become 0x11223344.
                if (bitCount == 32) {
                    receivedAdler = ((bitBuffer & 0xFF) << 24) | ((bitBuffer & 0xFF00) << 8) |
                                    ((bitBuffer >> 8) & 0xFF00) | (bitBuffer >> 24);
                    finished = true;
                }
                // Stops in both cases: either the trailer is complete or the input has run out.
                stop = true;
                break;
            default:
                err = ErrReservedBlock;
                break;
        }
    }
#undef VL_FILL
#undef VL_FILL_TO
#undef VL_DROP

    // The input is the caller's only until this returns.
    settleHistory();

    // A raw stream whose final block ended exactly at the end of the input is
    // complete now; waiting for a further call would report it unfinished.
    if (!err && state == BlockHeader && lastBlock && !zlibHeader) finished = true;

    // Everything decoded so far leaves, also ahead of a decoding error.
    bool outputError = (err == ErrOutputLiteral || err == ErrOutputMatch || err == ErrOutputStored);
    // A sink that has already refused data is not called again. After a decoding error the flush
    // still happens, but its failure does not replace the first error.
    if (!outputError && !flushWindow(sink, ctx)) {
        if (!err) err = ErrFlush;
    }
    // Bytes read ahead into the bit buffer count as unused too, except for a partly used one: 10
    // unread bytes and 19 buffered bits give 10 + 2 = 12.
    if (!err && finished && leftoverBytes) {
        *leftoverBytes = static_cast<uint32_t>(end - p) + static_cast<uint32_t>(bitCount) / 8;
    }
    return err;
}
