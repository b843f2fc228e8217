#include "net/Socket2.h"

#include <atomic>
#include <cstring>
#include <new>

#include "core/XString.h"
#include "net/ClsHttpProxyClient.h"
#include "net/ClsSocksClient.h"
#include "net/SocketParams.h"
#include "net/SshChannel.h"
#include "net/SshTransportFace.h"
#include "net/TlsChannelFace.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "runtime/ProgressMonitor.h"

namespace {
std::atomic<uint32_t> g_channelCounter{100};
const char kNoTls[] = "No TLS engine is available in this build.";
const char kNoSsh[] = "No SSH engine is available in this build.";
}  // namespace

Socket2::Socket2()
    : m_tlsActive(false),
      m_tlsChannel(nullptr),
      m_tcpNoDelay(false),
      m_idleTimeoutMs(30000),
      m_sshTransport(nullptr),
      m_sshChannel(nullptr),
      m_sshTunnelSet(false),
      m_bindPort(0) {}

Socket2::~Socket2() {
    LogNull nullLog;
    sockClose(true, false, m_idleTimeoutMs, nullLog, nullptr);
    delete m_sshChannel;
    m_sshChannel = nullptr;
    delete m_sshTransport;
    m_sshTransport = nullptr;
    delete m_tlsChannel;
    m_tlsChannel = nullptr;
}

Socket2 *Socket2::createNewObject() {
    return new (std::nothrow) Socket2();
}

uint32_t Socket2::nextChannelNumber() {
    return g_channelCounter.fetch_add(1);
}

TlsChannelFace *Socket2::tls(LogBase *log) {
    if (!m_tlsChannel) {
        m_tlsChannel = TlsChannelFace::create();
        if (m_tlsChannel) {
            m_tlsChannel->setBindAddress(m_bindIpAddr.getString(), m_bindPort);
        } else if (log) {
            log->logError(kNoTls);
        }
    }
    return m_tlsChannel;
}

// ---------------------------------------------------------------------------
// settings

void Socket2::setIdleTimeoutMs(uint32_t ms) {
    if (m_sshTransport)
        m_sshTransport->setIdleTimeoutMs(ms);
    else
        m_idleTimeoutMs = ms;
}

void Socket2::setTcpNoDelay(bool on, LogBase &log) {
    m_tcpSocket.setTcpNoDelay(on, log);
    if (m_tlsChannel) m_tlsChannel->setTcpNoDelay(on, log);
    if (m_sshTransport) m_sshTransport->setTcpNoDelay(on, log);
    m_tcpNoDelay = on;
}

void Socket2::setSoRcvBuf(uint32_t size, LogBase &log) {
    m_tcpSocket.setSoRcvBuf(size, log);
    if (m_tlsChannel) m_tlsChannel->setSoRcvBuf(size, log);
    if (m_sshTransport) m_sshTransport->setSoRcvBuf(size, log);
}

void Socket2::setSoSndBuf(uint32_t size, LogBase &log) {
    m_tcpSocket.setSoSndBuf(size, log);
    if (m_tlsChannel) m_tlsChannel->setSoSndBuf(size, log);
    if (m_sshTransport) m_sshTransport->setSoSndBuf(size, log);
}

void Socket2::setBindAddress(const char *ipText, uint32_t port) {
    m_bindIpAddr.setString(ipText ? ipText : "");
    m_bindIpAddr.trimWhitespace();
    m_bindIpAddr.replaceFirstOccurrence("http://", "");
    m_bindIpAddr.removeCharOccurrences('/');
    m_bindPort = port;
    m_tcpSocket.setBindAddress(m_bindIpAddr.getString(), port);
    if (m_tlsChannel) m_tlsChannel->setBindAddress(m_bindIpAddr.getString(), port);
    if (m_sshTransport) m_sshTransport->setBindAddress(m_bindIpAddr.getString(), port);
}

