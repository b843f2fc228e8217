// The command builders of the IMAP engine that carry no message bodies:
// mailboxes, SEARCH, raw commands, summaries and flags, APPEND, COPY, STORE.
#include <cstring>
#include <string>
#include <vector>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "imap/Imap.h"
#include "imap/ImapMsgSummary.h"
#include "imap/ImapResultSet.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/ProgressMonitor.h"

bool Imap::runCommand(const char *verb, const StringBuffer &args, ImapResultSet &rs, const char *sendFailText,
                      const char *abortText, bool joinLines, LogBase &log, ProgressMonitor *pm) {
    StringBuffer tag;
    nextTag(tag);
    rs.setTag(tag.getString());
    rs.setCommand(verb);
    StringBuffer line;
    line.appendSb(tag);
    line.appendSb(args);
    setText(m_lastCommand, line);
    line.append("\r\n");
    sessionLogRequest(line.getString());
    if (!sendCommand(line, log, pm)) {
        if (sendFailText) {
            log.logError(sendFailText);
            log.logDataSb("ImapCommand", line);
        }
        return false;
    }
    reportSent(line.getString(), log, pm);
    if (abortText && pm && pm->abortCheck()) {
        // The answer is on its way and nobody will read it: the next command
        // would take it for its own, so the session ends here.
        log.logInfo(abortText);
        closeAfterAbort();
        return false;
    }
    return collect(tag.getString(), rs.getArray(), joinLines, log, pm);
}

// ---------------------------------------------------------------- mailboxes

bool Imap::selectOrExamine(const char *mailbox, bool examine, ImapResultSet &rs, bool &responseComplete,
                           LogBase &log, ProgressMonitor *pm) {
    responseComplete = false;
    setMailboxSize(0);
    if (!lineOk("a mailbox name", mailbox, log)) return false;
    StringBuffer args(examine ? " EXAMINE \"" : " SELECT \"");
    args.append(mailbox ? mailbox : "");
    args.appendChar('"');
    if (!runCommand(examine ? "EXAMINE" : "SELECT", args, rs, "Failed to send SELECT/EXAMINE command",
                    nullptr, false, log, pm))
        return false;
    responseComplete = true;
    if (!rs.isOK(log)) return false;
    m_selectedReadOnly = examine;
    parseExists(rs.getArray(), log);
    return true;
}

bool Imap::listMailboxes(bool subscribedOnly, const char *reference, const char *pattern, ImapResultSet &rs,
                         LogBase &log, ProgressMonitor *pm) {
    if (!lineOk("a LIST reference", reference, log) || !lineOk("a LIST pattern", pattern, log)) return false;
    StringBuffer args(subscribedOnly ? " LSUB \"" : " LIST \"");
    if (reference) args.append(reference);
    args.append("\" \"");
    args.append(pattern && *pattern ? pattern : "%");
    args.appendChar('"');
    return runCommand(subscribedOnly ? "LSUB" : "LIST", args, rs, "Failed to send LIST/LSUB command", nullptr,
                      false, log, pm);
}

bool Imap::sendSimpleCommand(const char *verb, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm) {
    if (!verb || !lineOk("a command", verb, log)) return false;
    StringBuffer args(" ");
    args.append(verb);
    return runCommand(verb, args, rs, "Failed to send command", nullptr, false, log, pm);
}

bool Imap::mailboxCommand(const char *verb, const char *mailbox, ImapResultSet &rs, LogBase &log,
                          ProgressMonitor *pm) {
    if (!lineOk("a mailbox name", mailbox, log)) return false;
    StringBuffer args(" ");
    args.append(verb);
    args.append(" \"");
    args.append(mailbox ? mailbox : "");
    args.appendChar('"');
    StringBuffer failText("Failed to send ");
    failText.append(verb);
    failText.append(" command");
    return runCommand(verb, args, rs, failText.getString(), nullptr, false, log, pm);
}

bool Imap::createMailbox(const char *mailbox, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm) {
    return mailboxCommand("CREATE", mailbox, rs, log, pm);
}

