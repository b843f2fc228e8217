// Message members: search (with the charset of non-ASCII criteria), the
// check for new mail, all UIDs, flags, copies, expunge, NOOP, the appends,
// raw commands and the session log.
#include <cstring>

#include "charset/UnicodeInfo.h"
#include "charset/_vlCharset.h"
#include "core/CritSecExitor.h"
#include "core/DataBuffer.h"
#include "core/ExtIntArray.h"
#include "imap/ClsImap.h"
#include "imap/ClsMessageSet.h"
#include "imap/ImapResultSet.h"
#include "mime/MimeMessage2.h"
#include "runtime/DateParser.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/ProgressMonitor.h"
#include "runtime/ProgressMonitorPtr.h"
#include "runtime/SysTime.h"

namespace {

const char *kBadSeqNum = "Invalid sequence number.  IMAP sequence numbers begin at 1 (not 0).";

bool hasLineBreak(const char *s) {
    return s && (std::strchr(s, '\r') || std::strchr(s, '\n'));
}

}  // namespace

// ---------------------------------------------------------------- search

ClsMessageSet *ClsImap::Search(XString &criteria, bool bUid, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("Search");
    if (!checkSelectedState(m_log)) return nullptr;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    ClsMessageSet *set = searchToMessageSet(criteria, bUid, pmp.getPm(), m_log);
    logSuccessFailure(set != nullptr);
    m_log.leaveContext();
    return set;
}

ClsMessageSet *ClsImap::searchToMessageSet(XString &criteria, bool bUid, ProgressMonitor *pm, LogBase &log,
                                           uint32_t atLeast) {
    log.logDataX("criteria", criteria);
    log.logDataQpEncoded("criteriaUtf8QP", criteria.getUtf8());
    log.logDataSb("connectedTo", m_connectedToHost);
    log.logDataSb("selectedMailbox", m_selectedMailbox);
    log.logDataInt("bUid", bUid ? 1 : 0);
    ExtIntArray found;
    if (!searchInner(bUid, criteria, found, pm, log)) return nullptr;
    ExtIntArray ids;
    for (int32_t i = 0; i < found.getSize(); ++i)
        if (static_cast<uint32_t>(found.elementAt(i)) >= atLeast) ids.append(found.elementAt(i));
    if (ids.getSize() != found.getSize()) {
        log.logInfo("Numbers of the search answer below the least one asked for are left out.");
        log.logDataInt("numLeftOut", found.getSize() - ids.getSize());
    }
    log.logDataInt("numMessages", ids.getSize());
    ClsMessageSet *set = new (std::nothrow) ClsMessageSet();
    if (!set) return nullptr;
    if (!set->replaceIds(ids, bUid)) {
        delete set;
        return nullptr;
    }
    return set;
}

bool ClsImap::searchInner(bool bUid, XString &criteria, ExtIntArray &ids, ProgressMonitor *pm, LogBase &log) {
    if (!stateOk(true, log)) return false;
    StringBuffer bytes, charset;
    if (!convertSearchCriteria(criteria, bytes, charset, log)) return false;
    if (hasLineBreak(bytes.getString())) {
        log.logError("Search criteria must not contain CR or LF characters.");
        return false;
    }
    // The engine sends 8-bit tokens as literals, each after the server's
    // continuation request.
    ImapResultSet rs;
    bool ok = m_engine.search(bUid, charset.getSize() ? charset.getString() : nullptr, bytes.getString(), rs,
                              log, pm);
    setLastResponse(rs);
    if (!ok) return false;
    // A rejected search is a failure, not an empty result.
    if (!rs.isOK(log)) {
        log.logError("The server did not accept the search.");
        log.logDataSbTrimmed("imapSearchResponse", m_lastResponse);
        return false;
    }
    rs.getSearchMessageSet(ids, log);
    return true;
}