void Socket2::logSocketOptions(LogBase &log) {
    m_tcpSocket.logSocketOptions(log);
    if (m_tlsChannel) m_tlsChannel->logSocketOptions(log);
    if (m_sshTransport) m_sshTransport->logSocketOptions(log);
}

void Socket2::logConnectionType(LogBase &log) {
    log.logData("ConnectionType",
                m_sshTransport ? "SSH Tunnel" : (m_tlsActive ? "SSL/TLS" : "Unencrypted TCP/IP"));
}

void Socket2::setSshTunnel(SshTransportFace *transport, SshChannel *channel) {
    if (m_sshChannel != channel) delete m_sshChannel;
    if (m_sshTransport != transport) delete m_sshTransport;
    m_sshTransport = transport;
    m_sshChannel = channel;
    m_tlsActive = false;
}

void Socket2::dropTunnel() {
    delete m_sshChannel;
    m_sshChannel = nullptr;
    delete m_sshTransport;
    m_sshTransport = nullptr;
}

void Socket2::tunnelLost(const char *why) {
    dropTunnel();
    m_sshTunnelLost.setString(why);
}

void Socket2::removeSshTunnel() {
    dropTunnel();
    m_sshTunnelSet = false;
    m_sshTunnelLost.clear();
}

// ---------------------------------------------------------------------------
// connecting

bool Socket2::tlsAfterTunnel(const char *ctxName, const char *errText, uint32_t sslProtocol, SocketParams &sp,
                             LogBase &log, SslClientCerts *clientCerts) {
    bool ok;
    {
        LogContextExitor ctx(log, ctxName);
        ok = convertToTls(sslProtocol, m_idleTimeoutMs, sp, log, clientCerts);
    }
    if (!ok) {
        log.logError(errText);
        m_tcpSocket.closeAfterFailure(sp.progressMonitor, log);
    }
    return ok;
}

bool Socket2::connect(const char *host, uint32_t port, bool ssl, uint32_t sslProtocol,
                      uint32_t connectTimeoutMs, SocketParams &sp, LogBase &log, bool *hostNotFound,
                      uint32_t *failReason, SslClientCerts *clientCerts, ClsSocksClient *socks,
                      ClsHttpProxyClient *httpProxy) {
    m_rcvBuffer.clear();
    m_tlsActive = false;
    if (failReason) *failReason = 0;
    if (TlsChannelFace *t = tls(nullptr)) t->setServerHostName(host);
    // A tunnel that was set up and is gone fails the connect: going straight
    // to the server would give the program less than it set up.
    if (!m_sshTransport && m_sshTunnelSet) {
        StringBuffer msg("An SSH tunnel is set for this connection, but it is not open: ");
        msg.appendSb(m_sshTunnelLost);
        msg.append(
            ". The connection is not made without it: open the tunnel again (SshTunnel, then "
            "SshAuthenticatePw or SshAuthenticatePk), or remove the tunnel setting (SshTunnel with an empty "
            "host name).");
        log.logError(msg.getString());
        return false;
    }
    // With an SSH tunnel the connection runs through its channel; the proxy
    // settings then applied to the tunnel's own connection to the SSH server.
    if (m_sshTransport)
        return connect2(host, port, ssl, sslProtocol, connectTimeoutMs, sp, log, hostNotFound, failReason,
                        clientCerts);
    int32_t version = socks ? socks->get_SocksVersion() : 0;
    const char *bind = m_bindIpAddr.getString();
    if (version == 4 || version == 5) {
        bool ok = version == 4
                      ? m_tcpSocket.Socks4Connect(host, port, bind, connectTimeoutMs, m_idleTimeoutMs, sp,
                                                  log, hostNotFound, failReason, *socks)
                      : m_tcpSocket.Socks5Connect(host, port, bind, connectTimeoutMs, m_idleTimeoutMs, sp,
                                                  log, hostNotFound, failReason, *socks);
        if (!ok) return false;
        if (m_tcpNoDelay) m_tcpSocket.setTcpNoDelay(true, log);
        if (!ssl) return true;
        return version == 4 ? tlsAfterTunnel("ConvertToTls_Socks4",
                                             "Failed to establish SSL/TLS channel after SOCKS4 connection.",
                                             sslProtocol, sp, log, clientCerts)
                            : tlsAfterTunnel("ConvertToTls_Socks5",
                                             "Failed to establish SSL/TLS channel after SOCKS5 connection.",
                                             sslProtocol, sp, log, clientCerts);
    }
    if (httpProxy && httpProxy->hasHttpProxy()) {
        if (!m_tcpSocket.httpProxyConnect(ssl, host, port, bind, connectTimeoutMs, m_idleTimeoutMs, sp, log,
                                          hostNotFound, failReason, *httpProxy))
            return false;
        if (m_tcpNoDelay) m_tcpSocket.setTcpNoDelay(true, log);
        if (!ssl) return true;
        return tlsAfterTunnel("ConvertToTls_HttpProxy",
                              "Failed to establish SSL/TLS channel after HTTP proxy connection.", sslProtocol,
                              sp, log, clientCerts);
    }
    return connect2(host, port, ssl, sslProtocol, connectTimeoutMs, sp, log, hostNotFound, failReason,
                    clientCerts);
}

