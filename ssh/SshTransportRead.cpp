// The one reader of the transport after the connect: it reads packets until
// the message its caller waits for arrives, and meanwhile answers what the
// server expects (a key exchange the server starts, keepalives, global and
// channel requests), records channel events, queues channel messages that
// belong to nobody waiting now, and stops on DISCONNECT.
#include <cstdio>

#include "net/SocketParams.h"
#include "platform/Tick.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/ProgressMonitor.h"
#include "ssh/SshChannelState.h"
#include "ssh/SshTransport.h"
#include "ssh/SshWireCodec.h"

namespace {

const char kKeepalive[] = "keepalive@openssh.com";

// The state of one key exchange the server started; it lives for one read.
struct Rekey {
    bool inProgress = false;
    uint32_t numBits = 0;
    uint32_t groupBits = 0;
    uint32_t replyType = 0;
};

bool aborted(SocketParams &sp) {
    return sp.progressMonitor && sp.checkAbort();
}

}  // namespace

bool SshTransport::sendRekeyE(uint32_t numBits, SocketParams &sp, LogBase &log) {
    // The size lives in the read call that saw the KEXINIT; a group or reply
    // reaching a later call finds none.
    if (numBits == 0 || numBits > 10000) {
        log.logError("Invalid number of bits for e.");
        log.logDataUint32("kex_numBits", numBits);
        return false;
    }
    return sendDhInit(numBits, sp.progressMonitor, log);
}

void SshTransport::queuePayload(const DataBuffer &payload, LogBase &log, uint32_t reasonCode) {
    if (log.verbose) {
        log.logInfo("Queuing payload...");
        log.logData("queuedMsgType", msgTypeName(payloadMsgType(payload)));
        log.logDataUint32("calledFrom", reasonCode);
    }
    DataBuffer *copy = DataBuffer::createNewObject();
    if (!copy || !copy->appendDb(payload)) {
        delete copy;
        log.logMemoryAllocFailed(0, payload.getSize());
        return;
    }
    payloadQueue.appendPtr(copy);
}

void SshTransport::clearPayloadQueue() {
    payloadQueue.removeAllObjects();
}

