// The login exchanges of the IMAP engine: LOGIN and AUTHENTICATE PLAIN,
// CRAM-MD5 and NTLM. No password, and no response computed from one, ever
// reaches the session log, the method log or a progress event; buffers that
// held one are overwritten with zeros as soon as they are no longer needed.
#include <cstring>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/XString.h"
#include "imap/Imap.h"
#include "imap/ImapResultSet.h"
#include "net/ClsNtlm.h"
#include "net/CramMD5.h"
#include "net/SocketParams.h"
#include "net/VelbrinSSPI.h"
#include "runtime/LogBase.h"
#include "runtime/ProgressMonitor.h"
#include "runtime/SystemInfo.h"

namespace {

// Clears a buffer that held secret bytes: zeros first, then empty.
struct SecretSb {
    StringBuffer sb;
    // Runs on each way out of the enclosing scope, so an early return after a failed send wipes
    // the bytes too. The explicit secureClear calls further down merely wipe sooner, before the
    // wait for the server's answer.
    ~SecretSb() { sb.secureClear(); }
};

}  // namespace

// Gate for text that goes into a command line as it stands. A null text passes, since it holds no
// line break; `what` names the item in the error, so that the text itself, possibly a password,
// stays out of the log.
bool Imap::lineOk(const char *what, const char *text, LogBase &log) {
    if (!text || (!std::strchr(text, '\r') && !std::strchr(text, '\n'))) return true;
    // A line break would end the command line early and let the rest of the
    // text be read by the server as a command of its own.
    StringBuffer msg("Refusing to send ");
    msg.append(what);
    msg.append(" holding CR or LF.");
    log.logError(msg.getString());
    return false;
}

// Judges a tagged status line by the word after its first run of spaces: "AB12 OK done" gives
// true, "AB12 NO denied" false. A line without a space has no status word and counts as failure.
// The comparison is made in capitals.
bool Imap::singleLineOk(const StringBuffer &line) {
    const char *sp = std::strchr(line.getString(), ' ');
    if (!sp) return false;
    while (*sp == ' ') ++sp;
    return sp[0] == 'O' && sp[1] == 'K';
}

// True means that a deciding line came, not that the server agreed to go on: `line` may be a "+"
// request or the tagged refusal, so callers look at its first character next. That deciding line
// is not added to `rs`; a caller that wants it there adds it itself.
bool Imap::readUntilContinuation(const char *tag, StringBuffer &line, ImapResultSet *rs, LogBase &log,
                                 ProgressMonitor *pm) {
    StringBuffer tagSpace(tag);
    // The space belongs to the match: without it, a line whose first word merely starts with the
    // tag would be taken for the tagged answer.
    tagSpace.appendChar(' ');
    for (;;) {
        if (!getImapResponseLine(line, log, pm)) return false;
        recordResponseLine(line, log, pm);
        // Capabilities and EXISTS or EXPUNGE counts can arrive in the middle of a login, so the
        // lines passed over here still have to update the engine.
        noteUntagged(line, log);
        if (line.charAt(0) == '+' || line.beginsWith(tagSpace.getString())) return true;
        if (rs) rs->addLine(line.getString());
    }
}

// Consumes the rest of an exchange, so that the next command does not find this one's answer still
// unread. `line` is overwritten by each read, and callers that need its earlier text copy it
// first.
bool Imap::readUntilTagged(const char *tag, StringBuffer &line, LogBase &log, ProgressMonitor *pm) {
    StringBuffer tagSpace(tag);
    tagSpace.appendChar(' ');
    for (;;) {
        if (!getImapResponseLine(line, log, pm)) return false;
        recordResponseLine(line, log, pm);
        noteUntagged(line, log);
        if (line.beginsWith(tagSpace.getString())) return true;
        // A continuation here means the server still waits for a line of
        // the exchange: cancel it, so that its tagged answer follows.
        if (line.charAt(0) == '+') {
            // A lone "*" is the client's way to cancel an AUTHENTICATE. The loop then goes on,
            // since the server answers the cancel with the tagged line awaited here.
            if (!sendRaw(reinterpret_cast<const uint8_t *>("*\r\n"), 3, log, pm)) return false;
        }
    }
}

// ---------------------------------------------------------------- LOGIN

