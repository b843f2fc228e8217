/*
 * Compresses and decompresses deflate data, raw or with zlib framing, either in one call or piece
 * by piece. The one-call path moves data from a DataSource to an Output in chunks, and the
 * DataBuffer versions wrap memory buffers and use the same path. The piecewise path keeps its
 * stream in m_deflater or m_inflater between calls, so a begin call has to succeed before the
 * matching more calls. Piecewise compression also shares the work buffer allocated in the
 * constructor. Failure is reported by returning false, and output written before it is not taken
 * back.
 */
#include "compress/VelbrinDeflate.h"

#include <new>

#include "compress/InflateState.h"
#include "compress/ZeeStream.h"
#include "core/DataBuffer.h"
#include "runtime/DataSource.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/MemoryDataSource.h"
#include "runtime/Output.h"
#include "runtime/OutputDataBuffer.h"
#include "runtime/ProgressMonitor.h"

namespace {

// Written by this code ahead of the compressed data, and the same two bytes whatever level is
// chosen. Read as one number, 0x789C is 30876, a multiple of 31 as the zlib format demands.
const uint8_t kZlibHeader[2] = {0x78, 0x9C};
const uint32_t kChunk = 32768;
const uint32_t kChunkAlloc = 32772;

// Hands the bytes the stream wrote into `area` to `out`; false on failure.
bool writeProduced(Output &out, const uint8_t *area, uint32_t produced, ProgressMonitor *progress,
                   LogBase &log) {
    // The stream may take in input without giving any output yet, so zero bytes counts as success
    // and the output is not called.
    return produced == 0 || out.writeBytesPM(area, produced, progress, log);
}

}  // namespace

// m_level applies to beginCompress, while the one-call functions take their level as an argument.
// A constructor cannot return failure, so a failed allocation leaves size 0, which moreCompress
// tests.
VelbrinDeflate::VelbrinDeflate() : m_level(6), m_deflater(nullptr), m_inflater(nullptr) {
    m_workBuffer = new (std::nothrow) uint8_t[kWorkBufferSize];
    m_workBufferSize = m_workBuffer ? kWorkBufferSize : 0;
}

VelbrinDeflate::~VelbrinDeflate() {
    delete m_inflater;
    m_inflater = nullptr;
    delete m_deflater;
    m_deflater = nullptr;
    delete[] m_workBuffer;
    m_workBuffer = nullptr;
}

