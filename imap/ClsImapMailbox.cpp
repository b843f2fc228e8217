// Mailbox members: select and examine with the separator retries, LIST and
// LSUB parsing into a mailbox list, create, delete, rename, subscribe,
// unsubscribe and close.
#include <cstring>

#include "core/CritSecExitor.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/Utf7.h"
#include "imap/ClsImap.h"
#include "imap/ClsMailboxes.h"
#include "imap/ImapMailbox.h"
#include "imap/ImapResultSet.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/ProgressMonitorPtr.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A name sent as a literal inside the line: "{n}" (or "{n+}"), CR LF, then
// n bytes. False when the text there is no complete literal.
bool readLiteralName(const char *p, StringBuffer &name) {
    const char *q = p + 1;
    uint32_t n = 0;
    if (!ImapResultSet::readUid32(q, n)) return false;
    if (*q == '+') ++q;
    if (q[0] != '}' || q[1] != '\r' || q[2] != '\n') return false;
    q += 3;
    if (n > std::strlen(q)) return false;
    name.appendN(q, n);
    return true;
}

// A quoted string, p on its opening quote: the text up to the closing quote,
// each backslash the escape of the character after it (so "Trail\\" ends
// after its second backslash and is Trail\). p ends past the closing quote.
// True when an escape was taken.
bool readQuoted(const char *&p, StringBuffer &out) {
    bool escaped = false;
    ++p;
    while (*p && *p != '"') {
        if (*p == '\\') {
            escaped = true;
            if (!*++p) break;
        }
        out.appendChar(*p++);
    }
    if (*p == '"') ++p;
    return escaped;
}

// A trimmed line that ends in a literal's announcement, "{n}" or "{n+}"; an
// atom that merely ends in "}" announces nothing.
bool endsWithLiteral(const StringBuffer &text) {
    const char *s = text.getString();
    int64_t i = static_cast<int64_t>(text.getSize()) - 1;
    if (i < 0 || s[i] != '}') return false;
    --i;
    if (i >= 0 && s[i] == '+') --i;
    const int64_t lastDigit = i;
    while (i >= 0 && s[i] >= '0' && s[i] <= '9') --i;
    return i >= 0 && i < lastDigit && s[i] == '{';
}

// The collector has read a literal into this line: a line break stands
// before its end (an empty literal too, whose line then ends in two).
bool holdsLiteral(const StringBuffer &line) {
    const char *nl = std::strchr(line.getString(), '\n');
    return nl && nl[1] != '\0';
}

void copyReplacing(const char *in, char from, char to, StringBuffer &out) {
    out.setString(in ? in : "");
    out.replaceChar(from, to);
}

}  // namespace

bool ClsImap::runInner(LadderOp op, LadderArgs &a, const char *name, const char *name2, bool &answered,
                       ProgressMonitor *pm, LogBase &log) {
    switch (op) {
        case LadderOp::Select:
            return selectMailboxInner(name, a.examine, answered, pm, log);
        case LadderOp::Delete:
            return deleteMailboxInner(name, answered, pm, log);
        case LadderOp::Rename:
            return renameMailboxInner(name, name2, answered, pm, log);
        case LadderOp::Copy:
            return copyInner(a.msgId, a.bUid, name, answered, pm, log);
    }
    return false;
}

// After a first try that the server answered negatively, try the other
// hierarchy separator. Rewriting '/' and '.' inside the name is done only for
// SELECT and EXAMINE: for DELETE, RENAME and COPY it could act on a
// different, existing mailbox.
bool ClsImap::separatorLadder(LadderOp op, LadderArgs &a, bool result, bool answered, ProgressMonitor *pm,
                              LogBase &log) {
    const bool rename = op == LadderOp::Rename;
    const char *n1 = a.name1.getString();
    const char *n2 = rename ? a.name2.getString() : nullptr;
    auto has = [&](char c) { return std::strchr(n1, c) || (n2 && std::strchr(n2, c)); };
    // SELECT runs its rungs when the first try was answered; the others need
    // an answer to the latest try.
    bool gate = answered;
    auto tryAgain = [&](const char *x1, const char *x2) {
        bool ans = false;
        bool ok = runInner(op, a, x1, x2, ans, pm, log);
        if (op != LadderOp::Select) gate = ans;
        return ok;
    };
    const char *seps[2][2] = {{"/", "Retry using / for the separator char..."},
                              {".", "Retry using . for the separator char..."}};
    for (auto &rung : seps) {
        if (result || !gate) return result;
        if (m_separatorChar.equals(rung[0]) || !has(rung[0][0])) continue;
        StringBuffer saved;
        saved.setFromSb(m_separatorChar);
        setText(m_separatorChar, rung[0]);
        log.logInfo(rung[1]);
        result = tryAgain(n1, n2);
        if (!result) setText(m_separatorChar, saved);
    }
    if (op != LadderOp::Select) return result;

    if (!result && gate && m_separatorChar.equals(".") && has('/')) {
        log.logInfo("Retry using . instead of / in the mailbox path...");
        StringBuffer c1;
        copyReplacing(n1, '/', '.', c1);
        result = tryAgain(c1.getString(), nullptr);
    }
    if (!result && gate && m_separatorChar.equals("/") && has('.')) {
        log.logInfo("Retry using / instead of . in the mailbox path...");
        StringBuffer c1;
        copyReplacing(n1, '.', '/', c1);
        result = tryAgain(c1.getString(), nullptr);
    }
    return result;
}

