// What the connection object needs of an SSH-2 client transport. The SSH
// engine implements this face and registers a factory; until one is
// registered opening a tunnel fails with a clear error.
#pragma once

#include <cstdint>

class ClsHttpProxyClient;
class ClsSocksClient;
class ClsSshKey;
class DataBuffer;
class LogBase;
class ProgressMonitor;
class SocketParams;
class SshChannel;
class StringBuffer;
class VelbrinSocket;
class XString;

class SshTransportFace {
public:
    virtual ~SshTransportFace() {}

    virtual void setIdleTimeoutMs(uint32_t ms) = 0;
    virtual void setHostnameUtf8(const char *host) = 0;
    virtual void setPort(uint32_t port) = 0;
    // The host key fingerprint the owner expects (empty: none given), and the
    // fingerprint of the host key the server last proved.
    virtual void setExpectedHostKeyFingerprint(const char *fingerprint) = 0;
    virtual void getHostKeyFingerprint(StringBuffer &out) const = 0;
    // The last key exchange failed because the server's host key was not the
    // one expected (the pinned fingerprint, or the first exchange's key).
    virtual bool hostKeyRefused() const { return false; }
    virtual bool sshConnect(ClsSocksClient *socks, ClsHttpProxyClient *httpProxy, uint32_t connectTimeoutMs,
                            SocketParams &sp, LogBase &log) = 0;
    virtual bool sshAuthenticatePw(XString &login, XString &password, SocketParams &sp, LogBase &log) = 0;
    virtual bool sshAuthenticatePk(XString &login, ClsSshKey &key, SocketParams &sp, LogBase &log) = 0;
    virtual bool openChannel(SshChannel &channel, SocketParams &sp, LogBase &log, uint32_t &failCode,
                             StringBuffer &failReason, bool &serverDisconnected) = 0;
    virtual bool channelSendData(SshChannel &channel, const uint8_t *bytes, uint32_t size, uint32_t chunkSize,
                                 SocketParams &sp, LogBase &log) = 0;
    virtual bool readChannelData(SshChannel &channel, uint32_t timeoutMs, DataBuffer &out, SocketParams &sp,
                                 LogBase &log, bool &receivedEof, bool &receivedClose,
                                 bool &disconnected) = 0;
    virtual bool closeChannel(SshChannel &channel, SocketParams &sp, LogBase &log) = 0;
    virtual void sendDisconnect(ProgressMonitor *pm, LogBase &log) = 0;
    virtual bool sendIgnore(const DataBuffer &data, ProgressMonitor *pm, LogBase &log) = 0;
    virtual bool waitReadable(uint32_t timeoutMs, SocketParams &sp, LogBase &log) = 0;
    virtual bool isConnected(LogBase &log) = 0;
    virtual bool isInvalidSocket() = 0;
    virtual VelbrinSocket *getSocket() = 0;
    virtual void setBindAddress(const char *ipText, uint32_t port) = 0;
    virtual void logSocketOptions(LogBase &log) = 0;
    virtual void setTcpNoDelay(bool on, LogBase &log) = 0;
    virtual void setSoRcvBuf(uint32_t size, LogBase &log) = 0;
    virtual void setSoSndBuf(uint32_t size, LogBase &log) = 0;

    using Factory = SshTransportFace *(*)();
    static void setFactory(Factory f);
    // A new transport from the registered engine, or null when none is built in.
    static SshTransportFace *create();
};
