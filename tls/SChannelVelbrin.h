// The TLS side of one connection: it starts TLS on a fresh TCP connection,
// on an already connected socket (STARTTLS, proxy tunnel) or over an SSH
// channel, keeps and checks the server's certificate after each handshake,
// then carries application data until the session is shut down. All
// protocol work is done by the engine of this folder.
#pragma once

#include <cstdint>
#include <vector>

#include "core/StringBuffer.h"
#include "net/TlsChannelFace.h"
#include "tls/TlsEndpoint.h"
#include "tls/TlsProtocol.h"

class SChannelVelbrin : public TlsChannelFace {
public:
    enum : uint32_t { kFailNoServerCert = 104, kFailVerify = 105, kFailRequirement = 106 };

    SChannelVelbrin();
    ~SChannelVelbrin() override;
    SChannelVelbrin(const SChannelVelbrin &) = delete;
    SChannelVelbrin &operator=(const SChannelVelbrin &) = delete;

    // Makes the connection object create channels of this class.
    static void registerFactory();

    // ---- TlsChannelFace ----
    uint32_t getConnectFailReason() override { return failReason; }
    bool connectImplicitSsl(const char *host, uint32_t port, uint32_t sslProtocol, uint32_t connectTimeoutMs,
                            uint32_t idleTimeoutMs, SocketParams &sp, LogBase &log, bool *hostNotFound,
                            SslClientCerts *clientCerts) override;
    bool convertToTls(uint32_t sslProtocol, VelbrinSocket &sock, uint32_t idleTimeoutMs, SocketParams &sp,
                      LogBase &log, SslClientCerts *clientCerts) override;
    bool tlsThroughSshTunnel(uint32_t sslProtocol, Socket2 *inner, uint32_t connectTimeoutMs,
                             SocketParams &sp, LogBase &log, SslClientCerts *clientCerts) override;
    bool sendBytes(const uint8_t *bytes, uint32_t size, uint32_t idleTimeoutMs, LogBase &log,
                   SocketParams &sp) override;
    bool scReceiveBytes(DataBuffer &out, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                        bool &endOfSession) override;
    void shutdownChannel(bool forceClose, bool sendCloseNotify, uint32_t maxWaitMs, LogBase &log,
                         ProgressMonitor *pm) override;
    void closeConnection(LogBase &log) override;
    bool isConnected(LogBase &log) override { return endpoint.isConnected(log); }
    bool isInvalidSocket() override { return endpoint.isInvalidSocket(); }
    VelbrinSocket *getSocket() override { return endpoint.getSocket(); }
    bool waitReadable(uint32_t timeoutMs, SocketParams &sp, LogBase &log) override {
        return endpoint.waitReadable(timeoutMs, sp, log);
    }
    // The server's first certificate from the last start (not a copy; may
    // be null).
    Certificate *getServerCert() override { return serverCert; }
    bool isServerCertVerified() override { return serverCertVerified; }
    void setBindAddress(const char *ipText, uint32_t port) override { endpoint.setBindAddress(ipText, port); }
    void setServerHostName(const char *host) override { hostName.setString(host ? host : ""); }
    void logSocketOptions(LogBase &log) override;
    void setSoRcvBuf(uint32_t size, LogBase &log) override;
    void setSoSndBuf(uint32_t size, LogBase &log) override;
    void setTcpNoDelay(bool on, LogBase &log) override;

    // ---- owner settings and results ----
    // Verify the server certificate after every handshake (on by default).
    void setRequireServerCertVerify(bool on) { requireServerCertVerify = on; }
    // A field of the server certificate that must equal `value` exactly:
    // "SubjectDN", "IssuerDN", "SubjectCN" or "IssuerCN" (case ignored).
    void setServerCertRequirement(const char *name, const char *value);
    bool pmConnect(const char *host, uint32_t port, uint32_t connectTimeoutMs, LogBase &log,
                   bool *hostNotFound, ProgressMonitor *pm);
    bool verifyServerCert(LogBase &log);
    // The check verifyServerCert makes of the certificates a server sent
    // (its own first): the chain the platform's engine builds from them, then
    // whether the server's certificate was issued for host.
    static bool verifyServerChain(const std::vector<const DataBuffer *> &chainDers, const char *host,
                                  LogBase &log);
    bool checkServerCertRequirement(LogBase &log);
    // The certificate names host; when its common name is what names it,
    // that name is also inside the DNS name constraints of the chain built
    // for it (path: end certificate first).
    static bool checkHostName(const DataBuffer &der, const std::vector<std::vector<uint8_t>> &path,
                              const char *host, LogBase &log);
    // Every certificate of the chain built (end certificate first) has its
    // notBefore and notAfter in the whole form; else the error names the
    // first field that is not and its certificate's depth.
    static bool validityTimesWhole(const std::vector<std::vector<uint8_t>> &path, LogBase &log);

    TlsEndpoint endpoint;
    TlsProtocol tls;

private:
    void startOver(LogBase &log);
    bool handshake(uint32_t sslProtocol, uint32_t timeoutMs, SocketParams &sp, SslClientCerts *clientCerts,
                   LogBase &log);
    // Steps after a successful handshake: keep the certificate, verify it
    // and check the requirement. `n` numbers the messages by start path.
    bool afterHandshake(const char *n, LogBase &log);
    static void reportHandshake(SocketParams &sp, const char *value);

    bool serverCertVerified;
    bool requireServerCertVerify;
    Certificate *serverCert;
    StringBuffer hostName;
    StringBuffer reqName;
    StringBuffer reqValue;
    uint32_t failReason;
};
