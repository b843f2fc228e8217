// Loopback peers for the connection tests: a listener on 127.0.0.1 (or ::1)
// on a free port whose connections are handled by a scripted function on a
// thread of their own, and small helpers to read and write whole byte counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Sockets.h"

namespace nettest {

class LoopbackPeer {
public:
    using Handler = std::function<void(plat::SocketHandle)>;
    // ipv6: listen on ::1. acceptConnections false: listen but never accept.
    explicit LoopbackPeer(Handler h, bool ipv6 = false, bool acceptConnections = true, int backlog = 16);
    ~LoopbackPeer();
    uint16_t port() const { return m_port; }
    bool ok() const { return m_listen != plat::kInvalidSocket; }
    int connectionsAccepted() const { return m_accepted.load(); }

private:
    void run();
    Handler m_handler;
    plat::SocketHandle m_listen;
    uint16_t m_port;
    std::atomic<bool> m_stop;
    std::atomic<int> m_accepted;
    std::thread m_thread;
    std::vector<std::thread> m_workers;
};

// Helpers on a raw peer socket.
bool sendAll(plat::SocketHandle s, const void *p, size_t n);
bool sendStr(plat::SocketHandle s, const std::string &t);
// Reads exactly n bytes (false when the peer closed first).
bool recvExact(plat::SocketHandle s, void *p, size_t n);
// Reads up to and including "\r\n\r\n".
std::string recvHead(plat::SocketHandle s);
// Echoes everything until the peer closes.
void echoLoop(plat::SocketHandle s);
// A port on 127.0.0.1 where nothing listens.
uint16_t unusedPort();

}  // namespace nettest
