// The connection set-up of the SSH transport (RFC 4253): TCP connection
// (directly or through a proxy), version lines, KEXINIT and the choice of
// algorithms, the Diffie-Hellman exchange on a fixed group or a group the
// server sends (RFC 4419), the exchange hash, the key derivation, and the
// small messages the transport sends of its own accord.
#include <cstring>

#include "core/ContentCoding.h"
#include "digest/RandomBytes.h"
#include "digest/Sha1.h"
#include "digest/Sha2.h"
#include "net/ClsHttpProxyClient.h"
#include "net/ClsSocksClient.h"
#include "net/SocketParams.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "ssh/SshChannelState.h"
#include "ssh/SshTransport.h"
#include "ssh/SshWireCodec.h"

namespace {

// Takes an SSH connection from a closed socket to active keys. sshConnect runs the steps in a
// fixed order: connect, swap version lines, swap KEXINIT messages, agree on a DH group, exchange e
// and f, check the host key, derive keys, swap NEWKEYS. The steps hand data on through members:
// both version lines, both KEXINIT payloads and the DH values must be kept exactly as exchanged,
// since computeExchangeHash covers them all. A step that fails ends the attempt, and the new keys
// are activated only at the end.
const char kDelayedZlib[] = "zlib@openssh.com";
// Longest identification line kept, and the budget of lines a server may
// send before it (RFC 4253 allows other lines first, but not without end).
const uint32_t kMaxVersionLine = 1024;
const uint32_t kMaxPreVersionBytes = 64 * 1024;

// One row of a preference table: the algorithm name as it travels in KEXINIT, the number that
// choose stores in a member such as kexAlg or newSendCipher, and the text logged when the row
// wins. Other code tests those numbers, so they can't be renumbered here alone.
struct Choice {
    const char *name;
    uint32_t value;
    const char *info;
};

// The value 256 does double duty: hashFor takes it to mean SHA-256, and chooseDhSizes lifts its
// cap for it. 1 and 14 select the fixed groups in sshConnect, and both group exchange rows take
// the branch that leaves the group to the server.
const Choice kKexChoices[] = {
    {"diffie-hellman-group-exchange-sha256", 256, "Key Exchange: DH Group Exchange SHA256"},
    {"diffie-hellman-group-exchange-sha1", 160, "Key Exchange: DH Group Exchange SHA1"},
    {"diffie-hellman-group1-sha1", 1, "Key Exchange: DH Group 1"},
    {"diffie-hellman-group14-sha1", 14, "Key Exchange: DH Group 14"},
};

// The same two rows in both orders. processKexInit must use the order that buildKexInit announced,
// and both go by preferRsaHostKey.
const Choice kHostKeyRsaFirst[] = {
    {"ssh-rsa", 1, "Host Key Algorithm: RSA"},
    {"ssh-dss", 2, "Host Key Algorithm: DSS"},
};
const Choice kHostKeyDssFirst[] = {
    {"ssh-dss", 2, "Host Key Algorithm: DSS"},
    {"ssh-rsa", 1, "Host Key Algorithm: RSA"},
};

// Row order is preference order, not number order. choose knows the two CTR ciphers by their
// values 9 and 10, and chooseDhSizes switches on the values as well, so a new cipher needs a look
// at both.
const Choice kCipherChoices[] = {
    {"aes256-ctr", 9, "Encryption: 256-bit AES CTR"},
    {"aes128-ctr", 10, "Encryption: 128-bit AES CTR"},
    {"aes256-cbc", 1, "Encryption: 256-bit AES CBC"},
    {"aes128-cbc", 2, "Encryption: 128-bit AES CBC"},
    {"twofish256-cbc", 3, "Encryption: 256-bit Twofish"},
    {"twofish128-cbc", 4, "Encryption: 128-bit Twofish"},
    {"blowfish-cbc", 5, "Encryption: Blowfish"},
    {"3des-cbc", 6, "Encryption: 3DES"},
    {"arcfour128", 7, "Encryption: arcfour128"},
    {"arcfour256", 8, "Encryption: arcfour256"},
};

// No "none" for the MAC (nor for the cipher above): a server offering only
// that gets no connection, since anyone on the path could change the
// tunnelled bytes unseen.
const Choice kMacChoices[] = {
    {"hmac-sha1", 1, "MAC: HMAC-SHA1"},
    {"hmac-md5", 2, "MAC: HMAC-MD5"},
};

// "none" has the value 0, the same as the reset value in processKexInit. Success must therefore be
// read from what choose returns, not from the stored number.
const Choice kCompressionChoices[] = {
    {"zlib", 1, "Compression: zlib"},
    {kDelayedZlib, 2, "Compression: zlib@openssh.com"},
    {"none", 0, "Compression: none"},
};

// These strings are what the server sees, while the tables above are what the client picks from.
// SSH settles on the first client name that the server also offers, so names and order must agree
// in both places. A name added to only one of them could leave the two sides with different
// algorithms.
const char kKexList[] =
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1,"
    "diffie-hellman-group14-sha1";
const char kCiphersWithCtr[] =
    "aes256-ctr,aes128-ctr,aes256-cbc,aes128-cbc,twofish256-cbc,twofish128-cbc,blowfish-cbc,3des-cbc,"
    "arcfour128,arcfour256";
const char kCiphersNoCtr[] =
    "aes256-cbc,aes128-cbc,twofish256-cbc,twofish128-cbc,blowfish-cbc,3des-cbc,arcfour128,arcfour256";
const char kMacList[] = "hmac-sha1,hmac-md5";
const char kCompressionList[] = "zlib,zlib@openssh.com,none";

// Walks the client's preference list and takes the first name the server
// offers; `skipCtr` leaves out the two counter-mode ciphers.
template <size_t N>
bool choose(const Choice (&prefs)[N], ExtPtrArray &serverList, bool skipCtr, uint32_t &out, LogBase &log) {
    for (const Choice &c : prefs) {
        // The values 9 and 10 mean CTR only in the cipher table, so the other callers pass false.
        // This skip keeps the choice in line with kCiphersNoCtr, the list sent when allowCtr is
        // false.
        if (skipCtr && (c.value == 9 || c.value == 10)) continue;
        if (SshTransport::isInServerList(c.name, serverList)) {
            out = c.value;
            log.logInfo(c.info);
            return true;
        }
    }
    return false;
}

// Used for both the exchange hash and the key derivation, which must share one hash function.
// Every kexAlg other than 256 gets SHA-1.
void hashFor(uint32_t kexAlg, const DataBuffer &in, DataBuffer &out) {
    if (kexAlg == 256)
        Sha2::sha256Data(in, out);
    else
        Sha1::digestData(in, out);
}

void packMpintSafe(const uint32_t *bn, DataBuffer &out) {
    sshPackMpint(bn, out);
}

}  // namespace

