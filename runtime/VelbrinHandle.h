// Owns one open file handle and does raw file input and output with it: reads
// in pieces of at most 64 KiB, writes in pieces of at most 10,000,000 bytes,
// moves the file pointer and reports the size.
#pragma once

#include <cstdint>

#include "platform/Files.h"

class LogBase;

class VelbrinHandle {
public:
    VelbrinHandle();
    virtual ~VelbrinHandle();
    VelbrinHandle(const VelbrinHandle &) = delete;
    VelbrinHandle &operator=(const VelbrinHandle &) = delete;

    static VelbrinHandle *createNewObject();

    bool isHandleOpen() const { return m_handle != plat::kInvalidFileHandle; }
    void closeHandle();
    // Moves other's handle here (closing this one's); other then holds none.
    void takeHandle(VelbrinHandle &other);
    // Takes ownership of a raw handle.
    void setHandle(plat::FileHandle h);

    bool setFilePointerToEnd(LogBase *log);
    bool setFilePointerAbsolute(int64_t position, LogBase *log);
    bool readBytes(void *buf, uint32_t count, uint32_t *numRead, bool *endOfFile, LogBase *log);
    bool readBytesChunked(void *buf, uint32_t count, uint32_t *numRead, bool *endOfFile, LogBase *log);
    bool writeBytes(const void *bytes, int64_t count, uint64_t *numWritten, LogBase *log);
    // The size, or -1 on failure; a size that does not fit 31 bits is refused
    // (-1 and a log line) rather than wrapped.
    int32_t fileSize32(LogBase *log);
    int64_t fileSize64(LogBase *log);

private:
    plat::FileHandle m_handle;
};
