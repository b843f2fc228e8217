/*
 * Passes the TLS engine's sends, reads, waits and socket options to m_socket, or to m_tunnel when
 * there is no socket. Calls made under a UseGuard raise m_useCount before they read those
 * pointers, and releaseTransport waits for the count to reach zero before it deletes them. A
 * tunnel read can bring more than was asked for; the surplus stays in m_readAhead and goes out
 * first on the next read. A successful acquireSocket must be paired with releaseSocket, or
 * releaseTransport never returns.
 */
#include "tls/TlsEndpoint.h"

#include <new>

#include "net/Socket2.h"
#include "net/SocketParams.h"
#include "net/VelbrinSocket.h"
#include "platform/Tick.h"
#include "runtime/LogBase.h"
#include "runtime/ProgressMonitor.h"

namespace {
// Holds the use count raised for one call into the transport.
class UseGuard {
public:
    // The count must go up before the caller reads m_socket or m_tunnel. Either releaseTransport
    // then waits for this call, or it has already finished and the caller sees null pointers.
    explicit UseGuard(TlsEndpoint &ep) : m_ep(ep) { m_ep.incUseCount(); }
    ~UseGuard() { m_ep.decUseCount(); }
    UseGuard(const UseGuard &) = delete;
    UseGuard &operator=(const UseGuard &) = delete;

private:
    TlsEndpoint &m_ep;
};

void logOutcomeFlags(const SocketParams &sp, LogBase &log) {
    log.logDataInt("TimedOut", sp.timedOut ? 1 : 0);
    log.logDataInt("AbortedByApp", sp.aborted ? 1 : 0);
    log.logDataInt("FatalError", sp.fatalError ? 1 : 0);
    log.logDataInt("ConnectionClosed", sp.connectionClosed ? 1 : 0);
}
}  // namespace

TlsEndpoint::TlsEndpoint() : m_useCount(0), m_tunnel(nullptr), m_socket(nullptr) {}

TlsEndpoint::~TlsEndpoint() {
    releaseTransport();
}

void TlsEndpoint::incUseCount() {
    enterCriticalSection();
    ++m_useCount;
    leaveCriticalSection();
}

void TlsEndpoint::decUseCount() {
    enterCriticalSection();
    // Stopping at zero keeps an unpaired release from wrapping the count to 0xFFFFFFFF, which
    // would make releaseTransport wait without end.
    if (m_useCount) --m_useCount;
    leaveCriticalSection();
}

void TlsEndpoint::setBindAddress(const char *ipText, uint32_t port) {
    UseGuard g(*this);
    if (m_socket)
        m_socket->setBindAddress(ipText, port);
    else if (m_tunnel)
        m_tunnel->setBindAddress(ipText, port);
}

void TlsEndpoint::useTunnel(Socket2 *tunnel) {
    releaseTransport();
    enterCriticalSection();
    m_tunnel = tunnel;
    leaveCriticalSection();
}

// Must not be called by a thread that holds a use count or this lock: the count could then never
// drop to zero and the loop would not end.
void TlsEndpoint::releaseTransport() {
    enterCriticalSection();
    while (m_useCount != 0) {
        // The lock is let go while sleeping so that decUseCount can get in. It is held again when
        // the count is tested, and from the last test to the end of the deletion, so no new call
        // can slip in between.
        leaveCriticalSection();
        plat::sleepMs(20);
        enterCriticalSection();
    }
    // Surplus bytes belong to the old transport and must not be read as the start of the next
    // one's data.
    m_readAhead.secureClear();
    delete m_socket;
    delete m_tunnel;
    m_socket = nullptr;
    m_tunnel = nullptr;
    leaveCriticalSection();
}

VelbrinSocket *TlsEndpoint::getSocket() {
    if (m_socket) return m_socket;
    if (!m_tunnel) {
        // The socket is made on first use, and only when there is no tunnel. The result is null
        // when memory runs out.
        m_socket = new (std::nothrow) VelbrinSocket();
        return m_socket;
    }
    return m_tunnel->getUnderlyingSocket();
}

VelbrinSocket *TlsEndpoint::acquireSocket() {
    // The lock spans both the choice and the increment. Two threads therefore cannot each make a
    // socket here, and the one returned cannot be deleted before it is counted.
    enterCriticalSection();
    VelbrinSocket *s = getSocket();
    if (s) ++m_useCount;
    leaveCriticalSection();
    return s;
}

void TlsEndpoint::releaseSocket() {
    decUseCount();
}

bool TlsEndpoint::isConnected(LogBase &log) {
    UseGuard g(*this);
    if (m_socket) return m_socket->checkConnected(log);
    if (m_tunnel) return m_tunnel->isConnected(log);
    return false;
}

void TlsEndpoint::closeConnection(uint32_t maxWaitMs, ProgressMonitor *pm, LogBase &log) {
    {
        // The inner block ends the use count before the lock is taken below. The transport object
        // stays in place after the close; only releaseTransport deletes it.
        UseGuard g(*this);
        if (m_socket)
            m_socket->terminateConnection(maxWaitMs, pm, log);
        else if (m_tunnel)
            m_tunnel->sockClose(true, true, maxWaitMs, log, pm);
    }
    enterCriticalSection();
    m_readAhead.secureClear();
    leaveCriticalSection();
}