// ---------------------------------------------------------------------------
// The connect

bool SshTransport::sshConnect(ClsSocksClient *socks, ClsHttpProxyClient *httpProxy, uint32_t connectTimeoutMs,
                              SocketParams &sp, LogBase &log) {
    LogContextExitor ctx(log, "sshConnect");
    sp.initFlags();
    // A connection that is still open is ended first, and queued payloads and channels are
    // dropped, so nothing from an earlier session is taken for part of the new one.
    if (!socket.isInvalidSocket()) socket.terminateConnection(300, sp.progressMonitor, log);
    clearPayloadQueue();
    channels.removeAllObjects();

    // 2. TCP connection.
    bool ok = false;
    // SOCKS goes before the HTTP proxy when both are given. A null socks gives version 0, as does
    // having no SOCKS proxy, and falls through to the HTTP proxy or the direct connection.
    const int32_t socksVersion = socks ? socks->get_SocksVersion() : 0;
    if (socksVersion == 4) {
        ok = socket.Socks4Connect(hostname.getString(), port, nullptr, connectTimeoutMs, idleTimeoutMs, sp,
                                  log, nullptr, nullptr, *socks);
    } else if (socksVersion == 5) {
        ok = socket.Socks5Connect(hostname.getString(), port, nullptr, connectTimeoutMs, idleTimeoutMs, sp,
                                  log, nullptr, nullptr, *socks);
    } else if (httpProxy && httpProxy->hasHttpProxy()) {
        ok = socket.httpProxyConnect(false, hostname.getString(), port, nullptr, connectTimeoutMs,
                                     idleTimeoutMs, sp, log, nullptr, nullptr, *httpProxy);
    } else {
        ok = socket.connectSocket(hostname.getString(), port, connectTimeoutMs, sp, log, nullptr);
    }
    if (!ok) {
        log.logError("Failed to establish initial TCP/IP connection");
        return false;
    }
    log.logInfo("Established TCP/IP connection with SSH server");
    socket.setTcpNoDelay(true, log);

    // 4. Client identification.
    log.logDataSb("clientIdentifier", clientVersion);
    log.logInfo("Sending client identifier...");
    StringBuffer line;
    line.setFromSb(clientVersion);
    line.append("\r\n");
    if (!socket.sendBytes2(reinterpret_cast<const uint8_t *>(line.getString()), line.getSize(), 4096,
                           idleTimeoutMs, log, sp)) {
        log.logError("Failed to send initial protocol version string ");
        return false;
    }
    log.logInfo("Done sending client identifier.");

    // 5-7. Server identification and its quirks.
    log.logInfo("Reading server version...");
    // The server's line has to be read before KEXINIT is built, because it can change
    // preferRsaHostKey in readServerVersion and allowCtr below, and both shape the lists that are
    // sent.
    if (!readServerVersion(sp.progressMonitor, log)) return false;
    // A server that announces 1.99 speaks both protocol 2.0 and older ones, so it is let through.
    if (serverVersion.beginsWith("SSH-1") && !serverVersion.beginsWith("SSH-1.99")) {
        log.logError("The older SSH v1.* protocol is not supported.");
        log.logError("Velbrin only implements the SSH v2.0 (or greater) protocol.");
        return false;
    }
    if (serverVersion.containsSubstring("F-SECURE") &&
        (serverVersion.containsSubstring("2.1.0") || serverVersion.containsSubstring("2.2.0") ||
         serverVersion.containsSubstring("2.3.0") || serverVersion.containsSubstring("2.0.") ||
         serverVersion.containsSubstring("2.1 "))) {
        log.logInfo("Server has SSH-2 HMAC bug.");
        hmacBug = true;
    }
    // Turns off the CTR ciphers for these servers. buildKexInit then announces the shorter list,
    // and processKexInit passes over CTR even if the server offers it.
    if (serverVersion.containsSubstring("SSH-2.0-OpenSSH_4.") ||
        serverVersion.containsSubstring("SSH-2.0-OpenSSH_3."))
        allowCtr = false;

    // 8. KEXINIT.
    log.logDataSb("serverVersion", serverVersion);
    if (!sendKexInit(sp.progressMonitor, log)) {
        log.logError("Error sending KEXINIT message to server");
        return false;
    }

    // 9. The server's KEXINIT.
    DataBuffer payload;
    // IGNORE and DEBUG may arrive at this point and carry nothing for the exchange. Any other type
    // leaves the loop, and processKexInit refuses it unless it is 20.
    for (;;) {
        if (!readSshPacket(payload, 0, sp, log)) {
            sp.logSocketResults("sshConnect1", log);
            log.logError("Failed to read 1st key exchange packet");
            return false;
        }
        const int t = payloadMsgType(payload);
        if (t == 2) {
            if (log.verbose) log.logInfo("Received SSH2_MSG_IGNORE");
            continue;
        }
        if (t == 4) {
            if (log.verbose) log.logInfo("Received SSH2_MSG_DEBUG");
            continue;
        }
        break;
    }
    if (!processKexInit(payload, log)) return false;

    // 10-11. Sizes and group.
    uint32_t numBits = 0, groupBits = 0;
    chooseDhSizes(numBits, groupBits);
    log.logDataUint32("numBits", numBits);
    log.logDataUint32("pbits", groupBits);
    // The SSH name "group1" stands for Oakley Group 2, so kexAlg 1 goes with setGroup(2). For a
    // group exchange dh gets its p and g later, from takeGexGroup.
    if (kexAlg == 1) {
        log.logInfo("Using Oakley Group 2.");
        dh.setGroup(2);
    } else if (kexAlg == 14) {
        log.logInfo("Using Oakley Group 14.");
        dh.setGroup(14);
    } else {
        log.logInfo("Using GEX Group.");
    }
    // Each reply number is one above its init number. Init 32 marks a group exchange, so its reply
    // is 33, the value that computeExchangeHash tests for.
    const uint32_t initType = dhInitMsgType();
    const uint32_t replyType = initType + 1;

    // 12. The group of a group exchange.
    if (initType == 32) {
        log.logInfo("Sending KEX_DH_GEX_REQUEST...");
        log.logDataUint32("pbits", groupBits);
        DataBuffer req;
        // Type 30 with a single size is the older form of the group request, which RFC 4419 keeps
        // for compatibility. The exchange hash must repeat what was asked, so computeExchangeHash
        // packs this one groupBits value and no minimum or maximum.
        sshPackByte(30, req);
        sshPackUint32(groupBits, req);
        if (!sendMessage("KEX_DH_GEX_REQUEST", req, sp, log)) {
            log.logError("Error sending KEX_DH_GEX_REQUEST message to server");
            return false;
        }
        for (;;) {
            if (!readSshPacket(payload, 0, sp, log)) {
                sp.logSocketResults("sshDhGex", log);
                log.logError("Failed to read KEX_DH_GEX_REQUEST response");
                return false;
            }
            const int t = payloadMsgType(payload);
            if (t == 2) continue;
            if (t != 31) {
                log.logError("Unexpected message received.  Expected KEX_DH_GEX_GROUP/KEXDH_REPLY.");
                log.logData("msgType", msgTypeName(t));
                return false;
            }
            break;
        }
        if (!takeGexGroup(payload, log)) return false;
        log.logInfo("Received GEX Group.");
    }

    // 13. e.
    log.logDataUint32("dhInitMsgType", initType);
    if (!sendDhInit(numBits, sp.progressMonitor, log)) return false;
    log.logInfo("Sent e to server.");

    // 14. The reply.
    for (;;) {
        if (!readSshPacket(payload, 0, sp, log)) {
            sp.logSocketResults("sshKexDh", log);
            log.logError("Failed to read e response");
            return false;
        }
        const int t = payloadMsgType(payload);
        if (t == 2) {
            log.logInfo("Received IGNORE while waiting for e.");
            continue;
        }
        if (static_cast<uint32_t>(t) != replyType) {
            log.logError("Unexpected message received.");
            log.logData("expected", msgTypeName(static_cast<int>(replyType)));
            log.logData("msgType", msgTypeName(t));
            return false;
        }
        break;
    }

    // 15-18. K_S, f, signature; K, H, the host key; the keys.
    if (!parseDhReply(payload, log)) return false;
    // The DH result, host key and derived keys are settled before NEWKEYS is sent, so a server
    // that fails the identity check gets no further. The true marks the first exchange, which
    // fixes the session id and the remembered host key.
    if (!finishDhReply(replyType, groupBits, true, log)) return false;

    // 19. NEWKEYS both ways.
    log.logInfo("Sending newkeys to server...");
    DataBuffer newKeys;
    sshPackByte(21, newKeys);
    if (!sendMessage("NEWKEYS", newKeys, sp, log)) {
        log.logError("Error sending newkeys to server");
        return false;
    }
    log.logInfo("Expecting newkeys from server...");
    for (;;) {
        if (!readSshPacket(payload, 0, sp, log)) {
            sp.logSocketResults("sshNewKeys", log);
            log.logError("Failed to read newkeys response");
            return false;
        }
        const int t = payloadMsgType(payload);
        if (t == 2) continue;
        if (t != 21) {
            log.logError("Expected newkeys message");
            log.logDataInt("received", t);
            return false;
        }
        break;
    }
    log.logInfo("SSH Key Exchange Success.");
    // The switch waits until NEWKEYS has gone out and come in, because both of those messages
    // still travel under the state from before the exchange.
    activateNewKeys(log);
    return true;
}

