// Sends and receives of the TCP socket.
#include <new>

#include "core/DataBuffer.h"
#include "net/SocketParams.h"
#include "net/VelbrinSocket.h"
#include "runtime/LogBase.h"
#include "runtime/ProgressMonitor.h"
#include "runtime/SystemInfo.h"

namespace {
constexpr uint32_t kSixHoursMs = 21600000;
}

bool VelbrinSocket::sendBytes(const DataBuffer &data, uint32_t chunkSize, uint32_t idleTimeoutMs,
                              LogBase &log, SocketParams &sp) {
    if (data.getSize() == 0) return false;
    return sendBytes2(data.getData(), data.getSize(), chunkSize, idleTimeoutMs, log, sp);
}

bool VelbrinSocket::sendString(const StringBuffer &text, uint32_t chunkSize, uint32_t idleTimeoutMs,
                               LogBase &log, SocketParams &sp) {
    return sendBytes2(reinterpret_cast<const uint8_t *>(text.getString()), text.getSize(), chunkSize,
                      idleTimeoutMs, log, sp);
}

bool VelbrinSocket::sendBytes2(const uint8_t *bytes, uint32_t size, uint32_t chunkSize,
                               uint32_t idleTimeoutMs, LogBase &log, SocketParams &sp) {
    sp.initFlags();
    if (chunkSize == 0) chunkSize = 32767;
    if (chunkSize < 1000) chunkSize = 1000;
    if (chunkSize > 2000000) chunkSize = 2000000;
    if (idleTimeoutMs == 0) idleTimeoutMs = kSixHoursMs;
    if (m_socket == plat::kInvalidSocket) {
        log.logError("No socket exists for sending (2b)");
        return false;
    }
    if (size && !bytes) return false;
    // Each send takes what fits without blocking (one call, the socket's
    // mode untouched); a full send buffer is waited on below.
    bool ok = true;
    uint32_t sent = 0;
    while (sent < size) {
        if (sp.checkAbort()) {
            sp.aborted = true;
            log.logError("Socket SendBytes2 aborted by application. (1a)");
            ok = false;
            break;
        }
        uint32_t n = size - sent;
        if (n > chunkSize) n = chunkSize;
        int64_t rc = plat::socketSendNoWait(m_socket, bytes + sent, n);
        if (rc < 0) {
            uint32_t code = plat::socketLastError();
            if (code != plat::kWsaEwouldblock) {
                log.logError("Error sending on socket (1)");
                logSocketError(code, log);
                log.logDataUint32("send_size", n);
                closeSocket();
                ok = false;
                break;
            }
            if (!waitWriteable(idleTimeoutMs, false, sp, log)) {
                if (sp.aborted) {
                    log.logError("Socket send aborted by application");
                } else if (sp.timedOut) {
                    log.logDataUint32("idleTimeoutMs", idleTimeoutMs);
                    log.logError("Socket send idle timeout");
                } else {
                    log.logError("Socket send failed.");
                }
                ok = false;
                break;
            }
            continue;
        }
        if (rc == 0) {
            sleepMs(1);
            continue;
        }
        if (sp.progressMonitor && sp.progressMonitor->consumeProgress(rc, log)) {
            sp.aborted = true;
            log.logError("Socket send aborted by application");
            ok = false;
            break;
        }
        sent += (uint32_t)rc;
    }
    return ok && sent == size;
}

bool VelbrinSocket::receiveSome(uint8_t *buf, uint32_t &n, uint32_t timeoutMs, SocketParams &sp,
                                LogBase &log) {
    uint32_t want = n;
    n = 0;
    if (m_socket == plat::kInvalidSocket) {
        log.logError("This socket is not connected");
        sp.fatalError = true;
        m_connected = false;
        return false;
    }
    if (timeoutMs == 0) timeoutMs = kSixHoursMs;
    int64_t rc;
    if (!sp.progressMonitor && timedRecvReady(timeoutMs)) {
        // Nobody waits for a heartbeat or can abort: recv itself waits, as
        // long as the socket's receive timeout says, with no wait call first.
        sp.initFlags();
        const uint32_t start = getTickCount();
        for (;;) {
            rc = plat::socketRecv(m_socket, buf, want, plat::kRecvNoRestart);
            if (rc >= 0) break;
            const uint32_t code = plat::socketLastError();
            if (code != plat::kWsaEintr && code != plat::kWsaEwouldblock) break;
            const uint32_t now = getTickCount();
            const uint32_t waited = now >= start ? now - start : 0;
            if (code == plat::kWsaEwouldblock && waited < timeoutMs / 2) {
                // The socket did not block (its mode was switched elsewhere):
                // the rest of the time is waited for before one more recv.
                if (!waitReadable(timeoutMs - waited, sp, log)) return false;
                rc = plat::socketRecv(m_socket, buf, want, 0);
                break;
            }
            if (code == plat::kWsaEwouldblock || waited >= timeoutMs) {
                logReadTimeout(timeoutMs, sp, log);
                return false;
            }
            // A signal cut the wait short: only the rest of the time is
            // waited for, so that signals coming again and again cannot
            // keep the receive from ever timing out.
            if (!timedRecvReady(timeoutMs - waited)) {
                if (!waitReadable(timeoutMs - waited, sp, log)) return false;
                rc = plat::socketRecv(m_socket, buf, want, 0);
                break;
            }
        }
    } else {
        if (!waitReadable(timeoutMs, sp, log)) return false;
        rc = plat::socketRecv(m_socket, buf, want, 0);
    }
    if (rc > 0) {
        n = (uint32_t)rc;
        if (sp.progressMonitor) sp.progressMonitor->consumeProgressNoAbort(rc, log);
        return true;
    }
    if (rc == 0) {
        if (log.verbose) {
            log.logDataUint32("numBytesRequested", want);
            log.logError("Connection closed by peer.");
        }
        passiveClose(log);
        sp.connectionClosed = true;
        return false;
    }
    logLastSocketError(log);
    log.logDataUint32("numBytesRequested", want);
    log.logError("Failed to receive data on the TCP socket");
    sp.fatalError = true;
    m_connected = false;
    return false;
}

