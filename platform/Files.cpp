#include "platform/Files.h"

#include <errno.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <vector>

#include "platform/CodePages.h"
#include "platform/LastError.h"

namespace plat {

namespace {

// Windows-1252 0x80..0x9F; 0 marks the five unassigned bytes, kept as C1 controls.
const uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void appendUtf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 sequence at s[i]; malformed bytes give U+FFFD and advance one.
uint32_t nextUtf8(const std::string &s, size_t &i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (t & 0x3F);
    }
    i += len;
    return c;
}

bool isSep(char c) {
    return c == '/' || c == '\\';
}

#ifdef _WIN32
// The system's own file calls, on the path in UTF-16; they set the last
// error the callers read.
const wchar_t *wide(const std::u16string &w) {
    return reinterpret_cast<const wchar_t *>(w.c_str());
}

void takeSystemError() {
    setLastError(static_cast<uint32_t>(GetLastError()));
}

FileHandle openUtf8(const std::string &winPath, uint32_t access, uint32_t share, uint32_t creation) {
    if (winPath.empty()) {
        setLastError(kErrorPathNotFound);
        return kInvalidFileHandle;
    }
    std::u16string w = utf8ToUtf16(winPath);
    HANDLE h = ::CreateFileW(wide(w), access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    takeSystemError();
    if (h == INVALID_HANDLE_VALUE) return kInvalidFileHandle;
    return reinterpret_cast<FileHandle>(h);
}

bool deleteUtf8(const std::string &winPath) {
    std::u16string w = utf8ToUtf16(winPath);
    bool ok = ::DeleteFileW(wide(w)) != 0;
    if (ok)
        setLastError(kErrorSuccess);
    else
        takeSystemError();
    return ok;
}

uint32_t attributesUtf8(const std::string &winPath) {
    if (winPath.empty()) {
        setLastError(kErrorPathNotFound);
        return kInvalidFileAttributes;
    }
    std::u16string w = utf8ToUtf16(winPath);
    DWORD a = ::GetFileAttributesW(wide(w));
    if (a == INVALID_FILE_ATTRIBUTES)
        takeSystemError();
    else
        setLastError(kErrorSuccess);
    return a;
}

bool setAttributesUtf8(const std::string &winPath, uint32_t attributes) {
    std::u16string w = utf8ToUtf16(winPath);
    bool ok = ::SetFileAttributesW(wide(w), attributes) != 0;
    if (ok)
        setLastError(kErrorSuccess);
    else
        takeSystemError();
    return ok;
}

std::string currentDir() {
    DWORD n = ::GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return std::string();
    std::u16string w(n, u'\0');
    DWORD got = ::GetCurrentDirectoryW(n, reinterpret_cast<wchar_t *>(&w[0]));
    if (got == 0 || got >= n) return std::string();
    w.resize(got);
    return utf16ToUtf8(w.c_str());
}

#else
// errno of a failed path operation as a Win32 code: a missing file in an
// existing folder is 2, a missing folder 3.
uint32_t pathError(int err, const std::string &native) {
    if (err == ENOENT) {
        size_t slash = native.find_last_of('/');
        std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
        struct stat st;
        if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kErrorFileNotFound;
        return kErrorPathNotFound;
    }
    if (err == ENOTDIR) return kErrorPathNotFound;
    if (err == EISDIR) return kErrorAccessDenied;
    if (err == EWOULDBLOCK) return kErrorSharingViolation;
    return win32FromErrno(err);
}

FileHandle openUtf8(const std::string &winPath, uint32_t access, uint32_t share, uint32_t creation) {
    std::string p;
    if (!nativePathFromWindows(winPath.c_str(), p)) return kInvalidFileHandle;
    if (p.empty()) {
        setLastError(kErrorPathNotFound);
        return kInvalidFileHandle;
    }
    bool rd = (access & kGenericRead) != 0;
    bool wr = (access & kGenericWrite) != 0;
    int oflags = O_CLOEXEC | (rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY);
    switch (creation) {
        case kCreateNew:
            oflags |= O_CREAT | O_EXCL;
            break;
        case kCreateAlways:
        case kOpenAlways:
            oflags |= O_CREAT;
            break;
        case kOpenExisting:
        case kTruncateExisting:
            break;
        default:
            setLastError(kErrorInvalidParameter);
            return kInvalidFileHandle;
    }
    struct stat st;
    bool existed = ::stat(p.c_str(), &st) == 0;
    if (existed) {
        if (S_ISDIR(st.st_mode)) {
            setLastError(kErrorAccessDenied);
            return kInvalidFileHandle;
        }
        // The read-only attribute refuses writing even to root.
        if (wr && !(st.st_mode & S_IWUSR)) {
            setLastError(kErrorAccessDenied);
            return kInvalidFileHandle;
        }
    }
    int fd;
    do {
        fd = ::open(p.c_str(), oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        setLastError(err == EEXIST ? kErrorFileExists : pathError(err, p));
        return kInvalidFileHandle;
    }
    int lockOp = (share == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc;
    do {
        rc = ::flock(fd, lockOp);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        setLastError(err == EWOULDBLOCK ? kErrorSharingViolation : win32FromErrno(err));
        return kInvalidFileHandle;
    }
    // Truncate only once the lock is held, so a refused open never destroys data.
    if (creation == kCreateAlways || creation == kTruncateExisting) {
        if (::ftruncate(fd, 0) != 0) {
            int err = errno;
            ::close(fd);
            setLastError(win32FromErrno(err));
            return kInvalidFileHandle;
        }
    }
    setLastError(existed && (creation == kCreateAlways || creation == kOpenAlways) ? kErrorAlreadyExists
                                                                                   : kErrorSuccess);
    return static_cast<FileHandle>(fd);
}

bool deleteUtf8(const std::string &winPath) {
    std::string p;
    if (!nativePathFromWindows(winPath.c_str(), p)) return false;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
        setLastError(pathError(errno, p));
        return false;
    }
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))) {
        setLastError(kErrorAccessDenied);
        return false;
    }
    if (::unlink(p.c_str()) != 0) {
        setLastError(pathError(errno, p));
        return false;
    }
    setLastError(kErrorSuccess);
    return true;
}

