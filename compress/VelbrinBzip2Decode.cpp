// The input side of the bzip2 decoder: stream and block headers, symbol map,
// selectors, code lengths, the Huffman-coded move-to-front and run symbols,
// and the set-up of the inverse Burrows-Wheeler transform. Resumable at every
// read: a read that finds no input stores the step and all working values.
#include <cstring>
#include <new>

#include "compress/VelbrinBzip2.h"

// Every read is a case label that the straight-line code falls into: the
// switch only picks where a suspended call resumes.
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"

void VelbrinBzip2::buildSymbolMap(Bz2DecodeState *s) {
    // inUse must be complete before this runs. Walking the 256 byte values in ascending order
    // gives the packed numbering the block's symbols refer to. If just 97 and 99 are flagged,
    // seqToUnseq[0] is 97, seqToUnseq[1] is 99 and nInUse ends at 2.
    s->nInUse = 0;
    for (int i = 0; i < 256; ++i) {
        if (s->inUse[i]) s->seqToUnseq[s->nInUse++] = static_cast<uint8_t>(i);
    }
}

// Builds canonical Huffman tables. A code zvec of length zn is complete when zvec <= limit[zn],
// and its symbol is perm[zvec - base[zn]]. Lengths {1, 2, 2} give perm {0, 1, 2}, limit[1] = 0,
// limit[2] = 3 and base[2] = 1, so the two-bit code 3 maps to perm[2]. Every length must lie in
// 1..20, which decodeNextBlock checks before storing it.
void VelbrinBzip2::buildHuffmanTables(int32_t *limit, int32_t *base, int32_t *perm, const uint8_t *length,
                                      int32_t minLen, int32_t maxLen, int32_t alphaSize) {
    int32_t pp = 0;
    for (int32_t i = minLen; i <= maxLen; ++i) {
        for (int32_t j = 0; j < alphaSize; ++j) {
            if (length[j] == i) perm[pp++] = j;
        }
    }
    for (int i = 0; i < 23; ++i) base[i] = 0;
    // Counting at length + 1 means that, after the running sum, base[n] holds the number of codes
    // shorter than n. Length 20 lands in slot 21, inside the 23 entries.
    for (int32_t i = 0; i < alphaSize; ++i) base[length[i] + 1]++;
    for (int i = 1; i < 23; ++i) base[i] += base[i - 1];
    for (int i = 0; i < 23; ++i) limit[i] = 0;
    int32_t vec = 0;
    for (int32_t i = minLen; i <= maxLen; ++i) {
        // vec is the first unused code of the current length. Subtracting one gives the last code
        // in use, and doubling moves on to the next length.
        vec += (base[i + 1] - base[i]);
        limit[i] = vec - 1;
        vec <<= 1;
    }
    // Turns the count of shorter codes into the offset to subtract from a code. It reads limit[i -
    // 1], so it has to follow the limit loop. base[minLen] needs no change, as no code is shorter
    // and its count is 0.
    for (int32_t i = minLen + 1; i <= maxLen; ++i) base[i] = ((limit[i - 1] + 1) << 1) - base[i];
}

