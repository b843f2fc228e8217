// Fetching one message: as an e-mail object with the "vlx-imap-*" fields, as
// MIME text, as a header-only e-mail from a summary, as header text; the size
// query for progress and the summary fetch that the bulk fetches reuse.
#include <cstring>

#include "core/CritSecExitor.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMessageSet.h"
#include "imap/ImapAttachment.h"
#include "imap/ImapFetch.h"
#include "imap/ImapFetchText.h"
#include "imap/ImapFlags.h"
#include "imap/ImapMsgSummary.h"
#include "imap/ImapResultSet.h"
#include "mime/ClsEmail.h"
#include "mime/ClsEmailBundle.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/ProgressMonitor.h"
#include "runtime/ProgressMonitorPtr.h"
#include "runtime/SystemInfo.h"

namespace {

const char kBadSeqNum[] = "Invalid sequence number.  IMAP sequence numbers begin at 1 (not 0).";
const char kSummaryItems[] = "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])";

void setField(ClsEmail &email, const char *name, const char *value, bool logIt, LogBase &log) {
    email.addHeaderField(name, value, log);
    if (logIt) log.logData(name, value);
}

void fieldName(const char *kind, int32_t i, char *out) {
    std::strcpy(out, "vlx-imap-attach-");
    std::strcat(out, kind);
    std::strcat(out, "-");
    StringBuffer::intToDecimal(i, out + std::strlen(out));
}

// Logs the id of a one-message member and refuses a sequence number below 1
// before anything is sent (closing the member's log context).
bool acceptId(LogBase &log, int32_t msgId, bool bUid) {
    log.logDataInt("msgId", msgId);
    log.logDataInt("bUid", bUid ? 1 : 0);
    if (bUid || msgId >= 1) return true;
    log.logError(kBadSeqNum);
    log.leaveContext();
    return false;
}

// The MIME text of a fetched e-mail, which is then deleted.
bool mimeOf(ClsEmail *email, XString &out) {
    if (!email) return false;
    email->GetMime(out);
    delete email;
    return true;
}

}  // namespace

bool ClsImap::getMessageSize(int32_t msgId, bool bUid, uint32_t &size, ProgressMonitor *pm, LogBase &log) {
    StringBuffer cmd(bUid ? "UID FETCH " : "FETCH ");
    cmd.appendInt(msgId);
    cmd.append(" RFC822.SIZE");
    return sizeQuery(cmd, bUid, size, pm, log);
}

bool ClsImap::getMessageSetSize(ClsMessageSet &set, uint32_t &size, ProgressMonitor *pm, LogBase &log) {
    XString compact;
    set.ToCompactString(compact);
    StringBuffer cmd(set.get_HasUids() ? "UID FETCH " : "FETCH ");
    cmd.append(compact.getUtf8());
    cmd.append(" RFC822.SIZE");
    return sizeQuery(cmd, set.get_HasUids(), size, pm, log);
}

bool ClsImap::sizeQuery(const StringBuffer &cmd, bool bUid, uint32_t &size, ProgressMonitor *pm,
                        LogBase &log) {
    size = 0;
    ImapResultSet rs;
    if (!m_engine.sendRawCommand(cmd.getString(), rs, log, pm)) return false;
    setLastResponse(rs);
    // The tagged status is not judged: a refused query just gives no total.
    size = rs.sumRfc822Sizes(bUid);
    return true;
}

bool ClsImap::fetchSingleComplete(int32_t msgId, bool bUid, ImapMsgSummary *summary, ImapFlags &flags,
                                  StringBuffer &internalDate, StringBuffer &mime, ProgressMonitor *pm,
                                  LogBase &log) {
    LogContextExitor ctx(log, "fetchSingleComplete");
    log.logDataInt("autoDownloadAttachments", m_engine.autoDownloadAttachments ? 1 : 0);
    mime.clear();
    internalDate.clear();
    clearText(m_lastResponse);
    bool ok = false, bodySeen = false;
    // The answer is read apart from LastResponse, which a getter may be
    // copying meanwhile, and recorded once it is complete.
    StringBuffer response;
    bool result = ImapFetch::fetchComplete(m_engine, static_cast<uint32_t>(msgId), bUid, summary, flags,
                                           internalDate, response, mime, ok, bodySeen, pm, log);
    setText(m_lastResponse, response);
    if (result && ok && !bodySeen) {
        // The server knows no such message: that is a failed fetch, not an
        // empty e-mail.
        log.logError("No message data in the FETCH response: the message does not exist.");
        log.logDataInt("msgId", msgId);
        return false;
    }
    if (!ok) logTaggedRefusal("imapFetchResponse", log);
    return result && ok;
}