uint32_t attributesUtf8(const std::string &winPath) {
    std::string p;
    if (!nativePathFromWindows(winPath.c_str(), p)) return kInvalidFileAttributes;
    struct stat st;
    if (p.empty() || ::stat(p.c_str(), &st) != 0) {
        setLastError(p.empty() ? kErrorPathNotFound : pathError(errno, p));
        return kInvalidFileAttributes;
    }
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= kFileAttributeDirectory;
    if (!(st.st_mode & S_IWUSR)) a |= kFileAttributeReadonly;
    setLastError(kErrorSuccess);
    return a ? a : kFileAttributeNormal;
}

bool setAttributesUtf8(const std::string &winPath, uint32_t attributes) {
    std::string p;
    if (!nativePathFromWindows(winPath.c_str(), p)) return false;
    struct stat st;
    if (p.empty() || ::stat(p.c_str(), &st) != 0) {
        setLastError(p.empty() ? kErrorPathNotFound : pathError(errno, p));
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    if (attributes & kFileAttributeReadonly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    if (::chmod(p.c_str(), mode) != 0) {
        setLastError(pathError(errno, p));
        return false;
    }
    setLastError(kErrorSuccess);
    return true;
}

std::string currentDir() {
    std::vector<char> buf(4096);
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

// Only the POSIX path reckoning needs it; Windows asks the system.
bool isAbsoluteWin(const std::string &p) {
    if (!p.empty() && isSep(p[0])) return true;
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

#endif

// Absolute form with "." and ".." resolved lexically; the separator style of
// the path is kept ('/' unless the path uses only '\').
std::string fullPathUtf8(const std::string &path) {
#ifdef _WIN32
    // The system's own rules (drives, UNC names, devices).
    std::u16string w = utf8ToUtf16(path);
    DWORD n = ::GetFullPathNameW(wide(w), 0, nullptr, nullptr);
    if (n == 0) return std::string();
    std::u16string out(n, u'\0');
    DWORD got = ::GetFullPathNameW(wide(w), n, reinterpret_cast<wchar_t *>(&out[0]), nullptr);
    if (got == 0 || got >= n) return std::string();
    out.resize(got);
    return utf16ToUtf8(out.c_str());
#else
    if (path.compare(0, 4, "\\\\?\\") == 0) return path;
    bool backslashOnly = path.find('\\') != std::string::npos && path.find('/') == std::string::npos;
    std::string full = path;
    if (!isAbsoluteWin(path)) {
        std::string cwd = currentDir();
        if (cwd.empty()) return std::string();
        full = cwd + "/" + path;
        backslashOnly = false;
    }
    char sep = backslashOnly ? '\\' : '/';
    // Keep the root: "/", "\\server", "C:" and a drive's separator.
    size_t rootLen = 0;
    if (full.size() >= 2 && isSep(full[0]) && isSep(full[1])) {
        rootLen = 2;
    } else if (!full.empty() && isSep(full[0])) {
        rootLen = 1;
    } else if (full.size() >= 2 && full[1] == ':') {
        rootLen = full.size() >= 3 && isSep(full[2]) ? 3 : 2;
    }
    std::string root = full.substr(0, rootLen);
    for (char &c : root)
        if (isSep(c)) c = sep;
    std::vector<std::string> parts;
    size_t i = rootLen;
    bool trailingSep = !full.empty() && isSep(full.back()) && full.size() > rootLen;
    while (i <= full.size()) {
        size_t j = i;
        while (j < full.size() && !isSep(full[j])) ++j;
        std::string part = full.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = root;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += sep;
        out += parts[k];
    }
    if (trailingSep && !parts.empty()) out += sep;
    return out;
#endif
}

template <typename Ch>
uint32_t copyOut(const std::basic_string<Ch> &s, uint32_t bufChars, Ch *buf) {
    if (s.empty()) return 0;
    if (!buf || bufChars < s.size() + 1) return static_cast<uint32_t>(s.size() + 1);
    std::memcpy(buf, s.data(), s.size() * sizeof(Ch));
    buf[s.size()] = 0;
    return static_cast<uint32_t>(s.size());
}

}  // namespace

bool nativePathFromWindows(const char *utf8, std::string &out) {
    std::string s = utf8 ? utf8 : "";
    if (s.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        setLastError(kErrorBadNetPath);
        return false;
    }
    if (s.compare(0, 4, "\\\\?\\") == 0) s.erase(0, 4);
    for (char &c : s)
        if (c == '\\') c = '/';
    out.swap(s);
    return true;
}

std::string ansiToUtf8(const char *ansi) {
    std::string out;
    if (!ansi) return out;
    uint32_t cp = ansiCodePage();
    if (cp == 65001) return std::string(ansi);
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(ansi); *p; ++p) {
        uint32_t c = *p;
        if (cp == 1252 && c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80]) c = kCp1252High[c - 0x80];
        appendUtf8(out, c);
    }
    return out;
}

std::string utf8ToAnsi(const std::string &utf8) {
    uint32_t cp = ansiCodePage();
    if (cp == 65001) return utf8;
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t c = nextUtf8(utf8, i);
        if (c < 0x80 || (c >= 0xA0 && c < 0x100) || (cp != 1252 && c < 0x100)) {
            out += static_cast<char>(c);
            continue;
        }
        char mapped = '?';
        if (cp == 1252)
            for (int k = 0; k < 32; ++k)
                if (kCp1252High[k] == c) mapped = static_cast<char>(0x80 + k);
        out += mapped;
    }
    return out;
}