bool Imap::login(XString &user, XString &password, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm) {
    // No mailbox is selected at login, so both the reported and the live message count start from
    // zero, and a count from an earlier session cannot bound a sequence range.
    setMailboxSize(0);
    m_connection.logConnectionType(log);
    // LOGINDISABLED blocks the command just on a plain connection; over TLS the login goes ahead
    // even when the flag is set.
    if (m_loginDisabled && !m_connection.isTls()) {
        // RFC 3501, section 6.2.3: the client must not send LOGIN then; the
        // password would travel in the clear.
        log.logError(
            "The server announced LOGINDISABLED: it takes no LOGIN on this connection without TLS, so the "
            "password is not sent. Connect with STARTTLS (StartTls = true) or with implicit TLS (Ssl = true).");
        sessionLogError("LOGIN not sent: the server announced LOGINDISABLED.");
        return false;
    }
    // Both texts are checked before a tag is taken, so a refusal here uses up no tag and sends
    // nothing.
    if (!lineOk("a login name", user.getUtf8(), log) || !lineOk("a password", password.getUtf8(), log))
        return false;
    StringBuffer tag;
    nextTag(tag);
    rs.setTag(tag.getString());
    rs.setCommand("LOGIN");

    // The command is built in two stages: `shown` stops after the user name and is what the logs
    // and the progress event receive, while `cmd` copies it and adds the password. Anything added
    // to `shown` becomes visible in the logs.
    StringBuffer shown;
    shown.appendSb(tag);
    shown.append(" LOGIN \"");
    shown.append(user.getAnsi());
    shown.appendChar('"');
    sessionLogRequest(shown.getString());
    if (log.verbose) log.logDataSbTrimmed("ImapCmdSent", shown);

    SecretSb cmd;
    cmd.sb.appendSb(shown);
    cmd.sb.append(" \"");
    cmd.sb.append(password.getAnsi());
    cmd.sb.append("\"\r\n");
    if (!sendCommand(cmd.sb, log, pm)) {
        log.logError("Failed to send LOGIN command");
        return false;
    }
    // Wiped before the response is collected, so the password does not stay in this buffer through
    // a network wait that can last as long as the read timeout.
    cmd.sb.secureClear();
    if (pm) pm->progressInfo("ImapCmdSent", shown.getString());
    return getCompleteResponse(tag.getString(), rs.getArray(), log, pm);
}

// ---------------------------------------------------------------- PLAIN

bool Imap::authenticatePlain(XString &authzId, XString &loginName, XString &password, ImapResultSet &rs,
                             LogBase &log, ProgressMonitor *pm) {
    sessionLogInfo("(Authenticating w/PLAIN)");
    StringBuffer tag;
    nextTag(tag);
    StringBuffer cmd;
    cmd.appendSb(tag);
    cmd.append(" AUTHENTICATE PLAIN\r\n");
    rs.setTag(tag.getString());
    rs.setCommand("AUTHENTICATE");
    sessionLogRequest(cmd.getString());
    if (!sendCommand(cmd, log, pm)) {
        log.logError("Authenticating w/PLAIN FAILED (1)");
        sessionLogError("Authenticating w/PLAIN FAILED (1)");
        return false;
    }
    if (pm) pm->progressInfo("ImapCmdSent", cmd.getString());
    log.logDataSbTrimmed("ImapCmdSent", cmd);

    StringBuffer line;
    if (!readUntilContinuation(tag.getString(), line, &rs, log, pm)) {
        log.logError("Authenticating w/PLAIN FAILED (2)");
        sessionLogError("Authenticating w/PLAIN FAILED (2)");
        return false;
    }
    log.logDataSbTrimmed("plainResponse1", line);
    // Without "+" this is the tagged line, which means that the server refused before any
    // credentials were sent. It is added to `rs` here because readUntilContinuation leaves it out.
    if (line.charAt(0) != '+') {
        rs.addLine(line.getString());
        log.logError("Unexpected response from AUTHENTICATE PLAIN command.");
        sessionLogError("Unexpected response from AUTHENTICATE PLAIN command.");
        return false;
    }

    // The same wiping on scope exit as SecretSb, for a binary buffer: the joined credentials hold
    // NUL bytes and so are not kept as text.
    struct SecretDb {
        DataBuffer db;
        ~SecretDb() { db.secureClear(); }
    } creds;
    SecretSb encoded;
    const uint8_t nul = 0;
    // The message is authorization id, NUL, login, NUL, password, with no NUL at the end. An empty
    // id still leaves its separator: id "", login "me" and password "pw" give the 6 bytes 00 6D 65
    // 00 70 77, which encode to "AG1lAHB3".
    creds.db.append(authzId.getUtf8(), static_cast<uint32_t>(std::strlen(authzId.getUtf8())));
    creds.db.append(&nul, 1);
    creds.db.append(loginName.getUtf8(), static_cast<uint32_t>(std::strlen(loginName.getUtf8())));
    creds.db.append(&nul, 1);
    creds.db.append(password.getUtf8(), static_cast<uint32_t>(std::strlen(password.getUtf8())));
    ContentCoding::encodeBase64NoCrlf(creds.db.getData(), creds.db.getSize(), encoded.sb);
    creds.db.secureClear();
    // Added after the encoding, since the line end closes the protocol line and is no part of the
    // credentials.
    encoded.sb.append("\r\n");

    // The session log gets this note in place of the line sent: Base64 is reversible, so logging
    // the line would reveal the password.
    sessionLogRequest("(Sending AuthzId/Login/Password in Base64 encoding)");
    if (!sendCommand(encoded.sb, log, pm)) {
        log.logError("Authenticating w/PLAIN FAILED (3)");
        sessionLogError("Authenticating w/PLAIN FAILED (3)");
        return false;
    }
    encoded.sb.secureClear();
    reportSent("(Sent AuthzId/Login/Password in Base64 encoding)", log, pm);
    if (!log.verbose) log.logData("ImapCmdSent", "(Sent AuthzId/Login/Password in Base64 encoding)");
    return getCompleteResponse(tag.getString(), rs.getArray(), log, pm);
}