bool SshTransport::readServerVersion(ProgressMonitor *pm, LogBase &log) {
    serverVersion.clear();
    uint32_t total = 0;
    SocketParams sp(pm);
    for (;;) {
        // One byte at a time: what follows the identification line is the
        // first binary packet and must stay in the socket. A line, and all
        // lines together, are bounded so that a server cannot make the
        // client hold an endless line.
        DataBuffer lineBytes;
        bool gotLine = false;
        while (!gotLine) {
            uint8_t b = 0;
            uint32_t n = 1;
            if (!socket.receiveSome(&b, n, idleTimeoutMs, sp, log) || sp.checkAbort()) break;
            if (n == 0) continue;
            if (b == '\n') {
                // A line that ends in a bare LF is stored with CR LF, so the rest of the code sees
                // one form. The added byte counts toward the line limit but not toward total.
                if (lineBytes.lastByte() != '\r') lineBytes.appendChar('\r');
                gotLine = true;
            }
            lineBytes.appendChar(b);
            ++total;
            // A line of exactly 1024 stored bytes still passes and the next byte fails. total is
            // not reset between lines, so many short lines run into the 64 KB budget too.
            if (lineBytes.getSize() > kMaxVersionLine || total > kMaxPreVersionBytes) {
                log.logError("Too much data before the end of the server's version line.");
                break;
            }
        }
        if (!gotLine) {
            log.logError("Failed to read initial server version string");
            XString esc;
            cEscapeBytes(lineBytes, esc, 76);
            log.logDataX("bytesReceived", esc);
            return false;
        }
        StringBuffer line;
        line.appendN(reinterpret_cast<const char *>(lineBytes.getData()), lineBytes.getSize());
        log.logDataSb("initialDataFromSshServer", line);
        // Lines before the identification line are logged and dropped, and the outer loop starts
        // again with an empty buffer.
        if (!line.beginsWith("SSH-")) continue;
        serverVersion.setFromSb(line);
        if (serverVersion.containsSubstring("FlowSsh") || serverVersion.containsSubstring("XFB.Gateway") ||
            serverVersion.containsSubstring("RemotelyAnywhere")) {
            log.logInfo("Preference automatically given to RSA host key algorithm for some servers...");
            preferRsaHostKey = true;
        }
        // The exchange hash takes the version line without its CR LF. Left in place, they would
        // give the client a different hash from the server's, and the signature check would fail.
        serverVersion.trimTrailingCrLf();
        return true;
    }
}