bool VelbrinSocket::timedRecvReady(uint32_t timeoutMs) {
    if (m_recvTimeoutUnusable) return false;
    if (m_recvTimeoutMs == timeoutMs) return true;
    if (!plat::socketSetRecvTimeout(m_socket, timeoutMs)) {
        // Not offered here (or refused): every receive waits first, as before.
        m_recvTimeoutUnusable = true;
        return false;
    }
    m_recvTimeoutMs = timeoutMs;
    return true;
}

bool VelbrinSocket::receiveBytes(DataBuffer &out, uint32_t maxBytes, uint32_t timeoutMs, SocketParams &sp,
                                 LogBase &log) {
    if (maxBytes == 0) maxBytes = 1;
    if (maxBytes > 1000000) maxBytes = 1000000;
    if (timeoutMs == 0) timeoutMs = kSixHoursMs;
    uint32_t before = out.getSize();
    // The bytes are received straight into the buffer's free room, which grows
    // by half its size at a time so that a long run of receives stays linear.
    const uint64_t need = static_cast<uint64_t>(before) + maxBytes;
    if (!out.isBorrowed() && need <= 0xFFFFFFFFull) {
        if (need > out.getAllocSize()) {
            uint64_t target = static_cast<uint64_t>(before) + before / 2;
            if (target < need) target = need;
            if (target > 0xFFFFFFFFull) target = need;
            if (!out.ensureBuffer(static_cast<uint32_t>(target))) {
                log.logError("Packet memory allocation failed");
                sp.fatalError = true;
                return false;
            }
        }
        uint32_t n = maxBytes;
        bool ok = receiveSome(out.getData() + before, n, timeoutMs, sp, log);
        if (ok) out.setDataSize(before + n);
        return out.getSize() > before;
    }
    uint8_t *tmp = new (std::nothrow) uint8_t[maxBytes];
    if (!tmp) {
        log.logError("Packet memory allocation failed");
        sp.fatalError = true;
        return false;
    }
    uint32_t n = maxBytes;
    bool ok = receiveSome(tmp, n, timeoutMs, sp, log);
    if (ok && n && !out.append(tmp, n)) {
        log.logError("Packet memory allocation failed");
        sp.fatalError = true;
    }
    delete[] tmp;
    return out.getSize() > before;
}

bool VelbrinSocket::receiveN(uint8_t *buf, uint32_t n, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                             uint32_t &got) {
    got = 0;
    while (got < n) {
        if (sp.checkAbort()) {
            sp.aborted = true;
            return false;
        }
        uint32_t t = timeoutMs;
        if (got > 0 && t < 1000) t = 1000;
        uint32_t k = n - got;
        if (!receiveSome(buf + got, k, t, sp, log)) return false;
        got += k;
    }
    return true;
}

