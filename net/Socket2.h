// The connection object: one byte stream to one server, carried by the TCP
// socket, by a TLS channel (over TCP or over an SSH channel) or by a
// "direct-tcpip" channel inside an SSH tunnel. Every I/O operation
// dispatches on the transport; the stream faces (Output, DataSource and
// ReadUntilMatchSrc) let generic readers and writers use a connection.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/DataBuffer.h"
#include "core/RefCountedObject.h"
#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"
#include "net/VelbrinSocket.h"
#include "runtime/DataSource.h"
#include "runtime/Output.h"
#include "runtime/ReadUntilMatchSrc.h"

class Certificate;
class ClsHttpProxyClient;
class ClsSocksClient;
class ClsSshKey;
class SshChannel;
class SshTransportFace;
class SslClientCerts;
class TlsChannelFace;
class XString;

class Socket2 : public Output,
                public DataSource,
                public ReadUntilMatchSrc,
                public VelbrinObject,
                public RefCountedObject {
public:
    Socket2();
    ~Socket2() override;
    static Socket2 *createNewObject();

    // ---- settings ----
    void setIdleTimeoutMs(uint32_t ms);
    uint32_t getIdleTimeoutMs() const { return m_idleTimeoutMs; }
    void setTcpNoDelay(bool on, LogBase &log);
    void setSoRcvBuf(uint32_t size, LogBase &log);
    void setSoSndBuf(uint32_t size, LogBase &log);
    void setBindAddress(const char *ipText, uint32_t port);
    void logSocketOptions(LogBase &log);
    void logConnectionType(LogBase &log);
    void setSshTunnel(SshTransportFace *transport, SshChannel *channel);

    // ---- connecting and closing ----
    bool connect(const char *host, uint32_t port, bool ssl, uint32_t sslProtocol, uint32_t connectTimeoutMs,
                 SocketParams &sp, LogBase &log, bool *hostNotFound, uint32_t *failReason,
                 SslClientCerts *clientCerts, ClsSocksClient *socks, ClsHttpProxyClient *httpProxy);
    bool convertToTls(uint32_t sslProtocol, uint32_t idleTimeoutMs, SocketParams &sp, LogBase &log,
                      SslClientCerts *clientCerts);
    void sockClose(bool forceClose, bool sendCloseNotify, uint32_t maxWaitMs, LogBase &log,
                   ProgressMonitor *pm);
    bool isConnected(LogBase &log) override;
    bool isTls() const { return m_tlsActive; }
    bool isInvalidSocket();
    VelbrinSocket *getUnderlyingSocket();
    Certificate *getServerCert();
    bool isServerCertVerified();
    bool hasSshTunnel() const { return m_sshTransport != nullptr; }
    // The tunnel setting: made by sshTunnel, whether or not the tunnel then
    // opens, and ended only by removeSshTunnel. While it is made, connect
    // goes through the open tunnel or fails saying why the tunnel is gone;
    // it never goes straight to the server instead.
    bool hasSshTunnelSetting() const { return m_sshTunnelSet; }
    void removeSshTunnel();

    // ---- sending and receiving ----
    bool sendBytes(const DataBuffer &data, uint32_t chunkSize, uint32_t idleTimeoutMs, LogBase &log,
                   SocketParams &sp);
    bool sendBytes2(const uint8_t *bytes, uint32_t size, uint32_t chunkSize, uint32_t idleTimeoutMs,
                    LogBase &log, SocketParams &sp);
    bool receiveBytes(DataBuffer &out, uint32_t maxBytes, uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    bool waitForData(uint32_t timeoutMs, SocketParams &sp, LogBase &log);

    // ---- receive buffer ----
    void takeRcvBuffer(DataBuffer &out);
    void addToRcvBuffer(const uint8_t *bytes, uint32_t n);
    uint32_t rcvBufferSize() const { return m_rcvBuffer.getSize(); }
    bool receiveUntilMatch(const StringBuffer &match, StringBuffer &out, uint32_t timeoutMs, SocketParams &sp,
                           LogBase &log);

    // ---- stream faces ----
    DataBuffer *getReceiveBuffer() override { return &m_rcvBuffer; }
    bool receiveMore(DataBuffer &out, uint32_t maxBytes, uint32_t idleTimeoutMs, SocketParams &sp,
                     LogBase &log) override;
    bool writeOutput(const unsigned char *bytes, uint32_t count, ProgressMonitor *pm, LogBase &log) override;
    bool readSource(unsigned char *buf, uint32_t maxBytes, uint32_t *numRead, bool *endReached,
                    ProgressMonitor *pm, LogBase &log) override;
    bool endOfStream() override;

    // ---- SSH tunnel ----
    // The fingerprint the next tunnel's host key must have (empty: any key),
    // and the fingerprint of the open tunnel's host key (empty without one).
    void setSshExpectedHostKey(const char *fingerprint) {
        m_sshExpectedHostKey.setString(fingerprint ? fingerprint : "");
    }
    void getSshHostKeyFingerprint(StringBuffer &out) const;
    bool sshTunnel(XString &sshHost, uint32_t sshPort, ClsSocksClient *socks, ClsHttpProxyClient *httpProxy,
                   uint32_t connectTimeoutMs, LogBase &log, ProgressMonitor *pm);
    bool sshAuthenticatePw(XString &login, XString &password, LogBase &log, ProgressMonitor *pm);
    bool sshAuthenticatePk(XString &login, ClsSshKey &key, LogBase &log, ProgressMonitor *pm);
    bool sshOpenChannel(XString &host, uint32_t port, uint32_t maxPacketSize, LogBase &log,
                        ProgressMonitor *pm);
    // The next channel number of the process (100, 101, ...).
    static uint32_t nextChannelNumber();

private:
    bool connect2(const char *host, uint32_t port, bool ssl, uint32_t sslProtocol, uint32_t connectTimeoutMs,
                  SocketParams &sp, LogBase &log, bool *hostNotFound, uint32_t *failReason,
                  SslClientCerts *clientCerts);
    bool sshOpenChannelSb(const StringBuffer &host, uint32_t port, uint32_t maxPacketSize, LogBase &log,
                          ProgressMonitor *pm);
    TlsChannelFace *tls(LogBase *log);
    bool tlsAfterTunnel(const char *ctxName, const char *errText, uint32_t sslProtocol, SocketParams &sp,
                        LogBase &log, SslClientCerts *clientCerts);
    void dropTunnel();
    // Drops the tunnel and remembers why, for the connects that follow.
    void tunnelLost(const char *why);
    // The frame of the two SSH logins: a failure that lost the connection
    // drops the tunnel, a refused login keeps it.
    template <typename Login>
    bool sshLogin(const char *failText, const char *lostText, LogBase &log, ProgressMonitor *pm, Login login);

    DataBuffer m_rcvBuffer;
    DataBuffer m_sourceBuffer;
    bool m_tlsActive;
    TlsChannelFace *m_tlsChannel;
    VelbrinSocket m_tcpSocket;
    bool m_tcpNoDelay;
    StringBuffer m_sshExpectedHostKey;
    // Atomic: the owner's timeout property is read and set from other threads
    // while a transfer runs.
    std::atomic<uint32_t> m_idleTimeoutMs;
    SshTransportFace *m_sshTransport;
    SshChannel *m_sshChannel;
    bool m_sshTunnelSet;
    StringBuffer m_sshTunnelLost;  // why the set tunnel is not open
    StringBuffer m_bindIpAddr;
    uint32_t m_bindPort;
};