std::string utf16ToUtf8(const char16_t *p) {
    std::string out;
    if (!p) return out;
    for (; *p; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string utf8ToUtf16(const std::string &utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t c = nextUtf8(utf8, i);
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

FileHandle createFileA(const char *path, uint32_t access, uint32_t share, uint32_t creation, uint32_t) {
    return openUtf8(ansiToUtf8(path), access, share, creation);
}

FileHandle createFileW(const char16_t *path, uint32_t access, uint32_t share, uint32_t creation, uint32_t) {
    return openUtf8(utf16ToUtf8(path), access, share, creation);
}

#ifdef _WIN32
bool closeHandle(FileHandle h) {
    if (h == kInvalidFileHandle) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    return ::CloseHandle(reinterpret_cast<HANDLE>(h)) != 0;
}

bool readFile(FileHandle h, void *buf, uint32_t count, uint32_t *numRead) {
    if (numRead) *numRead = 0;
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(h), buf, count, &got, nullptr)) {
        takeSystemError();
        return false;
    }
    if (numRead) *numRead = got;
    return true;
}

bool writeFile(FileHandle h, const void *buf, uint32_t count, uint32_t *numWritten) {
    if (numWritten) *numWritten = 0;
    const char *p = static_cast<const char *>(buf);
    uint32_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!::WriteFile(reinterpret_cast<HANDLE>(h), p + done, count - done, &n, nullptr)) {
            takeSystemError();
            if (numWritten) *numWritten = done;
            return false;
        }
        done += n;
    }
    if (numWritten) *numWritten = done;
    return true;
}

