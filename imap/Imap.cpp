#include "imap/Imap.h"

#include <cstring>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "imap/ImapResultSet.h"
#include "net/SocketParams.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"
#include "runtime/ProgressMonitor.h"

Imap::Imap()
    : sslProtocol(0),
      autoDownloadAttachments(true),
      connectTimeoutMs(30000),
      sendChunkSize(32767),
      m_keepSessionLog(false),
      m_soSndBuf(0),
      m_soRcvBuf(0),
      m_numMessages(0),
      m_liveMessages(0),
      m_expunges(0),
      m_ssl(false),
      m_startTls(false),
      m_selectedReadOnly(false),
      m_peekMode(false),
      m_serverCertVerified(false),
      m_loginDisabled(false) {
    std::memcpy(m_tag, "aaaa", 5);
    m_connection.setIdleTimeoutMs(60000);
}

Imap::~Imap() {}

// ---------------------------------------------------------------- tags

void Imap::nextTag(StringBuffer &out) {
    // An odometer over four letters: the last one turns fastest.
    for (int i = 3; i >= 0; --i) {
        if (m_tag[i] < 'z') {
            ++m_tag[i];
            break;
        }
        m_tag[i] = 'a';
    }
    out.clear();
    out.appendN(m_tag, 4);
}

void Imap::setTagForTest(const char *four) {
    if (four && std::strlen(four) == 4) std::memcpy(m_tag, four, 4);
}

// ---------------------------------------------------------------- properties

void Imap::setSoSndBuf(uint32_t size, LogBase &log) {
    m_soSndBuf = size;
    if (size) m_connection.setSoSndBuf(size, log);
}

void Imap::setSoRcvBuf(uint32_t size, LogBase &log) {
    m_soRcvBuf = size;
    if (size) m_connection.setSoRcvBuf(size, log);
}

void Imap::setClientIpAddress(const char *text) {
    StringBuffer ip(text ? text : "");
    ip.trimWhitespace();
    ip.replaceFirstOccurrence("http://", "");
    ip.removeCharOccurrences('/');
    {
        CritSecExitor texts(m_textLock);
        m_clientIpAddress.setFromSb(ip);
    }
    // The connection keeps its own copy and hands it to its transports at
    // the next connect; port 0 lets the system choose the local port.
    m_connection.setBindAddress(ip.getString(), 0);
}

// ---------------------------------------------------------------- session log

void Imap::trimSessionLog() {
    uint32_t n = m_sessionLog.getSize();
    if (n > kSessionLogMax) m_sessionLog.removeChunk(0, n - kSessionLogKeep);
}

namespace {

// Appends one marked block: a line break when the text so far does not end
// with one, the marker line, then the text as it is.
void appendBlock(StringBuffer &log, const char *marker, const char *text) {
    if (log.lastChar() != '\n') log.append("\r\n");
    log.append(marker);
    if (text) log.append(text);
}

}  // namespace

void Imap::sessionLogRequest(const char *text) {
    if (!m_keepSessionLog) return;
    CritSecExitor texts(m_textLock);
    appendBlock(m_sessionLog, "----IMAP REQUEST----\r\n", text);
    trimSessionLog();
}

void Imap::sessionLogResponseHeader() {
    if (!m_keepSessionLog) return;
    CritSecExitor texts(m_textLock);
    appendBlock(m_sessionLog, "----IMAP RESPONSE----\r\n", nullptr);
    trimSessionLog();
}

void Imap::sessionLogInfo(const char *text) {
    if (!m_keepSessionLog) return;
    CritSecExitor texts(m_textLock);
    appendBlock(m_sessionLog, "----INFO----\r\n", text);
    trimSessionLog();
}

void Imap::sessionLogError(const char *text) {
    if (!m_keepSessionLog) return;
    CritSecExitor texts(m_textLock);
    appendBlock(m_sessionLog, "----ERROR----\r\n", text);
    trimSessionLog();
}

void Imap::sessionLogAppend(const char *text) {
    if (!m_keepSessionLog) return;
    CritSecExitor texts(m_textLock);
    m_sessionLog.append(text);
    trimSessionLog();
}

void Imap::sessionLogAppendN(const char *text, uint32_t n) {
    if (!m_keepSessionLog) return;
    CritSecExitor texts(m_textLock);
    m_sessionLog.appendN(text, n);
    trimSessionLog();
}

// ---------------------------------------------------------------- sending

