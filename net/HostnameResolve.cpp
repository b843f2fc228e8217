#include "net/HostnameResolve.h"

#include <cstdio>
#include <cstring>

#include "net/DnsCache.h"
#include "platform/Resolver.h"
#include "platform/Threads.h"
#include "runtime/LogBase.h"
#include "runtime/ProgressMonitor.h"
#include "runtime/SystemInfo.h"

namespace {
std::atomic<int32_t> g_liveJobs{0};

void dottedQuad(uint32_t address, StringBuffer &out) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&address);
    char buf[20];
    snprintf(buf, sizeof(buf), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    out.setString(buf);
}

// Four decimal numbers separated by dots, each taken as one byte.
bool quadBytes(const char *text, uint32_t &address) {
    uint8_t b[4];
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9') return false;
        uint32_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (uint32_t)(*p - '0');
            if (v > 255) return false;
            ++p;
        }
        b[i] = (uint8_t)v;
        if (i < 3) {
            if (*p != '.') return false;
            ++p;
        }
    }
    if (*p) return false;
    memcpy(&address, b, 4);
    return true;
}
}  // namespace

HostnameResolve::HostnameResolve() : m_pm(nullptr), m_busy(false), m_address(0) {
    g_liveJobs.fetch_add(1);
}

HostnameResolve::~HostnameResolve() {
    g_liveJobs.fetch_sub(1);
}

int32_t HostnameResolve::liveJobs() {
    return g_liveJobs.load();
}

void HostnameResolve::normalizeHost(const char *host, StringBuffer &out) {
    out.setString(host ? host : "");
    out.replaceFirstOccurrence("http://", "");
    out.replaceFirstOccurrence("https://", "");
    out.chopAtFirstChar('/');
    out.chopAtFirstChar(':');
    out.trimWhitespace();
}

int HostnameResolve::pollUntilDone(const std::atomic<bool> &busy, ProgressMonitor *pm, uint32_t timeoutMs,
                                   uint32_t startTick) {
    uint32_t polls = 0, sinceCheck = 0;
    uint32_t every = pm ? pm->heartbeatMs : 0;
    while (busy.load(std::memory_order_acquire)) {
        ++polls;
        sleepMs(polls <= 200 ? 2 : 10);
        ++sinceCheck;
        if (every && sinceCheck >= every) {
            sinceCheck = 0;
            if (pm && pm->abortCheck()) return 1;
            uint32_t now = getTickCount();
            if (timeoutMs && now >= startTick && now - startTick > timeoutMs) return 2;
        }
    }
    return 0;
}

void HostnameResolve::workerMain(void *arg) {
    HostnameResolve *job = static_cast<HostnameResolve *>(arg);
    uint32_t addrs[4];
    uint32_t n = 0;
    if (plat::hostByName(job->m_host.getString(), addrs, 4, &n) && n > 0) {
        job->m_address = addrs[0];
        dottedQuad(addrs[0], job->m_ipText);
    } else {
        job->m_ipText.clear();
    }
    job->m_busy.store(false, std::memory_order_release);
    job->decRefCount();
}

bool HostnameResolve::resolve(HostnameResolve *job, const char *host, uint32_t timeoutMs, LogBase &log,
                              ProgressMonitor *pm, StringBuffer &ipText, uint32_t &address, bool &aborted,
                              bool &timedOut) {
    aborted = false;
    timedOut = false;
    ipText.clear();
    address = 0;
    if (!job) return false;
    normalizeHost(host, job->m_host);
    if (job->m_host.getSize() == 0) {
        log.logError("Invalid hostname for resolving hostname to IP address.");
        log.logData("hostname", host ? host : "");
        return false;
    }
    if (pm) pm->progressInfo("HostnameResolve", job->m_host.getString());

    if (pm && pm->heartbeatMs) {
        log.logData("dnsCacheLookup", job->m_host.getString());
        StringBuffer cached;
        uint32_t a = 0;
        if (dnsCacheLookup(job->m_host.getString(), cached) && quadBytes(cached.getString(), a)) {
            address = a;
            ipText.setFromSb(cached);
            pm->progressInfo("ResolvedToIp", cached.getString());
            log.logData("dnsCacheHit", cached.getString());
            return true;
        }
        job->m_pm = pm;
        job->m_busy.store(true, std::memory_order_release);
        job->incRefCount(1);
        uint32_t start = getTickCount();
        if (!plat::startDetachedThread(&HostnameResolve::workerMain, job)) {
            job->m_busy.store(false, std::memory_order_release);
            job->decRefCount();
            log.logError("Failed to start background thread for resolving IPV4 domain name.");
            return false;
        }
        log.logInfo("Resolving domain name (IPV4)");
        int r = pollUntilDone(job->m_busy, pm, timeoutMs, start);
        if (r == 1) {
            aborted = true;
            log.logError("DNS lookup aborted by application callback");
            return false;
        }
        if (r == 2) {
            timedOut = true;
            return false;
        }
        ipText.setFromSb(job->m_ipText);
        address = job->m_address;
        if (ipText.getSize()) {
            dnsCacheInsert(job->m_host.getString(), ipText.getString());
            pm->progressInfo("ResolvedToIp", ipText.getString());
        }
        log.logDataSb("resolvedToIp", ipText);
        return ipText.getSize() != 0;
    }

    log.logInfo("Resolving domain name (IPV4) via gethostbyname");
    uint32_t addrs[4];
    uint32_t n = 0;
    if (!plat::hostByName(job->m_host.getString(), addrs, 4, &n) || n == 0) return false;
    address = addrs[0];
    dottedQuad(addrs[0], ipText);
    if (pm) pm->progressInfo("ResolvedToIp", ipText.getString());
    log.logDataSb("resolvedToIp", ipText);
    return true;
}
