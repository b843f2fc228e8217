#include "platform/Resolver.h"

#include <string.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <cstdlib>
#include <new>

namespace plat {

namespace {

std::atomic<ResolverHook> g_hook{nullptr};

int32_t codeFromEai(int rc) {
#ifdef _WIN32
    // The system's resolver already answers with Winsock codes.
    return rc;
#else
    switch (rc) {
        case 0:
            return 0;
        case EAI_NONAME:
            return kWsaHostNotFound;
#ifdef EAI_NODATA
        case EAI_NODATA:
            return kWsaNoData;
#endif
        case EAI_ADDRFAMILY:
            return kWsaNoData;
        case EAI_AGAIN:
            return kWsaTryAgain;
        case EAI_FAIL:
            return kWsaNoRecovery;
        case EAI_FAMILY:
            return kWsaEafnosupport;
        case EAI_SOCKTYPE:
            return kWsaEsocktnosupport;
        case EAI_SERVICE:
            return kWsaEinval;
        case EAI_MEMORY:
            return kWsaEnobufs;
        case EAI_BADFLAGS:
            return kWsaEinval;
        default:
            return kWsaNoRecovery;
    }
#endif
}

char *copyText(const char *text) {
    size_t n = strlen(text) + 1;
    char *out = static_cast<char *>(malloc(n));
    if (out) memcpy(out, text, n);
    return out;
}

bool isNumericHost(const char *host) {
    if (!host) return false;
    unsigned char buf[16];
    return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

AddrInfo *newEntry(const SockAddr &a, const AddrInfo *hints, AddrInfo **head, AddrInfo **tail) {
    AddrInfo *e = new (std::nothrow) AddrInfo();
    if (!e) return nullptr;
    e->family = (int32_t)a.family;
    e->socktype = hints && hints->socktype ? hints->socktype : (int32_t)kSockStream;
    e->protocol = hints && hints->protocol ? hints->protocol : (int32_t)kIpprotoTcp;
    e->addrlen = a.family == kAfInet ? 16 : 28;
    e->addr = a;
    if (*tail)
        (*tail)->next = e;
    else
        *head = e;
    *tail = e;
    return e;
}

bool parsePort(const char *service, uint16_t &port) {
    port = 0;
    if (!service || !*service) return true;
    uint32_t v = 0;
    for (const char *p = service; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (uint32_t)(*p - '0');
        if (v > 65535) return false;
    }
    port = (uint16_t)v;
    return true;
}

}  // namespace

void setResolverHookForTest(ResolverHook hook) {
    g_hook.store(hook, std::memory_order_release);
}

int32_t getAddrInfo(const char *host, const char *service, const AddrInfo *hints, AddrInfo **result) {
    if (!result) return kWsaEinval;
    *result = nullptr;
    if (!host || !*host) return kWsaHostNotFound;
    uint32_t family = hints ? (uint32_t)hints->family : kAfUnspec;
    int32_t flags = hints ? hints->flags : 0;

    ResolverHook hook = g_hook.load(std::memory_order_acquire);
    if (hook && !isNumericHost(host)) {
        if (flags & kAiNumericHost) return kWsaHostNotFound;
        SockAddr found[16];
        uint32_t n = 0;
        int32_t rc = hook(host, family, found, 16, &n);
        if (rc >= 0) {
            if (rc != 0) return rc;
            uint16_t port;
            if (!parsePort(service, port)) return kWsaEinval;
            AddrInfo *head = nullptr, *tail = nullptr;
            for (uint32_t i = 0; i < n && i < 16; ++i) {
                if (family != kAfUnspec && found[i].family != family) continue;
                SockAddr a = found[i];
                a.port = port;
                if (!newEntry(a, hints, &head, &tail)) {
                    freeAddrInfo(head);
                    return kWsaEnobufs;
                }
            }
            if (!head) return kWsaNoData;
            *result = head;
            return 0;
        }
    }

    addrinfo h;
    memset(&h, 0, sizeof(h));
    h.ai_family = family == kAfInet ? AF_INET : (family == kAfInet6 ? AF_INET6 : AF_UNSPEC);
    h.ai_socktype = hints && hints->socktype == (int32_t)kSockStream ? SOCK_STREAM : 0;
    h.ai_protocol = hints && hints->protocol == (int32_t)kIpprotoTcp ? IPPROTO_TCP : 0;
    h.ai_flags = ((flags & kAiNumericHost) ? AI_NUMERICHOST : 0) |
                 ((flags & kAiNumericServ) ? AI_NUMERICSERV : 0) |
                 ((flags & kAiCanonName) ? AI_CANONNAME : 0) | ((flags & kAiPassive) ? AI_PASSIVE : 0);
    addrinfo *res = nullptr;
    int rc = ::getaddrinfo(host, service, &h, &res);
    if (rc != 0) return codeFromEai(rc);
    AddrInfo *head = nullptr, *tail = nullptr;
    for (addrinfo *p = res; p; p = p->ai_next) {
        SockAddr a;
        if (!p->ai_addr || !sockAddrFromNative(p->ai_addr, a)) continue;
        AddrInfo *e = newEntry(a, nullptr, &head, &tail);
        if (!e) {
            freeAddrInfo(head);
            ::freeaddrinfo(res);
            return kWsaEnobufs;
        }
        e->flags = p->ai_flags;
        e->socktype = p->ai_socktype == SOCK_STREAM ? (int32_t)kSockStream : p->ai_socktype;
        e->protocol = p->ai_protocol == IPPROTO_TCP ? (int32_t)kIpprotoTcp : p->ai_protocol;
        if (p->ai_canonname) e->canonname = copyText(p->ai_canonname);
    }
    ::freeaddrinfo(res);
    if (!head) return kWsaNoData;
    *result = head;
    return 0;
}

void freeAddrInfo(AddrInfo *list) {
    while (list) {
        AddrInfo *next = list->next;
        free(list->canonname);
        delete list;
        list = next;
    }
}

bool hostByName(const char *host, uint32_t *addrs, uint32_t maxAddrs, uint32_t *numAddrs) {
    if (numAddrs) *numAddrs = 0;
    AddrInfo hints;
    hints.family = kAfInet;
    hints.socktype = kSockStream;
    AddrInfo *res = nullptr;
    if (getAddrInfo(host, nullptr, &hints, &res) != 0) return false;
    uint32_t n = 0;
    for (AddrInfo *p = res; p; p = p->next) {
        if (p->family != (int32_t)kAfInet) continue;
        // Each address once (the system lists one per socket type).
        uint32_t a;
        memcpy(&a, p->addr.addr, 4);
        bool dup = false;
        for (uint32_t i = 0; i < n && addrs; ++i) dup = dup || addrs[i] == a;
        if (dup) continue;
        if (addrs && n < maxAddrs) addrs[n] = a;
        ++n;
    }
    freeAddrInfo(res);
    if (numAddrs) *numAddrs = n < maxAddrs ? n : maxAddrs;
    return n > 0;
}

}  // namespace plat