bool Imap::deleteMailbox(const char *mailbox, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm) {
    return mailboxCommand("DELETE", mailbox, rs, log, pm);
}

bool Imap::subscribe(const char *mailbox, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm) {
    return mailboxCommand("SUBSCRIBE", mailbox, rs, log, pm);
}

bool Imap::unsubscribe(const char *mailbox, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm) {
    return mailboxCommand("UNSUBSCRIBE", mailbox, rs, log, pm);
}

bool Imap::renameMailbox(const char *oldName, const char *newName, ImapResultSet &rs, LogBase &log,
                         ProgressMonitor *pm) {
    if (!lineOk("a mailbox name", oldName, log) || !lineOk("a mailbox name", newName, log)) return false;
    StringBuffer args(" RENAME \"");
    args.append(oldName ? oldName : "");
    args.append("\" \"");
    args.append(newName ? newName : "");
    args.appendChar('"');
    return runCommand("RENAME", args, rs, "Failed to send RENAME command", nullptr, false, log, pm);
}

// ---------------------------------------------------------------- SEARCH

namespace {

struct SearchPiece {
    std::string text;     // sent as it is
    std::string literal;  // then, when not empty or `isLiteral`, as a literal
    bool isLiteral = false;
};

bool has8bit(const std::string &s) {
    for (unsigned char c : s)
        if (c >= 0x80) return true;
    return false;
}

// Splits search criteria into text and literals: a quoted string or an atom
// holding bytes of 0x80 or above becomes a literal of its bare bytes (the
// quotes and backslash escapes of a quoted string are not part of the value).
std::vector<SearchPiece> splitForLiterals(const char *criteria) {
    std::vector<SearchPiece> pieces(1);
    const char *p = criteria;
    while (*p) {
        if (*p == '"') {
            std::string value, raw = "\"";
            ++p;
            while (*p && *p != '"') {
                if (*p == '\\' && p[1]) {
                    raw += *p++;
                }
                raw += *p;
                value += *p++;
            }
            if (*p == '"') {
                raw += '"';
                ++p;
            }
            if (has8bit(value)) {
                pieces.back().literal = value;
                pieces.back().isLiteral = true;
                pieces.emplace_back();
            } else {
                pieces.back().text += raw;
            }
        } else if (*p == ' ' || *p == '(' || *p == ')') {
            pieces.back().text += *p++;
        } else {
            std::string atom;
            while (*p && *p != ' ' && *p != '(' && *p != ')' && *p != '"') atom += *p++;
            if (has8bit(atom)) {
                pieces.back().literal = atom;
                pieces.back().isLiteral = true;
                pieces.emplace_back();
            } else {
                pieces.back().text += atom;
            }
        }
    }
    return pieces;
}

}  // namespace

bool Imap::sendSearchWithLiterals(const StringBuffer &head, const char *criteria, const char *tag,
                                  ImapResultSet &rs, LogBase &log, ProgressMonitor *pm) {
    std::vector<SearchPiece> pieces = splitForLiterals(criteria);
    // The whole command as the server will have it, for the last command
    // text and the session log.
    StringBuffer whole;
    whole.appendSb(head);
    for (const SearchPiece &pc : pieces) {
        whole.append(pc.text.c_str());
        if (pc.isLiteral) {
            whole.append("{");
            whole.appendUint(static_cast<uint32_t>(pc.literal.size()));
            whole.append("}\r\n");
            whole.appendN(pc.literal.data(), static_cast<uint32_t>(pc.literal.size()));
        }
    }
    setText(m_lastCommand, whole);
    whole.append("\r\n");
    sessionLogRequest(whole.getString());

    StringBuffer out;
    out.appendSb(head);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const SearchPiece &pc = pieces[i];
        out.append(pc.text.c_str());
        if (!pc.isLiteral) continue;
        out.append("{");
        out.appendUint(static_cast<uint32_t>(pc.literal.size()));
        out.append("}\r\n");
        if (!sendCommand(out, log, pm)) {
            log.logError("Failed to send SEARCH command");
            log.logDataSb("ImapCommand", whole);
            return false;
        }
        reportSent(out.getString(), log, pm);
        // A literal goes out only after the server asked for it; a tagged
        // answer instead means the command was refused as it stood.
        StringBuffer line;
        sessionLogResponseHeader();
        if (!readUntilContinuation(tag, line, &rs, log, pm)) {
            log.logError("Failed to get continuation for SEARCH literal.");
            return false;
        }
        if (line.charAt(0) != '+') {
            rs.addLine(line.getString());
            return true;
        }
        out.clear();
        out.appendN(pc.literal.data(), static_cast<uint32_t>(pc.literal.size()));
    }
    out.append("\r\n");
    if (!sendCommand(out, log, pm)) {
        log.logError("Failed to send SEARCH command");
        log.logDataSb("ImapCommand", whole);
        return false;
    }
    reportSent(out.getString(), log, pm);
    if (pm && pm->abortCheck()) {
        log.logInfo("IMAP search aborted by application");
        closeAfterAbort();
        return false;
    }
    return collect(tag, rs.getArray(), false, log, pm);
}

