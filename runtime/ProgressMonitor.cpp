#include "runtime/ProgressMonitor.h"

#include "runtime/ProgressEvent.h"
#include "runtime/SystemInfo.h"

ProgressMonitor::ProgressMonitor(ProgressEvent *sink, uint32_t heartbeat, int64_t total)
    : heartbeatMs(heartbeat),
      suppressPercentDone(false),
      suppressHeartbeat(false),
      m_lastPercent(0),
      m_sink(sink),
      m_aborted(false),
      m_lastCallbackTick(getTickCount()),
      m_total(total < 0 ? 0 : total),
      m_done(0),
      m_lastHeartbeatTick(0) {}

uint32_t ProgressMonitor::calcPercent(int64_t done, int64_t total) {
    if (total < 1) return 100;
    if (done > total) done = total;  // keeps done * 100 from overflowing
    while (total > 1000000) {
        total /= 10;
        done /= 10;
    }
    if (done < 0) done = 0;
    return static_cast<uint32_t>(done * 100 / total);
}

bool ProgressMonitor::consumeProgress(int64_t n, LogBase &log) {
    if (n < 0) n = 0;
    uint32_t before = calcPercent(m_done, m_total);
    if (!suppressPercentDone) {
        // The total never exceeds what an i64 holds, so cap before adding.
        m_done = (n > m_total - m_done) ? m_total : m_done + n;
        uint32_t after = calcPercent(m_done, m_total);
        if (after > before && after > m_lastPercent) {
            m_lastCallbackTick = getTickCount();
            m_lastPercent = after;
            bool abort = false;
            if (m_sink) m_sink->PercentDone(static_cast<int32_t>(after), &abort);
            if (abort) m_aborted = true;
            return m_aborted;
        }
    }
    if (!suppressHeartbeat && heartbeatMs != 0) {
        uint32_t now = getTickCount();
        if (now - m_lastCallbackTick > heartbeatMs) {
            m_lastHeartbeatTick = now;
            m_lastCallbackTick = now;
            bool abort = false;
            if (m_sink) m_sink->AbortCheck(&abort);
            if (abort) m_aborted = true;
        }
    }
    return m_aborted;
}

void ProgressMonitor::consumeProgressNoAbort(int64_t n, LogBase &log) {
    if (suppressPercentDone || n < 0) return;
    bool saved = suppressHeartbeat;
    suppressHeartbeat = true;
    consumeProgress(n, log);
    suppressHeartbeat = saved;
}

void ProgressMonitor::consumeRemaining(LogBase &log) {
    if (m_total > m_done) consumeProgressNoAbort(m_total - m_done, log);
}

void ProgressMonitor::setAmountConsumed(int64_t amount, bool *abort, LogBase &log) {
    if (amount < 0) amount = 0;
    bool localAbort = false;
    if (!abort) abort = &localAbort;
    *abort = false;
    uint32_t before = calcPercent(m_done, m_total);
    m_done = amount > m_total ? m_total : amount;
    uint32_t after = calcPercent(m_done, m_total);
    if (after > before && after > m_lastPercent) {
        m_lastPercent = after;
        if (m_sink) m_sink->PercentDone(static_cast<int32_t>(after), abort);
        if (*abort) m_aborted = true;
    }
}

void ProgressMonitor::progressReset(int64_t total, LogBase &log) {
    m_total = total < 0 ? 0 : total;
    m_done = 0;
    m_aborted = false;
    m_lastPercent = 0;
}

bool ProgressMonitor::abortCheck() {
    if (m_aborted) return true;
    if (heartbeatMs == 0) return false;
    uint32_t now = getTickCount();
    // Not above the last heartbeat: the same millisecond, or the counter wrapped.
    if (now <= m_lastHeartbeatTick) {
        m_lastHeartbeatTick = now;
        return false;
    }
    if (now - m_lastHeartbeatTick >= heartbeatMs) {
        heartbeat();
        return m_aborted;
    }
    return false;
}

void ProgressMonitor::heartbeat() {
    uint32_t now = getTickCount();
    m_lastHeartbeatTick = now;
    m_lastCallbackTick = now;
    if (!m_aborted && m_sink) m_sink->AbortCheck(&m_aborted);
}

void ProgressMonitor::progressInfo(const char *name, const char *value) {
    if (m_sink) m_sink->ProgressInfo(name ? name : "", value ? value : "");
}
