// Name resolution with the shapes of getaddrinfo/freeaddrinfo and
// gethostbyname, answering with Winsock error numbers. gethostbyname is built
// on the reentrant resolver, since lookups run on several worker threads at
// once. Tests script names through a hook (answers, delays, failures)
// instead of depending on the machine's hosts file or a DNS server.
#pragma once

#include <cstdint>

#include "platform/Sockets.h"

namespace plat {

enum : int32_t {
    kAiPassive = 1,
    kAiCanonName = 2,
    kAiNumericHost = 4,
    kAiNumericServ = 8,
};

// One entry of an address list; the list is owned by whoever got it from
// getAddrInfo and goes back through freeAddrInfo.
struct AddrInfo {
    int32_t flags = 0;
    int32_t family = 0;  // kAfInet, kAfInet6
    int32_t socktype = 0;
    int32_t protocol = 0;
    uint32_t addrlen = 0;  // 16 for IPv4, 28 for IPv6 (the native sizes)
    char *canonname = nullptr;
    SockAddr addr;
    AddrInfo *next = nullptr;
};

// 0 with a non-empty list in *result, else a Winsock code (11001 unknown
// name, 11004 no address of the asked family, 10022 bad arguments).
int32_t getAddrInfo(const char *host, const char *service, const AddrInfo *hints, AddrInfo **result);
void freeAddrInfo(AddrInfo *list);

// gethostbyname stand-in: the IPv4 addresses of a name (network order, as
// four bytes in memory order). False when the name has none.
bool hostByName(const char *host, uint32_t *addrs, uint32_t maxAddrs, uint32_t *numAddrs);

// The test seam. The hook sees every name that is not a numeric address and
// the family asked (kAfUnspec, kAfInet, kAfInet6). It returns -1 to leave the
// name to the system, 0 with addresses filled in, or a Winsock code. It may
// block (a slow resolver); it is called from worker threads.
using ResolverHook = int32_t (*)(const char *host, uint32_t family, SockAddr *out, uint32_t maxOut,
                                 uint32_t *numOut);
void setResolverHookForTest(ResolverHook hook);

}  // namespace plat
