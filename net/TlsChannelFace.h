// What the connection object needs of a TLS client channel. The TLS engine
// implements this face and registers a factory; until one is registered the
// connection's TLS paths fail with a clear error.
#pragma once

#include <cstdint>

class Certificate;
class DataBuffer;
class LogBase;
class ProgressMonitor;
class Socket2;
class SocketParams;
class SslClientCerts;
class VelbrinSocket;

class TlsChannelFace {
public:
    virtual ~TlsChannelFace() {}

    // Why the last TLS connect failed (the engine's numbering).
    virtual uint32_t getConnectFailReason() = 0;
    virtual bool connectImplicitSsl(const char *host, uint32_t port, uint32_t sslProtocol,
                                    uint32_t connectTimeoutMs, uint32_t idleTimeoutMs, SocketParams &sp,
                                    LogBase &log, bool *hostNotFound, SslClientCerts *clientCerts) = 0;
    // Takes the connected socket over and runs the client handshake.
    virtual bool convertToTls(uint32_t sslProtocol, VelbrinSocket &sock, uint32_t idleTimeoutMs,
                              SocketParams &sp, LogBase &log, SslClientCerts *clientCerts) = 0;
    // Takes the heap connection (carrying an SSH channel) over as transport
    // and deletes it when it lets the transport go.
    virtual bool tlsThroughSshTunnel(uint32_t sslProtocol, Socket2 *inner, uint32_t connectTimeoutMs,
                                     SocketParams &sp, LogBase &log, SslClientCerts *clientCerts) = 0;
    virtual bool sendBytes(const uint8_t *bytes, uint32_t size, uint32_t idleTimeoutMs, LogBase &log,
                           SocketParams &sp) = 0;
    virtual bool scReceiveBytes(DataBuffer &out, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                                bool &closeNotifyReceived) = 0;
    virtual void shutdownChannel(bool forceClose, bool sendCloseNotify, uint32_t maxWaitMs, LogBase &log,
                                 ProgressMonitor *pm) = 0;
    virtual void closeConnection(LogBase &log) = 0;
    virtual bool isConnected(LogBase &log) = 0;
    virtual bool isInvalidSocket() = 0;
    virtual VelbrinSocket *getSocket() = 0;
    virtual bool waitReadable(uint32_t timeoutMs, SocketParams &sp, LogBase &log) = 0;
    virtual Certificate *getServerCert() = 0;
    virtual bool isServerCertVerified() = 0;
    virtual void setBindAddress(const char *ipText, uint32_t port) = 0;
    // The host the connection is made to; the server certificate is checked
    // against it when TLS starts, on connect or after STARTTLS.
    virtual void setServerHostName(const char *host) { (void)host; }
    virtual void logSocketOptions(LogBase &log) = 0;
    virtual void setSoRcvBuf(uint32_t size, LogBase &log) = 0;
    virtual void setSoSndBuf(uint32_t size, LogBase &log) = 0;
    virtual void setTcpNoDelay(bool on, LogBase &log) = 0;

    using Factory = TlsChannelFace *(*)();
    static void setFactory(Factory f);
    // A new channel from the registered engine, or null when none is built in.
    static TlsChannelFace *create();
};
