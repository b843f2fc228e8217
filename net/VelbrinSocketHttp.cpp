// The HTTP CONNECT tunnel with Basic (RFC 7617) and NTLM proxy logins.
#include <cstring>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/XString.h"
#include "net/ClsHttpProxyClient.h"
#include "net/ClsNtlm.h"
#include "net/SocketParams.h"
#include "net/VelbrinSocket.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/ProgressMonitor.h"
#include "runtime/SystemInfo.h"

namespace {

// The last word of a CONNECT that the proxy refused for its credentials
// (407 after they were sent, or 401): the caller reads it from the log.
void logCredentialsRefused(const char *scheme, int code, LogBase &log) {
    StringBuffer msg;
    if (scheme) {
        msg.append("The HTTP proxy refused the ");
        msg.append(scheme);
        msg.append(" credentials it was given (HTTP ");
    } else {
        msg.append("The HTTP proxy requires credentials and none were sent (HTTP ");
    }
    msg.appendInt(code);
    msg.append(").");
    log.logError(msg.getString());
}


// The most of a non-2xx answer body that is read and dropped.
constexpr uint64_t kMaxDroppedBody = 64ull * 1024 * 1024;
// The most of an answer head: real proxies send a few hundred bytes.
constexpr uint32_t kMaxAnswerHead = 64 * 1024;

// Says which bound ended an answer that the limit cut short.
void logAnswerLimit(const VelbrinSocket::ReadLimit &limit, const char *part, LogBase &log) {
    StringBuffer msg("The HTTP proxy's ");
    msg.append(part);
    if (limit.overLong) {
        msg.append(" is longer than ");
        msg.appendUint(limit.maxBytes);
        msg.append(" bytes: it is not read further.");
    } else if (limit.expired) {
        msg.append(" did not come complete within the read timeout (");
        msg.appendUint(limit.totalMs);
        msg.append(" ms).");
    } else {
        return;
    }
    log.logError(msg.getString());
}

bool hasLineBreakOrNul(const char *s) {
    for (; s && *s; ++s)
        if (*s == '\r' || *s == '\n') return true;
    return false;
}

// ASCII case-insensitive comparison of n bytes.
bool equalsNoCaseN(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = (char)(x + 32);
        if (y >= 'A' && y <= 'Z') y = (char)(y + 32);
        if (x != y) return false;
        if (!x) return true;
    }
    return true;
}

// The status code of an "HTTP/1.x NNN ..." line, or -1.
int statusCode(const StringBuffer &firstLine) {
    const char *p = firstLine.getString();
    if (!equalsNoCaseN(p, "HTTP/1.", 7)) return -1;
    p += 7;
    if (*p < '0' || *p > '9') return -1;
    ++p;
    if (*p != ' ') return -1;
    while (*p == ' ') ++p;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        code = code * 10 + (p[i] - '0');
    }
    if (p[3] != 0 && p[3] != ' ' && p[3] != '\r' && p[3] != '\n') return -1;
    return code;
}

void firstLineOf(const StringBuffer &resp, StringBuffer &line) {
    line.setFromSb(resp);
    line.chopAtFirstChar('\r');
    line.chopAtFirstChar('\n');
}

// One CONNECT request; `authLine` goes before Host (Basic) or after it (NTLM).
void buildRequest(const char *host, uint32_t port, const char *basicLine, const char *ntlmLine,
                  StringBuffer &req) {
    req.clear();
    req.append("CONNECT ");
    req.append(host);
    req.appendChar(':');
    req.appendUint(port);
    req.append(" HTTP/1.1\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n");
    if (basicLine) {
        req.append("Proxy-Authorization: Basic ");
        req.append(basicLine);
        req.append("\r\n");
    }
    req.append("Host: ");
    req.append(host);
    req.append("\r\n");
    if (ntlmLine) {
        req.append("Proxy-Authorization: NTLM ");
        req.append(ntlmLine);
        req.append("\r\n");
    }
    req.append("\r\n");
}

