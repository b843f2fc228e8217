// Whole-file loading into byte strings and byte buffers, and saving byte
// buffers (members of StringBuffer and DataBuffer built on the file functions).
#include <cstdlib>
#include <cstring>

#include "charset/EncodingConvert.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "runtime/FileSys.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "runtime/VelbrinHandle.h"

// Appends the file to the text already held, so the old content survives each failure path:
// m_length changes only after a complete read. An empty file counts as success and leaves the text
// as it was.
bool StringBuffer::loadFromFile(const XString &pathIn, LogBase *log) {
    XString path;
    path.copyFromX(pathIn);
    VelbrinHandle h;
    if (!openForReadIntoHandle(h, path, nullptr, log)) return false;
    // fileSize32 refuses sizes beyond 2 GiB rather than wrapping them.
    int32_t size = h.fileSize32(log);
    if (size == 0) return true;
    if (size < 0) {
        if (log) {
            log->logData("filename", path.getAnsi());
            log->logError("Failed to get file size when loading string from file");
        }
        return false;
    }
    uint32_t oldLen = getSize();
    // The sum is made in 64 bits because two 32-bit lengths could wrap and pass the test. The 4
    // spare bytes leave room for the terminator written after the read.
    if (static_cast<uint64_t>(oldLen) + static_cast<uint64_t>(size) + 4 > 0xFFFFFFF0ull ||
        !expectNumBytes(static_cast<uint32_t>(size) + 4)) {
        if (log) {
            log->logError("Out of memory reading file into string m_buffer");
            log->logDataInt("fileSize", size);
        }
        return false;
    }
    uint32_t got = 0;
    bool eof = false;
    bool ok = h.readBytesChunked(pCharAt(oldLen), static_cast<uint32_t>(size), &got, &eof, log);
    // A read can succeed and still deliver fewer bytes than the size reported earlier, so both
    // results are tested; ok then picks which message is logged.
    if (!ok || got < static_cast<uint32_t>(size)) {
        *pCharAt(oldLen) = 0;  // the terminator back at the old end
        if (log) {
            if (ok) {
                log->logDataInt("filesize", size);
                log->logDataInt("bytes_received", static_cast<int32_t>(got));
            }
            log->logData("filename", path.getAnsi());
            log->logError(ok ? "Failed to read the entire file (3)" : "Failed to read data from file");
        }
        return false;
    }
    // Count the bytes read (the text may hold NULs) and terminate.
    m_length = oldLen + got;
    m_data[m_length] = 0;
    // Byte-order marks at the start of the whole text.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(m_data);
    if (m_length >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        // The bytes FF FE mean little-endian UTF-16 (code page 1200), FE FF big-endian (1201).
        // Conversion goes to a separate buffer because p points into m_data, which must stay
        // intact until clear().
        uint32_t from = p[0] == 0xFF ? 1200 : 1201;
        DataBuffer utf8;
        EncodingConvert conv;
        LogNull nullLog;
        conv.EncConvert(from, 65001, p, m_length, utf8, log ? *log : static_cast<LogBase &>(nullLog));
        clear();
        appendRaw(reinterpret_cast<const char *>(utf8.getData()), utf8.getSize());
    } else if (m_length > 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        // The extra 1 moves the terminator along with the text: with m_length 10, 8 bytes move, 7
        // of text and the NUL, and the length becomes 7.
        std::memmove(m_data, m_data + 3, m_length - 3 + 1);
        m_length -= 3;
    }
    return true;
}

// Replaces the buffer's content with the file. The old content is released before the file is
// opened, so a failed open leaves the buffer without it. An empty file succeeds with no block
// allocated.
bool DataBuffer::loadFileX(const XString &pathIn, LogBase &log) {
    LogContextExitor ctx(log, "loadFileX");
    XString path;
    path.copyFromX(pathIn);
    clearWithDeallocate();
    VelbrinHandle h;
    if (!openForReadIntoHandle(h, path, nullptr, &log)) {
        log.logError("Failed to open for read.");
        return false;
    }
    int64_t size = h.fileSize64(&log);
    if (size < 0) {
        log.logError("Failed to get file size.");
        return false;
    }
    if (size == 0) return true;
    // The block holds size + 32 bytes in a 32-bit capacity: refuse what would wrap.
    if (static_cast<uint64_t>(size) > 0xFFFFFFFFull - 32) {
        log.logError("Out of memory for data buffer");
        log.logDataInt64("fileSize", size);
        return false;
    }
    uint32_t n = static_cast<uint32_t>(size);
    uint8_t *block = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(n) + 32, 1));
    if (!block) {
        log.logError("Out of memory");
        log.logDataInt64("fileSize", size);
        return false;
    }
    // The buffer takes the block before the read, so the failure returns below need no free. Its
    // size is already n at that point, so after a failed or short read only the return value tells
    // that the content is incomplete.
    setOwnedDataWithCapacity(block, n, n + 32);
    uint32_t got = 0;
    bool eof = false;
    if (!h.readBytesChunked(block, n, &got, &eof, &log)) {
        log.logData("path", path.getUtf8());
        XString cwd;
        getCurrentDirectory(cwd);
        log.logData("current_dir", cwd.getUtf8());
        return false;
    }
    if (got < n) {
        log.logDataInt64("fileSize", size);
        log.logDataInt64("numBytesRead", got);
        log.logError("Failed to read the entire file (2)");
        return false;
    }
    return true;
}

// A null path becomes the empty path, and a null log is replaced by a LogNull because loadFileX
// takes its log by reference.
bool DataBuffer::loadFileUtf8(const char *pathUtf8, LogBase *log) {
    XString path;
    path.setFromUtf8(pathUtf8 ? pathUtf8 : "");
    LogNull nullLog;
    return loadFileX(path, log ? *log : static_cast<LogBase &>(nullLog));
}

bool DataBuffer::saveToFileUtf8(const char *pathUtf8, LogBase *log) const {
    return writeEntireFileUtf8(pathUtf8, getData(), getSize(), log);
}
