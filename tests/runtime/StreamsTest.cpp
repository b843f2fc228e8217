// Stream interfaces and the memory streams.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compress/ZipCRC.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "platform/Tick.h"
#include "runtime/DataSource.h"
#include "runtime/LogNull.h"
#include "runtime/Logger.h"
#include "runtime/MemoryDataSource.h"
#include "runtime/Output.h"
#include "runtime/OutputDataBuffer.h"
#include "runtime/ProgressEvent.h"
#include "runtime/ProgressMonitor.h"
#include "tests/support/Oracle.h"

namespace {

class AbortingSink : public ProgressEvent {
public:
    void AbortCheck(bool *abort) override { *abort = true; }
};

class CountingOutput : public Output {
public:
    int calls = 0;
    std::vector<uint32_t> sizes;
    bool writeOutput(const unsigned char *, uint32_t n, ProgressMonitor *, LogBase &) override {
        ++calls;
        sizes.push_back(n);
        return true;
    }
};

// Delivers `total` bytes in reads of at most `piece`, then reports its end (or
// fails, or stops short without reporting the end).
class ScriptedSource : public DataSource {
public:
    ScriptedSource(uint32_t total, bool failRead, bool reportEnd)
        : m_total(total), m_fail(failRead), m_reportEnd(reportEnd) {}
    bool readSource(unsigned char *buf, uint32_t maxBytes, uint32_t *numRead, bool *end, ProgressMonitor *,
                    LogBase &) override {
        if (m_fail) return false;
        uint32_t n = m_total - m_pos < maxBytes ? m_total - m_pos : maxBytes;
        std::memset(buf, 'x', n);
        m_pos += n;
        *numRead = n;
        *end = m_pos == m_total;
        return true;
    }
    bool endOfStream() override { return m_reportEnd && m_pos == m_total; }
    uint32_t m_total, m_pos = 0;
    bool m_fail, m_reportEnd;
};

std::string errorsOf(Logger &log) {
    StringBuffer sb;
    log.getLastErrorText(sb);
    return sb.getString();
}

}  // namespace

TEST(Streams, Adler32MatchesZlibAndIsSplitIndependent) {
    testsupport::Bytes data = testsupport::randomBytes(7, 100000);
    uint32_t whole = adler32Update(1, data.data(), static_cast<uint32_t>(data.size()));
    testsupport::OracleResult r =
        testsupport::runPython("import sys,zlib; print(zlib.adler32(sys.stdin.buffer.read()))", data);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(std::to_string(whole) + "\n", testsupport::toString(r.out));
    Output out;
    LogNull log;
    out.computeAdler = true;
    size_t off = 0;
    for (size_t piece : {1, 15, 5551, 5552, 5553, 70000}) {
        size_t n = std::min(piece, data.size() - off);
        ASSERT_TRUE(out.writeBytesPM(data.data() + off, static_cast<uint32_t>(n), nullptr, log));
        off += n;
    }
    ASSERT_TRUE(out.writeBytesPM(data.data() + off, static_cast<uint32_t>(data.size() - off), nullptr, log));
    EXPECT_EQ(out.adler, whole);
    EXPECT_EQ(out.byteCount, data.size());
    Output off2;
    off2.writeBytesPM(data.data(), 10, nullptr, log);
    EXPECT_EQ(off2.adler, 1u);
    EXPECT_EQ(adler32Update(77, data.data(), 0), 77u);
}

TEST(Streams, WriteBytesAbortAndEmptyWrites) {
    Logger log;
    AbortingSink sink;
    ProgressMonitor pm(&sink, 1, 100);
    pm.abortCheck();  // aborted now
    CountingOutput out;
    EXPECT_TRUE(out.writeBytesPM(reinterpret_cast<const unsigned char *>("x"), 0, &pm, log));
    EXPECT_TRUE(out.writeBytesPM(nullptr, 5, &pm, log));
    EXPECT_EQ(out.calls, 0);
    EXPECT_FALSE(out.writeBytesPM(reinterpret_cast<const unsigned char *>("abc"), 3, &pm, log));
    EXPECT_EQ(out.calls, 1);  // written first, then the abort is reported
    EXPECT_NE(errorsOf(log).find("Output aborted by application callback."), std::string::npos);
    StringBuffer empty;
    DataBuffer emptyDb;
    EXPECT_TRUE(out.writeSbPM(empty, &pm, log));
    EXPECT_TRUE(out.writeDbPM(emptyDb, &pm, log));
    EXPECT_EQ(out.calls, 1);
}