// Finds the byte value whose range in the sorted block holds position. cftab must be cumulative,
// with position at least 0 and below cftab[256]. The loop keeps cftab[lo] <= position < cftab[hi]
// and halves a span of 256 in eight steps. Values that do not occur have empty ranges and are
// never returned.
int32_t VelbrinBzip2::symbolForPosition(int32_t position, const int32_t *cftab) {
    int32_t lo = 0, hi = 256;
    while (hi - lo != 1) {
        int32_t mid = (lo + hi) >> 1;
        if (position >= cftab[mid])
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

int VelbrinBzip2::decompressInit(Bz2Stream *strm, int verbosity, int small) {
    if (sizeof(int32_t) != 4 || sizeof(int16_t) != 2 || sizeof(uint8_t) != 1) return BzConfigError;
    // small must be exactly 0 or 1 and verbosity 0 to 4. These checks come before the allocation,
    // so a rejected call leaves the stream untouched.
    if (!strm || (small != 0 && small != 1) || verbosity < 0 || verbosity > 4) return BzParamError;
    Bz2DecodeState *s = new (std::nothrow) Bz2DecodeState;
    if (!s) return BzMemError;
    s->strm = strm;
    // The stream and the state point at each other. The stream owns the state until decompressEnd,
    // and decodeNextBlock finds its input through the back pointer.
    strm->state = s;
    // Step 10 is the first read of the stream header, and it also makes decodeNextBlock clear its
    // saved working values.
    s->step = 10;
    s->bsBuff = 0;
    s->bsLive = 0;
    s->calculatedCombinedCRC = 0;
    strm->totalInLo = strm->totalInHi = strm->totalOutLo = strm->totalOutHi = 0;
    s->smallDecompress = small != 0;
    s->verbosity = verbosity;
    s->currBlockNo = 0;
    return BzOk;
}

int VelbrinBzip2::decompressEnd(Bz2Stream *strm) {
    // The back pointer must match, so a copy of the stream struct at another address is refused
    // and cannot free the state a second time.
    if (!strm || !strm->state || strm->state->strm != strm) return BzParamError;
    Bz2DecodeState *s = strm->state;
    // A decoder allocates either tt or the ll16 and ll4 pair, depending on smallDecompress.
    // Deleting a null pointer does nothing, so no test of the mode is needed.
    delete[] s->tt;
    delete[] s->ll16;
    delete[] s->ll4;
    delete s;
    strm->state = nullptr;
    return BzOk;
}

// Reads n bits (most significant first) into v, or suspends at step lbl.
#define BZ_GET_BITS(lbl, v, n)                                                                  \
    case lbl:                                                                                   \
        s->step = lbl;                                                                          \
        for (;;) {                                                                              \
            if (s->bsLive >= (n)) {                                                             \
                v = static_cast<int32_t>((s->bsBuff >> (s->bsLive - (n))) & ((1u << (n)) - 1)); \
                s->bsLive -= (n);                                                               \
                break;                                                                          \
            }                                                                                   \
            if (strm->availIn == 0) {                                                           \
                retVal = BzOk;                                                                  \
                goto saveAndReturn;                                                             \
            }                                                                                   \
            s->bsBuff = (s->bsBuff << 8) | *strm->nextIn;                                       \
            s->bsLive += 8;                                                                     \
            strm->nextIn++;                                                                     \
            strm->availIn--;                                                                    \
            if (++strm->totalInLo == 0) strm->totalInHi++;                                      \
        }

// Failures leave through the same exit as suspension, so the working values are written back in
// both cases. The do-while wrapper makes the macro act as one statement after an if.
#define BZ_FAIL(code)       \
    do {                    \
        retVal = (code);    \
        goto saveAndReturn; \
    } while (0)

// One Huffman-coded symbol: steps l1 (minimum-length code) and l2 (each
// further bit).
#define BZ_GET_SYMBOL(l1, l2, lval)                                                                  \
    if (groupPos == 0) {                                                                             \
        groupNo++;                                                                                   \
        if (groupNo >= nSelectors) BZ_FAIL(BzBadSelector);                                           \
        groupPos = 50;                                                                               \
        gSel = s->selector[groupNo];                                                                 \
        gMinlen = s->minLens[gSel];                                                                  \
        gLimit = &s->limit[gSel][0];                                                                 \
        gPerm = &s->perm[gSel][0];                                                                   \
        gBase = &s->base[gSel][0];                                                                   \
    }                                                                                                \
    groupPos--;                                                                                      \
    zn = gMinlen;                                                                                    \
    BZ_GET_BITS(l1, zvec, zn);                                                                       \
    for (;;) {                                                                                       \
        if (zn > 20) BZ_FAIL(BzCodeTooLong);                                                         \
        if (zvec <= gLimit[zn]) break;                                                               \
        zn++;                                                                                        \
        BZ_GET_BITS(l2, zj, 1);                                                                      \
        zvec = (zvec << 1) | zj;                                                                     \
    }                                                                                                \
    if (zvec - gBase[zn] < 0 || zvec - gBase[zn] >= Bz2DecodeState::kMaxAlpha) BZ_FAIL(BzBadSymbol); \
    lval = gPerm[zvec - gBase[zn]];                                                                  \
    if (lval > EOB) BZ_FAIL(BzBadSymbol);

// Runs until input is exhausted, an error occurs, a block is ready for output or the stream
// trailer has been read. BzOk covers both running out of input and a finished block, and s->step
// tells them apart: a read label in the first case, 2 in the second. The read labels run from 10
// to 50. Any other step, including 1 and 2, takes the default branch and returns BzParamError, so
// the step has to be moved to a read label before decoding goes on.
int VelbrinBzip2::decodeNextBlock(Bz2DecodeState *s) {
    Bz2Stream *strm = s->strm;
    int retVal = BzOk;
    // uc has no saved copy. Each value read into it is used up before the next read, so nothing is
    // lost when a call suspends.
    int32_t uc = 0;

    // On a fresh stream the saved values have never been written, so they are cleared before the
    // loads below copy them into locals.
    if (s->step == 10) {
        s->save_i = s->save_j = s->save_t = 0;
        s->save_alphaSize = s->save_nGroups = s->save_nSelectors = s->save_EOB = 0;
        s->save_groupNo = s->save_groupPos = s->save_nextSym = 0;
        s->save_nblockMAX = s->save_nblock = 0;
        s->save_es = s->save_N = 0;
        s->save_curr = s->save_zt = s->save_zn = s->save_zvec = s->save_zj = 0;
        s->save_gSel = s->save_gMinlen = 0;
        s->save_gLimit = s->save_gBase = s->save_gPerm = nullptr;
    }
    // Anything that must outlive a read is held in these locals and restored here. A new variable
    // whose value is needed across a read also needs a saved field, a load here and a store at
    // saveAndReturn.
    int32_t i = s->save_i, j = s->save_j, t = s->save_t;
    int32_t alphaSize = s->save_alphaSize, nGroups = s->save_nGroups, nSelectors = s->save_nSelectors;
    int32_t EOB = s->save_EOB, groupNo = s->save_groupNo, groupPos = s->save_groupPos;
    int32_t nextSym = s->save_nextSym, nblockMAX = s->save_nblockMAX, nblock = s->save_nblock;
    int64_t es = s->save_es, N = s->save_N;
    int32_t curr = s->save_curr, zt = s->save_zt, zn = s->save_zn, zvec = s->save_zvec, zj = s->save_zj;
    int32_t gSel = s->save_gSel, gMinlen = s->save_gMinlen;
    const int32_t *gLimit = s->save_gLimit, *gBase = s->save_gBase, *gPerm = s->save_gPerm;

    // Some labels sit inside nested loops, so a resumed call jumps straight into the loop body and
    // relies on the restored counters. Variables with initialisers are kept in inner braces that
    // contain no read, because a case label may not jump past an initialisation.
    switch (s->step) {
        // bsBuff keeps bsLive unread bits at its low end, and whole bytes are pulled in until
        // enough are there. With 3 bits live, a request for 8 takes one byte, giving 11, returns
        // the upper 8 and leaves 3.
        BZ_GET_BITS(10, uc, 8);
        if (uc != 0x42) BZ_FAIL(BzBadStreamMagicB);
        BZ_GET_BITS(11, uc, 8);
        if (uc != 0x5A) BZ_FAIL(BzBadStreamMagicZ);
        BZ_GET_BITS(12, uc, 8);
        if (uc != 0x68) BZ_FAIL(BzBadStreamMagicH);
        BZ_GET_BITS(13, s->blockSize100k, 8);
        // The size arrives as an ASCII digit from 1 to 9. Subtracting 0x30 turns 0x39 into 9,
        // which allows blocks of 900000 bytes.
        if (s->blockSize100k < 0x31 || s->blockSize100k > 0x39) BZ_FAIL(BzBadBlockSize);
        s->blockSize100k -= 0x30;
        {
            // At the largest size tt takes 3600000 bytes, while the small layout takes 1800000
            // plus 450000. Small mode has 16 + 4 = 20 bits per position, enough because positions
            // stay below 900000 and 20 bits reach 1048575.
            const uint32_t n = static_cast<uint32_t>(s->blockSize100k) * 100000u;
            if (s->smallDecompress) {
                s->ll16 = new (std::nothrow) uint16_t[n];
                s->ll4 = new (std::nothrow) uint8_t[(n + 1) / 2];
                if (!s->ll16 || !s->ll4) BZ_FAIL(BzMemError);
            } else {
                s->tt = new (std::nothrow) uint32_t[n];
                if (!s->tt) BZ_FAIL(BzMemError);
            }
        }

        // A finished block leaves by goto, so the body does not repeat within a call. The break on
        // 0x17 leads to the stream trailer, while 0x31 starts another block header.
        for (;;) {
            BZ_GET_BITS(14, uc, 8);
            if (uc == 0x17) break;
            if (uc != 0x31) BZ_FAIL(-15);
            BZ_GET_BITS(15, uc, 8);
            if (uc != 0x41) BZ_FAIL(-16);
            BZ_GET_BITS(16, uc, 8);
            if (uc != 0x59) BZ_FAIL(-17);
            BZ_GET_BITS(17, uc, 8);
            if (uc != 0x26) BZ_FAIL(-18);
            BZ_GET_BITS(18, uc, 8);
            if (uc != 0x53) BZ_FAIL(-20);
            BZ_GET_BITS(19, uc, 8);
            if (uc != 0x59) BZ_FAIL(-21);
            s->currBlockNo++;
            // The checksum is gathered in the state and not in a local, so a suspension between
            // its four bytes keeps the part already read. A resumed call enters at a later label
            // and does not pass this reset again.
            s->storedBlockCRC = 0;
            BZ_GET_BITS(20, uc, 8);
            s->storedBlockCRC = (s->storedBlockCRC << 8) | static_cast<uint32_t>(uc);
            BZ_GET_BITS(21, uc, 8);
            s->storedBlockCRC = (s->storedBlockCRC << 8) | static_cast<uint32_t>(uc);
            BZ_GET_BITS(22, uc, 8);
            s->storedBlockCRC = (s->storedBlockCRC << 8) | static_cast<uint32_t>(uc);
            BZ_GET_BITS(23, uc, 8);
            s->storedBlockCRC = (s->storedBlockCRC << 8) | static_cast<uint32_t>(uc);
            BZ_GET_BITS(24, uc, 1);
            s->blockRandomised = uc != 0;
            s->origPtr = 0;
            BZ_GET_BITS(25, uc, 8);
            s->origPtr = (s->origPtr << 8) | uc;
            BZ_GET_BITS(26, uc, 8);
            s->origPtr = (s->origPtr << 8) | uc;
            BZ_GET_BITS(27, uc, 8);
            s->origPtr = (s->origPtr << 8) | uc;
            // This is a coarse limit, as the block's real length is not known yet. The exact test
            // against nblock comes once the symbols are decoded.
            if (s->origPtr < 0 || s->origPtr > 10 + 100000 * s->blockSize100k) BZ_FAIL(BzBadOrigin);

            // The symbol map has two levels: 16 bits say which groups of 16 values occur, and 16
            // further bits follow for each group present. Group 6 with its bit 1 set marks value 6
            // * 16 + 1 = 97.
            for (i = 0; i < 16; ++i) {
                BZ_GET_BITS(28, uc, 1);
                s->inUse16[i] = uc == 1;
            }
            for (i = 0; i < 256; ++i) s->inUse[i] = false;
            for (i = 0; i < 16; ++i) {
                if (!s->inUse16[i]) continue;
                for (j = 0; j < 16; ++j) {
                    BZ_GET_BITS(29, uc, 1);
                    if (uc == 1) s->inUse[i * 16 + j] = true;
                }
            }
            buildSymbolMap(s);
            if (s->nInUse == 0) BZ_FAIL(BzNoBytesUsed);
            // With n byte values in use there are two run symbols, n - 1 symbols for list
            // positions 1 to n - 1, and an end symbol. For n = 3 that makes symbols 0 to 4, with 4
            // as EOB.
            alphaSize = s->nInUse + 2;

            BZ_GET_BITS(30, nGroups, 3);
            if (nGroups < 2 || nGroups > Bz2DecodeState::kMaxGroups) BZ_FAIL(BzBadTableCount);
            BZ_GET_BITS(31, nSelectors, 15);
            if (nSelectors < 1) BZ_FAIL(BzNoSelectors);
            for (i = 0; i < nSelectors; ++i) {
                // Each selector is a unary list position: the bits 1, 1, 0 mean 2. A position has
                // to stay below nGroups, since it later indexes pos.
                j = 0;
                for (;;) {
                    BZ_GET_BITS(32, uc, 1);
                    if (uc == 0) break;
                    j++;
                    if (j >= nGroups) BZ_FAIL(BzBadSelectorIndex);
                }
                // Selectors beyond the tables' room are read and dropped.
                if (i < Bz2DecodeState::kMaxSelectors) s->selectorMtf[i] = static_cast<uint8_t>(j);
            }
            // The symbol reader checks groupNo against nSelectors, so the count must not exceed
            // what was stored in selectorMtf.
            if (nSelectors > Bz2DecodeState::kMaxSelectors) nSelectors = Bz2DecodeState::kMaxSelectors;
            {
                // Undoes the move-to-front coding of the selectors. With three tables the
                // positions 2, 0, 1 give tables 2, 2, 0. There is no read in this block, so the
                // list can live on the stack.
                uint8_t pos[Bz2DecodeState::kMaxGroups];
                for (int v = 0; v < nGroups; ++v) pos[v] = static_cast<uint8_t>(v);
                for (int k = 0; k < nSelectors; ++k) {
                    int v = s->selectorMtf[k];
                    uint8_t tmp = pos[v];
                    while (v > 0) {
                        pos[v] = pos[v - 1];
                        v--;
                    }
                    pos[0] = tmp;
                    s->selector[k] = tmp;
                }
            }

            for (t = 0; t < nGroups; ++t) {
                // Lengths are coded as differences: a 0 bit accepts curr, 1 then 0 raises it by
                // one, and 1 then 1 lowers it. curr carries over to the next symbol, so from 5 the
                // bits 0, 1, 0, 0 give lengths 5 and 6.
                BZ_GET_BITS(33, curr, 5);
                for (i = 0; i < alphaSize; ++i) {
                    for (;;) {
                        // Tested before each control bit, so a length is in 1..20 when it is
                        // stored. The table builder's fixed arrays depend on this.
                        if (curr < 1 || curr > 20) BZ_FAIL(BzBadCodeLength);
                        BZ_GET_BITS(34, uc, 1);
                        if (uc == 0) break;
                        BZ_GET_BITS(35, uc, 1);
                        if (uc == 0)
                            curr++;
                        else
                            curr--;
                    }
                    s->len[t][i] = static_cast<uint8_t>(curr);
                }
            }
            for (t = 0; t < nGroups; ++t) {
                int32_t minLen = 32, maxLen = 0;
                for (i = 0; i < alphaSize; ++i) {
                    if (s->len[t][i] > maxLen) maxLen = s->len[t][i];
                    if (s->len[t][i] < minLen) minLen = s->len[t][i];
                }
                buildHuffmanTables(&s->limit[t][0], &s->base[t][0], &s->perm[t][0], &s->len[t][0], minLen,
                                   maxLen, alphaSize);
                s->minLens[t] = minLen;
            }

            EOB = s->nInUse + 1;
            nblockMAX = 100000 * s->blockSize100k;
            // These values make the first symbol read step to selector 0 and load its table. After
            // that a new selector is taken every 50 symbols.
            groupNo = -1;
            groupPos = 0;
            for (i = 0; i < 256; ++i) s->unzftab[i] = 0;
            {
                // The move-to-front list is kept as 16 rows of 16 entries, packed at the top of
                // mtfa. Row 15 starts at 4080 and row 0 at 3840, and the free room below lets rows
                // slide down without moving the whole list.
                int kk = 4095;
                for (int ii = 15; ii >= 0; --ii) {
                    for (int jj = 15; jj >= 0; --jj) {
                        s->mtfa[kk] = static_cast<uint8_t>(ii * 16 + jj);
                        kk--;
                    }
                    s->mtfbase[ii] = kk + 1;
                }
            }
            nblock = 0;
            // Reads the table's minimum code length in one go, then adds single bits until the
            // value is within that length's limit. More than 20 bits is an error. The two labels
            // let a call suspend in either phase.
            BZ_GET_SYMBOL(36, 37, nextSym);

            for (;;) {
                if (nextSym == EOB) break;
                if (nextSym == 0 || nextSym == 1) {
                    // A run length is written in digits worth 1 or 2, lowest first, with weight N
                    // doubling each time. Symbols 0 then 1 give -1 + 1 + 4 = 4, and the final
                    // increment makes it 5.
                    es = -1;
                    N = 1;
                    do {
                        es += (nextSym == 0) ? N : 2 * N;
                        // Saturate: a run longer than any block fails below.
                        if (es > (int64_t(1) << 30)) es = int64_t(1) << 30;
                        if (N < (int64_t(1) << 30)) N *= 2;
                        BZ_GET_SYMBOL(38, 39, nextSym);
                    } while (nextSym == 0 || nextSym == 1);
                    es++;
                    // A run repeats the byte at the front of the list, so the list itself does not
                    // change.
                    uc = s->seqToUnseq[s->mtfa[s->mtfbase[0]]];
                    // Checked before anything is written. With 899990 of 900000 places filled, a
                    // run of 10 fits and a run of 11 fails.
                    if (es > static_cast<int64_t>(nblockMAX - nblock)) {
                        BZ_FAIL(s->smallDecompress ? BzRunOverflowSmall : BzRunOverflowFast);
                    }
                    s->unzftab[uc] += static_cast<int32_t>(es);
                    if (s->smallDecompress) {
                        for (int64_t k = 0; k < es; ++k) s->ll16[nblock++] = static_cast<uint16_t>(uc);
                    } else {
                        for (int64_t k = 0; k < es; ++k) s->tt[nblock++] = static_cast<uint32_t>(uc);
                    }
                    // nextSym already holds the symbol that ended the run. Reading another one
                    // here would lose it.
                    continue;
                }
                if (nblock >= nblockMAX) BZ_FAIL(BzLiteralOverflow);
                {
                    // Symbols 0 and 1 are runs, so a literal symbol s stands for list position s -
                    // 1, which is at least 1 here.
                    uint32_t nn = static_cast<uint32_t>(nextSym - 1);
                    uint8_t *mtfa = s->mtfa;
                    int32_t *mtfbase = s->mtfbase;
                    if (nn < 16) {
                        int32_t pp = mtfbase[0];
                        uint8_t v = mtfa[pp + nn];
                        // Position is within row 0: the entries before it move up by one, four at
                        // a time while possible. For nn = 6 this loop moves four and the next one
                        // moves two.
                        while (nn > 3) {
                            int32_t z = pp + static_cast<int32_t>(nn);
                            mtfa[z] = mtfa[z - 1];
                            mtfa[z - 1] = mtfa[z - 2];
                            mtfa[z - 2] = mtfa[z - 3];
                            mtfa[z - 3] = mtfa[z - 4];
                            nn -= 4;
                        }
                        while (nn > 0) {
                            mtfa[pp + nn] = mtfa[pp + nn - 1];
                            nn--;
                        }
                        mtfa[pp] = v;
                        uc = s->seqToUnseq[v];
                    } else {
                        // For a later row, the shift stays inside that row, and each row before it
                        // passes its last entry on to the next and slides down one place. Position
                        // 20 is row 1, offset 4: four entries shift there, row 0 gives up its last
                        // entry, and v becomes the new front.
                        int32_t lno = static_cast<int32_t>(nn / 16);
                        int32_t off = static_cast<int32_t>(nn % 16);
                        int32_t pp = mtfbase[lno] + off;
                        uint8_t v = mtfa[pp];
                        while (pp > mtfbase[lno]) {
                            mtfa[pp] = mtfa[pp - 1];
                            pp--;
                        }
                        mtfbase[lno]++;
                        while (lno > 0) {
                            mtfbase[lno]--;
                            mtfa[mtfbase[lno]] = mtfa[mtfbase[lno - 1] + 16 - 1];
                            lno--;
                        }
                        mtfbase[0]--;
                        mtfa[mtfbase[0]] = v;
                        // Row 0 has reached the bottom of mtfa, so all rows are packed at the top
                        // again. Entries move to the same or a higher index, and starting with the
                        // highest means no unread entry is overwritten.
                        if (mtfbase[0] == 0) {
                            int kk = 4095;
                            for (int ii = 15; ii >= 0; --ii) {
                                for (int jj = 15; jj >= 0; --jj) {
                                    mtfa[kk] = mtfa[mtfbase[ii] + jj];
                                    kk--;
                                }
                                mtfbase[ii] = kk + 1;
                            }
                        }
                        uc = s->seqToUnseq[v];
                    }
                }
                s->unzftab[uc]++;
                if (s->smallDecompress)
                    s->ll16[nblock] = static_cast<uint16_t>(uc);
                else
                    s->tt[nblock] = static_cast<uint32_t>(uc);
                nblock++;
                BZ_GET_SYMBOL(40, 41, nextSym);
            }

            // From here origPtr is the start of a walk through the block, so it must name a
            // decoded position. An empty block fails too, since no origPtr is below 0 places.
            if (s->origPtr < 0 || s->origPtr >= nblock) BZ_FAIL(BzOriginPastBlock);

            s->outLen = 0;
            s->outCh = 0;
            s->calculatedBlockCRC = 0xFFFFFFFFu;
            s->step = 2;
            // After both loops cftab[c] counts the bytes smaller than c, which is where c begins
            // in sorted order. Three of 97, one of 98 and two of 110 give starts 0, 3 and 4.
            s->cftab[0] = 0;
            for (i = 1; i <= 256; ++i) s->cftab[i] = s->unzftab[i - 1];
            for (i = 1; i <= 256; ++i) s->cftab[i] += s->cftab[i - 1];

            if (s->smallDecompress) {
                // The copy is advanced as places are handed out, because symbolForPosition needs
                // the original starts in cftab.
                for (i = 0; i <= 256; ++i) s->cftabCopy[i] = s->cftab[i];
                for (i = 0; i < nblock; ++i) {
                    uc = s->ll16[i];
                    s->setLL(static_cast<uint32_t>(i), static_cast<uint32_t>(s->cftabCopy[uc]));
                    s->cftabCopy[uc]++;
                }
                // Reverses the links in place along the cycle through origPtr. With links 0 to 2,
                // 2 to 1, 1 to 0 and origPtr 0, the result is 0 to 1, 1 to 2, 2 to 0. Each sorted
                // place was handed out once, so the links form a permutation and the walk returns
                // to its start.
                i = s->origPtr;
                j = static_cast<int32_t>(s->getLL(static_cast<uint32_t>(i)));
                do {
                    int32_t tmp = static_cast<int32_t>(s->getLL(static_cast<uint32_t>(j)));
                    s->setLL(static_cast<uint32_t>(j), static_cast<uint32_t>(i));
                    i = j;
                    j = tmp;
                } while (i != s->origPtr);
                s->tPos = static_cast<uint32_t>(s->origPtr);
                s->nblockUsed = 0;
                s->k0 = symbolForPosition(static_cast<int32_t>(s->tPos), s->cftab);
                s->tPos = s->getLL(s->tPos);
            } else {
                uint32_t *tt = s->tt;
                for (i = 0; i < nblock; ++i) {
                    // The low 8 bits hold the block's byte and the upper 24 receive a link. The
                    // mask is needed because earlier rounds may already have put a link into this
                    // entry. cftab is advanced directly here, so in this mode it no longer holds
                    // the starts afterwards.
                    uc = static_cast<int32_t>(tt[i] & 0xFF);
                    tt[s->cftab[uc]] |= static_cast<uint32_t>(i) << 8;
                    s->cftab[uc]++;
                }
                s->tPos = tt[s->origPtr] >> 8;
                s->nblockUsed = 0;
                s->tPos = tt[s->tPos];
                s->k0 = static_cast<int32_t>(s->tPos & 0xFF);
                s->tPos >>= 8;
            }
            // The first output byte is already waiting in k0, so it counts as used.
            s->nblockUsed++;
            // Because k0 has been fetched ahead, its share of the randomisation is applied here: a
            // count is loaded from the table, lowered by one, and the lowest bit of k0 flips if 1
            // remains.
            if (s->blockRandomised) {
                s->rNToGo = 0;
                s->rTPos = 0;
                if (s->rNToGo == 0) {
                    s->rNToGo = randomTable()[s->rTPos];
                    s->rTPos++;
                    if (s->rTPos == 512) s->rTPos = 0;
                }
                s->rNToGo--;
                s->k0 ^= (s->rNToGo == 1) ? 1 : 0;
            }
            s->save_nblock = nblock;
            retVal = BzOk;
            goto saveAndReturn;
        }

        BZ_GET_BITS(42, uc, 8);
        if (uc != 0x72) BZ_FAIL(-33);
        BZ_GET_BITS(43, uc, 8);
        if (uc != 0x45) BZ_FAIL(-34);
        BZ_GET_BITS(44, uc, 8);
        if (uc != 0x38) BZ_FAIL(-35);
        BZ_GET_BITS(45, uc, 8);
        if (uc != 0x50) BZ_FAIL(-36);
        BZ_GET_BITS(46, uc, 8);
        if (uc != 0x90) BZ_FAIL(-37);
        // The combined checksum is read high byte first and only collected here, as with the block
        // checksum.
        s->storedCombinedCRC = 0;
        BZ_GET_BITS(47, uc, 8);
        s->storedCombinedCRC = (s->storedCombinedCRC << 8) | static_cast<uint32_t>(uc);
        BZ_GET_BITS(48, uc, 8);
        s->storedCombinedCRC = (s->storedCombinedCRC << 8) | static_cast<uint32_t>(uc);
        BZ_GET_BITS(49, uc, 8);
        s->storedCombinedCRC = (s->storedCombinedCRC << 8) | static_cast<uint32_t>(uc);
        BZ_GET_BITS(50, uc, 8);
        s->storedCombinedCRC = (s->storedCombinedCRC << 8) | static_cast<uint32_t>(uc);
        // Step 1 has no case label, so a further call after the end of the stream returns
        // BzParamError.
        s->step = 1;
        retVal = BzStreamEnd;
        goto saveAndReturn;

        default:
            retVal = BzParamError;
            goto saveAndReturn;
    }

saveAndReturn:
    s->save_i = i;
    s->save_j = j;
    s->save_t = t;
    s->save_alphaSize = alphaSize;
    s->save_nGroups = nGroups;
    s->save_nSelectors = nSelectors;
    s->save_EOB = EOB;
    s->save_groupNo = groupNo;
    s->save_groupPos = groupPos;
    s->save_nextSym = nextSym;
    s->save_nblockMAX = nblockMAX;
    s->save_nblock = nblock;
    s->save_es = es;
    s->save_N = N;
    s->save_curr = curr;
    s->save_zt = zt;
    s->save_zn = zn;
    s->save_zvec = zvec;
    s->save_zj = zj;
    s->save_gSel = gSel;
    s->save_gMinlen = gMinlen;
    // These pointers refer to tables inside the state object, so they stay valid between calls as
    // long as the state is not moved or copied.
    s->save_gLimit = gLimit;
    s->save_gBase = gBase;
    s->save_gPerm = gPerm;
    return retVal;
}