bool Socket2::connect2(const char *host, uint32_t port, bool ssl, uint32_t sslProtocol,
                       uint32_t connectTimeoutMs, SocketParams &sp, LogBase &log, bool *hostNotFound,
                       uint32_t *failReason, SslClientCerts *clientCerts) {
    LogContextExitor ctx(log, "connect2");
    sp.initFlags();
    StringBuffer h;
    h.setString(host ? host : "");
    h.trimWhitespace();
    if (log.verbose) {
        log.logDataSb("hostname", h);
        log.logDataUint32("port", port);
        log.logData("ssl", ssl ? "true" : "false");
    }
    m_tcpSocket.setBindAddress(m_bindIpAddr.getString(), m_bindPort);
    if (failReason) *failReason = 0;

    if (m_sshTransport) {
        bool ok = sshOpenChannelSb(h, port, 32768, log, sp.progressMonitor);
        if (!ssl || !ok) return ok;
        log.logInfo("Setting up SSL/TLS to run through an SSH tunnel...");
        TlsChannelFace *t = tls(&log);
        if (!t) return false;
        m_tlsActive = true;
        t->setBindAddress(m_bindIpAddr.getString(), m_bindPort);
        Socket2 *inner = createNewObject();
        if (!inner) return false;
        inner->setSshTunnel(m_sshTransport, m_sshChannel);
        inner->setIdleTimeoutMs(m_idleTimeoutMs);
        m_sshTransport = nullptr;
        m_sshChannel = nullptr;
        // The TLS channel owns the tunnel from here and ends it with itself.
        m_sshTunnelLost.setString("it went with the TLS connection that ran through it");
        if (m_tcpNoDelay) t->setTcpNoDelay(true, log);
        ok = t->tlsThroughSshTunnel(sslProtocol, inner, connectTimeoutMs, sp, log, clientCerts);
        uint32_t fr = t->getConnectFailReason();
        if (failReason) *failReason = fr;
        if (!ok) log.logDataUint32("failReason3", fr);
        return ok;
    }
    if (ssl) {
        TlsChannelFace *t = tls(&log);
        if (!t) return false;
        m_tlsActive = true;
        t->setBindAddress(m_bindIpAddr.getString(), m_bindPort);
        bool ok = t->connectImplicitSsl(h.getString(), port, sslProtocol, connectTimeoutMs, m_idleTimeoutMs,
                                        sp, log, hostNotFound, clientCerts);
        if (ok && m_tcpNoDelay) t->setTcpNoDelay(true, log);
        uint32_t fr = t->getConnectFailReason();
        if (failReason) *failReason = fr;
        if (!ok) log.logDataUint32("failReason1", fr);
        return ok;
    }
    m_tcpSocket.setBindAddress(m_bindIpAddr.getString(), m_bindPort);
    bool ok = m_tcpSocket.connectSocket(h.getString(), port, connectTimeoutMs, sp, log, hostNotFound);
    if (ok && m_tcpNoDelay) m_tcpSocket.setTcpNoDelay(true, log);
    if (failReason) *failReason = m_tcpSocket.getFailReason();
    if (!ok) log.logDataUint32("failReason2", m_tcpSocket.getFailReason());
    return ok;
}