bool Imap::search(bool bUid, const char *charset, const char *criteria, ImapResultSet &rs, LogBase &log,
                  ProgressMonitor *pm) {
    if (!lineOk("search criteria", criteria, log) || !lineOk("a charset name", charset, log)) return false;
    StringBuffer line(bUid ? " UID SEARCH " : " SEARCH ");
    StringBuffer cs(charset ? charset : "");
    cs.trimWhitespace();
    if (cs.getSize()) {
        line.append("CHARSET ");
        line.appendSb(cs);
    }
    // Trim as the whole line would be trimmed; the tag in front never is.
    while (line.lastChar() == ' ' || line.lastChar() == '\t') line.shorten(1);
    line.appendChar(' ');
    StringBuffer crit(criteria ? criteria : "");
    line.appendSb(crit);
    line.trimWhitespace();
    line.prepend(" ");
    log.logDataSb("Command", line);

    if (crit.is7bit(0))
        return runCommand("SEARCH", line, rs, "Failed to send SEARCH command",
                          "IMAP search aborted by application", false, log, pm);

    StringBuffer tag;
    nextTag(tag);
    rs.setTag(tag.getString());
    rs.setCommand("SEARCH");
    // The head is everything up to the criteria.
    StringBuffer head;
    head.appendSb(tag);
    StringBuffer trimmedCrit(criteria);
    trimmedCrit.trimWhitespace();
    uint32_t critLen = trimmedCrit.getSize();
    head.appendN(line.getString(), line.getSize() - critLen);
    return sendSearchWithLiterals(head, trimmedCrit.getString(), tag.getString(), rs, log, pm);
}

// ---------------------------------------------------------------- raw commands

bool Imap::sendRawCommand(const char *command, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm) {
    if (!command) return false;
    StringBuffer text(command);
    text.trimWhitespace();
    StringBuffer tag;
    nextTag(tag);
    rs.setTag(tag.getString());
    rs.setCommand("RAW");
    StringBuffer line;
    line.appendSb(tag);
    line.appendChar(' ');
    line.appendSb(text);
    setText(m_lastCommand, line);
    line.append("\r\n");
    sessionLogRequest(line.getString());
    bool sent;
    if (text.beginsWith("[replace-nulls]")) {
        StringBuffer marked;
        marked.setFromSb(line);
        marked.replaceFirstOccurrence("[replace-nulls]", "");
        DataBuffer bytes;
        const uint8_t zero = 0;
        const char *s = marked.getString();
        const char *end = s + marked.getSize();
        while (s < end) {
            const char *f = std::strstr(s, "<NULL>");
            if (!f) {
                bytes.append(s, static_cast<uint32_t>(end - s));
                break;
            }
            bytes.append(s, static_cast<uint32_t>(f - s));
            bytes.append(&zero, 1);
            s = f + 6;
        }
        sent = sendCommandBytes(bytes, log, pm);
    } else {
        sent = sendCommand(line, log, pm);
    }
    if (!sent) return false;
    reportSent(line.getString(), log, pm);
    return collect(tag.getString(), rs.getArray(), false, log, pm);
}