uint32_t setFilePointer(FileHandle h, int32_t distanceLow, int32_t *distanceHigh, uint32_t method) {
    LONG high = distanceHigh ? *distanceHigh : 0;
    DWORD pos =
        ::SetFilePointer(reinterpret_cast<HANDLE>(h), distanceLow, distanceHigh ? &high : nullptr, method);
    uint32_t err = pos == INVALID_SET_FILE_POINTER ? static_cast<uint32_t>(GetLastError()) : 0;
    setLastError(err);
    if (pos == INVALID_SET_FILE_POINTER && err != 0) return kInvalidSetFilePointer;
    if (distanceHigh) *distanceHigh = high;
    return pos;
}

uint32_t getFileSize(FileHandle h, uint32_t *sizeHigh) {
    DWORD high = 0;
    DWORD low = ::GetFileSize(reinterpret_cast<HANDLE>(h), &high);
    uint32_t err = low == INVALID_FILE_SIZE ? static_cast<uint32_t>(GetLastError()) : 0;
    setLastError(err);
    if (low == INVALID_FILE_SIZE && err != 0) return kInvalidFileSize;
    if (sizeHigh) *sizeHigh = high;
    return low;
}

#else
bool closeHandle(FileHandle h) {
    if (h < 0) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    // Closing the descriptor releases its flock.
    return ::close(static_cast<int>(h)) == 0;
}