bool Socket2::convertToTls(uint32_t sslProtocol, uint32_t idleTimeoutMs, SocketParams &sp, LogBase &log,
                           SslClientCerts *clientCerts) {
    sp.initFlags();
    TlsChannelFace *t = tls(&log);
    if (!t) {
        m_tlsActive = false;
        return false;
    }
    m_tlsActive = t->convertToTls(sslProtocol, m_tcpSocket, idleTimeoutMs, sp, log, clientCerts);
    if (!m_tlsActive) {
        // The channel took the TCP connection over for its handshake: after
        // a failed one it is closed there, not left open where no close of
        // this object reaches it.
        LogNull quiet;
        t->closeConnection(quiet);
    }
    return m_tlsActive;
}

void Socket2::sockClose(bool forceClose, bool sendCloseNotify, uint32_t maxWaitMs, LogBase &log,
                        ProgressMonitor *pm) {
    if (m_sshTransport) {
        if (m_sshChannel) {
            log.logInfo("Closing SSH Channel. (SSH tunnel remains open.)");
            SocketParams sp(pm);
            m_sshTransport->closeChannel(*m_sshChannel, sp, log);
            m_sshTransport->sendDisconnect(pm, log);
            delete m_sshChannel;
            m_sshChannel = nullptr;
        }
        return;
    }
    if (m_tlsActive && m_tlsChannel) {
        m_tlsChannel->shutdownChannel(forceClose, sendCloseNotify, maxWaitMs, log, pm);
        if (!forceClose) m_tlsChannel->closeConnection(log);
        return;
    }
    m_tcpSocket.terminateConnection(maxWaitMs, pm, log);
}

bool Socket2::isConnected(LogBase &log) {
    if (m_sshTransport) return m_sshTransport->isConnected(log);
    if (m_tlsActive) return m_tlsChannel ? m_tlsChannel->isConnected(log) : false;
    return m_tcpSocket.checkConnected(log);
}

bool Socket2::isInvalidSocket() {
    if (m_tlsActive) return m_tlsChannel ? m_tlsChannel->isInvalidSocket() : true;
    if (m_sshTransport) return m_sshTransport->isInvalidSocket();
    return m_tcpSocket.isInvalidSocket();
}

VelbrinSocket *Socket2::getUnderlyingSocket() {
    if (m_tlsActive && m_tlsChannel) return m_tlsChannel->getSocket();
    if (m_sshTransport) return m_sshTransport->getSocket();
    return &m_tcpSocket;
}

Certificate *Socket2::getServerCert() {
    return m_tlsActive && m_tlsChannel ? m_tlsChannel->getServerCert() : nullptr;
}

bool Socket2::isServerCertVerified() {
    return m_tlsActive && m_tlsChannel ? m_tlsChannel->isServerCertVerified() : false;
}

// ---------------------------------------------------------------------------
// sending and receiving

bool Socket2::sendBytes(const DataBuffer &data, uint32_t chunkSize, uint32_t idleTimeoutMs, LogBase &log,
                        SocketParams &sp) {
    bool ok;
    if (m_sshTransport) {
        LogContextExitor ctx(log, "ssh_channelSendData2");
        sp.initFlags();
        if (!m_sshChannel) {
            log.logError("No SSH channel.");
            return false;
        }
        ok = m_sshTransport->channelSendData(*m_sshChannel, data.getData(), data.getSize(), chunkSize, sp,
                                             log);
    } else if (m_tlsActive) {
        LogContextExitor ctx(log, "ssl_sendBytes");
        sp.initFlags();
        ok = m_tlsChannel && m_tlsChannel->sendBytes(data.getData(), data.getSize(), idleTimeoutMs, log, sp);
    } else {
        LogContextExitor ctx(log, "sock_sendBytes");
        ok = m_tcpSocket.sendBytes(data, chunkSize, idleTimeoutMs, log, sp);
    }
    if (ok && sp.progressMonitor && sp.progressMonitor->abortCheck()) {
        log.logError("Socket SendBytes aborted by application.");
        return false;
    }
    return ok;
}

