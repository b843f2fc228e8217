// The client object itself: fields and defaults, the properties, the state
// checks, the recording of the last response and the encodings of mailbox
// and flag names.
#include "imap/ClsImap.h"

#include <cstring>

#include "core/CritSecExitor.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/Utf7.h"
#include "imap/ImapFetch.h"
#include "imap/ImapResultSet.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"
#include "runtime/ProgressMonitor.h"
#include "ssh/SshTransport.h"

namespace {

// Letters and digits encode as themselves in modified UTF-7, so encodeMailboxName can put this in
// place of the separator before the conversion and find it again unchanged afterwards.
const char *kSeparatorPlaceholder = "9SEPARATORCHAR9";

// Case, spaces and dots do not matter: " TLS 1.2" is reduced to "tls12" and gives 33. Null, empty
// or unknown text gives 0, the code that sslProtocolText shows as "DEFAULT".
uint32_t sslProtocolFromText(const char *text) {
    StringBuffer sb(text ? text : "");
    sb.trimWhitespace();
    sb.toLowerCase();
    sb.removeCharOccurrences(' ');
    sb.removeCharOccurrences('.');
    if (sb.equals("ssl30")) return 30;
    if (sb.equals("tls10")) return 31;
    if (sb.equals("tls11")) return 32;
    if (sb.equals("tls12")) return 33;
    if (sb.equals("ssl20")) return 20;
    return 0;
}

// The inverse of sslProtocolFromText. Each text returned here parses back to the code it came
// from, and "DEFAULT" parses to 0, so a value read from the property can be put back unchanged. A
// protocol added to one function has to be added to the other.
const char *sslProtocolText(uint32_t code) {
    switch (code) {
        case 20:
            return "SSL 2.0";
        case 30:
            return "SSL 3.0";
        case 31:
            return "TLS 1.0";
        case 32:
            return "TLS 1.1";
        case 33:
            return "TLS 1.2";
        default:
            return "DEFAULT";
    }
}

}  // namespace

ClsImap::ClsImap()
    : m_connectAttempted(false),
      m_autoFix(true),
      m_heartbeatMs(0),
      m_port(143),
      m_appendSeen(true),
      m_appendUid(0),
      m_rawAuthenticated(false),
      m_authMethod("LOGIN"),
      m_examineMode(false),
      m_mailboxSelected(false),
      m_uidNext(0),
      m_uidValidity(0),
      m_separatorChar("."),
      m_searchCharset("UTF-8") {
    // The client's connections can tunnel through SSH (TLS registers itself
    // with the client certificates the object holds).
    SshTransport::registerFactory();
}

ClsImap::~ClsImap() {
    CritSecExitor lock(this);
    m_engine.closeQuietly();
}

void ClsImap::clearContents() {
    CritSecExitor lock(this);
    clearSelection();
    clearText(m_connectedToHost);
    m_engine.disconnect(nullptr);
}

// m_mailboxSelected is a plain bool, so the caller holds the object's lock. The UID numbers are
// atomics read without it, so a getter on another thread may briefly see the name gone and the old
// numbers still there.
void ClsImap::clearSelection() {
    m_mailboxSelected = false;
    clearText(m_selectedMailbox);
    m_uidNext = 0;
    m_uidValidity = 0;
}

// ---------------------------------------------------------------- properties

// A property read never waits for a member that is talking to the server on
// another thread: numbers and flags are atomics, and texts are copied under
// the text lock, which writers hold only while they write one. Puts of texts
// that members read also take the object's lock, so a member sees one value
// from start to end.

void ClsImap::copyText(const StringBuffer &field, XString &out) const {
    CritSecExitor texts(m_textLock);
    out.setFromUtf8Sb(field);
}

void ClsImap::copyText(const XString &field, XString &out) const {
    CritSecExitor texts(m_textLock);
    out.copyFromX(field);
}

