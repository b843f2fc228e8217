// The calling thread's last system error code (Win32 numbering), set by the
// platform facilities when a system call fails, and the system's message
// text for a code.
#pragma once

#include <cstdint>

namespace plat {

// Win32 error numbers used by the platform facilities and their callers.
enum : uint32_t {
    kErrorSuccess = 0,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorNotReady = 21,
    kErrorSharingViolation = 32,
    kErrorHandleEof = 38,
    kErrorBadNetPath = 53,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorDiskFull = 112,
    kErrorInsufficientBuffer = 122,
    kErrorDirNotEmpty = 145,
    kErrorAlreadyExists = 183,
    kErrorFilenameTooLong = 206,
};

uint32_t lastError();
void setLastError(uint32_t code);

// Writes the system's message text for `code` (as the system gives it, with
// its trailing CR LF) into buf, NUL-terminated and cut to bufSize - 1 bytes.
// Returns false and writes nothing when the system has no text for the code
// or buf is null or bufSize is 0.
bool systemErrorText(uint32_t code, char *buf, uint32_t bufSize);

// The Win32 number for a C library errno value (ENOENT gives 2; callers that
// must tell a missing folder from a missing file decide that themselves).
uint32_t win32FromErrno(int err);

}  // namespace plat