// ---------------------------------------------------------------- CRAM-MD5

bool Imap::authenticateCramMd5(XString &user, XString &password, StringBuffer &response, LogBase &log,
                               ProgressMonitor *pm) {
    sessionLogInfo("(Authenticating w/CRAM-MD5)");
    StringBuffer tag;
    nextTag(tag);
    StringBuffer cmd;
    cmd.appendSb(tag);
    cmd.append(" AUTHENTICATE CRAM-MD5\r\n");
    sessionLogRequest(cmd.getString());
    if (!sendCommand(cmd, log, pm)) {
        sessionLogError("Authenticating w/CRAM-MD5 FAILED");
        return false;
    }
    if (pm) pm->progressInfo("ImapCmdSent", cmd.getString());
    log.logDataSbTrimmed("ImapCmdSent", cmd);

    StringBuffer line;
    if (!readUntilContinuation(tag.getString(), line, nullptr, log, pm)) {
        sessionLogError("Authenticating w/CRAM-MD5 FAILED (2)");
        return false;
    }
    log.logDataSbTrimmed("cramMd5Response1", line);
    // The challenge starts right after "+ ", so a line without that prefix has nothing to decode,
    // be it a tagged refusal or a "+" with no space.
    if (!line.beginsWith("+ ")) {
        log.logDataSbTrimmed("cramMd5Response", line);
        log.logError("CRAM-MD5 not implemented by this IMAP server.");
        response.appendSb(line);
        // Done for a "+" line alone: a tagged line has already ended the command, and another read
        // would wait for an answer that is not coming. `response` was filled first because this
        // call overwrites `line`.
        if (line.charAt(0) == '+') readUntilTagged(tag.getString(), line, log, pm);
        return false;
    }
    DataBuffer challenge;
    ContentCoding cc;
    // The offset 2 steps over "+ ", and the length is reduced by the same 2 so that decoding ends
    // with the line.
    cc.decodeBase64(line.getString() + 2, line.getSize() - 2, challenge);

    SecretSb userSb, pw, answer, encoded;
    userSb.sb.append(user.getAnsi());
    pw.sb.append(password.getAnsi());
    CramMD5 cram;
    cram.computeResponse(userSb.sb, pw.sb, challenge, answer.sb);
    // The password copy has served its purpose once the digest exists, and the digest in turn once
    // it is encoded; each is wiped at that point instead of at the end of the function.
    pw.sb.secureClear();
    ContentCoding::encodeBase64NoCrlf(answer.sb.getString(), answer.sb.getSize(), encoded.sb);
    answer.sb.secureClear();
    encoded.sb.append("\r\n");

    // The answer is a keyed digest of the password: with the challenge next
    // to it, it would allow guessing the password offline, so only a note
    // of it is recorded.
    sessionLogRequest("(CRAM-MD5 response in Base64 encoding)\r\n");
    if (!sendCommand(encoded.sb, log, pm)) {
        sessionLogError("Authenticating w/CRAM-MD5 FAILED (3)");
        log.logError("Failed to send CRAM-MD5 response");
        return false;
    }
    encoded.sb.secureClear();
    if (pm) pm->progressInfo("ImapCmdSent", "(CRAM-MD5 response)");
    log.logData("ImapCmdSent", "(CRAM-MD5 response)");

    // Only the tagged line decides: an untagged OK before a tagged NO is
    // no success.
    if (!readUntilTagged(tag.getString(), line, log, pm)) {
        sessionLogError("Authenticating w/CRAM-MD5 FAILED (4)");
        return false;
    }
    log.logDataSbTrimmed("cramMd5Response2", line);
    response.appendSb(line);
    return singleLineOk(line);
}

