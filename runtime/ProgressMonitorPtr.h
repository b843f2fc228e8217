// Owner of the optional progress monitor of one API call: holds a monitor when
// the caller gave an event sink, and nothing otherwise.
#pragma once

#include <cstdint>

class ProgressEvent;
class ProgressMonitor;
class LogBase;

class ProgressMonitorPtr {
public:
    ProgressMonitorPtr(ProgressEvent *sink, uint32_t heartbeatMs, int64_t total);
    ~ProgressMonitorPtr();
    ProgressMonitorPtr(const ProgressMonitorPtr &) = delete;
    ProgressMonitorPtr &operator=(const ProgressMonitorPtr &) = delete;

    // The monitor, or null when no sink was given (or memory ran out).
    ProgressMonitor *getPm() const { return m_monitor; }
    bool get_Aborted() const;
    void consumeRemaining(LogBase &log);

private:
    ProgressMonitor *m_monitor;
};