// A null value stores the empty text.
void ClsImap::setText(StringBuffer &field, const char *value) {
    CritSecExitor texts(m_textLock);
    field.setString(value ? value : "");
}

void ClsImap::setText(StringBuffer &field, const StringBuffer &value) {
    CritSecExitor texts(m_textLock);
    field.setFromSb(value);
}

void ClsImap::clearText(StringBuffer &field) {
    CritSecExitor texts(m_textLock);
    field.clear();
}

void ClsImap::get_AuthMethod(XString &out) const {
    copyText(m_authMethod, out);
}

void ClsImap::put_AuthMethod(XString &v) {
    CritSecExitor lock(this);
    setText(m_authMethod, v.getUtf8());
}

void ClsImap::get_AuthzId(XString &out) const {
    copyText(m_authzId, out);
}

void ClsImap::put_AuthzId(XString &v) {
    CritSecExitor lock(this);
    // The order is the object's lock first, then the text lock. Code that took them the other way
    // round could deadlock with this put.
    CritSecExitor texts(m_textLock);
    m_authzId.copyFromX(v);
}

void ClsImap::get_ConnectedToHost(XString &out) const {
    copyText(m_connectedToHost, out);
}

void ClsImap::get_Domain(XString &out) const {
    copyText(m_domain, out);
}

void ClsImap::put_Domain(XString &v) {
    CritSecExitor lock(this);
    CritSecExitor texts(m_textLock);
    m_domain.copyFromX(v);
}

void ClsImap::get_LastResponse(XString &out) const {
    copyText(m_lastResponse, out);
}

void ClsImap::get_LoggedInUser(XString &out) const {
    copyText(m_loggedInUser, out);
}

void ClsImap::get_SearchCharset(XString &out) {
    // The search charset is not one of the texts under m_textLock. Both of its accessors take the
    // object's lock instead, so this read waits for a member that is running.
    CritSecExitor lock(this);
    enterContextBase("get_SearchCharset");
    out.setFromUtf8Sb(m_searchCharset);
    m_log.leaveContext();
}

void ClsImap::put_SearchCharset(XString &v) {
    CritSecExitor lock(this);
    enterContextBase("put_SearchCharset");
    m_searchCharset.setString(v.getUtf8());
    // Trimming and upper-casing leave one spelling to deal with: " utf-8 " is kept as "UTF-8", the
    // same as the default.
    m_searchCharset.trimWhitespace();
    // ASCII letters only: charset names are ASCII.
    for (uint32_t i = 0; i < m_searchCharset.getSize(); ++i) {
        char *c = m_searchCharset.pCharAt(i);
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    }
    m_log.leaveContext();
}

void ClsImap::get_SelectedMailbox(XString &out) const {
    copyText(m_selectedMailbox, out);
}

void ClsImap::get_SeparatorChar(XString &out) const {
    CritSecExitor texts(m_textLock);
    // Read as ANSI because put_SeparatorChar stores the ANSI form. copyText would take the bytes
    // for UTF-8.
    out.setFromAnsi(m_separatorChar.getString());
}

// The length is not checked here. encodeMailboxName gives the separator its special handling only
// when it is exactly one byte long.
void ClsImap::put_SeparatorChar(XString &v) {
    CritSecExitor lock(this);
    setText(m_separatorChar, v.getAnsi());
}

void ClsImap::get_ClientIpAddress(XString &out) const {
    StringBuffer sb;
    m_engine.getClientIpAddress(sb);
    out.setFromUtf8Sb(sb);
}

void ClsImap::put_ClientIpAddress(XString &v) {
    // The connection's bind address changes with it, which a connect reads.
    CritSecExitor lock(this);
    m_engine.setClientIpAddress(v.getUtf8());
}

