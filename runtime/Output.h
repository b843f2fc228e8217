// A sink of bytes. Streaming code (compression, ciphers, encoders, MIME and
// PKCS#7 writers) writes to an Output so that the same algorithm can target
// memory, a file or a connection.
#pragma once

#include <cstdint>

class ProgressMonitor;
class LogBase;
class StringBuffer;
class DataBuffer;
class Output;

// Adler-32 update (RFC 1950); a fresh checksum starts from 1.
uint32_t adler32Update(uint32_t adler, const unsigned char *bytes, uint32_t count);

// Optional transformation stage in front of an Output: writeBytesPM hands it the
// bytes in pieces of at most 2048 bytes and it writes its result to the output
// with Output::writeOutput.
class OutputFilter {
public:
    virtual ~OutputFilter() {}
    virtual bool filterBytes(const unsigned char *bytes, uint32_t count, Output &dest, ProgressMonitor *pm,
                             LogBase &log) = 0;
};

class Output {
public:
    Output();
    virtual ~Output();

    // Writes the bytes; the base drops them.
    virtual bool writeOutput(const unsigned char *bytes, uint32_t count, ProgressMonitor *pm, LogBase &log);
    virtual bool seekToEnd(LogBase &log);
    virtual bool seekAbsolute(int64_t position, LogBase &log);
    virtual int64_t getPosition();
    // Discards what was written.
    virtual bool resetOutput(LogBase &log);

    // The entry points callers use: checksum, byte count, filter and abort check.
    bool writeBytesPM(const unsigned char *bytes, uint32_t count, ProgressMonitor *pm, LogBase &log);
    bool writeSbPM(const StringBuffer &sb, ProgressMonitor *pm, LogBase &log);
    bool writeDbPM(const DataBuffer &db, ProgressMonitor *pm, LogBase &log);

    // Mark a timed transfer; only the start tick is recorded (no rate reporter).
    void beginPerformanceChunk(ProgressMonitor *pm, LogBase &log);
    void endPerformanceChunk(ProgressMonitor *pm, LogBase &log);

    // Running Adler-32 of the bytes written while computeAdler is set.
    bool computeAdler;
    uint32_t adler;
    // Bytes accepted by writeBytesPM since construction.
    uint64_t byteCount;
    // Not owned; null for direct writes.
    OutputFilter *filter;
    uint32_t chunkStartTick;
};