// ---------------------------------------------------------------------------
// KEXINIT and the choice of algorithms

void SshTransport::buildKexInit(DataBuffer &out) {
    // Fills the message in the field order that RFC 4253 fixes: type, cookie, ten name lists, a
    // flag and a reserved number. Each pair of lists is client-to-server first, then
    // server-to-client, with the same offer both ways.
    out.clear();
    clientCookie.clear();
    r250AppendRandomBytes(16, clientCookie, nullptr);
    sshPackByte(20, out);
    out.appendDb(clientCookie);
    sshPackString(kKexList, out);
    sshPackString(preferRsaHostKey ? "ssh-rsa,ssh-dss" : "ssh-dss,ssh-rsa", out);
    const char *ciphers = allowCtr ? kCiphersWithCtr : kCiphersNoCtr;
    sshPackString(ciphers, out);
    sshPackString(ciphers, out);
    sshPackString(kMacList, out);
    sshPackString(kMacList, out);
    sshPackString(kCompressionList, out);
    sshPackString(kCompressionList, out);
    sshPackString("", out);
    sshPackString("", out);
    // The flag says that no guessed key exchange packet follows. That holds because sshConnect
    // waits for the server's KEXINIT before it sends a key exchange message.
    sshPackBool(false, out);
    sshPackUint32(0, out);
}

