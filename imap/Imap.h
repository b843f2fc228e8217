// The protocol side of one IMAP client: the one connection to the server,
// the command tags, command lines, response collection (literal-aware), the
// session log, the login exchanges and the commands that carry no message
// bodies. The API object embeds exactly one engine; result sets, logs and
// progress monitors are supplied per call.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/CritSecExitor.h"
#include "core/StringBuffer.h"
#include "core/VelbrinCritSec.h"
#include "net/PackageExchange3.h"
#include "net/Socket2.h"

class Certificate;
class ClsHttpProxyClient;
class ClsSocksClient;
class DataBuffer;
class ExtPtrArray;
class ImapMsgSummary;
class ImapResultSet;
class LogBase;
class ProgressMonitor;
class SocketParams;
class SslClientCerts;
class XString;

class Imap : public PackageExchange3 {
public:
    // Bounds on what a server can make the engine hold: one response line,
    // and one literal ({n}); larger ones end the read with a clean failure.
    static constexpr uint32_t kMaxLineBytes = 32u * 1024u * 1024u;
    static constexpr uint64_t kMaxLiteralBytes = 1024ull * 1024ull * 1024ull;
    // The most one socket read asks for while a line, or a literal, is read.
    static constexpr uint32_t kLineReadBytes = 65536;
    static constexpr uint32_t kLiteralReadBytes = 262144;
    // The session log is cut back to its last kSessionLogKeep bytes whenever
    // it grows beyond kSessionLogMax.
    static constexpr uint32_t kSessionLogMax = 25000000;
    static constexpr uint32_t kSessionLogKeep = 20000000;
    // Sequence numbers are signed 32-bit values: no mailbox holds more
    // messages than the largest of them.
    static constexpr uint32_t kMaxMessageCount = 0x7FFFFFFF;
    // A close after a failure or an abort waits this long at most for the
    // server's FIN: a stalled server must not hold the failed call for
    // another read timeout, nor an aborted one at all.
    static constexpr uint32_t kCourtesyCloseMs = VelbrinSocket::kFailureCloseMs;

    Imap();
    ~Imap() override;
    Imap(const Imap &) = delete;
    Imap &operator=(const Imap &) = delete;

    // ---- connection and session ----
    bool connectToImapServer(const char *host, uint32_t port, StringBuffer &greeting,
                             SslClientCerts *clientCerts, ClsSocksClient *socks,
                             ClsHttpProxyClient *httpProxy, LogBase &log, ProgressMonitor *pm);
    void disconnectIfConnected(ProgressMonitor *pm);
    void disconnect(ProgressMonitor *pm);
    // Closes the connection after a failure (the stream is out of step or
    // gone), waiting only briefly for the server's FIN.
    void closeQuietly();
    // The close after an abort: a disconnect of the session (close_notify
    // sent on TLS), with the same brief waits.
    void closeAfterAbort();
    // The close after a literal whose pieces the caller's abort ended: the
    // abort close then, else the quiet one.
    void closeAfterFailure(ProgressMonitor *pm);
    bool isConnected(LogBase &log);
    bool logout(StringBuffer &line, LogBase &log, ProgressMonitor *pm);
    void nextTag(StringBuffer &out);
    bool sendCommand(const StringBuffer &cmd, LogBase &log, ProgressMonitor *pm);
    bool sendCommandBytes(const DataBuffer &cmd, LogBase &log, ProgressMonitor *pm);
    // The last EXISTS count of the lines becomes the message count; a count
    // beyond what a sequence number can be is logged and ignored.
    void parseExists(const ExtPtrArray &lines, LogBase &log);
    // An untagged "* n EXISTS" or "* n EXPUNGE" line, wherever it is read
    // (the fetch readers' own loops included), moves the live message count.
    void noteMailboxSize(const StringBuffer &line, LogBase &log);
    // Which of the two such lines `line` is, and its number n; `inRange`
    // false (n 0) when the number is larger than a message count may be.
    enum class SizeLine { None, Exists, Expunge };
    static SizeLine readSizeLine(const StringBuffer &line, uint32_t &n, bool &inRange);
    // What every untagged line read tells the engine: the live message count
    // (above) and the capabilities the server announces.
    void noteUntagged(const StringBuffer &line, LogBase &log);
    // The capability names a response line announces, by the grammar of RFC
    // 3501: the data of "* CAPABILITY ...", or the CAPABILITY response code
    // of an untagged status response ("* OK [CAPABILITY ...] ...", the
    // greeting's among them). False when the line announces none; else
    // `loginDisabled` tells whether LOGINDISABLED is among the names.
    static bool announcedCapabilities(const StringBuffer &line, bool &loginDisabled);
    uint32_t getIdleTimeoutMs() const { return m_connection.getIdleTimeoutMs(); }