// A timeout in seconds as the milliseconds the engine keeps. A negative
// count is refused (false, logged; the setting stays as it was, so the getter
// reads it back), and one too large for the milliseconds is cut to the
// largest that fits instead of wrapping to a short one. A valid count leaves
// the log alone, so LastErrorText still tells why the last member failed.
bool ClsImap::timeoutSecondsToMs(const char *method, int32_t seconds, uint32_t &ms) {
    if (seconds < 0) {
        // The refusal is logged, and the log is the members' too.
        CritSecExitor lock(this);
        enterContextBase(method);
        m_log.logError("A timeout cannot be negative; the setting is unchanged.");
        m_log.logDataInt("seconds", seconds);
        m_log.leaveContext();
        return false;
    }
    // This is 4294967 seconds. A request for 5000000 is therefore stored as 4294967000 ms, and
    // get_ConnectTimeout reads it back as 4294967. The casts to unsigned below rely on negative
    // counts having been turned away already.
    const uint32_t maxSeconds = 0xFFFFFFFFu / 1000u;
    ms = (static_cast<uint32_t>(seconds) > maxSeconds ? maxSeconds : static_cast<uint32_t>(seconds)) * 1000u;
    return true;
}

void ClsImap::put_ConnectTimeout(int32_t seconds) {
    uint32_t ms = 0;
    // The engine's setting is touched only when the count was accepted, so the 0 that ms starts
    // with never replaces a setting after a refusal.
    if (timeoutSecondsToMs("put_ConnectTimeout", seconds, ms)) m_engine.connectTimeoutMs = ms;
}

void ClsImap::get_LastAppendedMime(XString &out) const {
    StringBuffer sb;
    m_engine.getLastAppendedMime(sb);
    out.setFromUtf8Sb(sb);
}

void ClsImap::get_LastCommand(XString &out) const {
    StringBuffer sb;
    m_engine.getLastCommand(sb);
    out.setFromUtf8Sb(sb);
}

void ClsImap::get_LastIntermediateResponse(XString &out) const {
    StringBuffer sb;
    m_engine.getLastIntermediateResponse(sb);
    out.setFromUtf8Sb(sb);
}

void ClsImap::put_ReadTimeout(int32_t seconds) {
    uint32_t ms = 0;
    if (timeoutSecondsToMs("put_ReadTimeout", seconds, ms)) m_engine.setReadTimeoutMs(ms);
}

void ClsImap::put_SendBufferSize(int32_t v) {
    // The order of the three tests matters. Zero and negative values choose the default of 65535
    // first; after the lower limit they would come out as 300. So 0 gives 65535, 100 gives 300 and
    // 5000000 gives 3000000.
    if (v < 1) v = 65535;
    if (v > 3000000) v = 3000000;
    if (v < 300) v = 300;
    m_engine.sendChunkSize = static_cast<uint32_t>(v);
}

void ClsImap::get_SessionLog(XString &out) const {
    StringBuffer sb;
    m_engine.getSessionLog(sb);
    out.setFromAnsi(sb.getString());
}

void ClsImap::put_SoRcvBuf(int32_t v) {
    // The engine writes into m_log, which the members share, so this put waits for a running
    // member.
    CritSecExitor lock(this);
    enterContextBase("put_SoRcvBuf");
    m_engine.setSoRcvBuf(static_cast<uint32_t>(v), m_log);
    m_log.leaveContext();
}

void ClsImap::put_SoSndBuf(int32_t v) {
    CritSecExitor lock(this);
    enterContextBase("put_SoSndBuf");
    m_engine.setSoSndBuf(static_cast<uint32_t>(v), m_log);
    m_log.leaveContext();
}

void ClsImap::get_SslProtocol(XString &out) const {
    out.setFromUtf8(sslProtocolText(m_engine.sslProtocol));
}

void ClsImap::put_SslProtocol(XString &v) {
    // An unknown name is not reported: the setting becomes 0 and reads back as "DEFAULT".
    m_engine.sslProtocol = sslProtocolFromText(v.getUtf8());
}

// ---------------------------------------------------------------- simple properties

bool ClsImap::get_AppendSeen() const {
    return m_appendSeen;
}

