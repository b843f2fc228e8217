// Everything one bzip2 decompression carries between calls: the step in
// progress with every working value of the input side, the block arrays of
// the inverse transform, the move-to-front area, the coding tables and the
// output run in progress.
#pragma once

#include <cstdint>

struct Bz2Stream;

struct Bz2DecodeState {
    static constexpr int kMaxGroups = 6;
    static constexpr int kMaxAlpha = 258;
    static constexpr int kMaxSelectors = 2 + 900000 / 50;
    static constexpr int kMaxCodeLen = 20;

    Bz2Stream *strm = nullptr;
    int32_t step = 10;

    // Output run.
    uint8_t outCh = 0;
    int32_t outLen = 0;

    bool blockRandomised = false;
    int32_t rNToGo = 0;
    int32_t rTPos = 0;

    uint32_t bsBuff = 0;
    int32_t bsLive = 0;

    int32_t blockSize100k = 0;
    bool smallDecompress = false;
    int32_t currBlockNo = 0;
    int32_t verbosity = 0;

    int32_t origPtr = 0;
    uint32_t tPos = 0;
    int32_t k0 = 0;
    int32_t unzftab[256] = {0};
    int32_t nblockUsed = 0;
    int32_t cftab[257] = {0};
    int32_t cftabCopy[257] = {0};

    uint32_t *tt = nullptr;
    uint16_t *ll16 = nullptr;
    uint8_t *ll4 = nullptr;

    uint32_t storedBlockCRC = 0;
    uint32_t storedCombinedCRC = 0;
    uint32_t calculatedBlockCRC = 0;
    uint32_t calculatedCombinedCRC = 0;

    int32_t nInUse = 0;
    bool inUse[256] = {false};
    bool inUse16[16] = {false};
    uint8_t seqToUnseq[256] = {0};

    uint8_t mtfa[4096] = {0};
    int32_t mtfbase[16] = {0};
    uint8_t selector[kMaxSelectors] = {0};
    uint8_t selectorMtf[kMaxSelectors] = {0};
    uint8_t len[kMaxGroups][kMaxAlpha] = {{0}};
    int32_t limit[kMaxGroups][kMaxAlpha] = {{0}};
    int32_t base[kMaxGroups][kMaxAlpha] = {{0}};
    int32_t perm[kMaxGroups][kMaxAlpha] = {{0}};
    int32_t minLens[kMaxGroups] = {0};

    // Small mode's links: 16 low bits in ll16, 4 high bits in a nibble of ll4.
    uint32_t getLL(uint32_t i) const {
        return static_cast<uint32_t>(ll16[i]) |
               ((static_cast<uint32_t>(ll4[i >> 1] >> ((i << 2) & 4)) & 0xF) << 16);
    }
    void setLL(uint32_t i, uint32_t n) {
        ll16[i] = static_cast<uint16_t>(n & 0xFFFF);
        uint32_t hi = (n >> 16) & 0xF;
        if (i & 1)
            ll4[i >> 1] = static_cast<uint8_t>((ll4[i >> 1] & 0x0F) | (hi << 4));
        else
            ll4[i >> 1] = static_cast<uint8_t>((ll4[i >> 1] & 0xF0) | hi);
    }

    // Saved working values of the input steps.
    int32_t save_i = 0, save_j = 0, save_t = 0;
    int32_t save_alphaSize = 0, save_nGroups = 0, save_nSelectors = 0, save_EOB = 0;
    int32_t save_groupNo = 0, save_groupPos = 0, save_nextSym = 0;
    int32_t save_nblockMAX = 0, save_nblock = 0;
    int64_t save_es = 0, save_N = 0;
    int32_t save_curr = 0, save_zt = 0, save_zn = 0, save_zvec = 0, save_zj = 0;
    int32_t save_gSel = 0, save_gMinlen = 0;
    const int32_t *save_gLimit = nullptr;
    const int32_t *save_gBase = nullptr;
    const int32_t *save_gPerm = nullptr;
};