bool Socket2::sendBytes2(const uint8_t *bytes, uint32_t size, uint32_t chunkSize, uint32_t idleTimeoutMs,
                         LogBase &log, SocketParams &sp) {
    bool ok;
    if (m_sshTransport) {
        sp.initFlags();
        m_sshTransport->setIdleTimeoutMs(idleTimeoutMs);
        if (!m_sshChannel) {
            log.logError("No SSH channel.");
            return false;
        }
        ok = m_sshTransport->channelSendData(*m_sshChannel, bytes, size, chunkSize, sp, log);
    } else if (m_tlsActive) {
        sp.initFlags();
        ok = m_tlsChannel && m_tlsChannel->sendBytes(bytes, size, idleTimeoutMs, log, sp);
    } else {
        ok = m_tcpSocket.sendBytes2(bytes, size, chunkSize, idleTimeoutMs, log, sp);
    }
    if (ok && sp.progressMonitor && sp.progressMonitor->abortCheck()) {
        log.logError("Socket SendBytes2 aborted by application.");
        return false;
    }
    return ok;
}

bool Socket2::receiveBytes(DataBuffer &out, uint32_t maxBytes, uint32_t timeoutMs, SocketParams &sp,
                           LogBase &log) {
    bool ok;
    if (m_sshTransport) {
        LogContextExitor ctx(log, "sshReadChannelData_1");
        sp.initFlags();
        if (!m_sshChannel) {
            log.logError("No SSH channel for reading.");
            return false;
        }
        DataBuffer tmp;
        bool eof = false, closed = false, disconnected = false;
        ok = m_sshTransport->readChannelData(*m_sshChannel, timeoutMs, tmp, sp, log, eof, closed,
                                             disconnected);
        out.appendDb(tmp);
        sp.sshChannelEof = eof;
        sp.sshChannelClosed = closed;
        if (eof) log.logInfo("Received EOF on SSH channel.");
        if (closed) log.logInfo("Received Close on SSH channel.");
        if (disconnected) log.logInfo("Disconnected on SSH channel.");
    } else if (m_tlsActive) {
        sp.initFlags();
        bool closeNotify = false;
        ok = m_tlsChannel && m_tlsChannel->scReceiveBytes(out, timeoutMs, sp, log, closeNotify);
    } else {
        ok = m_tcpSocket.receiveBytes(out, maxBytes, timeoutMs, sp, log);
    }
    if (ok && sp.progressMonitor && sp.progressMonitor->abortCheck()) {
        log.logError("Socket ReceiveBytes aborted by application.");
        return false;
    }
    return ok;
}

bool Socket2::waitForData(uint32_t timeoutMs, SocketParams &sp, LogBase &log) {
    if (m_sshTransport) return m_sshTransport->waitReadable(timeoutMs, sp, log);
    if (m_tlsActive) return m_tlsChannel && m_tlsChannel->waitReadable(timeoutMs, sp, log);
    return m_tcpSocket.waitReadable(timeoutMs, sp, log);
}

// ---------------------------------------------------------------------------
// receive buffer and stream faces

void Socket2::takeRcvBuffer(DataBuffer &out) {
    out.appendDb(m_rcvBuffer);
    m_rcvBuffer.clear();
}

void Socket2::addToRcvBuffer(const uint8_t *bytes, uint32_t n) {
    m_rcvBuffer.append(bytes, n);
}