void ClsImap::put_AppendSeen(bool v) {
    m_appendSeen = v;
}

int32_t ClsImap::get_AppendUid() const {
    // IMAP UIDs are unsigned 32-bit numbers, so one above 2147483647 shows up here as a negative
    // value.
    return static_cast<int32_t>(m_appendUid.load());
}

bool ClsImap::get_AutoFix() const {
    return m_autoFix;
}

void ClsImap::put_AutoFix(bool v) {
    m_autoFix = v;
}

int32_t ClsImap::get_HeartbeatMs() const {
    return m_heartbeatMs;
}

void ClsImap::put_HeartbeatMs(int32_t v) {
    m_heartbeatMs = v;
}

int32_t ClsImap::get_Port() const {
    return m_port;
}

void ClsImap::put_Port(int32_t v) {
    m_port = v;
}

int32_t ClsImap::get_UidNext() const {
    return m_uidNext;
}

int32_t ClsImap::get_UidValidity() const {
    return m_uidValidity;
}

bool ClsImap::get_AutoDownloadAttachments() const {
    return m_engine.autoDownloadAttachments;
}

void ClsImap::put_AutoDownloadAttachments(bool v) {
    m_engine.autoDownloadAttachments = v;
}

int32_t ClsImap::get_ConnectTimeout() const {
    return static_cast<int32_t>(m_engine.connectTimeoutMs / 1000u);
}

bool ClsImap::get_KeepSessionLog() const {
    return m_engine.getKeepSessionLog();
}

void ClsImap::put_KeepSessionLog(bool v) {
    m_engine.setKeepSessionLog(v);
}

int32_t ClsImap::get_NumMessages() const {
    return static_cast<int32_t>(m_engine.getNumMessages());
}

bool ClsImap::get_PeekMode() const {
    return m_engine.getPeekMode();
}

void ClsImap::put_PeekMode(bool v) {
    m_engine.setPeekMode(v);
}

int32_t ClsImap::get_ReadTimeout() const {
    return static_cast<int32_t>(m_engine.getReadTimeout());
}

int32_t ClsImap::get_SendBufferSize() const {
    return static_cast<int32_t>(m_engine.sendChunkSize);
}

int32_t ClsImap::get_SoRcvBuf() const {
    return static_cast<int32_t>(m_engine.getSoRcvBuf());
}

int32_t ClsImap::get_SoSndBuf() const {
    return static_cast<int32_t>(m_engine.getSoSndBuf());
}

bool ClsImap::get_Ssl() const {
    return m_engine.getSsl();
}

void ClsImap::put_Ssl(bool v) {
    m_engine.setSsl(v);
}

bool ClsImap::get_SslServerCertVerified() {
    return m_engine.isServerCertVerified();
}

void ClsImap::put_SshExpectedHostKeyFingerprint(XString &fingerprint) {
    CritSecExitor lock(this);
    setText(m_sshExpectedHostKey, fingerprint.getUtf8());
    // The field is read without the text lock, since the object's lock, under which this put
    // writes it, is still held. The text lock is there for getters, which do not take the object's
    // lock.
    m_engine.setSshExpectedHostKey(m_sshExpectedHostKey.getString());
}

void ClsImap::get_SshExpectedHostKeyFingerprint(XString &out) const {
    copyText(m_sshExpectedHostKey, out);
}

void ClsImap::get_SshHostKeyFingerprint(XString &out) const {
    // The open tunnel's state, which a running member may be changing.
    CritSecExitor lock(lockOf());
    StringBuffer fp;
    m_engine.getSshHostKeyFingerprint(fp);
    out.setFromUtf8(fp.getString());
}

bool ClsImap::get_StartTls() const {
    return m_engine.getStartTls();
}

void ClsImap::put_StartTls(bool v) {
    m_engine.setStartTls(v);
}

// ---------------------------------------------------------------- state checks

