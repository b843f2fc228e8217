// Sends and receives: idle timeouts, heartbeat slices and abort, the receive
// shapes against a dripping peer, a large transfer into a slow reader, and a
// peer that resets.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/DataBuffer.h"
#include "net/SocketParams.h"
#include "net/VelbrinSocket.h"
#include "platform/Tick.h"
#include "runtime/ProgressMonitor.h"
#include "runtime/SystemInfo.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/net/NetTestUtil.h"

using namespace nettest;

namespace {

bool sanitized() {
    return getenv("VELBRIN_SANITIZED") != nullptr;
}

struct Connected {
    explicit Connected(LoopbackPeer::Handler h) : peer(std::move(h)) {
        SocketParams sp;
        ok = sock.connectSocket("127.0.0.1", peer.port(), 2000, sp, log, nullptr);
    }
    LoopbackPeer peer;
    Logger log;
    VelbrinSocket sock;
    bool ok = false;
};

// Holds the connection open without sending until told to stop.
struct Silent {
    std::atomic<bool> stop{false};
    LoopbackPeer::Handler handler() {
        return [this](plat::SocketHandle) {
            while (!stop) plat::sleepMs(10);
        };
    }
};

}  // namespace

TEST(SocketIo, IdleTimeoutOnReceive) {
    Silent silent;
    Connected c(silent.handler());
    ASSERT_TRUE(c.ok);
    SocketParams sp;
    DataBuffer out;
    uint32_t start = getTickCount();
    EXPECT_FALSE(c.sock.receiveBytes(out, 100, 300, sp, c.log));
    uint32_t el = getTickCount() - start;
    EXPECT_TRUE(sp.timedOut);
    EXPECT_TRUE(sp.isTimeoutOnly());
    EXPECT_GE(el, 250u);
    EXPECT_LT(el, 2000u);
    EXPECT_NE(logText(c.log).find("Timeout waiting to read socket or accept connection"), std::string::npos);
    silent.stop = true;
}

// Without a monitor recv waits by itself under the socket's receive
// timeout: each call's own timeout holds (a longer one and a shorter one
// after it), the connection stays usable after a timeout, and a new socket
// of the same object gets its timeout set too, whatever the last one had.
TEST(SocketIo, EachReceiveKeepsItsOwnTimeout) {
    std::atomic<bool> speak{false}, finished{false};
    Connected c([&](plat::SocketHandle s) {
        while (!speak) plat::sleepMs(10);
        sendStr(s, "late\r\n");
        while (!finished) plat::sleepMs(10);
    });
    ASSERT_TRUE(c.ok);
    auto timedOut = [&](uint32_t timeoutMs) {
        SocketParams sp;
        DataBuffer out;
        uint32_t start = getTickCount();
        bool got = c.sock.receiveBytes(out, 100, timeoutMs, sp, c.log);
        uint32_t el = getTickCount() - start;
        EXPECT_FALSE(got) << timeoutMs;
        EXPECT_TRUE(sp.isTimeoutOnly()) << timeoutMs;
        return el;
    };
    EXPECT_GE(timedOut(300), 250u);
    uint32_t el = timedOut(1200);
    EXPECT_GE(el, 1100u);
    EXPECT_LT(el, 4000u);
    EXPECT_LT(timedOut(200), 1000u);
    EXPECT_NE(logText(c.log).find("timeoutMs: 1200"), std::string::npos) << logText(c.log);
    speak = true;
    SocketParams sp;
    DataBuffer out;
    ASSERT_TRUE(c.sock.receiveBytes(out, 100, 3000, sp, c.log));
    EXPECT_TRUE(out.equalsBytes("late\r\n", 6));

    // The same object on a new connection, asked with the timeout it used last.
    Silent silent;
    LoopbackPeer quiet(silent.handler());
    EXPECT_LT(timedOut(300), 1000u);
    c.sock.closeSocket();
    finished = true;
    SocketParams csp;
    ASSERT_TRUE(c.sock.connectSocket("127.0.0.1", quiet.port(), 2000, csp, c.log, nullptr));
    std::atomic<bool> done{false};
    std::thread rescue([&] {
        // Should the new socket block without a timeout, the peer's end
        // after 5 s lets the test fail instead of hang.
        for (int i = 0; i < 500 && !done; ++i) plat::sleepMs(10);
        silent.stop = true;
    });
    el = timedOut(300);
    done = true;
    rescue.join();
    EXPECT_GE(el, 250u);
    EXPECT_LT(el, 2000u);
    silent.stop = true;
}