bool VelbrinDeflate::deflateFromSource(bool zlibFraming, DataSource &source, Output &out, int level,
                                       ProgressMonitor *progress, LogBase &log) {
    ZeeStream zs;
    if (!zs.initDeflate(level, zlibFraming)) return false;
    uint8_t *inBuf = new (std::nothrow) uint8_t[kChunkAlloc];
    // The second buffer is tried only if the first was obtained, so one null test covers both
    // failures.
    uint8_t *outBuf = inBuf ? new (std::nothrow) uint8_t[kChunkAlloc] : nullptr;
    if (!outBuf) {
        delete[] inBuf;
        log.logError("Failed to allocated deflate buffer");
        return false;
    }
    // Frees both buffers on each of the many returns below.
    struct Buffers {
        uint8_t *a, *b;
        ~Buffers() {
            delete[] a;
            delete[] b;
        }
    } owned = {inBuf, outBuf};

    uint64_t outCount = 0;
    if (zlibFraming) {
        if (!out.writeBytesPM(kZlibHeader, 2, progress, log)) return false;
        outCount += 2;
    }
    uint32_t n = 0;
    // The first read stands outside the loop so that an empty source skips it and still gets a
    // proper final block from the finishing loop.
    if (!source.readSourcePM(inBuf, kChunk, &n, progress, log)) {
        log.logError("Failed to read 1st chunk for deflate");
        return false;
    }
    if (log.verbose) log.logDataInt("firstChunkNumBytes", static_cast<int32_t>(n));
    zs.nextIn = inBuf;
    zs.availIn = n;
    bool finished = false;
    while (zs.availIn > 0) {
        zs.nextOut = outBuf;
        zs.availOut = kChunk;
        if (!zs.deflate(false, finished)) {
            log.logError("Deflate stream error.");
            return false;
        }
        // availOut counts the room left, so the difference is what this round wrote: 32000 left of
        // 32768 means 768 bytes.
        uint32_t produced = kChunk - zs.availOut;
        if (!writeProduced(out, outBuf, produced, progress, log)) {
            log.logError("Failed to write compressed data to output file.");
            return false;
        }
        outCount += produced;
        if (progress && progress->abortCheck()) {
            log.logInfo("Deflate file aborted by application");
            return false;
        }
        // inBuf is refilled only once it is used up, as a new read overwrites it. If the output
        // chunk filled first, the loop simply runs again on the remaining input.
        if (zs.availIn == 0) {
            if (!source.readSourcePM(inBuf, kChunk, &n, progress, log)) {
                log.logError("Failed to read Nth chunk for file deflate");
                return false;
            }
            if (n == 0) {
                if (log.verbose) log.logInfo("End of data source.");
                break;
            }
            zs.nextIn = inBuf;
            zs.availIn = n;
        }
    }

    zs.nextIn = nullptr;
    zs.availIn = 0;
    if (log.verbose) log.logInfo("Finalizing compressed output...");
    // Finishing can give more than one chunk of output, so the loop drains outBuf until the stream
    // reports its end.
    while (!finished) {
        zs.nextOut = outBuf;
        zs.availOut = kChunk;
        if (!zs.deflate(true, finished)) {
            log.logError("Deflate stream error.");
            return false;
        }
        uint32_t produced = kChunk - zs.availOut;
        if (log.verbose) {
            log.logDataInt("outputChunkSize", static_cast<int32_t>(produced));
            log.logDataInt("outputComplete", finished ? 1 : 0);
        }
        if (!writeProduced(out, outBuf, produced, progress, log)) {
            log.logError("Failed to write compressed data to output. (2)");
            return false;
        }
        outCount += produced;
        if (progress && progress->abortCheck()) {
            log.logInfo("Deflate file aborted by application (2)");
            return false;
        }
    }

    if (zlibFraming) {
        uint32_t a = zs.adler;
        if (log.verbose) {
            log.logInfo("Adding adler checksum.");
            log.logDataHex32("adlerChecksum", a);
        }
        // The zlib trailer is the Adler-32 of the uncompressed data, high byte first: 0x11E60398
        // is written as 11 E6 03 98. It has to come after the finishing loop, when all compressed
        // bytes are out.
        const uint8_t trailer[4] = {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                                    static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
        if (!out.writeBytesPM(trailer, 4, progress, log)) {
            log.logError("Failed to write adler checksum.");
            return false;
        }
        outCount += 4;
    }
    if (log.verbose) log.logDataInt64("outputByteCount", static_cast<int64_t>(outCount));
    return true;
}

bool VelbrinDeflate::inflateFromSource(bool zlibFraming, DataSource &source, Output &out, bool deflate64,
                                       ProgressMonitor *progress, LogBase &log) {
    LogContextExitor ctx(log, "inflateFromSource");
    InflateState *st = new (std::nothrow) InflateState;
    if (!st) {
        log.logError("Memory allocation failed.");
        return false;
    }
    // Deletes the state on every return path, including the early ones.
    struct Owner {
        InflateState *p;
        ~Owner() { delete p; }
    } owner = {st};
    // Raw data has no two-byte header, so decoding starts directly at a block header.
    st->state = zlibFraming ? InflateState::ZlibHeader : InflateState::BlockHeader;
    // Deflate64 allows distances back to 64 KB, twice the reach of plain deflate, so the window
    // must be set before decoding starts.
    if (deflate64) st->windowSize = 65536;
    // The output sums the bytes as they are written. Switched on after decoding began, the sum
    // would miss the first bytes and fail the comparison below.
    if (zlibFraming) out.computeAdler = true;

    if (!st->inflateSource(source, 32768, out, progress, log)) {
        log.logError("Inflate from source failed.");
        return false;
    }
    if (zlibFraming) {
        if (log.verbose) {
            log.logDataHex32("computedAdler", out.adler);
            log.logDataHex32("receivedAdler", st->receivedAdler);
        }
        // A trailer that never arrived is a mismatch whatever the data's sum.
        if (!st->finished) log.logError("Deflate stream ended before its final block.");
        if (!st->finished || out.adler != st->receivedAdler) {
            log.logError("Computed and received Adler checksums do NOT match.");
            return false;
        }
        if (log.verbose) log.logInfo("Computed and received Adler checksums match.");
        return true;
    }
    // Raw data has no checksum: an early end is the only sign of truncation.
    if (!st->finished) {
        log.logError("Deflate stream ended before its final block.");
        return false;
    }
    return true;
}

bool VelbrinDeflate::deflateDb(bool zlibFraming, const DataBuffer &in, DataBuffer &out, int level,
                               ProgressMonitor *progress, LogBase &log) {
    OutputDataBuffer sink(&out);
    MemoryDataSource src;
    src.initializeMemSource(in.getData(), in.getSize());
    log.enterContext("deflateFromSource");
    bool ok = deflateFromSource(zlibFraming, src, sink, level, progress, log);
    log.leaveContext();
    return ok;
}

bool VelbrinDeflate::deflateDb(bool zlibFraming, const DataBuffer &in, DataBuffer &out, uint32_t level,
                               bool /*unused*/, ProgressMonitor *progress, LogBase &log) {
    // Levels above 9 fall back to 6, so 12 becomes 6, while 0 to 9 pass unchanged. The call below
    // has one argument fewer and so reaches the other overload.
    int lvl = level > 9 ? 6 : static_cast<int>(level);
    return deflateDb(zlibFraming, in, out, lvl, progress, log);
}

bool VelbrinDeflate::inflateDb(bool zlibFraming, const DataBuffer &in, DataBuffer &out, bool deflate64,
                               ProgressMonitor *progress, LogBase &log) {
    // Room for at least the input's size up front: the output is never much
    // smaller, and growing a large buffer in steps copies it again each time.
    // (A failed reservation only means the output grows as it goes.)
    const uint64_t room = static_cast<uint64_t>(out.getSize()) + in.getSize();
    if (room <= 0xFFFFFFFFull) out.ensureBuffer(static_cast<uint32_t>(room));
    OutputDataBuffer sink(&out);
    MemoryDataSource src;
    src.initializeMemSource(in.getData(), in.getSize());
    return inflateFromSource(zlibFraming, src, sink, deflate64, progress, log);
}

// Starts a new zlib-framed stream and drops any earlier one. m_deflater is set only after
// initialisation succeeds, so after a failure it is null and moreCompress refuses to run.
bool VelbrinDeflate::beginCompress(DataBuffer &out, LogBase &log) {
    delete m_deflater;
    m_deflater = nullptr;
    if (!out.append(kZlibHeader, 2)) {
        log.logError("Memory allocation failed.");
        return false;
    }
    ZeeStream *zs = new (std::nothrow) ZeeStream;
    if (!zs) return false;
    if (!zs->initDeflate(m_level, true)) {
        delete zs;
        return false;
    }
    m_deflater = zs;
    return true;
}

bool VelbrinDeflate::moreCompress(const DataBuffer &in, DataBuffer &out, LogBase &log,
                                  ProgressMonitor *progress) {
    if (!m_workBuffer || m_workBufferSize == 0) {
        log.logError("No deflate buffer.");
        return false;
    }
    if (!m_deflater) {
        log.logError("Deflate not initialized.");
        return false;
    }
    // An empty piece returns before the flush, so it adds nothing to the output.
    if (in.getSize() == 0) return true;
    ZeeStream &zs = *m_deflater;
    // The stream reads straight from the caller's buffer without a copy, so in must stay unchanged
    // until this call returns.
    zs.nextIn = in.getData();
    zs.availIn = in.getSize();
    bool first = true;
    for (;;) {
        zs.nextOut = m_workBuffer;
        zs.availOut = m_workBufferSize;
        bool ok;
        // The first round starts the full flush, and later rounds only continue it with an emptied
        // work buffer.
        if (first) {
            ok = zs.deflateFullFlush(log);
        } else {
            ok = zs.resumeFullFlush() == ZeeStream::FlushOk;
        }
        first = false;
        uint32_t produced = m_workBufferSize - zs.availOut;
        if (produced && !out.append(m_workBuffer, produced)) {
            log.logError("Memory allocation failed.");
            return false;
        }
        // Tested after the append, so bytes produced in a failing round still reach out.
        if (!ok) return false;
        // A chunk whose compressed form outgrows the work buffer is drained
        // over several rounds, so the chunk always ends with its full flush.
        if (!zs.fullFlushOpen) return true;
        // Reached only when another round is needed, so a piece that fits the work buffer finishes
        // without asking for an abort.
        if (progress && progress->abortCheck()) {
            log.logInfo("Deflate aborted by application (2)");
            return false;
        }
    }
}

// m_inflater must not be null, which both callers ensure. It carries the decoding state from one
// piece to the next, while the sink lasts for this call only.
bool VelbrinDeflate::decodePiece(const DataBuffer &in, DataBuffer &out, LogBase &log,
                                 ProgressMonitor *progress) {
    // An empty piece succeeds, so beginDecompress can be called with no data just to set up the
    // stream.
    if (in.getSize() == 0) return true;
    OutputDataBuffer sink(&out);
    uint32_t left = 0;
    return m_inflater->inflateBlock(in.getData(), in.getSize(), &left, sink, progress, log);
}

bool VelbrinDeflate::beginDecompress(bool zlibFraming, const DataBuffer &in, DataBuffer &out, LogBase &log,
                                     ProgressMonitor *progress) {
    delete m_inflater;
    // The old state is deleted first and the pointer takes the result directly, so a failed
    // allocation leaves null and moreDecompress reports it.
    m_inflater = new (std::nothrow) InflateState;
    if (!m_inflater) return false;
    m_inflater->state = zlibFraming ? InflateState::ZlibHeader : InflateState::BlockHeader;
    return decodePiece(in, out, log, progress);
}

bool VelbrinDeflate::moreDecompress(const DataBuffer &in, DataBuffer &out, LogBase &log,
                                    ProgressMonitor *progress) {
    if (!m_inflater) {
        log.logError("Inflator not initialized.");
        return false;
    }
    return decodePiece(in, out, log, progress);
}