bool ClsImap::isConnectedInner() {
    // State checks come here from members that already hold this lock, so it has to be one that
    // the same thread can take again.
    CritSecExitor lock(this);
    // A mere state test must not add messages to the log of the member that asks, so the engine
    // gets a log that drops them.
    LogNull quiet;
    return m_engine.isConnected(quiet);
}

bool ClsImap::IsLoggedIn() {
    CritSecExitor lock(this);
    // Either sign is enough: a recorded user name, or the raw flag for a session authenticated
    // without one. Neither says that the connection is still up.
    return m_loggedInUser.getSize() != 0 || m_rawAuthenticated;
}

// Both tests are needed, because the login fields can outlive the connection: clearContents, for
// one, disconnects without resetting them.
bool ClsImap::isAuthenticated() {
    return isConnectedInner() && IsLoggedIn();
}

bool ClsImap::stateOk(bool needSelected, LogBase &log) {
    if (!isAuthenticated()) {
        // The second connection test only picks the message that tells the two causes apart; the
        // result is false either way.
        if (!isConnectedInner())
            log.logError("Not connected to an IMAP server.");
        else
            log.logError("Connected to an IMAP server, but not logged in.");
        log.logError("Not in the authenticated state");
        return false;
    }
    // The selection flag is consulted only once the session is known to be authenticated, so a
    // selection left over from a lost connection does not count.
    if (!needSelected || m_mailboxSelected) return true;
    log.logError("Not in the selected state");
    return false;
}

// On failure this also closes the log context that the calling member opened, so the member must
// return at once without leaving it again. On success the context stays open and the member closes
// it. Inner operations with no context of their own use stateOk.
bool ClsImap::checkAuthenticatedState(LogBase &log) {
    if (stateOk(false, log)) return true;
    log.leaveContext();
    return false;
}

// Unlike checkSelectedState, this leaves the log context open, and it logs nothing when the
// session is authenticated but no mailbox is selected.
bool ClsImap::isSelected(LogBase &log) {
    if (!isAuthenticated()) {
        log.logError("Not authenticated, but need to be authenticated with a mailbox selected.");
        return false;
    }
    return m_mailboxSelected;
}

// Ends the caller's log context on failure, under the same rule as checkAuthenticatedState, but
// also demands a selected mailbox.
bool ClsImap::checkSelectedState(LogBase &log) {
    if (stateOk(true, log)) return true;
    log.leaveContext();
    return false;
}

// ---------------------------------------------------------------- responses

void ClsImap::setLastResponse(const ImapResultSet &rs) {
    // Joined apart from the field, which is then swapped in under the text
    // lock (the old text's memory goes with the local buffer).
    StringBuffer joined;
    const ExtPtrArray &lines = rs.getArray();
    for (int32_t i = 0; i < lines.getSize(); ++i) {
        StringBuffer *line = lines.sbAt(i);
        if (!line) continue;
        joined.appendSb(*line);
        // Lines may come with or without their line ending. Adding the missing ones keeps
        // neighbours apart and guarantees that the joined text ends in CR LF.
        if (!line->endsWith("\r\n")) joined.append("\r\n");
    }
    // Drops the final CR LF: "* 3 EXISTS" and "a1 OK" are kept as the two lines with one break
    // between them. An empty result set leaves the text empty, and that still replaces the
    // previous response.
    if (joined.getSize() != 0) joined.shorten(2);
    CritSecExitor texts(m_textLock);
    m_lastResponse.takeSb(joined);
}

// The common ending of a one-command member: a negative answer is logged
// under the member's tag and turns the result false.
bool ClsImap::negativeAnswer(bool engineOk, ImapResultSet &rs, const char *tag, LogBase &log,
                             bool testUntaggedNo) {
    // When the engine itself failed there may be no complete answer to judge, so nothing is logged
    // here.
    if (!engineOk) return false;
    // With testUntaggedNo set, an untagged NO makes the command fail even though its tagged answer
    // was OK.
    bool ok = rs.isOK(log) && !(testUntaggedNo && rs.hasUntaggedNO());
    // The text logged is m_lastResponse, not rs, so the caller must have passed rs to
    // setLastResponse before this call.
    if (!ok) log.logDataSbTrimmed(tag, m_lastResponse);
    return ok;
}