bool SshTransport::sshGenRead(uint32_t condition, uint32_t packetTimeoutMs, uint32_t readTimeoutMs,
                              SshChannelState *channel, bool &eof, bool &closed, DataBuffer &payload,
                              uint32_t &msgType, bool &disconnected, SocketParams &sp, LogBase &log,
                              bool &satisfied) {
    payload.clear();
    msgType = 0;
    eof = closed = disconnected = satisfied = false;
    sp.initFlags();

    const uint32_t start = plat::tickCount();
    Rekey rk;
    DataBuffer msg;

    // Delivers the message to the caller; during a re-key the read goes on.
    auto deliver = [&](uint32_t type, const char *rekeyNote) -> bool {
        payload.appendDb(msg);
        msgType = type;
        satisfied = true;
        if (rk.inProgress) {
            log.logInfo(rekeyNote);
            return false;
        }
        return true;
    };
    auto matches = [&]() { return channel && payloadChannelNum(msg) == channel->clientChannelNum; };

    for (;;) {
        if (readTimeoutMs != 0) {
            const uint32_t now = plat::tickCount();
            if (now > start && now - start > readTimeoutMs) {
                log.logError("ReadTimeoutMs exceeded.");
                log.logDataUint32("ReadTimeoutMs", readTimeoutMs);
                sp.timedOut = true;
                return false;
            }
        }
        if (!readSshPacket(msg, packetTimeoutMs, sp, log)) {
            sp.logSocketResults("sshGenRead", log);
            return false;
        }
        if (aborted(sp)) return false;
        if (msg.getSize() == 0) {
            log.logError("Payload is empty!");
            return false;
        }
        const uint32_t type = msg.getData()[0];
        if (log.verbose) log.logData("mType", msgTypeName(static_cast<int>(type)));

        switch (type) {
            case 94:  // CHANNEL_DATA
                if (condition == 3 && matches()) {
                    if (log.verbose) {
                        char text[64];
                        std::snprintf(text, sizeof(text), "msgType=%u; len=%u", type, msg.getSize());
                        log.logData("payload", text);
                    }
                    if (deliver(type, "Received SSH2_MSG_CHANNEL_DATA, but waiting for rekey to complete."))
                        return true;
                } else {
                    queuePayload(msg, log, condition == 3 && channel ? 2 : 1);
                    if (condition == 9 && matches() && !chargeQueuedData(*channel, msg, sp.progressMonitor, log))
                        return false;
                }
                break;
            case 95:  // CHANNEL_EXTENDED_DATA
                if (condition == 3 && matches()) {
                    const bool done = deliver(
                        type, "Received SSH2_MSG_CHANNEL_EXTENDED_DATA, but waiting for rekey to complete.");
                    if (log.verbose) {
                        log.logInfo("Returning extended data...(1)");
                        uint32_t pos = 5, code = 0;
                        sshParseUint32(msg, pos, code);
                        log.logDataUint32("data_type_code", code);
                        DataBuffer data;
                        uint32_t p2 = 9;
                        if (sshParseBinaryString(msg, p2, data, log)) {
                            if (data.getSize() >= 4001) {
                                data.shorten(data.getSize() - 4000);
                                data.append("...", 3);
                            }
                            log.logDataBytesAsString("extendedData", data.getData(), data.getSize());
                        }
                    }
                    if (done) return true;
                } else if (condition == 3 && channel) {
                    if (log.verbose) log.logInfo("Queueing extended data...(2)");
                    queuePayload(msg, log, 4);
                } else {
                    if (log.verbose) log.logInfo("Queueing extended data...(1)");
                    queuePayload(msg, log, 3);
                    if (condition == 9 && matches() && !chargeQueuedData(*channel, msg, sp.progressMonitor, log))
                        return false;
                }
                break;
            case 6:  // SERVICE_ACCEPT
                if (condition == 1) {
                    if (deliver(type, "Received SSH2_MSG_SERVICE_ACCEPT, but waiting for rekey to complete."))
                        return true;
                } else {
                    log.logInfo("Received unexpected SERVICE_ACCEPT message.");
                }
                break;
            case 91:
            case 92:
                if (matches()) {
                    if (condition == 5) {
                        if (deliver(type, type == 91
                                              ? "Received SSH_RC_CHANNEL_OPEN_RESPONSE, but waiting for "
                                                "rekey to complete."
                                              : "Received SSH2_MSG_CHANNEL_OPEN_FAILURE, but waiting for "
                                                "rekey to complete."))
                            return true;
                    }
                } else {
                    queuePayload(msg, log, type == 91 ? 5 : 6);
                }
                break;
            case 60:
                if (condition == 7 || condition == 8) {
                    if (deliver(type, "Received SSH2_MSG_USERAUTH_PK_OK, but waiting for rekey to complete."))
                        return true;
                } else {
                    log.logError("Received unexpected SSH2_MSG_USERAUTH_PK_OK message");
                }
                break;
            case 51:
            case 52:
                if (condition == 7 || condition == 8) {
                    if (deliver(type, "Received USERAUTH response, but waiting for rekey to complete."))
                        return true;
                } else {
                    queuePayload(msg, log, 15);
                }
                break;
            case 2:
                break;
            case 3:
                log.logInfo("[SSH] Received UNIMPLEMENTED message");
                if (condition == 1 || condition == 5) {
                    payload.appendDb(msg);
                    msgType = type;
                    satisfied = true;
                    if (!rk.inProgress) return false;
                    log.logInfo("Received SSH2_MSG_UNIMPLEMENTED, but waiting for rekey to complete.");
                }
                break;
            case 4:
                log.logInfo("[SSH] Received DEBUG message");
                break;
            case 97:  // CHANNEL_CLOSE
                if (!channel) {
                    queuePayload(msg, log, 8);
                    break;
                }
                if (log.verbose) {
                    log.logInfo("Received CHANNEL CLOSE from server.");
                    log.logDataUint32("serverChannelNum", channel->serverChannelNum);
                    log.logDataUint32("clientChannelNum", channel->clientChannelNum);
                    log.logDataUint32("targetChannelNum", payloadChannelNum(msg));
                }
                if (!matches()) {
                    queuePayload(msg, log, 7);
                    break;
                }
                channel->receivedClose = true;
                closed = true;
                if (!channel->sentClose) {
                    if (!sendChannelClose(*channel, sp.progressMonitor, log)) return false;
                    if (aborted(sp)) return false;
                }
                if (condition == 3 &&
                    deliver(type, "Received SSH2_MSG_CHANNEL_CLOSE, but waiting for rekey to complete."))
                    return true;
                break;
            case 96:  // CHANNEL_EOF
                if (!channel) {
                    queuePayload(msg, log, 10);
                    break;
                }
                if (!matches()) {
                    queuePayload(msg, log, 9);
                    break;
                }
                channel->receivedEof = true;
                eof = true;
                if (condition == 3 &&
                    deliver(type, "Received SSH2_MSG_CHANNEL_EOF, but waiting for rekey to complete."))
                    return true;
                break;
            case 98: {  // CHANNEL_REQUEST
                log.logInfo("Received CHANNEL REQUEST message");
                uint32_t recipient = 0;
                StringBuffer reqType;
                bool wantReply = false;
                if (!parseChannelRequest(msg, recipient, reqType, wantReply)) {
                    log.logError("Failed to parse CHANNEL_REQUEST");
                    break;
                }
                log.logDataSb("requestType", reqType);
                log.logDataInt("wantReply", wantReply ? 1 : 0);
                if (reqType.equals("exit-status")) {
                    if (matches()) {
                        channel->receivedExitStatus = true;
                        uint32_t status = 0;
                        parseExitStatus(msg, recipient, reqType, status);
                        channel->exitStatus = status;
                        log.logDataUint32("exitStatusCode", status);
                    } else {
                        queuePayload(msg, log, 11);
                    }
                } else if (reqType.containsSubstringNoCase(kKeepalive)) {
                    DataBuffer empty;
                    bool sent = sendIgnore(empty, sp.progressMonitor, log);
                    if (sent && wantReply && channel)
                        sent = sendChannelFailure(*channel, sp.progressMonitor, log);
                    if (!sent) return true;
                } else if (reqType.equals("exit-signal")) {
                    // Nothing to do: the channel's CLOSE follows.
                } else if (wantReply && channel) {
                    if (!sendChannelFailure(*channel, sp.progressMonitor, log)) return true;
                }
                break;
            }
            case 99:
            case 100:
                if (matches()) break;
                if (type == 99) {
                    log.logDataUint32("requestedChannelNum", payloadChannelNum(msg));
                    if (channel) log.logDataUint32("clientChannelNum", channel->clientChannelNum);
                    log.logDataUint32("payloadLen", msg.getSize());
                    StringBuffer hex;
                    DataBuffer::hexEncodeUpper(msg.getData(), msg.getSize() < 256 ? msg.getSize() : 256, hex);
                    log.logDataSb("payloadBytes", hex);
                }
                queuePayload(msg, log, type == 99 ? 12 : 13);
                break;
            case 93: {  // CHANNEL_WINDOW_ADJUST
                uint32_t pos = 1, recipient = 0, bytes = 0;
                if (sshParseUint32(msg, pos, recipient) && sshParseUint32(msg, pos, bytes) && channel) {
                    if (recipient == channel->clientChannelNum) {
                        // The window never exceeds 2^32 - 1 (RFC 4254 section 5.2).
                        const uint64_t w = static_cast<uint64_t>(channel->serverWindow) + bytes;
                        channel->serverWindow = w > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(w);
                    } else {
                        queuePayload(msg, log, 14);
                    }
                }
                if (condition == 9) {
                    satisfied = true;
                    msgType = type;
                    if (!rk.inProgress) return true;
                    log.logInfo("Received SSH_RC_WINDOW_ADJUST, but waiting for rekey to complete.");
                }
                break;
            }
            case 53: {
                log.logInfo("[SSH] Received USERAUTH_BANNER");
                XString lang;
                parseBanner(msg, bannerText, lang, log);
                break;
            }
            case 80: {
                log.logInfo("[SSH] Received GLOBAL_REQUEST");
                XString name;
                bool wantReply = false;
                if (parseGlobalRequest(msg, name, wantReply, log)) {
                    log.logDataX("GlobalRequestName", name);
                    log.logDataInt("WantReply", wantReply ? 1 : 0);
                    if (wantReply) {
                        DataBuffer reply;
                        sshPackByte(82, reply);
                        if (!sendSimple("SSH2_MSG_REQUEST_FAILURE", reply, sp.progressMonitor, log)) {
                            log.logError("Error sending SSH2_MSG_REQUEST_FAILURE message to server");
                            return false;
                        }
                    }
                }
                break;
            }
            case 1: {
                disconnected = true;
                log.logInfo("Received DISCONNECT message");
                if (parseDisconnect(msg, disconnectReason, disconnectDescription, log))
                    log.logDataSb("DisconnectReason", disconnectDescription);
                socket.terminateConnection(300, sp.progressMonitor, log);
                sp.connectionClosed = true;
                return false;
            }
            case 20: {  // KEXINIT: a key exchange started by the server
                log.logInfo("--rekey-- Received SSH2_MSG_KEXINIT");
                awaitingGexGroup = false;
                if (idleTimeoutMs >= 1 && idleTimeoutMs <= 3999) {
                    log.logInfo("idleTimeoutMs during re-key must be minimum 4 seconds...");
                    savedIdleTimeoutMs = idleTimeoutMs;
                    idleTimeoutMs = 4000;
                }
                if (packetTimeoutMs >= 1 && packetTimeoutMs <= 3999) {
                    log.logInfo("idleTimeoutMs_1 during re-key must be minimum 4 seconds...");
                    savedPacketTimeoutMs = packetTimeoutMs;
                    packetTimeoutMs = 4000;
                }
                log.logInfo("This is a server-initiated re-key...");
                rk.inProgress = true;
                {
                    LogContextExitor kctx(log, "sendKexInit");
                    if (!sendKexInit(sp.progressMonitor, log)) return false;
                }
                if (!processKexInit(msg, log)) {
                    log.logError("Failed to parse KEX_INIT");
                    return false;
                }
                chooseDhSizes(rk.numBits, rk.groupBits);
                log.logDataUint32("numBits", rk.numBits);
                log.logDataUint32("pbits", rk.groupBits);
                log.logDataUint32("m_keyAlg", kexAlg);
                if (kexAlg == 1) {
                    log.logInfo("Using Oakley Group 2");
                    dh.setGroup(2);
                } else if (kexAlg == 14) {
                    log.logInfo("Using Oakley Group 14");
                    dh.setGroup(14);
                } else if (kexAlg == 160 || kexAlg == 256) {
                    log.logInfo("Using GEX Group");
                } else {
                    log.logError("Unexpected key exchange algorithm!");
                    return false;
                }
                rk.replyType = dhInitMsgType() + 1;
                log.logDataUint32("kex_dhInitMsgType", dhInitMsgType());
                if (rk.replyType == 33) {
                    log.logInfo("Sending KEX_DH_GEX_REQUEST..");
                    log.logDataUint32("kex_pbits", rk.groupBits);
                    DataBuffer req;
                    sshPackByte(30, req);
                    sshPackUint32(rk.groupBits, req);
                    if (!sendSimple("KEX_DH_GEX_REQUEST", req, sp.progressMonitor, log)) {
                        log.logError("Error sending KEX_DH_GEX_REQUEST message to server");
                        return false;
                    }
                    awaitingGexGroup = true;
                    break;
                }
                log.logInfo("calculating e immediately...");
                if (!sendRekeyE(rk.numBits, sp, log)) return false;
                break;
            }
            case 31:
            case 33: {
                if (type == 31 && awaitingGexGroup) {
                    log.logInfo("--rekey-- Received KEX_DH_GEX_GROUP");
                    awaitingGexGroup = false;
                    if (!takeGexGroup(msg, log)) return false;
                    log.logInfo("calculating e from GEX group...");
                    if (!sendRekeyE(rk.numBits, sp, log)) return false;
                    break;
                }
                log.logInfo("--rekey-- Received SSH2_MSG_KEX_DH_GEX_REPLY or SSH2_MSG_KEXDH_REPLY");
                if (!rk.inProgress || type != rk.replyType) {
                    log.logError("Key exchange reply without a key exchange in progress.");
                    return false;
                }
                if (!parseDhReply(msg, log)) return false;
                if (!finishDhReply(rk.replyType, rk.groupBits, false, log)) return false;
                log.logInfo("[SSH] Sending newkeys to server...");
                DataBuffer nk;
                sshPackByte(21, nk);
                if (!sendSimple("NEWKEYS", nk, sp.progressMonitor, log)) {
                    log.logError("Error sending newkeys to server");
                    return false;
                }
                log.logInfo("Expecting newkeys from server...");
                break;
            }
            case 21: {
                log.logInfo("--rekey-- Received SSH2_MSG_NEWKEYS");
                if (!rk.inProgress) {
                    log.logError("NEWKEYS without a key exchange in progress.");
                    return false;
                }
                log.logInfo("[SSH] Received newkeys message");
                log.logInfo("SSH Key Exchange Success.");
                activateNewKeys(log);
                rk.inProgress = false;
                if (satisfied) {
                    log.logInfo(
                        "Return condition previously satisfied, got the REKEY we were waiting for...");
                    return true;
                }
                log.logInfo("Return condition still not satisfied...");
                log.logDataUint32("returnCondition", condition);
                if (idleTimeoutMs == 4000 && savedIdleTimeoutMs >= 1 && savedIdleTimeoutMs <= 3999) {
                    log.logInfo("Restoring idleTimeoutMs...");
                    log.logDataUint32("rekeySavedIdleTimeoutMs", savedIdleTimeoutMs);
                    idleTimeoutMs = savedIdleTimeoutMs;
                }
                if (packetTimeoutMs == 4000 && savedPacketTimeoutMs >= 1 && savedPacketTimeoutMs <= 3999) {
                    log.logInfo("Restoring idleTimeoutMs_1...");
                    log.logDataUint32("rekeySavedIdleTimeoutMs_1", savedPacketTimeoutMs);
                    packetTimeoutMs = savedPacketTimeoutMs;
                }
                break;
            }
            default:
                log.logInfo("Received unexpected SSH message");
                log.logData("msgType", msgTypeName(static_cast<int>(type)));
                return true;
        }
        if (aborted(sp)) return false;
    }
}