// ---------------------------------------------------------------- NTLM

namespace {

// The challenge check shared by the NTLM exchanges: the Type 2 text after
// "+ ", or false when the server's line refuses the mechanism.
bool ntlmChallenge(const StringBuffer &line, const StringBuffer &trimmed, StringBuffer &type2, LogBase &log) {
    if (!line.beginsWith("+ ")) {
        log.logDataSb("ntmlResponse", trimmed);
        log.logError("NTLM not implemented by this IMAP server.");
        return false;
    }
    const char *rest = line.getString() + 2;
    const char *sp = std::strchr(rest, ' ');
    // Base64 text has no spaces, so a space followed by a status word shows that the line is a
    // refusal put behind a "+": "+ AB12 NO denied" leaves "AB12 NO denied", where the word after
    // the space is NO. Other text after a space is let through.
    if (sp) {
        while (*sp == ' ') ++sp;
        if (std::strncmp(sp, "NO ", 3) == 0 || std::strncmp(sp, "BAD ", 4) == 0) {
            StringBuffer t(rest);
            t.trimWhitespace();
            log.logDataSb("ntmlResponse", t);
            log.logError("NTLM not implemented by this IMAP server.");
            return false;
        }
    }
    type2.setString(rest);
    // Removes the white space around the text, line end included, before it goes to the Base64
    // decoder or to genType3.
    type2.trimWhitespace();
    return true;
}

}  // namespace

