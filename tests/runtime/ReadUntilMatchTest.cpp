// Reading until a match over a scripted receiver: matches already buffered,
// split across receives, and every failure path, where no received byte may
// be lost (the bytes stay in the receive buffer for the next read).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "net/SocketParams.h"
#include "runtime/ReadUntilMatchSrc.h"
#include "tests/runtime/EncodingLogTestUtil.h"

using enclogtest::RecordingLog;

namespace {

enum class Outcome { Data, Timeout, Abort, Fatal, Closed, Fail };

struct Step {
    std::string bytes;
    Outcome outcome = Outcome::Data;
};

// A receiver that plays a script: each receive appends the step's bytes and
// ends as the step says.
class ScriptedReceiver : public ReadUntilMatchSrc {
public:
    explicit ScriptedReceiver(std::vector<Step> steps, bool haveBuffer = true)
        : m_steps(std::move(steps)), m_haveBuffer(haveBuffer) {}

    DataBuffer rcv;
    bool connected = true;
    int receives = 0;
    std::vector<uint32_t> readSizes;

    DataBuffer *getReceiveBuffer() override { return m_haveBuffer ? &rcv : nullptr; }
    bool isConnected(LogBase &) override { return connected; }
    bool receiveMore(DataBuffer &out, uint32_t maxBytes, uint32_t, SocketParams &sp, LogBase &) override {
        readSizes.push_back(maxBytes);
        if ((size_t)receives >= m_steps.size()) {
            sp.timedOut = true;
            return false;
        }
        const Step &s = m_steps[(size_t)receives++];
        out.append(s.bytes.data(), (uint32_t)s.bytes.size());
        switch (s.outcome) {
            case Outcome::Data:
                return true;
            case Outcome::Timeout:
                sp.timedOut = true;
                return false;
            case Outcome::Abort:
                sp.aborted = true;
                return false;
            case Outcome::Fatal:
                sp.fatalError = true;
                return false;
            case Outcome::Closed:
                sp.connectionClosed = true;
                connected = false;
                return false;
            case Outcome::Fail:
                return false;
        }
        return false;
    }

private:
    std::vector<Step> m_steps;
    bool m_haveBuffer;
};

std::string str(const DataBuffer &db) {
    return db.getSize() ? std::string((const char *)db.getData(), db.getSize()) : std::string();
}

bool readLine(ScriptedReceiver &r, std::string &line, SocketParams &sp, LogBase &log) {
    DataBuffer out;
    out.append("stale", 5);
    bool ok = r.receiveUntilMatch("\r\n", 2, out, 2048, 1000, sp, log);
    line = str(out);
    return ok;
}

}  // namespace

TEST(ReadUntilMatch, MatchAlreadyBuffered) {
    ScriptedReceiver r({});
    r.rcv.append("A\r\nB", 4);
    RecordingLog log;
    SocketParams sp;
    sp.timedOut = true;  // cleared by the read
    std::string line;
    EXPECT_TRUE(readLine(r, line, sp, log));
    EXPECT_EQ("A\r\n", line);
    EXPECT_EQ("B", str(r.rcv));
    EXPECT_EQ(0, r.receives);
    EXPECT_FALSE(sp.hasAnyError());
}

TEST(ReadUntilMatch, MatchesAcrossSplitReads) {
    struct Case {
        std::vector<std::string> pieces;
        std::string line, rest;
    } cases[] = {
        {{"* OK ready\r", "\nnext"}, "* OK ready\r\n", "next"},
        {{"* ", "OK", " ready", "\r\n"}, "* OK ready\r\n", ""},
        {{"\r", "\n"}, "\r\n", ""},
        {{"a\r\nb\r\nc"}, "a\r\n", "b\r\nc"},
        {{"\rx\r", "x\r\n\r\n"}, "\rx\rx\r\n", "\r\n"},  // a CR that is not followed by LF
    };
    for (const Case &c : cases) {
        std::vector<Step> steps;
        for (const std::string &p : c.pieces) steps.push_back({p});
        ScriptedReceiver r(steps);
        RecordingLog log;
        SocketParams sp;
        std::string line;
        EXPECT_TRUE(readLine(r, line, sp, log)) << c.line;
        EXPECT_EQ(c.line, line);
        EXPECT_EQ(c.rest, str(r.rcv));
        for (uint32_t size : r.readSizes) EXPECT_EQ(2048u, size);
    }
    // A longer match split in the middle, and bytes buffered before the read.
    ScriptedReceiver r({{"AG"}, {"1 OK"}, {" done"}});
    r.rcv.append("xx T", 4);
    RecordingLog log;
    SocketParams sp;
    DataBuffer out;
    EXPECT_TRUE(r.receiveUntilMatch("TAG1 OK", 7, out, 100, 1000, sp, log));
    EXPECT_EQ("xx TAG1 OK", str(out));
    EXPECT_EQ("", str(r.rcv));
    EXPECT_EQ(2, r.receives);
}

TEST(ReadUntilMatch, FailuresKeepEveryReceivedByte) {
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::string buffered;  // in the receive buffer before the read
        std::string kept;      // in it after the failed read
        std::string logged;    // expected line under "recvUntilMatch", or an error
    } cases[] = {
        {"time-out",
         {{"* partial"}, {" line", Outcome::Timeout}},
         "",
         "* partial line",
         "Socket operation timeout."},
        {"abort", {{"abc", Outcome::Abort}}, "x", "xabc", "Socket operation aborted by application."},
        {"fatal", {{"", Outcome::Fatal}}, "x", "x", "Socket fatal error."},
        {"closed while receiving", {{"tail", Outcome::Closed}}, "", "tail", "Socket connection closed."},
        {"receive failed", {{"ab"}, {"c", Outcome::Fail}}, "", "abc", "Failed to receive more bytes."},
    };
    for (const Case &c : cases) {
        ScriptedReceiver r(c.steps);
        r.rcv.append(c.buffered.data(), (uint32_t)c.buffered.size());
        RecordingLog log;
        SocketParams sp;
        std::string line;
        EXPECT_FALSE(readLine(r, line, sp, log)) << c.what;
        EXPECT_EQ("", line) << c.what;
        EXPECT_EQ(c.kept, str(r.rcv)) << c.what;
        bool found = log.valueOf("recvUntilMatch") == c.logged || log.hasLine("error", c.logged);
        EXPECT_TRUE(found) << c.what;
    }
}

