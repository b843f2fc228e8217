// The coding side of the deflate compressor: symbol recording, Huffman tree
// construction with bit-length limiting, canonical codes, run-length coded
// code lengths, the stored/fixed/dynamic choice and the bit writer.
#include <cstring>
#include <mutex>

#include "compress/ZeeDeflateState.h"
#include "compress/ZeeStream.h"

namespace {

// Codes one block of symbols at a time. recordSymbol stores symbols and counts their codes until
// it tells the caller to end the block; flushBlock then builds the literal/length and distance
// trees, derives the bit-length tree from them, compares sizes and writes the chosen form through
// the bit writer. The order of steps matters because node fields are reused: fc is a frequency
// until assignCodes stores the code there, and dl is a parent index until computeBitLengths turns
// it into a length. resetBlock must clear the counts before the next block.
typedef ZeeDeflateState Z;

const int kExtraLBits[Z::kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kExtraDBits[Z::kDCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int kExtraBLBits[Z::kBLCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// Code lengths are sent in this order so that zero lengths at the end of the list can be left out.
const uint8_t kBLOrder[Z::kBLCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

const int kRep3To6 = 16;
const int kRepZ3To10 = 17;
const int kRepZ11To138 = 18;

// Process-wide code tables.
Z::Node g_staticLtree[Z::kLCodes + 2];
Z::Node g_staticDtree[Z::kDCodes];
uint8_t g_distCode[512];
uint8_t g_lengthCode[256];
int g_baseLength[Z::kLengthCodes];
int g_baseDist[Z::kDCodes];
std::once_flag g_staticOnce;

const Z::StaticTreeDesc kStaticLDesc = {g_staticLtree, kExtraLBits, Z::kLiterals + 1, Z::kLCodes,
                                        Z::kMaxBits};
const Z::StaticTreeDesc kStaticDDesc = {g_staticDtree, kExtraDBits, 0, Z::kDCodes, Z::kMaxBits};
const Z::StaticTreeDesc kStaticBLDesc = {nullptr, kExtraBLBits, 0, Z::kBLCodes, Z::kMaxBLBits};

// Takes the distance minus 1. From 256 on, each code spans a multiple of 128 values, so dist >> 7
// is enough to find it: 999 reads entry 256 + 7 and gets code 19.
inline uint32_t distCode(uint32_t dist) {
    return dist < 256 ? g_distCode[dist] : g_distCode[256 + (dist >> 7)];
}

void buildStaticTablesOnce() {
    int length = 0;
    int code;
    for (code = 0; code < Z::kLengthCodes - 1; ++code) {
        g_baseLength[code] = length;
        for (int n = 0; n < (1 << kExtraLBits[code]); ++n)
            g_lengthCode[length++] = static_cast<uint8_t>(code);
    }
    // Length 258 is code 285 without extra bits, not 284 with them.
    g_lengthCode[length - 1] = static_cast<uint8_t>(code);
    int dist = 0;
    for (code = 0; code < 16; ++code) {
        g_baseDist[code] = dist;
        for (int n = 0; n < (1 << kExtraDBits[code]); ++n) g_distCode[dist++] = static_cast<uint8_t>(code);
    }
    dist >>= 7;
    for (; code < Z::kDCodes; ++code) {
        g_baseDist[code] = dist << 7;
        for (int n = 0; n < (1 << (kExtraDBits[code] - 7)); ++n)
            g_distCode[256 + dist++] = static_cast<uint8_t>(code);
    }
    uint16_t counts[Z::kMaxBits + 1] = {0};
    int n = 0;
    while (n <= 143) g_staticLtree[n++].dl = 8, counts[8]++;
    while (n <= 255) g_staticLtree[n++].dl = 9, counts[9]++;
    while (n <= 279) g_staticLtree[n++].dl = 7, counts[7]++;
    while (n <= 287) g_staticLtree[n++].dl = 8, counts[8]++;
    // Canonical codes over all 288 nodes, bit-reversed for LSB-first output.
    uint16_t nextCode[Z::kMaxBits + 1];
    // With 24 codes of 7 bits, 152 of 8 and 112 of 9, the first codes are 0, (0 + 24) * 2 = 48 and
    // (48 + 152) * 2 = 400. Nodes 286 and 287 are never sent but must be counted, or the 9-bit
    // codes would start too low.
    uint32_t c = 0;
    for (int bits = 1; bits <= Z::kMaxBits; ++bits) {
        c = (c + counts[bits - 1]) << 1;
        nextCode[bits] = static_cast<uint16_t>(c);
    }
    for (n = 0; n <= Z::kLCodes + 1; ++n) {
        int len = g_staticLtree[n].dl;
        uint32_t v = nextCode[len]++, r = 0;
        for (int b = 0; b < len; ++b) r |= ((v >> b) & 1u) << (len - 1 - b);
        g_staticLtree[n].fc = static_cast<uint16_t>(r);
    }
    for (n = 0; n < Z::kDCodes; ++n) {
        g_staticDtree[n].dl = 5;
        uint32_t r = 0;
        for (int b = 0; b < 5; ++b) r |= ((uint32_t(n) >> b) & 1u) << (4 - b);
        g_staticDtree[n].fc = static_cast<uint16_t>(r);
    }
}

}  // namespace

// The tables are shared by all compressors; call_once makes concurrent first callers wait until
// they are complete.
void ZeeDeflateState::buildStaticTables() {
    std::call_once(g_staticOnce, buildStaticTablesOnce);
}

void ZeeDeflateState::resetBlock() {
    lDesc.dynTree = dynLtree;
    lDesc.statDesc = &kStaticLDesc;
    dDesc.dynTree = dynDtree;
    dDesc.statDesc = &kStaticDDesc;
    blDesc.dynTree = blTree;
    blDesc.statDesc = &kStaticBLDesc;
    for (int n = 0; n < kLCodes; ++n) dynLtree[n].fc = 0;
    for (int n = 0; n < kDCodes; ++n) dynDtree[n].fc = 0;
    for (int n = 0; n < kBLCodes; ++n) blTree[n].fc = 0;
    // Each block ends with exactly one end symbol, so it is counted up front and always gets a
    // code.
    dynLtree[kEndBlock].fc = 1;
    optLen = 0;
    staticLen = 0;
    symCount = 0;
    matches = 0;
}

// Fewer than 32 bits stay buffered between calls, so the 64-bit buffer has ample room for the next
// value. The value must not have bits set above length, as they would corrupt the bits that
// follow.
inline void ZeeDeflateState::sendBits(uint32_t value, int length) {
    biBuf |= static_cast<uint64_t>(value) << biValid;
    biValid += length;
    if (biValid >= 32) {
        uint32_t w = static_cast<uint32_t>(biBuf);
        uint8_t *p = pendingBuf + pending;
        p[0] = static_cast<uint8_t>(w);
        p[1] = static_cast<uint8_t>(w >> 8);
        p[2] = static_cast<uint8_t>(w >> 16);
        p[3] = static_cast<uint8_t>(w >> 24);
        pending += 4;
        biBuf >>= 32;
        biValid -= 32;
    }
}

void ZeeDeflateState::alignToByte() {
    while (biValid > 0) {
        putByte(static_cast<uint8_t>(biBuf));
        biBuf >>= 8;
        biValid -= 8;
    }
    biBuf = 0;
    biValid = 0;
}

// A dist of 0 marks a literal in lc; otherwise lc is the match length minus 3. Length 20 at
// distance 1000 stores 1000 and 17, and counts length code 12 (node 269) and distance code 19. A
// true result means that the caller must end the block.
bool ZeeDeflateState::recordSymbol(uint32_t dist, uint32_t lc) {
    distBuf[symCount] = static_cast<uint16_t>(dist);
    litBuf[symCount] = static_cast<uint8_t>(lc);
    symCount++;
    if (dist == 0) {
        dynLtree[lc].fc++;
    } else {
        matches++;
        dist--;
        dynLtree[g_lengthCode[lc] + kLiterals + 1].fc++;
        dynDtree[distCode(dist)].fc++;
    }
    // Every 4096 symbols above level 2: end the block early when a minority of
    // long matches already covers most of the input.
    if ((symCount & 0xFFF) == 0 && level > 2) {
        // Estimates 8 bits per symbol plus 5 and the extra bits per distance. For 4096 symbols
        // with 1000 matches of distance code 10, that is (32768 + 9000) >> 3 = 5221 bytes, so the
        // block ends once it covers 10444 input bytes.
        uint32_t outLength = symCount * 8u;
        uint32_t inLength = static_cast<uint32_t>(static_cast<int64_t>(strStart) - blockStart);
        for (int d = 0; d < kDCodes; ++d)
            outLength += dynDtree[d].fc * (5u + static_cast<uint32_t>(kExtraDBits[d]));
        outLength >>= 3;
        if (matches < symCount / 2 && outLength < inLength / 2) return true;
    }
    // At most 16383 symbols and one end symbol are counted per block, so the 16-bit frequency sums
    // in the tree cannot overflow.
    return symCount == litBufSize - 1;
}

namespace {
// On equal frequency the shallower node goes first, which keeps the tree flatter.
inline bool smaller(const Z::Node *tree, int n, int m, const uint8_t *depth) {
    return tree[n].fc < tree[m].fc || (tree[n].fc == tree[m].fc && depth[n] <= depth[m]);
}
}  // namespace

void ZeeDeflateState::heapSiftDown(Node *tree, int k) {
    int v = heap[k];
    int j = k << 1;
    while (j <= heapLen) {
        if (j < heapLen && smaller(tree, heap[j + 1], heap[j], depth)) j++;
        if (smaller(tree, v, heap[j], depth)) break;
        heap[k] = heap[j];
        k = j;
        j <<= 1;
    }
    heap[k] = v;
}

// Visits the nodes from the root at heap[heapMax] towards the least frequent, so a parent's dl is
// already a length when its children read it. Lengths above the limit are clamped and repaired
// below. The block size is added to optLen, and to staticLen where a static tree exists.
void ZeeDeflateState::computeBitLengths(TreeDesc *desc) {
    Node *tree = desc->dynTree;
    int maxCode = desc->maxCode;
    const Node *stree = desc->statDesc->staticTree;
    const int *extra = desc->statDesc->extraBits;
    int base = desc->statDesc->extraBase;
    int maxLength = desc->statDesc->maxLength;
    int overflow = 0;
    for (int bits = 0; bits <= kMaxBits; ++bits) blCount[bits] = 0;
    tree[heap[heapMax]].dl = 0;
    int h;
    for (h = heapMax + 1; h < kHeapSize; ++h) {
        int n = heap[h];
        int bits = tree[tree[n].dl].dl + 1;
        if (bits > maxLength) bits = maxLength, overflow++;
        tree[n].dl = static_cast<uint16_t>(bits);
        if (n > maxCode) continue;
        blCount[bits]++;
        int xbits = n >= base ? extra[n - base] : 0;
        uint32_t f = tree[n].fc;
        optLen += f * static_cast<uint32_t>(bits + xbits);
        if (stree) staticLen += f * static_cast<uint32_t>(stree[n].dl + xbits);
    }
    if (overflow == 0) return;
    // Each round pushes a shorter leaf down one level and hangs an overflowing leaf beside it.
    // With limit 7 and the deepest shorter leaf at 5, one code leaves length 5, two join length 6
    // and one leaves length 7.
    do {
        int bits = maxLength - 1;
        while (blCount[bits] == 0) bits--;
        blCount[bits]--;
        blCount[bits + 1] += 2;
        blCount[maxLength]--;
        overflow -= 2;
    } while (overflow > 0);
    // h starts at kHeapSize and walks back from the least frequent node, so the longest lengths go
    // to the rarest symbols. Internal nodes are skipped without using up a count, and optLen is
    // corrected by frequency times the change in length.
    for (int bits = maxLength; bits != 0; bits--) {
        int n = blCount[bits];
        while (n != 0) {
            int m = heap[--h];
            if (m > maxCode) continue;
            if (tree[m].dl != bits) {
                optLen += static_cast<uint32_t>((bits - static_cast<int>(tree[m].dl)) *
                                                static_cast<int>(tree[m].fc));
                tree[m].dl = static_cast<uint16_t>(bits);
            }
            n--;
        }
    }
}

// Huffman codes are read from their top bit while sendBits writes the lowest bit first, so 110
// must be stored as 011. len must be at least 1.
uint32_t ZeeDeflateState::reverseBits(uint32_t code, int len) {
    uint32_t res = 0;
    do {
        res |= code & 1;
        code >>= 1;
        res <<= 1;
    } while (--len > 0);
    return res >> 1;
}

// Derives the codes from the lengths alone, as a decoder does. Lengths 2, 2, 2, 3, 3 give first
// codes 0 and (0 + 3) * 2 = 6, hence 00, 01, 10, 110 and 111. It overwrites the frequencies, so it
// must run after computeBitLengths.
void ZeeDeflateState::assignCodes(Node *tree, int maxCode, const uint16_t *counts) {
    uint16_t nextCode[kMaxBits + 1];
    uint32_t code = 0;
    for (int bits = 1; bits <= kMaxBits; ++bits) {
        code = (code + counts[bits - 1]) << 1;
        nextCode[bits] = static_cast<uint16_t>(code);
    }
    for (int n = 0; n <= maxCode; ++n) {
        int len = tree[n].dl;
        if (len == 0) continue;
        tree[n].fc = static_cast<uint16_t>(reverseBits(nextCode[len]++, len));
    }
}

void ZeeDeflateState::buildHuffmanTree(TreeDesc *desc) {
    Node *tree = desc->dynTree;
    const Node *stree = desc->statDesc->staticTree;
    int elems = desc->statDesc->elems;
    int maxCode = -1;
    heapLen = 0;
    heapMax = kHeapSize;
    for (int n = 0; n < elems; ++n) {
        if (tree[n].fc != 0) {
            heap[++heapLen] = maxCode = n;
            depth[n] = 0;
        } else {
            tree[n].dl = 0;
        }
    }
    // Every tree gets at least two codes.
    while (heapLen < 2) {
        // A block without matches, for example, gets distance codes 0 and 1. An added node has
        // frequency 1 and ends up with length 1, so the sizes are lowered beforehand by what
        // computeBitLengths will add for a symbol that is never sent.
        int node = heap[++heapLen] = (maxCode < 2 ? ++maxCode : 0);
        tree[node].fc = 1;
        depth[node] = 0;
        optLen--;
        if (stree) staticLen -= stree[node].dl;
    }
    desc->maxCode = maxCode;
    for (int n = heapLen / 2; n >= 1; n--) heapSiftDown(tree, n);
    int node = elems;
    do {
        int n = heap[1];
        heap[1] = heap[heapLen--];
        heapSiftDown(tree, 1);
        int m = heap[1];
        // Filling the heap array from the top down leaves the nodes sorted with the root lowest,
        // the order computeBitLengths relies on.
        heap[--heapMax] = n;
        heap[--heapMax] = m;
        tree[node].fc = static_cast<uint16_t>(tree[n].fc + tree[m].fc);
        depth[node] = static_cast<uint8_t>((depth[n] >= depth[m] ? depth[n] : depth[m]) + 1);
        tree[n].dl = tree[m].dl = static_cast<uint16_t>(node);
        heap[1] = node++;
        heapSiftDown(tree, 1);
    } while (heapLen >= 2);
    heap[--heapMax] = heap[1];
    computeBitLengths(desc);
    assignCodes(tree, maxCode, blCount);
}

// One walk over a tree's code lengths in runs, shared by the counting pass
// (frequencies of the bit-length codes) and the emitting pass.
template <bool Emit>
void ZeeDeflateState::walkCodeLengthRuns(Node *tree, int maxCode) {
    auto code = [this](int c, int times) {
        if (Emit) {
            for (int k = 0; k < times; ++k) sendBits(blTree[c].fc, blTree[c].dl);
        } else {
            blTree[c].fc = static_cast<uint16_t>(blTree[c].fc + times);
        }
    };
    int prevlen = -1;
    int nextlen = tree[0].dl;
    int count = 0;
    int maxCount = 7, minCount = 4;
    if (nextlen == 0) maxCount = 138, minCount = 3;
    // Nine lengths of 8 in a row: at count 7 this sends one 8 and a repeat of 6 (extra value 3);
    // the remaining two are below minCount and go out as plain 8s. A new nonzero length needs a
    // run of 4, since the first is sent plainly and a repeat covers at least 3. Both passes must
    // split runs identically, or the codes sent would not match those counted.
    for (int n = 0; n <= maxCode; ++n) {
        int curlen = nextlen;
        nextlen = tree[n + 1].dl;
        if (++count < maxCount && curlen == nextlen) continue;
        if (count < minCount) {
            code(curlen, count);
        } else if (curlen != 0) {
            if (curlen != prevlen) {
                code(curlen, 1);
                count--;
            }
            code(kRep3To6, 1);
            if (Emit) sendBits(static_cast<uint32_t>(count - 3), 2);
        } else if (count <= 10) {
            code(kRepZ3To10, 1);
            if (Emit) sendBits(static_cast<uint32_t>(count - 3), 3);
        } else {
            code(kRepZ11To138, 1);
            if (Emit) sendBits(static_cast<uint32_t>(count - 11), 7);
        }
        count = 0;
        prevlen = curlen;
        if (nextlen == 0)
            maxCount = 138, minCount = 3;
        else if (curlen == nextlen)
            maxCount = 6, minCount = 3;
        else
            maxCount = 7, minCount = 4;
    }
}

void ZeeDeflateState::countCodeLengthRuns(Node *tree, int maxCode) {
    walkCodeLengthRuns<false>(tree, maxCode);
}

void ZeeDeflateState::emitCodeLengthRuns(Node *tree, int maxCode) {
    walkCodeLengthRuns<true>(tree, maxCode);
}

int ZeeDeflateState::buildBitLengthTree() {
    // Guards that end the last run of each tree.
    dynLtree[lDesc.maxCode + 1].dl = 0xFFFF;
    dynDtree[dDesc.maxCode + 1].dl = 0xFFFF;
    countCodeLengthRuns(dynLtree, lDesc.maxCode);
    countCodeLengthRuns(dynDtree, dDesc.maxCode);
    buildHuffmanTree(&blDesc);
    int maxBlIndex;
    // Stops at 3 because the header's count field holds the number of lengths minus 4, so at least
    // four are sent.
    for (maxBlIndex = kBLCodes - 1; maxBlIndex >= 3; maxBlIndex--) {
        if (blTree[kBLOrder[maxBlIndex]].dl != 0) break;
    }
    optLen += 3u * static_cast<uint32_t>(maxBlIndex + 1) + 5 + 5 + 4;
    return maxBlIndex;
}

void ZeeDeflateState::emitDynamicTreeHeader(int lcodes, int dcodes, int blcodes) {
    sendBits(static_cast<uint32_t>(lcodes - 257), 5);
    sendBits(static_cast<uint32_t>(dcodes - 1), 5);
    sendBits(static_cast<uint32_t>(blcodes - 4), 4);
    for (int rank = 0; rank < blcodes; ++rank) sendBits(blTree[kBLOrder[rank]].dl, 3);
    emitCodeLengthRuns(dynLtree, lcodes - 1);
    emitCodeLengthRuns(dynDtree, dcodes - 1);
}

// Length 20 at distance 1000: lc 17 is length code 12 with base 16, so extra value 1 in 2 bits;
// 999 is distance code 19 with base 768, so extra value 231 in 8 bits.
void ZeeDeflateState::emitCompressedData(const Node *ltree, const Node *dtree) {
    for (uint32_t lx = 0; lx < symCount; ++lx) {
        uint32_t dist = distBuf[lx];
        uint32_t lc = litBuf[lx];
        if (dist == 0) {
            sendBits(ltree[lc].fc, ltree[lc].dl);
        } else {
            uint32_t code = g_lengthCode[lc];
            sendBits(ltree[code + kLiterals + 1].fc, ltree[code + kLiterals + 1].dl);
            int extra = kExtraLBits[code];
            if (extra) sendBits(lc - static_cast<uint32_t>(g_baseLength[code]), extra);
            dist--;
            code = distCode(dist);
            sendBits(dtree[code].fc, dtree[code].dl);
            extra = kExtraDBits[code];
            if (extra) sendBits(dist - static_cast<uint32_t>(g_baseDist[code]), extra);
        }
    }
    sendBits(ltree[kEndBlock].fc, ltree[kEndBlock].dl);
}

// The length and its complement must start on a byte boundary, so the block's 3 header bits are
// padded with zeros first.
void ZeeDeflateState::copyStoredBytes(const uint8_t *buf, uint32_t len, bool header) {
    alignToByte();
    if (header) {
        putShort(static_cast<uint16_t>(len));
        putShort(static_cast<uint16_t>(~len));
    }
    if (len && buf) std::memcpy(pendingBuf + pending, buf, len);
    pending += static_cast<int32_t>(len);
}

void ZeeDeflateState::emitStoredBlock(const uint8_t *buf, uint32_t storedLen, bool last) {
    sendBits(last ? 1u : 0u, 3);
    copyStoredBytes(buf, storedLen, true);
}

void ZeeDeflateState::flushBlock(const uint8_t *buf, uint32_t storedLen, bool last) {
    uint32_t optLenB, staticLenB;
    int maxBlIndex = 0;
    if (level > 0) {
        // Both trees must be finished first, because the bit-length tree counts their code
        // lengths.
        buildHuffmanTree(&lDesc);
        buildHuffmanTree(&dDesc);
        maxBlIndex = buildBitLengthTree();
        optLenB = (optLen + 3 + 7) >> 3;
        staticLenB = (staticLen + 3 + 7) >> 3;
        // On a tie the fixed trees win. This also bounds coded output: a match costs at most 31
        // bits with fixed trees, so 16383 symbols take under 63,500 bytes and fit in the 65536
        // pending bytes.
        if (staticLenB <= optLenB) optLenB = staticLenB;
    } else {
        optLenB = staticLenB = storedLen + 5;
    }
    // A stored block's length is a 16-bit field.
    if (storedLen + 4 <= optLenB && buf && storedLen <= 0xFFFF) {
        emitStoredBlock(buf, storedLen, last);
    } else if (staticLenB == optLenB) {
        sendBits((1u << 1) + (last ? 1u : 0u), 3);
        emitCompressedData(g_staticLtree, g_staticDtree);
    } else {
        sendBits((2u << 1) + (last ? 1u : 0u), 3);
        emitDynamicTreeHeader(lDesc.maxCode + 1, dDesc.maxCode + 1, maxBlIndex + 1);
        emitCompressedData(dynLtree, dynDtree);
    }
    // fc now holds codes instead of frequencies, so it must be cleared before the next symbol is
    // recorded.
    resetBlock();
    if (last) alignToByte();
}