// The request as logged: without the final empty line and line end, and
// with a Basic credential replaced.
void logRequest(const char *tag, const StringBuffer &req, LogBase &log) {
    StringBuffer shown;
    shown.setFromSb(req);
    if (shown.endsWith("\r\n\r\n")) shown.shorten(4);
    const char *b = strstr(shown.getString(), "Proxy-Authorization: Basic ");
    if (b) {
        StringBuffer masked;
        uint32_t start = (uint32_t)(b - shown.getString()) + 27;
        masked.appendN(shown.getString(), start);
        masked.append("***");
        const char *end = strstr(shown.getString() + start, "\r\n");
        if (end) masked.append(end);
        shown.setFromSb(masked);
    }
    log.logDataSb(tag, shown);
}

bool headerValue(const StringBuffer &head, const char *name, StringBuffer &value) {
    value.clear();
    const char *p = head.getString();
    size_t nl = strlen(name);
    while (p && *p) {
        const char *eol = strchr(p, '\n');
        size_t len = eol ? (size_t)(eol - p) : strlen(p);
        if (len > nl && equalsNoCaseN(p, name, nl) && p[nl] == ':') {
            value.appendN(p + nl + 1, (uint32_t)(len - nl - 1));
            value.trimWhitespace();
            return true;
        }
        p = eol ? eol + 1 : nullptr;
    }
    return false;
}

}  // namespace

// The head of one answer, at most kMaxAnswerHead bytes; the limit's clock,
// started here, also bounds the answer's body.
bool VelbrinSocket::readAnswerHead(uint32_t idleTimeoutMs, SocketParams &sp, LogBase &log, DataBuffer &head,
                                   ReadLimit &limit) {
    head.clear();
    limit = ReadLimit(kMaxAnswerHead, idleTimeoutMs);
    if (receiveUntilEmptyLine(head, idleTimeoutMs, log, sp, &limit)) return true;
    logAnswerLimit(limit, "response head", log);
    return false;
}

// Reads and drops the body of an answer whose status is not 2xx, so that the
// next request on the same connection reads the next answer. The body must
// come within the time its head left, and hold at most kMaxDroppedBody bytes
// (chunk lines included).
bool VelbrinSocket::dropAnswerBody(const StringBuffer &head, uint32_t idleTimeoutMs, SocketParams &sp,
                                   LogBase &log, ReadLimit &limit) {
    limit.maxBytes = static_cast<uint32_t>(kMaxDroppedBody);
    limit.used = 0;
    if (head.containsSubstringNoCase("Transfer-Encoding: Chunked")) {
        log.logInfo("Reading chunked HTTP proxy response...");
        DataBuffer body;
        if (readChunkedProxyBody(idleTimeoutMs, sp.progressMonitor, log, body, &limit)) return true;
        logAnswerLimit(limit, "response body", log);
        return false;
    }
    StringBuffer cl;
    if (!headerValue(head, "Content-Length", cl)) return true;
    uint64_t n = 0;
    for (uint32_t i = 0; i < cl.getSize(); ++i) {
        char c = cl.charAt(i);
        if (c < '0' || c > '9') {
            log.logError("Invalid Content-Length in HTTP proxy response.");
            return false;
        }
        n = n * 10 + (uint64_t)(c - '0');
        if (n > kMaxDroppedBody) {
            log.logError("HTTP proxy response body is too large.");
            return false;
        }
    }
    bool saved = sp.progressMonitor ? sp.progressMonitor->suppressPercentDone : false;
    if (sp.progressMonitor) sp.progressMonitor->suppressPercentDone = true;
    bool ok = receiveExactWithin(static_cast<uint32_t>(n), nullptr, idleTimeoutMs, sp, log, limit);
    if (sp.progressMonitor) sp.progressMonitor->suppressPercentDone = saved;
    if (!ok) {
        log.logError("Failed to read HTTP proxy response body.");
        logAnswerLimit(limit, "response body", log);
    }
    return ok;
}

