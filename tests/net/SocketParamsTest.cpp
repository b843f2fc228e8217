// The outcome flags of a connection operation and how they are reported.
#include <gtest/gtest.h>

#include "net/SocketParams.h"
#include "tests/runtime/EncodingLogTestUtil.h"

using enclogtest::RecordingLog;

// Checks how the outcome flags of one socket operation are summarized and logged. The first test
// sets each flag alone through a member pointer and asks for both summaries, error and
// timeout-only. The second logs with no flag set, which must write nothing, and then with all six
// set.
TEST(SocketParams, FlagsAndErrors) {
    SocketParams sp;
    EXPECT_EQ(nullptr, sp.progressMonitor);
    EXPECT_FALSE(sp.hasAnyError());
    EXPECT_FALSE(sp.checkAbort());  // no monitor
    struct Case {
        bool SocketParams::*flag;
        bool error, timeoutOnly;
    } cases[] = {
        {&SocketParams::timedOut, true, true},           {&SocketParams::aborted, true, false},
        {&SocketParams::fatalError, true, false},        {&SocketParams::connectionClosed, true, false},
        {&SocketParams::sshChannelClosed, false, false}, {&SocketParams::sshChannelEof, false, false},
    };
    for (const Case &c : cases) {
        // Clears the flag left by the row before, so each summary is judged on one flag alone.
        sp.initFlags();
        sp.*c.flag = true;
        EXPECT_EQ(c.error, sp.hasAnyError());
        EXPECT_EQ(c.timeoutOnly, sp.isTimeoutOnly());
    }
    sp.initFlags();
    sp.timedOut = sp.aborted = true;
    // A timeout that comes with an abort is no longer a pure timeout.
    EXPECT_FALSE(sp.isTimeoutOnly());
    sp.initFlags();
    EXPECT_FALSE(sp.timedOut || sp.aborted || sp.fatalError || sp.connectionClosed || sp.sshChannelClosed ||
                 sp.sshChannelEof);
}

TEST(SocketParams, LogsEachSetFlagInOrder) {
    SocketParams sp;
    RecordingLog none;
    sp.logSocketResults("op", none);
    EXPECT_TRUE(none.entries.empty());

    sp.timedOut = sp.aborted = sp.fatalError = sp.connectionClosed = sp.sshChannelClosed = sp.sshChannelEof =
        true;
    RecordingLog log;
    sp.logSocketResults("op", log);
    // The order differs from the assignments above: connection closed comes before fatal error,
    // and channel EOF before channel closed.
    const char *expected[] = {"Socket operation timeout.", "Socket operation aborted by application.",
                              "Socket connection closed.", "Socket fatal error.",
                              "SSH channel EOF.",          "SSH channel closed."};
    ASSERT_EQ(6u, log.entries.size());
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ("op", log.entries[i].tag);
        EXPECT_EQ(expected[i], log.entries[i].value);
    }
}
