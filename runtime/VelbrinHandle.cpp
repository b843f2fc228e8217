#include "runtime/VelbrinHandle.h"

#include <new>

#include "core/StringBuffer.h"
#include "platform/LastError.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {
void logLastErrorText(LogBase *log) {
    if (!log) return;
    StringBuffer sb;
    sb.appendLastWindowsError();
    log->logError(sb.getString());
}
}  // namespace

VelbrinHandle::VelbrinHandle() : m_handle(plat::kInvalidFileHandle) {}

VelbrinHandle::~VelbrinHandle() {
    closeHandle();
}

VelbrinHandle *VelbrinHandle::createNewObject() {
    return new (std::nothrow) VelbrinHandle();
}

void VelbrinHandle::closeHandle() {
    if (m_handle != plat::kInvalidFileHandle) plat::closeHandle(m_handle);
    m_handle = plat::kInvalidFileHandle;
}

void VelbrinHandle::takeHandle(VelbrinHandle &other) {
    if (&other == this) return;
    closeHandle();
    m_handle = other.m_handle;
    other.m_handle = plat::kInvalidFileHandle;
}

void VelbrinHandle::setHandle(plat::FileHandle h) {
    if (h == m_handle) return;
    closeHandle();
    m_handle = h;
}

bool VelbrinHandle::setFilePointerToEnd(LogBase *log) {
    if (!isHandleOpen()) return false;
    int32_t high = 0;
    uint32_t r = plat::setFilePointer(m_handle, 0, &high, plat::kFileEnd);
    if (r == plat::kInvalidSetFilePointer && plat::lastError() != 0) {
        uint32_t err = plat::lastError();
        if (log) {
            log->logError("Failed to SetFilePointer to end of file.");
            log->logWindowsError(err);
        }
        return false;
    }
    return true;
}

bool VelbrinHandle::setFilePointerAbsolute(int64_t position, LogBase *log) {
    if (!isHandleOpen()) return false;
    int32_t high = static_cast<int32_t>(static_cast<uint64_t>(position) >> 32);
    uint32_t r = plat::setFilePointer(m_handle, static_cast<int32_t>(static_cast<uint32_t>(position)), &high,
                                      plat::kFileBegin);
    if (r == plat::kInvalidSetFilePointer && plat::lastError() != 0) {
        if (log) {
            log->logLastWindowsError();
            log->logError("Failed to SetFilePointer to absolute file position");
            log->logDataInt64("position", position);
        }
        return false;
    }
    return true;
}

bool VelbrinHandle::readBytes(void *buf, uint32_t count, uint32_t *numRead, bool *endOfFile, LogBase *log) {
    uint32_t localRead = 0;
    bool localEof = false;
    if (!numRead) numRead = &localRead;
    if (!endOfFile) endOfFile = &localEof;
    *numRead = 0;
    *endOfFile = false;
    if (!isHandleOpen()) {
        if (log) log->logError("No file is open.");
        return false;
    }
    if (!buf || count == 0) {
        if (log) log->logError("NULL buf or bufSize");
        return false;
    }
    if (!plat::readFile(m_handle, buf, count, numRead)) {
        uint32_t err = plat::lastError();
        if (err == plat::kErrorHandleEof) {
            *endOfFile = true;
            return true;
        }
        if (log) log->logWindowsError(err);
        return false;
    }
    if (*numRead == 0) *endOfFile = true;
    return true;
}

bool VelbrinHandle::readBytesChunked(void *buf, uint32_t count, uint32_t *numRead, bool *endOfFile,
                                     LogBase *log) {
    uint32_t localRead = 0;
    bool localEof = false;
    if (!numRead) numRead = &localRead;
    if (!endOfFile) endOfFile = &localEof;
    *numRead = 0;
    *endOfFile = false;
    if (!buf) {
        if (log) log->logError("NULL buf pointer.");
        return false;
    }
    unsigned char *p = static_cast<unsigned char *>(buf);
    uint32_t remaining = count;
    while (remaining > 0) {
        uint32_t piece = remaining < 65536 ? remaining : 65536;
        uint32_t got = 0;
        bool eof = false;
        if (!readBytes(p, piece, &got, &eof, log)) return false;
        *numRead += got;
        remaining -= got;
        p += got;
        if (eof) {
            *endOfFile = true;
            return true;
        }
    }
    return true;
}

bool VelbrinHandle::writeBytes(const void *bytes, int64_t count, uint64_t *numWritten, LogBase *log) {
    if (!isHandleOpen()) {
        if (log) log->logError("Failed to write because file is not open.");
        return false;
    }
    if (numWritten) *numWritten = 0;
    if (count <= 0) return true;
    if (!bytes) return false;
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    while (count > 0) {
        uint32_t piece = count < 10000000 ? static_cast<uint32_t>(count) : 10000000u;
        uint32_t done = 0;
        bool ok = plat::writeFile(m_handle, p, piece, &done);
        if (numWritten) *numWritten += done;
        if (!ok || done != piece) {
            if (log) {
                LogContextExitor ctx(log, "WriteFileError");
                log->logLastWindowsError();
            }
            return false;
        }
        p += piece;
        count -= piece;
    }
    return true;
}

int32_t VelbrinHandle::fileSize32(LogBase *log) {
    if (!isHandleOpen()) return -1;
    uint32_t high = 0;
    uint32_t low = plat::getFileSize(m_handle, &high);
    bool failed = low == plat::kInvalidFileSize && plat::lastError() != 0;
    // A size that a signed 32-bit result cannot hold is refused, never wrapped.
    if (!failed && (high != 0 || low > 0x7FFFFFFFu)) {
        if (log) log->logError("Failed to get file size (32)");
        return -1;
    }
    if (failed) {
        logLastErrorText(log);
        if (log) log->logError("Failed to get file size (32)");
        return -1;
    }
    return static_cast<int32_t>(low);
}

int64_t VelbrinHandle::fileSize64(LogBase *log) {
    if (!isHandleOpen()) return -1;
    uint32_t high = 0;
    uint32_t low = plat::getFileSize(m_handle, &high);
    if (low == plat::kInvalidFileSize && plat::lastError() != 0) {
        logLastErrorText(log);
        if (log) log->logError("Failed to get file size (64)");
        return -1;
    }
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}
