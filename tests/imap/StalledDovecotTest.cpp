// A Dovecot whose processes are stopped (SIGSTOP) in the middle of a session
// or before the greeting: an abort ends the call within a heartbeat, and a
// read timeout fails at its setting; neither waits another timeout for the
// stalled server's FIN.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "core/XString.h"
#include "imap/ClsImap.h"
#include "runtime/ProgressEvent.h"
#include "tests/imap/DovecotPeer.h"
#include "tests/support/Oracle.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Stops the processes while it lives, and lets them go on when it ends
// (also when an assertion ends the test).
class Stalled {
public:
    explicit Stalled(const std::string &pids) : m_pids(pids) {
        if (!m_pids.empty()) testsupport::runOracle("kill -STOP " + m_pids);
    }
    ~Stalled() {
        if (!m_pids.empty()) testsupport::runOracle("kill -CONT " + m_pids);
    }
    bool any() const { return !m_pids.empty(); }

private:
    std::string m_pids;
};

// Asks for the abort from the first check made `afterMs` after it was built.
struct AbortLater : ProgressEvent {
    explicit AbortLater(int afterMs) : start(Clock::now()), after(afterMs) {}
    void AbortCheck(bool *abort) override {
        ++checks;
        *abort = msSince(start) >= after;
    }
    Clock::time_point start;
    int after;
    std::atomic<int> checks{0};
};

class StalledDovecot : public ::testing::Test {
protected:
    void SetUp() override {
        DovecotPeer &peer = DovecotPeer::get();
        if (!peer.ok()) GTEST_SKIP() << peer.why();
        imap.put_Port(peer.port());
    }
    void openInbox() {
        XString host, user, pw, box;
        host.setFromUtf8("127.0.0.1");
        user.setFromUtf8("alice");
        pw.setFromUtf8("secret1");
        box.setFromUtf8("INBOX");
        ASSERT_TRUE(imap.Connect(host, nullptr));
        ASSERT_TRUE(imap.Login(user, pw, nullptr));
        ASSERT_TRUE(imap.SelectMailbox(box, nullptr));
    }
    std::string lastError() {
        XString t;
        imap.get_LastErrorText(t);
        return t.getUtf8();
    }
    ClsImap imap;
};

}  // namespace

TEST_F(StalledDovecot, CancelEndsTheCallWithinAHeartbeat) {
    imap.put_HeartbeatMs(50);  // the read timeout stays at its 60 s
    openInbox();
    Stalled stalled(DovecotPeer::get().processIds("imap"));
    ASSERT_TRUE(stalled.any());
    AbortLater sink(300);
    auto start = Clock::now();
    EXPECT_FALSE(imap.Noop(&sink));
    EXPECT_LT(msSince(start), 3000) << lastError();
    EXPECT_GT(sink.checks.load(), 0);
    EXPECT_FALSE(imap.IsConnected());
}

TEST_F(StalledDovecot, ReadTimeoutFailsAtItsSetting) {
    openInbox();
    imap.put_ReadTimeout(3);
    Stalled stalled(DovecotPeer::get().processIds("imap"));
    ASSERT_TRUE(stalled.any());
    auto start = Clock::now();
    EXPECT_FALSE(imap.Noop(nullptr));
    long long ms = msSince(start);
    EXPECT_GE(ms, 2500);
    EXPECT_LT(ms, 5000) << lastError();
    EXPECT_FALSE(imap.IsConnected());
}

TEST_F(StalledDovecot, ServerThatNeverGreetsFailsAtTheTimeout) {
    imap.put_ReadTimeout(3);
    // With the master stopped too, no new process can greet: the connection
    // waits in the listen queue.
    DovecotPeer &peer = DovecotPeer::get();
    std::string login = peer.processIds("imap-login");
    Stalled stalled(peer.masterPid() + (login.empty() ? "" : " " + login));
    ASSERT_TRUE(stalled.any());
    XString host;
    host.setFromUtf8("127.0.0.1");
    auto start = Clock::now();
    EXPECT_FALSE(imap.Connect(host, nullptr));
    long long ms = msSince(start);
    EXPECT_GE(ms, 2500);
    EXPECT_LT(ms, 5000) << lastError();
    EXPECT_NE(std::string::npos, lastError().find("Failed to get greeting.")) << lastError();
}
