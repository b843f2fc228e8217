// The SOCKS4 and SOCKS5 (RFC 1928, with the RFC 1929 login) tunnels.
#include <new>

#include "core/DataBuffer.h"
#include "core/XString.h"
#include "net/ClsSocksClient.h"
#include "net/SocketParams.h"
#include "net/VelbrinSocket.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/ProgressMonitor.h"

namespace {

// Reads up to four decimal numbers separated by dots into bytes; returns how
// many were read, or -1 when a number exceeds 255 (it would otherwise be sent
// as its low 8 bits and reach another host).
int readDottedNumbers(const char *text, uint8_t out[4]) {
    int count = 0;
    const char *p = text;
    while (*p && count < 4) {
        if (*p < '0' || *p > '9') break;
        uint32_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (uint32_t)(*p - '0');
            // Checking after each digit also keeps v small: it never passes 2559 (255 * 10 + 9),
            // so a long run of digits cannot wrap around into a valid byte.
            if (v > 255) return -1;
            ++p;
        }
        out[count++] = (uint8_t)v;
        if (*p == '.')
            ++p;
        else
            break;
    }
    return count;
}

// The scan runs over the stored size rather than up to the first NUL, so a NUL in the middle of
// the text is found too.
bool hasLineBreakOrNul(const StringBuffer &sb) {
    for (uint32_t i = 0; i < sb.getSize(); ++i) {
        char c = sb.charAt(i);
        if (c == '\r' || c == '\n' || c == 0) return true;
    }
    return false;
}

void trimTarget(const char *host, StringBuffer &out) {
    out.setString(host ? host : "");
    out.trimWhitespace();
}

void progressTarget(SocketParams &sp, const char *name, const StringBuffer &socksHost, uint32_t port) {
    if (!sp.progressMonitor) return;
    StringBuffer v;
    v.appendSb(socksHost);
    v.appendChar(':');
    v.appendUint(port);
    sp.progressMonitor->progressInfo(name, v.getString());
}

}  // namespace

