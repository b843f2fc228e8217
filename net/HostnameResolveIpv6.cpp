#include "net/HostnameResolveIpv6.h"

#include "net/HostnameResolve.h"
#include "net/VelbrinSocket.h"
#include "platform/Resolver.h"
#include "platform/Threads.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "runtime/ProgressMonitor.h"
#include "runtime/SystemInfo.h"

HostnameResolveIpv6::HostnameResolveIpv6()
    : m_busy(false), m_pm(nullptr), m_port(0), m_success(false), m_hints{0, 0, 0, 0}, m_result(nullptr) {}

HostnameResolveIpv6::~HostnameResolveIpv6() {
    if (m_result) plat::freeAddrInfo(m_result);
    m_result = nullptr;
}

plat::AddrInfo *HostnameResolveIpv6::takeResult() {
    plat::AddrInfo *r = m_result;
    m_result = nullptr;
    return r;
}

void HostnameResolveIpv6::workerMain(void *arg) {
    HostnameResolveIpv6 *job = static_cast<HostnameResolveIpv6 *>(arg);
    plat::AddrInfo hints;
    hints.flags = job->m_hints[0];
    hints.family = job->m_hints[1];
    hints.socktype = job->m_hints[2];
    hints.protocol = job->m_hints[3];
    LogNull nullLog;
    plat::AddrInfo *res = nullptr;
    job->m_success =
        VelbrinSocket::getAddressInfo(job->m_host.getString(), job->m_port, &hints, nullLog, &res);
    job->m_result = res;
    job->m_busy.store(false, std::memory_order_release);
    job->decRefCount();
}

bool HostnameResolveIpv6::resolve(HostnameResolveIpv6 *job, const char *host, uint32_t port,
                                  uint32_t timeoutMs, LogBase &log, ProgressMonitor *pm,
                                  const plat::AddrInfo *hints, bool &aborted, bool &timedOut) {
    LogContextExitor ctx(log, "resolveHostname6");
    aborted = false;
    timedOut = false;
    if (!job) return false;
    HostnameResolve::normalizeHost(host, job->m_host);
    if (job->m_host.getSize() == 0) {
        log.logError("Invalid hostname for resolving hostname to IP address.");
        log.logData("hostname", host ? host : "");
        return false;
    }
    job->m_port = port;
    if (hints) {
        job->m_hints[0] = hints->flags;
        job->m_hints[1] = hints->family;
        job->m_hints[2] = hints->socktype;
        job->m_hints[3] = hints->protocol;
    }
    if (pm) pm->progressInfo("HostnameResolve", job->m_host.getString());

    if (!pm || pm->heartbeatMs == 0) {
        if (job->m_result) plat::freeAddrInfo(job->m_result);
        job->m_result = nullptr;
        return VelbrinSocket::getAddressInfo(job->m_host.getString(), port, hints, log, &job->m_result);
    }

    job->m_pm = pm;
    job->m_busy.store(true, std::memory_order_release);
    if (job->m_result) plat::freeAddrInfo(job->m_result);
    job->m_result = nullptr;
    job->m_success = false;
    job->incRefCount(2);
    uint32_t start = getTickCount();
    if (!plat::startDetachedThread(&HostnameResolveIpv6::workerMain, job)) {
        job->m_busy.store(false, std::memory_order_release);
        job->decRefCount();
        log.logError("Failed to start background thread for resolving domain name.");
        return false;
    }
    if (log.verbose) log.logInfo("Resolving domain name (IPV4/IPV6)...");
    int r = HostnameResolve::pollUntilDone(job->m_busy, pm, timeoutMs, start);
    if (r == 1) {
        aborted = true;
        log.logError("DNS lookup aborted by application callback");
        return false;
    }
    if (r == 2) {
        log.logError("Timeout in resolving domain name.");
        timedOut = true;
        return false;
    }
    return job->m_success;
}