bool SshTransport::sendKexInit(ProgressMonitor *pm, LogBase &log) {
    // The payload is built in a member, not a local, because the exchange hash later needs these
    // exact bytes, random cookie included. Building it again would give a new cookie and so a
    // different hash.
    buildKexInit(clientKexInit);
    // A short cookie means that the random source did not deliver. The check comes before the
    // send, so such a message does not go out.
    if (clientCookie.getSize() != 16) {
        log.logError("Failed to generate random bytes.");
        return false;
    }
    SocketParams sp(pm);
    return sendMessage("KEXINIT", clientKexInit, sp, log);
}

bool SshTransport::isInServerList(const char *name, ExtPtrArray &serverList) {
    const int32_t n = serverList.getSize();
    for (int32_t i = 0; i < n; ++i) {
        StringBuffer *sb = serverList.sbAt(i);
        if (sb && sb->equalsIgnoreCase(name)) return true;
    }
    return false;
}

bool SshTransport::processKexInit(const DataBuffer &payload, LogBase &log) {
    // Keeps the whole payload, type byte included, as the hash needs it. It is copied before
    // parsing, so it is there whatever the parser finds.
    serverKexInit.clear();
    serverKexInit.appendDb(payload);
    uint32_t pos = 0;
    uint8_t type = 0;
    if (!sshParseByte(payload, pos, type) || type != 20) {
        log.logError("Unexpected message received.  Expected KEXINIT.");
        log.logData("msgType", msgTypeName(payload.getSize() ? type : 999999));
        StringBuffer hex;
        payload.toHexString(hex);
        log.logDataSb("payload", hex);
        return false;
    }
    static const char *const kListNames[10] = {"KeyExchangeAlgs", "HostKeyAlgs", "EncCS",  "EncSC",
                                               "MacCS",           "MacSC",       "CompCS", "CompSC",
                                               "LangCS",          "LangSC"};
    ExtPtrArray lists[10];
    DataBuffer cookie;
    bool ok = sshParseBytes(payload, pos, 16, cookie);
    for (int i = 0; ok && i < 10; ++i) {
        // Each array owns the names parsed into it, so they are freed on every return path. The
        // index is the position on the wire: 2 and 3 are the ciphers, 4 and 5 the MACs, 6 and 7
        // the compression, with the even one client-to-server.
        lists[i].setOwnsObjects(true);
        StringBuffer text;
        ok = sshParseNameList(payload, pos, lists[i], text);
        if (ok) {
            LogContextExitor lctx(log, kListNames[i]);
            for (int32_t k = 0; k < lists[i].getSize(); ++k) log.logDataSb("algorithm", *lists[i].sbAt(k));
        }
    }
    bool follows = false;
    if (ok) ok = sshParseBool(payload, pos, follows);
    if (!ok) {
        log.logError("Error in KEXINIT message from server");
        return false;
    }

    newRecvCipher = newSendCipher = newRecvMac = newSendMac = newRecvCompression = newSendCompression = 0;
    // A failed choice doesn't return at once. The remaining categories are still tried, so one log
    // shows everything the two sides could not agree on.
    bool all = true;
    if (!choose(kCipherChoices, lists[3], !allowCtr, newRecvCipher, log)) {
        log.logError("Unable to agree upon server-to-client encryption algorithm.");
        all = false;
    }
    if (!choose(kCipherChoices, lists[2], !allowCtr, newSendCipher, log)) {
        log.logError("Unable to agree upon client-to-server encryption algorithm.");
        all = false;
    }
    if (!choose(kMacChoices, lists[5], false, newRecvMac, log)) {
        log.logError("Unable to agree upon server-to-client MAC algorithm.");
        all = false;
    }
    if (!choose(kMacChoices, lists[4], false, newSendMac, log)) {
        log.logError("Unable to agree upon client-to-server MAC algorithm.");
        all = false;
    }
    if (choose(kCompressionChoices, lists[7], false, newRecvCompression, log)) {
        delayCompression = newRecvCompression == 2;
    } else {
        log.logError("Unable to agree upon server-to-client compression algorithm.");
        all = false;
    }
    if (choose(kCompressionChoices, lists[6], false, newSendCompression, log)) {
        delayCompression = newSendCompression == 2;
    } else {
        log.logError("Unable to agree upon client-to-server compression algorithm.");
        all = false;
    }
    if (!choose(kKexChoices, lists[0], false, kexAlg, log)) {
        log.logError("Unable to agree upon key exchange algorithm.");
        all = false;
    }
    const bool hk = preferRsaHostKey ? choose(kHostKeyRsaFirst, lists[1], false, hostKeyAlg, log)
                                     : choose(kHostKeyDssFirst, lists[1], false, hostKeyAlg, log);
    if (!hk) {
        log.logError("Unable to agree upon host key algorithm.");
        all = false;
    }
    return all;
}