TEST(ReadUntilMatch, RecoversAfterTimeout) {
    // After an idle time-out the partial line is still there, so the next read
    // returns the whole line instead of starting mid-line.
    ScriptedReceiver r({{"* 3 EXI"}, {"", Outcome::Timeout}, {"STS\r\n* 4"}});
    RecordingLog log;
    SocketParams sp;
    std::string line;
    EXPECT_FALSE(readLine(r, line, sp, log));
    EXPECT_TRUE(sp.timedOut);
    EXPECT_TRUE(sp.isTimeoutOnly());
    EXPECT_TRUE(readLine(r, line, sp, log));
    EXPECT_FALSE(sp.timedOut);
    EXPECT_EQ("* 3 EXISTS\r\n", line);
    EXPECT_EQ("* 4", str(r.rcv));
}

TEST(ReadUntilMatch, GatheringIsBounded) {
    // A peer that never sends the match: the read stops with a clear error
    // once the bound is passed, long before the peer runs out of bytes, and
    // keeps what it gathered in the receive buffer.
    const uint32_t chunk = 1024u * 1024u;
    const uint32_t offered = ReadUntilMatchSrc::kMaxUntilMatchBytes / chunk + 8;
    std::vector<Step> steps(offered, Step{std::string(chunk, 'x')});
    ScriptedReceiver r(steps);
    RecordingLog log;
    SocketParams sp;
    DataBuffer out;
    EXPECT_FALSE(r.receiveUntilMatch("\r\n", 2, out, chunk, 1000, sp, log));
    EXPECT_TRUE(log.hasLine("error", "Too many bytes received without the expected match."));
    EXPECT_EQ(0u, out.getSize());
    EXPECT_LT(static_cast<uint32_t>(r.receives), offered);
    EXPECT_GT(r.rcv.getSize(), ReadUntilMatchSrc::kMaxUntilMatchBytes);
    EXPECT_LE(r.rcv.getSize(), ReadUntilMatchSrc::kMaxUntilMatchBytes + chunk);
    // Bytes already buffered beyond the bound fail at once, without a receive.
    int before = r.receives;
    EXPECT_FALSE(r.receiveUntilMatch("\r\n", 2, out, chunk, 1000, sp, log));
    EXPECT_EQ(before, r.receives);
}

TEST(ReadUntilMatch, NotConnectedAndNoBuffer) {
    ScriptedReceiver r({{"never"}});
    r.connected = false;
    r.rcv.append("half", 4);
    RecordingLog log;
    log.verbose = true;
    SocketParams sp;
    std::string line;
    EXPECT_FALSE(readLine(r, line, sp, log));
    EXPECT_TRUE(sp.connectionClosed);
    EXPECT_TRUE(log.hasLine("info", "No longer connected."));
    EXPECT_EQ("", line);
    EXPECT_EQ("half", str(r.rcv));
    EXPECT_EQ(0, r.receives);

    ScriptedReceiver none({}, false);
    RecordingLog log2;
    EXPECT_FALSE(readLine(none, line, sp, log2));
    EXPECT_TRUE(log2.hasLine("error", "No buffer for reading until match."));

    // The interface's own defaults: no buffer, not connected, no receive.
    ReadUntilMatchSrc plain;
    RecordingLog log3;
    DataBuffer out;
    EXPECT_EQ(nullptr, plain.getReceiveBuffer());
    EXPECT_FALSE(plain.isConnected(log3));
    EXPECT_FALSE(plain.receiveMore(out, 10, 10, sp, log3));
}

TEST(ReadUntilMatch, VerboseFailureLogsWhatWasReceived) {
    ScriptedReceiver r({{std::string(2500, 'r') + " ", Outcome::Timeout}});
    RecordingLog log;
    log.verbose = true;
    SocketParams sp;
    std::string line;
    EXPECT_FALSE(readLine(r, line, sp, log));
    EXPECT_EQ("2501", log.valueOf("nReceived"));
    std::string data = log.valueOf("receivedData");
    EXPECT_EQ("[" + std::string(2000, 'r') + "]",
              data.substr(0, 1) + data.substr(1, 2000) + data.substr(data.size() - 1));
    EXPECT_EQ(std::string::npos, data.find(' '));  // only the first 2,000 bytes
}

TEST(ReadUntilMatch, StringForm) {
    ScriptedReceiver r({{"OK\r"}, {"\nrest"}});
    RecordingLog log;
    SocketParams sp;
    StringBuffer match("\r\n"), out("old");
    EXPECT_TRUE(r.receiveUntilMatchSb(match, out, 2048, 1000, sp, log));
    EXPECT_EQ(std::string("OK\r\n"), std::string(out.getString(), out.getSize()));
    EXPECT_EQ("rest", str(r.rcv));
    ScriptedReceiver r2({{"x", Outcome::Timeout}});
    EXPECT_FALSE(r2.receiveUntilMatchSb(match, out, 2048, 1000, sp, log));
    EXPECT_EQ(0u, out.getSize());
    EXPECT_EQ("x", str(r2.rcv));
}
