#include "runtime/FileSys.h"

#include <string>
#include <vector>

#include "core/StringBuffer.h"
#include "core/XString.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/SystemInfo.h"
#include "runtime/VelbrinHandle.h"
#include "runtime/WindowsVersion.h"

namespace {

const uint32_t kPathBufChars = 2048;

std::u16string u16Of(const XString &x) {
    XString tmp;
    tmp.copyFromX(x);
    const char16_t *p = tmp.getUtf16();
    return p ? std::u16string(p) : std::u16string();
}

void setU16(XString &x, const std::u16string &s) {
    x.setFromUtf16(s.c_str());
}

std::u16string slashesToBackslashes(std::u16string s) {
    for (char16_t &c : s)
        if (c == u'/') c = u'\\';
    return s;
}

// The ANSI family serves short paths that convert exactly into the ANSI code page.
bool useAnsiFamily(XString &path) {
    WindowsVersion v;
    return path.getNumChars() < 260 && (path.ensureAnsi() || v.isMajorVersion4());
}

void logLegal(LogBase *log, const char *msg, const std::u16string &before) {
    if (!log) return;
    log->logInfo(msg);
    XString x;
    setU16(x, before);
    log->logData("filename", x.getUtf8());
}

void logModified(LogBase *log, const std::u16string &after) {
    if (!log) return;
    XString x;
    setU16(x, after);
    log->logData("modifiedFilename", x.getUtf8());
}

void replaceAll(std::u16string &s, char16_t from, char16_t to, size_t start = 0) {
    for (size_t i = start; i < s.size(); ++i)
        if (s[i] == from) s[i] = to;
}

char16_t lowerAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// Length of the reserved device name at the start of `name` ("con." and the
// others, the dot included), or 0.
size_t deviceNameLength(const std::u16string &name) {
    static const char *const kFixed[] = {"con.", "clock$.", nullptr};
    auto startsWith = [&](const char *pat) {
        size_t n = 0;
        for (; pat[n]; ++n)
            if (n >= name.size() || lowerAscii(name[n]) != static_cast<char16_t>(pat[n])) return false;
        return true;
    };
    for (int i = 0; kFixed[i]; ++i)
        if (startsWith(kFixed[i])) return std::char_traits<char>::length(kFixed[i]);
    for (const char *pre : {"com", "lpt"}) {
        if (startsWith(pre) && name.size() >= 5 && name[3] >= u'0' && name[3] <= u'9' && name[4] == u'.')
            return 5;
    }
    for (const char *pat : {"prn.", "aux.", "nul."})
        if (startsWith(pat)) return 4;
    return 0;
}

uint32_t kindFromError(uint32_t err) {
    return err == plat::kErrorAccessDenied   ? kOpenErrAccessDenied
           : err == plat::kErrorPathNotFound ? kOpenErrPathNotFound
                                             : kOpenErrOther;
}

}  // namespace

void getFullPathName(const XString &path, XString &out) {
    std::u16string in = u16Of(path);
    std::vector<char16_t> buf(kPathBufChars);
    int32_t filePart = -1;
    uint32_t n = plat::getFullPathNameW(in.c_str(), kPathBufChars, buf.data(), &filePart);
    if (n == 0 || n >= kPathBufChars) {
        out.copyFromX(path);
        return;
    }
    out.setFromUtf16(buf.data());
}

void getFilenamePart(const XString &path, XString &out) {
    out.clear();
    std::u16string in = u16Of(path);
    std::vector<char16_t> buf(kPathBufChars);
    int32_t filePart = -1;
    uint32_t n = plat::getFullPathNameW(in.c_str(), kPathBufChars, buf.data(), &filePart);
    if (n > 0 && n < kPathBufChars && filePart >= 0) {
        out.setFromUtf16(buf.data() + filePart);
        return;
    }
    XString tmp;
    tmp.copyFromX(path);
    std::string s = tmp.getUtf8();
    size_t k = s.find_last_of('\\');
    if (k == std::string::npos) k = s.find_last_of('/');
    out.setFromUtf8(k == std::string::npos ? s.c_str() : s.c_str() + k + 1);
}