    // ---- properties ----
    // Numbers and flags are atomics and the texts are copied under a lock of
    // their own that is held only while a text is copied, never across a
    // network wait: a property read from another thread does not wait for
    // the command under way.
    void setKeepSessionLog(bool on) { m_keepSessionLog = on; }
    bool getKeepSessionLog() const { return m_keepSessionLog; }
    void getSessionLog(StringBuffer &out) const { copyText(m_sessionLog, out); }
    void clearSessionLog() {
        CritSecExitor texts(m_textLock);
        m_sessionLog.clearAndFree();
    }
    void getLastCommand(StringBuffer &out) const { copyText(m_lastCommand, out); }
    void getLastIntermediateResponse(StringBuffer &out) const { copyText(m_lastIntermediateResponse, out); }
    void getLastAppendedMime(StringBuffer &out) const { copyText(m_lastAppendedMime, out); }
    void setSsl(bool on) { m_ssl = on; }
    bool getSsl() const { return m_ssl; }
    void setStartTls(bool on) { m_startTls = on; }
    bool getStartTls() const { return m_startTls; }
    // The EXISTS count of the last SELECT or EXAMINE (the property).
    uint32_t getNumMessages() const { return m_numMessages; }
    // The mailbox's size as the server reports it now: the EXISTS count of
    // the last SELECT or EXAMINE moved by every later EXISTS and EXPUNGE.
    // Sequence ranges are cut at it.
    uint32_t getLiveMessageCount() const { return m_liveMessages; }
    // How many EXPUNGE responses the engine has read: a change tells that
    // sequence numbers learnt before it may now name other messages.
    uint32_t getExpungeCount() const { return m_expunges; }
    void setPeekMode(bool on) { m_peekMode = m_selectedReadOnly ? true : on; }
    bool getPeekMode() const { return m_peekMode; }
    bool isSelectedReadOnly() const { return m_selectedReadOnly; }
    void setReadTimeout(uint32_t seconds) { m_connection.setIdleTimeoutMs(seconds * 1000u); }
    void setReadTimeoutMs(uint32_t ms) { m_connection.setIdleTimeoutMs(ms); }
    uint32_t getReadTimeout() const { return m_connection.getIdleTimeoutMs() / 1000u; }
    void setSoSndBuf(uint32_t size, LogBase &log);
    void setSoRcvBuf(uint32_t size, LogBase &log);
    uint32_t getSoSndBuf() const { return m_soSndBuf; }
    uint32_t getSoRcvBuf() const { return m_soRcvBuf; }
    void setClientIpAddress(const char *text);
    void getClientIpAddress(StringBuffer &out) const { copyText(m_clientIpAddress, out); }
    Certificate *getServerCert() { return m_connection.getServerCert(); }
    // The SSH tunnel the next connect goes through (its own connection uses
    // the given proxies and this engine's connect timeout).
    bool sshTunnel(XString &host, uint32_t port, ClsSocksClient *socks, ClsHttpProxyClient *httpProxy,
                   LogBase &log, ProgressMonitor *pm) {
        return m_connection.sshTunnel(host, port, socks, httpProxy, connectTimeoutMs, log, pm);
    }
    // Ends the tunnel setting: the next connect goes straight to the server
    // (or through the proxy set) again.
    void removeSshTunnel() { m_connection.removeSshTunnel(); }
    void setSshExpectedHostKey(const char *fingerprint) { m_connection.setSshExpectedHostKey(fingerprint); }
    void getSshHostKeyFingerprint(StringBuffer &out) const { m_connection.getSshHostKeyFingerprint(out); }
    bool sshAuthenticatePw(XString &login, XString &password, LogBase &log, ProgressMonitor *pm) {
        return m_connection.sshAuthenticatePw(login, password, log, pm);
    }
    bool sshAuthenticatePk(XString &login, ClsSshKey &key, LogBase &log, ProgressMonitor *pm) {
        return m_connection.sshAuthenticatePk(login, key, log, pm);
    }
    // Whether the current connection's TLS server certificate was verified,
    // as found when it was made (false once it is closed by the engine).
    bool isServerCertVerified() const { return m_serverCertVerified; }
    const char *getTag() const { return m_tag; }
    void setTagForTest(const char *four);
    // Test seam: bytes the readers take as if the server had sent them.
    void injectReceivedForTest(const uint8_t *bytes, uint32_t n) { m_connection.addToRcvBuffer(bytes, n); }

