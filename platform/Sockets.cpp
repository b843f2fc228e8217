#include "platform/Sockets.h"

#include <errno.h>
#include <string.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <atomic>

namespace plat {

namespace {

thread_local uint32_t t_lastError = 0;
std::atomic<int32_t> g_forcedStartup{0};

int familyToNative(uint32_t family) {
    if (family == kAfInet) return AF_INET;
    if (family == kAfInet6) return AF_INET6;
    if (family == kAfUnspec) return AF_UNSPEC;
    return -1;
}

// Fills a native address; returns its length (0 for an unknown family).
socklen_t toNative(const SockAddr &a, sockaddr_storage &ss) {
    memset(&ss, 0, sizeof(ss));
    if (a.family == kAfInet) {
        sockaddr_in *sin = reinterpret_cast<sockaddr_in *>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(a.port);
        memcpy(&sin->sin_addr, a.addr, 4);
        return sizeof(sockaddr_in);
    }
    if (a.family == kAfInet6) {
        sockaddr_in6 *sin6 = reinterpret_cast<sockaddr_in6 *>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(a.port);
        memcpy(&sin6->sin6_addr, a.addr, 16);
        return sizeof(sockaddr_in6);
    }
    return 0;
}

bool fromNative(const sockaddr *sa, SockAddr &out) {
    if (sa->sa_family == AF_INET) {
        const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(sa);
        out.family = kAfInet;
        memset(out.addr, 0, sizeof(out.addr));
        memcpy(out.addr, &sin->sin_addr, 4);
        out.port = ntohs(sin->sin_port);
        return true;
    }
    if (sa->sa_family == AF_INET6) {
        const sockaddr_in6 *sin6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        out.family = kAfInet6;
        memcpy(out.addr, &sin6->sin6_addr, 16);
        out.port = ntohs(sin6->sin6_port);
        return true;
    }
    return false;
}

#ifdef _WIN32
void failWithErrno() {
    t_lastError = static_cast<uint32_t>(WSAGetLastError());
}

bool fdValid(SocketHandle s) {
    return s >= 0 && static_cast<SOCKET>(s) != INVALID_SOCKET;
}

SOCKET nat(SocketHandle s) {
    return static_cast<SOCKET>(s);
}
#else
void failWithErrno() {
    t_lastError = winsockCodeFromErrno(errno);
}

bool fdValid(SocketHandle s) {
    return s >= 0 && s <= 0x7fffffff;
}

int nat(SocketHandle s) {
    return static_cast<int>(s);
}
#endif

// The native family of a stream socket to create, or -1 (last error set) for
// a family or type the library does not use.
int streamFamily(uint32_t family, uint32_t type) {
    int fam = familyToNative(family);
    if (fam < 0 || fam == AF_UNSPEC) {
        t_lastError = kWsaEafnosupport;
        return -1;
    }
    if (type != kSockStream) {
        t_lastError = kWsaEsocktnosupport;
        return -1;
    }
    return fam;
}

// Clears the answers of a wait; false (last error set) for a socket that
// cannot be waited on.
bool startWait(SocketHandle s, bool *readable, bool *writable, bool *exception) {
    if (readable) *readable = false;
    if (writable) *writable = false;
    if (exception) *exception = false;
    if (!fdValid(s)) {
        t_lastError = kWsaEnotsock;
        return false;
    }
    return true;
}

}  // namespace

bool sockAddrFromNative(const void *sa, SockAddr &out) {
    return fromNative(static_cast<const sockaddr *>(sa), out);
}

int32_t wsaStartup(uint16_t requestedVersion, uint16_t *grantedVersion) {
    int32_t forced = g_forcedStartup.load();
    if (forced != 0) {
        // A forced "version not supported" applies only to versions above 2.2,
        // so that the caller's ladder down to a supported version can be seen.
        if (forced == (int32_t)kWsaVernotsupported) {
            uint8_t major = requestedVersion & 0xFF, minor = requestedVersion >> 8;
            if (major > 2 || (major == 2 && minor > 2)) return forced;
        } else {
            return forced;
        }
    }
#ifdef _WIN32
    WSADATA data;
    int rc = ::WSAStartup(requestedVersion, &data);
    if (rc != 0) return rc;
    if (grantedVersion) *grantedVersion = data.wVersion;
    return 0;
#else
    uint8_t major = requestedVersion & 0xFF, minor = requestedVersion >> 8;
    uint16_t granted = requestedVersion;
    if (major > 2 || (major == 2 && minor > 2)) granted = 0x0202;
    if (major == 0) return kWsaVernotsupported;
    if (grantedVersion) *grantedVersion = granted;
    return 0;
#endif
}

void forceStartupResultForTest(int32_t code) {
    g_forcedStartup.store(code);
}

uint32_t socketLastError() {
    return t_lastError;
}

void setSocketLastError(uint32_t code) {
    t_lastError = code;
}

uint32_t winsockCodeFromErrno(int err) {
    switch (err) {
        case 0:
            return 0;
        case EINTR:
            return kWsaEintr;
        case EACCES:
        case EPERM:
            return kWsaEacces;
        case EFAULT:
            return kWsaEfault;
        case EINVAL:
            return kWsaEinval;
        case EMFILE:
        case ENFILE:
            return kWsaEmfile;
#if EAGAIN != EWOULDBLOCK
        case EAGAIN:
#endif
        case EWOULDBLOCK:
        case EINPROGRESS:
            return kWsaEwouldblock;
        case EALREADY:
            return kWsaEinprogress;
        case ENOTSOCK:
        case EBADF:
            return kWsaEnotsock;
        case EPROTOTYPE:
            return kWsaEprototype;
        case EPROTONOSUPPORT:
            return kWsaEprotonosupport;
#ifdef ESOCKTNOSUPPORT
        case ESOCKTNOSUPPORT:
            return kWsaEsocktnosupport;
#endif
        case EAFNOSUPPORT:
            return kWsaEafnosupport;
        case EADDRINUSE:
            return kWsaEaddrinuse;
        case EADDRNOTAVAIL:
            return kWsaEaddrnotavail;
        case ENETDOWN:
            return kWsaEnetdown;
        case ENETUNREACH:
            return kWsaEnetunreach;
        case ECONNABORTED:
            return kWsaEconnaborted;
        case ECONNRESET:
        case EPIPE:
            return kWsaEconnreset;
        case ENOBUFS:
        case ENOMEM:
            return kWsaEnobufs;
        case ENOTCONN:
            return kWsaEnotconn;
        case ETIMEDOUT:
            return kWsaEtimedout;
        case ECONNREFUSED:
            return kWsaEconnrefused;
        case EHOSTUNREACH:
            return kWsaEhostunreach;
        default:
            return 0x10000u + (uint32_t)err;
    }
}

#ifdef _WIN32
// Winsock itself: the calls keep their own error codes, which are the codes
// the rest of the library expects.
SocketHandle socketCreate(uint32_t family, uint32_t type, uint32_t protocol) {
    int fam = streamFamily(family, type);
    if (fam < 0) return kInvalidSocket;
    int proto = protocol == kIpprotoTcp ? IPPROTO_TCP : (int)protocol;
    SOCKET fd =
        ::WSASocketW(fam, SOCK_STREAM, proto, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (fd == INVALID_SOCKET) {
        failWithErrno();
        return kInvalidSocket;
    }
    return static_cast<SocketHandle>(fd);
}

bool socketClose(SocketHandle s) {
    if (!fdValid(s)) {
        t_lastError = kWsaEnotsock;
        return false;
    }
    if (::closesocket(nat(s)) != 0) {
        failWithErrno();
        return false;
    }
    return true;
}

uint32_t socketConnect(SocketHandle s, const SockAddr &addr) {
    sockaddr_storage ss;
    int len = static_cast<int>(toNative(addr, ss));
    if (len == 0) {
        t_lastError = kWsaEafnosupport;
        return t_lastError;
    }
    if (::connect(nat(s), reinterpret_cast<sockaddr *>(&ss), len) == 0) return 0;
    failWithErrno();
    return t_lastError;
}

bool socketSetNonBlocking(SocketHandle s, bool on) {
    u_long mode = on ? 1 : 0;
    if (::ioctlsocket(nat(s), FIONBIO, &mode) != 0) {
        failWithErrno();
        return false;
    }
    return true;
}

int32_t socketWait(SocketHandle s, bool forRead, bool forWrite, bool forExcept, uint32_t timeoutMs,
                   bool *readable, bool *writable, bool *exception) {
    if (!startWait(s, readable, writable, exception)) return -1;
    // One socket per wait, so select's set size is no limit.
    fd_set rs, ws, es;
    FD_ZERO(&rs);
    FD_ZERO(&ws);
    FD_ZERO(&es);
    if (forRead) FD_SET(nat(s), &rs);
    if (forWrite) FD_SET(nat(s), &ws);
    if (forExcept) FD_SET(nat(s), &es);
    timeval tv;
    tv.tv_sec = static_cast<long>(timeoutMs / 1000);
    tv.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
    int rc = ::select(0, forRead ? &rs : nullptr, forWrite ? &ws : nullptr, forExcept ? &es : nullptr, &tv);
    if (rc == SOCKET_ERROR) {
        failWithErrno();
        return -1;
    }
    if (rc == 0) return 0;
    if (forRead && FD_ISSET(nat(s), &rs) && readable) *readable = true;
    if (forWrite && FD_ISSET(nat(s), &ws) && writable) *writable = true;
    if (forExcept && FD_ISSET(nat(s), &es) && exception) *exception = true;
    return 1;
}

int64_t socketSend(SocketHandle s, const void *bytes, uint32_t n) {
    int len = n > 0x7fffffffu ? 0x7fffffff : static_cast<int>(n);
    int rc = ::send(nat(s), static_cast<const char *>(bytes), len, 0);
    if (rc == SOCKET_ERROR) {
        failWithErrno();
        return -1;
    }
    return rc;
}

int64_t socketSendNoWait(SocketHandle s, const void *bytes, uint32_t n) {
    // Winsock has no per-call flag: the mode is switched around the send.
    if (!socketSetNonBlocking(s, true)) return -1;
    int64_t rc = socketSend(s, bytes, n);
    uint32_t code = t_lastError;
    socketSetNonBlocking(s, false);
    t_lastError = code;
    return rc;
}

int64_t socketRecv(SocketHandle s, void *buf, uint32_t n, uint32_t flags) {
    int len = n > 0x7fffffffu ? 0x7fffffff : static_cast<int>(n);
    int rc = ::recv(nat(s), static_cast<char *>(buf), len, (flags & kMsgPeek) ? MSG_PEEK : 0);
    if (rc == SOCKET_ERROR) {
        failWithErrno();
        return -1;
    }
    return rc;
}

bool socketShutdown(SocketHandle s, uint32_t how) {
    int h = how == kSdSend ? SD_SEND : (how == kSdBoth ? SD_BOTH : SD_RECEIVE);
    if (::shutdown(nat(s), h) != 0) {
        if (WSAGetLastError() == WSAENOTCONN) return true;
        failWithErrno();
        return false;
    }
    return true;
}

SocketHandle socketAccept(SocketHandle s) {
    SOCKET fd = ::accept(nat(s), nullptr, nullptr);
    if (fd == INVALID_SOCKET) {
        failWithErrno();
        return kInvalidSocket;
    }
    return static_cast<SocketHandle>(fd);
}

bool socketSetReuseAddr(SocketHandle s) {
    // Windows lets a second socket take a bound port with SO_REUSEADDR; a
    // listener wants the exclusive form, which also allows a quick rebind.
    int one = 1;
    return ::setsockopt(nat(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&one),
                        sizeof(one)) == 0;
}

uint32_t inetAddr(const char *text) {
    if (!text) return 0xFFFFFFFFu;
    unsigned long a = ::inet_addr(text);
    uint32_t out = static_cast<uint32_t>(a);
    return out;
}

bool ipv6LoopbackAvailable() {
    SOCKET fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd == INVALID_SOCKET) return false;
    sockaddr_in6 a;
    memset(&a, 0, sizeof(a));
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    ::closesocket(fd);
    return ok;
}

#else
SocketHandle socketCreate(uint32_t family, uint32_t type, uint32_t protocol) {
    int fam = streamFamily(family, type);
    if (fam < 0) return kInvalidSocket;
    int proto = protocol == kIpprotoTcp ? IPPROTO_TCP : (int)protocol;
    int fd = ::socket(fam, SOCK_STREAM | SOCK_CLOEXEC, proto);
    if (fd < 0) {
        failWithErrno();
        return kInvalidSocket;
    }
    return fd;
}

bool socketClose(SocketHandle s) {
    if (!fdValid(s)) {
        t_lastError = kWsaEnotsock;
        return false;
    }
    if (::close((int)s) != 0 && errno != EINTR) {
        failWithErrno();
        return false;
    }
    return true;
}

uint32_t socketConnect(SocketHandle s, const SockAddr &addr) {
    sockaddr_storage ss;
    socklen_t len = toNative(addr, ss);
    if (len == 0) {
        t_lastError = kWsaEafnosupport;
        return t_lastError;
    }
    int rc = ::connect((int)s, reinterpret_cast<sockaddr *>(&ss), len);
    if (rc == 0) return 0;
    // An interrupted connect goes on in the background, like a non-blocking one.
    if (errno == EINTR) {
        t_lastError = kWsaEwouldblock;
        return t_lastError;
    }
    failWithErrno();
    return t_lastError;
}

bool socketSetNonBlocking(SocketHandle s, bool on) {
    // One call (FIONBIO) rather than a read and a write of the file flags:
    // every send switches the mode on and off again.
    int v = on ? 1 : 0;
    if (::ioctl((int)s, FIONBIO, &v) != 0) {
        failWithErrno();
        return false;
    }
    return true;
}

int32_t socketWait(SocketHandle s, bool forRead, bool forWrite, bool forExcept, uint32_t timeoutMs,
                   bool *readable, bool *writable, bool *exception) {
    if (!startWait(s, readable, writable, exception)) return -1;
    pollfd p;
    p.fd = (int)s;
    p.events = (short)((forRead ? POLLIN : 0) | (forWrite ? POLLOUT : 0) | (forExcept ? POLLPRI : 0));
    p.revents = 0;
    int t = timeoutMs > 0x7fffffffu ? 0x7fffffff : (int)timeoutMs;
    int rc = ::poll(&p, 1, t);
    if (rc < 0) {
        // A signal cut the wait short: report "nothing ready" so that the
        // caller's slice loop goes on.
        if (errno == EINTR) return 0;
        failWithErrno();
        return -1;
    }
    if (rc == 0) return 0;
    if (p.revents & POLLNVAL) {
        t_lastError = kWsaEnotsock;
        return -1;
    }
    bool failed = (p.revents & (POLLERR | POLLHUP)) != 0;
    if (forRead && (p.revents & (POLLIN | POLLHUP | POLLERR)) && readable) *readable = true;
    if (forWrite && (p.revents & POLLOUT) && writable) *writable = true;
    // A connect that failed reports POLLERR (with POLLOUT); for a connect wait
    // that is the exception condition, as select() reports it, not writability.
    if (forExcept && failed) {
        if (exception) *exception = true;
        if (writable) *writable = false;
    } else if (forWrite && failed && writable) {
        *writable = true;
    }
    return 1;
}

int64_t socketSend(SocketHandle s, const void *bytes, uint32_t n) {
    ssize_t rc;
    do {
        rc = ::send((int)s, bytes, n, MSG_NOSIGNAL);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        failWithErrno();
        return -1;
    }
    return rc;
}

int64_t socketSendNoWait(SocketHandle s, const void *bytes, uint32_t n) {
    ssize_t rc;
    do {
        rc = ::send((int)s, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        failWithErrno();
        return -1;
    }
    return rc;
}

int64_t socketRecv(SocketHandle s, void *buf, uint32_t n, uint32_t flags) {
    ssize_t rc;
    int f = (flags & kMsgPeek) ? MSG_PEEK : 0;
    do {
        rc = ::recv((int)s, buf, n, f);
    } while (rc < 0 && errno == EINTR && !(flags & kRecvNoRestart));
    if (rc < 0) {
        failWithErrno();
        return -1;
    }
    return rc;
}

bool socketShutdown(SocketHandle s, uint32_t how) {
    int h = how == kSdSend ? SHUT_WR : (how == kSdBoth ? SHUT_RDWR : SHUT_RD);
    if (::shutdown((int)s, h) != 0) {
        // The peer already gone is not a failure of our half-close.
        if (errno == ENOTCONN) return true;
        failWithErrno();
        return false;
    }
    return true;
}

SocketHandle socketAccept(SocketHandle s) {
    int fd;
    do {
        fd = ::accept4((int)s, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failWithErrno();
        return kInvalidSocket;
    }
    return fd;
}

bool socketSetReuseAddr(SocketHandle s) {
    int one = 1;
    return ::setsockopt((int)s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0;
}

uint32_t inetAddr(const char *text) {
    if (!text) return 0xFFFFFFFFu;
    in_addr_t a = ::inet_addr(text);
    uint32_t out;
    memcpy(&out, &a, 4);
    return out;
}

bool ipv6LoopbackAvailable() {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 a;
    memset(&a, 0, sizeof(a));
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

#endif

// The calls that read the same on both socket libraries.
bool socketBind(SocketHandle s, const SockAddr &addr) {
    sockaddr_storage ss;
    socklen_t len = toNative(addr, ss);
    if (len == 0) {
        t_lastError = kWsaEafnosupport;
        return false;
    }
    if (::bind(nat(s), reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        failWithErrno();
        return false;
    }
    return true;
}

// The native level and name of an option.
static void nativeOpt(SockOpt opt, int &level, int &name) {
    level = SOL_SOCKET;
    name = SO_SNDBUF;
    switch (opt) {
        case SockOpt::SndBuf:
            name = SO_SNDBUF;
            break;
        case SockOpt::RcvBuf:
            name = SO_RCVBUF;
            break;
        case SockOpt::TcpNoDelay:
            level = IPPROTO_TCP;
            name = TCP_NODELAY;
            break;
        case SockOpt::Error:
            name = SO_ERROR;
            break;
    }
}

bool socketSetOpt(SocketHandle s, SockOpt opt, int32_t value) {
    if (opt == SockOpt::Error) {
        t_lastError = kWsaEinval;
        return false;
    }
    int level, name;
    nativeOpt(opt, level, name);
    int v = value;
    if (::setsockopt(nat(s), level, name, reinterpret_cast<const char *>(&v), sizeof(v)) != 0) {
        failWithErrno();
        return false;
    }
    return true;
}

bool socketSetRecvTimeout(SocketHandle s, uint32_t timeoutMs) {
#ifdef _WIN32
    // After a timed-out receive a Winsock socket is in an undefined state.
    (void)s;
    (void)timeoutMs;
    t_lastError = kWsaEinval;
    return false;
#else
    timeval tv;
    tv.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    if (::setsockopt(nat(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        failWithErrno();
        return false;
    }
    return true;
#endif
}

bool socketGetOpt(SocketHandle s, SockOpt opt, int32_t *value) {
    int level, name;
    nativeOpt(opt, level, name);
    int v = 0;
    socklen_t len = sizeof(v);
    if (::getsockopt(nat(s), level, name, reinterpret_cast<char *>(&v), &len) != 0) {
        failWithErrno();
        return false;
    }
#ifndef _WIN32
    // The pending socket error comes back as a Winsock code too.
    if (opt == SockOpt::Error) v = (int)winsockCodeFromErrno(v);
#endif
    if (value) *value = v;
    return true;
}

bool socketGetName(SocketHandle s, SockAddr *out) {
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    if (::getsockname(nat(s), reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
        failWithErrno();
        return false;
    }
    if (!out || !fromNative(reinterpret_cast<sockaddr *>(&ss), *out)) {
        t_lastError = kWsaEafnosupport;
        return false;
    }
    return true;
}

bool socketListen(SocketHandle s, int32_t backlog) {
    if (::listen(nat(s), backlog) != 0) {
        failWithErrno();
        return false;
    }
    return true;
}

bool socketSetAbortiveClose(SocketHandle s) {
    linger l;
    l.l_onoff = 1;
    l.l_linger = 0;
    return ::setsockopt(nat(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof(l)) == 0;
}

}  // namespace plat