// ---------------------------------------------------------------- select

bool ClsImap::selectOrExamineMember(const char *method, XString &mailbox, bool examine,
                                    ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase(method);
    if (!checkAuthenticatedState(m_log)) return false;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    bool ok = selectOrExamineMailbox(mailbox, examine, pmp.getPm(), m_log);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::SelectMailbox(XString &mailbox, ProgressEvent *progress) {
    return selectOrExamineMember("SelectMailbox", mailbox, false, progress);
}

bool ClsImap::ExamineMailbox(XString &mailbox, ProgressEvent *progress) {
    return selectOrExamineMember("ExamineMailbox", mailbox, true, progress);
}

namespace {

// The decimal number after `code` in the text; `found` tells whether the
// code is there at all. The number is a UID value: one beyond 32 bits is
// logged and not taken.
bool readResponseCode(const StringBuffer &text, const char *code, bool &found, int32_t &value, LogBase &log) {
    const char *p = std::strstr(text.getString(), code);
    found = p != nullptr;
    if (!p) return false;
    p += std::strlen(code);
    uint32_t v = 0;
    if (!ImapResultSet::readUid32(p, v)) {
        if (*p >= '0' && *p <= '9') {
            log.logError("Response code value out of range.");
            log.logData("responseCode", code);
        }
        return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace

bool ClsImap::selectOrExamineMailbox(XString &mailbox, bool examine, ProgressMonitor *pm, LogBase &log) {
    log.logDataX("mailbox", mailbox);
    m_examineMode = examine;
    LadderArgs a;
    a.name1.setString(mailbox.getUtf8());
    a.examine = examine;
    bool answered = false;
    bool ok = selectMailboxInner(a.name1.getString(), examine, answered, pm, log);
    ok = separatorLadder(LadderOp::Select, a, ok, answered, pm, log);

    bool responseLogged = false;
    if (ok) {
        m_mailboxSelected = true;
        setText(m_selectedMailbox, mailbox.getUtf8());
    } else {
        log.logError("Failed to select/examine mailbox");
        log.logDataX("mailbox", mailbox);
        log.logDataSbTrimmed("imapSelectResponse", m_lastResponse);
        responseLogged = true;
    }

    m_uidNext = 0;
    m_uidValidity = 0;
    bool found = false;
    int32_t code = 0;
    if (readResponseCode(m_lastResponse, "[UIDNEXT ", found, code, log)) {
        m_uidNext = code;
        log.logDataInt("UidNext", code);
    } else if (found && !responseLogged) {
        log.logDataSbTrimmed("imapSelectResponse2", m_lastResponse);
        responseLogged = true;
    }
    if (readResponseCode(m_lastResponse, "[UIDVALIDITY ", found, code, log)) {
        m_uidValidity = code;
        log.logDataInt("UidValidity", code);
    } else if (found && !responseLogged) {
        log.logDataSbTrimmed("imapSelectResponse3", m_lastResponse);
    }
    return ok;
}

bool ClsImap::selectMailboxInner(const char *mailbox, bool examine, bool &answered, ProgressMonitor *pm,
                                 LogBase &log) {
    answered = false;
    LogContextExitor ctx(log, "selectMailboxInner");
    log.logData("mailboxPath", mailbox);
    log.logDataSb("separatorChar", m_separatorChar);
    StringBuffer encoded(mailbox);
    if (!encodeMailboxName(encoded, log)) {
        clearText(m_lastResponse);
        return false;
    }
    log.logDataSb("utf7EncodedMailboxPath", encoded);
    ImapResultSet rs;
    bool ok = m_engine.selectOrExamine(encoded.getString(), examine, rs, answered, log, pm);
    if (answered)
        setLastResponse(rs);
    else
        clearText(m_lastResponse);
    return ok;
}

// ---------------------------------------------------------------- list

bool ClsImap::listMember(const char *method, bool subscribedOnly, XString &reference, XString &pattern,
                         ClsMailboxes &out, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase(method);
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    bool ok = listMailboxes(subscribedOnly, reference, pattern, out, pmp.getPm(), m_log);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::ListMailboxes(XString &reference, XString &mailbox, ClsMailboxes &out,
                            ProgressEvent *progress) {
    return listMember("ListMailboxes", false, reference, mailbox, out, progress);
}

bool ClsImap::ListSubscribed(XString &reference, XString &mailbox, ClsMailboxes &out,
                             ProgressEvent *progress) {
    return listMember("ListSubscribed", true, reference, mailbox, out, progress);
}

bool ClsImap::listMailboxes(bool subscribedOnly, XString &reference, XString &pattern, ClsMailboxes &out,
                            ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "listMailboxes");
    log.logDataInt("bSubscribedOnly", subscribedOnly ? 1 : 0);
    log.logDataX("reference", reference);
    log.logDataX("mailbox", pattern);
    StringBuffer encoded(pattern.getUtf8());
    StringBuffer ref(reference.getUtf8());
    if (!encodeMailboxName(encoded, log)) return false;
    if (ref.containsChar('\r') || ref.containsChar('\n')) {
        log.logError("A LIST reference must not contain CR or LF characters.");
        return false;
    }
    // The reference is a mailbox name too: servers match it against their
    // names in modified UTF-7, and raw UTF-8 matches nothing.
    if (!encodeMailboxName(ref, log)) return false;
    log.logDataSb("utf7EncodedMailboxPath", encoded);
    if (ref.getSize()) log.logDataSb("utf7EncodedReference", ref);
    ImapResultSet rs;
    bool ok = m_engine.listMailboxes(subscribedOnly, ref.getString(), encoded.getString(), rs, log, pm);
    setLastResponse(rs);
    ok = negativeAnswer(ok, rs, "imapListResponse", log, false);
    if (ok) ok = processListResults(rs, out, log);
    logSuccessFailureLog(ok, log);
    return ok;
}

bool ClsImap::processListResults(ImapResultSet &rs, ClsMailboxes &out, LogBase &log) {
    LogContextExitor ctx(log, "processListResults");
    ExtPtrArray joined;
    joined.setOwnsObjects(true);
    bool inLiteral = false;
    ExtPtrArray &lines = rs.getArray();
    for (int32_t i = 0; i < lines.getSize(); ++i) {
        StringBuffer *line = lines.sbAt(i);
        if (!line) continue;
        StringBuffer text;
        text.setFromSb(*line);
        text.trimWhitespace();
        StringBuffer *last = joined.getSize() ? joined.sbAt(joined.getSize() - 1) : nullptr;
        if (!inLiteral && holdsLiteral(*line)) {
            // The collector has read the literal into the line itself: the
            // name is taken by its byte count, untrimmed.
            joined.appendPtr(StringBuffer::createNewSBCopy(*line));
        } else if (!inLiteral && endsWithLiteral(text)) {
            joined.appendPtr(StringBuffer::createNewSBCopy(text));
            inLiteral = true;
        } else if (inLiteral && text.beginsWith("*")) {
            joined.appendPtr(StringBuffer::createNewSBCopy(text));
            inLiteral = endsWithLiteral(text);
        } else if (inLiteral && last) {
            // The literal's text is the name: put it back into the line as a
            // quoted string, escaped so that quotes and backslashes survive.
            last->chopAtFirstChar('{');
            text.replaceAllOccurrences("\\", "\\\\");
            text.replaceAllOccurrences("\"", "\\\"");
            last->appendChar('"');
            last->appendSb(text);
            last->appendChar('"');
            inLiteral = false;
        } else {
            joined.appendPtr(StringBuffer::createNewSBCopy(text));
        }
    }
    for (int32_t i = 0; i < joined.getSize(); ++i) {
        StringBuffer *line = joined.sbAt(i);
        if (!line || line->getSize() < 7) continue;
        if (line->beginsWithIgnoreCase("* LIST ") || line->beginsWithIgnoreCase("* LSUB "))
            processListLine(line->getString() + 7, out, log);
    }
    return true;
}

bool ClsImap::processListLine(const char *text, ClsMailboxes &out, LogBase &log) {
    LogContextExitor ctx(log, "processListLine");
    const bool verbose = log.verbose;
    if (verbose) log.logData("listLine", text);
    ImapMailbox *mb = ImapMailbox::createNew();
    if (!mb) return false;
    const char *p = text;
    while (isBlank(*p)) ++p;
    if (*p == '(') {
        const char *close = std::strchr(p, ')');
        const char *end = close ? close : p + std::strlen(p);
        StringBuffer flags;
        flags.appendN(p + 1, static_cast<uint32_t>(end - p - 1));
        ExtPtrArray words;
        words.setOwnsObjects(true);
        flags.splitOnCharSet(words, " \t\r\n", false, false);
        for (int32_t i = 0; i < words.getSize(); ++i) {
            StringBuffer *w = words.sbAt(i);
            if (w && w->getSize()) mb->addAttribute(w->getString());
        }
        p = close ? close + 1 : end;
    }
    while (isBlank(*p)) ++p;
    StringBuffer delimiter;
    if (*p == '"') {
        readQuoted(p, delimiter);
    } else {
        const char *q = p;
        while (*q && !isBlank(*q)) ++q;
        delimiter.appendN(p, static_cast<uint32_t>(q - p));
        p = q;
    }
    while (isBlank(*p)) ++p;
    if (delimiter.getSize() == 1) setText(m_separatorChar, delimiter);

    StringBuffer name;
    if (*p == '{' && readLiteralName(p, name)) {
        // A literal holds the name's bytes as they are: no escapes.
    } else if (*p == '"') {
        if (readQuoted(p, name) && verbose) log.logDataSb("nameUnescaped", name);
    } else {
        const char *q = p;
        while (*q && !isBlank(*q)) ++q;
        name.appendN(p, static_cast<uint32_t>(q - p));
        if (name.containsChar('\\')) {
            name.unescapeBackslashes();
            if (verbose) log.logDataSb("nameUnescaped", name);
        }
    }
    if (name.lastChar() == '/') name.shorten(1);
    if (verbose) log.logDataSb("mailboxName", name);
    if (name.containsChar('&')) {
        log.logInfo("Converting from modified utf-7...");
        DataBuffer in, utf16;
        in.append(name.getString(), name.getSize());
        modifiedUtf7ToUtf16(in, utf16);
        XString x;
        x.appendUtf16LeN(utf16.getData(), utf16.getSize() / 2);
        name.setString(x.getUtf8());
        if (verbose) log.logDataSb("nameAfterConversion", name);
    }
    mb->name.setFromUtf8Sb(name);
    out.appendMailbox(mb);
    return true;
}

// ---------------------------------------------------------------- create, subscribe, unsubscribe

bool ClsImap::simpleMailboxCommand(const char *method, XString &mailbox, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase(method);
    const bool create = std::strcmp(method, "CreateMailbox") == 0;
    const bool subscribe = std::strcmp(method, "Subscribe") == 0;
    if (create) m_log.logDataX("mailbox", mailbox);
    if (!checkAuthenticatedState(m_log)) return false;
    if (!create) m_log.logDataX("mailbox", mailbox);
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    m_log.logDataSb("separatorChar", m_separatorChar);
    StringBuffer encoded(mailbox.getUtf8());
    bool ok = encodeMailboxName(encoded, m_log);
    if (ok) {
        m_log.logDataSb("utf7EncodedMailboxName", encoded);
        ImapResultSet rs;
        if (create)
            ok = m_engine.createMailbox(encoded.getString(), rs, m_log, pmp.getPm());
        else if (subscribe)
            ok = m_engine.subscribe(encoded.getString(), rs, m_log, pmp.getPm());
        else
            ok = m_engine.unsubscribe(encoded.getString(), rs, m_log, pmp.getPm());
        setLastResponse(rs);
        if (ok && !rs.isOK(m_log)) {
            m_log.logError(
                create ? "Failed to create mailbox"
                       : (subscribe ? "Failed to subscribe to mailbox" : "Failed to unsubscribe to mailbox"));
            m_log.logDataSb("mailbox", encoded);
            m_log.logDataSbTrimmed(create ? "imapCreateMailboxResponse"
                                          : (subscribe ? "imapSubscribeResponse" : "imapUnsubscribeResponse"),
                                   m_lastResponse);
            ok = false;
        }
    }
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::CreateMailbox(XString &mailbox, ProgressEvent *progress) {
    return simpleMailboxCommand("CreateMailbox", mailbox, progress);
}

bool ClsImap::Subscribe(XString &mailbox, ProgressEvent *progress) {
    return simpleMailboxCommand("Subscribe", mailbox, progress);
}

bool ClsImap::Unsubscribe(XString &mailbox, ProgressEvent *progress) {
    return simpleMailboxCommand("Unsubscribe", mailbox, progress);
}

// ---------------------------------------------------------------- delete, rename

bool ClsImap::DeleteMailbox(XString &mailbox, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("DeleteMailbox");
    if (!checkAuthenticatedState(m_log)) return false;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    LadderArgs a;
    a.name1.setString(mailbox.getUtf8());
    bool answered = false;
    bool ok = deleteMailboxInner(a.name1.getString(), answered, pmp.getPm(), m_log);
    ok = separatorLadder(LadderOp::Delete, a, ok, answered, pmp.getPm(), m_log);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::deleteMailboxInner(const char *name, bool &answered, ProgressMonitor *pm, LogBase &log) {
    answered = false;
    log.logData("mailbox", name);
    log.logDataSb("separatorChar", m_separatorChar);
    StringBuffer encoded(name);
    if (!encodeMailboxName(encoded, log)) return false;
    log.logDataSb("encodedMailbox", encoded);
    ImapResultSet rs;
    bool ok = m_engine.deleteMailbox(encoded.getString(), rs, log, pm);
    setLastResponse(rs);
    answered = ok;
    if (ok && !rs.isOK(log)) {
        log.logError("Failed to delete mailbox...");
        log.logDataSbTrimmed("imapDeleteResponse", m_lastResponse);
        return false;
    }
    return ok;
}

bool ClsImap::RenameMailbox(XString &fromMailbox, XString &toMailbox, ProgressEvent *progress) {
    CritSecExitor lock(this);
    // Only a context on the log, which is not cleared: LastErrorText after
    // a rename still holds the log of the member before it.
    m_log.enterContext("RenameMailbox");
    if (!checkAuthenticatedState(m_log)) return false;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    LadderArgs a;
    a.name1.setString(fromMailbox.getUtf8());
    a.name2.setString(toMailbox.getUtf8());
    bool answered = false;
    bool ok = renameMailboxInner(a.name1.getString(), a.name2.getString(), answered, pmp.getPm(), m_log);
    ok = separatorLadder(LadderOp::Rename, a, ok, answered, pmp.getPm(), m_log);
    logSuccessFailure(ok);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::renameMailboxInner(const char *from, const char *to, bool &answered, ProgressMonitor *pm,
                                 LogBase &log) {
    answered = false;
    log.logData("fromMailbox", from);
    log.logData("toMailbox", to);
    log.logDataSb("separatorChar", m_separatorChar);
    StringBuffer encFrom(from), encTo(to);
    if (!encodeMailboxName(encFrom, log) || !encodeMailboxName(encTo, log)) return false;
    log.logDataSb("utf7EncodedFromMbx", encFrom);
    log.logDataSb("utf7EncodedToMbx", encTo);
    ImapResultSet rs;
    bool ok = m_engine.renameMailbox(encFrom.getString(), encTo.getString(), rs, log, pm);
    setLastResponse(rs);
    answered = ok;
    if (ok && !rs.isOK(log)) {
        log.logError("Failed to rename mailbox...");
        log.logDataSbTrimmed("imapRenameResponse", m_lastResponse);
        return false;
    }
    return ok;
}

// ---------------------------------------------------------------- close

bool ClsImap::CloseMailbox(XString &mailbox, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("CloseMailbox");
    if (!checkSelectedState(m_log)) return false;
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    bool ok = closeMailbox(mailbox.getUtf8(), pmp.getPm(), m_log);
    m_log.leaveContext();
    return ok;
}

bool ClsImap::closeMailbox(const char *name, ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "closeMailbox");
    log.logData("mailbox", name);
    ImapResultSet rs;
    bool ok = m_engine.sendSimpleCommand("CLOSE", rs, log, pm);
    setLastResponse(rs);
    ok = negativeAnswer(ok, rs, "imapCloseResponse", log, false);
    clearSelection();
    logSuccessFailureLog(ok, log);
    return ok;
}
