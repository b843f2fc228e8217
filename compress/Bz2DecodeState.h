// Everything one bzip2 decompression carries between calls: the step in
// progress with every working value of the input side, the block arrays of
// the inverse transform, the move-to-front area, the coding tables and the
// output run in progress.
#pragma once

#include <cstdint>

struct Bz2Stream;

struct Bz2DecodeState {
    static const int kMaxGroups = 6;
    static const int kMaxAlpha = 258;
    static const int kMaxSelectors = 2 + 900000 / 50;
    static const int kMaxCodeLen = 20;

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