bool readFile(FileHandle h, void *buf, uint32_t count, uint32_t *numRead) {
    if (numRead) *numRead = 0;
    if (h < 0) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    ssize_t n;
    do {
        n = ::read(static_cast<int>(h), buf, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        setLastError(win32FromErrno(errno));
        return false;
    }
    if (numRead) *numRead = static_cast<uint32_t>(n);
    return true;
}

bool writeFile(FileHandle h, const void *buf, uint32_t count, uint32_t *numWritten) {
    if (numWritten) *numWritten = 0;
    if (h < 0) {
        setLastError(kErrorInvalidHandle);
        return false;
    }
    const char *p = static_cast<const char *>(buf);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(static_cast<int>(h), p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            setLastError(errno == ENOSPC ? kErrorDiskFull : win32FromErrno(errno));
            if (numWritten) *numWritten = done;
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    if (numWritten) *numWritten = done;
    return true;
}

uint32_t setFilePointer(FileHandle h, int32_t distanceLow, int32_t *distanceHigh, uint32_t method) {
    if (h < 0) {
        setLastError(kErrorInvalidHandle);
        return kInvalidSetFilePointer;
    }
    int64_t dist =
        distanceHigh
            ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                   static_cast<uint32_t>(distanceLow))
            : static_cast<int64_t>(distanceLow);
    int whence = method == kFileBegin ? SEEK_SET : method == kFileCurrent ? SEEK_CUR : SEEK_END;
    if (method > kFileEnd) {
        setLastError(kErrorInvalidParameter);
        return kInvalidSetFilePointer;
    }
    off_t pos = ::lseek(static_cast<int>(h), static_cast<off_t>(dist), whence);
    if (pos < 0) {
        setLastError(errno == EINVAL ? 131u /* ERROR_NEGATIVE_SEEK */ : win32FromErrno(errno));
        return kInvalidSetFilePointer;
    }
    setLastError(kErrorSuccess);
    if (distanceHigh) *distanceHigh = static_cast<int32_t>(static_cast<uint64_t>(pos) >> 32);
    return static_cast<uint32_t>(pos);
}

uint32_t getFileSize(FileHandle h, uint32_t *sizeHigh) {
    struct stat st;
    if (h < 0 || ::fstat(static_cast<int>(h), &st) != 0) {
        setLastError(h < 0 ? kErrorInvalidHandle : win32FromErrno(errno));
        return kInvalidFileSize;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (sizeHigh) *sizeHigh = static_cast<uint32_t>(size >> 32);
    setLastError(kErrorSuccess);
    return static_cast<uint32_t>(size);
}

#endif

bool deleteFileA(const char *path) {
    return deleteUtf8(ansiToUtf8(path));
}
bool deleteFileW(const char16_t *path) {
    return deleteUtf8(utf16ToUtf8(path));
}
uint32_t getFileAttributesA(const char *path) {
    return attributesUtf8(ansiToUtf8(path));
}
uint32_t getFileAttributesW(const char16_t *path) {
    return attributesUtf8(utf16ToUtf8(path));
}
bool setFileAttributesA(const char *path, uint32_t a) {
    return setAttributesUtf8(ansiToUtf8(path), a);
}
bool setFileAttributesW(const char16_t *path, uint32_t a) {
    return setAttributesUtf8(utf16ToUtf8(path), a);
}

uint32_t getFullPathNameA(const char *path, uint32_t bufChars, char *buf, int32_t *filePart) {
    if (filePart) *filePart = -1;
    std::string full = utf8ToAnsi(fullPathUtf8(ansiToUtf8(path)));
    if (full.empty()) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    uint32_t n = copyOut(full, bufChars, buf);
    if (n == full.size() && filePart && !isSep(full.back())) {
        size_t k = full.find_last_of("/\\");
        *filePart = k == std::string::npos ? 0 : static_cast<int32_t>(k + 1);
    }
    return n;
}

uint32_t getFullPathNameW(const char16_t *path, uint32_t bufChars, char16_t *buf, int32_t *filePart) {
    if (filePart) *filePart = -1;
    std::u16string full = utf8ToUtf16(fullPathUtf8(utf16ToUtf8(path)));
    if (full.empty()) {
        setLastError(kErrorInvalidParameter);
        return 0;
    }
    uint32_t n = copyOut(full, bufChars, buf);
    if (n == full.size() && filePart && full.back() != u'/' && full.back() != u'\\') {
        size_t k = full.find_last_of(u"/\\");
        *filePart = k == std::u16string::npos ? 0 : static_cast<int32_t>(k + 1);
    }
    return n;
}

uint32_t getCurrentDirectoryA(uint32_t bufChars, char *buf) {
    return copyOut(utf8ToAnsi(currentDir()), bufChars, buf);
}
uint32_t getCurrentDirectoryW(uint32_t bufChars, char16_t *buf) {
    return copyOut(utf8ToUtf16(currentDir()), bufChars, buf);
}

static std::string tempDir() {
#ifdef _WIN32
    wchar_t buf[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    std::u16string w(reinterpret_cast<const char16_t *>(buf), n <= MAX_PATH + 1 ? n : 0);
    std::string d = utf16ToUtf8(w.c_str());
    if (d.empty()) d = "C:\\";
#else
    const char *t = ::getenv("TMPDIR");
    std::string d = t && *t ? t : "/tmp";
#endif
    if (!isSep(d.back())) d += '/';
    return d;
}

uint32_t getTempPathA(uint32_t bufChars, char *buf) {
    return copyOut(utf8ToAnsi(tempDir()), bufChars, buf);
}
uint32_t getTempPathW(uint32_t bufChars, char16_t *buf) {
    return copyOut(utf8ToUtf16(tempDir()), bufChars, buf);
}

std::FILE *fopenAppendAnsi(const char *ansiPath) {
    std::string p;
    if (!ansiPath || !nativePathFromWindows(ansiToUtf8(ansiPath).c_str(), p) || p.empty()) return nullptr;
#ifdef _WIN32
    std::u16string w = utf8ToUtf16(ansiToUtf8(ansiPath));
    // Binary, so that the lines keep the line ends they were written with.
    return ::_wfopen(reinterpret_cast<const wchar_t *>(w.c_str()), L"ab");
#else
    return std::fopen(p.c_str(), "a");
#endif
}

bool moveFileReplacing(const std::string &fromUtf8, const std::string &toUtf8) {
#ifdef _WIN32
    std::u16string from = utf8ToUtf16(fromUtf8), to = utf8ToUtf16(toUtf8);
    return ::MoveFileExW(reinterpret_cast<const wchar_t *>(from.c_str()),
                         reinterpret_cast<const wchar_t *>(to.c_str()), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(fromUtf8.c_str(), toUtf8.c_str()) == 0;
#endif
}

uint32_t osMajorVersion() {
    return 10;
}

}  // namespace plat
