// The stream-facing operations of the inflate decoder: one piece into an
// Output, and a whole DataSource read in chunks.
#include <new>

#include "compress/InflateState.h"
#include "runtime/DataSource.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/Output.h"
#include "runtime/ProgressMonitor.h"

namespace {

// Feeds compressed input to decode() and turns its result codes into true or false plus log lines.
// inflateSource reads chunks into one heap buffer and hands each to inflateBlock, which bundles
// the output, progress monitor and log so that writeToOutput can act as the raw core's sink.
// Partial state stays in the InflateState object, so chunks must arrive in order on the same
// object.
struct OutputSink {
    Output *out;
    ProgressMonitor *progress;
    LogBase *log;
};

bool writeToOutput(void *ctx, const uint8_t *data, uint32_t n) {
    OutputSink *s = static_cast<OutputSink *>(ctx);
    return s->out->writeBytesPM(data, n, s->progress, *s->log);
}

}  // namespace

void InflateState::logResult(int result, LogBase &log) {
    switch (result) {
        case Ok:
        // Adds no log line, though inflateBlock still returns false for ErrNoWindow.
        case ErrNoWindow:
            return;
        case ErrFlush:
            log.logError("Failed to flush to output.");
            return;
        case ErrReservedBlock:
        case ErrNoTable:
            log.logError("inflate decode error.");
            return;
        default:
            log.logDataInt("decodeErrNum", result);
            log.logError("inflate decode error.");
            return;
    }
}

bool InflateState::inflateBlock(const uint8_t *input, uint32_t length, uint32_t *leftoverBytes, Output &out,
                                ProgressMonitor *progress, LogBase &log) {
    OutputSink sink = {&out, progress, &log};
    uint32_t left = 0;
    int r = decode(input, length, &left, writeToOutput, &sink);
    if (leftoverBytes) *leftoverBytes = left;
    if (r == Ok) return true;
    logResult(r, log);
    return false;
}

bool InflateState::inflateSource(DataSource &source, uint32_t chunkSize, Output &out,
                                 ProgressMonitor *progress, LogBase &log) {
    LogContextExitor ctx(log, "inflateSource");
    if (chunkSize == 0) chunkSize = 32768;
    if (chunkSize > 262144) chunkSize = 262144;
    if (chunkSize < 256) chunkSize = 256;
    uint8_t *buf = nullptr;
    // Each failed attempt halves the request, for example 262144, 131072, 65536. chunkSize keeps
    // the reduced value, so the reads below stay within the buffer.
    for (int attempt = 0; attempt < 3 && !buf; ++attempt) {
        buf = new (std::nothrow) uint8_t[chunkSize];
        if (!buf) chunkSize /= 2;
    }
    if (!buf) return false;

    out.beginPerformanceChunk(progress, log);
    bool ok = true;
    bool eof = false;
    while (!eof) {
        uint32_t n = 0;
        if (!source.readSourceEofPM(buf, chunkSize, &n, &eof, progress, log)) {
            log.logError("Data source read failed.");
            ok = false;
            break;
        }
        // A source that runs dry before the stream ends still gives true; `finished` tells the two
        // cases apart.
        if (n == 0) break;
        // A cancelled inflation is a failure, never a silently short result.
        if (progress && progress->abortCheck()) {
            log.logError("Inflate aborted by application");
            ok = false;
            break;
        }
        uint32_t left = 0;
        if (!inflateBlock(buf, n, &left, out, progress, log)) {
            log.logError("inflateBlock failed.");
            ok = false;
            break;
        }
        if (finished) {
            // The chunk may reach past the stream. With 40 bytes left over, seeking by -40 puts
            // the source just behind the stream's last byte.
            if (left) source.seekRelativeNv(-static_cast<int64_t>(left), log);
            break;
        }
        // Catches an abort raised during decoding before another read starts. A stream that has
        // just finished has already left the loop.
        if (progress && progress->abortCheck()) {
            log.logError("Inflate aborted by application");
            ok = false;
            break;
        }
    }
    out.endPerformanceChunk(progress, log);
    delete[] buf;
    return ok;
}
