#include "net/VelbrinSocket.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "core/DataBuffer.h"
#include "net/InetText.h"
#include "net/SocketParams.h"
#include "platform/Resolver.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "runtime/ProgressMonitor.h"
#include "runtime/SystemInfo.h"

namespace {

constexpr uint32_t kSixHoursMs = 21600000;

std::atomic<bool> g_startupPending{true};
std::once_flag g_startupOnce;
std::atomic<int> g_ipv6Override{-1};

// Lower-case hex digits without leading zeros.
void appendHexNoLeadingZeros(uint32_t v, StringBuffer &out) {
    static const char kHex[] = "0123456789abcdef";
    bool started = false;
    for (int s = 28; s >= 0; s -= 4) {
        int d = (v >> s) & 0xF;
        if (d || started || s == 0) {
            out.appendChar(kHex[d]);
            started = true;
        }
    }
}

// Milliseconds since `start`, or 0 when the tick count wrapped meanwhile.
uint32_t elapsedSince(uint32_t start) {
    uint32_t now = getTickCount();
    return now >= start ? now - start : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// construction and settings

VelbrinSocket::VelbrinSocket()
    : m_sendBufSize(0),
      m_recvBufSize(0),
      m_socket(plat::kInvalidSocket),
      m_recvTimeoutMs(0),
      m_recvTimeoutUnusable(false),
      m_connected(false),
      m_addressFamily(plat::kAfInet),
      m_failReason(0),
      m_bindPort(0) {
    checkStartupWSA();
}

VelbrinSocket::~VelbrinSocket() {
    if (m_socket != plat::kInvalidSocket) {
        LogNull nullLog;
        terminateConnection(10, nullptr, nullLog);
    }
}

bool VelbrinSocket::takeSocket(VelbrinSocket &other) {
    if (m_socket != plat::kInvalidSocket) {
        LogNull nullLog;
        terminateConnection(10, nullptr, nullLog);
    }
    m_socket = other.m_socket;
    m_connected = other.m_connected;
    m_addressFamily = other.m_addressFamily;
    m_failReason = other.m_failReason;
    m_bindIpAddr.setFromSb(other.m_bindIpAddr);
    m_bindPort = other.m_bindPort;
    m_sendBufSize = other.m_sendBufSize;
    m_recvBufSize = other.m_recvBufSize;
    other.m_socket = plat::kInvalidSocket;
    other.m_connected = false;
    LogNull nullLog;
    applySocketSettings(nullLog);
    return true;
}

// The settings kept for a socket, for a fresh (or taken over) one: the
// buffer sizes are applied, and its receive timeout counts as not set.
void VelbrinSocket::applySocketSettings(LogBase &log) {
    m_recvTimeoutMs = 0;
    m_recvTimeoutUnusable = false;
    if (m_socket == plat::kInvalidSocket) return;
    if (m_sendBufSize) plat::socketSetOpt(m_socket, plat::SockOpt::SndBuf, (int32_t)m_sendBufSize);
    if (m_recvBufSize) plat::socketSetOpt(m_socket, plat::SockOpt::RcvBuf, (int32_t)m_recvBufSize);
}

// Sizes outside 4096..1,048,576 and the stored value change nothing; others
// are rounded down to a multiple of 4096, stored and applied.
static void setBufSize(plat::SocketHandle s, plat::SockOpt opt, uint32_t size, uint32_t &stored,
                       const char *info, const char *tag, LogBase &log) {
    if (size < 4096 || size > 1048576 || size == stored) return;
    stored = size - size % 4096;
    if (s == plat::kInvalidSocket) return;
    log.logInfo(info);
    log.logDataUint32(tag, stored);
    plat::socketSetOpt(s, opt, (int32_t)stored);
}

void VelbrinSocket::setSoSndBuf(uint32_t size, LogBase &log) {
    setBufSize(m_socket, plat::SockOpt::SndBuf, size, m_sendBufSize, "Setting SO_SNDBUF size", "sendBufSize",
               log);
}

void VelbrinSocket::setSoRcvBuf(uint32_t size, LogBase &log) {
    setBufSize(m_socket, plat::SockOpt::RcvBuf, size, m_recvBufSize, "Setting SO_RCVBUF size", "recvBufSize",
               log);
}

void VelbrinSocket::setTcpNoDelay(bool on, LogBase &log) {
    if (m_socket == plat::kInvalidSocket) return;
    if (log.verbose) log.logInfo(on ? "Turning on TCP_NODELAY." : "Turning off TCP_NODELAY.");
    plat::socketSetOpt(m_socket, plat::SockOpt::TcpNoDelay, on ? 1 : 0);
}

void VelbrinSocket::setBindAddress(const char *ipText, uint32_t port) {
    m_bindIpAddr.setString(ipText ? ipText : "");
    m_bindIpAddr.trimWhitespace();
    m_bindIpAddr.replaceFirstOccurrence("http://", "");
    m_bindIpAddr.removeCharOccurrences('/');
    m_bindPort = port;
}

void VelbrinSocket::logSocketOptions(LogBase &log) {
    if (m_socket == plat::kInvalidSocket) return;
    LogContextExitor ctx(log, "socketOptions");
    int32_t v = 0;
    if (plat::socketGetOpt(m_socket, plat::SockOpt::SndBuf, &v)) log.logDataInt("SO_SNDBUF", v);
    if (plat::socketGetOpt(m_socket, plat::SockOpt::RcvBuf, &v)) log.logDataInt("SO_RCVBUF", v);
    if (plat::socketGetOpt(m_socket, plat::SockOpt::TcpNoDelay, &v)) log.logDataInt("TCP_NODELAY", v);
}

bool VelbrinSocket::getSockName(StringBuffer &ip, uint32_t &port, LogBase &log) {
    if (m_socket == plat::kInvalidSocket) {
        log.logError("Cannot get socket name: INVALID_SOCKET.");
        return false;
    }
    plat::SockAddr a;
    if (!plat::socketGetName(m_socket, &a)) {
        log.logError(m_addressFamily == plat::kAfInet6 ? "Failed to getsockname ipv6"
                                                       : "Failed to getsockname");
        logLastSocketError(log);
        return false;
    }
    ip.clear();
    inetNtop(a.family, a.addr, ip);
    port = a.port;
    return true;
}

// ---------------------------------------------------------------------------
// start-up and error texts

bool VelbrinSocket::checkStartupWSA() {
    bool result = true;
    std::call_once(g_startupOnce, [&result] {
        LogNull nullLog;
        result = startupWSA(nullLog);
    });
    return result;
}

bool VelbrinSocket::startupWSA(LogBase &log) {
    uint16_t granted = 0;
    int32_t rc = plat::wsaStartup(0x0909, &granted);
    if (rc == (int32_t)plat::kWsaVernotsupported) {
        // Lower versions, highest first: 5.1, 5.0, then x.9 down to x.0 for 4 to 1.
        uint16_t ladder[2 + 40];
        int n = 0;
        ladder[n++] = 5 | (1 << 8);
        ladder[n++] = 5;
        for (int major = 4; major >= 1; --major)
            for (int minor = 9; minor >= 0; --minor) ladder[n++] = (uint16_t)(major | (minor << 8));
        for (int i = 0; i < n; ++i) {
            rc = plat::wsaStartup(ladder[i], &granted);
            if (rc == 0) {
                StringBuffer sb;
                sb.append("Using ws2_32.dll version ");
                sb.appendUint(granted & 0xFF);
                sb.appendChar(',');
                sb.appendUint(granted >> 8);
                log.logData("ws2_32_DLL_Version", sb.getString());
                break;
            }
            if (rc != (int32_t)plat::kWsaVernotsupported) break;
        }
    }
    if (rc != 0) {
        switch ((uint32_t)rc) {
            case 10091:
                log.logError("The underlying network subsystem is not ready for network communication.");
                break;
            case 10092:
                log.logError(
                    "The version of Windows Sockets support requested is not provided by this particular "
                    "Windows "
                    "Sockets implementation.");
                break;
            case 10036:
                log.logError("A blocking Windows Sockets 1.1 operation is in progress.");
                break;
            case 10067:
                log.logError(
                    "Limit on the number of tasks supported by the Windows Sockets implementation has been "
                    "reached.");
                break;
            case 10014:
                log.logError("The lpWSAData is not a valid pointer.");
                break;
            default: {
                StringBuffer sb;
                sb.append("WSAStartup error: 0x");
                appendHexNoLeadingZeros((uint32_t)rc, sb);
                log.logError(sb.getString());
            }
        }
    }
    g_startupPending.store(false);
    return rc == 0;
}

bool VelbrinSocket::ipv6LookupsAvailable() {
    int o = g_ipv6Override.load();
    return o < 0 ? true : o != 0;
}

void VelbrinSocket::setIpv6LookupsForTest(int state) {
    g_ipv6Override.store(state < 0 ? -1 : (state ? 1 : 0));
}

void VelbrinSocket::logSocketError(uint32_t code, LogBase &log) {
    const char *t = nullptr;
    switch (code) {
        case 0:
            if (log.verbose) log.logInfo("No socket error. (errno=0)");
            return;
        case 10093:
            t = "WSANOTINITIALISED A successful WSAStartup must occur before using this function.";
            break;
        case 10035:
            t = "WSAEWOULDBLOCK The socket would block.";
            break;
        case 10053:
            t = "WSAECONNABORTED An established connection was aborted by the software in your host machine.";
            break;
        case 10050:
            t = "WSAENETDOWN The network subsystem or the associated service provider has failed.";
            break;
        case 10047:
            t = "WSAEAFNOSUPPORT The specified address family is not supported.";
            break;
        case 10036:
            t = "WSAEINPROGRESS A blocking Windows Sockets 1.1 call is in progress, or the service provider "
                "is still "
                "processing a callback function.";
            break;
        case 10024:
            t = "WSAEMFILE No more socket descriptors are available.";
            break;
        case 10055:
            t = "WSAENOBUFS No buffer space is available. The socket cannot be created.";
            break;
        case 10043:
            t = "WSAEPROTONOSUPPORT The specified protocol is not supported.";
            break;
        case 10041:
            t = "WSAEPROTOTYPE The specified protocol is the wrong type for this socket.";
            break;
        case 10044:
            t = "WSAESOCKTNOSUPPORT The specified socket type is not supported in this address family.";
            break;
        case 10051:
            t = "WSAENETUNREACH A socket operation was attempted to an unreachable network.";
            break;
        case 10060:
            t = "WSAETIMEDOUT A connection attempt failed because the connected party did not properly "
                "respond after "
                "a period of time, or established connection failed because connected host has failed to "
                "respond.";
            break;
        case 10061:
            t = "WSAECONNREFUSED No connection could be made because the target machine actively refused it.";
            break;
        case 10054:
            t = "WSAECONNRESET An existing connection was forcibly closed by the remote host.";
            break;
        case 10048:
            t = "WSAEADDRINUSE Only one usage of each socket address (protocol/network address/port) is "
                "normally "
                "permitted.";
            break;
        case 10013:
            t = "WSAEACCES An attempt was made to access a socket in a way forbidden by its access "
                "permissions.";
            break;
        case 10022:
            t = "WSAEINVAL An invalid argument was supplied.";
            break;
        case 10049:
            t = "WSAEADDRNOTAVAIL Cannot assign requested address.";
            break;
        case 10106:
            log.logData(
                "SocketError",
                "WSAEPROVIDERFAILEDINIT The requested service provider could not be loaded or initialized.");
            startupWSA(log);
            return;
        case 11001:
            t = "WSAHOST_NOT_FOUND No such host is known.";
            break;
        case 11004:
            log.logData(
                "SocketError",
                "WSANO_DATA The requested name is valid, but no data of the requested type was found.");
            log.logInfo(
                "WSANO_DATA typically indicates a problem with DNS -- possibly a missing CNAME record for "
                "the "
                "host.");
            return;
        default:
            break;
    }
    if (t) {
        log.logData("SocketError", t);
        return;
    }
    StringBuffer sb;
    sb.append("Error 0x");
    appendHexNoLeadingZeros(code, sb);
    log.logData("SocketError", sb.getString());
    log.logError(
        "Check to make sure the connection is not blocked by a firewall or anti-virus port filtering.");
}

void VelbrinSocket::logLastSocketError(LogBase &log) {
    logSocketError(plat::socketLastError(), log);
}

// ---------------------------------------------------------------------------
// connecting

bool VelbrinSocket::normalizeHostname(const char *host, StringBuffer &out, LogBase &log) {
    out.setString(host ? host : "");
    out.trimWhitespace();
    out.replaceFirstOccurrence("ftp://", "");
    out.replaceFirstOccurrence("http://", "");
    out.replaceFirstOccurrence("https://", "");
    out.removeCharOccurrences('/');
    if (out.equalsIgnoreCase("localhost")) out.setString("127.0.0.1");
    if (out.getSize() == 0) {
        m_failReason = kFailEmptyHost;
        log.logError("Cannot connect, hostname is zero length");
        return false;
    }
    return true;
}

bool VelbrinSocket::connectSocket(const char *host, uint32_t port, uint32_t connectTimeoutMs,
                                  SocketParams &sp, LogBase &log, bool *hostNotFound) {
    LogContextExitor ctx(log, "connectSocket");
    if (log.verbose) {
        log.logData("domainOrIpAddress", host ? host : "");
        log.logDataUint32("port", port);
        log.logDataUint32("connectTimeoutMs", connectTimeoutMs);
    }
    m_failReason = 0;
    StringBuffer hostPort;
    hostPort.append(host ? host : "");
    hostPort.appendChar(':');
    hostPort.appendUint(port);
    if (sp.progressMonitor) sp.progressMonitor->progressInfo("SocketConnect", hostPort.getString());
    bool ok = ipv6LookupsAvailable()
                  ? connect_ipv6_or_ipv4(host, port, connectTimeoutMs, sp, log, hostNotFound)
                  : connect_ipv4(host, port, connectTimeoutMs, sp, log, hostNotFound);
    if (ok && sp.progressMonitor) sp.progressMonitor->progressInfo("SocketConnected", hostPort.getString());
    return ok;
}

bool VelbrinSocket::connect_ipv4(const char *host, uint32_t port, uint32_t connectTimeoutMs, SocketParams &sp,
                                 LogBase &log, bool *hostNotFound) {
    LogContextExitor ctx(log, "connect_ipv4");
    if (log.verbose) {
        log.logData("hostname", host ? host : "");
        log.logDataUint32("port", port);
        log.logDataUint32("connectTimeoutMs", connectTimeoutMs);
    }
    sp.initFlags();
    m_failReason = 0;
    if (hostNotFound) *hostNotFound = false;
    StringBuffer h;
    if (!normalizeHostname(host, h, log)) return false;
    if (!checkStartupWSA()) return false;

    uint32_t address = plat::inetAddr(h.getString());
    if (address == 0xFFFFFFFFu) {
        uint32_t start = getTickCount();
        StringBuffer ipText;
        bool aborted = false, timedOut = false;
        address = 0;
        bool found = domainLookup_ipv4(h.getString(), connectTimeoutMs, log, sp.progressMonitor, ipText,
                                       address, aborted, timedOut);
        if (log.verbose) log.logDataElapsedMs("GetHostByNameHB_ipv4", start);
        sp.aborted = aborted;
        sp.timedOut = timedOut;
        if (!found || ipText.getSize() == 0) {
            if (hostNotFound) *hostNotFound = true;
            log.logError("Cannot get host by name..");
            log.logDataSb("hostname", h);
            m_failReason = aborted ? kFailAborted : (timedOut ? kFailDnsTimeout : kFailHostNotFound);
            return false;
        }
    }
    if (address == 0) {
        m_failReason = kFailHostNotFound;
        return false;
    }
    plat::SockAddr sa;
    sa.family = plat::kAfInet;
    memcpy(sa.addr, &address, 4);
    sa.port = (uint16_t)port;
    if (log.verbose) {
        StringBuffer t;
        inetNtop(2, sa.addr, t);
        log.logDataSb("connectToIpAddress", t);
    }
    if (!createSocket_ipv4(true, log)) {
        if (m_failReason == 0) m_failReason = kFailNoSocket;
        if (m_socket == plat::kInvalidSocket) {
            m_failReason = kFailNoSocket;
            log.logError("Cannot connect, invalid socket");
        }
        return false;
    }
    return connect(sa, connectTimeoutMs, sp, log);
}

bool VelbrinSocket::connect_ipv6_or_ipv4(const char *host, uint32_t port, uint32_t connectTimeoutMs,
                                         SocketParams &sp, LogBase &log, bool *hostNotFound) {
    LogContextExitor ctx(log, "connect_ipv6_or_ipv4");
    if (hostNotFound) *hostNotFound = false;
    m_failReason = 0;
    sp.initFlags();
    StringBuffer h;
    if (!normalizeHostname(host, h, log)) {
        log.logError("Failed to normalize hostname.");
        return false;
    }
    if (!checkStartupWSA()) {
        log.logError("checkStartupWSA failed.");
        return false;
    }
    plat::AddrInfo hints;
    hints.flags = plat::kAiNumericServ;
    hints.family = plat::kAfUnspec;
    hints.socktype = plat::kSockStream;
    hints.protocol = 0;
    uint8_t tmp[16];
    bool numeric = false;
    if (inetPton(2, h.getString(), tmp)) {
        if (log.verbose) log.logInfo("This is an IPV4 numeric address.");
        hints.family = plat::kAfInet;
        hints.flags |= plat::kAiNumericHost;
        numeric = true;
    } else if (inetPton(23, h.getString(), tmp)) {
        if (log.verbose) log.logInfo("This is an IPV6 numeric address.");
        hints.family = plat::kAfInet6;
        hints.flags |= plat::kAiNumericHost;
        numeric = true;
    }

    plat::AddrInfo *list = nullptr;
    if (numeric) {
        if (log.verbose) log.logInfo("Domain to IP address resolution not needed.");
        if (!getAddressInfo(h.getString(), port, &hints, log, &list)) {
            log.logError("getAddressInfo failed.");
            m_failReason = kFailHostNotFound;
            if (hostNotFound) *hostNotFound = true;
            return false;
        }
    } else {
        if (log.verbose) log.logInfo("Multi-threaded domain to IP address resolution");
        if (!resolveAddressList(h.getString(), port, connectTimeoutMs, log, sp, &hints, &list)) {
            if (m_failReason == kFailNoSocket) return false;
            log.logError("Domain to IP address resolution failed.");
            m_failReason = sp.aborted ? kFailAborted : (sp.timedOut ? kFailDnsTimeout : kFailHostNotFound);
            if (hostNotFound) *hostNotFound = true;
            return false;
        }
    }
    if (!list) {
        log.logError("No address info result list.");
        m_failReason = kFailHostNotFound;
        return false;
    }
    if (log.verbose) {
        LogContextExitor listCtx(log, "AddrInfoList");
        for (plat::AddrInfo *p = list; p; p = p->next) {
            LogContextExitor e(log, "AddrInfo");
            log.logDataInt("ai_flags", p->flags);
            log.logDataInt("ai_family", p->family);
            log.logDataInt("ai_socktype", p->socktype);
            log.logDataInt("ai_protocol", p->protocol);
            log.logDataUint32("ai_addrlen", p->addrlen);
            log.logData("ai_canonname", p->canonname ? p->canonname : "(NULL)");
        }
    }
    const plat::AddrInfo *chosen = nullptr;
    for (plat::AddrInfo *p = list; p && !chosen; p = p->next)
        if (p->family == (int32_t)plat::kAfInet &&
            (p->socktype == (int32_t)plat::kSockStream || p->socktype == 0))
            chosen = p;
    if (!chosen) {
        if (log.verbose) log.logInfo("No IPv4 address found, checking for IPv6...");
        for (plat::AddrInfo *p = list; p && !chosen; p = p->next)
            if (p->family == (int32_t)plat::kAfInet6 &&
                (p->socktype == (int32_t)plat::kSockStream || p->socktype == 0))
                chosen = p;
    }
    if (!chosen) {
        log.logError("No IPv4 or IPv6 addresses found.");
        m_failReason = kFailHostNotFound;
        plat::freeAddrInfo(list);
        return false;
    }
    if (log.verbose) {
        log.logInfo(chosen->family == (int32_t)plat::kAfInet ? "connecting to IPV4 address..."
                                                             : "connecting to IPV6 address...");
        StringBuffer t;
        inetNtop((uint32_t)chosen->family, chosen->addr.addr, t);
        log.logDataSb("ipAddress", t);
    }
    bool ok;
    if (!createSocket(chosen, true, log)) {
        m_failReason = kFailNoSocket;
        log.logError("Failed to create socket for connecting.");
        ok = false;
    } else {
        plat::SockAddr sa = chosen->addr;
        sa.port = (uint16_t)port;
        ok = connect(sa, connectTimeoutMs, sp, log);
    }
    plat::freeAddrInfo(list);
    return ok;
}

bool VelbrinSocket::createSocket_ipv4(bool bindIt, LogBase &log) {
    LogContextExitor ctx(log, "createSocket_ipv4", log.verbose);
    checkStartupWSA();
    closeSocket();
    m_socket = plat::socketCreate(plat::kAfInet, plat::kSockStream, 0);
    if (m_socket == plat::kInvalidSocket && plat::socketLastError() == plat::kWsaEinval) {
        log.logInfo("Retry with IPPROTO_TCP explicitly specified...");
        m_socket = plat::socketCreate(plat::kAfInet, plat::kSockStream, plat::kIpprotoTcp);
    }
    if (m_socket == plat::kInvalidSocket) {
        uint32_t code = plat::socketLastError();
        if (code == plat::kWsaNotinitialised) {
            if (!startupWSA(log)) {
                log.logError("startupWSA failed (B)");
                return false;
            }
            m_socket = plat::socketCreate(plat::kAfInet, plat::kSockStream, 0);
            if (m_socket == plat::kInvalidSocket) {
                logLastSocketError(log);
                log.logError("Failed to create TCP socket (AF_INET/SOCK_STREAM)");
                return false;
            }
        } else {
            logSocketError(code, log);
            log.logError("Failed to create TCP socket (AF_INET / SOCK_STREAM)");
            return false;
        }
    }
    m_addressFamily = plat::kAfInet;
    applySocketSettings(log);
    if (bindIt && !bindLocal(log)) return false;
    return true;
}

bool VelbrinSocket::createSocket(const plat::AddrInfo *ai, bool bindIt, LogBase &log) {
    LogContextExitor ctx(log, "createSocket");
    checkStartupWSA();
    closeSocket();
    if (!ai) {
        log.logError("NULL pointer passed to createSocket_ipv6");
        return false;
    }
    m_socket = plat::socketCreate((uint32_t)ai->family, (uint32_t)ai->socktype, (uint32_t)ai->protocol);
    if (m_socket == plat::kInvalidSocket) {
        log.logDataInt("ai_family", ai->family);
        log.logDataInt("ai_socktype", ai->socktype);
        log.logDataInt("ai_protocol", ai->protocol);
        logLastSocketError(log);
        return false;
    }
    m_addressFamily = (uint32_t)ai->family;
    applySocketSettings(log);
    if (bindIt && !bindLocal(log)) return false;
    return true;
}

bool VelbrinSocket::bindLocal(LogBase &log) {
    if (m_bindIpAddr.getSize() == 0 && m_bindPort == 0) return true;
    log.logDataSb("bindIpAddr", m_bindIpAddr);
    if (m_bindPort) log.logDataUint32("bindPort", m_bindPort);
    plat::SockAddr a;
    a.family = m_addressFamily;
    a.port = (uint16_t)m_bindPort;
    bool ok = true;
    if (m_addressFamily == plat::kAfInet6) {
        if (m_bindIpAddr.getSize() && !inetPton(23, m_bindIpAddr.getString(), a.addr)) {
            log.logError("Invalid IPv6 address");
            log.logDataSb("ipv6Addr", m_bindIpAddr);
            ok = false;
        }
    } else if (m_bindIpAddr.getSize()) {
        uint32_t v = plat::inetAddr(m_bindIpAddr.getString());
        memcpy(a.addr, &v, 4);
    }
    if (ok) ok = bindSysCall(a, log);
    if (!ok) {
        log.logError("Failed to bind to local IP address");
        closeSocket();
    }
    return ok;
}

bool VelbrinSocket::bindSysCall(const plat::SockAddr &addr, LogBase &log) {
    StringBuffer t;
    inetNtop(addr.family, addr.addr, t);
    t.appendChar(':');
    t.appendUint(addr.port);
    log.logDataSb("bindSockAddr", t);
    if (plat::socketBind(m_socket, addr)) {
        log.logInfo("Socket bind successful.");
        return true;
    }
    logLastSocketError(log);
    log.logError("Socket bind failed.");
    return false;
}

bool VelbrinSocket::connect(const plat::SockAddr &addr, uint32_t connectTimeoutMs, SocketParams &sp,
                            LogBase &log) {
    LogContextExitor ctx(log, "connect", log.verbose);
    if (m_socket == plat::kInvalidSocket) {
        m_failReason = kFailNoSocket;
        log.logError("Cannot connect, invalid socket");
        return false;
    }
    bool nonBlocking = connectTimeoutMs != 0;
    if (nonBlocking) plat::socketSetNonBlocking(m_socket, true);
    uint32_t rc = plat::socketConnect(m_socket, addr);
    if (rc != 0) {
        if (rc != plat::kWsaEwouldblock) {
            m_failReason = kFailConnectError;
            logSocketError(rc, log);
            closeSocket();
            return false;
        }
        if (log.verbose) log.logInfo("Waiting for the connect to complete...");
        if (!waitWriteable(connectTimeoutMs, true, sp, log)) {
            m_failReason =
                sp.aborted ? kFailAborted : (sp.timedOut ? kFailConnectTimeout : kFailConnectError);
            sp.logSocketResults("failedWaitToConnect", log);
            closeSocket();
            return false;
        }
        int32_t soError = 0;
        if (!plat::socketGetOpt(m_socket, plat::SockOpt::Error, &soError)) {
            log.logError("Failed to get SO_ERROR on socket.");
        } else if (soError != 0) {
            log.logError("getsockopt indicates an error.");
            logSocketError((uint32_t)soError, log);
            m_failReason = kFailConnectError;
            closeSocket();
            return false;
        }
    }
    if (nonBlocking) plat::socketSetNonBlocking(m_socket, false);
    m_connected = true;
    if (log.verbose) {
        StringBuffer ip;
        uint32_t port = 0;
        if (getSockName(ip, port, log)) {
            log.logDataSb("myIP", ip);
            log.logDataUint32("myPort", port);
        }
        log.logInfo("socket connect successful.");
    }
    return true;
}

// ---------------------------------------------------------------------------
// state and close

void VelbrinSocket::closeSocket() {
    if (m_socket == plat::kInvalidSocket) return;
    plat::socketClose(m_socket);
    m_socket = plat::kInvalidSocket;
    m_connected = false;
}

bool VelbrinSocket::checkConnected(LogBase &log) {
    if (m_socket == plat::kInvalidSocket) {
        m_connected = false;
        return false;
    }
    if (!m_connected) return false;
    bool readable = false;
    int32_t rc = plat::socketWait(m_socket, true, false, false, 0, &readable, nullptr, nullptr);
    if (rc < 0) {
        logLastSocketError(log);
        return true;
    }
    if (!readable) return true;
    uint8_t b;
    int64_t n = plat::socketRecv(m_socket, &b, 1, plat::kMsgPeek);
    if (n == 0) {
        passiveClose(log);
        return false;
    }
    if (n < 0) {
        uint32_t code = plat::socketLastError();
        logSocketError(code, log);
        return !(code == plat::kWsaEconnreset || code == plat::kWsaEconnaborted);
    }
    return true;
}

bool VelbrinSocket::sendFinOnly(LogBase &log) {
    LogContextExitor ctx(log, "sendFinOnly");
    if (m_socket == plat::kInvalidSocket) return true;
    sleepMs(1);
    if (!plat::socketShutdown(m_socket, plat::kSdSend)) {
        log.logError("error on socket shutdown(SD_SEND).");
        logLastSocketError(log);
        plat::socketClose(m_socket);
        m_socket = plat::kInvalidSocket;
        m_connected = false;
        return false;
    }
    return true;
}

bool VelbrinSocket::terminateConnection(uint32_t maxWaitMs, ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "terminateConnection");
    if (m_socket == plat::kInvalidSocket) return true;
    sleepMs(1);
    if (!plat::socketShutdown(m_socket, plat::kSdSend)) {
        log.logError("error on socket shutdown.");
        logLastSocketError(log);
        plat::socketClose(m_socket);
        m_socket = plat::kInvalidSocket;
        m_connected = false;
        return false;
    }
    if (maxWaitMs == 0) maxWaitMs = 30000;
    if (maxWaitMs > 600000) maxWaitMs = 600000;
    bool drained = false;
    uint32_t remaining = maxWaitMs;
    SocketParams sp(pm);
    for (;;) {
        uint32_t start = getTickCount();
        if (!waitReadable(remaining, sp, log)) break;
        if (m_socket == plat::kInvalidSocket) break;
        uint8_t buf[32];
        int64_t n = plat::socketRecv(m_socket, buf, sizeof(buf), 0);
        if (n == 0) {
            if (log.verbose) log.logInfo("TCP connection cleanly closed by peer.");
            drained = true;
            break;
        }
        if (n < 0) break;
        uint32_t el = elapsedSince(start);
        if (el >= remaining) break;
        remaining -= el;
    }
    bool closed = true;
    if (m_socket != plat::kInvalidSocket && !plat::socketClose(m_socket)) {
        log.logError("error on closesocket.");
        logLastSocketError(log);
        closed = false;
    }
    m_socket = plat::kInvalidSocket;
    m_connected = false;
    if (log.verbose)
        log.logInfo(drained ? "Cleanly terminated TCP connection." : "Terminated TCP connection.");
    return drained && closed;
}

bool VelbrinSocket::passiveClose(LogBase &log) {
    LogContextExitor ctx(log, "passiveClose");
    if (m_socket == plat::kInvalidSocket) return true;
    sleepMs(1);
    bool ok = true;
    if (!plat::socketShutdown(m_socket, plat::kSdBoth)) {
        log.logError("error on socket shutdown.");
        logLastSocketError(log);
        ok = false;
    }
    if (!plat::socketClose(m_socket)) {
        log.logError("error on closesocket.");
        logLastSocketError(log);
        ok = false;
    }
    m_socket = plat::kInvalidSocket;
    m_connected = false;
    if (log.verbose)
        log.logInfo(ok ? "Passive socket closing complete." : "Passive socket closing finished.");
    return ok;
}

// ---------------------------------------------------------------------------
// waits

bool VelbrinSocket::waitReadable(uint32_t timeoutMs, SocketParams &sp, LogBase &log) {
    sp.initFlags();
    uint32_t heartbeat = sp.progressMonitor ? sp.progressMonitor->heartbeatMs : 0;
    if (heartbeat && heartbeat < 50) heartbeat = 50;
    if (timeoutMs == 0) timeoutMs = kSixHoursMs;
    if (m_socket == plat::kInvalidSocket) {
        log.logError("Invalid socket.");
        sp.fatalError = true;
        return false;
    }
    uint32_t elapsed = 0;
    bool first = true;
    while (elapsed < timeoutMs) {
        uint32_t remaining = timeoutMs - elapsed;
        uint32_t slice = heartbeat ? heartbeat : remaining;
        if (slice > remaining) slice = remaining;
        if (first) {
            slice /= 2;
            if (slice < 50) slice = 50;
            if (slice > remaining) slice = remaining;
            first = false;
        }
        bool readable = false;
        int32_t rc = plat::socketWait(m_socket, true, false, false, slice, &readable, nullptr, nullptr);
        if (rc < 0) {
            logLastSocketError(log);
            sp.fatalError = true;
            log.logError("Error waiting for socket to become ready for reading.");
            closeSocket();
            return false;
        }
        if (readable) return true;
        elapsed += slice;
        if (elapsed >= timeoutMs) break;
        if (sp.checkAbort()) {
            sp.aborted = true;
            log.logError("socket operation aborted by application");
            return false;
        }
    }
    logReadTimeout(timeoutMs, sp, log);
    return false;
}

void VelbrinSocket::logReadTimeout(uint32_t timeoutMs, SocketParams &sp, LogBase &log) {
    log.logError("Timeout waiting to read socket or accept connection");
    log.logDataUint32("timeoutMs", timeoutMs);
    sp.timedOut = true;
}

bool VelbrinSocket::waitWriteable(uint32_t timeoutMs, bool forConnect, SocketParams &sp, LogBase &log) {
    sp.initFlags();
    if (timeoutMs == 0) timeoutMs = kSixHoursMs;
    uint32_t heartbeat = sp.progressMonitor ? sp.progressMonitor->heartbeatMs : 0;
    if (heartbeat) {
        if (heartbeat < 50) heartbeat = 50;
        if (m_socket == plat::kInvalidSocket) {
            log.logError("invalid socket, not ready for writing.");
            sp.fatalError = true;
            return false;
        }
        uint32_t elapsed = 0;
        while (elapsed < timeoutMs) {
            uint32_t remaining = timeoutMs - elapsed;
            uint32_t slice = heartbeat > remaining ? remaining : heartbeat;
            bool w = false, ex = false;
            int32_t rc = plat::socketWait(m_socket, false, true, forConnect, slice, nullptr, &w, &ex);
            if (rc < 0) {
                log.logError("Socket select for writeable returned an error");
                logLastSocketError(log);
                closeSocket();
                sp.fatalError = true;
                return false;
            }
            if (w) return true;
            if (ex) {
                int32_t soError = 0;
                if (plat::socketGetOpt(m_socket, plat::SockOpt::Error, &soError) && soError)
                    logSocketError((uint32_t)soError, log);
                return false;
            }
            if (rc > 0) {
                log.logInfo("Socket select after connect returned 0.");
                return false;
            }
            elapsed += slice;
            if (elapsed >= timeoutMs) break;
            if (sp.checkAbort()) {
                sp.aborted = true;
                log.logError("socket write aborted by application..");
                return false;
            }
        }
        log.logError(forConnect ? "timeout waiting for connect to complete;"
                                : "socket is not ready for writing;");
        sp.timedOut = true;
        return false;
    }
    if (sp.checkAbort()) {
        sp.aborted = true;
        log.logError("Wait for writeable socket aborted by app");
        return false;
    }
    if (m_socket == plat::kInvalidSocket) {
        log.logError("invalid socket, not ready for writing.");
        sp.fatalError = true;
        return false;
    }
    bool w = false, ex = false;
    int32_t rc = plat::socketWait(m_socket, false, true, forConnect, timeoutMs, nullptr, &w, &ex);
    if (rc < 0) {
        log.logError("Socket select for writeability returned an error");
        logLastSocketError(log);
        closeSocket();
        sp.fatalError = true;
        return false;
    }
    if (rc == 0) {
        if (forConnect) {
            log.logError("timeout waiting for connect to complete");
            log.logDataUint32("numSec", timeoutMs / 1000);
            log.logDataUint32("numMicroSec", (timeoutMs % 1000) * 1000);
        } else {
            log.logError("socket is not ready for writing");
        }
        sp.timedOut = true;
        return false;
    }
    if (w) return true;
    if (ex) {
        int32_t soError = 0;
        if (plat::socketGetOpt(m_socket, plat::SockOpt::Error, &soError) && soError)
            logSocketError((uint32_t)soError, log);
        return false;
    }
    log.logInfo("Socket select after connect returned 0");
    return false;
}