void cEscapeBytes(const DataBuffer &bytes, XString &out, int lineWidth) {
    StringBuffer text;
    int count = 0;
    const uint8_t *p = bytes.getData();
    const uint32_t n = bytes.getSize();
    char hex[8];
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t b = p[i];
        // Bytes written as a backslash and one letter.
        static const char kFrom[] = "\\?'\"\n\r\v\b\f\a";
        static const char kTo[] = "\\?'\"nrvbfa";
        char two[3] = {0, 0, 0};
        for (uint32_t k = 0; k < sizeof(kFrom) - 1; ++k) {
            if (static_cast<uint8_t>(kFrom[k]) == b) two[1] = kTo[k];
        }
        if (b == 0) two[1] = '0';
        if (two[1]) two[0] = '\\';
        if (two[0]) {
            text.append(two);
            count += 2;
        } else if (b >= 0x21 && b <= 0x7E) {
            text.appendChar(static_cast<char>(b));
            count += 1;
        } else {
            std::snprintf(hex, sizeof(hex), "\\x%02X", b);
            text.append(hex);
            count += 4;
        }
        if (b == 0x0A || count >= lineWidth) {
            text.append("\r\n\t");
            count = 0;
        }
    }
    out.appendAnsiN(text.getString(), text.getSize());
}
