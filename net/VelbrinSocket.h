// One TCP client socket: connect with a timeout after name resolution, the
// socket options, waits in heartbeat slices with abort checks, chunked
// sends, receives of several shapes, orderly and passive close, the SOCKS4,
// SOCKS5 and HTTP CONNECT tunnels, and the texts of the socket error codes.
// Every operation takes the per-operation SocketParams and a log.
#pragma once

#include <cstdint>

#include "core/StringBuffer.h"
#include "platform/Sockets.h"

class ClsHttpProxyClient;
class ClsSocksClient;
class DataBuffer;
class LogBase;
class ProgressMonitor;
class SocketParams;
class XString;
namespace plat {
struct AddrInfo;
}

class VelbrinSocket {
public:
    // failReason codes of the connect operations.
    enum : uint32_t {
        kFailNone = 0,
        kFailEmptyHost = 1,
        kFailHostNotFound = 2,
        kFailDnsTimeout = 3,
        kFailAborted = 4,
        kFailNoSocket = 5,
        kFailConnectTimeout = 6,
        kFailConnectError = 7,
    };

    VelbrinSocket();
    virtual ~VelbrinSocket();
    VelbrinSocket(const VelbrinSocket &) = delete;
    VelbrinSocket &operator=(const VelbrinSocket &) = delete;

    // ---- settings ----
    bool takeSocket(VelbrinSocket &other);
    void setSoSndBuf(uint32_t size, LogBase &log);
    void setSoRcvBuf(uint32_t size, LogBase &log);
    void setTcpNoDelay(bool on, LogBase &log);
    void setBindAddress(const char *ipText, uint32_t port);
    void logSocketOptions(LogBase &log);
    bool getSockName(StringBuffer &ip, uint32_t &port, LogBase &log);
    uint32_t getSendBufSize() const { return m_sendBufSize; }
    uint32_t getRecvBufSize() const { return m_recvBufSize; }
    uint32_t getFailReason() const { return m_failReason; }
    uint32_t getAddressFamily() const { return m_addressFamily; }
    bool isConnectedFlag() const { return m_connected; }
    const StringBuffer &getBindIpAddr() const { return m_bindIpAddr; }

    // ---- connecting ----
    bool connectSocket(const char *host, uint32_t port, uint32_t connectTimeoutMs, SocketParams &sp,
                       LogBase &log, bool *hostNotFound);

    // ---- state and close ----
    bool isInvalidSocket() const { return m_socket == plat::kInvalidSocket; }
    bool checkConnected(LogBase &log);
    bool sendFinOnly(LogBase &log);
    bool terminateConnection(uint32_t maxWaitMs, ProgressMonitor *pm, LogBase &log);
    // The close of a connection that failed (a timeout, a refused answer):
    // the peer's FIN is waited for only briefly, so a stalled peer does not
    // hold the failed call for another timeout.
    static constexpr uint32_t kFailureCloseMs = 250;
    bool closeAfterFailure(ProgressMonitor *pm, LogBase &log) {
        return terminateConnection(kFailureCloseMs, pm, log);
    }
    bool passiveClose(LogBase &log);
    void closeSocket();

