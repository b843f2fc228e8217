#include "tests/support/FaultProxy.h"

#include <chrono>
#include <thread>

namespace nettest {

// One connection's state, shared by its two pumps and the test.
struct FaultProxy::Session {
    std::string fromClient, fromServer;
    std::string socksDestination;
    // Frozen keeps both sockets open but passes nothing on; what the client sends is still
    // recorded.
    bool frozen = false;
    bool cut = false;
    bool clientClosed = false;
    // Set by the destructor or by a newer connection, and tells both pumps to stop.
    bool done = false;
    uint64_t faultAt = 0;
    Fault fault = Fault::None;
};

FaultProxy::FaultProxy(uint16_t serverPort, Front front) : m_serverPort(serverPort), m_front(front) {
    m_peer.reset(new LoopbackPeer([this](plat::SocketHandle c) { serve(c); }));
}

FaultProxy::~FaultProxy() {
    {
        // done must be set and signalled before the peer is destroyed, because serve may be
        // waiting on m_cv without a time limit. The lock is released first so that serve can take
        // it and leave.
        std::lock_guard<std::mutex> g(m_mu);
        if (m_latest) m_latest->done = true;
    }
    m_cv.notify_all();
    m_peer.reset();
}

void FaultProxy::setFault(Fault fault, uint64_t atByte) {
    std::lock_guard<std::mutex> g(m_mu);
    m_fault = fault;
    m_atByte = atByte;
}

void FaultProxy::freezeNow() {
    std::lock_guard<std::mutex> g(m_mu);
    if (m_latest) m_latest->frozen = true;
}

std::string FaultProxy::clientBytes() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_latest ? m_latest->fromClient : std::string();
}

std::string FaultProxy::serverBytes() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_latest ? m_latest->fromServer : std::string();
}

std::string FaultProxy::socksDestination() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_latest ? m_latest->socksDestination : std::string();
}

bool FaultProxy::waitClientClosed(int maxMs) {
    std::unique_lock<std::mutex> g(m_mu);
    // The predicate allows for no connection yet; false means the time ran out.
    return m_cv.wait_for(g, std::chrono::milliseconds(maxMs),
                         [this] { return m_latest && m_latest->clientClosed; });
}

namespace {

plat::SocketHandle connectTo(uint16_t port) {
    plat::SocketHandle s = plat::socketCreate(plat::kAfInet, plat::kSockStream, 0);
    if (s == plat::kInvalidSocket) return s;
    plat::SockAddr a;
    a.family = plat::kAfInet;
    a.addr[0] = 127;
    a.addr[3] = 1;
    a.port = port;
    if (plat::socketConnect(s, a) != 0) {
        plat::socketClose(s);
        return plat::kInvalidSocket;
    }
    return s;
}

bool readable(plat::SocketHandle s) {
    bool r = false;
    // The short wait lets a pump return to its loop and look at the session's flags even when no
    // data comes.
    return plat::socketWait(s, true, false, false, 20, &r, nullptr, nullptr) > 0 && r;
}

}  // namespace

// RFC 1928 without authentication: the greeting, then a CONNECT request
// whose destination is noted and answered with success.
bool FaultProxy::socks5Handshake(plat::SocketHandle client, Session &st) {
    uint8_t head[2];
    if (!recvExact(client, head, 2) || head[0] != 5) return false;
    std::string methods(head[1], '\0');
    if (head[1] && !recvExact(client, &methods[0], head[1])) return false;
    // Method 0 means no authentication. If the client does not offer it, the answer ff says that
    // no method is acceptable.
    if (methods.find('\0') == std::string::npos) {
        sendAll(client, "\x05\xff", 2);
        return false;
    }
    if (!sendAll(client, "\x05\x00", 2)) return false;
    uint8_t req[4];
    if (!recvExact(client, req, 4) || req[0] != 5 || req[1] != 1) return false;
    std::string host;
    // Type 1 is an IPv4 address and type 3 a name with a length byte in front; other types end the
    // handshake without a reply.
    if (req[3] == 1) {
        uint8_t a[4];
        if (!recvExact(client, a, 4)) return false;
        for (int i = 0; i < 4; ++i) host += (i ? "." : "") + std::to_string(a[i]);
    } else if (req[3] == 3) {
        uint8_t len = 0;
        if (!recvExact(client, &len, 1)) return false;
        host.assign(len, '\0');
        if (len && !recvExact(client, &host[0], len)) return false;
    } else {
        return false;
    }
    uint8_t port[2];
    if (!recvExact(client, port, 2)) return false;
    {
        std::lock_guard<std::mutex> g(m_mu);
        // The port is big-endian: 01 bb gives 443. The destination is only noted, as serve
        // connects to m_serverPort whatever was asked for.
        st.socksDestination = host + ":" + std::to_string((port[0] << 8) | port[1]);
    }
    static const uint8_t ok[10] = {5, 0, 0, 1, 127, 0, 0, 1, 0, 0};
    return sendAll(client, ok, sizeof ok);
}