    // Written directly by the API object.
    std::atomic<uint32_t> sslProtocol;
    std::atomic<bool> autoDownloadAttachments;
    std::atomic<uint32_t> connectTimeoutMs;
    std::atomic<uint32_t> sendChunkSize;

    // ---- response collection ----
    bool getImapResponseLine(StringBuffer &line, LogBase &log, ProgressMonitor *pm);
    bool getCompleteResponse(const char *tag, ExtPtrArray &lines, LogBase &log, ProgressMonitor *pm);
    bool getCompleteResponse2(const char *tag, ExtPtrArray &lines, LogBase &log, ProgressMonitor *pm);
    bool getPartialResponse(const char *tagSpace, const char *stopText, StringBuffer &accumulated,
                            bool &finalLineReached, bool &statusOk, ProgressMonitor *pm, LogBase &log);
    bool receiveLiteral(uint64_t n, DataBuffer &out, ProgressMonitor *pm, LogBase &log);
    // receiveLiteral in two steps, for a literal taken in slices: the empty
    // buffer with its room (refusing a count no literal may have), then the
    // next n bytes of the literal appended to it.
    bool startLiteral(uint64_t n, DataBuffer &out, LogBase &log);
    bool appendLiteral(uint32_t n, DataBuffer &out, ProgressMonitor *pm, LogBase &log);
    // A line that holds a NUL byte cannot be read as text: the readers
    // refuse its response with skipResponseAfterNul, which logs the error,
    // reads on to the tagged line of the command under way (literals by
    // their counts) and returns false. `afterLiteral`: the line is the rest
    // of a line whose literal came before it, so it cannot be the tagged one.
    static bool holdsNul(const StringBuffer &line);
    bool skipResponseAfterNul(const StringBuffer &line, LogBase &log, ProgressMonitor *pm,
                              bool afterLiteral = false);

    // ---- session log ----
    void sessionLogRequest(const char *text);
    void sessionLogResponseHeader();
    void sessionLogInfo(const char *text);
    void sessionLogError(const char *text);
    void sessionLogAppend(const char *text);
    void sessionLogAppendN(const char *text, uint32_t n);
    void trimSessionLog();

    // ---- logins ----
    bool login(XString &user, XString &password, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm);
    bool authenticatePlain(XString &authzId, XString &login, XString &password, ImapResultSet &rs,
                           LogBase &log, ProgressMonitor *pm);
    bool authenticateCramMd5(XString &user, XString &password, StringBuffer &response, LogBase &log,
                             ProgressMonitor *pm);
    bool authenticateNtlm(XString &user, XString &password, XString &domain, StringBuffer &response,
                          LogBase &log, ProgressMonitor *pm);
    // NTLM through the security-package interface with the given (or the
    // current logon's) credentials; `packageMissing` tells the caller to fall
    // back to LOGIN. The package's tokens travel through the two callbacks.
    bool authenticateNtlmSspi(const char *user, const char *password, const char *domain,
                              StringBuffer &response, LogBase &log, ProgressMonitor *pm,
                              bool &packageMissing);
    bool exchangePackage(DataBuffer &received, DataBuffer &toSend, void *opaque, SocketParams &sp,
                         LogBase &log) override;
    bool sendFinal(DataBuffer &lastToken, void *opaque, SocketParams &sp, LogBase &log) override;