namespace {
// A folder from the wide function, or from the ANSI one when that fails.
void folderInto(XString &out, uint32_t (*wide)(uint32_t, char16_t *), uint32_t (*ansi)(uint32_t, char *)) {
    out.clear();
    std::vector<char16_t> buf(kPathBufChars);
    uint32_t n = wide(kPathBufChars, buf.data());
    if (n > 0 && n < kPathBufChars) {
        out.setFromUtf16(buf.data());
        return;
    }
    std::vector<char> abuf(kPathBufChars);
    n = ansi(kPathBufChars, abuf.data());
    if (n > 0 && n < kPathBufChars) out.setFromAnsi(abuf.data());
}
}  // namespace

void getCurrentDirectory(XString &out) {
    folderInto(out, plat::getCurrentDirectoryW, plat::getCurrentDirectoryA);
}

void getTempDirectory(XString &out) {
    folderInto(out, plat::getTempPathW, plat::getTempPathA);
}

void addLongPathPrefix(const XString &path, XString &out) {
    XString full;
    getFullPathName(path, full);
    std::u16string s = u16Of(full);
    if (s.compare(0, 4, u"\\\\?\\") == 0) {
        setU16(out, s);
    } else if (s.compare(0, 2, u"\\\\") == 0) {
        setU16(out, u"\\\\?\\UNC" + s.substr(1));
    } else {
        setU16(out, u"\\\\?\\" + s);
    }
}

void combineDirAndFilename(const XString &dir, const XString &path, XString &out) {
    XString name;
    getFilenamePart(path, name);
    // The component must not carry a separator of either kind, or the join
    // could leave the folder.
    std::u16string comp = u16Of(name);
    size_t k = comp.find_last_of(u"/\\");
    if (k != std::u16string::npos) comp = comp.substr(k + 1);
    std::u16string d = u16Of(dir);
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    size_t b = 0, e = d.size();
    while (b < e && blank(d[b])) ++b;
    while (e > b && blank(d[e - 1])) --e;
    d = slashesToBackslashes(d.substr(b, e - b));
    if (d.empty()) {
        setU16(out, comp);
        return;
    }
    if (d.back() != u'\\') d += u'\\';
    setU16(out, d + comp);
}

void makeLegalWindowsFilename(XString &path, bool checkDeviceNames, LogBase *log) {
    std::u16string s = u16Of(path);
    std::u16string before;

    // 1. ':' is kept only as a drive letter's (also after "\\?\").
    size_t i = s.find(u':');
    if (i != std::u16string::npos && i > 7) {
        before = s;
        replaceAll(s, u':', u'_');
        logLegal(log, "The : character is not allowed in Windows filenames.", before);
        logModified(log, s);
    } else if (i != std::u16string::npos && i >= 1 && s.find(u':', i + 1) != std::u16string::npos) {
        before = s;
        replaceAll(s, u':', u'_', i + 1);
        logLegal(log, "The : character is not allowed in Windows filenames..", before);
        logModified(log, s);
    }
    // 2. '|'
    if (s.find(u'|') != std::u16string::npos) {
        before = s;
        replaceAll(s, u'|', u'_');
        logLegal(log, "The | character is not allowed in Windows filenames.", before);
    }
    // 3. '?', except the one of a long-path prefix.
    size_t prefix = s.find(u"\\\\?");
    size_t keep = prefix == std::u16string::npos ? std::u16string::npos : prefix + 2;
    bool other = false;
    for (size_t k = 0; k < s.size(); ++k)
        if (s[k] == u'?' && k != keep) other = true;
    if (other) {
        before = s;
        for (size_t k = 0; k < s.size(); ++k)
            if (s[k] == u'?' && k != keep) s[k] = u'_';
        logLegal(log, "The ? character is not allowed in Windows filenames.", before);
    }
    // 4.-7.
    const struct {
        char16_t ch;
        const char *msg;
    } kSimple[] = {{u'*', "The asterisk character is not allowed in Windows filenames."},
                   {u'<', "The open-angle-bracket character is not allowed in Windows filenames."},
                   {u'>', "The close-angle-bracket character is not allowed in Windows filenames."},
                   {u'"', "The double-quote character is not allowed in Windows filenames."}};
    for (const auto &rule : kSimple) {
        if (s.find(rule.ch) == std::u16string::npos) continue;
        before = s;
        replaceAll(s, rule.ch, u'_');
        logLegal(log, rule.msg, before);
    }
    // 8. CR and LF go without a word.
    std::u16string noCrLf;
    for (char16_t c : s)
        if (c != u'\r' && c != u'\n') noCrLf += c;
    s.swap(noCrLf);

    // 9. Reserved device names in the last component get a '_' in front.
    if (checkDeviceNames) {
        XString tmp, last;
        setU16(tmp, s);
        getFilenamePart(tmp, last);
        std::u16string comp = u16Of(last);
        size_t n = deviceNameLength(comp);
        if (n > 0) {
            std::u16string name = comp.substr(0, n);
            std::u16string pat;
            if (s.find(u'/') != std::u16string::npos)
                pat = u"/" + name;
            else if (s.find(u'\\') != std::u16string::npos)
                pat = u"\\" + name;
            else
                pat = name;
            size_t at = s.rfind(pat);
            if (at != std::u16string::npos) s.insert(at + pat.size() - name.size(), u"_");
        }
    }
    setU16(path, s);
}