// A null pm counts as not aborted. After an abort the result is false even if the connection is
// down as well.
bool ClsImap::sessionGone(ProgressMonitor *pm) {
    // An abort from the progress sink ends a call its own way; here it is
    // the server or the network that ended the answer.
    return !(pm && pm->get_Aborted()) && !isConnectedInner();
}

// True means the loss has been logged already; false leaves it to the caller to report the
// failure.
bool ClsImap::connectionLost(ProgressMonitor *pm, int64_t came, LogBase &log) {
    if (!sessionGone(pm)) return false;
    log.logError("The connection was lost before the server's answer ended: the fetch failed.");
    log.logDataInt64("numMessagesReceived", came);
    return true;
}

void ClsImap::logTaggedRefusal(const char *tag, LogBase &log) const {
    StringBuffer last;
    ImapFetch::lastLineOf(m_lastResponse, last);
    const char *p = last.getString();
    const char *const end = p + last.getSize();
    // An empty line has no status, "*" starts an untagged line and "+" a continuation request.
    // What remains begins with a command tag.
    if (p == end || *p == '*' || *p == '+') return;
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
    // In "a5 NO no such mailbox" the tag "a5" and the blank are skipped, and word points at "NO"
    // with n = 2. A line holding only a tag gives n = 0 and matches nothing.
    const char *word = p;
    while (p < end && *p != ' ') ++p;
    const size_t n = static_cast<size_t>(p - word);
    // word is not terminated at its end but runs on into the rest of the line. Comparing the
    // length first keeps a longer word such as "NOTE" from passing as "NO".
    if ((n == 2 && std::strncmp(word, "NO", 2) == 0) || (n == 3 && std::strncmp(word, "BAD", 3) == 0))
        log.logDataSbTrimmed(tag, m_lastResponse);
}

// ---------------------------------------------------------------- names

bool ClsImap::encodeMailboxName(StringBuffer &name, LogBase &log) const {
    if (name.containsChar('\r') || name.containsChar('\n')) {
        // Such a name would end the command line and start another command.
        log.logError("A mailbox name must not contain CR or LF characters.");
        return false;
    }
    log.logInfo("Escaping quotes and backslashes in mailbox name...");
    // Backslashes have to be doubled before quotes are escaped. In the other order the backslash
    // just added in front of a quote would be doubled too, and the quote would end the string.
    name.replaceAllOccurrences("\\", "\\\\");
    name.replaceAllOccurrences("\"", "\\\"");
    // "&" opens an encoded run in modified UTF-7 and must itself be written as "&-", so even a
    // plain ASCII name that holds one goes through the conversion.
    if (name.is7bit(0) && !name.containsChar('&')) return true;

    bool oneByteSeparator = m_separatorChar.getSize() == 1;
    // With "/" as separator, "Entwürfe/2024" is converted with the placeholder in the middle and
    // ends as "Entw&APw-rfe/2024". The separator thus reaches the server as the same single byte,
    // whatever character it is.
    if (oneByteSeparator) name.replaceAllOccurrences(m_separatorChar.getString(), kSeparatorPlaceholder);

    XString x;
    x.setFromUtf8Sb(name);
    DataBuffer utf16;
    x.getUtf16LeBytes(false, utf16);
    DataBuffer utf7;
    // From here a failure leaves name escaped and possibly holding placeholders, so the caller
    // must not use it after a false result.
    if (!utf16ToModifiedUtf7(utf16, utf7)) {
        log.logError("Failed to convert the mailbox name to modified UTF-7.");
        return false;
    }
    name.clear();
    name.appendN(utf7.getData(), utf7.getSize());

    if (oneByteSeparator) name.replaceAllOccurrences(kSeparatorPlaceholder, m_separatorChar.getString());
    return true;
}