    // ---- mailbox and message commands ----
    bool selectOrExamine(const char *mailbox, bool examine, ImapResultSet &rs, bool &responseComplete,
                         LogBase &log, ProgressMonitor *pm);
    bool listMailboxes(bool subscribedOnly, const char *reference, const char *pattern, ImapResultSet &rs,
                       LogBase &log, ProgressMonitor *pm);
    bool sendSimpleCommand(const char *verb, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm);
    bool createMailbox(const char *mailbox, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm);
    bool deleteMailbox(const char *mailbox, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm);
    bool subscribe(const char *mailbox, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm);
    bool unsubscribe(const char *mailbox, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm);
    bool renameMailbox(const char *oldName, const char *newName, ImapResultSet &rs, LogBase &log,
                       ProgressMonitor *pm);
    // Criteria are IMAP search keys; a token with bytes of 0x80 or above
    // (quoted or not) is sent as a literal of its bare bytes, each literal
    // only after the server's continuation request.
    bool search(bool bUid, const char *charset, const char *criteria, ImapResultSet &rs, LogBase &log,
                ProgressMonitor *pm);
    bool sendRawCommand(const char *command, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm);
    bool sendRawCommandBytes(const DataBuffer &command, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm);
    bool fetchMultipleSummaries(const char *msgSet, bool bUid, const char *fetchItems, ImapResultSet &rs,
                                LogBase &log, ProgressMonitor *pm);
    bool fetchSingleSummary(uint32_t msgId, bool bUid, const char *fetchItems, ImapResultSet &rs,
                            LogBase &log, ProgressMonitor *pm);
    bool fetchFlags(uint32_t msgId, bool bUid, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm);
    bool fetchAllFlags(ImapResultSet &rs, LogBase &log, ProgressMonitor *pm);
    bool fetchMsgSummary(uint32_t msgId, bool bUid, const char *fetchItems, ImapMsgSummary &summary,
                         ProgressMonitor *pm, LogBase &log);