bool Imap::sendRaw(const uint8_t *bytes, uint32_t n, LogBase &log, ProgressMonitor *pm) {
    SocketParams sp(pm);
    if (m_connection.sendBytes2(bytes, n, sendChunkSize, m_connection.getIdleTimeoutMs(), log, sp))
        return true;
    sessionLogError("Failed to send to IMAP server.");
    closeQuietly();
    return false;
}

bool Imap::sendCommand(const StringBuffer &cmd, LogBase &log, ProgressMonitor *pm) {
    return sendRaw(reinterpret_cast<const uint8_t *>(cmd.getString()), cmd.getSize(), log, pm);
}

bool Imap::sendCommandBytes(const DataBuffer &cmd, LogBase &log, ProgressMonitor *pm) {
    return sendRaw(cmd.getData(), cmd.getSize(), log, pm);
}

void Imap::reportSent(const char *text, LogBase &log, ProgressMonitor *pm) {
    if (pm) pm->progressInfo("ImapCmdSent", text);
    if (log.verbose) log.logDataStrTrimmed("ImapCmdSent", text);
}

void Imap::recordResponseLine(const StringBuffer &line, LogBase &log, ProgressMonitor *pm) {
    sessionLogAppend(line.getString());
    if (pm) pm->progressInfo("ImapCmdResp", line.getString());
    if (log.verbose) log.logDataSbTrimmed("ImapCmdResp", line);
}

// ---------------------------------------------------------------- connect, close, logout

bool Imap::connectToImapServer(const char *host, uint32_t port, StringBuffer &greeting,
                               SslClientCerts *clientCerts, ClsSocksClient *socks,
                               ClsHttpProxyClient *httpProxy, LogBase &log, ProgressMonitor *pm) {
    SocketParams sp(pm);
    setMailboxSize(0);
    m_serverCertVerified = false;
    m_loginDisabled = false;
    if (port == 0) port = 143;
    log.logData("hostname", host ? host : "");
    log.logDataUint32("port", port);
    if (m_keepSessionLog) {
        StringBuffer note("Connecting to IMAP server at ");
        note.append(host ? host : "");
        note.appendChar(':');
        note.appendUint(port);
        sessionLogInfo(note.getString());
    }

    bool hostNotFound = false;
    uint32_t failReason = 0;
    if (!m_connection.connect(host ? host : "", port, m_ssl, sslProtocol, connectTimeoutMs, sp, log,
                              &hostNotFound, &failReason, clientCerts, socks, httpProxy)) {
        sessionLogError("Connect Failed.");
        log.logDataUint32("failReason", failReason);
        // A TLS handshake that failed or timed out leaves its TCP connection
        // open below: a failed connect leaves nothing open.
        closeQuietly();
        return false;
    }
    m_connection.setTcpNoDelay(true, log);
    if (m_soRcvBuf) m_connection.setSoRcvBuf(m_soRcvBuf, log);
    if (m_soSndBuf) m_connection.setSoSndBuf(m_soSndBuf, log);
    m_connection.logSocketOptions(log);
    sessionLogResponseHeader();
    m_connection.logConnectionType(log);

    if (!getImapResponseLine(greeting, log, pm)) {
        log.logError("Failed to get greeting.");
        sessionLogError("Connect Failed (3)");
        return false;
    }
    recordResponseLine(greeting, log, pm);
    noteUntagged(greeting, log);
    m_serverCertVerified = m_connection.isServerCertVerified();
    if (!m_startTls) return true;

    ImapResultSet rs;
    bool collected = sendSimpleCommand("STARTTLS", rs, log, pm);
    StringBuffer response;
    rs.joinResponseLines(response);
    response.trimWhitespace();
    log.logDataSb("startTlsResponse", response);
    if (!collected || !rs.isOK(log)) {
        // The caller asked for TLS: a connection without it is not left open.
        closeQuietly();
        return false;
    }

    // Bytes that arrived after the tagged OK were sent before the TLS
    // handshake, so nothing protects them: a party in the middle may have
    // put them there to be read later as if they had come through TLS.
    if (m_connection.rcvBufferSize() > 0) {
        log.logError("Unexpected bytes after the STARTTLS response; TLS is not started.");
        log.logDataUint32("numUnexpectedBytes", m_connection.rcvBufferSize());
        sessionLogError("Unexpected bytes after the STARTTLS response.");
        closeQuietly();
        return false;
    }
    log.logDataUint32("SslProtocol", sslProtocol);
    bool secured;
    {
        LogContextExitor ctx(log, "ConvertToTls_8");
        secured =
            m_connection.convertToTls(sslProtocol, m_connection.getIdleTimeoutMs(), sp, log, clientCerts);
    }
    m_serverCertVerified = m_connection.isServerCertVerified();
    // What was announced before TLS does not hold inside it (RFC 3501,
    // section 6.2.1).
    m_loginDisabled = false;
    if (!secured) closeQuietly();
    return secured;
}