#ifndef _WIN32
// Signals that keep cutting the wait short (a profiling timer, say) do not
// keep a receive from timing out at its setting.
TEST(SocketIo, RepeatedSignalsDoNotStretchTheTimeout) {
    Silent silent;
    Connected c(silent.handler());
    ASSERT_TRUE(c.ok);
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));
    const pthread_t reader = pthread_self();
    std::atomic<bool> done{false};
    std::thread poker([&] {
        // Every 20 ms for at most 5 s, then the peer ends the connection.
        for (int i = 0; i < 250 && !done; ++i) {
            plat::sleepMs(20);
            if (!done) pthread_kill(reader, SIGUSR1);
        }
        silent.stop = true;
    });
    SocketParams sp;
    DataBuffer out;
    uint32_t start = getTickCount();
    EXPECT_FALSE(c.sock.receiveBytes(out, 100, 500, sp, c.log));
    uint32_t el = getTickCount() - start;
    done = true;
    poker.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_TRUE(sp.isTimeoutOnly());
    EXPECT_GE(el, 450u);
    EXPECT_LT(el, 2500u);
}
#endif

TEST(SocketIo, HeartbeatSlicesAndAbort) {
    Silent silent;
    Connected c(silent.handler());
    ASSERT_TRUE(c.ok);
    // A heartbeat of 20 ms is used as 50 ms: about 10 abort checks in 550 ms.
    AbortingSink counting;
    ProgressMonitor pm(&counting, 20, 0);
    SocketParams sp(&pm);
    DataBuffer out;
    EXPECT_FALSE(c.sock.receiveBytes(out, 100, 550, sp, c.log));
    EXPECT_TRUE(sp.timedOut);
    EXPECT_GE(counting.checks.load(), 6);
    EXPECT_LE(counting.checks.load(), 12);

    AbortingSink aborting(2);
    ProgressMonitor pm2(&aborting, 50, 0);
    SocketParams sp2(&pm2);
    uint32_t start = getTickCount();
    EXPECT_FALSE(c.sock.receiveBytes(out, 100, 60000, sp2, c.log));
    EXPECT_TRUE(sp2.aborted);
    EXPECT_FALSE(sp2.timedOut);
    EXPECT_LT(getTickCount() - start, 5000u);
    EXPECT_NE(logText(c.log).find("socket operation aborted by application"), std::string::npos);
    silent.stop = true;
}

TEST(SocketIo, ReceiveShapes) {
    // The peer drips a response one byte at a time.
    const std::string script = "line one\nline two\r\nHTTP/1.1 200 OK\r\nA: b\r\n\r\n1a\r\nrest";
    Connected c([&](plat::SocketHandle s) {
        for (char ch : script) {
            sendAll(s, &ch, 1);
            plat::sleepMs(1);
        }
        plat::sleepMs(300);
    });
    ASSERT_TRUE(c.ok);
    SocketParams sp;
    DataBuffer a, b, head, crlf;
    ASSERT_TRUE(c.sock.receiveLine(a, 2000, c.log, sp, true));
    EXPECT_TRUE(a.equalsBytes("line one\r\n", 10));
    ASSERT_TRUE(c.sock.receiveLine(b, 2000, c.log, sp, true));
    EXPECT_TRUE(b.equalsBytes("line two\r\n", 10));
    ASSERT_TRUE(c.sock.receiveUntilEmptyLine(head, 2000, c.log, sp));
    EXPECT_TRUE(head.equalsBytes("HTTP/1.1 200 OK\r\nA: b\r\n\r\n", 25));
    ASSERT_TRUE(c.sock.receiveUntilCrlf(crlf, 2000, c.log, sp));
    EXPECT_TRUE(crlf.equalsBytes("1a\r\n", 4));
    // A 100 ms timeout is raised to 1000 ms once bytes arrived.
    DataBuffer rest;
    uint32_t got = 0;
    EXPECT_TRUE(c.sock.ReadN(4, rest, 100, sp, c.log, got));
    EXPECT_EQ(got, 4u);
    EXPECT_TRUE(rest.equalsBytes("rest", 4));
}

