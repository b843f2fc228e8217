// Progress percentages, heartbeat abort checks and the sticky abort, on a fake
// tick clock.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Tick.h"
#include "runtime/LogNull.h"
#include "runtime/ProgressEvent.h"
#include "runtime/ProgressMonitor.h"
#include "runtime/ProgressMonitorPtr.h"

namespace {

// Records each callback and answers it as the test has set up. The incoming flag must be false, so
// the monitor has to clear it before each call and may not pass on an old answer.
class RecordingSink : public ProgressEvent {
public:
    std::vector<int> percents;
    int abortChecks = 0;
    // No percentage is negative, so -1 means that PercentDone does not ask for an abort.
    int abortAtPercent = -1;  // answer abort when this percentage arrives
    bool abortOnCheck = false;
    std::vector<std::string> infos;
    void PercentDone(int32_t pct, bool *abort) override {
        EXPECT_FALSE(*abort);
        percents.push_back(pct);
        *abort = pct == abortAtPercent;
    }
    void AbortCheck(bool *abort) override {
        EXPECT_FALSE(*abort);
        ++abortChecks;
        *abort = abortOnCheck;
    }
    void ProgressInfo(const char *name, const char *value) override {
        infos.push_back(std::string(name) + "=" + value);
    }
};

// Starts at 100000, well above zero, so time can also be set back. The destructor removes the fake
// clock even when a failed ASSERT leaves the test early.
struct FakeClock {
    FakeClock() { plat::setFakeTick(100000); }
    ~FakeClock() { plat::clearFakeTick(); }
    void advance(uint32_t ms) { plat::advanceFakeTick(ms); }
};

}  // namespace

// Percentages round down: 1999999 of 2000000 is 99.99995 and gives 99, so 100 is kept for a
// finished job. A total of zero or less counts as finished. In the last row done times 100 would
// not fit in 64 bits.
TEST(Progress, PercentTable) {
    struct Case {
        int64_t done, total;
        uint32_t pct;
    } cases[] = {{0, 0, 100},
                 {5, 0, 100},
                 {0, -3, 100},
                 {999, 1000, 99},
                 {1000, 1000, 100},
                 {1999999, 2000000, 99},
                 {1, 3, 33},
                 {5000000000LL, 10000000000LL, 50},
                 {INT64_MAX, INT64_MAX, 100}};
    for (const Case &c : cases)
        EXPECT_EQ(ProgressMonitor::calcPercent(c.done, c.total), c.pct) << c.done << "/" << c.total;
}

