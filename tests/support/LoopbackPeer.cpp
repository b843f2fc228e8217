#include "tests/support/LoopbackPeer.h"

#include <cstring>

namespace nettest {

namespace {
// Sockets need the socket library started first on Windows (a no-op here);
// the peer may be the first to open one in a test program.
bool startSockets() {
    static const bool started = plat::wsaStartup(0x0202, nullptr) == 0;
    return started;
}
}  // namespace

LoopbackPeer::LoopbackPeer(Handler h, bool ipv6, bool acceptConnections, int backlog)
    : m_handler(std::move(h)), m_listen(plat::kInvalidSocket), m_port(0), m_stop(false), m_accepted(0) {
    startSockets();
    m_listen = plat::socketCreate(ipv6 ? plat::kAfInet6 : plat::kAfInet, plat::kSockStream, 0);
    if (m_listen == plat::kInvalidSocket) return;
    plat::socketSetReuseAddr(m_listen);
    plat::SockAddr a;
    a.family = ipv6 ? plat::kAfInet6 : plat::kAfInet;
    if (ipv6)
        a.addr[15] = 1;
    else {
        a.addr[0] = 127;
        a.addr[3] = 1;
    }
    if (!plat::socketBind(m_listen, a) || !plat::socketListen(m_listen, backlog)) {
        plat::socketClose(m_listen);
        m_listen = plat::kInvalidSocket;
        return;
    }
    plat::SockAddr bound;
    plat::socketGetName(m_listen, &bound);
    m_port = bound.port;
    if (acceptConnections) m_thread = std::thread([this] { run(); });
}

LoopbackPeer::~LoopbackPeer() {
    m_stop = true;
    if (m_listen != plat::kInvalidSocket) {
        plat::socketShutdown(m_listen, plat::kSdBoth);
        plat::socketClose(m_listen);
    }
    if (m_thread.joinable()) m_thread.join();
    for (auto &w : m_workers)
        if (w.joinable()) w.join();
}

void LoopbackPeer::run() {
    while (!m_stop) {
        bool readable = false;
        int rc = plat::socketWait(m_listen, true, false, false, 50, &readable, nullptr, nullptr);
        if (rc < 0) return;
        if (!readable || m_stop) continue;
        plat::SocketHandle c = plat::socketAccept(m_listen);
        if (c == plat::kInvalidSocket) continue;
        ++m_accepted;
        m_workers.emplace_back([this, c] {
            m_handler(c);
            plat::socketClose(c);
        });
    }
}

bool sendAll(plat::SocketHandle s, const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    while (n) {
        int64_t k = plat::socketSend(s, b, (uint32_t)(n > 65536 ? 65536 : n));
        if (k <= 0) return false;
        b += k;
        n -= (size_t)k;
    }
    return true;
}

bool sendStr(plat::SocketHandle s, const std::string &t) {
    return sendAll(s, t.data(), t.size());
}

bool recvExact(plat::SocketHandle s, void *p, size_t n) {
    uint8_t *b = static_cast<uint8_t *>(p);
    while (n) {
        int64_t k = plat::socketRecv(s, b, (uint32_t)n, 0);
        if (k <= 0) return false;
        b += k;
        n -= (size_t)k;
    }
    return true;
}

std::string recvHead(plat::SocketHandle s) {
    std::string h;
    char c;
    while (h.size() < 65536) {
        if (plat::socketRecv(s, &c, 1, 0) != 1) break;
        h.push_back(c);
        if (h.size() >= 4 && h.compare(h.size() - 4, 4, "\r\n\r\n") == 0) break;
    }
    return h;
}

void echoLoop(plat::SocketHandle s) {
    uint8_t buf[65536];
    for (;;) {
        int64_t k = plat::socketRecv(s, buf, sizeof(buf), 0);
        if (k <= 0) return;
        if (!sendAll(s, buf, (size_t)k)) return;
    }
}

uint16_t unusedPort() {
    startSockets();
    plat::SocketHandle s = plat::socketCreate(plat::kAfInet, plat::kSockStream, 0);
    plat::SockAddr a;
    a.family = plat::kAfInet;
    a.addr[0] = 127;
    a.addr[3] = 1;
    plat::socketBind(s, a);
    plat::SockAddr b;
    plat::socketGetName(s, &b);
    plat::socketClose(s);
    return b.port;
}

}  // namespace nettest