TEST(SocketIo, ReadNLimitsAndFirstPassRule) {
    Connected c([](plat::SocketHandle s) {
        sendStr(s, "abc");
        plat::sleepMs(700);
        sendStr(s, "def");
        plat::sleepMs(300);
    });
    ASSERT_TRUE(c.ok);
    SocketParams sp;
    DataBuffer out;
    uint32_t got = 99;
    EXPECT_TRUE(c.sock.ReadN(0, out, 500, sp, c.log, got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(c.sock.ReadN(0x8000000, out, 500, sp, c.log, got));
    EXPECT_NE(logText(c.log).find("Too many bytes for ReadN..."), std::string::npos);
    // The first pass gets "abc" then waits 1000 ms for more: "def" arrives in time.
    EXPECT_TRUE(c.sock.ReadN(6, out, 500, sp, c.log, got)) << logText(c.log);
    EXPECT_TRUE(out.equalsBytes("abcdef", 6));
}

TEST(SocketIo, ReadNFirstPassTimingOutAfterSomeBytesCountsAsDone) {
    // 1200 ms between the pieces: the first pass (its timeout raised to
    // 1000 ms after "abc") times out, counts as done, and the next pass waits.
    Connected c([](plat::SocketHandle s) {
        sendStr(s, "abc");
        plat::sleepMs(1200);
        sendStr(s, "def");
        plat::sleepMs(300);
    });
    ASSERT_TRUE(c.ok);
    SocketParams sp;
    DataBuffer out;
    uint32_t got = 0;
    EXPECT_TRUE(c.sock.ReadN(6, out, 500, sp, c.log, got)) << logText(c.log);
    EXPECT_EQ(got, 6u);
    EXPECT_TRUE(out.equalsBytes("abcdef", 6));
    // With a timeout of 1000 ms or more the rule does not apply.
    Connected d([](plat::SocketHandle s) {
        sendStr(s, "abc");
        plat::sleepMs(1500);
    });
    ASSERT_TRUE(d.ok);
    DataBuffer out2;
    EXPECT_FALSE(d.sock.ReadN(6, out2, 1000, sp, d.log, got));
    EXPECT_TRUE(sp.timedOut);
    EXPECT_TRUE(out2.equalsBytes("abc", 3));
}

TEST(SocketIo, PeerClosesMidLine) {
    Connected c([](plat::SocketHandle s) { sendStr(s, "partial li"); });
    ASSERT_TRUE(c.ok);
    SocketParams sp;
    DataBuffer out;
    EXPECT_FALSE(c.sock.receiveLine(out, 2000, c.log, sp, false));
    EXPECT_TRUE(sp.connectionClosed);
    EXPECT_TRUE(out.equalsBytes("partial li", 10));
    EXPECT_TRUE(c.sock.isInvalidSocket());
    EXPECT_FALSE(c.sock.checkConnected(c.log));
}

TEST(SocketIo, LargeTransferIntoSlowReader) {
    const uint32_t total = sanitized() ? 8u * 1024 * 1024 : 64u * 1024 * 1024;
    std::atomic<uint64_t> received{0};
    std::atomic<uint32_t> checksum{0};
    Connected c([&](plat::SocketHandle s) {
        std::vector<uint8_t> buf(16384);
        uint32_t sum = 0;
        uint64_t n = 0;
        int reads = 0;
        for (;;) {
            int64_t k = plat::socketRecv(s, buf.data(), (uint32_t)buf.size(), 0);
            if (k <= 0) break;
            for (int64_t i = 0; i < k; ++i) sum = sum * 31 + buf[(size_t)i];
            n += (uint64_t)k;
            // Slow at first, so that the sender's window fills and it must wait.
            if (++reads < 200) plat::sleepMs(1);
        }
        received = n;
        checksum = sum;
    });
    ASSERT_TRUE(c.ok);
    std::vector<uint8_t> data(total);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < total; ++i) {
        data[i] = (uint8_t)(i * 7 + (i >> 13));
        sum = sum * 31 + data[i];
    }
    AbortingSink sink;
    ProgressMonitor pm(&sink, 100, total);
    SocketParams sp(&pm);
    ASSERT_TRUE(c.sock.sendBytes2(data.data(), total, 1, 10000, c.log, sp)) << logText(c.log);
    EXPECT_EQ(pm.getDone(), (int64_t)total);
    c.sock.terminateConnection(5000, nullptr, c.log);
    for (int i = 0; i < 500 && received.load() < total; ++i) plat::sleepMs(10);
    EXPECT_EQ(received.load(), (uint64_t)total);
    EXPECT_EQ(checksum.load(), sum);
}

TEST(SocketIo, SendAbortAndIdleTimeoutWhenPeerStopsReading) {
    Silent silent;
    Connected c(silent.handler());
    ASSERT_TRUE(c.ok);
    c.sock.setSoSndBuf(4096, c.log);
    std::vector<uint8_t> data(32u * 1024 * 1024, 'x');
    SocketParams sp;
    EXPECT_FALSE(c.sock.sendBytes2(data.data(), (uint32_t)data.size(), 0, 400, c.log, sp));
    EXPECT_TRUE(sp.timedOut);
    EXPECT_NE(logText(c.log).find("Socket send idle timeout"), std::string::npos);
    silent.stop = true;
}

TEST(SocketIo, PeerResetNeverKillsTheProcess) {
    Connected c([](plat::SocketHandle s) {
        plat::socketSetAbortiveClose(s);
        uint8_t b[16];
        plat::socketRecv(s, b, sizeof(b), 0);
    });
    ASSERT_TRUE(c.ok);
    SocketParams sp;
    std::vector<uint8_t> data(4u * 1024 * 1024, 'y');
    ASSERT_TRUE(c.sock.sendBytes2(data.data(), 16, 0, 2000, c.log, sp));
    plat::sleepMs(200);
    // Writes into the reset connection fail with an error, without SIGPIPE.
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i)
        ok = c.sock.sendBytes2(data.data(), (uint32_t)data.size(), 0, 2000, c.log, sp);
    EXPECT_FALSE(ok);
    EXPECT_NE(logText(c.log).find("WSAECONNRESET"), std::string::npos) << logText(c.log);
    DataBuffer out;
    EXPECT_FALSE(c.sock.receiveBytes(out, 10, 500, sp, c.log));
}

TEST(SocketIo, OrderlyAndPassiveClose) {
    Connected c(echoLoop);
    ASSERT_TRUE(c.ok);
    c.log.verbose = true;
    EXPECT_TRUE(c.sock.checkConnected(c.log));
    EXPECT_TRUE(c.sock.terminateConnection(2000, nullptr, c.log));
    EXPECT_NE(logText(c.log).find("Cleanly terminated TCP connection."), std::string::npos);
    EXPECT_TRUE(c.sock.isInvalidSocket());
    // A peer that never closes: the drain gives up after maxWaitMs.
    Silent silent;
    Connected d(silent.handler());
    ASSERT_TRUE(d.ok);
    uint32_t start = getTickCount();
    EXPECT_FALSE(d.sock.terminateConnection(300, nullptr, d.log));
    EXPECT_LT(getTickCount() - start, 3000u);
    EXPECT_TRUE(d.sock.isInvalidSocket());
    silent.stop = true;
}
