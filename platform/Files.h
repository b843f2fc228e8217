// Files and file handles with the Win32 calling conventions and numbers
// (access, share and creation modes, attributes, error codes through
// plat::lastError). Paths are Windows-form: a leading "\\?\" is stripped,
// '\' means '/', and "\\?\UNC\" server paths are refused (error 53).
// Sharing is emulated with advisory locks (flock): a handle opened with share
// mode 0 locks the file exclusively, one opened for shared reading takes a
// shared lock, and an open that cannot get its lock fails with error 32. The
// read-only attribute is the owner's write bit, checked here so that it holds
// for root too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace plat {

using FileHandle = intptr_t;
constexpr FileHandle kInvalidFileHandle = -1;

enum : uint32_t {
    kGenericRead = 0x80000000u,
    kGenericWrite = 0x40000000u,
    kFileShareRead = 1,
    kFileShareWrite = 2,
    kCreateNew = 1,
    kCreateAlways = 2,
    kOpenExisting = 3,
    kOpenAlways = 4,
    kTruncateExisting = 5,
    kFileAttributeReadonly = 0x1,
    kFileAttributeDirectory = 0x10,
    kFileAttributeNormal = 0x80,
    kInvalidFileAttributes = 0xFFFFFFFFu,
    kFileBegin = 0,
    kFileCurrent = 1,
    kFileEnd = 2,
    kInvalidSetFilePointer = 0xFFFFFFFFu,
    kInvalidFileSize = 0xFFFFFFFFu,
};

// CreateFileA takes bytes in the ANSI code page, CreateFileW UTF-16.
FileHandle createFileA(const char *path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags);
FileHandle createFileW(const char16_t *path, uint32_t access, uint32_t share, uint32_t creation,
                       uint32_t flags);
bool closeHandle(FileHandle h);
bool readFile(FileHandle h, void *buf, uint32_t count, uint32_t *numRead);
bool writeFile(FileHandle h, const void *buf, uint32_t count, uint32_t *numWritten);
// Moves by (*distanceHigh:distanceLow) from `method`; returns the new low part and
// stores the high part, or kInvalidSetFilePointer with lastError set.
uint32_t setFilePointer(FileHandle h, int32_t distanceLow, int32_t *distanceHigh, uint32_t method);
// The low part of the size (high part through sizeHigh when given).
uint32_t getFileSize(FileHandle h, uint32_t *sizeHigh);

bool deleteFileA(const char *path);
bool deleteFileW(const char16_t *path);
uint32_t getFileAttributesA(const char *path);
uint32_t getFileAttributesW(const char16_t *path);
bool setFileAttributesA(const char *path, uint32_t attributes);
bool setFileAttributesW(const char16_t *path, uint32_t attributes);

// GetFullPathName: the absolute path in buf (bufChars units with the NUL); the
// offset of the last component through filePart (-1 when the path ends in a
// separator). Returns the length written, the size needed when buf is too small,
// or 0 on failure.
uint32_t getFullPathNameA(const char *path, uint32_t bufChars, char *buf, int32_t *filePart);
uint32_t getFullPathNameW(const char16_t *path, uint32_t bufChars, char16_t *buf, int32_t *filePart);
uint32_t getCurrentDirectoryA(uint32_t bufChars, char *buf);
uint32_t getCurrentDirectoryW(uint32_t bufChars, char16_t *buf);
// $TMPDIR or /tmp, with a trailing separator.
uint32_t getTempPathA(uint32_t bufChars, char *buf);
uint32_t getTempPathW(uint32_t bufChars, char16_t *buf);

// fopen(path, "a") of a Windows-form path given in the ANSI code page; null
// when it cannot be opened.
std::FILE *fopenAppendAnsi(const char *ansiPath);
// Renames a file over another one, replacing it in one step (the C library's
// rename refuses an existing target on Windows). Paths in UTF-8.
bool moveFileReplacing(const std::string &fromUtf8, const std::string &toUtf8);

// The major version the system reports (never 4 here: no legacy family).
uint32_t osMajorVersion();

// The POSIX path that a Windows-form UTF-8 path names; false (lastError 53) for
// the refused "\\?\UNC\" form.
bool nativePathFromWindows(const char *utf8, std::string &out);

// Text conversions used by the A and W entry points.
std::string ansiToUtf8(const char *ansi);
std::string utf8ToAnsi(const std::string &utf8);
std::string utf16ToUtf8(const char16_t *p);
std::u16string utf8ToUtf16(const std::string &utf8);

}  // namespace plat
