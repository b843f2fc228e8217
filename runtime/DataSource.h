// A pull source of bytes, read by the streaming algorithms. The base class reads
// nothing; memory sources, files and connections implement it.
#pragma once

#include <cstdint>

#include "compress/ZipCRC.h"

class ProgressMonitor;
class LogBase;
class Output;

class DataSource {
public:
    DataSource();
    virtual ~DataSource();

    virtual void closeSource();
    // Reads up to maxBytes into buf; false on a read error.
    virtual bool readSource(unsigned char *buf, uint32_t maxBytes, uint32_t *numRead, bool *endReached,
                            ProgressMonitor *pm, LogBase &log);
    virtual bool endOfStream();
    virtual bool seekAbsolute(int64_t position, LogBase &log);
    virtual bool seekRelative(int64_t delta, LogBase &log);
    virtual int64_t getPosition();
    virtual void rewindSource();
    // Moves to just past the next occurrence of the 4 little-endian bytes of sig.
    virtual bool scanForSignature(uint32_t sig, LogBase &log);
    // Skips bytes; running out at the end of the stream is not an error.
    virtual bool discardBytes(int64_t count, ProgressMonitor *pm, LogBase &log);

    // Reads through readSource, then counts the bytes, feeds the CRC and the tee
    // and asks the monitor whether to abort.
    bool readSourceEofPM(unsigned char *buf, uint32_t maxBytes, uint32_t *numRead, bool *endReached,
                         ProgressMonitor *pm, LogBase &log);
    bool readSourcePM(unsigned char *buf, uint32_t maxBytes, uint32_t *numRead, ProgressMonitor *pm,
                      LogBase &log);

    void closeSourceNv() { closeSource(); }
    bool endOfStreamNv() { return endOfStream(); }
    bool seekRelativeNv(int64_t delta, LogBase &log) { return seekRelative(delta, log); }

    // Running CRC-32 over what readSourceEofPM delivers while computeCrc is set;
    // the stream starts at construction (restart it with crc.beginStream()).
    uint32_t getStreamCrc() const { return crc.endStream(); }

    bool computeCrc;
    ZipCRC crc;
    // Bytes delivered by readSourceEofPM.
    uint64_t byteCount;
    // Not owned; when set, every byte read is also written to it.
    Output *tee;

private:
    DataSource(const DataSource &) = delete;
    DataSource &operator=(const DataSource &) = delete;
};