TEST(Streams, FilterGetsPiecesOf2048) {
    class Upper : public OutputFilter {
    public:
        std::vector<uint32_t> pieces;
        bool filterBytes(const unsigned char *p, uint32_t n, Output &dest, ProgressMonitor *pm,
                         LogBase &log) override {
            pieces.push_back(n);
            return dest.writeOutput(p, n, pm, log);
        }
    } filter;
    CountingOutput out;
    out.filter = &filter;
    LogNull log;
    std::vector<unsigned char> data(5000, 'a');
    EXPECT_TRUE(out.writeBytesPM(data.data(), 5000, nullptr, log));
    EXPECT_EQ(filter.pieces, std::vector<uint32_t>({2048, 2048, 904}));
    EXPECT_EQ(out.byteCount, 5000u);
}

TEST(Streams, SourceReadsCountCrcTeeAndAbort) {
    const char *text = "123456789";
    MemoryDataSource src;
    src.initializeMemSource(text, 9);
    src.computeCrc = true;
    DataBuffer copy;
    OutputDataBuffer tee(&copy);
    src.tee = &tee;
    LogNull log;
    unsigned char buf[4];
    uint32_t n = 0;
    bool end = false;
    while (!end) ASSERT_TRUE(src.readSourceEofPM(buf, 4, &n, &end, nullptr, log));
    EXPECT_EQ(src.getStreamCrc(), 0xCBF43926u);
    EXPECT_EQ(src.byteCount, 9u);
    EXPECT_EQ(copy.getSize(), 9u);
    EXPECT_TRUE(copy.equalsBytes(text, 9));
    // A read of 0 bytes succeeds without asking the monitor.
    Logger elog;
    AbortingSink sink;
    ProgressMonitor pm(&sink, 1, 0);
    EXPECT_TRUE(src.readSourcePM(buf, 4, &n, &pm, elog));
    EXPECT_EQ(n, 0u);
    src.rewindSource();
    EXPECT_FALSE(src.readSourcePM(buf, 4, &n, &pm, elog));
    EXPECT_NE(errorsOf(elog).find("Source read aborted by application callback."), std::string::npos);
}

TEST(Streams, BaseDiscardBytes) {
    LogNull log;
    ScriptedSource ends(30000, false, true);
    EXPECT_TRUE(ends.discardBytes(50000, nullptr, log));
    ScriptedSource fails(30000, true, true);
    EXPECT_FALSE(fails.discardBytes(50000, nullptr, log));
    ScriptedSource shortNoEnd(30000, false, false);
    EXPECT_FALSE(shortNoEnd.discardBytes(50000, nullptr, log));
    ScriptedSource exact(40000, false, false);
    EXPECT_TRUE(exact.discardBytes(40000, nullptr, log));
    DataSource base;
    unsigned char b[1];
    uint32_t n = 9;
    bool end = false;
    EXPECT_TRUE(base.readSource(b, 1, &n, &end, nullptr, log));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(end);
    EXPECT_FALSE(base.seekAbsolute(0, log));
}

TEST(Streams, MemorySourceReadsAndSeeks) {
    const char data[] = "0123456789";
    MemoryDataSource src;
    src.initializeMemSource(data, 10);
    LogNull log;
    unsigned char buf[16];
    uint32_t n;
    bool end;
    uint32_t expected[] = {4, 4, 2, 0};
    bool ends[] = {false, false, true, true};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(src.readSource(buf, 4, &n, &end, nullptr, log));
        EXPECT_EQ(n, expected[i]);
        EXPECT_EQ(end, ends[i]);
    }
    EXPECT_FALSE(src.readSource(nullptr, 4, &n, &end, nullptr, log));
    EXPECT_FALSE(src.readSource(buf, 0, &n, &end, nullptr, log));
    src.seekAbsolute(5, log);
    src.seekRelative(-100, log);
    EXPECT_EQ(src.getPosition(), 0);
    src.seekRelative(100, log);
    EXPECT_EQ(src.getPosition(), 10);
    EXPECT_TRUE(src.endOfStream());
    src.seekRelative(INT64_MIN, log);
    EXPECT_EQ(src.getPosition(), 0);
    src.seekRelative(INT64_MAX, log);
    EXPECT_EQ(src.getPosition(), 10);
    src.seekAbsolute(-3, log);
    EXPECT_EQ(src.getPosition(), 0);
    EXPECT_TRUE(src.discardBytes(3, nullptr, log));
    EXPECT_EQ(src.getPosition(), 3);
    // Reading the whole block into itself moves to the end without copying.
    MemoryDataSource self;
    unsigned char block[6] = {1, 2, 3, 4, 5, 6};
    self.initializeMemSource(block, 6);
    ASSERT_TRUE(self.readSource(block, 6, &n, &end, nullptr, log));
    EXPECT_EQ(n, 6u);
    EXPECT_FALSE(end);
    EXPECT_FALSE(self.readSource(block, 6, &n, &end, nullptr, log));
    MemoryDataSource empty;
    ASSERT_TRUE(empty.readSource(buf, 4, &n, &end, nullptr, log));
    EXPECT_TRUE(end);
}

