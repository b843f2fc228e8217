// Resumable DEFLATE (RFC 1951) decoder, optionally inside the zlib format (RFC
// 1950), with a 64 KB mode for the Deflate64 variant. Each call takes the next
// piece of compressed input, decodes as far as it allows and hands every byte
// produced to the output; all partial state stays in the object.
#pragma once

#include <cstdint>

#include "compress/InflateTable.h"

class DataSource;
class Output;
class ProgressMonitor;
class LogBase;

class InflateState {
public:
    enum State : uint32_t {
        ZlibHeader = 0,
        BlockHeader = 1,
        DynamicCounts = 2,
        CodeLenLengths = 3,
        CodeLengths = 4,
        CodeLenRepeat = 5,
        LitLen = 6,
        LengthExtra = 7,
        DistCode = 8,
        DistExtra = 9,
        StoredLen = 10,
        StoredNLen = 11,
        StoredCopy = 12,
        AdlerTrailer = 13
    };

    // Results of the raw decoding core. 1..9 are the numbered decode errors
    // (logged as "decodeErrNum"); the others are failures of their own kind.
    enum Result : int {
        Ok = 0,
        ErrZlibHeader = 1,
        ErrCodeLenCode = 2,
        ErrLitLenCode = 3,
        ErrOutputLiteral = 4,
        ErrDistCode = 5,
        ErrOutputMatch = 6,
        ErrStoredLength = 7,
        ErrOutputStored = 8,
        ErrDistance = 9,  // reaches before the first byte produced, or no such code
        ErrReservedBlock = 100,
        ErrFlush = 101,
        ErrNoWindow = 102,
        ErrNoTable = 103
    };

    // Receives decoded bytes; false stops decoding.
    typedef bool (*SinkFn)(void *ctx, const uint8_t *data, uint32_t n);

    InflateState();
    virtual ~InflateState();

    // Decodes one piece of input into `out`. False only on a decoding or output
    // error (logged). `leftoverBytes` gets the input bytes past the stream's end.
    bool inflateBlock(const uint8_t *input, uint32_t length, uint32_t *leftoverBytes, Output &out,
                      ProgressMonitor *progress, LogBase &log);
    // Reads `source` in chunks and inflates until the stream ends or the source
    // is exhausted.
    bool inflateSource(DataSource &source, uint32_t chunkSize, Output &out, ProgressMonitor *progress,
                       LogBase &log);

    // The raw core behind inflateBlock: same contract, the result as a code.
    int decode(const uint8_t *input, uint32_t length, uint32_t *leftoverBytes, SinkFn sink, void *ctx);

    static InflateTable *buildDecodeTable(const uint8_t *lengths, uint32_t count);
    static InflateTable *buildTableLevel(const uint32_t *codes, const uint8_t *lengths, uint32_t count,
                                         uint32_t prefix, uint32_t consumed, uint32_t bits);
    static int32_t decodeSymbol(uint32_t &bitBuffer, int32_t &bitCount, const InflateTable *table);
    static void freeDecodeTable(InflateTable **table);
    // True when the lengths describe more codes than fit (Kraft sum above one).
    static bool isOversubscribed(const uint8_t *lengths, uint32_t count);

    // Logs a failure code of decode() the way inflateBlock reports it.
    static void logResult(int result, LogBase &log);

    InflateTable *litLenTable = nullptr;
    InflateTable *distTable = nullptr;
    InflateTable *codeLenTable = nullptr;
    bool zlibHeader = false;
    uint32_t receivedAdler = 0;
    bool lastBlock = false;
    bool finished = false;
    uint32_t windowSize = 32768;
    uint32_t state = ZlibHeader;
    uint32_t symbol = 0;
    uint32_t numLitLen = 0;
    uint32_t numDist = 0;
    uint32_t numCodeLen = 0;
    int32_t lenIndex = 0;
    uint32_t repeatBits = 0;
    uint32_t repeatBase = 0;
    uint32_t matchLength = 0;
    uint32_t repeatValue = 0;
    uint32_t storedLength = 0;
    uint8_t codeLenLengths[19] = {0};
    uint8_t codeLengths[320] = {0};
    uint32_t bitBuffer = 0;
    int32_t bitCount = 0;
    uint8_t *window = nullptr;
    int32_t windowPos = 0;
    int32_t flushedPos = 0;
    // The window has been filled once, so every distance up to its size is valid.
    bool windowWrapped = false;

private:
    // Stored data handed to the sink straight from the caller's input is not
    // copied into the window at once: the runs are remembered and written
    // there only when history is next needed (a compressed block, a short
    // stored run) or when the call returns and the input goes away. Runs of
    // consecutive stored blocks thus cost one copy, plus the window's worth
    // kept once per call.
    struct HistoryRun {
        const uint8_t *data;
        uint32_t length;
    };
    static const int kMaxHistoryRuns = 24;
    HistoryRun historyRuns[kMaxHistoryRuns] = {};
    int historyRunCount = 0;
    uint64_t historyRunTotal = 0;
    void deferHistory(const uint8_t *data, uint32_t n);
    void settleHistory();
    void writeHistory(const uint8_t *data, uint32_t n);
    void advanceHistory(uint64_t n);

    void freeBlockTables();
    bool flushWindow(SinkFn sink, void *ctx);
    int fastLoop(const uint8_t *&p, const uint8_t *end, SinkFn sink, void *ctx);
};
