// Name resolution entry points of the TCP socket.
#include <cstdio>
#include <new>

#include "core/XString.h"
#include "net/HostnameResolve.h"
#include "net/HostnameResolveIpv6.h"
#include "net/SocketParams.h"
#include "net/VelbrinSocket.h"
#include "platform/Resolver.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/SystemInfo.h"

namespace {

// Time left of timeoutMs after `start`; false when none is left. Without a
// timeout, or when the tick count wrapped, the whole time is left.
bool timeLeft(uint32_t timeoutMs, uint32_t start, uint32_t &left) {
    left = timeoutMs;
    if (timeoutMs == 0) return true;
    uint32_t now = getTickCount();
    if (now < start) return true;
    uint32_t el = now - start;
    if (el >= timeoutMs) return false;
    left = timeoutMs - el;
    return true;
}

bool oneTry(const char *ctxName, const char *host, uint32_t timeoutMs, LogBase &log, ProgressMonitor *pm,
            StringBuffer &ipText, uint32_t &address, bool &aborted, bool &timedOut, const char *oomText,
            bool &oom) {
    oom = false;
    HostnameResolve *job = new (std::nothrow) HostnameResolve();
    if (!job) {
        log.logError(oomText);
        oom = true;
        return false;
    }
    job->incRefCount(0);
    ipText.clear();
    bool ok;
    {
        LogContextExitor ctx(log, ctxName);
        ok = HostnameResolve::resolve(job, host, timeoutMs, log, pm, ipText, address, aborted, timedOut);
    }
    job->decRefCount();
    return ok && ipText.getSize() != 0;
}

}  // namespace

bool VelbrinSocket::isDottedIpv4(const char *text) {
    if (!text || !*text) return false;
    return plat::inetAddr(text) != 0xFFFFFFFFu;
}

bool VelbrinSocket::domainLookup_ipv4(const char *host, uint32_t timeoutMs, LogBase &log, ProgressMonitor *pm,
                                      StringBuffer &ipText, uint32_t &address, bool &aborted,
                                      bool &timedOut) {
    LogContextExitor ctx(log, "domainLookup_ipv4");
    return domainLookupIpv4_win32(host, timeoutMs, log, pm, ipText, address, aborted, timedOut);
}

bool VelbrinSocket::domainLookupIpv4_win32(const char *host, uint32_t timeoutMs, LogBase &log,
                                           ProgressMonitor *pm, StringBuffer &ipText, uint32_t &address,
                                           bool &aborted, bool &timedOut) {
    LogContextExitor ctx(log, "domainLookupIpv4_win32");
    aborted = false;
    timedOut = false;
    ipText.clear();
    if (!checkStartupWSA()) return false;
    bool oom = false;
    uint32_t start = getTickCount();
    if (oneTry("resolveHostname1", host, timeoutMs, log, pm, ipText, address, aborted, timedOut,
               "Memory allocation failure.", oom))
        return true;
    if (oom || aborted) return false;
    uint32_t left = 0;
    if (timedOut || !timeLeft(timeoutMs, start, left)) {
        timedOut = true;
        log.logError("DNS timed out.");
        return false;
    }

    StringBuffer cleaned;
    cleaned.setString(host ? host : "");
    cleaned.trimWhitespace();
    static const char kDrop[] = " \t\r\n'\"<>:/@?";
    for (const char *c = kDrop; *c; ++c) cleaned.removeCharOccurrences(*c);
    if (cleaned.getSize() == 0) return false;
    cleaned.toLowerCase();
    uint32_t givenLen = 0;
    for (const char *p = host; p && *p; ++p) ++givenLen;

    if (cleaned.getSize() < givenLen) {
        if (oneTry("resolveHostname2", cleaned.getString(), left, log, pm, ipText, address, aborted, timedOut,
                   "Memory allocation error", oom))
            return true;
        if (oom || aborted) return false;
        if (timedOut || !timeLeft(timeoutMs, start, left)) {
            timedOut = true;
            log.logError("DNS timed out.");
            return false;
        }
    }
    uint32_t dots = 0;
    for (uint32_t i = 0; i < cleaned.getSize(); ++i) dots += cleaned.charAt(i) == '.';
    if (dots == 1) {
        StringBuffer www;
        www.append("www.");
        www.appendSb(cleaned);
        return oneTry("resolveHostname3", www.getString(), left, log, pm, ipText, address, aborted, timedOut,
                      "Memory allocation error", oom);
    }
    return false;
}

bool VelbrinSocket::dnsLookup(const char *domain, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                              XString &ipText, uint32_t &address) {
    LogContextExitor ctx(log, "dnsLookup");
    if (log.verbose) log.logData("domain", domain ? domain : "(null)");
    sp.initFlags();
    if (!domain) {
        log.logError("DNS lookup failed; domain name is NULL");
        return false;
    }
    StringBuffer d;
    d.setString(domain);
    d.trimWhitespace();
    if (d.getSize() == 0) {
        log.logError("DNS lookup failed; domain name is empty");
        return false;
    }
    if (d.equalsIgnoreCase("localhost")) {
        ipText.setFromUtf8("127.0.0.1");
        return true;
    }
    if (!checkStartupWSA()) return false;
    if (isDottedIpv4(d.getString())) {
        if (log.verbose) log.logError("IP address passed to DNS lookup");
        return false;
    }
    StringBuffer ip;
    bool ok = domainLookupIpv4_win32(d.getString(), timeoutMs, log, sp.progressMonitor, ip, address,
                                     sp.aborted, sp.timedOut);
    if (ok && ip.getSize()) {
        ipText.setFromUtf8(ip.getString());
        return true;
    }
    log.logError("DNS lookup failed.");
    log.logData("domain", domain);
    return false;
}

bool VelbrinSocket::getAddressInfo(const char *host, uint32_t port, const plat::AddrInfo *hints, LogBase &log,
                                   plat::AddrInfo **result) {
    LogContextExitor ctx(log, "getAddressInfo");
    if (!checkStartupWSA()) return false;
    if (!hints) {
        log.logError("No hints for getaddrinfo.");
        return false;
    }
    if (!result) {
        log.logError("No results object for getaddrinfo.");
        return false;
    }
    char service[16];
    snprintf(service, sizeof(service), "%u", port);
    int32_t rc = plat::getAddrInfo(host, service, hints, result);
    if (rc != 0) {
        log.logError("Failed to get host address info. (3)");
        logSocketError((uint32_t)rc, log);
        log.logData("hostOrIpAddr", host ? host : "");
        log.logDataUint32("port", port);
        log.logInfo("Versions of Windows earlier than Windows XP are limited to handling IPv4 only");
        log.logInfo(
            "On Windows Server 2003 and Windows XP, IPv6 addresses are returned only if IPv6 is installed on "
            "the local computer.");
        return false;
    }
    return true;
}

bool VelbrinSocket::resolveAddressList(const char *host, uint32_t port, uint32_t timeoutMs, LogBase &log,
                                       SocketParams &sp, const plat::AddrInfo *hints, plat::AddrInfo **list) {
    *list = nullptr;
    HostnameResolveIpv6 *job = new (std::nothrow) HostnameResolveIpv6();
    if (!job) {
        log.logError("Memory allocation failure.");
        m_failReason = kFailNoSocket;
        return false;
    }
    job->incRefCount(0);
    bool ok = HostnameResolveIpv6::resolve(job, host, port, timeoutMs, log, sp.progressMonitor, hints,
                                           sp.aborted, sp.timedOut);
    if (ok) *list = job->takeResult();
    job->decRefCount();
    return ok;
}