ClsEmail *ClsImap::fetchSingleEmailObject(int32_t msgId, bool bUid, ImapMsgSummary *summary,
                                          ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "fetchSingleEmailObject");
    const bool verbose = log.verbose;
    if (verbose) {
        log.logDataInt("msgId", msgId);
        log.logDataInt("isUid", bUid ? 1 : 0);
    }
    ImapFlags flags;
    StringBuffer date, mime;
    uint32_t start = getTickCount();
    bool ok = fetchSingleComplete(msgId, bUid, summary, flags, date, mime, pm, log);
    if (verbose) log.logDataElapsedMs("fetchSingleComplete", start);
    if (!ok) return nullptr;

    start = getTickCount();
    ClsEmail *email = ClsEmail::createNew();
    if (!email) {
        log.logError("Failed to load MIME");
        return nullptr;
    }
    email->setFromMimeText(mime, true, &m_cryptoSettings, &m_systemCerts, false, log);
    mime.clearAndFree();
    if (date.getSize() > 0) setField(*email, "vlx-imap-internaldate", date.getString(), verbose, log);
    char num[16];
    StringBuffer::intToDecimal(msgId, num);
    setField(*email, "vlx-imap-uid", num, verbose, log);
    setField(*email, "vlx-imap-isUid", ImapFetchText::yesNo(bUid), verbose, log);
    setFlagFields(*email, flags, log);
    if (summary)
        setAttachmentFields(*email, *summary, log, verbose);
    else if (verbose)
        log.logInfo("Not setting vlx-imap-attach* headers because this is a full email..");
    if (verbose) log.logDataElapsedMs("parseMime", start);
    return email;
}

void ClsImap::setFlagFields(ClsEmail &email, const ImapFlags &flags, LogBase &log) {
    static const char *const kFields[5][2] = {{"vlx-imap-seen", "\\Seen"},
                                              {"vlx-imap-answered", "\\Answered"},
                                              {"vlx-imap-deleted", "\\Deleted"},
                                              {"vlx-imap-flagged", "\\Flagged"},
                                              {"vlx-imap-draft", "\\Draft"}};
    for (const auto &f : kFields) email.addHeaderField(f[0], ImapFetchText::yesNo(flags.hasFlag(f[1])), log);
    StringBuffer all;
    flags.getAllFlags(all);
    email.addHeaderField("vlx-imap-flags", all.getString(), log);
}

void ClsImap::setAttachmentFields(ClsEmail &email, const ImapMsgSummary &summary, LogBase &log,
                                  bool verbose) {
    char num[16];
    StringBuffer::intToDecimal(summary.getNumAttachments(), num);
    email.addHeaderField("vlx-imap-numAttach", num, log);
    for (int32_t i = 0; i < summary.getNumAttachments(); ++i) {
        const ImapAttachment *a = static_cast<const ImapAttachment *>(summary.attachments.elementAt(i));
        if (a) setAttachmentSet(email, i + 1, *a, verbose, nullptr, log);
    }
}

void ClsImap::setAttachmentSet(ClsEmail &email, int32_t n, const ImapAttachment &a, bool verbose,
                               const char *const *logTags, LogBase &log) {
    LogContextExitor ctx(log, "attachmentInfo", logTags == nullptr);
    char name[48];
    StringBuffer size;
    size.appendUint(a.size);
    const char *kinds[4] = {"nm", "sz", "pt", "enc"};
    const char *values[4] = {a.filename.getString(), size.getString(), a.partId.getString(),
                             a.encoding.getString()};
    for (int k = 0; k < 4; ++k) {
        fieldName(kinds[k], n, name);
        email.addHeaderField(name, values[k], log);
        if (logTags)
            log.logData(logTags[k], values[k]);
        else if (verbose)
            log.logData(name, values[k]);
    }
}