// Every close of the connection comes here: the verified flag speaks of the
// open connection, so it goes with it, whichever way the connection ends.
void Imap::closeConnection(bool closeNotify, uint32_t waitMs, ProgressMonitor *pm) {
    m_serverCertVerified = false;
    LogNull quiet;
    m_connection.sockClose(true, closeNotify, waitMs, quiet, pm);
}

void Imap::disconnectIfConnected(ProgressMonitor *pm) {
    sessionLogInfo("Disconnecting if already connected.");
    closeConnection(true, m_connection.getIdleTimeoutMs(), pm);
}

void Imap::disconnect(ProgressMonitor *pm) {
    setMailboxSize(0);
    sessionLogInfo("Disconnecting...");
    closeConnection(true, m_connection.getIdleTimeoutMs(), pm);
}

uint32_t Imap::courtesyCloseMs() const {
    uint32_t idle = m_connection.getIdleTimeoutMs();
    return idle != 0 && idle < kCourtesyCloseMs ? idle : kCourtesyCloseMs;
}

void Imap::closeQuietly() {
    closeConnection(false, courtesyCloseMs(), nullptr);
}

void Imap::closeAfterAbort() {
    setMailboxSize(0);
    sessionLogInfo("Disconnecting...");
    // The session's end, as a disconnect: a TLS session ends with its
    // close_notify; the waits for the server's answers stay short.
    closeConnection(true, courtesyCloseMs(), nullptr);
}

void Imap::closeAfterFailure(ProgressMonitor *pm) {
    if (pm && pm->get_Aborted())
        closeAfterAbort();
    else
        closeQuietly();
}

bool Imap::isConnected(LogBase &log) {
    if (m_connection.isConnected(log)) return true;
    // The server or the network ended it: no verified connection is left.
    m_serverCertVerified = false;
    return false;
}

bool Imap::logout(StringBuffer &line, LogBase &log, ProgressMonitor *pm) {
    setMailboxSize(0);
    sessionLogInfo("Logout...");
    StringBuffer cmd;
    nextTag(cmd);
    cmd.append(" LOGOUT\r\n");
    LogNull quiet;
    SocketParams sp(pm);
    if (!m_connection.sendBytes2(reinterpret_cast<const uint8_t *>(cmd.getString()), cmd.getSize(),
                                 sendChunkSize, m_connection.getIdleTimeoutMs(), quiet, sp)) {
        // The details of the send stay out of the log; the failure and its
        // outcome do not, so the caller can tell why LOGOUT failed.
        log.logError("Failed to send the LOGOUT command.");
        sp.logSocketResults("logout", log);
        closeQuietly();
        return false;
    }
    sessionLogResponseHeader();
    // A failed read logs its outcome (closed, timed out) under the reader's tag.
    if (!getImapResponseLine(line, log, pm)) {
        log.logError("Failed to get the response to LOGOUT.");
        return false;
    }
    sessionLogAppend(line.getString());
    if (pm) pm->progressInfo("ImapCmdResp", line.getString());
    return true;
}

bool Imap::readMessageCount(const char *&p, uint32_t &value) {
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v <= kMaxMessageCount) v = v * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (v > kMaxMessageCount) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

void Imap::logCountOutOfRange(const StringBuffer &line, LogBase &log) {
    log.logError("Message count out of range; the EXISTS response is ignored.");
    log.logDataSbTrimmed("existsResponse", line);
}

void Imap::parseExists(const ExtPtrArray &lines, LogBase &log) {
    for (int32_t i = 0; i < lines.getSize(); ++i) {
        StringBuffer *sb = lines.sbAt(i);
        if (!sb || sb->getSize() == 0) continue;
        if (sb->charAt(0) != '*' || !sb->containsSubstring("EXISTS")) continue;
        StringBuffer trimmed;
        trimmed.setFromSb(*sb);
        trimmed.trimWhitespace();
        if (!trimmed.endsWith("EXISTS")) continue;
        const char *p = sb->getString() + 2;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p < '0' || *p > '9') continue;
        uint32_t v = 0;
        if (readMessageCount(p, v))
            setMailboxSize(v);
        else
            logCountOutOfRange(*sb, log);
    }
}
