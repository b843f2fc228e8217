// The SSH binary packet protocol (RFC 4253 section 6): sending one payload as
// one packet and reading one packet back into its payload.
#include <cstring>

#include "digest/RandomBytes.h"
#include "net/SocketParams.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "ssh/SshTransport.h"
#include "ssh/SshWireCodec.h"

namespace {

const uint32_t kSendPiece = 4096;
const uint32_t kMinLaterTimeoutMs = 5000;
// Largest packet this side builds; keeps every length far from wrapping.
const uint64_t kMaxSendPacket = 0x7FFFFFF0ull;

uint32_t readBe32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Compares without an early exit, so the time taken does not tell how many
// leading MAC bytes were right.
bool sameBytes(const uint8_t *a, const uint8_t *b, uint32_t n) {
    uint8_t diff = 0;
    for (uint32_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

// ---- byte paths ----

bool SshTransport::packetReadN(uint32_t n, DataBuffer &out, uint32_t timeoutMs, SocketParams &sp,
                               LogBase &log, uint32_t &got) {
    return socket.ReadN(n, out, timeoutMs, sp, log, got);
}

bool SshTransport::packetSend(const DataBuffer &bytes, SocketParams &sp, LogBase &log) {
    return socket.sendBytes(bytes, kSendPiece, idleTimeoutMs, log, sp);
}

void SshTransport::packetTerminate(SocketParams &sp, LogBase &log) {
    socket.terminateConnection(idleTimeoutMs < 300 ? idleTimeoutMs : 300, sp.progressMonitor, log);
}

void SshTransport::dropConnection(SocketParams &sp, LogBase &log) {
    packetTerminate(sp, log);
    sp.connectionClosed = true;
}

// ---- sending ----

bool SshTransport::sendMessage(const char *name, const DataBuffer &payload, SocketParams &sp, LogBase &log) {
    uint32_t packetSize = 0;
    return sendMessageInOnePacket(name, payload, packetSize, sp, log);
}

bool SshTransport::sendMessageInOnePacket(const char *name, const DataBuffer &payload, uint32_t &packetSize,
                                          SocketParams &sp, LogBase &log) {
    packetSize = 0;
    LogContextExitor ctx(log, "sendMessageInOnePacket");
    if (log.verbose) log.logData("sendMessage", name ? name : "");
    LogContextExitor ctxVerbose(log, "sendMessage", log.verbose);

    DataBuffer compressed;
    const DataBuffer *body = &payload;
    if (sendCompression != 0) {
        if (compressStart) {
            if (!deflateOut.beginCompress(compressed, log)) {
                log.logError("Failed to begin zlib compression.");
                return false;
            }
            compressStart = false;
        }
        if (!deflateOut.moreCompress(payload, compressed, log, nullptr)) {
            log.logError("Failed to compress SSH payload.");
            return false;
        }
        body = &compressed;
    }

    const uint32_t block = paddingBlockSize(sendCipher);
    const uint64_t l = static_cast<uint64_t>(body->getSize()) + 5;
    uint32_t padding = block - static_cast<uint32_t>(l % block);
    if (padding < 4) padding += block;
    if (l + padding < 16) padding += block;
    const uint64_t total = l + padding;
    if (total > kMaxSendPacket) {
        log.logError("SSH payload too large for one packet.");
        log.logDataInt64("payloadSize", static_cast<int64_t>(body->getSize()));
        return false;
    }

    DataBuffer plain;
    if (!plain.ensureBuffer(static_cast<uint32_t>(total) + 4)) {
        log.logMemoryAllocFailed(0, static_cast<uint32_t>(total));
        return false;
    }
    sshPackUint32(static_cast<uint32_t>(total - 4), plain);
    plain.appendChar(static_cast<uint8_t>(padding));
    plain.appendDb(*body);
    if (!r250AppendRandomBytes(static_cast<int32_t>(padding), plain, &log)) {
        log.logError("Failed to generate random padding.");
        return false;
    }

    DataBuffer encrypted;
    if (sendCipher != 0) {
        sendCrypt.put_FirstChunk(sendFirstBlock);
        sendFirstBlock = false;
        sendCrypt.put_LastChunk(false);
        if (!sendCrypt.encryptBytes(plain, encrypted, log, false)) return false;
        if (encrypted.getSize() != plain.getSize()) {
            log.logError("Size of encrypted data changed!");
            log.logDataUint32("unencryptedPacketSize", plain.getSize());
            log.logDataUint32("encryptedPacketSize", encrypted.getSize());
            return false;
        }
    }

    DataBuffer mac;
    if (sendMac != 0) {
        DataBuffer macInput;
        sshPackUint32(sendSeqNum, macInput);
        macInput.appendDb(plain);
        sendCrypt.HmacBytes(macInput, mac);
        macInput.secureClear();
    }

    DataBuffer &wire = sendCipher != 0 ? encrypted : plain;
    wire.appendDb(mac);
    packetSize = static_cast<uint32_t>(total);

    bool ok;
    {
        LogContextExitor ctxSend(log, "sendBytes");
        ok = packetSend(wire, sp, log);
    }
    ++sendSeqNum;
    plain.secureClear();
    return ok;
}

// ---- reading ----

bool SshTransport::decryptPiece(ClsCrypt2 &crypt, const DataBuffer &in, DataBuffer &out, bool first,
                                LogBase &log) {
    crypt.put_FirstChunk(first);
    crypt.put_LastChunk(false);
    return crypt.decryptBytes(in, out, log);
}

bool SshTransport::checkMac(const DataBuffer &plain, SocketParams &sp, LogBase &log) {
    const uint32_t macLen = macBytes(recvMac);
    if (macLen == 0) return true;
    const uint32_t laterTimeout = idleTimeoutMs > kMinLaterTimeoutMs ? idleTimeoutMs : kMinLaterTimeoutMs;
    DataBuffer received;
    uint32_t got = 0;
    if (!packetReadN(macLen, received, laterTimeout, sp, log, got) || received.getSize() != macLen) {
        const bool sha1 = recvMac == 1;
        sp.logSocketResults(sha1 ? "readSshSha1" : "readSshMd5", log);
        dropConnection(sp, log);
        log.logError(sha1 ? "Failed to read HMAC_SHA1" : "Failed to read HMAC_MD5");
        return false;
    }
    DataBuffer macInput;
    sshPackUint32(recvSeqNum, macInput);
    macInput.appendDb(plain);
    DataBuffer computed;
    recvCrypt.HmacBytes(macInput, computed);
    macInput.secureClear();
    if (computed.getSize() != macLen || !sameBytes(computed.getData(), received.getData(), macLen)) {
        log.logError("MAC of received SSH packet does not match.");
        log.logDataUint32("seqNum", recvSeqNum);
        dropConnection(sp, log);
        return false;
    }
    return true;
}

bool SshTransport::decompressPayload(const DataBuffer &compressed, DataBuffer &payload, LogBase &log) {
    if (decompressStart) {
        if (!inflateIn.beginDecompress(true, compressed, payload, log, nullptr)) {
            log.logError("Failed to begin zlib decompression.");
            return false;
        }
        decompressStart = false;
    } else if (!inflateIn.moreDecompress(compressed, payload, log, nullptr)) {
        log.logError("Failed to continue zlib decompression.");
        return false;
    }
    if (payload.getSize() > kMaxInflatedPayload) {
        log.logError("Decompressed SSH payload is too large.");
        log.logDataUint32("payloadSize", payload.getSize());
        payload.clear();
        return false;
    }
    return true;
}

bool SshTransport::readSshPacket(DataBuffer &payload, uint32_t timeoutMs, SocketParams &sp, LogBase &log) {
    sp.initFlags();
    payload.clear();
    const uint32_t timeout = timeoutMs ? timeoutMs : idleTimeoutMs;
    const uint32_t firstLen = recvBlockSize < 4 ? 4 : recvBlockSize;

    // 1. The first block, which holds the packet length.
    DataBuffer raw;
    uint32_t got = 0;
    bool ok = packetReadN(firstLen, raw, timeout, sp, log, got);
    if (!ok && raw.getSize() > 0 && raw.getSize() < firstLen && timeout < kMinLaterTimeoutMs &&
        sp.isTimeoutOnly()) {
        uint32_t more = 0;
        ok = packetReadN(firstLen - raw.getSize(), raw, timeout, sp, log, more);
    }
    if (!ok || raw.getSize() != firstLen) {
        if (raw.getSize() > 0) {
            log.logError("Closing SSH connection because incomplete packet received.");
            dropConnection(sp, log);
        }
        sp.logSocketResults("sshRawPacket", log);
        return false;
    }

    DataBuffer plain;
    if (recvCipher != 0) {
        const bool first = recvFirstBlock;
        recvFirstBlock = false;
        if (first && log.verbose) log.logInfo("This is the 1st block after the key exchange.");
        if (!decryptPiece(recvCrypt, raw, plain, first, log) || plain.getSize() != firstLen) {
            log.logError("Size of decrypted packet length changed!");
            return false;
        }
    } else {
        plain.moveFrom(raw);
    }
    if (plain.getSize() == 0) {
        log.logError("First block is empty.");
        return false;
    }

    const uint32_t packetLen = readBe32(plain.getData());
    if (log.verbose) log.logDataUint32("packetLen", packetLen);
    // A length beyond any packet this client expects cannot be skipped (the
    // stream has no other framing), so the connection ends here.
    if (packetLen > kMaxPacketLength) {
        log.logError("SSH packet length is too large.");
        log.logDataUint32("packetLen", packetLen);
        dropConnection(sp, log);
        return false;
    }

    // 2. The rest of the packet.
    const uint32_t laterTimeout = idleTimeoutMs > kMinLaterTimeoutMs ? idleTimeoutMs : kMinLaterTimeoutMs;
    if (packetLen > firstLen - 4) {
        const uint32_t remaining = packetLen - (firstLen - 4);
        DataBuffer rest;
        uint32_t restGot = 0;
        if (!packetReadN(remaining, rest, laterTimeout, sp, log, restGot) || rest.getSize() != remaining) {
            sp.logSocketResults("readSshPacket", log);
            dropConnection(sp, log);
            log.logDataUint32("nRemaining", remaining);
            log.logError("Failed to read more data on SSH connection.");
            return false;
        }
        if (recvCipher != 0) {
            DataBuffer restPlain;
            if (!decryptPiece(recvCrypt, rest, restPlain, false, log) || restPlain.getSize() != remaining) {
                log.logError("Size of decrypted packet changed!");
                return false;
            }
            plain.appendDb(restPlain);
            restPlain.secureClear();
        } else {
            plain.appendDb(rest);
        }
    }

    // 3. The MAC over the sequence number and the whole plain packet.
    if (!checkMac(plain, sp, log)) {
        plain.secureClear();
        return false;
    }

    // 4. Body checks and the payload.
    const uint32_t bodyLen = plain.getSize() - 4;
    if (bodyLen < 12) {
        log.logError("Packet smaller than minimum size.");
        log.logDataUint32("packetLen", bodyLen);
        return false;
    }
    const uint8_t *body = plain.getData() + 4;
    const uint32_t paddingLen = body[0];
    if (bodyLen <= paddingLen + 1) {
        log.logError("Payload is empty");
        return false;
    }
    const uint32_t payloadLen = bodyLen - paddingLen - 1;

    if (recvCompression != 0 && payloadLen > 0) {
        DataBuffer compressed;
        compressed.borrowData(body + 1, payloadLen);
        if (!decompressPayload(compressed, payload, log)) {
            plain.secureClear();
            return false;
        }
    } else if (!payload.append(body + 1, payloadLen)) {
        log.logMemoryAllocFailed(0, payloadLen);
        return false;
    }
    plain.secureClear();
    ++recvSeqNum;
    return true;
}