    // ---- waiting, sending, receiving ----
    // A bound on one answer read in several pieces: at most maxBytes bytes
    // (0: no bound) and all of it within totalMs of startTick (0: no
    // deadline), so that a peer sending without end, or a byte at a time
    // just inside each read's timeout, cannot hold the read for ever. The
    // reads under it set overLong or expired when a bound ends them.
    struct ReadLimit {
        uint32_t maxBytes = 0;
        uint32_t totalMs = 0;
        uint32_t startTick = 0;
        uint32_t used = 0;
        bool overLong = false;
        bool expired = false;
        ReadLimit(uint32_t maxBytes, uint32_t totalMs);
        // Before a read of `want` bytes: whether it may run, with its wait
        // (the idle timeout, cut to the time left). Sets the flag of the
        // bound that stops it.
        bool allow(uint32_t want, uint32_t idleMs, uint32_t &waitMs);
    };
    bool waitReadable(uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    bool waitWriteable(uint32_t timeoutMs, bool forConnect, SocketParams &sp, LogBase &log);
    bool sendBytes(const DataBuffer &data, uint32_t chunkSize, uint32_t idleTimeoutMs, LogBase &log,
                   SocketParams &sp);
    bool sendBytes2(const uint8_t *bytes, uint32_t size, uint32_t chunkSize, uint32_t idleTimeoutMs,
                    LogBase &log, SocketParams &sp);
    bool sendString(const StringBuffer &text, uint32_t chunkSize, uint32_t idleTimeoutMs, LogBase &log,
                    SocketParams &sp);
    bool receiveSome(uint8_t *buf, uint32_t &n, uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    bool receiveBytes(DataBuffer &out, uint32_t maxBytes, uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    bool receiveN(uint8_t *buf, uint32_t n, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                  uint32_t &got);
    bool ReadN(uint32_t n, DataBuffer &out, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
               uint32_t &got);
    bool receiveLine(DataBuffer &out, uint32_t timeoutMs, LogBase &log, SocketParams &sp, bool addCr);
    bool receiveUntilEmptyLine(DataBuffer &out, uint32_t timeoutMs, LogBase &log, SocketParams &sp,
                               ReadLimit *limit = nullptr);
    bool receiveUntilCrlf(DataBuffer &out, uint32_t timeoutMs, LogBase &log, SocketParams &sp,
                          ReadLimit *limit = nullptr);
    // Exactly n bytes (appended to out, or dropped when out is null) under
    // the limit.
    bool receiveExactWithin(uint32_t n, DataBuffer *out, uint32_t idleTimeoutMs, SocketParams &sp, LogBase &log,
                            ReadLimit &limit);

    // ---- start-up and errors ----
    static bool checkStartupWSA();
    static bool startupWSA(LogBase &log);
    static void logSocketError(uint32_t code, LogBase &log);
    static void logLastSocketError(LogBase &log);
    // Whether the address-list resolver is used (tests can turn it off to
    // reach the IPv4-only path; a negative value restores the default).
    static bool ipv6LookupsAvailable();
    static void setIpv6LookupsForTest(int state);

    // ---- name resolution ----
    static bool isDottedIpv4(const char *text);
    static bool domainLookup_ipv4(const char *host, uint32_t timeoutMs, LogBase &log, ProgressMonitor *pm,
                                  StringBuffer &ipText, uint32_t &address, bool &aborted, bool &timedOut);
    static bool domainLookupIpv4_win32(const char *host, uint32_t timeoutMs, LogBase &log,
                                       ProgressMonitor *pm, StringBuffer &ipText, uint32_t &address,
                                       bool &aborted, bool &timedOut);
    static bool dnsLookup(const char *domain, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                          XString &ipText, uint32_t &address);
    static bool getAddressInfo(const char *host, uint32_t port, const plat::AddrInfo *hints, LogBase &log,
                               plat::AddrInfo **result);

    // ---- proxy tunnels ----
    bool Socks4Connect(const char *host, uint32_t port, const char *bindAddr, uint32_t connectTimeoutMs,
                       uint32_t idleTimeoutMs, SocketParams &sp, LogBase &log, bool *hostNotFound,
                       uint32_t *failReason, ClsSocksClient &socks);
    bool Socks5Connect(const char *host, uint32_t port, const char *bindAddr, uint32_t connectTimeoutMs,
                       uint32_t idleTimeoutMs, SocketParams &sp, LogBase &log, bool *hostNotFound,
                       uint32_t *failReason, ClsSocksClient &socks);
    bool httpProxyConnect(bool tls, const char *host, uint32_t port, const char *bindAddr,
                          uint32_t connectTimeoutMs, uint32_t idleTimeoutMs, SocketParams &sp, LogBase &log,
                          bool *hostNotFound, uint32_t *failReason, ClsHttpProxyClient &proxy);
    bool proxyConnectNtlm(const char *proxyHost, uint32_t proxyPort, const char *host, uint32_t port,
                          const char *bindAddr, const char *user, const char *password, const char *domain,
                          uint32_t connectTimeoutMs, uint32_t idleTimeoutMs, bool *hostNotFound,
                          uint32_t *failReason, SocketParams &sp, LogBase &log);
    bool readChunkedProxyBody(uint32_t idleTimeoutMs, ProgressMonitor *pm, LogBase &log, DataBuffer &out,
                              ReadLimit *limit = nullptr);

private:
    bool normalizeHostname(const char *host, StringBuffer &out, LogBase &log);
    bool connect_ipv4(const char *host, uint32_t port, uint32_t connectTimeoutMs, SocketParams &sp,
                      LogBase &log, bool *hostNotFound);
    bool connect_ipv6_or_ipv4(const char *host, uint32_t port, uint32_t connectTimeoutMs, SocketParams &sp,
                              LogBase &log, bool *hostNotFound);
    bool resolveAddressList(const char *host, uint32_t port, uint32_t timeoutMs, LogBase &log,
                            SocketParams &sp, const plat::AddrInfo *hints, plat::AddrInfo **list);
    bool createSocket_ipv4(bool bindIt, LogBase &log);
    bool createSocket(const plat::AddrInfo *ai, bool bindIt, LogBase &log);
    bool bindSysCall(const plat::SockAddr &addr, LogBase &log);
    bool bindLocal(LogBase &log);
    bool connect(const plat::SockAddr &addr, uint32_t connectTimeoutMs, SocketParams &sp, LogBase &log);
    void applySocketSettings(LogBase &log);
    void logReadTimeout(uint32_t timeoutMs, SocketParams &sp, LogBase &log);
    // Whether the socket's receive timeout is (now) timeoutMs, so that a recv
    // may wait by itself.
    bool timedRecvReady(uint32_t timeoutMs);
    bool readAnswerHead(uint32_t idleTimeoutMs, SocketParams &sp, LogBase &log, DataBuffer &head,
                        ReadLimit &limit);
    bool dropAnswerBody(const StringBuffer &head, uint32_t idleTimeoutMs, SocketParams &sp, LogBase &log,
                        ReadLimit &limit);
    bool receiveLineShape(DataBuffer &out, uint32_t timeoutMs, LogBase &log, SocketParams &sp, int shape,
                          bool addCr, ReadLimit *limit);

    uint32_t m_sendBufSize;
    uint32_t m_recvBufSize;
    plat::SocketHandle m_socket;
    // The receive timeout set on the socket (0: none set yet), so that a
    // receive without a progress monitor blocks in recv itself, with no wait
    // call before it, and the option is set again only when it changes.
    uint32_t m_recvTimeoutMs;
    // The system offers no such timeout: every receive waits first.
    bool m_recvTimeoutUnusable;
    bool m_connected;
    uint32_t m_addressFamily;
    uint32_t m_failReason;
    StringBuffer m_bindIpAddr;
    uint32_t m_bindPort;
};
