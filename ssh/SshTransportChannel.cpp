// Channels of the connection protocol (RFC 4254): opening a direct-tcpip
// channel, sending within the server's window and packet size, reading with
// the client's window kept open, EOF and CLOSE, DISCONNECT; the parsers of
// the channel messages; and the face the connection object calls, which
// keeps one channel record per channel it opened.
#include <cstdio>

#include "net/SocketParams.h"
#include "net/SshChannel.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "ssh/SshChannelState.h"
#include "ssh/SshTransport.h"
#include "ssh/SshWireCodec.h"

namespace {

SshTransportFace *makeTransport() {
    return new (std::nothrow) SshTransport();
}

bool abortedPm(ProgressMonitor *pm) {
    if (!pm) return false;
    SocketParams sp(pm);
    return sp.checkAbort();
}

}  // namespace

void SshTransport::registerFactory() {
    SshTransportFace::setFactory(&makeTransport);
}

// ---------------------------------------------------------------------------
// Parsers

bool SshTransport::parseChannelOpenConfirmation(const DataBuffer &payload, SshChannelState &channel,
                                                LogBase &log) {
    uint32_t pos = 0;
    uint8_t t = 0;
    uint32_t recipient = 0, sender = 0, window = 0, maxPacket = 0;
    if (!sshParseByte(payload, pos, t) || t != 91) {
        log.logError("Error parsing channel open response (1)");
        return false;
    }
    if (!sshParseUint32(payload, pos, recipient)) {
        log.logError("Error parsing channel open response (2)");
        return false;
    }
    if (!sshParseUint32(payload, pos, sender)) {
        log.logError("Error parsing channel open response (3)");
        return false;
    }
    if (!sshParseUint32(payload, pos, window)) {
        log.logError("Error parsing channel open response (4)");
        return false;
    }
    if (!sshParseUint32(payload, pos, maxPacket)) {
        log.logError("Error parsing channel open response (5)");
        return false;
    }
    channel.serverChannelNum = sender;
    channel.serverInitialWindowSize = window;
    channel.serverWindow = window;
    channel.serverMaxPacketSize = maxPacket;
    log.logDataUint32("ClientChannelNum", channel.clientChannelNum);
    log.logDataUint32("ServerChannelNum", sender);
    log.logDataUint32("ServerInitialWindowSize", window);
    log.logDataUint32("ServerMaxPacketSize", maxPacket);
    return true;
}

bool SshTransport::parseChannelOpenFailure(const DataBuffer &payload, uint32_t &reasonCode,
                                           StringBuffer &descrip, LogBase &log) {
    reasonCode = 0;
    descrip.clear();
    uint32_t pos = 0, recipient = 0;
    uint8_t t = 0;
    if (!sshParseByte(payload, pos, t) || t != 92) {
        log.logError("Error parsing channel open failure (1)");
        return false;
    }
    if (!sshParseUint32(payload, pos, recipient)) {
        log.logError("Error parsing channel open failure (2)");
        return false;
    }
    if (!sshParseUint32(payload, pos, reasonCode)) {
        log.logError("Error parsing channel open failure (3)");
        return false;
    }
    if (!sshParseString(payload, pos, descrip)) {
        log.logError("Error parsing channel open failure (4)");
        return false;
    }
    return true;
}

bool SshTransport::parseChannelData(const DataBuffer &payload, uint32_t &recipient, DataBuffer &data,
                                    LogBase &log) {
    recipient = 0;
    uint32_t pos = 0;
    uint8_t t = 0;
    if (!sshParseByte(payload, pos, t)) return false;
    if (t != 94) {
        log.logError("Parsing MSG_CHANNEL_DATA failed.");
        log.logDataUint32("mType", t);
        return false;
    }
    return sshParseUint32(payload, pos, recipient) && sshParseBinaryString(payload, pos, data, log);
}

bool SshTransport::parseChannelExtendedData(const DataBuffer &payload, uint32_t &recipient,
                                            uint32_t &typeCode, DataBuffer &data, LogBase &log) {
    recipient = 0;
    typeCode = 0;
    uint32_t pos = 0;
    uint8_t t = 0;
    return sshParseByte(payload, pos, t) && t == 95 && sshParseUint32(payload, pos, recipient) &&
           sshParseUint32(payload, pos, typeCode) && sshParseBinaryString(payload, pos, data, log);
}