bool ClsImap::convertSearchCriteria(XString &criteria, StringBuffer &bytes, StringBuffer &charset,
                                    LogBase &log) {
    bytes.clear();
    charset.clear();
    StringBuffer utf8(criteria.getUtf8());
    if (utf8.is7bit(0)) {
        bytes.setFromSb(utf8);
        return true;
    }
    if (m_searchCharset.equalsIgnoreCase("UTF-8")) {
        charset.setFromSb(m_searchCharset);
        bytes.setFromSb(utf8);
        return true;
    }
    uint32_t codePage = 0;
    if (m_searchCharset.equalsIgnoreCase("AUTO")) {
        UnicodeInfo info;
        DataBuffer &utf16 = criteria.getUtf16Db();
        info.analyze(utf16.getData(), utf16.getSize() / 2);
        static const struct {
            int counter;
            const char *name;
            uint32_t codePage;
        } kRows[] = {{9, "ISO-8859-2", 28592}, {1, "ISO-8859-7", 28597}, {2, "ISO-8859-8", 28598},
                     {3, "ISO-8859-6", 28596}, {4, "SHIFT_JIS", 932},    {5, "KS_C_5601-1987", 949},
                     {6, "BIG5", 950},         {7, "WINDOWS-874", 874},  {8, "ISO-8859-5", 28595},
                     {0, "ISO-8859-1", 28591}};
        for (const auto &row : kRows) {
            if (info.getCount(row.counter) > 0) {
                charset.setString(row.name);
                codePage = row.codePage;
                break;
            }
        }
        if (codePage == 0) {
            charset.setString("UTF-8");
            bytes.setFromSb(utf8);
            return true;
        }
    } else {
        _vlCharset cs;
        if (!cs.setByName(m_searchCharset.getString()) || cs.getCodePage() == 0) {
            log.logError("Unknown search charset.");
            log.logDataSb("searchCharset", m_searchCharset);
            return false;
        }
        charset.setFromSb(m_searchCharset);
        codePage = static_cast<uint32_t>(cs.getCodePage());
    }
    bytes.setFromSb(utf8);
    bytes.convertEncoding(65001, codePage);
    return true;
}

ClsMessageSet *ClsImap::GetAllUids(ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("GetAllUids");
    if (!checkSelectedState(m_log)) return nullptr;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    ImapResultSet rs;
    bool ok = m_engine.fetchAllFlags(rs, m_log, pmp.getPm());
    setLastResponse(rs);
    // A rejected FETCH is a failure, not an empty mailbox.
    if (ok && !rs.isOK(m_log)) {
        m_log.logDataSbTrimmed("imapFetchResponse", m_lastResponse);
        ok = false;
    }
    ClsMessageSet *set = nullptr;
    if (ok) {
        ExtIntArray uids;
        rs.getFetchUidsMessageSet(uids);
        m_log.logDataInt("numMessages", uids.getSize());
        set = new (std::nothrow) ClsMessageSet();
        if (set && !set->replaceIds(uids, true)) {
            delete set;
            set = nullptr;
        }
    }
    if (!set) m_log.logError("FetchAll failed.");
    m_log.leaveContext();
    return set;
}

// ---------------------------------------------------------------- new mail

ClsMessageSet *ClsImap::CheckForNewEmail(ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("CheckForNewEmail");
    if (!checkSelectedState(m_log)) return nullptr;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    ClsMessageSet *set = checkForNewEmail(pmp.getPm(), m_log);
    m_log.leaveContext();
    return set;
}

// The mailbox is selected again the way it was selected, without CLOSE: a
// SELECT while selected leaves the old selection without expunging, so
// messages marked \Deleted stay.
ClsMessageSet *ClsImap::checkForNewEmail(ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "checkForNewEmail");
    int32_t previous = m_uidNext;
    bool examine = m_examineMode;
    log.logDataInt("currentUidNext", previous);
    XString name;
    name.setFromUtf8Sb(m_selectedMailbox);
    log.logInfo("Re-selecting the mailbox to get an updated UIDNEXT...");
    bool ok;
    {
        LogContextExitor sel(log, "selectOrExamineMailbox");
        ok = selectOrExamineMailbox(name, examine, pm, log);
    }
    if (!ok) {
        // The server left the selected state when the new SELECT failed.
        clearSelection();
        return nullptr;
    }
    log.logDataInt("newUidNext", m_uidNext);
    XString criteria;
    if (previous != 0) {
        if (m_uidNext == previous) {
            log.logInfo("No new messages.");
            return new (std::nothrow) ClsMessageSet();
        }
        StringBuffer sb("UID ");
        sb.appendUint(static_cast<uint32_t>(previous));
        sb.append(":*");
        criteria.setFromUtf8Sb(sb);
    } else {
        criteria.setFromUtf8("RECENT");
    }
    LogContextExitor search(log, "search2");
    // The new messages are those whose UIDs are at least the previous
    // UIDNEXT. A range n:* always holds the mailbox's last message (RFC
    // 3501 6.4.8), so when the mail that came meanwhile was expunged again
    // the answer names an old message, which is no new one.
    return searchToMessageSet(criteria, true, pm, log, static_cast<uint32_t>(previous));
}

