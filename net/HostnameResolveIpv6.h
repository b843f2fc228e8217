// One address-list lookup (IPv4 and IPv6), threaded under the same rule as
// the IPv4 lookup. After a successful resolve the caller takes the list out
// of the job; a list that a worker delivers after its caller gave up is
// released with the job.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/RefCountedObject.h"
#include "core/StringBuffer.h"

class LogBase;
class ProgressMonitor;
namespace plat {
struct AddrInfo;
}

class HostnameResolveIpv6 : public RefCountedObject {
public:
    HostnameResolveIpv6();
    ~HostnameResolveIpv6() override;

    // hints: flags, family, socket type, protocol.
    static bool resolve(HostnameResolveIpv6 *job, const char *host, uint32_t port, uint32_t timeoutMs,
                        LogBase &log, ProgressMonitor *pm, const plat::AddrInfo *hints, bool &aborted,
                        bool &timedOut);
    // Hands the list over to the caller (who frees it); the job keeps none.
    plat::AddrInfo *takeResult();

private:
    static void workerMain(void *arg);

    std::atomic<bool> m_busy;
    ProgressMonitor *m_pm;
    StringBuffer m_host;
    uint32_t m_port;
    bool m_success;
    int32_t m_hints[4];
    plat::AddrInfo *m_result;
};
