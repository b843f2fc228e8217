// A proxy on 127.0.0.1 in front of one server port, for fault tests: it
// passes the bytes of each connection both ways, records them, and can
// freeze (pass nothing more, keep both connections open) or cut (close both
// connections) at a chosen byte of the server's stream or on demand. While
// frozen it still reads and records what the client sends, so a test can see
// the client's last bytes and its close. As a SOCKS5 front end (no
// authentication) it first answers the client's SOCKS5 request, notes the
// destination asked for, and then passes the bytes to the one server port
// whatever the destination was: a test reaches its server as if at a port
// it cannot listen on itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/LoopbackPeer.h"

namespace nettest {

class FaultProxy {
public:
    enum class Fault { None, Freeze, Cut };

    enum class Front { Plain, Socks5 };

    explicit FaultProxy(uint16_t serverPort, Front front = Front::Plain);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    bool ok() const { return m_peer && m_peer->ok(); }
    uint16_t port() const { return m_peer ? m_peer->port() : 0; }

    // For the connections made from now on: the fault happens once `atByte`
    // bytes of the server's have been passed to the client (0: before any).
    void setFault(Fault fault, uint64_t atByte);
    // Freezes the connection under way now.
    void freezeNow();

    // The latest connection: every byte the client sent, every byte the
    // server's side passed on, and whether the client has closed its side.
    std::string clientBytes();
    std::string serverBytes();
    // Waits until the client has closed the latest connection (FIN or
    // reset), at most `maxMs`; whether it did.
    bool waitClientClosed(int maxMs);
    // As a SOCKS5 front end: the destination of the latest connection's
    // request, as "host:port" (empty before one was read).
    std::string socksDestination();

private:
    struct Session;
    void serve(plat::SocketHandle client);
    bool socks5Handshake(plat::SocketHandle client, Session &st);

    std::mutex m_mu;
    std::condition_variable m_cv;
    Fault m_fault = Fault::None;
    uint64_t m_atByte = 0;
    uint16_t m_serverPort;
    Front m_front;
    std::shared_ptr<Session> m_latest;
    std::unique_ptr<LoopbackPeer> m_peer;
};

}  // namespace nettest