bool GetAttributes(const XString &path, uint32_t *attributes, uint32_t *winError, LogBase *log) {
    uint32_t localAttr, localErr;
    if (!attributes) attributes = &localAttr;
    if (!winError) winError = &localErr;
    *attributes = plat::kInvalidFileAttributes;
    *winError = 0;
    XString p;
    p.copyFromX(path);
    if (p.isEmpty()) {
        if (log) log->logError("GetAttributes: filename is empty");
        return false;
    }
    p.replaceChar('/', '\\');
    if (useAnsiFamily(p)) {
        *attributes = plat::getFileAttributesA(p.getAnsi());
    } else {
        XString longPath;
        addLongPathPrefix(p, longPath);
        *attributes = plat::getFileAttributesW(longPath.getUtf16());
    }
    if (*attributes == plat::kInvalidFileAttributes) *winError = plat::lastError();
    return *attributes != plat::kInvalidFileAttributes;
}

bool isDirectory(const XString &path, bool *notFound, LogBase *log) {
    uint32_t attrs = 0, err = 0;
    bool ok = GetAttributes(path, &attrs, &err, log);
    if (notFound) *notFound = !ok;
    return ok && (attrs & plat::kFileAttributeDirectory) != 0;
}

bool fileExists(const XString &path, LogBase *log) {
    if (path.isEmpty()) return false;
    uint32_t attrs = 0, err = 0;
    if (GetAttributes(path, &attrs, &err, nullptr)) return true;
    if (err == plat::kErrorFileNotFound || err == plat::kErrorPathNotFound || err == plat::kErrorNotReady) {
        if (log) log->logWindowsError(err);
        return false;
    }
    // Any other failure (access denied, for one) means something is there.
    return true;
}

bool setFileAttributesX(const XString &path, uint32_t attributes) {
    XString p;
    p.copyFromX(path);
    makeLegalWindowsFilename(p, true, nullptr);
    WindowsVersion v;
    if (v.isMajorVersion4()) return plat::setFileAttributesA(p.getAnsi(), attributes);
    if (p.isEmpty()) return plat::setFileAttributesW(u"", attributes);
    XString longPath;
    addLongPathPrefix(p, longPath);
    return plat::setFileAttributesW(longPath.getUtf16(), attributes);
}