// Everything that can be checked locally, including the lookup of the target, comes before
// connectSocket, so a bad target costs no connection to the proxy. The exchange is then one
// request and one 8-byte reply. The returns before the connect leave hostNotFound and failReason
// as the caller set them.
bool VelbrinSocket::Socks4Connect(const char *host, uint32_t port, const char *bindAddr,
                                  uint32_t connectTimeoutMs, uint32_t idleTimeoutMs, SocketParams &sp,
                                  LogBase &log, bool *hostNotFound, uint32_t *failReason,
                                  ClsSocksClient &socks) {
    StringBuffer socksHost, socksUser;
    socks.getSocksHostnameAnsi(socksHost);
    socks.getSocksUsernameAnsi(socksUser);
    int32_t socksPort = socks.get_SocksPort();
    {
        // The inner braces end this log context early, so the errors below are logged outside it.
        LogContextExitor ctx(log, "SOCKS4");
        log.logDataSb("socksHostname", socksHost);
        log.logDataInt("socksPort", socksPort);
        log.logDataSb("socksUsername", socksUser);
    }
    progressTarget(sp, "Socks4Connect", socksHost, port);
    if (socksPort == 0 || socksHost.getSize() == 0) {
        log.logError("No SOCKS4 hostname and/or port");
        return false;
    }
    // The request carries the user name as a NUL-terminated field. A NUL inside it would end the
    // field early, and the proxy would take the remaining bytes for something else.
    if (hasLineBreakOrNul(socksUser)) {
        log.logError("The SOCKS username contains a CR, LF or NUL character.");
        return false;
    }

    // The client resolves the target itself.
    StringBuffer target, ipText;
    trimTarget(host, target);
    // 0xFFFFFFFF is the result for text that is no address. Such a target, and an empty one, goes
    // to the DNS lookup, while a literal address skips it.
    if (plat::inetAddr(target.getString()) != 0xFFFFFFFFu && target.getSize()) {
        ipText.setFromSb(target);
    } else {
        XString ip;
        uint32_t address = 0;
        if (!dnsLookup(target.getString(), connectTimeoutMs, sp, log, ip, address)) {
            log.logError("DNS lookup of target hostname failed. (for SOCKS4)");
            log.logDataSb("hostname", target);
            return false;
        }
        // The looked-up address is taken as text, so it passes through the same parse as a literal
        // one. That yields the bytes in sending order without any byte swapping.
        ipText.setString(ip.getUtf8());
    }
    uint8_t addr[4];
    // Anything short of four numbers is refused here, since addr would otherwise be sent with
    // bytes that were never set.
    if (readDottedNumbers(ipText.getString(), addr) != 4) {
        log.logError("Invalid SOCKS4 destination IP address");
        log.logDataSb("ipAddr", ipText);
        return false;
    }

    setBindAddress(bindAddr ? bindAddr : "", 0);
    bool ok =
        connectSocket(socksHost.getString(), (uint32_t)socksPort, connectTimeoutMs, sp, log, hostNotFound);
    // Copied before ok is tested, so the caller gets the reason code on success as well as on
    // failure.
    if (failReason) *failReason = m_failReason;
    if (!ok) {
        log.logError("Failed to connect to SOCKS4 server.");
        log.logDataSb("socksHostname", socksHost);
        log.logDataInt("socksPort", socksPort);
        return false;
    }

    DataBuffer req;
    // The 9 is the eight fixed bytes (version, command, two of port, four of address) plus the
    // closing NUL. A user name of "bob" makes a request of 12 bytes.
    if (!req.ensureBuffer(socksUser.getSize() + 9)) return false;
    req.appendChar(4);
    req.appendChar(1);
    // The port goes high byte first: 443 is 0x01BB and is sent as 0x01, 0xBB.
    req.appendChar((uint8_t)(port >> 8));
    req.appendChar((uint8_t)port);
    req.append(addr, 4);
    req.append(socksUser.getString(), socksUser.getSize());
    req.appendChar(0);
    if (!sendBytes2(req.getData(), req.getSize(), 2048, idleTimeoutMs, log, sp)) {
        log.logError("Failed to send connect request to SOCKS4 server.");
        return false;
    }
    // All eight bytes must be read although just the second one is examined. Bytes left in the
    // stream would be taken for the first data of the tunnel.
    uint8_t reply[8];
    uint32_t got = 0;
    if (!receiveN(reply, 8, idleTimeoutMs, sp, log, got)) {
        log.logError("Failed to receive reply to SOCKS4 connect request.");
        return false;
    }
    // 0x5A (90) is the SOCKS4 code for a granted request; every other value counts as a refusal
    // and is logged.
    if (reply[1] != 0x5A) {
        log.logError("SOCKS4 connect request denied.");
        log.logDataInt("resultCode", reply[1]);
        return false;
    }
    return true;
}

