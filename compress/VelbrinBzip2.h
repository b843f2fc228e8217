// bzip2 decompression (no compressor exists here) and the small container in
// which the built-in code-page tables are kept: a 32-bit magic, the declared
// decompressed size, then one bzip2 stream.
#pragma once

#include <cstdint>

#include "compress/Bz2DecodeState.h"
#include "compress/Bz2Stream.h"

class DataBuffer;

class VelbrinBzip2 {
public:
    // Result codes of the decoder.
    enum {
        BzOk = 0,
        BzStreamEnd = 4,
        BzSequenceError = -1,
        BzParamError = -2,
        BzMemError = -3,
        BzConfigError = -9,
        BzBlockCrc = -10,
        BzCombinedCrc = -11,
        BzBadSelector = -12,
        BzCodeTooLong = -13,
        BzBadSymbol = -14,
        BzBadOrigin = -23,
        BzNoBytesUsed = -24,
        BzBadTableCount = -25,
        BzNoSelectors = -26,
        BzBadSelectorIndex = -27,
        BzBadCodeLength = -28,
        BzRunOverflowSmall = -29,
        BzRunOverflowFast = -30,
        BzLiteralOverflow = -31,
        BzOriginPastBlock = -32,
        // The inverse transform ran past the end of its block (corrupt data).
        BzWalkOverrun = -38,
        BzBadStreamMagicB = -50,
        BzBadStreamMagicZ = -51,
        BzBadStreamMagicH = -52,
        BzBadBlockSize = -53
    };

    static constexpr uint32_t kContainerMagic = 0xB394A7E1u;

    VelbrinBzip2();
    virtual ~VelbrinBzip2();

    // Unpacks a container into `output` (replaced, not appended to).
    bool unBzipMemory(DataBuffer &input, DataBuffer &output);
    // Same on raw memory: decodes into dest (room destCapacity), returns the
    // decoded length through outLen. The container rules of unBzipMemory.
    static bool unBzipRaw(const uint8_t *input, uint32_t inputLen, uint8_t *dest, uint32_t destCapacity,
                          uint32_t *outLen, uint32_t *declaredSize);

    void endStream();

    static int decompressInit(Bz2Stream *strm, int verbosity, int small);
    static int decompress(Bz2Stream *strm);
    static int decompressEnd(Bz2Stream *strm);
    static int decodeNextBlock(Bz2DecodeState *s);
    static void buildSymbolMap(Bz2DecodeState *s);
    static void buildHuffmanTables(int32_t *limit, int32_t *base, int32_t *perm, const uint8_t *length,
                                   int32_t minLen, int32_t maxLen, int32_t alphaSize);
    static int32_t symbolForPosition(int32_t position, const int32_t *cftab);
    // Write as much of the prepared block as the output room takes; false when
    // the walk runs past the block (corrupt data).
    static bool outputFast(Bz2DecodeState *s);
    static bool outputSmall(Bz2DecodeState *s);
    static bool bufToBufDecompress(uint8_t *dest, uint32_t *destLen, const uint8_t *source,
                                   uint32_t sourceLen);

    static const uint32_t *blockCrcTable();
    static const int32_t *randomTable();

private:
    VelbrinBzip2(const VelbrinBzip2 &) = delete;
    VelbrinBzip2 &operator=(const VelbrinBzip2 &) = delete;

    uint8_t m_flag = 0;
    uint32_t m_streamKind = 0;
    Bz2Stream *m_stream = nullptr;
    uint8_t *m_work1 = nullptr;
    uint8_t *m_work2 = nullptr;
};
