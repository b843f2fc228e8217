// The one entry point for DEFLATE compression and decompression: whole-stream
// operations between sources, outputs and buffers (raw, or framed as zlib with
// header 78 9C and a big-endian Adler-32 trailer), and the incremental pairs
// that keep one stream open per direction of a connection (each compressed
// chunk ends on a full flush).
#pragma once

#include <cstdint>

class DataBuffer;
class DataSource;
class Output;
class ProgressMonitor;
class LogBase;
class ZeeStream;
class InflateState;

class VelbrinDeflate {
public:
    VelbrinDeflate();
    virtual ~VelbrinDeflate();

    static bool deflateFromSource(bool zlibFraming, DataSource &source, Output &out, int level,
                                  ProgressMonitor *progress, LogBase &log);
    static bool inflateFromSource(bool zlibFraming, DataSource &source, Output &out, bool deflate64,
                                  ProgressMonitor *progress, LogBase &log);
    // Appends the compressed or decompressed bytes of `in` to `out`.
    static bool deflateDb(bool zlibFraming, const DataBuffer &in, DataBuffer &out, int level,
                          ProgressMonitor *progress, LogBase &log);
    // The same with a flag that the compressor does not read.
    static bool deflateDb(bool zlibFraming, const DataBuffer &in, DataBuffer &out, uint32_t level,
                          bool unused, ProgressMonitor *progress, LogBase &log);
    static bool inflateDb(bool zlibFraming, const DataBuffer &in, DataBuffer &out, bool deflate64,
                          ProgressMonitor *progress, LogBase &log);

    // Starts a zlib stream: appends 78 9C to out.
    bool beginCompress(DataBuffer &out, LogBase &log);
    // Compresses all of `in` with a full flush and appends the bytes to out.
    bool moreCompress(const DataBuffer &in, DataBuffer &out, LogBase &log, ProgressMonitor *progress);
    // Starts a new decoder and decodes `in` as its first piece.
    bool beginDecompress(bool zlibFraming, const DataBuffer &in, DataBuffer &out, LogBase &log,
                         ProgressMonitor *progress);
    bool moreDecompress(const DataBuffer &in, DataBuffer &out, LogBase &log, ProgressMonitor *progress);

    static constexpr uint32_t kWorkBufferSize = 60000;

private:
    VelbrinDeflate(const VelbrinDeflate &) = delete;
    VelbrinDeflate &operator=(const VelbrinDeflate &) = delete;
    bool decodePiece(const DataBuffer &in, DataBuffer &out, LogBase &log, ProgressMonitor *progress);

    int m_level;
    ZeeStream *m_deflater;
    InflateState *m_inflater;
    uint8_t *m_workBuffer;
    uint32_t m_workBufferSize;
};