// Turns the strength of the sending cipher into a DH size. numBits is capped by the hash, 256 for
// SHA-256 and 160 otherwise. AES-256 under SHA-256 gives 512 << (255 / 64) = 512 << 3 = 4096 group
// bits; under SHA-1 it gives 512 << (159 / 64) = 512 << 2 = 2048. A 128-bit cipher gives 512 << 1
// = 1024. groupBits goes to the server only in a group exchange, while numBits also sizes e with a
// fixed group.
void SshTransport::chooseDhSizes(uint32_t &numBits, uint32_t &groupBits) {
    switch (newSendCipher) {
        case 1:
        case 3:
        case 8:
        case 9:
            numBits = 256;
            break;
        case 6:
            numBits = 192;
            break;
        default:
            numBits = 128;
            break;
    }
    const uint32_t cap = kexAlg == 256 ? 256 : 160;
    if (numBits > cap) numBits = cap;
    groupBits = 512u << ((numBits - 1) / 64);
}

// ---------------------------------------------------------------------------
// The exchange itself

bool SshTransport::sendDhInit(uint32_t numBits, ProgressMonitor *pm, LogBase &log) {
    // Passes twice the wanted strength, for example 256 for a 128-bit cipher and 512 for the full
    // 256. The group must already be set, either by sshConnect or by takeGexGroup.
    if (!dh.createE(2 * numBits)) {
        log.logError("Failed to create DH e value.");
        return false;
    }
    DataBuffer msg;
    sshPackByte(static_cast<uint8_t>(dhInitMsgType()), msg);
    sshPackMpint(dh.e, msg);
    SocketParams sp(pm);
    if (!sendMessage("KEXDH_INIT", msg, sp, log)) {
        log.logError("Error sending e to server");
        return false;
    }
    return true;
}

