// Attachments left on the server, fetched one at a time (decoded, into a file
// or as text), and the flags of one message.
#include <cstring>

#include "charset/EncodingConvert.h"
#include "charset/_vlCharset.h"
#include "core/CritSecExitor.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ImapFetch.h"
#include "imap/ImapFetchText.h"
#include "imap/ImapFlags.h"
#include "imap/ImapResultSet.h"
#include "runtime/FileSys.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/ProgressMonitorPtr.h"

namespace {

const char kBadSeqNum[] = "Invalid sequence number.  IMAP sequence numbers begin at 1 (not 0).";

}  // namespace

bool ClsImap::fetchAttachmentBytes(int32_t msgId, bool bUid, const char *partId, uint32_t size,
                                   const StringBuffer &encoding, DataBuffer &out, LogBase &log,
                                   ProgressEvent *progress) {
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), size);
    bool ok = fetchPart(msgId, bUid, partId, encoding, out, pmp.getPm(), log);
    pmp.consumeRemaining(log);
    return ok;
}

bool ClsImap::fetchPart(int32_t msgId, bool bUid, const char *partId, const StringBuffer &encoding,
                        DataBuffer &out, ProgressMonitor *pm, LogBase &log) {
    StringBuffer response;
    bool statusOk = false;
    bool exchanged = ImapFetch::fetchAttachment(m_engine, static_cast<uint32_t>(msgId), bUid, partId,
                                                response, out, statusOk, pm, log);
    setText(m_lastResponse, response);
    if (!exchanged || !statusOk) {
        logTaggedRefusal("imapFetchAttachmentResponse", log);
        return false;
    }
    bool ok = ImapFetchText::decodeAttachment(encoding, out, log);
    log.logDataUint32("decodedSize", out.getSize());
    return ok;
}

bool ClsImap::fetchAttachmentToFile(int32_t msgId, bool bUid, const char *partId, uint32_t size,
                                    const char *filenameUtf8, const StringBuffer &encoding,
                                    XString &targetPath, LogBase &log, ProgressEvent *progress) {
    DataBuffer bytes;
    if (!fetchAttachmentBytes(msgId, bUid, partId, size, encoding, bytes, log, progress)) return false;
    bool notFound = false;
    bool isDir = isDirectory(targetPath, &notFound, nullptr);
    StringBuffer path;
    if (!ImapFetchText::attachmentFilePath(targetPath.getUtf8(), isDir, filenameUtf8, path, log))
        return false;
    log.logDataSb("savingToFile", path);
    return bytes.saveToFileUtf8(path.getString(), &log);
}

bool ClsImap::fetchAttachmentString(int32_t msgId, bool bUid, const char *partId, uint32_t size,
                                    const StringBuffer &encoding, XString &charset, XString &out,
                                    LogBase &log, ProgressEvent *progress) {
    _vlCharset cs;
    if (!cs.setByName(charset.getUtf8())) {
        log.logError("Unrecognized charset.");
        return false;
    }
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), size);
    DataBuffer bytes;
    StringBuffer response;
    bool statusOk = false;
    bool exchanged = ImapFetch::fetchAttachment(m_engine, static_cast<uint32_t>(msgId), bUid, partId,
                                                response, bytes, statusOk, pmp.getPm(), log);
    setText(m_lastResponse, response);
    if (!exchanged || !statusOk) {
        logTaggedRefusal("imapFetchAttachmentResponse", log);
        pmp.consumeRemaining(log);
        return false;
    }
    bool ok = ImapFetchText::decodeAttachment(encoding, bytes, log);
    log.logDataUint32("decodedSize", bytes.getSize());
    if (cs.getCodePage() != 65001) {
        DataBuffer utf8;
        EncodingConvert conv;
        conv.convertFromCharsetNameStr(charset.getUtf8(), 65001, bytes.getData(), bytes.getSize(), utf8, log);
        log.logDataUint32("utf8_size", utf8.getSize());
        bytes.moveFrom(utf8);
    }
    out.clear();
    out.appendUtf8N(reinterpret_cast<const char *>(bytes.getData()), bytes.getSize());
    pmp.consumeRemaining(log);
    return ok;
}

bool ClsImap::fetchFlags(int32_t msgId, bool bUid, ImapFlags &flags, ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "fetchFlags");
    flags.clear();
    ImapResultSet rs;
    bool exchanged = m_engine.fetchFlags(static_cast<uint32_t>(msgId), bUid, rs, log, pm);
    setLastResponse(rs);
    if (!exchanged) return false;
    // A refusal, or no FLAGS for this very message, is a failure: the
    // caller would otherwise take an empty set for the message's flags.
    if (!rs.isOK(log)) {
        log.logError("The server did not answer the flag fetch with OK.");
        log.logDataSbTrimmed("imapFetchFlagsResponse", m_lastResponse);
        return false;
    }
    // Only the FLAGS of this very message's FETCH response (another
    // client's flag change of another message is not this message's).
    StringBuffer text;
    if (!rs.getFlagsFor(static_cast<uint32_t>(msgId), bUid, text)) {
        log.logError("No FLAGS response for the message.");
        log.logDataInt("msgId", msgId);
        return false;
    }
    if (!flags.setFromText(text.getString(), text.getSize())) {
        log.logError(ImapFlags::tooLongText());
        return false;
    }
    return true;
}

bool ClsImap::fetchFlagsToSet(int32_t msgId, bool bUid, ImapFlags &flags, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("FetchFlags");
    if (!bUid && msgId < 1) {
        m_log.logError(kBadSeqNum);
        m_log.leaveContext();
        return false;
    }
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    bool ok = fetchFlags(msgId, bUid, flags, pmp.getPm(), m_log);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::FetchFlags(int32_t msgId, bool bUid, XString &out, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("FetchFlags");
    out.clear();
    if (!bUid && msgId < 1) {
        m_log.logError(kBadSeqNum);
        m_log.leaveContext();
        return false;
    }
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    ImapResultSet rs;
    bool ok = m_engine.fetchFlags(static_cast<uint32_t>(msgId), bUid, rs, m_log, pmp.getPm());
    setLastResponse(rs);
    if (ok) {
        StringBuffer text;
        ok = rs.getFlagsFor(static_cast<uint32_t>(msgId), bUid, text);
        // The list is held to the bound every flag reader keeps.
        if (ok && text.getSize() > ImapFlags::kMaxFlagListBytes) {
            m_log.logError(ImapFlags::tooLongText());
            m_log.logDataUint32("flagListBytes", text.getSize());
            ok = false;
        }
        if (ok) out.setFromUtf8Sb(text);
    }
    m_log.leaveContext();
    return ok;
}