bool VelbrinSocket::readChunkedProxyBody(uint32_t idleTimeoutMs, ProgressMonitor *pm, LogBase &log,
                                         DataBuffer &out, ReadLimit *limit) {
    SocketParams sp(pm);
    bool saved = pm ? pm->suppressPercentDone : false;
    if (pm) pm->suppressPercentDone = true;
    bool result = false;
    for (;;) {
        DataBuffer line;
        if (!receiveUntilCrlf(line, idleTimeoutMs, log, sp, limit)) {
            closeAfterFailure(pm, log);
            log.logError("Failed to get chunked HTTP proxy response (1)");
            break;
        }
        const uint8_t *p = line.getData();
        uint32_t n = line.getSize(), i = 0;
        while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
        uint64_t size = 0;
        uint32_t digits = 0;
        bool tooBig = false;
        for (; i < n; ++i) {
            int d = (p[i] >= '0' && p[i] <= '9')   ? p[i] - '0'
                    : (p[i] >= 'a' && p[i] <= 'f') ? p[i] - 'a' + 10
                    : (p[i] >= 'A' && p[i] <= 'F') ? p[i] - 'A' + 10
                                                   : -1;
            if (d < 0) break;
            size = size * 16 + (uint64_t)d;
            ++digits;
            if (size > kMaxDroppedBody) tooBig = true;
        }
        if (digits == 0) {
            result = true;
            break;
        }
        if (tooBig) {
            closeAfterFailure(pm, log);
            log.logError("Failed to get chunked HTTP proxy response (2)");
            break;
        }
        if (size == 0) {
            DataBuffer last;
            result = receiveUntilCrlf(last, idleTimeoutMs, log, sp, limit);
            break;
        }
        uint32_t got = 0;
        if (!(limit ? receiveExactWithin((uint32_t)size, &out, idleTimeoutMs, sp, log, *limit)
                    : ReadN((uint32_t)size, out, idleTimeoutMs, sp, log, got))) {
            closeAfterFailure(pm, log);
            log.logError("Failed to get chunked HTTP proxy response (2)");
            break;
        }
        DataBuffer crlf;
        if (!(limit ? receiveExactWithin(2, &crlf, idleTimeoutMs, sp, log, *limit)
                    : ReadN(2, crlf, idleTimeoutMs, sp, log, got))) {
            closeAfterFailure(pm, log);
            log.logError("Failed to get chunked HTTP proxy response (3)");
            break;
        }
    }
    if (pm) pm->suppressPercentDone = saved;
    return result;
}