bool SshTransport::parseChannelRequest(const DataBuffer &payload, uint32_t &recipient,
                                       StringBuffer &requestType, bool &wantReply) {
    recipient = 0;
    requestType.clear();
    wantReply = false;
    uint32_t pos = 0;
    uint8_t t = 0;
    return sshParseByte(payload, pos, t) && t == 98 && sshParseUint32(payload, pos, recipient) &&
           sshParseString(payload, pos, requestType) && sshParseBool(payload, pos, wantReply);
}

bool SshTransport::parseExitStatus(const DataBuffer &payload, uint32_t &recipient, StringBuffer &requestType,
                                   uint32_t &exitStatus) {
    bool wantReply = false;
    if (!parseChannelRequest(payload, recipient, requestType, wantReply)) return false;
    uint32_t pos = 1 + 4 + 4 + requestType.getSize() + 1;
    return sshParseUint32(payload, pos, exitStatus);
}

bool SshTransport::parseDisconnect(const DataBuffer &payload, uint32_t &reasonCode, StringBuffer &descrip,
                                   LogBase &log) {
    reasonCode = 0;
    descrip.clear();
    uint32_t pos = 0;
    uint8_t t = 0;
    if (!sshParseByte(payload, pos, t) || t != 1) {
        log.logError("Error parsing disconnect (1)");
        return false;
    }
    if (!sshParseUint32(payload, pos, reasonCode)) {
        log.logError("Error parsing disconnect (2)");
        return false;
    }
    if (!sshParseString(payload, pos, descrip)) {
        log.logError("Error parsing disconnect (3)");
        return false;
    }
    return true;
}