ClsEmail *ClsImap::FetchSingle(int32_t msgId, bool bUid, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("FetchSingle");
    m_log.logDataInt("autoDownloadAttachments", m_engine.autoDownloadAttachments ? 1 : 0);
    if (!acceptId(m_log, msgId, bUid)) return nullptr;
    uint32_t size = 0;
    if (progress) {
        if (m_verboseLogging) m_log.logInfo("Getting message size for progress monitoring...");
        ProgressMonitorPtr sizePm(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
        uint32_t start = getTickCount();
        if (!getMessageSize(msgId, bUid, size, sizePm.getPm(), m_log)) {
            m_log.logError("Failed to get size for progress monitoring");
            m_log.leaveContext();
            return nullptr;
        }
        m_log.logDataUint32("totalSize", size);
        m_log.logDataElapsedMs("totalSize", start);
    }
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), size);
    ImapMsgSummary *summary = m_engine.autoDownloadAttachments ? nullptr : ImapMsgSummary::createNew();
    ClsEmail *email = fetchSingleEmailObject(msgId, bUid, summary, pmp.getPm(), m_log);
    delete summary;
    pmp.consumeRemaining(m_log);
    logSuccessFailure(email != nullptr);
    m_log.leaveContext();
    return email;
}

bool ClsImap::fetchSingleAsMimeText(int32_t msgId, bool bUid, XString &out, ProgressEvent *progress) {
    out.clear();
    return mimeOf(FetchSingle(msgId, bUid, progress), out);
}

bool ClsImap::FetchSingleAsMime(int32_t msgId, bool bUid, XString &out, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("FetchSingleAsMime");
    out.clear();
    if (!acceptId(m_log, msgId, bUid)) return false;
    uint32_t size = 0;
    if (progress) {
        ProgressMonitorPtr sizePm(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
        bool ok = getMessageSize(msgId, bUid, size, sizePm.getPm(), m_log);
        if (!ok) m_log.logError("Failed to get size for progress monitoring");
        if (!ok || sizePm.get_Aborted()) {
            logSuccessFailure(false);
            m_log.leaveContext();
            return false;
        }
    }
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), size);
    ImapFlags flags;
    StringBuffer date, mime;
    bool ok = fetchSingleComplete(msgId, bUid, nullptr, flags, date, mime, pmp.getPm(), m_log);
    // The stored bytes, unchanged, as single-byte text.
    DataBuffer bytes;
    bytes.takeStringBuffer(mime);
    bytes.appendChar(0);  // the terminator lets the text adopt the block
    out.takeAnsiDb(bytes);
    pmp.consumeRemaining(m_log);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::fetchSummary(int32_t msgId, bool bUid, ImapMsgSummary &summary, ProgressMonitor *pm,
                           LogBase &log) {
    LogContextExitor ctx(log, "fetchSummary");
    if (!bUid && msgId < 1) {
        log.logError(kBadSeqNum);
        return false;
    }
    ImapResultSet rs;
    bool exchanged =
        m_engine.fetchSingleSummary(static_cast<uint32_t>(msgId), bUid, kSummaryItems, rs, log, pm);
    setLastResponse(rs);
    bool ok = false;
    if (exchanged && !rs.isOK(log)) {
        log.logError("Failed to fetch email summary");
        log.logDataInt("msgID", msgId);
        log.logDataInt("bUid", bUid ? 1 : 0);
        log.logDataSbTrimmed("imapFetchSummaryResponse", m_lastResponse);
    } else if (exchanged) {
        ok = rs.parseSummaryFor(static_cast<uint32_t>(msgId), bUid, summary, kSummaryItems, log);
    }
    if (!ok) log.logError("parseSummary failed.");
    return ok;
}