TEST(Progress, EveryWholePercentOnceAndCapAtTotal) {
    FakeClock clock;
    LogNull log;
    RecordingSink sink;
    ProgressMonitor pm(&sink, 0, 1000);
    // Ten units make one percent, so 1,000 single steps give 100 callbacks, from 1 to 100, with no
    // report of 0.
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(pm.consumeProgress(1, log));
    ASSERT_EQ(sink.percents.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(sink.percents[i], i + 1);
    EXPECT_EQ(pm.remainingLow32(), 0u);

    RecordingSink sink2;
    ProgressMonitor big(&sink2, 0, 1000);
    // The amount is cut to the total, and the jump from 0 to 100 is one callback without the steps
    // between.
    big.consumeProgress(5000, log);
    EXPECT_EQ(big.getDone(), 1000);
    EXPECT_EQ(sink2.percents, std::vector<int>({100}));
    big.consumeProgress(-5, log);  // negative counts as nothing
    EXPECT_EQ(sink2.percents.size(), 1u);

    RecordingSink sink3;
    // calcPercent gives 100 for a zero total, but consuming against it reports nothing and done
    // stays 0.
    ProgressMonitor zero(&sink3, 0, 0);
    zero.consumeProgress(10, log);
    EXPECT_TRUE(sink3.percents.empty());
    EXPECT_EQ(zero.getDone(), 0);
}

TEST(Progress, HeartbeatOnConsumptionAndRestartByPercent) {
    FakeClock clock;
    LogNull log;
    RecordingSink sink;
    // One percent is 10,000 units here, so consuming a single unit can cause a heartbeat but no
    // percent callback.
    ProgressMonitor pm(&sink, 300, 1000000);
    clock.advance(400);
    pm.consumeProgress(1, log);  // no new percent, 400 ms quiet: a heartbeat
    EXPECT_EQ(sink.abortChecks, 1);
    clock.advance(200);
    pm.consumeProgress(1, log);
    EXPECT_EQ(sink.abortChecks, 1);
    clock.advance(400);
    // Done is now 20,002, which is 2 percent. By now 600 ms have passed since the last check, but
    // the percent callback takes the place of the heartbeat.
    pm.consumeProgress(20000, log);  // raises the percentage: PercentDone instead
    EXPECT_EQ(sink.abortChecks, 1);
    EXPECT_EQ(sink.percents, std::vector<int>({2}));
    // 250 ms after the percent callback is below the interval of 300; the 100 ms that follow make
    // it 350 and the check fires.
    clock.advance(250);
    pm.consumeProgress(1, log);  // the percent callback restarted the interval
    EXPECT_EQ(sink.abortChecks, 1);
    clock.advance(100);
    pm.consumeProgress(1, log);
    EXPECT_EQ(sink.abortChecks, 2);
    // No heartbeat from the no-abort form.
    clock.advance(1000);
    // The interval is long over, yet no check is made. The flag read below must be false again
    // afterwards, or later heartbeats would be lost.
    pm.consumeProgressNoAbort(1, log);
    EXPECT_EQ(sink.abortChecks, 2);
    EXPECT_FALSE(pm.suppressHeartbeat);
}

TEST(Progress, AbortCheckPolling) {
    FakeClock clock;
    RecordingSink sink;
    ProgressMonitor pm(&sink, 500, 100);
    EXPECT_FALSE(pm.abortCheck());  // the first poll fires at once
    EXPECT_EQ(sink.abortChecks, 1);
    // 499 ms is still too early and one more makes exactly 500, so the limit itself counts as due.
    clock.advance(499);
    EXPECT_FALSE(pm.abortCheck());
    EXPECT_EQ(sink.abortChecks, 1);
    clock.advance(1);
    EXPECT_FALSE(pm.abortCheck());
    EXPECT_EQ(sink.abortChecks, 2);
    // A tick below the last heartbeat (wrap) only resets the reference.
    plat::setFakeTick(10);
    EXPECT_FALSE(pm.abortCheck());
    EXPECT_EQ(sink.abortChecks, 2);
    // Counted from the new reference: tick 10 plus 500 is due again.
    clock.advance(500);
    sink.abortOnCheck = true;
    EXPECT_TRUE(pm.abortCheck());
    EXPECT_EQ(sink.abortChecks, 3);
    // Sticky: later calls are true and the sink is not asked again.
    clock.advance(5000);
    EXPECT_TRUE(pm.abortCheck());
    pm.heartbeat();
    LogNull log;
    EXPECT_TRUE(pm.consumeProgress(1, log));
    EXPECT_EQ(sink.abortChecks, 3);
    EXPECT_TRUE(pm.get_Aborted());
    // The reset ends the sticky abort, so the monitor can be used for another run.
    pm.progressReset(50, log);
    EXPECT_FALSE(pm.get_Aborted());
}

TEST(Progress, ZeroIntervalNeverChecksUntilPercentAborts) {
    FakeClock clock;
    LogNull log;
    RecordingSink sink;
    sink.abortAtPercent = 50;
    ProgressMonitor pm(&sink, 0, 100);
    // A long silence changes nothing when the interval is 0; a percent answer is then the way to
    // abort.
    clock.advance(100000);
    EXPECT_FALSE(pm.abortCheck());
    EXPECT_FALSE(pm.consumeProgress(49, log));
    // Reaches 50, where the sink answers abort. The poll after it is true without an AbortCheck,
    // because it reports the abort already stored.
    EXPECT_TRUE(pm.consumeProgress(1, log));
    EXPECT_TRUE(pm.abortCheck());
    EXPECT_EQ(sink.abortChecks, 0);
    // consumeProgressNoAbort still lets a percent answer abort.
    RecordingSink s2;
    s2.abortAtPercent = 10;
    ProgressMonitor pm2(&s2, 0, 100);
    pm2.consumeProgressNoAbort(10, log);
    EXPECT_TRUE(pm2.get_Aborted());
}

TEST(Progress, SuspendedCountingStillHeartbeats) {
    FakeClock clock;
    LogNull log;
    RecordingSink sink;
    ProgressMonitor pm(&sink, 300, 1000);
    pm.suppressPercentDone = true;
    clock.advance(400);
    // While counting is suspended the 500 units are not added, so done stays 0, but 400 ms of
    // quiet still cause the heartbeat.
    pm.consumeProgress(500, log);
    EXPECT_EQ(pm.getDone(), 0);
    EXPECT_TRUE(sink.percents.empty());
    EXPECT_EQ(sink.abortChecks, 1);
    pm.consumeRemaining(log);
    EXPECT_TRUE(sink.percents.empty());
    pm.suppressPercentDone = false;
    // With the flag cleared, the remainder is still the full 1,000, so this one call goes from 0
    // to 100.
    pm.consumeRemaining(log);
    EXPECT_EQ(sink.percents, std::vector<int>({100}));
}

TEST(Progress, SetAmountConsumedMayGoDownAndReportsOnlyRises) {
    FakeClock clock;
    LogNull log;
    RecordingSink sink;
    ProgressMonitor pm(&sink, 0, 200);
    // Starts as true so that the check below proves the call writes false.
    bool abort = true;
    pm.setAmountConsumed(100, &abort, log);
    EXPECT_FALSE(abort);
    pm.setAmountConsumed(20, &abort, log);
    EXPECT_EQ(pm.getDone(), 20);
    pm.setAmountConsumed(60, &abort, log);  // 30% is below the last reported 50%
    // Cut to the total of 200. The amounts 100, 20, 60 and 500 stand for 50, 10, 30 and 100
    // percent, and only 50 and 100 exceed what was reported before.
    pm.setAmountConsumed(500, &abort, log);
    EXPECT_EQ(pm.getDone(), 200);
    EXPECT_EQ(sink.percents, std::vector<int>({50, 100}));
    pm.progressInfo("ImapCmdSent", "a001 NOOP");
    EXPECT_EQ(sink.infos, std::vector<std::string>({"ImapCmdSent=a001 NOOP"}));
}

TEST(Progress, OwnerPointer) {
    LogNull log;
    // Without a sink no monitor is made, and the calls on the owner must still work: no abort, and
    // nothing to consume.
    ProgressMonitorPtr none(nullptr, 100, 10);
    EXPECT_EQ(none.getPm(), nullptr);
    EXPECT_FALSE(none.get_Aborted());
    none.consumeRemaining(log);
    RecordingSink sink;
    sink.abortAtPercent = 100;
    // A negative total is taken as 0.
    ProgressMonitorPtr some(&sink, 0, -5);
    ASSERT_NE(some.getPm(), nullptr);
    EXPECT_EQ(some.getPm()->getTotal(), 0);
    ProgressMonitorPtr other(&sink, 0, 10);
    // Goes straight to 100, where this sink aborts, and the owner passes on the monitor's state.
    other.consumeRemaining(log);
    EXPECT_TRUE(other.get_Aborted());
    ProgressEvent defaults;
    // Set to true before each call to show that the base class callbacks write false themselves.
    bool abort = true;
    defaults.PercentDone(5, &abort);
    EXPECT_FALSE(abort);
    abort = true;
    defaults.AbortCheck(&abort);
    EXPECT_FALSE(abort);
}
