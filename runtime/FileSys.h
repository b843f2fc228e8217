// The component's road to the file system: path handling with Windows rules
// ('/' becomes '\', characters Windows refuses become '_', reserved device
// names get a '_' prefix when writing, long paths take the "\\?\" prefix),
// opening with sharing-violation retries and the read-only retry, deleting,
// attributes and whole-file writes. Paths are XString values; the *Utf8 forms
// take UTF-8 text.
#pragma once

#include <cstdint>

class XString;
class LogBase;
class VelbrinHandle;

// Open error kinds returned through `kind`.
enum : uint32_t { kOpenErrNone = 0, kOpenErrAccessDenied = 1, kOpenErrPathNotFound = 2, kOpenErrOther = 3 };

void getFullPathName(const XString &path, XString &out);
void getFilenamePart(const XString &path, XString &out);
void getCurrentDirectory(XString &out);
void getTempDirectory(XString &out);
void addLongPathPrefix(const XString &path, XString &out);
// The folder (trimmed, '/' made '\') joined with the last component of path.
void combineDirAndFilename(const XString &dir, const XString &path, XString &out);
void makeLegalWindowsFilename(XString &path, bool checkDeviceNames, LogBase *log);

bool GetAttributes(const XString &path, uint32_t *attributes, uint32_t *winError, LogBase *log);
bool isDirectory(const XString &path, bool *notFound, LogBase *log);
bool fileExists(const XString &path, LogBase *log);
bool setFileAttributesX(const XString &path, uint32_t attributes);

// Each returns a new handle the caller deletes, or null.
VelbrinHandle *openFileWin32(const XString &path, bool read, bool write, bool exclusive, uint32_t *kind,
                             LogBase *log);
VelbrinHandle *openForReadWin32(const XString &path, uint32_t *kind, LogBase *log);
VelbrinHandle *openForWriteWin32(const XString &path, uint32_t *kind, LogBase *log);
VelbrinHandle *openForReadWriteWin32(const XString &path, bool exclusive, uint32_t *kind, LogBase *log);
VelbrinHandle *openFileWin32A(const char *ansiPath, uint32_t access, uint32_t share, uint32_t creation,
                              uint32_t flags, uint32_t *winError, LogBase *log);
VelbrinHandle *openFileWin32W(const char16_t *path, uint32_t access, uint32_t share, uint32_t creation,
                              uint32_t flags, uint32_t *winError, LogBase *log);
bool openForReadIntoHandle(VelbrinHandle &h, const XString &path, uint32_t *kind, LogBase *log);
bool openForWriteIntoHandle(VelbrinHandle &h, const XString &path, uint32_t *kind, LogBase *log);
bool openForReadWriteIntoHandle(VelbrinHandle &h, const XString &path, bool exclusive, uint32_t *kind,
                                LogBase *log);

bool deleteFileWin32(const XString &path, LogBase *log);
bool deleteFileX(const XString &path, LogBase *log);
bool deleteFileUtf8(const char *pathUtf8, LogBase *log);
bool writeEntireFile(const XString &path, const void *bytes, uint32_t count, LogBase *log);
bool writeEntireFileUtf8(const char *pathUtf8, const void *bytes, uint32_t count, LogBase *log);