    // ---- APPEND, COPY, STORE ----
    bool appendMime(const char *mailbox, const char *mime, const char *date, bool seen, bool deleted,
                    bool flagged, bool answered, bool draft, ImapResultSet &rs, LogBase &log,
                    ProgressMonitor *pm);
    // The same for a message of any bytes: every byte of it is sent.
    bool appendMime(const char *mailbox, const StringBuffer &mime, const char *date, bool seen, bool deleted,
                    bool flagged, bool answered, bool draft, ImapResultSet &rs, LogBase &log,
                    ProgressMonitor *pm);
    bool copySet(const char *msgSet, bool bUid, const char *mailbox, ImapResultSet &rs, LogBase &log,
                 ProgressMonitor *pm);
    bool copy(uint32_t msgId, bool bUid, const char *mailbox, ImapResultSet &rs, LogBase &log,
              ProgressMonitor *pm);
    bool setFlagSet(const char *msgSet, bool bUid, bool value, const char *flagName, ImapResultSet &rs,
                    LogBase &log, ProgressMonitor *pm);
    bool setFlag(uint32_t msgId, bool bUid, bool value, const char *flagName, ImapResultSet &rs, LogBase &log,
                 ProgressMonitor *pm);
    bool storeFlags(uint32_t msgId, bool bUid, bool value, const char *flagList, ImapResultSet &rs,
                    LogBase &log, ProgressMonitor *pm);

private:
    // One tagged command: tag, line, last command, session log, send,
    // progress, optional abort check, collection. `args` follows the tag.
    bool runCommand(const char *verb, const StringBuffer &args, ImapResultSet &rs, const char *sendFailText,
                    const char *abortText, bool joinLines, LogBase &log, ProgressMonitor *pm);
    bool collect(const char *tag, ExtPtrArray &lines, bool join, LogBase &log, ProgressMonitor *pm);
    class EntryCursor;
    // Reads the rest of the FETCH response whose head line `entry` holds,
    // by the response grammar, appending it to `entry` as it came. A tagged
    // line met inside a response that breaks the grammar lands in
    // `pendingTagged`. False when the read cannot go on.
    bool readFetchEntry(const char *tagSpace, StringBuffer &entry, StringBuffer &pendingTagged, LogBase &log,
                        ProgressMonitor *pm);
    bool readLiteralsInto(StringBuffer &text, LogBase &log, ProgressMonitor *pm);
    bool readLineRaw(StringBuffer &line, SocketParams &sp, LogBase &log);
    void recordResponseLine(const StringBuffer &line, LogBase &log, ProgressMonitor *pm);
    void reportSent(const char *text, LogBase &log, ProgressMonitor *pm);
    bool sendRaw(const uint8_t *bytes, uint32_t n, LogBase &log, ProgressMonitor *pm);
    // Reads lines until one begins with "+" or is the tagged line of `tag`;
    // the untagged lines on the way are recorded and, when `rs` is given,
    // kept as its entries.
    bool readUntilContinuation(const char *tag, StringBuffer &line, ImapResultSet *rs, LogBase &log,
                               ProgressMonitor *pm);
    // Reads lines until the tagged line of `tag`, which lands in `line`.
    bool readUntilTagged(const char *tag, StringBuffer &line, LogBase &log, ProgressMonitor *pm);
    bool sendSearchWithLiterals(const StringBuffer &head, const char *criteria, const char *tag,
                                ImapResultSet &rs, LogBase &log, ProgressMonitor *pm);
    bool mailboxCommand(const char *verb, const char *mailbox, ImapResultSet &rs, LogBase &log,
                        ProgressMonitor *pm);
    bool storeCommand(const char *msgSet, bool bUid, bool value, const char *flags, ImapResultSet &rs,
                      LogBase &log, ProgressMonitor *pm);
    uint32_t courtesyCloseMs() const;
    // Reads the digits at p (moving past all of them); false when the count
    // is larger than kMaxMessageCount.
    static bool readMessageCount(const char *&p, uint32_t &value);
    static void logCountOutOfRange(const StringBuffer &line, LogBase &log);
    static bool lineOk(const char *what, const char *text, LogBase &log);
    void copyText(const StringBuffer &field, StringBuffer &out) const {
        CritSecExitor texts(m_textLock);
        out.setFromSb(field);
    }
    void setText(StringBuffer &field, const StringBuffer &value) {
        CritSecExitor texts(m_textLock);
        field.setFromSb(value);
    }
    void setMailboxSize(uint32_t n) {
        m_numMessages = n;
        m_liveMessages = n;
    }
    static bool singleLineOk(const StringBuffer &line);
    void closeConnection(bool closeNotify, uint32_t waitMs, ProgressMonitor *pm);

    // Guards the texts below that the property getters copy: the session
    // log, the last command, intermediate response and appended MIME, and
    // the client address. Writers hold it only for the write itself.
    mutable VelbrinCritSec m_textLock;
    std::atomic<bool> m_keepSessionLog;
    StringBuffer m_sessionLog;
    StringBuffer m_lastCommand;
    StringBuffer m_lastIntermediateResponse;
    StringBuffer m_lastAppendedMime;
    std::atomic<uint32_t> m_soSndBuf;
    std::atomic<uint32_t> m_soRcvBuf;
    std::atomic<uint32_t> m_numMessages;
    uint32_t m_liveMessages;
    uint32_t m_expunges;
    Socket2 m_connection;
    std::atomic<bool> m_ssl;
    std::atomic<bool> m_startTls;
    std::atomic<bool> m_selectedReadOnly;
    std::atomic<bool> m_peekMode;
    std::atomic<bool> m_serverCertVerified;
    // The server announced LOGINDISABLED on this connection since it was made
    // or since its STARTTLS (after which announcements start afresh).
    bool m_loginDisabled;
    char m_tag[5];
    StringBuffer m_ntlmResponse;
    StringBuffer m_authTag;  // the tag of the AUTHENTICATE exchange under way
    StringBuffer m_clientIpAddress;
};