namespace {

template <typename Ch, typename CreateFn>
VelbrinHandle *openWithRetries(const Ch *path, uint32_t access, uint32_t share, uint32_t creation,
                               uint32_t flags, uint32_t *winError, CreateFn create) {
    uint32_t localErr;
    if (!winError) winError = &localErr;
    *winError = 0;
    VelbrinHandle *h = VelbrinHandle::createNewObject();
    if (!h) return nullptr;
    // A sharing violation is often a moment's overlap with another process:
    // wait 50 ms and try again, at most three times.
    plat::FileHandle fh = create(path, access, share, creation, flags);
    for (int retries = 0;
         fh == plat::kInvalidFileHandle && plat::lastError() == plat::kErrorSharingViolation && retries < 3;
         ++retries) {
        sleepMs(50);
        fh = create(path, access, share, creation, flags);
    }
    if (fh == plat::kInvalidFileHandle) {
        *winError = plat::lastError();
        delete h;
        return nullptr;
    }
    h->setHandle(fh);
    return h;
}

}  // namespace

VelbrinHandle *openFileWin32A(const char *ansiPath, uint32_t access, uint32_t share, uint32_t creation,
                              uint32_t flags, uint32_t *winError, LogBase *log) {
    StringBuffer p;
    p.append(ansiPath ? ansiPath : "");
    p.replaceChar('/', '\\');
    uint32_t err = 0;
    VelbrinHandle *h =
        openWithRetries(p.getString(), access, share, creation, flags, &err, plat::createFileA);
    if (winError) *winError = err;
    if (!h && log) {
        log->logError("Failed to open file (2)");
        log->logData("localFilePath", p.getString());
        XString cwd;
        getCurrentDirectory(cwd);
        log->logData("currentWorkingDirectory", cwd.getUtf8());
        StringBuffer text;
        text.appendWindowsErrorText(err);
        log->logData("osErrorInfo", text.getString());
        plat::setLastError(err);
    }
    return h;
}

VelbrinHandle *openFileWin32W(const char16_t *path, uint32_t access, uint32_t share, uint32_t creation,
                              uint32_t flags, uint32_t *winError, LogBase *log) {
    std::u16string p = slashesToBackslashes(path ? std::u16string(path) : std::u16string());
    uint32_t err = 0;
    VelbrinHandle *h = openWithRetries(p.c_str(), access, share, creation, flags, &err, plat::createFileW);
    if (winError) *winError = err;
    if (!h && log) {
        log->logError("Failed to open file (3)");
        XString x;
        setU16(x, p);
        log->logData("utf8Filename", x.getUtf8());
        StringBuffer text;
        text.appendWindowsErrorText(err);
        log->logData("osErrorInfo", text.getString());
        plat::setLastError(err);
    }
    return h;
}

VelbrinHandle *openFileWin32(const XString &path, bool read, bool write, bool exclusive, uint32_t *kind,
                             LogBase *log) {
    uint32_t localKind;
    if (!kind) kind = &localKind;
    *kind = kOpenErrNone;
    XString p;
    p.copyFromX(path);
    p.replaceChar('/', '\\');
    makeLegalWindowsFilename(p, write, nullptr);
    if (p.isEmpty()) {
        if (log) log->logError("openFileWin32: file path is empty.");
        return nullptr;
    }
    uint32_t access =
        (read ? uint32_t(plat::kGenericRead) : 0u) | (write ? uint32_t(plat::kGenericWrite) : 0u);
    uint32_t share = (read && !exclusive) ? uint32_t(plat::kFileShareRead | plat::kFileShareWrite) : 0u;
    uint32_t creation = read && !write ? plat::kOpenExisting : read ? plat::kOpenAlways : plat::kCreateAlways;
    bool ansi = useAnsiFamily(p);
    XString longPath;
    if (!ansi) addLongPathPrefix(p, longPath);
    auto attempt = [&](uint32_t *err) {
        return ansi ? openFileWin32A(p.getAnsi(), access, share, creation, plat::kFileAttributeNormal, err,
                                     log)
                    : openFileWin32W(longPath.getUtf16(), access, share, creation, plat::kFileAttributeNormal,
                                     err, log);
    };
    uint32_t err = 0;
    VelbrinHandle *h = attempt(&err);
    if (!h) {
        uint32_t attrs = 0, aerr = 0;
        if (GetAttributes(p, &attrs, &aerr, nullptr) && (attrs & plat::kFileAttributeReadonly)) {
            if (setFileAttributesX(p, attrs & ~static_cast<uint32_t>(plat::kFileAttributeReadonly)))
                h = attempt(&err);
        }
    }
    if (!h) {
        *kind = kindFromError(err);
        if (log) log->logData("localWindowsFilePath", p.getUtf8());
    }
    return h;
}

