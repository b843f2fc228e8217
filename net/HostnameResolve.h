// One IPv4 name lookup, on a worker thread when the caller has a progress
// monitor with a heartbeat (so that it can watch its timeout and abort
// requests while the system resolver blocks), else on the calling thread.
// The job is shared by the caller and the worker through its reference count;
// the worker publishes its results by clearing `busy` last.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/RefCountedObject.h"
#include "core/StringBuffer.h"

class LogBase;
class ProgressMonitor;

class HostnameResolve : public RefCountedObject {
public:
    HostnameResolve();
    ~HostnameResolve() override;

    static bool resolve(HostnameResolve *job, const char *host, uint32_t timeoutMs, LogBase &log,
                        ProgressMonitor *pm, StringBuffer &ipText, uint32_t &address, bool &aborted,
                        bool &timedOut);

    // Jobs not yet deleted, across the process (tests wait for stray workers).
    static int32_t liveJobs();

    // Removes the first "http://" and "https://", cuts at the first '/' and
    // then ':', trims. Shared with the address-list lookup.
    static void normalizeHost(const char *host, StringBuffer &out);
    // Waits for the worker: short sleeps, and every `heartbeatMs` polls the
    // abort check and the timeout. Returns 0 done, 1 aborted, 2 timed out.
    static int pollUntilDone(const std::atomic<bool> &busy, ProgressMonitor *pm, uint32_t timeoutMs,
                             uint32_t startTick);

private:
    static void workerMain(void *arg);

    StringBuffer m_host;
    ProgressMonitor *m_pm;
    StringBuffer m_ipText;
    std::atomic<bool> m_busy;
    uint32_t m_address;
};