// "\Seen", "/Seen" and "Seen" all come out as "Seen".
void ClsImap::cleanFlagName(StringBuffer &flag) {
    flag.trimWhitespace();
    flag.removeCharOccurrences('\\');
    flag.removeCharOccurrences('/');
    flag.removeCharOccurrences('"');
    // Removing quotes can expose blanks that the first trim could not reach, as in a quoted " Seen
    // ".
    flag.trimWhitespace();
}

namespace {

// IMAP's date-time takes only a numeric zone; servers refuse "GMT". The
// zone names of RFC 822 dates become their offsets.
void numericZone(StringBuffer &date) {
    static const char *const kZones[][2] = {{" GMT", " +0000"}, {" UT", " +0000"},  {" UTC", " +0000"},
                                            {" EST", " -0500"}, {" EDT", " -0400"}, {" CST", " -0600"},
                                            {" CDT", " -0500"}, {" MST", " -0700"}, {" MDT", " -0600"},
                                            {" PST", " -0800"}, {" PDT", " -0700"}};
    for (const auto &z : kZones) {
        // The blank at the start of each entry makes it match a whole word only. A date that
        // already ends in a numeric offset matches no entry and stays as it is, and so does an
        // empty text.
        if (date.endsWith(z[0])) {
            date.shorten(static_cast<uint32_t>(std::strlen(z[0])));
            date.append(z[1]);
            return;
        }
    }
}

}  // namespace

// "Wed, 5 Jun 2024 10:00:00 GMT" becomes " 5-Jun-2024 10:00:00 +0000". The weekday's comma is
// required: a date without one comes out empty, which is how failure is reported.
void ClsImap::toImapDate(StringBuffer &date) {
    const char *comma = std::strchr(date.getString(), ',');
    if (!comma) {
        date.clear();
        return;
    }
    const char *p = comma + 1;
    while (*p == ' ' || *p == '\t') ++p;
    // A copy, because p points into date's own buffer, which is overwritten at the end.
    StringBuffer rest(p);
    // IMAP's day field is two characters wide, so a one-digit day gets a leading blank. This has
    // to be tested before the replacements below turn the blank after the day into a hyphen.
    bool oneDigitDay = rest.charAt(1) == ' ';
    // Exactly two replacements: the blanks around the month become hyphens, while the one between
    // the year and the time has to stay.
    rest.replaceFirstOccurrence(" ", "-");
    rest.replaceFirstOccurrence(" ", "-");
    if (oneDigitDay) rest.prepend(" ");

    // May is missing because its full name is already the short one.
    static const char *const kLong[][2] = {{"January", "Jan"},  {"February", "Feb"},  {"March", "Mar"},
                                           {"April", "Apr"},    {"June", "Jun"},      {"July", "Jul"},
                                           {"August", "Aug"},   {"September", "Sep"}, {"October", "Oct"},
                                           {"November", "Nov"}, {"December", "Dec"}};
    for (const auto &m : kLong) rest.replaceFirstOccurrence(m[0], m[1]);

    // The hyphens on both sides prove that the month stands between day and year. A doubled blank,
    // as in "5  Jun 2024", gives "5--Jun 2024", which matches nothing, so the result is empty. The
    // comparison is case-sensitive.
    static const char *const kMonths[] = {"-Jan-", "-Feb-", "-Mar-", "-Apr-", "-May-", "-Jun-",
                                          "-Jul-", "-Aug-", "-Sep-", "-Oct-", "-Nov-", "-Dec-"};
    bool found = false;
    for (const char *m : kMonths)
        if (rest.containsSubstring(m)) found = true;
    if (!found) rest.clear();
    numericZone(rest);
    date.setFromSb(rest);
}