void FaultProxy::serve(plat::SocketHandle client) {
    auto st = std::make_shared<Session>();
    {
        std::lock_guard<std::mutex> g(m_mu);
        // A newer connection ends the older one; the notify below wakes it if it is waiting for
        // its client's close.
        if (m_latest) m_latest->done = true;
        st->fault = m_fault;
        st->faultAt = m_atByte;
        m_latest = st;
    }
    m_cv.notify_all();
    if (m_front == Front::Socks5 && !socks5Handshake(client, *st)) return;
    plat::SocketHandle server = connectTo(m_serverPort);
    if (server == plat::kInvalidSocket) return;

    // Client to server: everything is recorded; it is passed on unless the
    // connection is frozen or cut. The client's close is noted.
    std::thread up([&] {
        uint8_t buf[16384];
        for (;;) {
            {
                std::lock_guard<std::mutex> g(m_mu);
                if (st->done || st->cut) return;
            }
            if (!readable(client)) continue;
            const int64_t k = plat::socketRecv(client, buf, sizeof buf, 0);
            std::unique_lock<std::mutex> g(m_mu);
            if (k <= 0) {
                st->clientClosed = true;
                m_cv.notify_all();
                // Passes the client's end on as a half-close, so the server can still finish its
                // answer. A frozen connection must not show the server anything.
                if (!st->frozen && !st->cut) plat::socketShutdown(server, plat::kSdSend);
                return;
            }
            st->fromClient.append(reinterpret_cast<const char *>(buf), static_cast<size_t>(k));
            const bool pass = !st->frozen && !st->cut;
            // Sending without the lock keeps a slow server from blocking the other pump and the
            // test's calls.
            g.unlock();
            if (pass) sendAll(server, buf, static_cast<size_t>(k));
        }
    });

    // Server to client, up to the fault's byte.
    uint8_t buf[16384];
    for (;;) {
        uint64_t room = sizeof buf;
        {
            std::lock_guard<std::mutex> g(m_mu);
            if (st->done || st->clientClosed) break;
            if (st->fault != Fault::None && st->fromServer.size() >= st->faultAt) {
                if (st->fault == Fault::Cut) {
                    st->cut = true;
                    break;
                }
                st->frozen = true;
            }
            if (st->frozen) room = 0;
            // Limits the next read so that it ends exactly at the fault: with faultAt 100 and 90
            // bytes received, room is 10. The count therefore never passes faultAt and the
            // subtraction cannot wrap.
            if (st->fault != Fault::None && st->faultAt - st->fromServer.size() < room)
                room = st->faultAt - st->fromServer.size();
        }
        if (room == 0) {
            // A frozen session stays in this loop until the client closes or done is set.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (!readable(server)) continue;
        const int64_t k = plat::socketRecv(server, buf, static_cast<uint32_t>(room), 0);
        if (k <= 0) {
            plat::socketShutdown(client, plat::kSdSend);
            // The client's side stays open for its own close to be seen.
            std::unique_lock<std::mutex> g(m_mu);
            m_cv.wait(g, [&] { return st->done || st->clientClosed; });
            break;
        }
        {
            std::lock_guard<std::mutex> g(m_mu);
            st->fromServer.append(reinterpret_cast<const char *>(buf), static_cast<size_t>(k));
        }
        sendAll(client, buf, static_cast<size_t>(k));
    }
    bool cut;
    {
        std::lock_guard<std::mutex> g(m_mu);
        cut = st->cut;
    }
    if (cut) {
        plat::socketShutdown(client, plat::kSdBoth);
        plat::socketShutdown(server, plat::kSdBoth);
    }
    // The other thread uses server and this function's locals, so it must end before the socket is
    // closed. Each way out of the loop leaves done, cut or clientClosed set, and it returns on any
    // of them.
    up.join();
    plat::socketClose(server);
}

}  // namespace nettest