VelbrinHandle *openForReadWin32(const XString &path, uint32_t *kind, LogBase *log) {
    return openFileWin32(path, true, false, false, kind, log);
}

VelbrinHandle *openForWriteWin32(const XString &path, uint32_t *kind, LogBase *log) {
    LogContextExitor ctx(log, "openForWriteWin32");
    return openFileWin32(path, false, true, false, kind, log);
}

VelbrinHandle *openForReadWriteWin32(const XString &path, bool exclusive, uint32_t *kind, LogBase *log) {
    LogContextExitor ctx(log, "openForReadWriteWin32");
    return openFileWin32(path, true, true, exclusive, kind, log);
}

namespace {
bool intoHandle(VelbrinHandle &dest, VelbrinHandle *opened) {
    if (!opened) return false;
    dest.takeHandle(*opened);
    delete opened;
    return true;
}
}  // namespace

bool openForReadIntoHandle(VelbrinHandle &h, const XString &path, uint32_t *kind, LogBase *log) {
    return intoHandle(h, openForReadWin32(path, kind, log));
}

bool openForWriteIntoHandle(VelbrinHandle &h, const XString &path, uint32_t *kind, LogBase *log) {
    return intoHandle(h, openForWriteWin32(path, kind, log));
}

bool openForReadWriteIntoHandle(VelbrinHandle &h, const XString &path, bool exclusive, uint32_t *kind,
                                LogBase *log) {
    return intoHandle(h, openForReadWriteWin32(path, exclusive, kind, log));
}

bool deleteFileWin32(const XString &path, LogBase *log) {
    XString p;
    p.copyFromX(path);
    p.replaceChar('/', '\\');
    WindowsVersion v;
    if (v.isMajorVersion4()) return plat::deleteFileA(p.getAnsi());
    if (p.getNumChars() < 261) {
        if (plat::deleteFileW(p.getUtf16())) return true;
        uint32_t err = plat::lastError();
        if (log) {
            log->logWindowsError(err);
            log->logData("failedToDeleteFilepath", p.getUtf8());
        }
        return err == plat::kErrorFileNotFound;
    }
    XString longPath;
    addLongPathPrefix(p, longPath);
    if (plat::deleteFileW(longPath.getUtf16())) return true;
    return plat::lastError() == plat::kErrorFileNotFound;
}

bool deleteFileX(const XString &path, LogBase *log) {
    return deleteFileWin32(path, log);
}

bool deleteFileUtf8(const char *pathUtf8, LogBase *log) {
    XString p;
    p.setFromUtf8(pathUtf8 ? pathUtf8 : "");
    return deleteFileX(p, log);
}

bool writeEntireFile(const XString &path, const void *bytes, uint32_t count, LogBase *log) {
    if (path.isEmpty()) return false;
    XString p;
    p.copyFromX(path);
    VelbrinHandle h;
    if (!openForWriteIntoHandle(h, p, nullptr, log)) {
        if (log) {
            log->logData("filename", p.getUtf8());
            log->logError("Failed to write complete file (7)");
        }
        return false;
    }
    if (bytes && count > 0 && !h.writeBytes(bytes, count, nullptr, log)) {
        if (log) {
            log->logData("filename", p.getUtf8());
            log->logError("Failed to write complete file (1)");
        }
        // A truncated file (a full disk) would pass for the whole one: it goes.
        h.closeHandle();
        if (!deleteFileX(p, nullptr) && log) log->logError("Failed to remove the partly written file.");
        return false;
    }
    return true;
}

bool writeEntireFileUtf8(const char *pathUtf8, const void *bytes, uint32_t count, LogBase *log) {
    XString p;
    p.setFromUtf8(pathUtf8 ? pathUtf8 : "");
    return writeEntireFile(p, bytes, count, log);
}