bool Imap::sendRawCommandBytes(const DataBuffer &command, ImapResultSet &rs, LogBase &log,
                               ProgressMonitor *pm) {
    if (command.getSize() == 0) return false;
    // Trimmed of surrounding whitespace like the text form.
    const uint8_t *d = command.getData();
    uint32_t b = 0, e = command.getSize();
    auto ws = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && ws(d[b])) ++b;
    while (e > b && ws(d[e - 1])) --e;
    StringBuffer tag;
    nextTag(tag);
    rs.setTag(tag.getString());
    rs.setCommand("RAW");
    DataBuffer bytes;
    bytes.append(tag.getString(), tag.getSize());
    bytes.append(" ", 1);
    bytes.append(d + b, e - b);
    {
        CritSecExitor texts(m_textLock);
        m_lastCommand.clear();
        m_lastCommand.appendN(bytes.getData(), bytes.getSize());
    }
    bytes.append("\r\n", 2);
    sessionLogRequest(m_lastCommand.getString());
    sessionLogAppend("\r\n");
    if (!sendCommandBytes(bytes, log, pm)) return false;
    reportSent(m_lastCommand.getString(), log, pm);
    return collect(tag.getString(), rs.getArray(), false, log, pm);
}

// ---------------------------------------------------------------- summaries and flags

bool Imap::fetchMultipleSummaries(const char *msgSet, bool bUid, const char *fetchItems, ImapResultSet &rs,
                                  LogBase &log, ProgressMonitor *pm) {
    LogContextExitor ctx(log, "fetchMultipleSummaries");
    if (!lineOk("a message set", msgSet, log) || !lineOk("fetch items", fetchItems, log)) return false;
    StringBuffer args(bUid ? " UID FETCH " : " FETCH ");
    args.append(msgSet ? msgSet : "");
    args.appendChar(' ');
    args.append(fetchItems ? fetchItems : "");
    return runCommand("FETCH", args, rs, "Failed to send FETCH command", "IMAP fetch aborted by application",
                      true, log, pm);
}

bool Imap::fetchSingleSummary(uint32_t msgId, bool bUid, const char *fetchItems, ImapResultSet &rs,
                              LogBase &log, ProgressMonitor *pm) {
    StringBuffer set;
    set.appendUint(msgId);
    return fetchMultipleSummaries(set.getString(), bUid, fetchItems, rs, log, pm);
}

bool Imap::fetchFlags(uint32_t msgId, bool bUid, ImapResultSet &rs, LogBase &log, ProgressMonitor *pm) {
    StringBuffer args(bUid ? " UID FETCH " : " FETCH ");
    args.appendUint(msgId);
    args.append(" (FLAGS)");
    return runCommand("FETCH", args, rs, "Failed to send FETCH command",
                      "IMAP fetch flags aborted by application", false, log, pm);
}

bool Imap::fetchAllFlags(ImapResultSet &rs, LogBase &log, ProgressMonitor *pm) {
    StringBuffer args(" UID FETCH 1:* (FLAGS)");
    return runCommand("FETCH", args, rs, "Failed to send FETCH command",
                      "IMAP fetch all flags aborted by application", false, log, pm);
}