// The phases must run in this order: method offer, login if the server picks it, connect request,
// reply. Unlike SOCKS4, a host name is passed on for the proxy to resolve. Once the password has
// been fetched, each way out of the method wipes the local copy.
bool VelbrinSocket::Socks5Connect(const char *host, uint32_t port, const char *bindAddr,
                                  uint32_t connectTimeoutMs, uint32_t idleTimeoutMs, SocketParams &sp,
                                  LogBase &log, bool *hostNotFound, uint32_t *failReason,
                                  ClsSocksClient &socks) {
    StringBuffer socksHost, socksUser, socksPass;
    socks.getSocksHostnameAnsi(socksHost);
    socks.getSocksUsernameAnsi(socksUser);
    int32_t socksPort = socks.get_SocksPort();
    if (socksPort == 0 || socksHost.getSize() == 0) {
        log.logError("No SOCKS5 hostname and/or port");
        return false;
    }
    progressTarget(sp, "Socks5Connect", socksHost, port);
    {
        LogContextExitor ctx(log, "SOCKS5");
        log.logDataSb("socksHostname", socksHost);
        log.logDataInt("socksPort", socksPort);
        log.logDataSb("socksUsername", socksUser);
    }
    StringBuffer target;
    trimTarget(host, target);
    if (target.getSize() == 0) {
        log.logError("No target hostname for SOCKS5 connection.");
        return false;
    }
    // One character other than a digit or a dot makes the target a name. "10.0.0" stays an address
    // and is refused for having three numbers, instead of being sent as a name.
    bool isIpv4 = true;
    for (uint32_t i = 0; i < target.getSize(); ++i) {
        char c = target.charAt(i);
        if (!((c >= '0' && c <= '9') || c == '.')) isIpv4 = false;
    }
    uint8_t addr[4];
    if (isIpv4) {
        if (readDottedNumbers(target.getString(), addr) != 4) {
            log.logError("Invalid SOCKS5 destination IP address");
            log.logDataSb("ipAddress3", target);
            return false;
        }
    } else if (target.getSize() > 255) {
        // One length byte carries the name; a longer one cannot be sent.
        log.logError("SOCKS5 target hostname is longer than 255 bytes.");
        return false;
    }
    if (hasLineBreakOrNul(socksUser)) {
        log.logError("The SOCKS username contains a CR, LF or NUL character.");
        return false;
    }
    // The password is fetched after the other checks, so the returns above have no copy to wipe.
    socks.getSocksPasswordAnsi(socksPass);
    // Each length travels in one byte. A length of 256 would be cut to 0 by the casts below, and
    // the server would misread the rest of the message.
    if (socksUser.getSize() > 255 || socksPass.getSize() > 255) {
        log.logError("SOCKS5 username or password is longer than 255 bytes.");
        socksPass.secureClear();
        return false;
    }

    setBindAddress(bindAddr ? bindAddr : "", 0);
    bool ok =
        connectSocket(socksHost.getString(), (uint32_t)socksPort, connectTimeoutMs, sp, log, hostNotFound);
    if (failReason) *failReason = m_failReason;
    if (!ok) {
        log.logError("Failed to connect to SOCKS5 server.");
        log.logDataSb("socksHostname", socksHost);
        log.logDataInt("socksPort", socksPort);
        socksPass.secureClear();
        return false;
    }

    // From here on every failure shuts the proxy connection down.
    auto fail = [&](const char *msg) {
        // A null msg means that the call site has already logged the details. The result is always
        // false, which lets callers write "return fail(...)".
        if (msg) log.logError(msg);
        socksPass.secureClear();
        closeAfterFailure(sp.progressMonitor, log);
        return false;
    };
    // The largest read into this buffer is a domain name, whose one-byte length is at most 255, so
    // it always fits.
    uint8_t buf[256];
    uint32_t got = 0;
    // The login is offered when both name and password are present. The offer 5, 2, 0, 2 means
    // version 5, two methods, no authentication (0) and username/password (2).
    if (socksUser.getSize() && socksPass.getSize()) {
        static const uint8_t kOffer[] = {5, 2, 0, 2};
        if (!sendBytes2(kOffer, 4, 2048, idleTimeoutMs, log, sp))
            return fail("Failed to send version identifier to SOCKS5 server.");
    } else {
        log.logInfo("No SOCKS5 username and/or password, requesting No-Authentication...");
        static const uint8_t kOffer[] = {5, 1, 0};
        if (!sendBytes2(kOffer, 3, 2048, idleTimeoutMs, log, sp))
            return fail("Failed to send version identifier to SOCKS5 server.");
    }
    if (!receiveN(buf, 2, idleTimeoutMs, sp, log, got))
        return fail("Failed to receive method-select reply from SOCKS5 server.");
    uint8_t method = buf[1];
    if (method == 0x00) {
        log.logInfo("SOCKS5 server is allowing no authentication.");
    } else if (method == 0x02) {
        log.logInfo("SOCKS5 server selected username/password authentication.");
        // A server can select the login even when it was not offered. These checks stop there
        // rather than send an empty field.
        if (socksUser.getSize() == 0) return fail("SOCKS5 username is empty.");
        if (socksPass.getSize() == 0) return fail("SOCKS5 password is empty.");
        // This message has its own version number, 1, not 5. User "bob" with password "xy" gives
        // 1, 3, b, o, b, 2, x, y.
        DataBuffer sub;
        sub.appendChar(1);
        sub.appendChar((uint8_t)socksUser.getSize());
        sub.append(socksUser.getString(), socksUser.getSize());
        sub.appendChar((uint8_t)socksPass.getSize());
        sub.append(socksPass.getString(), socksPass.getSize());
        bool sent = sendBytes2(sub.getData(), sub.getSize(), 2048, idleTimeoutMs, log, sp);
        // Wiped before the send result is looked at, so the buffer with the password is cleared on
        // both paths.
        sub.secureClear();
        if (!sent) return fail("Failed to send username/password to SOCKS5 server.");
        if (!receiveN(buf, 2, idleTimeoutMs, sp, log, got))
            return fail("Failed to receive username/password reply from SOCKS5 server.");
        if (buf[1] != 0) {
            log.logError("SOCKS5 server rejected username/password");
            log.logDataSb("username", socksUser);
            return fail(nullptr);
        }
    } else {
        // This also covers 0xFF, the reply of a server that accepts none of the offered methods.
        log.logError("No acceptable SOCKS5 methods");
        log.logDataInt("method", method);
        return fail(nullptr);
    }
    // The success path has no other wipe, and the password is not needed after the login.
    socksPass.secureClear();

    DataBuffer req;
    // The request starts with version 5, command 1 (connect) and a reserved 0. The address type
    // follows: 1 with four bytes, or 3 with a length byte and the name without a NUL, so
    // "example.org" is sent as 3, 11 and its eleven characters.
    req.appendChar(5);
    req.appendChar(1);
    req.appendChar(0);
    if (isIpv4) {
        req.appendChar(1);
        req.append(addr, 4);
    } else {
        req.appendChar(3);
        req.appendChar((uint8_t)target.getSize());
        req.append(target.getString(), target.getSize());
    }
    req.appendChar((uint8_t)(port >> 8));
    req.appendChar((uint8_t)port);
    if (!sendBytes2(req.getData(), req.getSize(), 2048, idleTimeoutMs, log, sp))
        return fail("Failed to send connection request to SOCKS5 server.");
    // The reply is read in pieces because its length depends on the fourth byte, the address type.
    // The second byte is the status, and 0 means the tunnel is open.
    if (!receiveN(buf, 4, idleTimeoutMs, sp, log, got))
        return fail("Failed to receive response from SOCKS5 server..");
    if (buf[1] != 0) {
        log.logError("SOCKS5 server rejected connection request");
        log.logDataInt("status", buf[1]);
        return fail(nullptr);
    }
    // The bound address is not used, but it has to be taken off the stream, or its bytes would
    // appear as the first data from the target.
    switch (buf[3]) {
        case 3: {
            if (!receiveN(buf, 1, idleTimeoutMs, sp, log, got))
                return fail("Failed to receive domain name length from SOCKS5 server.");
            uint32_t len = buf[0];
            log.logDataUint32("domainNameLen", len);
            if (len && !receiveN(buf, len, idleTimeoutMs, sp, log, got))
                return fail("Failed to receive domain name from SOCKS5 server.");
            break;
        }
        case 1:
            if (!receiveN(buf, 4, idleTimeoutMs, sp, log, got))
                return fail("Failed to receive IPv4 address from SOCKS5 server.");
            break;
        case 4:
            // The proxy has opened the tunnel; its IPv6 bound address is read
            // and dropped like the other forms.
            if (!receiveN(buf, 16, idleTimeoutMs, sp, log, got))
                return fail("Failed to receive IPv6 address from SOCKS5 server.");
            break;
        default:
            return fail("Invalid response from SOCKS5 server");
    }
    // The two port bytes end the reply; whatever arrives after them belongs to the tunnel.
    if (!receiveN(buf, 2, idleTimeoutMs, sp, log, got))
        return fail("Failed to receive port reply from SOCKS5 server.");
    return true;
}