TEST(Streams, SignatureScan) {
    LogNull log;
    unsigned char block[20] = {0};
    const uint32_t sig = 0x04034B50;
    block[7] = 0x50;
    block[8] = 0x4B;
    block[9] = 0x03;
    block[10] = 0x04;
    MemoryDataSource src;
    src.initializeMemSource(block, 20);
    EXPECT_TRUE(src.scanForSignature(sig, log));
    EXPECT_EQ(src.getPosition(), 11);
    EXPECT_FALSE(src.scanForSignature(sig, log));
    EXPECT_EQ(src.getPosition(), 20);
    MemoryDataSource tiny;
    tiny.initializeMemSource(block, 3);
    EXPECT_FALSE(tiny.scanForSignature(0, log));
    EXPECT_EQ(tiny.getPosition(), 3);
    MemoryDataSource none;
    EXPECT_FALSE(none.scanForSignature(0, log));
}

TEST(Streams, OutputDataBufferPositions) {
    LogNull log;
    DataBuffer db;
    db.append("HELLO", 5);
    OutputDataBuffer out(&db);
    EXPECT_EQ(out.getPosition(), 5);
    EXPECT_TRUE(out.writeBytesPM(reinterpret_cast<const unsigned char *>("ab"), 2, nullptr, log));
    EXPECT_TRUE(db.equalsBytes("HELLOab", 7));
    EXPECT_TRUE(out.seekAbsolute(2, log));
    EXPECT_TRUE(out.writeBytesPM(reinterpret_cast<const unsigned char *>("0123456789"), 10, nullptr, log));
    EXPECT_EQ(db.getSize(), 12u);
    EXPECT_TRUE(db.equalsBytes("HE0123456789", 12));
    EXPECT_TRUE(out.seekAbsolute(20, log));
    EXPECT_EQ(db.getSize(), 12u);
    EXPECT_TRUE(out.writeBytesPM(reinterpret_cast<const unsigned char *>("Z"), 1, nullptr, log));
    ASSERT_EQ(db.getSize(), 21u);
    for (int i = 12; i < 20; ++i) EXPECT_EQ(db.getData()[i], 0);
    EXPECT_EQ(db.getData()[20], 'Z');
    EXPECT_FALSE(out.seekAbsolute(0x100000000LL, log));
    EXPECT_EQ(out.getPosition(), 21);
    EXPECT_TRUE(out.seekToEnd(log));
    EXPECT_TRUE(out.resetOutput(log));
    EXPECT_EQ(db.getSize(), 0u);
    EXPECT_EQ(out.getPosition(), 0);
    OutputDataBuffer none(nullptr);
    EXPECT_FALSE(none.writeOutput(reinterpret_cast<const unsigned char *>("a"), 1, nullptr, log));
    EXPECT_TRUE(none.writeOutput(nullptr, 0, nullptr, log));
    EXPECT_FALSE(none.seekToEnd(log));
    EXPECT_EQ(none.getPosition(), 0);
}

TEST(Streams, OutputDataBufferRefusesNeedsBeyond4GiB) {
    // A buffer that claims almost 4 GiB (borrowed, never touched): the write's
    // need passes 2^32 and is refused, not wrapped into a small allocation.
    static unsigned char dummy[1];
    DataBuffer db;
    db.borrowData(dummy, 0xFFFFFFF0u);
    OutputDataBuffer out(&db);
    EXPECT_EQ(out.getPosition(), 0xFFFFFFF0LL);
    Logger log;
    unsigned char b[16] = {0};
    EXPECT_FALSE(out.writeOutput(b, 16, nullptr, log));
    EXPECT_TRUE(out.hasFailed());
    std::string t = errorsOf(log);
    EXPECT_NE(t.find("Failed to allocate memory for output data buffer."), std::string::npos);
    EXPECT_NE(t.find("ensureSz0: 4294967304"), std::string::npos);
    EXPECT_NE(t.find("m_idx: 4294967280"), std::string::npos);
    EXPECT_FALSE(out.writeOutput(b, 1, nullptr, log));  // failed stays failed
    EXPECT_FALSE(out.seekAbsolute(0, log));
    db.borrowData(nullptr, 0);
}