bool TlsEndpoint::readNBytes(uint32_t n, DataBuffer &out, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                             uint32_t &received) {
    received = 0;
    UseGuard g(*this);
    if (m_socket) return m_socket->ReadN(n, out, timeoutMs, sp, log, received);
    if (!m_tunnel) return false;
    const uint32_t before = out.getSize();
    const bool ok = readNFromTunnel(n, out, sp, log);
    // Taken from the growth of out, so a read that fails halfway still reports the bytes it
    // delivered.
    received = out.getSize() - before;
    return ok;
}

bool TlsEndpoint::readNFromTunnel(uint32_t n, DataBuffer &out, SocketParams &sp, LogBase &log) {
    // Room for everything asked for plus one tunnel delivery, in 64 bits so a
    // large request cannot wrap.
    const uint64_t want = (uint64_t)out.getSize() + n + 1024;
    if (want > 0x7FFFFFFF || !out.ensureBuffer((uint32_t)want)) {
        log.logError("Out of memory for receive buffer..");
        log.logDataUint32("numBytesRequested", n);
        return false;
    }
    enterCriticalSection();
    const uint32_t k = m_readAhead.getSize();
    // The request is met from the held bytes alone, without touching the tunnel. Holding exactly n
    // bytes takes the next branch, which empties the buffer.
    if (k > n) {
        out.append(m_readAhead.getData(), n);
        m_readAhead.removeHead(n);
        leaveCriticalSection();
        if (sp.progressMonitor) sp.progressMonitor->consumeProgressNoAbort(n, log);
        return true;
    }
    if (k) {
        out.appendDb(m_readAhead);
        m_readAhead.secureClear();
        n -= k;
    }
    leaveCriticalSection();
    if (n == 0) {
        // n is already 0 here, so k is the number of bytes to report.
        if (sp.progressMonitor) sp.progressMonitor->consumeProgressNoAbort(k, log);
        return true;
    }
    // Example: 100 bytes are asked for and 30 were held, so n is 70. If the tunnel delivers 200,
    // the surplus is 130: those go to m_readAhead, out is shortened by 130 and ends 100 bytes
    // longer than at the start.
    while (n > 0) {
        Socket2 *t = m_tunnel;
        if (!t) {
            log.logError("No connection anymore.");
            return false;
        }
        const uint32_t before = out.getSize();
        if (!t->receiveBytes(out, 4096, t->getIdleTimeoutMs(), sp, log)) {
            log.logError("Failed status...");
            logOutcomeFlags(sp, log);
            return false;
        }
        const uint32_t got = out.getSize() - before;
        // A successful receive without data counts as a failure; otherwise n would not shrink and
        // the loop could spin.
        if (got == 0) {
            log.logError("NumRead = 0");
            logOutcomeFlags(sp, log);
            return false;
        }
        if (got > n) {
            const uint32_t surplus = got - n;
            enterCriticalSection();
            // The surplus is the tail of out, so it must be copied before shorten cuts it off.
            m_readAhead.append(out.getData() + out.getSize() - surplus, surplus);
            leaveCriticalSection();
            out.shorten(surplus);
            n = 0;
        } else {
            n -= got;
        }
    }
    return true;
}

bool TlsEndpoint::isInvalidSocket() {
    UseGuard g(*this);
    if (m_socket) return m_socket->isInvalidSocket();
    if (m_tunnel) return m_tunnel->isInvalidSocket();
    return false;
}

uint32_t TlsEndpoint::getConnectFailReason() {
    UseGuard g(*this);
    if (m_socket) return m_socket->getFailReason();
    if (m_tunnel) {
        VelbrinSocket *s = m_tunnel->getUnderlyingSocket();
        return s ? s->getFailReason() : 0;
    }
    return 0;
}

bool TlsEndpoint::sendFinOnly(LogBase &log) {
    if (m_socket) m_socket->sendFinOnly(log);
    return true;
}

bool TlsEndpoint::sendBytes(const DataBuffer &data, uint32_t chunkSize, uint32_t timeoutMs, LogBase &log,
                            SocketParams &sp) {
    UseGuard g(*this);
    if (m_socket) return m_socket->sendBytes(data, chunkSize, timeoutMs, log, sp);
    if (m_tunnel) return m_tunnel->sendBytes(data, chunkSize, timeoutMs, log, sp);
    return false;
}

void TlsEndpoint::setTcpNoDelay(bool on, LogBase &log) {
    UseGuard g(*this);
    if (m_socket)
        m_socket->setTcpNoDelay(on, log);
    else if (m_tunnel)
        m_tunnel->setTcpNoDelay(on, log);
}

bool TlsEndpoint::waitReadable(uint32_t timeoutMs, SocketParams &sp, LogBase &log) {
    // Held bytes have already left the tunnel, so waiting on the transport could time out although
    // a read would succeed at once.
    enterCriticalSection();
    const bool have = m_readAhead.getSize() != 0;
    leaveCriticalSection();
    if (have) return true;
    UseGuard g(*this);
    if (m_socket) return m_socket->waitReadable(timeoutMs, sp, log);
    if (m_tunnel) return m_tunnel->waitForData(timeoutMs, sp, log);
    return false;
}

uint32_t TlsEndpoint::readAheadSize() {
    enterCriticalSection();
    const uint32_t n = m_readAhead.getSize();
    leaveCriticalSection();
    return n;
}
