// The byte pipe under the TLS engine: a TCP socket, or a connection whose
// own transport is an SSH channel (TLS inside a tunnel). Sending and
// receiving may run on different threads, so the endpoint counts the calls
// inside its transport and never deletes a transport while one is there.
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"
#include "core/VelbrinCritSec.h"

class LogBase;
class ProgressMonitor;
class Socket2;
class SocketParams;
class VelbrinSocket;

class TlsEndpoint : public VelbrinCritSec {
public:
    TlsEndpoint();
    ~TlsEndpoint() override;

    void setBindAddress(const char *ipText, uint32_t port);
    // Releases the current transport, then owns `tunnel`.
    void useTunnel(Socket2 *tunnel);
    // Waits until no call is inside the transport, then deletes it.
    void releaseTransport();

    void incUseCount();
    void decUseCount();

    // The TCP socket (made when there is no transport yet, or the one under
    // the tunnel) with the use count raised; pair with releaseSocket.
    VelbrinSocket *acquireSocket();
    void releaseSocket();
    // The same choice without the lock and the count.
    VelbrinSocket *getSocket();

    bool isConnected(LogBase &log);
    void closeConnection(uint32_t maxWaitMs, ProgressMonitor *pm, LogBase &log);
    // Appends exactly n bytes to out; `received` tells how many came.
    bool readNBytes(uint32_t n, DataBuffer &out, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                    uint32_t &received);
    bool isInvalidSocket();
    uint32_t getConnectFailReason();
    bool sendFinOnly(LogBase &log);
    bool sendBytes(const DataBuffer &data, uint32_t chunkSize, uint32_t timeoutMs, LogBase &log,
                   SocketParams &sp);
    void setTcpNoDelay(bool on, LogBase &log);
    bool waitReadable(uint32_t timeoutMs, SocketParams &sp, LogBase &log);

    // Bytes from the tunnel held beyond what a read asked for (for tests).
    uint32_t readAheadSize();

private:
    bool readNFromTunnel(uint32_t n, DataBuffer &out, SocketParams &sp, LogBase &log);

    DataBuffer m_readAhead;
    uint32_t m_useCount;
    Socket2 *m_tunnel;
    VelbrinSocket *m_socket;
};
