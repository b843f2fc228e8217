// Per-operation progress monitor: turns consumed byte counts into percentage
// callbacks, fires heartbeat abort checks, and keeps a sticky abort request that
// every layer of the running operation can see.
#pragma once

#include <cstdint>

class ProgressEvent;
class LogBase;

class ProgressMonitor {
public:
    // A negative total counts as 0. The last callback tick starts at "now".
    ProgressMonitor(ProgressEvent *sink, uint32_t heartbeatMs, int64_t total);
    virtual ~ProgressMonitor() {}

    // done * 100 / total with both scaled down below 1,000,000; 100 when total < 1.
    static uint32_t calcPercent(int64_t done, int64_t total);

    // Reports n more units done; returns the (sticky) aborted flag.
    bool consumeProgress(int64_t n, LogBase &log);
    // As consumeProgress but never fires a heartbeat; the result is dropped.
    void consumeProgressNoAbort(int64_t n, LogBase &log);
    // Reports the rest of the total, so the sink sees the final percentages.
    void consumeRemaining(LogBase &log);
    // Sets the done amount absolutely (it may go down).
    void setAmountConsumed(int64_t amount, bool *abort, LogBase &log);
    // New total; done, aborted and last percent start over.
    void progressReset(int64_t total, LogBase &log);
    // Polling point for loops without byte counts.
    bool abortCheck();
    // Fires one heartbeat (AbortCheck) unless already aborted.
    void heartbeat();
    void progressInfo(const char *name, const char *value);

    bool get_Aborted() const { return m_aborted; }
    ProgressEvent *getProgressEvent() const { return m_sink; }
    uint32_t remainingLow32() const { return static_cast<uint32_t>(m_total - m_done); }
    int64_t getTotal() const { return m_total; }
    int64_t getDone() const { return m_done; }
    uint32_t getLastPercent() const { return m_lastPercent; }

    // Heartbeat interval in ms (0 = no heartbeats); layers read it directly.
    uint32_t heartbeatMs;
    // While set, consumption neither counts bytes nor fires PercentDone (layers set
    // it around exchanges that are not the operation's own payload).
    bool suppressPercentDone;
    // While set, consumption fires no heartbeat.
    bool suppressHeartbeat;

private:
    uint32_t m_lastPercent;
    ProgressEvent *m_sink;
    bool m_aborted;
    uint32_t m_lastCallbackTick;
    int64_t m_total;
    int64_t m_done;
    uint32_t m_lastHeartbeatTick;
};