bool SshTransport::takeGexGroup(const DataBuffer &payload, LogBase &log) {
    // Skips the type byte, which the caller has already checked to be 31.
    uint32_t pos = 1;
    DataBuffer pBytes, gBytes;
    WordBignum p = nullptr, g = nullptr;
    if (sshParseMpintBytes(payload, pos, pBytes, log) && sshParseMpintBytes(payload, pos, gBytes, log)) {
        p = bnFromBigEndianBytes(pBytes.getData(), pBytes.getSize());
        g = bnFromBigEndianBytes(gBytes.getData(), gBytes.getSize());
    }
    // When only one number could be made, the other is still released here. Either pointer may be
    // null at this point, so bnFree has to accept null.
    if (!p || !g) {
        bnFree(p);
        bnFree(g);
        log.logError("Failed to parse KEX_DH_GEX_GROUP.");
        return false;
    }
    dh.setP(p);
    dh.setG(g);
    return true;
}

bool SshTransport::parseDhReply(const DataBuffer &payload, LogBase &log) {
    // Starts after the type byte that the caller matched. The reply holds the host key blob, f and
    // the signature, in that order. The two members are cleared first so that a failed parse
    // leaves no value from an earlier exchange.
    uint32_t pos = 1;
    serverHostKey.clear();
    hostKeySignature.clear();
    DataBuffer fBytes;
    bool ok = sshParseBinaryString(payload, pos, serverHostKey, log) &&
              sshParseMpintBytes(payload, pos, fBytes, log) &&
              sshParseBinaryString(payload, pos, hostKeySignature, log);
    if (ok) {
        // The transport owns serverPublicF. The old number is released before the new one takes
        // its place, since every further exchange passes through here.
        bnFree(serverPublicF);
        serverPublicF = bnFromBigEndianBytes(fBytes.getData(), fBytes.getSize());
        ok = serverPublicF != nullptr;
    }
    if (!ok) {
        log.logError("Failed to parse server host key.");
        return false;
    }
    return true;
}

bool SshTransport::finishDhReply(uint32_t replyType, uint32_t groupBits, bool firstKex, LogBase &log) {
    // The shared secret comes first because the hash covers it. A refused f ends the exchange
    // before anything is derived from it.
    if (!dh.computeK(serverPublicF)) {
        log.logError("Invalid DH value f from the server.");
        return false;
    }
    computeExchangeHash(replyType, groupBits, log);
    if (firstKex) {
        // The session id is the hash of the first exchange and stays the same for the whole
        // connection. It is set before deriveKeys, which mixes it into every key; a later exchange
        // brings a new exchangeHash but keeps this id.
        sessionId.clear();
        sessionId.appendDb(exchangeHash);
    }
    if (!verifyHostKey(firstKex, log)) return false;
    return deriveKeys(log);
}

// Packs the inputs in the order the protocol fixes and hashes them into exchangeHash, the value
// that the host key signature covers. The server builds the same bytes on its side, so a changed
// order or encoding shows up as a failed signature.
void SshTransport::computeExchangeHash(uint32_t replyType, uint32_t groupBits, LogBase &log) {
    DataBuffer in;
    sshPackSb(clientVersion, in);
    sshPackSb(serverVersion, in);
    sshPackBinString(clientKexInit, in);
    sshPackBinString(serverKexInit, in);
    sshPackBinString(serverHostKey, in);
    // Only a group exchange adds the requested size and the received p and g. They sit between the
    // host key and e, which ties the signature to the group actually used.
    if (replyType == 33) {
        sshPackUint32(groupBits, in);
        packMpintSafe(dh.p, in);
        packMpintSafe(dh.g, in);
    }
    packMpintSafe(dh.e, in);
    packMpintSafe(serverPublicF, in);
    packMpintSafe(dh.K, in);
    log.logInfo(kexAlg == 256 ? "Using SHA256 for Exchange Hash" : "Using SHA-1 for Exchange Hash");
    if (log.verbose) {
        LogContextExitor ctx(log, "computeExchangeHash");
        log.logDataUint32("dhReplyMsgType", replyType);
        StringBuffer v;
        v.append("[");
        v.appendSb(serverVersion);
        v.append("]");
        log.logDataSb("serverVersion", v);
    }
    exchangeHash.clear();
    hashFor(kexAlg, in, exchangeHash);
    // The buffer held the shared secret K, so it is wiped and not just released.
    in.secureClear();
}