ClsEmail *ClsImap::FetchSingleHeader(int32_t msgId, bool bUid, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("FetchSingleHeader");
    if (!acceptId(m_log, msgId, bUid)) return nullptr;
    m_log.logDataInt("msgId", msgId);
    m_log.logDataInt("isUid", bUid ? 1 : 0);
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    ImapMsgSummary summary;
    if (!fetchSummary(msgId, bUid, summary, pmp.getPm(), m_log)) {
        m_log.logError("fetchSummary failed.");
        logSuccessFailure(false);
        m_log.leaveContext();
        return nullptr;
    }
    ClsEmail *email = ClsEmail::createNew();
    if (email) {
        CryptoSettings2 defaults;
        email->setFromMimeText(summary.header, false, &defaults, &m_systemCerts, false, m_log);
        char num[16];
        StringBuffer::intToDecimal(static_cast<int32_t>(summary.uid), num);
        email->addHeaderField("vlx-imap-uid", num, m_log);
        email->addHeaderField("vlx-imap-isUid", "YES", m_log);
        setFlagFields(*email, summary.flags, m_log);
        StringBuffer::uintToDecimal(summary.totalSize, num);
        email->addHeaderField("vlx-imap-totalSize", num, m_log);
        m_log.logDataUint32("totalSize", summary.totalSize);
        // A signature travels as an attachment but is not one for the reader.
        static const char *const kTags[4] = {"attachmentName", "attachmentSize", "attachmentPart",
                                             "attachmentEncoding"};
        int32_t n = 0;
        for (int32_t i = 0; i < summary.getNumAttachments(); ++i) {
            const ImapAttachment *a = static_cast<const ImapAttachment *>(summary.attachments.elementAt(i));
            if (!a || a->filename.endsWith(".p7s")) continue;
            setAttachmentSet(*email, ++n, *a, false, kTags, m_log);
        }
        StringBuffer::intToDecimal(n, num);
        email->addHeaderField("vlx-imap-numAttach", num, m_log);
        m_log.logDataInt("numAttachments", n);
    }
    logSuccessFailure(email != nullptr);
    m_log.leaveContext();
    return email;
}

bool ClsImap::fetchSingleHeaderAsMimeText(int32_t msgId, bool bUid, XString &out, ProgressEvent *progress) {
    out.clear();
    return mimeOf(FetchSingleHeader(msgId, bUid, progress), out);
}

bool ClsImap::FetchSingleHeaderAsMime(int32_t msgId, bool bUid, XString &out, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("FetchSingleHeaderAsMime");
    out.clear();
    if (!acceptId(m_log, msgId, bUid)) return false;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    ImapMsgSummary summary;
    bool ok = fetchSummary(msgId, bUid, summary, pmp.getPm(), m_log);
    if (ok) {
        const char *h = summary.header.getString();
        while (*h == '\r' || *h == '\n') ++h;
        out.setFromUtf8(h);
    }
    m_log.leaveContext();
    return ok;
}

void ClsImap::processHeaders(ClsEmailBundle &bundle, ExtPtrArray &summaries, ProgressMonitor *pm,
                             bool consume, LogBase &log) {
    const int32_t n = summaries.getSize();
    log.logDataInt("numHeadersFetched", n);
    uint32_t share = 0;
    if (pm && consume && n > 0) share = pm->remainingLow32() / static_cast<uint32_t>(n);
    for (int32_t i = 0; i < n; ++i) {
        ImapMsgSummary *s = static_cast<ImapMsgSummary *>(summaries.elementAt(i));
        if (!s) continue;
        if (m_verboseLogging) s->logMsgParts(log);
        StringBuffer block;
        ImapFetchText::buildSummaryFieldBlock(*s, block);
        StringBuffer *mime = StringBuffer::createNewSB();
        if (mime) {
            ImapFetchText::insertFieldBlock(s->header, block, *mime);
            bundle.appendMimeSb(mime);
        }
        if (pm && share) pm->consumeProgress(share, log);
    }
}