// Runs the three NTLM messages under one tag: Type 1 goes out after the first "+", the server's
// Type 2 challenge comes back in the second, and Type 3 answers it. m_ntlmResponse holds the
// latest server line, trimmed, and is copied to `response` where the exchange is decided.
bool Imap::authenticateNtlm(XString &user, XString &password, XString &domain, StringBuffer &response,
                            LogBase &log, ProgressMonitor *pm) {
    sessionLogInfo("(Authenticating w/NTLM)");
    m_ntlmResponse.clear();
    StringBuffer tag;
    nextTag(tag);
    StringBuffer cmd;
    cmd.appendSb(tag);
    cmd.append(" AUTHENTICATE NTLM\r\n");
    sessionLogRequest(cmd.getString());
    if (!sendCommand(cmd, log, pm)) return false;
    if (pm) pm->progressInfo("ImapCmdSent", cmd.getString());
    log.logDataSbTrimmed("ImapCmdSent", cmd);

    StringBuffer line;
    if (!readUntilContinuation(tag.getString(), line, nullptr, log, pm)) {
        m_ntlmResponse.setFromSb(line);
        m_ntlmResponse.trimWhitespace();
        response.setFromSb(m_ntlmResponse);
        return false;
    }
    m_ntlmResponse.setFromSb(line);
    m_ntlmResponse.trimWhitespace();
    log.logDataSb("ntlmInitialResponse", m_ntlmResponse);
    // The first character is enough here: this "+" merely invites Type 1 and need not carry data,
    // unlike the one with the Type 2 challenge.
    if (line.charAt(0) != '+') {
        // The tagged answer came at once: the server refuses the mechanism.
        log.logError("NTLM not implemented by this IMAP server.");
        response.setFromSb(m_ntlmResponse);
        return false;
    }

    ClsNtlm ntlm;
    ntlm.put_Username(user);
    ntlm.put_Password(password);
    ntlm.put_Domain(domain);
    StringBuffer computer;
    getComputerName(computer);
    // The workstation is optional; when the computer name cannot be had, it is left unset and the
    // exchange goes on.
    if (computer.getSize()) {
        XString ws;
        ws.setFromUtf8(computer.getString());
        ntlm.put_Workstation(ws);
    }

    XString type1;
    if (!ntlm.genType1(type1, log)) return false;
    StringBuffer t1(type1.getUtf8());
    t1.append("\r\n");
    // Type 1 opens the negotiation before there is a challenge, so it holds nothing computed from
    // the password and can be logged in full, unlike Type 3.
    sessionLogRequest(t1.getString());
    if (!sendCommand(t1, log, pm)) {
        log.logError("Failed to send NTLM Type1 message");
        return false;
    }
    if (pm) pm->progressInfo("ImapCmdSent", t1.getString());
    log.logDataSbTrimmed("NtlmType1", t1);

    if (!readUntilContinuation(tag.getString(), line, nullptr, log, pm)) return false;
    m_ntlmResponse.setFromSb(line);
    m_ntlmResponse.trimWhitespace();
    log.logDataSb("NtlmType2", m_ntlmResponse);
    StringBuffer type2Text;
    if (!ntlmChallenge(line, m_ntlmResponse, type2Text, log)) {
        // Copied before the next read replaces `line`, so the caller gets the refusing line and
        // not the tagged one that may follow.
        response.setFromSb(m_ntlmResponse);
        if (line.charAt(0) == '+') readUntilTagged(tag.getString(), line, log, pm);
        return false;
    }

    XString type2, type3;
    type2.setFromUtf8(type2Text.getString());
    if (!ntlm.genType3(type2, type3, log)) {
        log.logError("Failed to generate NTLM Type 3 message.");
        // The server is waiting for Type 3 at this point. Cancelling and reading its tagged answer
        // keeps the connection in step for the next command; the results of both calls are ignored
        // because the login has failed either way.
        sendRaw(reinterpret_cast<const uint8_t *>("*\r\n"), 3, log, pm);
        readUntilTagged(tag.getString(), line, log, pm);
        return false;
    }
    SecretSb t3;
    t3.sb.append(type3.getUtf8());
    // From here on t3 holds the one copy still needed, and it wipes itself on return.
    type3.secureClear();
    t3.sb.append("\r\n");
    // The Type 3 message carries the responses computed from the password;
    // only its size is recorded.
    sessionLogRequest("(NTLM Type3 message in Base64 encoding)\r\n");
    if (!sendCommand(t3.sb, log, pm)) {
        log.logError("Failed to send NTLM Type3 message");
        return false;
    }
    if (pm) pm->progressInfo("ImapCmdSent", "(NTLM Type3 message)");
    // Takes off the CR and LF just added, so 202 bytes in the buffer are logged as 200. This has
    // to come before secureClear, which empties the buffer.
    log.logDataUint32("NtlmType3Length", t3.sb.getSize() - 2);
    t3.sb.secureClear();

    // Just the tagged line can grant the login, so untagged lines before it are passed over.
    if (!readUntilTagged(tag.getString(), line, log, pm)) return false;
    m_ntlmResponse.setFromSb(line);
    m_ntlmResponse.trimWhitespace();
    log.logDataSb("ntlmFinalResponse", m_ntlmResponse);
    response.setFromSb(m_ntlmResponse);
    return singleLineOk(line);
}

// ---------------------------------------------------------------- NTLM through the security package

bool Imap::authenticateNtlmSspi(const char *user, const char *password, const char *domain,
                                StringBuffer &response, LogBase &log, ProgressMonitor *pm,
                                bool &packageMissing) {
    m_ntlmResponse.clear();
    packageMissing = false;
    VelbrinSSPI sspi;
    int32_t index = sspi.getPackageIndex("NTLM");
    // A negative index means that the package is not installed. It is found out before anything is
    // sent, so the caller can still fall back to LOGIN on the same connection; the other failures
    // leave packageMissing false.
    if (index < 0) {
        log.logError("NTLM package not found.");
        packageMissing = true;
        return false;
    }
    StringBuffer tag;
    nextTag(tag);
    m_authTag.setFromSb(tag);
    StringBuffer cmd;
    cmd.appendSb(tag);
    cmd.append(" AUTHENTICATE NTLM\r\n");
    SocketParams sp(pm);
    // A partly sent command leaves the stream out of step, so a failed send closes the connection
    // here.
    if (!m_connection.sendBytes2(reinterpret_cast<const uint8_t *>(cmd.getString()), cmd.getSize(),
                                 sendChunkSize, m_connection.getIdleTimeoutMs(), log, sp)) {
        closeQuietly();
        return false;
    }
    StringBuffer line;
    if (!getImapResponseLine(line, log, nullptr)) {
        // m_ntlmResponse was emptied at the start and no line has been stored since, so `response`
        // comes back empty.
        m_ntlmResponse.trimWhitespace();
        response.setFromSb(m_ntlmResponse);
        return false;
    }
    m_ntlmResponse.setFromSb(line);
    // Tags are four characters long (m_tag has room for four and the terminator), so index 4 is
    // the character right after the tag: in "AB12 NO denied" it is the space.
    if (line.beginsWith(tag.getString()) && line.charAt(4) == ' ') {
        // Refused at once: there is no exchange to run.
        m_ntlmResponse.trimWhitespace();
        log.logError("NTLM not implemented by this IMAP server.");
        response.setFromSb(m_ntlmResponse);
        return false;
    }
    XString xu, xp, xd;
    xu.setFromUtf8(user ? user : "");
    xp.setFromUtf8(password ? password : "");
    xd.setFromUtf8(domain ? domain : "");
    // Must come before authenticate, which needs this object to carry its tokens to the server and
    // back.
    sspi.setPackageExchange(this);
    bool ok = sspi.authenticate(index, xd, xu, xp, nullptr, sp, log);
    // Wiped whether or not the login succeeded, and before the result is looked at.
    xp.secureClear();
    if (ok)
        log.logInfo("NTLM authentication successful.");
    else
        log.logError("NTLM authentication failed");
    // By now the callbacks may have replaced the first line, so this is the last server line that
    // was stored, trimmed if a callback stored it.
    response.setFromSb(m_ntlmResponse);
    return ok;
}