// Makes the six IVs and keys as HASH(K, H, letter, session id), with one letter from A to F for
// each. The lengths come from the chosen ciphers and MACs, so processKexInit must have run, and
// exchangeHash and sessionId must be set. On failure, fields earlier in the table already hold new
// values, so the caller has to stop.
bool SshTransport::deriveKeys(LogBase &log) {
    DataBuffer kMpint;
    sshPackMpint(dh.K, kMpint);
    struct Item {
        char letter;
        DataBuffer *field;
        uint32_t len;
    };
    const Item items[6] = {
        {'A', &ivClientToServer, cipherIvBytes(newSendCipher)},
        {'B', &ivServerToClient, cipherIvBytes(newRecvCipher)},
        {'C', &keyClientToServer, cipherKeyBytes(newSendCipher)},
        {'D', &keyServerToClient, cipherKeyBytes(newRecvCipher)},
        {'E', &macKeyClientToServer, newSendMac == 1 ? 20u : 16u},
        {'F', &macKeyServerToClient, newRecvMac == 1 ? 20u : 16u},
    };
    for (const Item &it : items) {
        // When one hash is too short, the loop below lengthens it. A 32-byte key under SHA-1
        // starts with 20 bytes, one more round makes 40, and the first 32 are used. This relies on
        // hashFor adding to material: if it replaced the content, the size would stay at 20 and
        // the length check would fail. Two extra rounds allow up to 60 bytes with SHA-1 and 96
        // with SHA-256.
        DataBuffer material, in;
        in.appendDb(kMpint);
        in.appendDb(exchangeHash);
        in.appendChar(static_cast<uint8_t>(it.letter));
        in.appendDb(sessionId);
        hashFor(kexAlg, in, material);
        // K2 = HASH(K, H, K1), K3 = HASH(K, H, K1, K2).
        for (int block = 0; block < 2 && material.getSize() < it.len; ++block) {
            // Each round hashes everything made so far, without the letter or the session id, so
            // the input is rebuilt from K and H.
            in.secureClear();
            in.appendDb(kMpint);
            in.appendDb(exchangeHash);
            in.appendDb(material);
            hashFor(kexAlg, in, material);
        }
        in.secureClear();
        if (material.getSize() < it.len) {
            log.logError("Key derivation produced too few bytes.");
            material.secureClear();
            kMpint.secureClear();
            return false;
        }
        // Wipes the key of the previous exchange before the new one is written into the same
        // buffer.
        it.field->secureClear();
        it.field->append(material.getData(), it.len);
        material.secureClear();
    }
    kMpint.secureClear();
    return true;
}

// ---------------------------------------------------------------------------
// Small messages

bool SshTransport::sendSimple(const char *name, const DataBuffer &payload, ProgressMonitor *pm,
                              LogBase &log) {
    // Gives each small message its own SocketParams around the caller's progress monitor, so
    // callers need not hold one.
    SocketParams sp(pm);
    return sendMessage(name, payload, sp, log);
}

bool SshTransport::sendIgnore(const DataBuffer &data, ProgressMonitor *pm, LogBase &log) {
    if (log.verbose) log.logInfo("Sending IGNORE message.");
    DataBuffer msg;
    // Type 2 is IGNORE, which the receiver must accept and drop. The data goes as a
    // length-prefixed string and may hold any bytes.
    sshPackByte(2, msg);
    sshPackBinString(data, msg);
    if (!sendSimple("IGNORE", msg, pm, log)) {
        log.logError("Error sending IGNORE message");
        return false;
    }
    return true;
}

bool SshTransport::sendServiceRequest(const char *serviceName, ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "sendServiceRequest");
    log.logData("svcName", serviceName);
    DataBuffer msg;
    // Type 5 asks the server to start the named service. A true result means only that the request
    // was sent; the server's answer is not read here.
    sshPackByte(5, msg);
    sshPackString(serviceName, msg);
    if (!sendSimple("SERVICE_REQUEST", msg, pm, log)) {
        log.logError("Error requesting service");
        log.logData("ServiceName", serviceName);
        return false;
    }
    log.logData("SentServiceReq", serviceName);
    return true;
}

bool SshTransport::sendChannelFailure(SshChannelState &channel, ProgressMonitor *pm, LogBase &log) {
    DataBuffer msg;
    sshPackByte(100, msg);
    // The message carries the server's number for the channel, because each side addresses a
    // channel by the number the other side gave it.
    sshPackUint32(channel.serverChannelNum, msg);
    if (!sendSimple("CHANNEL_FAILURE", msg, pm, log)) {
        log.logError("Error sending CHANNEL_FAILURE message");
        return false;
    }
    return true;
}
