#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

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

void failWithErrno() {
    t_lastError = winsockCodeFromErrno(errno);
}

bool fdValid(SocketHandle s) {
    return s >= 0 && s <= 0x7fffffff;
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
    uint8_t major = requestedVersion & 0xFF, minor = requestedVersion >> 8;
    uint16_t granted = requestedVersion;
    if (major > 2 || (major == 2 && minor > 2)) granted = 0x0202;
    if (major == 0) return kWsaVernotsupported;
    if (grantedVersion) *grantedVersion = granted;
    return 0;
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
        case ESOCKTNOSUPPORT:
            return kWsaEsocktnosupport;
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

SocketHandle socketCreate(uint32_t family, uint32_t type, uint32_t protocol) {
    int fam = familyToNative(family);
    if (fam < 0 || fam == AF_UNSPEC) {
        t_lastError = kWsaEafnosupport;
        return kInvalidSocket;
    }
    if (type != kSockStream) {
        t_lastError = kWsaEsocktnosupport;
        return kInvalidSocket;
    }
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

bool socketBind(SocketHandle s, const SockAddr &addr) {
    sockaddr_storage ss;
    socklen_t len = toNative(addr, ss);
    if (len == 0) {
        t_lastError = kWsaEafnosupport;
        return false;
    }
    if (::bind((int)s, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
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
    int flags = ::fcntl((int)s, F_GETFL, 0);
    if (flags < 0) {
        failWithErrno();
        return false;
    }
    int nf = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (nf != flags && ::fcntl((int)s, F_SETFL, nf) != 0) {
        failWithErrno();
        return false;
    }
    return true;
}

int32_t socketWait(SocketHandle s, bool forRead, bool forWrite, bool forExcept, uint32_t timeoutMs,
                   bool *readable, bool *writable, bool *exception) {
    if (readable) *readable = false;
    if (writable) *writable = false;
    if (exception) *exception = false;
    if (!fdValid(s)) {
        t_lastError = kWsaEnotsock;
        return -1;
    }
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

int64_t socketRecv(SocketHandle s, void *buf, uint32_t n, uint32_t flags) {
    ssize_t rc;
    int f = (flags & kMsgPeek) ? MSG_PEEK : 0;
    do {
        rc = ::recv((int)s, buf, n, f);
    } while (rc < 0 && errno == EINTR);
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
    if (::setsockopt((int)s, level, name, &v, sizeof(v)) != 0) {
        failWithErrno();
        return false;
    }
    return true;
}

bool socketGetOpt(SocketHandle s, SockOpt opt, int32_t *value) {
    int level, name;
    nativeOpt(opt, level, name);
    int v = 0;
    socklen_t len = sizeof(v);
    if (::getsockopt((int)s, level, name, &v, &len) != 0) {
        failWithErrno();
        return false;
    }
    // The pending socket error comes back as a Winsock code too.
    if (opt == SockOpt::Error) v = (int)winsockCodeFromErrno(v);
    if (value) *value = v;
    return true;
}

bool socketGetName(SocketHandle s, SockAddr *out) {
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    if (::getsockname((int)s, reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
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
    if (::listen((int)s, backlog) != 0) {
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

bool socketSetAbortiveClose(SocketHandle s) {
    linger l;
    l.l_onoff = 1;
    l.l_linger = 0;
    return ::setsockopt((int)s, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) == 0;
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

}  // namespace plat