bool VelbrinSocket::httpProxyConnect(bool tls, const char *host, uint32_t port, const char *bindAddr,
                                     uint32_t connectTimeoutMs, uint32_t idleTimeoutMs, SocketParams &sp,
                                     LogBase &log, bool *hostNotFound, uint32_t *failReason,
                                     ClsHttpProxyClient &proxy) {
    LogContextExitor ctx(log, "httpProxyConnect");
    sp.initFlags();
    if (hostNotFound) *hostNotFound = false;
    if (failReason) *failReason = 0;
    StringBuffer proxyHost;
    int32_t proxyPort = 0;
    proxy.getProxyHostAndPort(proxyHost, proxyPort);
    XString x;
    proxy.get_HttpProxyAuthMethod(x);
    StringBuffer authMethod;
    authMethod.setString(x.getUtf8());
    authMethod.trimWhitespace();
    XString user, password, domain;
    proxy.get_HttpProxyUsername(user);
    proxy.get_HttpProxyPassword(password);
    proxy.get_HttpProxyDomain(domain);

    log.logDataSb("proxyHostname", proxyHost);
    log.logDataInt("proxyPort", proxyPort);
    if (authMethod.getSize())
        log.logDataSb("proxyAuthMethod", authMethod);
    else
        log.logInfo("No proxy authentication method specified.");
    if (!user.isEmpty()) log.logDataX("proxyUsername", user);
    if (proxyPort == 0 || proxyHost.getSize() == 0) {
        log.logError("No HTTP proxy hostname and/or port");
        return false;
    }
    if (hasLineBreakOrNul(user.getUtf8()) || hasLineBreakOrNul(domain.getUtf8()) || hasLineBreakOrNul(host)) {
        log.logError("The HTTP proxy username, domain or target host contains a CR or LF character.");
        return false;
    }
    StringBuffer target;
    target.setString(host ? host : "");
    target.trimWhitespace();

    if (authMethod.equalsIgnoreCase("ntlm") && !user.isEmpty()) {
        bool ok = proxyConnectNtlm(proxyHost.getString(), (uint32_t)proxyPort, target.getString(), port,
                                   bindAddr, user.getUtf8(), password.getUtf8(), domain.getUtf8(),
                                   connectTimeoutMs, idleTimeoutMs, hostNotFound, failReason, sp, log);
        password.secureClear();
        return ok;
    }

    for (int attempt = 0;; ++attempt) {
        setBindAddress(bindAddr ? bindAddr : "", 0);
        bool ok = connectSocket(proxyHost.getString(), (uint32_t)proxyPort, connectTimeoutMs, sp, log,
                                hostNotFound);
        if (failReason) *failReason = m_failReason;
        if (!ok) {
            log.logError("Failed to connect to HTTP proxy server.");
            password.secureClear();
            return false;
        }
        StringBuffer basic;
        bool withBasic = authMethod.equalsIgnoreCase("Basic") && !user.isEmpty();
        if (withBasic) {
            StringBuffer cred;
            cred.append(user.getUtf8());
            cred.appendChar(':');
            cred.append(password.getUtf8());
            ContentCoding cc;
            cc.encodeBase64NoCrlf(cred.getString(), cred.getSize(), basic);
            cred.secureClear();
        }
        StringBuffer req;
        buildRequest(target.getString(), port, withBasic ? basic.getString() : nullptr, nullptr, req);
        basic.secureClear();
        logRequest("connectRequest", req, log);
        bool sent = sendString(req, 2048, idleTimeoutMs, log, sp);
        req.secureClear();
        if (!sent) {
            log.logError("Failed to send CONNECT request.");
            password.secureClear();
            return false;
        }
        DataBuffer headDb;
        ReadLimit answer(0, 0);
        if (!readAnswerHead(idleTimeoutMs, sp, log, headDb, answer)) {
            log.logError("Failed to read CONNECT response.");
            password.secureClear();
            return false;
        }
        StringBuffer resp;
        resp.appendDataBuffer(headDb);
        log.logDataSbTrimmed("connectResponseHeader", resp);
        StringBuffer firstLine;
        firstLineOf(resp, firstLine);
        log.logDataSb("firstLine", firstLine);
        int code = statusCode(firstLine);
        if (code != 407) {
            if (code >= 200 && code <= 299) {
                // A 2xx answer has no body; the tunnel starts right after the head.
                password.secureClear();
                return true;
            }
            log.logError("Non-success CONNECT response.");
            log.logDataSb("firstResponseLine", firstLine);
            if (code == 401) logCredentialsRefused(withBasic ? "Basic" : nullptr, code, log);
            password.secureClear();
            return false;
        }
        log.logInfo("Proxy authentication is required.");
        StringBuffer header;
        header.setFromSb(resp);
        const char *end = strstr(header.getString(), "\r\n\r\n");
        if (end) header.shorten(header.getSize() - (uint32_t)(end - header.getString()));
        header.replaceChar('\r', ' ');
        header.replaceChar('\t', ' ');
        header.replaceChar('\n', ' ');
        while (header.replaceAllOccurrences("  ", " ") > 0) {
        }
        log.logDataSb("header", header);
        bool basicOffered = header.containsSubstringNoCase("Proxy-Authenticate: Basic");
        if (basicOffered) log.logInfo("The server supports the Basic proxy authentication method.");
        if (header.containsSubstringNoCase("Proxy-Authenticate: NTLM"))
            log.logInfo("The server supports the NTLM proxy authentication method.");
        if (user.isEmpty()) {
            log.logError("The HTTP proxy requires authentication (407), but no proxy user name is set.");
            password.secureClear();
            return false;
        }
        if (authMethod.equalsIgnoreCase("NTLM") || !basicOffered) break;
        authMethod.setString("Basic");
        if (attempt >= 1) {
            if (withBasic) logCredentialsRefused("Basic", code, log);
            password.secureClear();
            return false;
        }
        log.logInfo("Re-sending with Basic Authorization header...");
    }
    log.logInfo("Re-trying with NTLM proxy authentication...");
    bool ok = proxyConnectNtlm(proxyHost.getString(), (uint32_t)proxyPort, target.getString(), port, bindAddr,
                               user.getUtf8(), password.getUtf8(), domain.getUtf8(), connectTimeoutMs,
                               idleTimeoutMs, hostNotFound, failReason, sp, log);
    password.secureClear();
    return ok;
}

