// TCP sockets with the Windows Sockets call shapes and error numbers, mapped
// onto BSD sockets. Waits use poll() (no descriptor-number limit), sends use
// MSG_NOSIGNAL (a peer that resets must not raise SIGPIPE), and every failure
// leaves a Winsock error code (10035 for "would block", which is also what a
// non-blocking connect in progress reports) for socketLastError().
#pragma once

#include <cstdint>

namespace plat {

using SocketHandle = int64_t;
constexpr SocketHandle kInvalidSocket = -1;

// Address families and socket constants in Winsock numbering.
enum : uint32_t {
    kAfUnspec = 0,
    kAfInet = 2,
    kAfInet6 = 23,
    kSockStream = 1,
    kIpprotoTcp = 6,
    kSdSend = 1,
    kSdBoth = 2,
    kMsgPeek = 2,
    // Not a system flag: a recv that a signal cuts short fails with
    // kWsaEintr instead of being made again (a caller that keeps its own
    // deadline across the restarts).
    kRecvNoRestart = 0x10000,
};

// Winsock error codes the connection code tests.
enum : uint32_t {
    kWsaEintr = 10004,
    kWsaEacces = 10013,
    kWsaEfault = 10014,
    kWsaEinval = 10022,
    kWsaEmfile = 10024,
    kWsaEwouldblock = 10035,
    kWsaEinprogress = 10036,
    kWsaEnotsock = 10038,
    kWsaEprototype = 10041,
    kWsaEprotonosupport = 10043,
    kWsaEsocktnosupport = 10044,
    kWsaEafnosupport = 10047,
    kWsaEaddrinuse = 10048,
    kWsaEaddrnotavail = 10049,
    kWsaEnetdown = 10050,
    kWsaEnetunreach = 10051,
    kWsaEconnaborted = 10053,
    kWsaEconnreset = 10054,
    kWsaEnobufs = 10055,
    kWsaEnotconn = 10057,
    kWsaEtimedout = 10060,
    kWsaEconnrefused = 10061,
    kWsaEhostunreach = 10065,
    kWsaSysnotready = 10091,
    kWsaVernotsupported = 10092,
    kWsaNotinitialised = 10093,
    kWsaEproviderfailedinit = 10106,
    kWsaHostNotFound = 11001,
    kWsaTryAgain = 11002,
    kWsaNoRecovery = 11003,
    kWsaNoData = 11004,
};

// One socket address: family (kAfInet or kAfInet6), the 4 or 16 address
// bytes in network order, the port in host order.
struct SockAddr {
    uint32_t family = 0;
    uint8_t addr[16] = {0};
    uint16_t port = 0;
};

// WSAStartup stand-in: accepts versions up to 2.2 (low byte major) and
// reports the version granted. Tests can force an answer code for the next
// calls (0 restores normal behaviour).
int32_t wsaStartup(uint16_t requestedVersion, uint16_t *grantedVersion);
void forceStartupResultForTest(int32_t code);

// Error of the last failed call on this thread (Winsock numbering), and the
// errno-to-Winsock mapping behind it.
uint32_t socketLastError();
void setSocketLastError(uint32_t code);
uint32_t winsockCodeFromErrno(int err);

SocketHandle socketCreate(uint32_t family, uint32_t type, uint32_t protocol);
bool socketClose(SocketHandle s);
bool socketBind(SocketHandle s, const SockAddr &addr);
// 0 on success; otherwise the Winsock code (also in socketLastError).
uint32_t socketConnect(SocketHandle s, const SockAddr &addr);
bool socketSetNonBlocking(SocketHandle s, bool on);

// Waits up to timeoutMs for the asked conditions. Returns -1 on error, 0 on
// timeout, 1 when something is ready; the out flags say what. An error or
// hang-up condition counts as readable (a recv then reports it) and, for a
// connect wait, as the exception condition.
int32_t socketWait(SocketHandle s, bool forRead, bool forWrite, bool forExcept, uint32_t timeoutMs,
                   bool *readable, bool *writable, bool *exception);

// Byte counts, or -1 on error (code in socketLastError). recv of 0 = the
// peer closed.
int64_t socketSend(SocketHandle s, const void *bytes, uint32_t n);
// A send that never blocks, whatever the socket's mode: what fits now is
// sent; -1 with kWsaEwouldblock when nothing fits. One system call where the
// system takes the wish per call, so a command costs no switching of modes.
int64_t socketSendNoWait(SocketHandle s, const void *bytes, uint32_t n);
int64_t socketRecv(SocketHandle s, void *buf, uint32_t n, uint32_t flags);
bool socketShutdown(SocketHandle s, uint32_t how);

// How long a blocking recv on the socket may wait before it fails with
// kWsaEwouldblock (timeoutMs above 0). False where the system offers no such
// wait that leaves the socket usable after it expired (Winsock): callers then
// wait with socketWait before each recv.
bool socketSetRecvTimeout(SocketHandle s, uint32_t timeoutMs);

// The four options the connection uses.
enum class SockOpt { SndBuf, RcvBuf, TcpNoDelay, Error };
bool socketSetOpt(SocketHandle s, SockOpt opt, int32_t value);
bool socketGetOpt(SocketHandle s, SockOpt opt, int32_t *value);
bool socketGetName(SocketHandle s, SockAddr *out);

// inet_addr: a dotted IPv4 text (with the BSD short forms) in network byte
// order as the four bytes in memory order; 0xFFFFFFFF (INADDR_NONE) when
// the text is not an address.
uint32_t inetAddr(const char *text);

// Server side, for loopback peers in tests: listen with a backlog, accept
// one connection (blocking; kInvalidSocket on failure).
bool socketListen(SocketHandle s, int32_t backlog);
SocketHandle socketAccept(SocketHandle s);
// Sets SO_REUSEADDR (listeners restarted on a fixed port) and SO_LINGER 0
// (close sends a reset: tests of peers that reset).
bool socketSetReuseAddr(SocketHandle s);
bool socketSetAbortiveClose(SocketHandle s);

// Converts a native socket address (struct sockaddr) for the resolver.
bool sockAddrFromNative(const void *nativeSockaddr, SockAddr &out);

// Whether the machine can open an IPv6 loopback socket (tests skip without).
bool ipv6LoopbackAvailable();

}  // namespace plat