bool VelbrinSocket::ReadN(uint32_t n, DataBuffer &out, uint32_t timeoutMs, SocketParams &sp, LogBase &log,
                          uint32_t &got) {
    sp.initFlags();
    got = 0;
    if (n == 0) return true;
    if (n >= 0x8000000u) {
        log.logError("Too many bytes for ReadN...");
        log.logDataHex32("nbytes", n);
        return false;
    }
    uint32_t bufSize = n >= 1000000 ? 1000016 : n + 16;
    uint8_t *buf = new (std::nothrow) uint8_t[bufSize];
    if (!buf) {
        log.logError("Failed to allocate buffer in Socket.ReadN");
        return false;
    }
    bool ok = true;
    bool firstPass = true;
    while (got < n) {
        if (sp.checkAbort()) {
            sp.aborted = true;
            ok = false;
            break;
        }
        uint32_t want = n - got;
        if (want > 1000000) want = 1000000;
        uint32_t t = timeoutMs;
        if (got > 0 && t < 1000) t = 1000;
        uint32_t passGot = 0;
        bool passOk = receiveN(buf, want, t, sp, log, passGot);
        if (!passOk && firstPass && sp.isTimeoutOnly() && timeoutMs < 1000 && passGot > 0) passOk = true;
        firstPass = false;
        if (passGot && !out.append(buf, passGot)) {
            log.logError("Failed to allocate buffer in Socket.ReadN");
            ok = false;
            got += passGot;
            break;
        }
        got += passGot;
        if (!passOk) {
            ok = false;
            break;
        }
    }
    delete[] buf;
    return ok;
}

VelbrinSocket::ReadLimit::ReadLimit(uint32_t maxBytesIn, uint32_t totalMsIn)
    : maxBytes(maxBytesIn), totalMs(totalMsIn), startTick(getTickCount()) {}

bool VelbrinSocket::ReadLimit::allow(uint32_t want, uint32_t idleMs, uint32_t &waitMs) {
    if (maxBytes != 0 && (used >= maxBytes || want > maxBytes - used)) {
        overLong = true;
        return false;
    }
    waitMs = idleMs;
    if (totalMs == 0) return true;
    const uint32_t elapsed = getTickCount() - startTick;
    if (elapsed >= totalMs) {
        expired = true;
        return false;
    }
    const uint32_t left = totalMs - elapsed;
    if (waitMs == 0 || waitMs > left) waitMs = left;
    return true;
}

bool VelbrinSocket::receiveExactWithin(uint32_t n, DataBuffer *out, uint32_t idleTimeoutMs, SocketParams &sp,
                                       LogBase &log, ReadLimit &limit) {
    uint8_t buf[16384];
    while (n > 0) {
        if (sp.checkAbort()) {
            sp.aborted = true;
            return false;
        }
        uint32_t k = n < sizeof buf ? n : static_cast<uint32_t>(sizeof buf);
        uint32_t waitMs = 0;
        if (!limit.allow(k, idleTimeoutMs, waitMs)) {
            if (limit.expired) sp.timedOut = true;
            return false;
        }
        if (!receiveSome(buf, k, waitMs, sp, log)) {
            if (sp.timedOut) limit.expired = true;
            return false;
        }
        if (out && k && !out->append(buf, k)) return false;
        limit.used += k;
        n -= k;
    }
    return true;
}

// Shapes: 0 = to the first LF, 1 = to the LF ending an empty line, 2 = to the
// first LF right after a CR or LF (or at the start).
bool VelbrinSocket::receiveLineShape(DataBuffer &out, uint32_t timeoutMs, LogBase &log, SocketParams &sp,
                                     int shape, bool addCr, ReadLimit *limit) {
    uint32_t sinceBreak = 0;
    for (;;) {
        if (sp.checkAbort()) {
            sp.aborted = true;
            return false;
        }
        uint8_t b = 0;
        uint32_t n = 1;
        uint32_t waitMs = timeoutMs;
        if (limit && !limit->allow(1, timeoutMs, waitMs)) {
            if (limit->expired) sp.timedOut = true;
            return false;
        }
        if (!receiveSome(&b, n, waitMs, sp, log)) {
            if (limit && sp.timedOut) limit->expired = true;
            return false;
        }
        if (n == 0) continue;
        if (limit) ++limit->used;
        if (b == '\n') {
            if (shape == 0) {
                if (addCr && out.lastByte() != '\r') out.appendChar('\r');
                out.appendChar(b);
                return true;
            }
            out.appendChar(b);
            if (sinceBreak == 0) return true;
            sinceBreak = 0;
            continue;
        }
        out.appendChar(b);
        if (b == '\r') {
            if (shape == 2) sinceBreak = 0;
        } else {
            ++sinceBreak;
        }
    }
}

bool VelbrinSocket::receiveLine(DataBuffer &out, uint32_t timeoutMs, LogBase &log, SocketParams &sp,
                                bool addCr) {
    return receiveLineShape(out, timeoutMs, log, sp, 0, addCr, nullptr);
}

bool VelbrinSocket::receiveUntilEmptyLine(DataBuffer &out, uint32_t timeoutMs, LogBase &log, SocketParams &sp,
                                          ReadLimit *limit) {
    return receiveLineShape(out, timeoutMs, log, sp, 1, false, limit);
}

bool VelbrinSocket::receiveUntilCrlf(DataBuffer &out, uint32_t timeoutMs, LogBase &log, SocketParams &sp,
                                     ReadLimit *limit) {
    return receiveLineShape(out, timeoutMs, log, sp, 2, false, limit);
}