bool VelbrinSocket::proxyConnectNtlm(const char *proxyHost, uint32_t proxyPort, const char *host,
                                     uint32_t port, const char *bindAddr, const char *user,
                                     const char *password, const char *domain, uint32_t connectTimeoutMs,
                                     uint32_t idleTimeoutMs, bool *hostNotFound, uint32_t *failReason,
                                     SocketParams &sp, LogBase &log) {
    LogContextExitor ctx(log, "proxyConnectNtlm");
    sp.initFlags();
    ClsNtlm ntlm;
    XString x;
    x.setFromUtf8(user ? user : "");
    ntlm.put_Username(x);
    x.setFromUtf8(password ? password : "");
    ntlm.put_Password(x);
    x.secureClear();
    x.setFromUtf8(domain ? domain : "");
    ntlm.put_Domain(x);
    StringBuffer computer;
    getComputerName(computer);
    if (computer.getSize()) {
        x.setFromUtf8(computer.getString());
        ntlm.put_Workstation(x);
    }

    closeSocket();
    setBindAddress(bindAddr ? bindAddr : "", 0);
    bool ok = connectSocket(proxyHost, proxyPort, connectTimeoutMs, sp, log, hostNotFound);
    if (failReason) *failReason = m_failReason;
    if (!ok) {
        log.logError("Failed to connect to HTTP proxy server.");
        return false;
    }
    XString type1;
    if (!ntlm.genType1(type1, log)) return false;
    StringBuffer req;
    buildRequest(host, port, nullptr, type1.getUtf8(), req);
    logRequest("ConnectRequest", req, log);
    log.logInfo("Sending CONNECT with NTLM Type1 message to proxy...");
    if (!sendString(req, 2048, idleTimeoutMs, log, sp)) {
        log.logError("Failed to send CONNECT request.");
        return false;
    }
    log.logInfo("Receiving NTLM TYPE2 message from proxy...");
    DataBuffer headDb;
    ReadLimit answer(0, 0);
    if (!readAnswerHead(idleTimeoutMs, sp, log, headDb, answer)) {
        log.logError("Failed to read CONNECT NTLM TYPE1 response.");
        log.logDataUint32("numBytesReceived", headDb.getSize());
        StringBuffer shown;
        shown.appendDataBuffer(headDb);
        log.logDataSb("responseData", shown);
        return false;
    }
    StringBuffer head;
    head.appendDataBuffer(headDb);
    // The 407 carrying the challenge has a body (chunked or Content-Length)
    // on this same connection: it is read before the Type 3 request goes out.
    if (!dropAnswerBody(head, idleTimeoutMs, sp, log, answer)) return false;
    const char *found = strstr(head.getString(), "Proxy-Authenticate: NTLM ");
    if (!found) {
        log.logError("Error response from CONNECT request. (2)");
        log.logDataSb("ConnectResponse", head);
        return false;
    }
    StringBuffer challenge;
    challenge.setString(found + strlen("Proxy-Authenticate: NTLM "));
    challenge.chopAtFirstChar('\r');
    challenge.chopAtFirstChar('\n');
    challenge.trimWhitespace();
    log.logDataSb("NtlmChallenge", challenge);
    XString type2, type3;
    type2.setFromUtf8(challenge.getString());
    if (!ntlm.genType3(type2, type3, log)) {
        log.logError("Failed to generate NTLM Type 3 message.");
        return false;
    }
    buildRequest(host, port, nullptr, type3.getUtf8(), req);
    log.logInfo("Sending CONNECT with NTLM Type3 message to proxy...");
    bool sent = sendString(req, 2048, idleTimeoutMs, log, sp);
    req.secureClear();
    if (!sent) {
        log.logError("Failed to send CONNECT request.");
        return false;
    }
    if (!readAnswerHead(idleTimeoutMs, sp, log, headDb, answer)) {
        log.logError("Failed to read CONNECT response.");
        return false;
    }
    head.clear();
    head.appendDataBuffer(headDb);
    log.logDataSb("Type3Response", head);
    StringBuffer firstLine;
    firstLineOf(head, firstLine);
    int code = statusCode(firstLine);
    if (code >= 200 && code <= 299) return true;
    if (head.containsSubstringNoCase("Transfer-Encoding: Chunked")) {
        log.logInfo("Reading chunked HTTP proxy response...");
        DataBuffer body;
        answer.maxBytes = static_cast<uint32_t>(kMaxDroppedBody);
        answer.used = 0;
        readChunkedProxyBody(idleTimeoutMs, sp.progressMonitor, log, body, &answer);
    }
    log.logError("Non-success CONNECT response.");
    log.logDataSb("firstResponseLine", firstLine);
    if (code == 401 || code == 407) logCredentialsRefused("NTLM", code, log);
    return false;
}