bool Socket2::receiveUntilMatch(const StringBuffer &match, StringBuffer &out, uint32_t timeoutMs,
                                SocketParams &sp, LogBase &log) {
    return receiveUntilMatchSb(match, out, 2048, timeoutMs, sp, log);
}

bool Socket2::receiveMore(DataBuffer &out, uint32_t maxBytes, uint32_t idleTimeoutMs, SocketParams &sp,
                          LogBase &log) {
    return receiveBytes(out, maxBytes, idleTimeoutMs, sp, log);
}

bool Socket2::writeOutput(const unsigned char *bytes, uint32_t count, ProgressMonitor *pm, LogBase &log) {
    SocketParams sp(pm);
    return sendBytes2(bytes, count, 4096, m_idleTimeoutMs, log, sp);
}

bool Socket2::readSource(unsigned char *buf, uint32_t maxBytes, uint32_t *numRead, bool *endReached,
                         ProgressMonitor *pm, LogBase &log) {
    if (endReached) *endReached = false;
    if (numRead) *numRead = 0;
    if (!buf || maxBytes == 0) return false;
    SocketParams sp(pm);
    if (m_sourceBuffer.getSize() == 0 && !receiveBytes(m_sourceBuffer, 2048, 30000, sp, log)) {
        sp.logSocketResults("receiveBytesFailure", log);
        log.logDataUint32("numBytesInBufferAfterFail", m_sourceBuffer.getSize());
        if (endReached) *endReached = true;
        return false;
    }
    uint32_t n = m_sourceBuffer.getSize() < maxBytes ? m_sourceBuffer.getSize() : maxBytes;
    memcpy(buf, m_sourceBuffer.getData(), n);
    m_sourceBuffer.removeHead(n);
    if (numRead) *numRead = n;
    if (endReached) *endReached = sp.hasAnyError();
    return true;
}

bool Socket2::endOfStream() {
    LogNull nullLog;
    return !isConnected(nullLog);
}

// ---------------------------------------------------------------------------
// SSH tunnel

void Socket2::getSshHostKeyFingerprint(StringBuffer &out) const {
    out.clear();
    if (m_sshTransport) m_sshTransport->getHostKeyFingerprint(out);
}

bool Socket2::sshTunnel(XString &sshHost, uint32_t sshPort, ClsSocksClient *socks,
                        ClsHttpProxyClient *httpProxy, uint32_t connectTimeoutMs, LogBase &log,
                        ProgressMonitor *pm) {
    LogContextExitor ctx(log, "sshTunnel");
    sshHost.trim();
    dropTunnel();
    m_sshTunnelSet = true;
    if (sshPort == 0 || sshPort > 65535) {
        log.logError("Invalid SSH port.");
        m_sshTunnelLost.setString("SshTunnel was given an invalid port");
        return false;
    }
    SshTransportFace *t = SshTransportFace::create();
    if (!t) {
        log.logError(kNoSsh);
        m_sshTunnelLost.setString("no SSH engine is built in");
        return false;
    }
    log.logDataUint32("IdleTimeoutMs", m_idleTimeoutMs);
    log.logDataUint32("ConnectTimeoutMs_6", connectTimeoutMs);
    t->setIdleTimeoutMs(m_idleTimeoutMs);
    t->setHostnameUtf8(sshHost.getUtf8());
    t->setPort(sshPort);
    t->setExpectedHostKeyFingerprint(m_sshExpectedHostKey.getString());
    SocketParams sp(pm);
    if (!t->sshConnect(socks, httpProxy, connectTimeoutMs, sp, log)) {
        m_sshTunnelLost.setString(t->hostKeyRefused()
                                      ? "the SSH server's host key did not match the expected fingerprint"
                                      : "SshTunnel could not open it");
        delete t;
        return false;
    }
    m_sshTransport = t;
    m_sshTunnelLost.clear();
    if (m_tcpNoDelay) t->setTcpNoDelay(true, log);
    DataBuffer empty;
    return t->sendIgnore(empty, pm, log);
}

