// Paths with Windows rules, opening with retries, the read-only rule, file
// handles and whole-file loading and saving, on the POSIX stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "platform/CodePages.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "runtime/FileSys.h"
#include "runtime/Logger.h"
#include "runtime/VelbrinHandle.h"
#include "tests/support/Oracle.h"
#include "tests/support/SmallDisk.h"

namespace {

// A UTF-8 path as a temporary XString argument.
struct X {
    XString x;
    explicit X(const std::string &s) { x.setFromUtf8(s.c_str()); }
    operator const XString &() const { return x; }
};

std::string U(XString &x) {
    return x.getUtf8();
}

std::string logText(Logger &log) {
    StringBuffer sb;
    log.getLastErrorText(sb);
    return sb.getString();
}

void writeRaw(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

std::string readRaw(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

size_t count(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

void sparseFile(const std::string &path, uint64_t size) {
    testsupport::OracleResult r =
        testsupport::runPython("import sys\nwith open(sys.argv[1] if len(sys.argv) > 1 else '" + path +
                               "', 'wb') as f: f.truncate(" + std::to_string(size) + ")\n");
    ASSERT_EQ(r.exitCode, 0);
}

}  // namespace

TEST(Files, MakeLegalWindowsFilenameTable) {
    struct Case {
        const char *in;
        bool devices;
        const char *out;
        size_t infoLines;
    } cases[] = {
        {"C:\\temp\\a:b?c.txt", false, "C:\\temp\\a_b_c.txt", 2},
        {"\\\\?\\C:\\x\\f?.txt", false, "\\\\?\\C:\\x\\f_.txt", 1},
        {"abc:def", false, "abc:def", 0},
        {":abc", false, ":abc", 0},
        {"\\\\srv\\share\\a:b", false, "\\\\srv\\share\\a_b", 1},
        {"C:\\a:b:c", false, "C:\\a_b_c", 1},
        {"a|b*c<d>e\"f", false, "a_b_c_d_e_f", 5},
        {"line\r\nbreak", false, "linebreak", 0},
        {"C:\\dir\\con.txt", true, "C:\\dir\\_con.txt", 0},
        {"C:\\dir\\COM1.log", true, "C:\\dir\\_COM1.log", 0},
        {"C:\\dir\\com0.txt", true, "C:\\dir\\_com0.txt", 0},
        {"nul.dat", true, "_nul.dat", 0},
        {"/tmp/x/Clock$.a", true, "/tmp/x/_Clock$.a", 0},
        {"C:\\dir\\console.txt", true, "C:\\dir\\console.txt", 0},
        {"C:\\dir\\con", true, "C:\\dir\\con", 0},
        {"C:\\dir\\con.txt", false, "C:\\dir\\con.txt", 0},
    };
    for (const Case &c : cases) {
        Logger log;
        XString p;
        p.setFromUtf8(c.in);
        makeLegalWindowsFilename(p, c.devices, &log);
        EXPECT_EQ(U(p), c.out) << c.in;
        std::string t = logText(log);
        EXPECT_EQ(count(t, "not allowed in Windows filenames"), c.infoLines) << c.in << "\n" << t;
        if (c.infoLines) {
            EXPECT_NE(t.find(std::string("filename: ") + c.in), std::string::npos) << t;
        }
    }
    Logger log;
    XString p;
    p.setFromUtf8("C:\\temp\\a:b");
    makeLegalWindowsFilename(p, false, &log);
    EXPECT_NE(logText(log).find("modifiedFilename: C:\\temp\\a_b"), std::string::npos);
    makeLegalWindowsFilename(p, false, nullptr);  // no log: fine
}

TEST(Files, PathComponentsAndJoins) {
    struct Join {
        const char *dir, *path, *out;
    } joins[] = {
        {" C:/out ", "x/y/report.pdf", "C:\\out\\report.pdf"},
        {"C:\\out\\", "a.txt", "C:\\out\\a.txt"},
        {"", "dir/a.txt", "a.txt"},
        // The last component only, whichever separator: nothing climbs out.
        {"/tmp/in", "..\\..\\etc\\passwd", "\\tmp\\in\\passwd"},
        {"/tmp/in", "../x", "\\tmp\\in\\x"},
        {"/tmp/in", "a/b\\c", "\\tmp\\in\\c"},
    };
    for (const Join &j : joins) {
        XString out;
        combineDirAndFilename(X(j.dir), X(j.path), out);
        EXPECT_EQ(U(out), j.out) << j.dir << " + " << j.path;
    }
    struct Prefix {
        const char *in, *out;
    } prefixes[] = {{"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
                    {"C:\\dir\\f.txt", "\\\\?\\C:\\dir\\f.txt"},
                    {"\\\\srv\\share\\f.txt", "\\\\?\\UNC\\srv\\share\\f.txt"},
                    {"/tmp/a/../b.txt", "\\\\?\\/tmp/b.txt"}};
    for (const Prefix &p : prefixes) {
        XString out;
        addLongPathPrefix(X(p.in), out);
        EXPECT_EQ(U(out), p.out) << p.in;
    }
    XString part;
    getFilenamePart(X("C:\\dir\\file.txt"), part);
    EXPECT_EQ(U(part), "file.txt");
    getFilenamePart(X("/tmp/dir/"), part);
    EXPECT_EQ(U(part), "") << "no component: the (empty) text after the last separator";
    XString full, cwd;
    getFullPathName(X("rel/name.txt"), full);
    getCurrentDirectory(cwd);
    EXPECT_EQ(U(full), U(cwd) + "/rel/name.txt");
    XString tmp;
    getTempDirectory(tmp);
    EXPECT_EQ(U(tmp).back(), '/');
}

TEST(Files, OpenFailuresAndKinds) {
    std::string dir = testsupport::makeTempDir("files");
    Logger log;
    uint32_t kind = 99;
    VelbrinHandle *h = openForReadWin32(X(dir + "/missing.txt"), &kind, &log);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(kind, kOpenErrOther);
    std::string t = logText(log);
    EXPECT_NE(t.find("Failed to open file (2)"), std::string::npos);
    EXPECT_NE(t.find("localFilePath: "), std::string::npos);
    EXPECT_NE(t.find("currentWorkingDirectory: "), std::string::npos);
    EXPECT_NE(t.find("osErrorInfo: "), std::string::npos);
    EXPECT_NE(t.find("localWindowsFilePath: "), std::string::npos);
    h = openForReadWin32(X(dir + "/nofolder/missing.txt"), &kind, nullptr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(kind, kOpenErrPathNotFound);
    Logger empty;
    EXPECT_EQ(openForReadWin32(X(""), &kind, &empty), nullptr);
    EXPECT_NE(logText(empty).find("openFileWin32: file path is empty."), std::string::npos);
    // Server paths in long form are refused by the stand-in.
    EXPECT_EQ(plat::createFileA("\\\\?\\UNC\\srv\\share\\f", plat::kGenericRead, 3, plat::kOpenExisting, 0),
              plat::kInvalidFileHandle);
    EXPECT_EQ(plat::lastError(), plat::kErrorBadNetPath);
    // A folder is no file.
    EXPECT_EQ(openForReadWin32(X(dir), &kind, nullptr), nullptr);
    EXPECT_EQ(kind, kOpenErrAccessDenied);
}

TEST(Files, SharingViolationRetriesFourTimes) {
    std::string dir = testsupport::makeTempDir("share");
    std::string path = dir + "/held.txt";
    uint32_t kind = 0;
    VelbrinHandle *writer = openForWriteWin32(X(path), &kind, nullptr);  // share mode 0
    ASSERT_NE(writer, nullptr);
    Logger log;
    auto start = std::chrono::steady_clock::now();
    uint32_t err = 0;
    VelbrinHandle *reader =
        openFileWin32A(path.c_str(), plat::kGenericRead, 3, plat::kOpenExisting, 0x80, &err, &log);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(err, plat::kErrorSharingViolation);
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(openForReadWin32(X(path), &kind, nullptr), nullptr);
    EXPECT_EQ(kind, kOpenErrOther);
    delete writer;  // closing releases the lock
    reader = openForReadWin32(X(path), &kind, nullptr);
    ASSERT_NE(reader, nullptr);
    // Shared readers do not block each other, but they block a writer.
    VelbrinHandle *reader2 = openForReadWin32(X(path), &kind, nullptr);
    EXPECT_NE(reader2, nullptr);
    EXPECT_EQ(openForWriteWin32(X(path), &kind, nullptr), nullptr);
    EXPECT_EQ(readRaw(path), "");
    delete reader;
    delete reader2;
}

TEST(Files, ReadOnlyFileIsClearedAndRewritten) {
    std::string dir = testsupport::makeTempDir("readonly");
    std::string path = dir + "/ro.txt";
    writeRaw(path, "old content");
    ASSERT_TRUE(setFileAttributesX(X(path), plat::kFileAttributeReadonly));
    uint32_t attrs = 0, err = 0;
    ASSERT_TRUE(GetAttributes(X(path), &attrs, &err, nullptr));
    EXPECT_TRUE(attrs & plat::kFileAttributeReadonly);
    // The stand-in refuses writing to it even for root.
    EXPECT_EQ(plat::createFileA(path.c_str(), plat::kGenericWrite, 0, plat::kCreateAlways, 0),
              plat::kInvalidFileHandle);
    EXPECT_EQ(plat::lastError(), plat::kErrorAccessDenied);
    EXPECT_FALSE(plat::deleteFileA(path.c_str()));
    Logger log;
    EXPECT_TRUE(writeEntireFileUtf8(path.c_str(), "new", 3, &log));
    EXPECT_EQ(readRaw(path), "new");
    ASSERT_TRUE(GetAttributes(X(path), &attrs, &err, nullptr));
    EXPECT_FALSE(attrs & plat::kFileAttributeReadonly);
    EXPECT_NE(logText(log).find("Failed to open file (2)"), std::string::npos) << "the first open is logged";
}

TEST(Files, DeviceNamesChangeOnlyForWriting) {
    std::string dir = testsupport::makeTempDir("devices");
    uint32_t kind = 0;
    VelbrinHandle *w = openForWriteWin32(X(dir + "/con.txt"), &kind, nullptr);
    ASSERT_NE(w, nullptr);
    delete w;
    EXPECT_TRUE(exists(dir + "/_con.txt"));
    EXPECT_FALSE(exists(dir + "/con.txt"));
    writeRaw(dir + "/con.txt", "x");
    VelbrinHandle *r = openForReadWin32(X(dir + "/con.txt"), &kind, nullptr);
    ASSERT_NE(r, nullptr);
    char c = 0;
    uint32_t n = 0;
    bool eof = false;
    EXPECT_TRUE(r->readBytes(&c, 1, &n, &eof, nullptr));
    EXPECT_EQ(c, 'x');
    delete r;
}

TEST(Files, DeleteExistsAttributesAndWholeWrites) {
    std::string dir = testsupport::makeTempDir("delete");
    Logger log;
    EXPECT_TRUE(deleteFileX(X(dir + "/missing"), &log));
    EXPECT_NE(logText(log).find("failedToDeleteFilepath"), std::string::npos);
    writeRaw(dir + "/a", "abc");
    EXPECT_TRUE(fileExists(X(dir + "/a"), nullptr));
    EXPECT_TRUE(deleteFileUtf8((dir + "/a").c_str(), nullptr));
    EXPECT_FALSE(exists(dir + "/a"));
    Logger elog;
    EXPECT_FALSE(fileExists(X(dir + "/a"), &elog));
    EXPECT_NE(logText(elog).find("WindowsError"), std::string::npos);
    EXPECT_FALSE(fileExists(X(""), nullptr));
    bool notFound = false;
    EXPECT_TRUE(isDirectory(X(dir), &notFound, nullptr));
    EXPECT_FALSE(notFound);
    EXPECT_FALSE(isDirectory(X(dir + "/none"), &notFound, nullptr));
    EXPECT_TRUE(notFound);
    Logger alog;
    uint32_t attrs = 0, err = 0;
    EXPECT_FALSE(GetAttributes(X(""), &attrs, &err, &alog));
    EXPECT_EQ(attrs, plat::kInvalidFileAttributes);
    EXPECT_NE(logText(alog).find("GetAttributes: filename is empty"), std::string::npos);
    EXPECT_FALSE(GetAttributes(X(dir + "/none"), &attrs, &err, nullptr));
    EXPECT_EQ(err, plat::kErrorFileNotFound);

    writeRaw(dir + "/w", "long old content");
    EXPECT_TRUE(writeEntireFileUtf8((dir + "/w").c_str(), "x", 0, nullptr));
    EXPECT_EQ(readRaw(dir + "/w"), "");
    EXPECT_TRUE(exists(dir + "/w"));
    Logger wlog;
    EXPECT_FALSE(writeEntireFileUtf8((dir + "/nofolder/w").c_str(), "x", 1, &wlog));
    EXPECT_NE(logText(wlog).find("Failed to write complete file (7)"), std::string::npos);
    EXPECT_FALSE(writeEntireFileUtf8("", "x", 1, nullptr));
    // Backslash paths name the same file.
    std::string back = dir;
    for (char &ch : back)
        if (ch == '/') ch = '\\';
    EXPECT_TRUE(writeEntireFileUtf8((back + "\\b.txt").c_str(), "hello", 5, nullptr));
    EXPECT_EQ(readRaw(dir + "/b.txt"), "hello");
}

// A whole-file write that fails part way (the disk fills up) reports it and
// leaves no truncated file that would pass for the whole one; a file that
// fits is written whole on the same disk.
TEST(Files, WriteThatFailsPartWayLeavesNoFile) {
    testsupport::SmallDisk disk(64);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const std::string big(256 * 1024, 'x');
    struct Case {
        const char *name;
        bool viaDataBuffer;
    } cases[] = {{"whole.bin", false}, {"buffer.bin", true}};
    for (const Case &c : cases) {
        const std::string path = disk.path() + "/" + c.name;
        Logger log;
        bool ok;
        if (c.viaDataBuffer) {
            DataBuffer db;
            db.append(big.data(), static_cast<uint32_t>(big.size()));
            ok = db.saveToFileUtf8(path.c_str(), &log);
        } else {
            ok = writeEntireFileUtf8(path.c_str(), big.data(), static_cast<uint32_t>(big.size()), &log);
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_FALSE(exists(path)) << c.name;
        EXPECT_NE(logText(log).find("Failed to write complete file (1)"), std::string::npos) << c.name;
    }
    EXPECT_TRUE(writeEntireFileUtf8((disk.path() + "/small").c_str(), "fits", 4, nullptr));
    EXPECT_EQ(readRaw(disk.path() + "/small"), "fits");
}

TEST(Files, HandleReadsWritesSeeksAndSizes) {
    std::string dir = testsupport::makeTempDir("handle");
    std::string path = dir + "/data.bin";
    testsupport::Bytes data = testsupport::randomBytes(3, 150000);
    writeRaw(path, testsupport::toString(data));
    VelbrinHandle h;
    ASSERT_TRUE(openForReadIntoHandle(h, X(path), nullptr, nullptr));
    EXPECT_EQ(h.fileSize64(nullptr), 150000);
    EXPECT_EQ(h.fileSize32(nullptr), 150000);
    std::vector<unsigned char> buf(200000);
    uint32_t n = 0;
    bool eof = false;
    ASSERT_TRUE(h.readBytesChunked(buf.data(), 200000, &n, &eof, nullptr));
    EXPECT_EQ(n, 150000u);
    EXPECT_TRUE(eof);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
    ASSERT_TRUE(h.readBytesChunked(buf.data(), 0, &n, &eof, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(eof);
    Logger log;
    EXPECT_FALSE(h.readBytesChunked(nullptr, 5, &n, &eof, &log));
    EXPECT_FALSE(h.readBytes(buf.data(), 0, &n, &eof, &log));
    EXPECT_NE(logText(log).find("NULL buf pointer."), std::string::npos);
    EXPECT_NE(logText(log).find("NULL buf or bufSize"), std::string::npos);
    ASSERT_TRUE(h.setFilePointerAbsolute(149990, nullptr));
    ASSERT_TRUE(h.readBytes(buf.data(), 100, &n, &eof, nullptr));
    EXPECT_EQ(n, 10u);
    h.takeHandle(h);
    EXPECT_TRUE(h.isHandleOpen());
    VelbrinHandle other;
    other.takeHandle(h);
    EXPECT_FALSE(h.isHandleOpen());
    EXPECT_TRUE(other.isHandleOpen());
    Logger closed;
    EXPECT_FALSE(h.readBytes(buf.data(), 1, &n, &eof, &closed));
    EXPECT_FALSE(h.writeBytes("x", 1, nullptr, &closed));
    EXPECT_EQ(h.fileSize32(&closed), -1);
    EXPECT_FALSE(h.setFilePointerToEnd(&closed));
    EXPECT_NE(logText(closed).find("No file is open."), std::string::npos);
    EXPECT_NE(logText(closed).find("Failed to write because file is not open."), std::string::npos);

    VelbrinHandle w;
    ASSERT_TRUE(openForReadWriteIntoHandle(w, X(dir + "/rw.bin"), false, nullptr, nullptr));
    size_t big = std::getenv("VELBRIN_SANITIZED") ? 12000000 : 25000000;
    std::vector<unsigned char> blob(big, 0x5A);
    uint64_t written = 0;
    EXPECT_TRUE(w.writeBytes(blob.data(), static_cast<int64_t>(big), &written, nullptr));
    EXPECT_EQ(written, big);
    EXPECT_TRUE(w.setFilePointerToEnd(nullptr));
    EXPECT_TRUE(w.writeBytes("!", 1, nullptr, nullptr));
    EXPECT_EQ(w.fileSize64(nullptr), static_cast<int64_t>(big) + 1);
    EXPECT_TRUE(w.writeBytes(nullptr, 0, nullptr, nullptr));
}

TEST(Files, SizesBeyond32BitsAreRefusedNotWrapped) {
    std::string dir = testsupport::makeTempDir("bigfiles");
    struct Case {
        uint64_t size;
        int32_t size32;
    } cases[] = {
        {4294967295ULL, -1}, {4294967296ULL + 5, -1}, {2147483648ULL, -1}, {2147483647ULL, 2147483647}};
    for (const Case &c : cases) {
        std::string path = dir + "/sparse" + std::to_string(c.size);
        sparseFile(path, c.size);
        VelbrinHandle h;
        ASSERT_TRUE(openForReadIntoHandle(h, X(path), nullptr, nullptr));
        EXPECT_EQ(h.fileSize64(nullptr), static_cast<int64_t>(c.size));
        Logger log;
        EXPECT_EQ(h.fileSize32(&log), c.size32) << c.size;
        if (c.size32 < 0) {
            EXPECT_NE(logText(log).find("Failed to get file size (32)"), std::string::npos);
        }
        ::unlink(path.c_str());
    }
    // Whole-file loaders refuse before allocating anything.
    for (uint64_t size : {4294967296ULL + 10, 4294967295ULL - 10}) {
        std::string path = dir + "/load" + std::to_string(size);
        sparseFile(path, size);
        Logger log;
        DataBuffer db;
        EXPECT_FALSE(db.loadFileX(X(path), log));
        EXPECT_NE(logText(log).find("Out of memory for data buffer"), std::string::npos);
        EXPECT_EQ(db.getSize(), 0u);
        StringBuffer sb;
        Logger slog;
        EXPECT_FALSE(sb.loadFromFile(X(path), &slog));
        EXPECT_NE(logText(slog).find("Failed to get file size when loading string from file"),
                  std::string::npos);
        EXPECT_EQ(sb.getSize(), 0u);
        ::unlink(path.c_str());
    }
}

TEST(Files, WholeFileLoadsWithByteOrderMarks) {
    std::string dir = testsupport::makeTempDir("wholefile");
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"", ""},
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"\xEF\xBB\xBF"
         "abc",
         "abc"},
        {std::string("\xFF\xFEh\0i\0", 6), "hi"},
        {std::string("\xFE\xFF\0h\0i", 6), "hi"},
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"plain", "plain"},
    };
    int i = 0;
    for (const Case &c : cases) {
        std::string path = dir + "/f" + std::to_string(i++);
        writeRaw(path, c.bytes);
        StringBuffer sb;
        Logger log;
        ASSERT_TRUE(sb.loadFromFile(X(path), &log)) << logText(log);
        EXPECT_EQ(std::string(sb.getString(), sb.getSize()), c.text) << i;
        DataBuffer db;
        ASSERT_TRUE(db.loadFileX(X(path), log));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(db.getData()), db.getSize()), c.bytes);
    }
    Logger log;
    DataBuffer db;
    db.append("keep", 4);
    EXPECT_FALSE(db.loadFileX(X(dir + "/missing"), log));
    EXPECT_NE(logText(log).find("Failed to open for read."), std::string::npos);
    EXPECT_NE(logText(log).find("loadFileX:"), std::string::npos);
    EXPECT_EQ(db.getSize(), 0u);
    writeRaw(dir + "/x", "xyz");
    EXPECT_TRUE(db.loadFileUtf8((dir + "/x").c_str(), nullptr));
    EXPECT_TRUE(db.equalsBytes("xyz", 3));
    EXPECT_FALSE(db.loadFileUtf8((dir + "/missing").c_str(), nullptr));
    StringBuffer sb;
    EXPECT_FALSE(sb.loadFromFile(X(dir + "/missing"), nullptr));
    DataBuffer empty;
    writeRaw(dir + "/e", "previous");
    EXPECT_TRUE(empty.saveToFileUtf8((dir + "/e").c_str(), nullptr));
    EXPECT_EQ(readRaw(dir + "/e"), "");
    DataBuffer some;
    some.append("data\0more", 9);
    EXPECT_TRUE(some.saveToFileUtf8((dir + "/s").c_str(), nullptr));
    EXPECT_EQ(readRaw(dir + "/s"), std::string("data\0more", 9));
}

TEST(Files, LongAndNonAnsiPathsTakeTheWideFamily) {
    std::string dir = testsupport::makeTempDir("longpath");
    std::string deep = dir;
    while (deep.size() < 300) {
        deep += "/abcdefghijklmnopqrstuvwxyz0123456789";
        ASSERT_TRUE(testsupport::makeDir(deep));
    }
    std::string path = deep + "/file.txt";
    ASSERT_GT(path.size(), 260u);
    EXPECT_TRUE(writeEntireFileUtf8(path.c_str(), "deep", 4, nullptr));
    EXPECT_EQ(readRaw(path), "deep");
    EXPECT_TRUE(fileExists(X(path), nullptr));
    DataBuffer db;
    Logger log;
    EXPECT_TRUE(db.loadFileX(X(path), log));
    EXPECT_TRUE(db.equalsBytes("deep", 4));
    EXPECT_TRUE(deleteFileUtf8(path.c_str(), nullptr));
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(deleteFileUtf8(path.c_str(), nullptr));  // already gone: still true

    // With a single-byte ANSI code page, names inside it go through the ANSI
    // functions and names outside it through the wide ones; both land on the
    // same UTF-8 file names.
    uint32_t saved = plat::ansiCodePage();
    plat::setAnsiCodePage(1252);
    std::string latin = dir + "/caf\xC3\xA9 \xE2\x82\xAC.txt";
    std::string cjk = dir + "/\xE6\x97\xA5\xE6\x9C\xAC.txt";
    EXPECT_TRUE(writeEntireFileUtf8(latin.c_str(), "1", 1, nullptr));
    EXPECT_TRUE(writeEntireFileUtf8(cjk.c_str(), "2", 1, nullptr));
    plat::setAnsiCodePage(saved);
    EXPECT_EQ(readRaw(latin), "1");
    EXPECT_EQ(readRaw(cjk), "2");
}
