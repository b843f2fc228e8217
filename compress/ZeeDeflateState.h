// Everything one deflate compression carries from call to call: the sliding
// window with its hash chains and the three strategies (stored, fast, lazy)
// that turn input into literals, matches and block ends, and the coding side:
// symbol buffers, Huffman trees, block emission and the bit writer.
#pragma once

#include <cstdint>

class ZeeStream;

class ZeeDeflateState {
public:
    // Window and matching constants.
    static constexpr uint32_t kWindowBits = 15;
    static constexpr uint32_t kWindowSize = 1u << kWindowBits;
    static constexpr uint32_t kWindowMask = kWindowSize - 1;
    static constexpr uint32_t kHashBits = 15;
    static constexpr uint32_t kHashSize = 1u << kHashBits;
    static constexpr uint32_t kHashMask = kHashSize - 1;
    static constexpr uint32_t kHashShift = 5;
    static constexpr uint32_t kMinMatch = 3;
    static constexpr uint32_t kMaxMatch = 258;
    static constexpr uint32_t kMinLookahead = kMaxMatch + kMinMatch + 1;
    static constexpr uint32_t kMaxDist = kWindowSize - kMinLookahead;
    static constexpr uint32_t kTooFar = 4096;
    static constexpr uint32_t kLitBufSize = 1u << (8 + 6);
    static constexpr uint32_t kPendingSize = 4 * kLitBufSize;

    // Block states returned by the strategies.
    enum BlockState { NeedMore = 0, BlockDone = 1, FinishStarted = 2, FinishDone = 3 };

    // Huffman tree sizes.
    static constexpr int kLengthCodes = 29;
    static constexpr int kLiterals = 256;
    static constexpr int kLCodes = kLiterals + 1 + kLengthCodes;  // 286
    static constexpr int kDCodes = 30;
    static constexpr int kBLCodes = 19;
    static constexpr int kHeapSize = 2 * kLCodes + 1;  // 573
    static constexpr int kMaxBits = 15;
    static constexpr int kMaxBLBits = 7;
    static constexpr int kEndBlock = 256;

    // A tree node: frequency, later the code; parent, later the bit length.
    struct Node {
        uint16_t fc;
        uint16_t dl;
    };
    struct StaticTreeDesc {
        const Node *staticTree;
        const int *extraBits;
        int extraBase;
        int elems;
        int maxLength;
    };
    struct TreeDesc {
        Node *dynTree;
        int maxCode;
        const StaticTreeDesc *statDesc;
    };

    ZeeDeflateState();
    virtual ~ZeeDeflateState();

    bool init(int level, ZeeStream *owner);
    void initMatcher();
    void clearHashHeads();
    void refillWindow();
    uint32_t findLongestMatch(uint32_t chainHead);
    uint32_t findLongestMatchAfterMax(uint32_t chainHead);
    int compressStored(int flush);
    int compressFast(int flush);
    int compressLazy(int flush);

    void setLastFlush(int f) { lastFlush = f; }
    uint32_t getLookahead() const { return lookahead; }
    int getLevel() const { return level; }
    void setLevel(int l) { level = (l < 0 || l > 9) ? 6 : l; }
    void consumePending(uint32_t n);
    // True when every byte taken in has been coded into finished blocks.
    bool allInputCoded() const {
        return lookahead == 0 && symCount == 0 && static_cast<int64_t>(strStart) == blockStart;
    }

    // Coding side.
    bool recordSymbol(uint32_t dist, uint32_t lc);
    void flushBlock(const uint8_t *buf, uint32_t storedLen, bool last);
    void emitStoredBlock(const uint8_t *buf, uint32_t storedLen, bool last);
    void resetBlock();
    static void buildStaticTables();
    void alignToByte();

    // Owner and pending output.
    ZeeStream *stream = nullptr;
    uint8_t *pendingBuf = nullptr;
    uint8_t *pendingOut = nullptr;
    int32_t pending = 0;
    uint8_t method = 8;
    int lastFlush = 0;

    // Window and chains.
    uint8_t *window = nullptr;
    uint32_t windowByteSize = 0;
    uint16_t *prev = nullptr;
    uint16_t *head = nullptr;
    uint32_t insH = 0;
    int64_t blockStart = 0;
    uint32_t matchLength = 0;
    uint32_t prevMatch = 0;
    int matchAvailable = 0;
    uint32_t strStart = 0;
    uint32_t matchStart = 0;
    uint32_t lookahead = 0;
    uint32_t prevLength = 0;
    uint32_t maxChainLength = 0;
    uint32_t maxLazyMatch = 0;
    int level = 0;
    int strategy = 0;
    uint32_t goodMatch = 0;
    uint32_t niceMatch = 0;

    // Trees.
    Node dynLtree[kHeapSize];
    Node dynDtree[2 * kDCodes + 1];
    Node blTree[2 * kBLCodes + 1];
    TreeDesc lDesc;
    TreeDesc dDesc;
    TreeDesc blDesc;
    uint16_t blCount[kMaxBits + 1];
    int heap[2 * kLCodes + 1];
    int heapLen = 0;
    int heapMax = 0;
    uint8_t depth[2 * kLCodes + 1];

    // Symbols of the current block (own memory, so block output can never
    // overwrite symbols not yet coded).
    uint8_t *litBuf = nullptr;
    uint16_t *distBuf = nullptr;
    uint32_t litBufSize = kLitBufSize;
    uint32_t symCount = 0;
    uint32_t optLen = 0;
    uint32_t staticLen = 0;
    uint32_t matches = 0;

    // Bit writer: bits leave least significant first.
    uint64_t biBuf = 0;
    int biValid = 0;

private:
    ZeeDeflateState(const ZeeDeflateState &) = delete;
    ZeeDeflateState &operator=(const ZeeDeflateState &) = delete;

    inline void insertString(uint32_t pos, uint32_t &chainHead);
    template <bool AfterMax>
    uint32_t searchChain(uint32_t chainHead);
    int endBlock(bool last);
    void freeBuffers();

    void sendBits(uint32_t value, int length);
    void putByte(uint8_t b) { pendingBuf[pending++] = b; }
    void putShort(uint16_t w) {
        putByte(static_cast<uint8_t>(w & 0xFF));
        putByte(static_cast<uint8_t>(w >> 8));
    }
    void buildHuffmanTree(TreeDesc *desc);
    void computeBitLengths(TreeDesc *desc);
    void heapSiftDown(Node *tree, int k);
    static void assignCodes(Node *tree, int maxCode, const uint16_t *blCount);
    static uint32_t reverseBits(uint32_t code, int len);
    int buildBitLengthTree();
    template <bool Emit>
    void walkCodeLengthRuns(Node *tree, int maxCode);
    void countCodeLengthRuns(Node *tree, int maxCode);
    void emitCodeLengthRuns(Node *tree, int maxCode);
    void emitDynamicTreeHeader(int lcodes, int dcodes, int blcodes);
    void emitCompressedData(const Node *ltree, const Node *dtree);
    void copyStoredBytes(const uint8_t *buf, uint32_t len, bool header);
};