// ---------------------------------------------------------------- flags

bool ClsImap::SetFlag(int32_t msgId, bool bUid, XString &flagName, int32_t value, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("SetFlag");
    if (!bUid && msgId < 1) {
        m_log.logError(kBadSeqNum);
        m_log.leaveContext();
        return false;
    }
    StringBuffer flag(flagName.getUtf8());
    cleanFlagName(flag);
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    bool ok = setFlagInner(msgId, bUid, value != 0, flag.getString(), pmp.getPm(), m_log);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::setFlagInner(int32_t msgId, bool bUid, bool value, const char *flag, ProgressMonitor *pm,
                           LogBase &log) {
    log.logData("Flag", flag);
    log.logDataInt("Value", value ? 1 : 0);
    log.logDataInt("bUid", bUid ? 1 : 0);
    log.logDataInt("UidOrSeqNum", msgId);
    if (!bUid && msgId < 1) {
        log.logError(kBadSeqNum);
        return false;
    }
    if (!stateOk(true, log)) return false;
    if (hasLineBreak(flag) || std::strpbrk(flag, " ()") || !*flag) {
        log.logError("A flag name must be one word without spaces, parentheses or line breaks.");
        return false;
    }
    ImapResultSet rs;
    bool ok = m_engine.setFlag(static_cast<uint32_t>(msgId), bUid, value, flag, rs, log, pm);
    setLastResponse(rs);
    return negativeAnswer(ok, rs, "imapResponse", log, true);
}

bool ClsImap::StoreFlags(int32_t msgId, bool bUid, XString &flagNames, int32_t value,
                         ProgressEvent *progress) {
    CritSecExitor lock(this);
    // Only a context on the log, which is not cleared: LastErrorText keeps
    // the member before.
    m_log.enterContext("StoreFlags");
    m_log.logDataX("FlagNames", flagNames);
    m_log.logDataInt("Value", value);
    if (!bUid && msgId < 1) {
        m_log.logError(kBadSeqNum);
        m_log.leaveContext();
        return false;
    }
    if (!checkSelectedState(m_log)) return false;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    bool ok = false;
    if (hasLineBreak(flagNames.getUtf8()) || std::strpbrk(flagNames.getUtf8(), "()")) {
        m_log.logError("Flag names must not contain line breaks or parentheses.");
    } else {
        ImapResultSet rs;
        ok = m_engine.storeFlags(static_cast<uint32_t>(msgId), bUid, value != 0, flagNames.getUtf8(), rs,
                                 m_log, pmp.getPm());
        setLastResponse(rs);
        ok = negativeAnswer(ok, rs, "imapResponse", m_log, true);
    }
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

// ---------------------------------------------------------------- copy

bool ClsImap::Copy(int32_t msgId, bool bUid, XString &mailbox, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("Copy");
    if (!checkSelectedState(m_log)) return false;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    LadderArgs a;
    a.name1.setString(mailbox.getUtf8());
    a.msgId = msgId;
    a.bUid = bUid;
    bool answered = false;
    bool ok = copyInner(msgId, bUid, a.name1.getString(), answered, pmp.getPm(), m_log);
    ok = separatorLadder(LadderOp::Copy, a, ok, answered, pmp.getPm(), m_log);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::copyInner(int32_t msgId, bool bUid, const char *mailbox, bool &answered, ProgressMonitor *pm,
                        LogBase &log) {
    answered = false;
    if (!bUid && msgId < 1) {
        log.logError(kBadSeqNum);
        return false;
    }
    log.logData("mailbox", mailbox);
    StringBuffer encoded(mailbox);
    if (!encodeMailboxName(encoded, log)) return false;
    log.logDataSb("utf7EncodedMailboxName", encoded);
    ImapResultSet rs;
    bool ok = m_engine.copy(static_cast<uint32_t>(msgId), bUid, encoded.getString(), rs, log, pm);
    setLastResponse(rs);
    answered = ok;
    if (ok && !rs.isOK(log)) {
        log.logDataSbTrimmed("imapCopyResponse", m_lastResponse);
        return false;
    }
    return ok;
}

bool ClsImap::CopyMultiple(XString &msgSet, bool bUid, XString &mailbox, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("CopyMultiple");
    m_log.logDataX("mailbox", mailbox);
    if (!checkSelectedState(m_log)) return false;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    StringBuffer encoded(mailbox.getUtf8());
    bool ok = encodeMailboxName(encoded, m_log);
    if (ok && hasLineBreak(msgSet.getUtf8())) {
        m_log.logError("A message set must not contain CR or LF characters.");
        ok = false;
    }
    if (ok) {
        m_log.logDataSb("utf7EncodedMailboxName", encoded);
        ImapResultSet rs;
        ok = m_engine.copySet(msgSet.getUtf8(), bUid, encoded.getString(), rs, m_log, pmp.getPm());
        setLastResponse(rs);
        ok = negativeAnswer(ok, rs, "imapCopyMultipleResponse2", m_log, false);
    }
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::CopySequence(int32_t startSeqNum, int32_t count, XString &mailbox, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("CopySequence");
    // An empty range copies nothing, which is done at once: nothing is sent.
    if (count <= 0) {
        m_log.logInfo("Count is <= 0.");
        m_log.leaveContext();
        return true;
    }
    // A number below 1 is no sequence number: refused before anything is sent.
    if (startSeqNum < 1) {
        m_log.logError("Invalid starting sequence number.  IMAP sequence numbers begin at 1 (not 0).");
        m_log.logDataInt("startSeqNum", startSeqNum);
        m_log.logDataInt("count", count);
        logSuccessFailure(false);
        m_log.leaveContext();
        return false;
    }
    m_log.logDataX("mailbox", mailbox);
    StringBuffer encoded(mailbox.getUtf8());
    bool ok = encodeMailboxName(encoded, m_log);
    if (!ok) {
        logSuccessFailure(false);
        m_log.leaveContext();
        return false;
    }
    m_log.logDataSb("utf7EncodedMailboxName", encoded);
    if (!checkSelectedState(m_log)) return false;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    ImapResultSet rs;
    if (count == 1) {
        ok = m_engine.copy(static_cast<uint32_t>(startSeqNum), false, encoded.getString(), rs, m_log,
                           pmp.getPm());
    } else {
        StringBuffer set;
        int64_t last = static_cast<int64_t>(startSeqNum) + count - 1;
        set.appendInt(startSeqNum);
        set.appendChar(':');
        char buf[24];
        int64ToDecimal(last, buf);
        set.append(buf);
        ok = m_engine.copySet(set.getString(), false, encoded.getString(), rs, m_log, pmp.getPm());
    }
    setLastResponse(rs);
    ok = negativeAnswer(ok, rs, "imapCopySequenceResponse", m_log, false);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

// ---------------------------------------------------------------- one-command members

bool ClsImap::simpleCommandMember(const char *method, const char *command, const char *tag, bool raw,
                                  bool thenClose, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase(method);
    bool needSelected = !raw;
    if (needSelected ? !checkSelectedState(m_log) : !checkAuthenticatedState(m_log)) return false;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    ImapResultSet rs;
    bool ok = raw ? m_engine.sendRawCommand(command, rs, m_log, pmp.getPm())
                  : m_engine.sendSimpleCommand(command, rs, m_log, pmp.getPm());
    setLastResponse(rs);
    ok = negativeAnswer(ok, rs, tag, m_log, false);
    if (thenClose) clearSelection();
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::Expunge(ProgressEvent *progress) {
    return simpleCommandMember("Expunge", "EXPUNGE", "imapExpungeResponse", false, false, progress);
}

bool ClsImap::ExpungeAndClose(ProgressEvent *progress) {
    return simpleCommandMember("ExpungeAndClose", "CLOSE", "imapExpungeAndCloseResponse", false, true,
                               progress);
}

bool ClsImap::Noop(ProgressEvent *progress) {
    return simpleCommandMember("Noop", "NOOP", "imapNoopResponse", true, false, progress);
}

// ---------------------------------------------------------------- append

bool ClsImap::appendMimeInner(XString &mailbox, XString &mime, const char *date, bool seen, bool flagged,
                              bool answered, bool draft, ProgressMonitor *pm, LogBase &log) {
    log.logDataX("mailbox", mailbox);
    log.logDataSb("separatorChar", m_separatorChar);
    StringBuffer encoded(mailbox.getUtf8());
    if (!encodeMailboxName(encoded, log)) return false;
    log.logDataSb("utf7EncodedMailboxName", encoded);
    if (hasLineBreak(date)) {
        log.logError("An internal date must not contain CR or LF characters.");
        return false;
    }
    ImapResultSet rs;
    bool ok = m_engine.appendMime(encoded.getString(), mime.getUtf8Sb(), date, seen, false, flagged, answered,
                                  draft, rs, log, pm);
    setLastResponse(rs);
    const char *p = std::strstr(m_lastResponse.getString(), "APPENDUID");
    if (p) {
        p += 9;
        if (*p) ++p;
        bool haveSecond = false;
        uint32_t first = 0, second = 0;
        const bool haveFirst = ImapResultSet::readUid32(p, first);
        if (haveFirst) {
            m_uidValidity = static_cast<int32_t>(first);
            if (*p == ' ') {
                ++p;
                haveSecond = ImapResultSet::readUid32(p, second);
            }
        }
        if (!haveSecond && *p >= '0' && *p <= '9') {
            // Digits that do not make a 32-bit value are no UID.
            log.logError("APPENDUID value out of range.");
            log.logDataSbTrimmed("appendResponse", m_lastResponse);
        }
        m_appendUid = haveSecond ? second : 0;
    }
    // A server that refuses at once answers the command line with its tagged
    // NO instead of the continuation: a negative answer too.
    if (!ok) logTaggedRefusal("imapAppendResponse", log);
    return negativeAnswer(ok, rs, "imapAppendResponse", log, false);
}

bool ClsImap::appendSimple(const char *method, XString &mailbox, XString &mime, bool logResult,
                           ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase(method);
    if (!checkAuthenticatedState(m_log)) return false;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), mime.getSizeUtf8());
    bool ok = appendMimeInner(mailbox, mime, nullptr, m_appendSeen, false, false, false, pmp.getPm(), m_log);
    pmp.consumeRemaining(m_log);
    if (logResult) logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::AppendMime(XString &mailbox, XString &mime, ProgressEvent *progress) {
    return appendSimple("AppendMime", mailbox, mime, true, progress);
}

bool ClsImap::AppendMail(XString &mailbox, XString &mime, ProgressEvent *progress) {
    return appendSimple("AppendMail", mailbox, mime, false, progress);
}

bool ClsImap::AppendMimeWithFlags(XString &mailbox, XString &mime, bool seen, bool flagged, bool answered,
                                  bool draft, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("AppendMimeWithFlags");
    if (!checkAuthenticatedState(m_log)) return false;
    // The Date field of the header part; a text without an empty line is
    // all header.
    StringBuffer header(mime.getUtf8());
    const char *end = std::strstr(header.getString(), "\r\n\r\n");
    if (end) header.shorten(header.getSize() - static_cast<uint32_t>(end - header.getString()) - 4);
    StringBuffer date;
    {
        MimeMessage2 part;
        part.loadMimeSb(header, m_log, true);
        part.getHeaderFieldDecoded("Date", date, m_log);
        date.trimWhitespace();
    }
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), mime.getSizeUtf8());
    if (date.getSize()) toImapDate(date);
    bool ok = appendMimeInner(mailbox, mime, date.getSize() ? date.getString() : nullptr, seen, flagged,
                              answered, draft, pmp.getPm(), m_log);
    pmp.consumeRemaining(m_log);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::AppendMimeWithDate(XString &mailbox, XString &mime, SysTime &internalDate,
                                 ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("AppendMimeWithDate");
    m_log.logDataDate("DateTime", internalDate);
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), mime.getSizeUtf8());
    SysTime t = internalDate;
    t.isLocal = true;
    StringBuffer date;
    DateParser::generateDateRfc822(t, date);
    toImapDate(date);
    bool ok = appendMimeInner(mailbox, mime, date.getSize() ? date.getString() : nullptr, m_appendSeen, false,
                              false, false, pmp.getPm(), m_log);
    pmp.consumeRemaining(m_log);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::AppendMimeWithDateStr(XString &mailbox, XString &mime, XString &internalDate,
                                    ProgressEvent *progress) {
    SysTime t;
    {
        CritSecExitor lock(this);
        enterContextBase("AppendMimeWithDateStr");
        bool parsed = t.loadFromRfc822(internalDate.getUtf8(), m_log);
        m_log.leaveContext();
        if (!parsed) return false;
    }
    // The text names an instant; AppendMimeWithDate takes its time as local
    // time, so the instant is first expressed in local time.
    t.toLocalTime();
    return AppendMimeWithDate(mailbox, mime, t, progress);
}

// ---------------------------------------------------------------- raw commands

bool ClsImap::sendRawCommandInner(XString &command, ProgressMonitor *pm, LogBase &log) {
    clearText(m_lastResponse);
    const bool auth = command.beginsWithUtf8("AUTH", false);
    if (auth) log.logInfo("Looks like an authenticate command...");
    ImapResultSet rs;
    bool ok = m_engine.sendRawCommand(command.getAnsi(), rs, log, pm);
    setLastResponse(rs);
    if (auth) {
        if (m_lastResponse.containsSubstring(" OK")) {
            log.logInfo("Looks like authentication was successful..");
            m_rawAuthenticated = true;
        } else {
            log.logInfo("Looks like authentication was NOT successful..");
            m_rawAuthenticated = false;
        }
    }
    return ok;
}

bool ClsImap::sendRawCommandAB(const char *method, XString &command, StringBuffer &response,
                               ProgressEvent *progress) {
    CritSecExitor lock(this);
    response.clear();
    clearText(m_lastResponse);
    // The raw commands only open a context on the log, which is not cleared:
    // LastErrorText keeps the member before.
    m_log.enterContext(method);
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    bool ok = sendRawCommandInner(command, pmp.getPm(), m_log);
    if (ok) response.setFromSb(m_lastResponse);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::SendRawCommand(XString &command, XString &response, ProgressEvent *progress) {
    StringBuffer sb;
    bool ok = sendRawCommandAB("SendRawCommand", command, sb, progress);
    response.clear();
    if (ok) response.setFromAnsi(sb.getString());
    return ok;
}

bool ClsImap::SendRawCommandB(XString &command, DataBuffer &response, ProgressEvent *progress) {
    StringBuffer sb;
    bool ok = sendRawCommandAB("SendRawCommandB", command, sb, progress);
    response.clear();
    if (ok) response.append(sb.getString(), sb.getSize());
    return ok;
}

bool ClsImap::SendRawCommandC(DataBuffer &command, DataBuffer &response, ProgressEvent *progress) {
    CritSecExitor lock(this);
    response.clear();
    clearText(m_lastResponse);
    m_log.enterContext("SendRawCommandC");
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    ImapResultSet rs;
    bool ok = m_engine.sendRawCommandBytes(command, rs, m_log, pmp.getPm());
    setLastResponse(rs);
    if (ok) response.append(m_lastResponse.getString(), m_lastResponse.getSize());
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

void ClsImap::ClearSessionLog() {
    CritSecExitor lock(this);
    m_engine.clearSessionLog();
}