uint32_t SshTransport::payloadChannelNum(const DataBuffer &payload) {
    const int t = payloadMsgType(payload);
    if (t < 91 || t > 100) return 0xFFFFFFFFu;
    uint32_t pos = 1, n = 0;
    return sshParseUint32(payload, pos, n) ? n : 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// Opening

bool SshTransport::openChannel(SshChannelState &channel, uint32_t &replyMsgType, uint32_t &failCode,
                               StringBuffer &failReason, SocketParams &sp, LogBase &log, bool &disconnected) {
    sp.initFlags();
    replyMsgType = 0;
    failCode = 0;
    failReason.clear();
    disconnected = false;

    DataBuffer msg;
    sshPackByte(90, msg);
    sshPackSb(channel.channelType, msg);
    sshPackUint32(channel.clientChannelNum, msg);
    sshPackUint32(channel.clientInitialWindowSize, msg);
    sshPackUint32(channel.clientMaxPacketSize, msg);
    log.logDataSb("channelType", channel.channelType);
    log.logDataUint32("clientChannel", channel.clientChannelNum);
    log.logDataUint32("clientInitialWindowSize", channel.clientInitialWindowSize);
    log.logDataUint32("clientMaxPacketSize", channel.clientMaxPacketSize);
    if (channel.channelType.equals("direct-tcpip")) {
        StringBuffer ip;
        uint32_t localPort = 0;
        if (!socket.getSockName(ip, localPort, log)) {
            ip.clear();
            localPort = 0;
        }
        sshPackSb(channel.directTcpHost, msg);
        sshPackUint32(channel.directTcpPort, msg);
        sshPackSb(ip, msg);
        sshPackUint32(localPort, msg);
        log.logDataSb("directTcpHost", channel.directTcpHost);
        log.logDataUint32("directTcpPort", channel.directTcpPort);
        log.logDataSb("originatorIP", ip);
        log.logDataUint32("originatorPort", localPort);
    }
    if (sendMessage("CHANNEL_OPEN", msg, sp, log))
        log.logInfo("Sent open channel request");
    else
        log.logError("Error sending open channel request");

    DataBuffer reply;
    bool eof, closed, satisfied;
    bool ok;
    {
        LogContextExitor ctx(log, "genRead_14");
        ok =
            sshGenRead(5, 0, 0, &channel, eof, closed, reply, replyMsgType, disconnected, sp, log, satisfied);
    }
    if (!ok || !satisfied) return false;
    if (replyMsgType == 91) return parseChannelOpenConfirmation(reply, channel, log);
    if (replyMsgType == 92) {
        parseChannelOpenFailure(reply, failCode, failReason, log);
        log.logDataUint32("reasonCode", failCode);
        log.logDataSb("errorDescrip", failReason);
        return false;
    }
    log.logError("Unexpected message type received in response to open channel request.");
    log.logDataUint32("messageType", replyMsgType);
    return false;
}

// ---------------------------------------------------------------------------
// Sending

bool SshTransport::channelSendData(SshChannelState &channel, const uint8_t *bytes, uint32_t size,
                                   uint32_t chunkSize, SocketParams &sp, LogBase &log) {
    uint32_t chunk = chunkSize < 1024 ? 1024 : chunkSize;
    if (chunk > channel.serverMaxPacketSize) chunk = channel.serverMaxPacketSize;
    // A server packet limit of 64 bytes or less leaves no room for data.
    if (chunk <= 64) {
        log.logError("The server's maximum packet size leaves no room for channel data.");
        log.logDataUint32("serverMaxPacketSize", channel.serverMaxPacketSize);
        return false;
    }
    chunk -= 64;
    uint32_t done = 0;
    while (done < size) {
        uint32_t n = size - done;
        if (n > chunk) n = chunk;
        if (n > channel.serverWindow) n = channel.serverWindow;
        if (n == 0) {
            bool eof = false, closed = false, disconnected = false;
            if (!readWindowAdjust(channel, eof, closed, sp, log, disconnected)) {
                sp.logSocketResults("sshWindowAdjust", log);
                log.logError("Failed to read WINDOW_ADJUST..");
                log.logDataInt("disconnected", disconnected ? 1 : 0);
                return false;
            }
            continue;
        }
        DataBuffer msg;
        sshPackByte(94, msg);
        sshPackUint32(channel.serverChannelNum, msg);
        sshPackUint32(n, msg);
        msg.append(bytes + done, n);
        uint32_t packetSize = 0;
        if (!sendMessageInOnePacket("CHANNEL_DATA", msg, packetSize, sp, log)) {
            log.logError("Error sending data");
            return false;
        }
        if (packetSize > channel.serverMaxPacketSize) {
            log.logError("Sent packet larger than what server can accept.");
            log.logDataUint32("sizeOfPacketSent", packetSize);
            log.logDataUint32("serverMaxPacketSize", channel.serverMaxPacketSize);
        }
        channel.serverWindow -= n;
        done += n;
    }
    return true;
}

bool SshTransport::readWindowAdjust(SshChannelState &channel, bool &eof, bool &closed, SocketParams &sp,
                                    LogBase &log, bool &disconnected) {
    LogContextExitor ctx(log, "readWindowAdjust");
    LogContextExitor inner(log, "genRead_12");
    DataBuffer payload;
    uint32_t type = 0;
    bool satisfied = false;
    bool ok = sshGenRead(9, 30000, 0, &channel, eof, closed, payload, type, disconnected, sp, log, satisfied);
    return ok && satisfied;
}

bool SshTransport::chargeQueuedData(SshChannelState &channel, const DataBuffer &payload, ProgressMonitor *pm,
                                    LogBase &log) {
    // CHANNEL_DATA: type, recipient, string; EXTENDED_DATA: a code before the string.
    uint32_t pos = payloadMsgType(payload) == 95 ? 9 : 5, n = 0;
    if (!sshParseUint32(payload, pos, n)) return true;
    channel.clientWindow = n > channel.clientWindow ? 0 : channel.clientWindow - n;
    const uint64_t charged = static_cast<uint64_t>(channel.queuedCharged) + n;
    channel.queuedCharged = charged > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(charged);
    if (channel.clientWindow > channel.clientMaxPacketSize) return true;
    if (channel.queuedCharged >= kMaxQueuedWhileSending) {
        // Past the bound the server's data waits on the wire until the caller reads.
        log.logInfo("Not opening the channel window further while a send waits: too much data is queued.");
        return true;
    }
    return sendWindowAdjust(channel, pm, log);
}

bool SshTransport::sendWindowAdjust(SshChannelState &channel, ProgressMonitor *pm, LogBase &log) {
    const uint32_t add = channel.clientInitialWindowSize - channel.clientWindow;
    channel.clientWindow = channel.clientInitialWindowSize;
    DataBuffer msg;
    sshPackByte(93, msg);
    sshPackUint32(channel.serverChannelNum, msg);
    sshPackUint32(add, msg);
    if (!sendSimple("WINDOW_ADJUST", msg, pm, log)) {
        log.logError("Error sending window-adjust request");
        return false;
    }
    return true;
}

bool SshTransport::sendChannelEof(uint32_t serverChannelNum, ProgressMonitor *pm, LogBase &log) {
    DataBuffer msg;
    sshPackByte(96, msg);
    sshPackUint32(serverChannelNum, msg);
    if (!sendSimple("CHANNEL_EOF", msg, pm, log)) {
        log.logError("Error sending EOF");
        return false;
    }
    log.logInfo("Sent SSH Channel EOF");
    return true;
}

bool SshTransport::sendChannelClose(SshChannelState &channel, ProgressMonitor *pm, LogBase &log) {
    if (channel.sentClose) {
        log.logError("Sending CHANNEL_CLOSE again?");
        log.logDataUint32("channelNum", channel.serverChannelNum);
    }
    DataBuffer msg;
    sshPackByte(97, msg);
    sshPackUint32(channel.serverChannelNum, msg);
    if (!sendSimple("CHANNEL_CLOSE", msg, pm, log)) {
        log.logError("Error sending CLOSE");
        return false;
    }
    channel.sentClose = true;
    log.logInfo("Sent SSH Channel CLOSE");
    return true;
}

void SshTransport::sendDisconnect(ProgressMonitor *pm, LogBase &log) {
    DataBuffer msg;
    sshPackByte(1, msg);
    sshPackUint32(11, msg);
    sshPackString("disconnect by application", msg);
    sshPackString("en", msg);
    if (sendSimple("DISCONNECT", msg, pm, log))
        log.logInfo("Sent disconnect");
    else
        log.logError("Error sending disconnect");
}

// ---------------------------------------------------------------------------
// Reading

bool SshTransport::readQueuedChannelData(SshChannelState &channel, DataBuffer &out, bool &eof, bool &closed,
                                         ProgressMonitor *pm, LogBase &log) {
    if (log.verbose && payloadQueue.getSize() > 0) {
        log.logInfo("Checking for queued channel data...");
        log.logDataInt("numQueuedMsgs", payloadQueue.getSize());
    }
    bool took = false;
    int32_t i = 0;
    while (i < payloadQueue.getSize()) {
        DataBuffer *msg = static_cast<DataBuffer *>(payloadQueue.elementAt(i));
        const int t = payloadMsgType(*msg);
        if (payloadChannelNum(*msg) != channel.clientChannelNum || t < 94 || t > 97) {
            ++i;
            continue;
        }
        payloadQueue.removeAt(i);
        took = true;
        if (t == 97) {
            delete msg;
            channel.receivedClose = true;
            closed = true;
            if (!channel.sentClose) {
                if (!sendChannelClose(channel, pm, log)) {
                    log.logError("Failed to send CHANNEL_CLOSE in response.");
                    return false;
                }
                if (abortedPm(pm)) {
                    log.logError("App aborted when sending CHANNEL_CLOSE in response.");
                    return false;
                }
            }
            continue;
        }
        if (t == 96) {
            delete msg;
            channel.receivedEof = true;
            eof = true;
            continue;
        }
        uint32_t recipient = 0, code = 0;
        const bool parsed = t == 94 ? parseChannelData(*msg, recipient, out, log)
                                    : parseChannelExtendedData(*msg, recipient, code, out, log);
        if (!parsed)
            log.logError(t == 94 ? "Failed to parse data payload" : "Failed to parse extended data payload");
        delete msg;
        return true;
    }
    return took;
}

bool SshTransport::readChannelData(SshChannelState &channel, uint32_t timeoutMs, uint32_t idleMs,
                                   DataBuffer &out, bool &eof, bool &closed, SocketParams &sp, LogBase &log,
                                   bool &disconnected) {
    sp.initFlags();
    eof = closed = disconnected = false;
    if (log.verbose) {
        char text[200];
        std::snprintf(text, sizeof(text),
                      "chan=%u; tmOutMs=%u; checkQ=1; onlyExt=0; skipExt=0; idleTmOutMs=%u; bOneRaw=0",
                      channel.clientChannelNum, timeoutMs, idleMs);
        log.logData("readChannelData", text);
    }
    const uint32_t before = out.getSize();

    // Lowers the client window by what this call received and tops it up
    // once it falls to one packet. Queued data that was charged when it
    // arrived is not charged again.
    auto account = [&](bool fromQueue) -> bool {
        uint32_t got = out.getSize() - before;
        if (fromQueue) {
            const uint32_t already = got < channel.queuedCharged ? got : channel.queuedCharged;
            channel.queuedCharged -= already;
            got -= already;
        }
        channel.clientWindow = got > channel.clientWindow ? 0 : channel.clientWindow - got;
        if (channel.clientWindow <= channel.clientMaxPacketSize)
            return sendWindowAdjust(channel, sp.progressMonitor, log);
        return true;
    };

    if (readQueuedChannelData(channel, out, eof, closed, sp.progressMonitor, log)) {
        if (!account(true)) return false;
        if (log.verbose) log.logInfo("Returning previously queued message...");
        return true;
    }

    DataBuffer msg;
    uint32_t type = 0;
    bool satisfied = false;
    bool ok;
    {
        LogContextExitor ctx(log, "genRead_1");
        ok = sshGenRead(3, idleMs, timeoutMs, &channel, eof, closed, msg, type, disconnected, sp, log,
                        satisfied);
    }
    if (!ok || !satisfied) return false;

    // During a re-key several messages may have arrived as one buffer.
    uint32_t pos = 0;
    bool parsedAll = true;
    bool extended = false;
    while (pos < msg.getSize()) {
        const uint8_t t = msg.getData()[pos];
        uint32_t p = pos + 1, recipient = 0, code = 0;
        bool good = sshParseUint32(msg, p, recipient);
        if (t == 94) {
            good = good && sshParseBinaryString(msg, p, out, log);
        } else if (t == 95) {
            extended = true;
            if (log.verbose) log.logInfo("Parsing extended data...(1)");
            const uint32_t at = out.getSize();
            good = good && sshParseUint32(msg, p, code) && sshParseBinaryString(msg, p, out, log);
            if (log.verbose) {
                log.logDataUint32("dataTypeCode", code);
                log.logDataUint32("extendedDataLen", out.getSize() - at);
                if (out.getSize() > at)
                    log.logDataBytesAsString("extendedData", out.getData() + at, out.getSize() - at);
            }
        } else if (t != 96 && t != 97) {
            good = false;
        }
        if (!good) {
            parsedAll = false;
            break;
        }
        pos = p;
    }
    if (!account(false)) return false;
    if (!parsedAll) {
        log.logError(extended ? "Failed to parse extended data payload" : "Failed to parse data payload");
        return false;
    }
    return true;
}

bool SshTransport::readUntilChannelClose(SshChannelState &channel, DataBuffer &scratch, SocketParams &sp,
                                         LogBase &log, bool &disconnected) {
    for (;;) {
        bool eof = false, closed = false;
        bool ok;
        {
            LogContextExitor ctx(log, "readChannelData_11");
            ok = readChannelData(channel, 0, 0, scratch, eof, closed, sp, log, disconnected);
        }
        scratch.clear();
        if (channel.receivedClose || closed) return true;
        if (!ok) return false;
        if (sp.progressMonitor && sp.checkAbort()) return false;
    }
}

bool SshTransport::closeChannel(SshChannelState &channel, bool &disconnected, SocketParams &sp,
                                LogBase &log) {
    sp.initFlags();
    disconnected = false;
    // Both CLOSE messages already crossed: the server has released the
    // channel number, and a message for it now would be a protocol error.
    if (channel.receivedClose && channel.sentClose) {
        log.logInfo("SSH channel already closed by both sides.");
        return true;
    }
    if (!sendChannelEof(channel.serverChannelNum, sp.progressMonitor, log)) return false;
    if (!sendChannelClose(channel, sp.progressMonitor, log)) return false;
    DataBuffer scratch;
    return readUntilChannelClose(channel, scratch, sp, log, disconnected);
}

// ---------------------------------------------------------------------------
// The face

SshChannelState *SshTransport::findChannel(uint32_t clientChannelNum) {
    for (int32_t i = 0; i < channels.getSize(); ++i) {
        SshChannelState *c = static_cast<SshChannelState *>(channels.elementAt(i));
        if (c->clientChannelNum == clientChannelNum) return c;
    }
    return nullptr;
}

void SshTransport::forgetChannel(uint32_t clientChannelNum) {
    for (int32_t i = 0; i < channels.getSize(); ++i) {
        SshChannelState *c = static_cast<SshChannelState *>(channels.elementAt(i));
        if (c->clientChannelNum == clientChannelNum) {
            delete channels.removeAt(i);
            return;
        }
    }
}

SshChannelState *SshTransport::stateFor(SshChannel &channel, LogBase &log) {
    SshChannelState *c = findChannel(channel.clientChannelNum);
    if (!c) log.logError("No open SSH channel with this number.");
    return c;
}

bool SshTransport::openChannel(SshChannel &channel, SocketParams &sp, LogBase &log, uint32_t &failCode,
                               StringBuffer &failReason, bool &serverDisconnected) {
    forgetChannel(channel.clientChannelNum);
    SshChannelState *c = new (std::nothrow) SshChannelState();
    if (!c) {
        log.logMemoryAllocFailed(0, 0);
        return false;
    }
    c->channelType.setFromSb(channel.channelType);
    c->clientChannelNum = channel.clientChannelNum;
    if (channel.initialWindowSize) c->clientInitialWindowSize = channel.initialWindowSize;
    c->clientWindow = c->clientInitialWindowSize;
    if (channel.maxPacketSize) c->clientMaxPacketSize = channel.maxPacketSize;
    c->directTcpHost.setFromSb(channel.targetHost);
    c->directTcpPort = channel.targetPort;
    uint32_t replyType = 0;
    if (!openChannel(*c, replyType, failCode, failReason, sp, log, serverDisconnected)) {
        delete c;
        return false;
    }
    channels.appendPtr(c);
    return true;
}

bool SshTransport::channelSendData(SshChannel &channel, const uint8_t *bytes, uint32_t size,
                                   uint32_t chunkSize, SocketParams &sp, LogBase &log) {
    SshChannelState *c = stateFor(channel, log);
    return c && channelSendData(*c, bytes, size, chunkSize, sp, log);
}

bool SshTransport::readChannelData(SshChannel &channel, uint32_t timeoutMs, DataBuffer &out, SocketParams &sp,
                                   LogBase &log, bool &receivedEof, bool &receivedClose, bool &disconnected) {
    receivedEof = receivedClose = disconnected = false;
    SshChannelState *c = stateFor(channel, log);
    if (!c) return false;
    const bool ok =
        readChannelData(*c, timeoutMs, timeoutMs, out, receivedEof, receivedClose, sp, log, disconnected);
    if (c->receivedClose) channel.closed = true;
    return ok;
}

bool SshTransport::closeChannel(SshChannel &channel, SocketParams &sp, LogBase &log) {
    SshChannelState *c = findChannel(channel.clientChannelNum);
    if (!c) return true;
    bool disconnected = false;
    const bool ok = closeChannel(*c, disconnected, sp, log);
    channel.closed = true;
    forgetChannel(channel.clientChannelNum);
    return ok;
}

// ---------------------------------------------------------------------------
// Pass-throughs to the TCP socket

bool SshTransport::waitReadable(uint32_t timeoutMs, SocketParams &sp, LogBase &log) {
    return socket.waitReadable(timeoutMs, sp, log);
}

bool SshTransport::isConnected(LogBase &log) {
    return socket.checkConnected(log);
}

bool SshTransport::isInvalidSocket() {
    return socket.isInvalidSocket();
}

void SshTransport::setBindAddress(const char *ipText, uint32_t bindPort) {
    socket.setBindAddress(ipText, bindPort);
}

void SshTransport::logSocketOptions(LogBase &log) {
    socket.logSocketOptions(log);
}

void SshTransport::setTcpNoDelay(bool on, LogBase &log) {
    socket.setTcpNoDelay(on, log);
}

void SshTransport::setSoRcvBuf(uint32_t size, LogBase &log) {
    socket.setSoRcvBuf(size, log);
}

void SshTransport::setSoSndBuf(uint32_t size, LogBase &log) {
    socket.setSoSndBuf(size, log);
}