// One round trip for the security package: `toSend` goes out as a Base64 line, and the server's
// challenge comes back decoded in `received`. False ends the exchange, whether the send, the read,
// the challenge check or the decoding failed.
bool Imap::exchangePackage(DataBuffer &received, DataBuffer &toSend, void *opaque, SocketParams &sp,
                           LogBase &log) {
    StringBuffer line;
    ContentCoding::encodeBase64NoCrlf(toSend.getData(), toSend.getSize(), line);
    log.logDataSb("NtlmType1", line);
    line.append("\r\n");
    if (!m_connection.sendBytes2(reinterpret_cast<const uint8_t *>(line.getString()), line.getSize(),
                                 sendChunkSize, m_connection.getIdleTimeoutMs(), log, sp)) {
        log.logError("exchangePackage: failed to send package on SSL socket");
        return false;
    }
    // `line` is reused: up to here it held the outgoing token, from here on the server's answer.
    if (!getImapResponseLine(line, log, nullptr)) return false;
    m_ntlmResponse.setFromSb(line);
    m_ntlmResponse.trimWhitespace();
    log.logDataSb("NtlmType2", m_ntlmResponse);
    StringBuffer type2;
    if (!ntlmChallenge(line, m_ntlmResponse, type2, log)) {
        // m_authTag stands in for the local tag of authenticateNtlm. The refusing line is already
        // in m_ntlmResponse, so overwriting `line` loses nothing.
        if (line.charAt(0) == '+') readUntilTagged(m_authTag.getString(), line, log, nullptr);
        return false;
    }
    ContentCoding cc;
    return cc.decodeBase64(type2.getString(), type2.getSize(), received);
}

// Sends the package's closing token and lets the server decide: the result is true just when the
// tagged line says OK, so a token that was merely sent is not yet a login.
bool Imap::sendFinal(DataBuffer &lastToken, void *opaque, SocketParams &sp, LogBase &log) {
    SecretSb line;
    ContentCoding::encodeBase64NoCrlf(lastToken.getData(), lastToken.getSize(), line.sb);
    // The last token carries the responses computed from the password.
    log.logDataUint32("NtlmType3Length", line.sb.getSize());
    line.sb.append("\r\n");
    if (!m_connection.sendBytes2(reinterpret_cast<const uint8_t *>(line.sb.getString()), line.sb.getSize(),
                                 sendChunkSize, m_connection.getIdleTimeoutMs(), log, sp)) {
        log.logError("sendFinal: failed to send package on SSL socket");
        return false;
    }
    line.sb.secureClear();
    StringBuffer answer;
    if (!readUntilTagged(m_authTag.getString(), answer, log, nullptr)) return false;
    // authenticateNtlmSspi copies this to the caller's `response` once the package returns, so the
    // server's final words reach the caller on a refusal too.
    m_ntlmResponse.setFromSb(answer);
    m_ntlmResponse.trimWhitespace();
    log.logDataSb("ImapNtlmResponse", m_ntlmResponse);
    return singleLineOk(answer);
}