bool Imap::fetchMsgSummary(uint32_t msgId, bool bUid, const char *fetchItems, ImapMsgSummary &summary,
                           ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "fetchMsgSummary");
    if (!bUid && static_cast<int32_t>(msgId) < 1) {
        log.logError("Invalid sequence number.  IMAP sequence numbers begin at 1 (not 0).");
        return false;
    }
    ImapResultSet rs;
    if (!fetchSingleSummary(msgId, bUid, fetchItems, rs, log, pm)) {
        log.logError("Fetch summary failed.");
        return false;
    }
    if (!rs.isOK(log)) {
        log.logError("Non-OK response.");
        log.logDataUint32("msgID", msgId);
        log.logDataInt("bUid", bUid ? 1 : 0);
        StringBuffer answer;
        rs.joinResponseLines(answer);
        log.logDataSbTrimmed("imapFetchSummaryResponse", answer);
        return false;
    }
    if (!rs.parseSummaryFor(msgId, bUid, summary, fetchItems, log)) {
        log.logError("Parse summary failed.");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- APPEND

bool Imap::appendMime(const char *mailbox, const char *mime, const char *date, bool seen, bool deleted,
                      bool flagged, bool answered, bool draft, ImapResultSet &rs, LogBase &log,
                      ProgressMonitor *pm) {
    StringBuffer text(mime ? mime : "");
    return appendMime(mailbox, text, date, seen, deleted, flagged, answered, draft, rs, log, pm);
}

bool Imap::appendMime(const char *mailbox, const StringBuffer &mime, const char *date, bool seen, bool deleted,
                      bool flagged, bool answered, bool draft, ImapResultSet &rs, LogBase &log,
                      ProgressMonitor *pm) {
    if (!lineOk("a mailbox name", mailbox, log) || !lineOk("an APPEND date", date, log)) return false;
    StringBuffer dateText;
    if (date && *date) {
        dateText.setString(date);
        dateText.replaceFirstOccurrence(" (GMT)", "");
        dateText.replaceFirstOccurrence(" (BST)", "");
    }
    StringBuffer tag;
    nextTag(tag);
    rs.setTag(tag.getString());
    rs.setCommand("APPEND");

    StringBuffer line;
    line.appendSb(tag);
    line.append(" APPEND \"");
    line.append(mailbox ? mailbox : "");
    line.appendChar('"');
    if (seen || deleted || flagged || answered || draft) {
        StringBuffer flags;
        const struct {
            bool on;
            const char *name;
        } order[] = {{seen, "\\Seen"},
                     {deleted, "\\Deleted"},
                     {flagged, "\\Flagged"},
                     {answered, "\\Answered"},
                     {draft, "\\Draft"}};
        for (const auto &f : order) {
            if (!f.on) continue;
            if (flags.getSize()) flags.appendChar(' ');
            flags.append(f.name);
        }
        line.append(" (");
        line.appendSb(flags);
        line.appendChar(')');
    }
    if (dateText.getSize()) {
        line.append(" \"");
        line.appendSb(dateText);
        line.appendChar('"');
    }
    // The message is every byte of the text, NUL bytes included, less the
    // blanks and line ends around it.
    const char *m = mime.getString();
    uint32_t first = 0, last = mime.getSize();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (first < last && blank(m[first])) ++first;
    while (last > first && blank(m[last - 1])) --last;
    StringBuffer body;
    if (!body.appendN(m + first, last - first)) {
        log.logError("Out of memory for the message to append.");
        return false;
    }
    const uint64_t n = body.getSize();
    // A literal of RFC 3501 carries no NUL byte; a message holding one goes
    // as the literal8 of the BINARY extension (RFC 3516), which a server
    // without it refuses, so that no server takes the message cut short.
    const bool hasNul = std::memchr(body.getString(), 0, body.getSize()) != nullptr;
    if (hasNul) log.logInfo("The message holds NUL bytes: sending it as a binary literal.");
    line.append(hasNul ? " ~{" : " {");
    char num[24];
    int64ToDecimal(static_cast<int64_t>(n + 2), num);
    line.append(num);
    line.append("}");
    setText(m_lastCommand, line);
    line.append("\r\n");
    sessionLogRequest(line.getString());
    if (!sendCommand(line, log, pm)) {
        log.logError("Failed to send APPEND command");
        log.logDataSb("ImapCommand", line);
        return false;
    }
    reportSent(line.getString(), log, pm);
    sessionLogResponseHeader();

    StringBuffer answer;
    if (!readUntilContinuation(tag.getString(), answer, &rs, log, pm)) {
        log.logError("Failed to get first APPEND response.");
        return false;
    }
    setText(m_lastIntermediateResponse, answer);
    if (answer.charAt(0) != '+') {
        rs.addLine(answer.getString());
        if (hasNul) log.logError("The server refused the binary literal that a message with NUL bytes needs.");
        return false;
    }
    body.append("\r\n\r\n");
    bool sent = sendCommand(body, log, pm);
    body.shorten(4);
    if (!sent) {
        log.logError("Failed to send MIME message");
        return false;
    }
    setText(m_lastAppendedMime, body);
    if (!collect(tag.getString(), rs.getArray(), false, log, pm)) {
        log.logError("Failed to get complete reponse after appending MIME.");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- COPY and STORE

bool Imap::copySet(const char *msgSet, bool bUid, const char *mailbox, ImapResultSet &rs, LogBase &log,
                   ProgressMonitor *pm) {
    if (!lineOk("a message set", msgSet, log) || !lineOk("a mailbox name", mailbox, log)) return false;
    StringBuffer args(bUid ? " UID COPY " : " COPY ");
    args.append(msgSet ? msgSet : "");
    args.append(" \"");
    args.append(mailbox ? mailbox : "");
    args.appendChar('"');
    log.logDataSb("Command", args);
    return runCommand("COPY", args, rs, "Failed to send COPY command", nullptr, false, log, pm);
}

bool Imap::copy(uint32_t msgId, bool bUid, const char *mailbox, ImapResultSet &rs, LogBase &log,
                ProgressMonitor *pm) {
    StringBuffer set;
    set.appendInt(static_cast<int32_t>(msgId));
    return copySet(set.getString(), bUid, mailbox, rs, log, pm);
}

bool Imap::storeCommand(const char *msgSet, bool bUid, bool value, const char *flags, ImapResultSet &rs,
                        LogBase &log, ProgressMonitor *pm) {
    StringBuffer args(bUid ? " UID STORE " : " STORE ");
    args.append(msgSet);
    args.append(value ? " +FLAGS.SILENT (" : " -FLAGS.SILENT (");
    args.append(flags);
    args.appendChar(')');
    return runCommand("STORE", args, rs, "Failed to send STORE command", nullptr, false, log, pm);
}

bool Imap::setFlagSet(const char *msgSet, bool bUid, bool value, const char *flagName, ImapResultSet &rs,
                      LogBase &log, ProgressMonitor *pm) {
    if (!flagName) {
        log.logError("NULL flag name");
        return false;
    }
    if (!lineOk("a flag name", flagName, log) || !lineOk("a message set", msgSet, log)) return false;
    StringBuffer flag(flagName);
    flag.trimWhitespace();
    if (flagName[0] != '\\' && flagName[0] != '$') {
        static const char *const kSystem[] = {"Seen", "Answered", "Draft", "Flagged", "Deleted"};
        for (const char *s : kSystem) {
            if (flag.equalsIgnoreCase(s)) {
                flag.prepend("\\");
                break;
            }
        }
    }
    StringBuffer set(msgSet ? msgSet : "");
    set.trimWhitespace();
    if (set.getSize() == 0) {
        log.logError("Empty message set");
        return false;
    }
    return storeCommand(msgSet, bUid, value, flag.getString(), rs, log, pm);
}

bool Imap::setFlag(uint32_t msgId, bool bUid, bool value, const char *flagName, ImapResultSet &rs,
                   LogBase &log, ProgressMonitor *pm) {
    StringBuffer set;
    set.appendInt(static_cast<int32_t>(msgId));
    return setFlagSet(set.getString(), bUid, value, flagName, rs, log, pm);
}

bool Imap::storeFlags(uint32_t msgId, bool bUid, bool value, const char *flagList, ImapResultSet &rs,
                      LogBase &log, ProgressMonitor *pm) {
    if (!lineOk("a flag list", flagList, log)) return false;
    StringBuffer set;
    set.appendInt(static_cast<int32_t>(msgId));
    return storeCommand(set.getString(), bUid, value, flagList ? flagList : "", rs, log, pm);
}