template <typename Login>
bool Socket2::sshLogin(const char *failText, const char *lostText, LogBase &log, ProgressMonitor *pm,
                       Login login) {
    if (!m_sshTransport) {
        log.logError("No SSH connection established!");
        return false;
    }
    delete m_sshChannel;
    m_sshChannel = nullptr;
    SocketParams sp(pm);
    if (login(*m_sshTransport, sp)) return true;
    log.logError(failText);
    if (sp.connectionClosed || sp.fatalError) {
        log.logError(lostText);
        tunnelLost("the SSH server closed the connection during the SSH login");
    }
    return false;
}

bool Socket2::sshAuthenticatePw(XString &login, XString &password, LogBase &log, ProgressMonitor *pm) {
    LogContextExitor ctx(log, "sshAuthenticatePw");
    return sshLogin(
        "SSH password authentication failed.", "Socket connection lost.  Must reconnect with SSH server.", log,
        pm, [&](SshTransportFace &t, SocketParams &sp) { return t.sshAuthenticatePw(login, password, sp, log); });
}

bool Socket2::sshAuthenticatePk(XString &login, ClsSshKey &key, LogBase &log, ProgressMonitor *pm) {
    LogContextExitor ctx(log, "sshAuthenticatePk");
    return sshLogin("SSH publickey authentication failed.", "Socket connection lost.", log, pm,
                    [&](SshTransportFace &t, SocketParams &sp) { return t.sshAuthenticatePk(login, key, sp, log); });
}

bool Socket2::sshOpenChannel(XString &host, uint32_t port, uint32_t maxPacketSize, LogBase &log,
                             ProgressMonitor *pm) {
    StringBuffer h;
    h.setString(host.getUtf8());
    return sshOpenChannelSb(h, port, maxPacketSize, log, pm);
}

bool Socket2::sshOpenChannelSb(const StringBuffer &host, uint32_t port, uint32_t maxPacketSize, LogBase &log,
                               ProgressMonitor *pm) {
    LogContextExitor ctx(log, "sshOpenChannel");
    StringBuffer h;
    h.setFromSb(host);
    h.trimWhitespace();
    if (!m_sshTransport) {
        log.logError("No SSH connection established!");
        return false;
    }
    SocketParams sp(pm);
    if (m_sshChannel) {
        if (!m_sshChannel->closed) {
            log.logInfo("Closing SSH Channel. (SSH tunnel remains open.)");
            m_sshTransport->closeChannel(*m_sshChannel, sp, log);
        }
        delete m_sshChannel;
        m_sshChannel = nullptr;
    }
    SshChannel *ch = new (std::nothrow) SshChannel();
    if (!ch) {
        log.logError("Failed to allocated new SSH channel");
        return false;
    }
    ch->clientChannelNum = nextChannelNumber();
    ch->channelType.setString("direct-tcpip");
    ch->initialWindowSize = 0x50000;
    ch->maxPacketSize = maxPacketSize;
    XString hx;
    hx.setFromUtf8(h.getString());
    ch->targetHost.setString(hx.getAnsi());
    ch->targetPort = port;
    log.logInfo("Opening new SSH channel within SSH tunnel.");
    uint32_t failCode = 0;
    StringBuffer failReason;
    bool disconnected = false;
    if (m_sshTransport->openChannel(*ch, sp, log, failCode, failReason, disconnected)) {
        log.logInfo("[SSH] Direct TCP/IP channel successfully opened.");
        log.logDataUint32("SshChannelNum", ch->clientChannelNum);
        m_sshChannel = ch;
        return true;
    }
    log.logError("Failed to open direct-tcpip channel");
    log.logDataUint32("failCode", failCode);
    log.logDataSb("failReason", failReason);
    delete ch;
    // A connection that is gone is a disconnect too, whether or not the
    // server said DISCONNECT first: the tunnel cannot carry anything more.
    if (disconnected || sp.connectionClosed || sp.fatalError) {
        log.logError("SSH server disconnected.");
        tunnelLost("the SSH server disconnected");
    }
    return false;
}
