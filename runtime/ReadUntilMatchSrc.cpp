#include "runtime/ReadUntilMatchSrc.h"

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "net/SocketParams.h"
#include "runtime/LogBase.h"

namespace {

// Splits `work` at `end`: the bytes after it go back to the receive buffer
// (in front of anything that arrived there meanwhile), the rest to `out`.
void finishMatch(DataBuffer &work, uint32_t end, DataBuffer &rcv, DataBuffer &out) {
    DataBuffer rest;
    rest.appendRange(work, end, work.getSize() - end);
    rest.appendDb(rcv);
    rcv.moveFrom(rest);
    work.shorten(work.getSize() - end);
    out.moveFrom(work);
}

// Puts every gathered byte back in front of the receive buffer.
void giveBack(DataBuffer &work, DataBuffer &rcv) {
    if (work.getSize() == 0) return;
    if (rcv.getSize() == 0) {
        rcv.moveFrom(work);
        return;
    }
    work.appendDb(rcv);
    rcv.moveFrom(work);
}

bool findFrom(const DataBuffer &work, uint32_t start, const void *match, uint32_t matchLen, uint32_t &end) {
    if (start >= work.getSize()) return false;
    const uint8_t *hit =
        DataBuffer::findBytesInBlock(work.getData() + start, work.getSize() - start, match, matchLen);
    if (!hit) return false;
    end = (uint32_t)(hit - work.getData()) + matchLen;
    return true;
}

}  // namespace

ReadUntilMatchSrc::ReadUntilMatchSrc() {}

ReadUntilMatchSrc::~ReadUntilMatchSrc() {}

DataBuffer *ReadUntilMatchSrc::getReceiveBuffer() {
    return nullptr;
}

bool ReadUntilMatchSrc::receiveMore(DataBuffer &, uint32_t, uint32_t, SocketParams &, LogBase &) {
    return false;
}

bool ReadUntilMatchSrc::isConnected(LogBase &) {
    return false;
}

bool ReadUntilMatchSrc::receiveUntilMatch(const void *match, uint32_t matchLen, DataBuffer &out,
                                          uint32_t readSize, uint32_t idleTimeoutMs, SocketParams &sp,
                                          LogBase &log) {
    sp.initFlags();
    out.clear();
    DataBuffer *rcv = getReceiveBuffer();
    if (!rcv) {
        log.logError("No buffer for reading until match.");
        return false;
    }
    if (!match || matchLen == 0) {
        log.logError("No bytes to match.");
        return false;
    }
    DataBuffer work;
    work.moveFrom(*rcv);
    uint32_t end = 0;
    if (findFrom(work, 0, match, matchLen, end)) {
        finishMatch(work, end, *rcv, out);
        return true;
    }
    for (;;) {
        if (work.getSize() > kMaxUntilMatchBytes) {
            log.logError("Too many bytes received without the expected match.");
            log.logDataUint32("maxBytes", kMaxUntilMatchBytes);
            giveBack(work, *rcv);
            return false;
        }
        if (!isConnected(log)) {
            sp.connectionClosed = true;
            if (log.verbose) log.logInfo("No longer connected.");
            giveBack(work, *rcv);
            return false;
        }
        // Search again from just before the old end, so that a match split
        // between the old bytes and the new ones is found.
        uint32_t start = work.getSize() > matchLen ? work.getSize() - matchLen : 0;
        bool received = receiveMore(work, readSize, idleTimeoutMs, sp, log);
        if (sp.hasAnyError()) {
            sp.logSocketResults("recvUntilMatch", log);
            if (log.verbose) {
                log.logDataUint32("nReceived", work.getSize());
                if (work.getSize() > 0)
                    log.logDataQpBracketed("receivedData", work.getData(),
                                           work.getSize() < 2000 ? work.getSize() : 2000);
            }
            giveBack(work, *rcv);
            return false;
        }
        if (findFrom(work, start, match, matchLen, end)) {
            finishMatch(work, end, *rcv, out);
            return true;
        }
        if (!received) {
            log.logError("Failed to receive more bytes.");
            giveBack(work, *rcv);
            return false;
        }
    }
}

bool ReadUntilMatchSrc::receiveUntilMatchSb(const StringBuffer &match, StringBuffer &out, uint32_t readSize,
                                            uint32_t idleTimeoutMs, SocketParams &sp, LogBase &log) {
    out.clear();
    DataBuffer work;
    bool ok = receiveUntilMatch(match.getString(), match.getSize(), work, readSize, idleTimeoutMs, sp, log);
    if (work.getSize() > 0 && work.appendChar(0)) out.takeDataBuffer(work);
    return ok;
}
