/*
 * Sends IMAP FETCH commands for a whole message, for its header with one part, or for a single
 * part, and turns the answers into flags, date, MIME text or raw bytes. fetchComplete picks the
 * whole or the reduced form from the message's structure; sendFetch writes the command under a new
 * tag, and a matching reader passes that tag to readAnswer. From there readResponses parses
 * responses through a StreamCursor and merges the wanted ones before a callback takes the
 * sections. The methods are static and share the Imap engine, so an answer must be read up to its
 * tagged line before another command goes out.
 */
#include "imap/ImapFetch.h"

#include <cstring>
#include <functional>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "imap/Imap.h"
#include "imap/ImapFetchResponse.h"
#include "imap/ImapFetchText.h"
#include "imap/ImapFlags.h"
#include "imap/ImapMsgPart.h"
#include "imap/ImapMsgSummary.h"
#include "imap/ImapResultSet.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/ProgressMonitor.h"
#include "runtime/SystemInfo.h"

namespace {

const char kAbortText[] = "Aborted when getting response lines from IMAP server.";
const char kNoLineText[] = "Failed to get next response line from IMAP server.";
const char kSendFailText[] = "Failed to send FETCH command";
const char kAbortFetchText[] = "IMAP fetch complete aborted by application";

// Tells whether a literal follows the line, as after `* 7 FETCH (BODY[] {120}\r\n`, where the next
// 120 bytes are raw data and not lines. The length test comes first because `n - 3` is unsigned
// and would wrap for a line of fewer than three characters.
bool endsWithLiteral(const StringBuffer &line) {
    const uint32_t n = line.getSize();
    return n >= 4 && std::strcmp(line.getString() + n - 3, "}\r\n") == 0;
}

}  // namespace

// Chooses between BODY.PEEK[...] and BODY[...] in the commands below. By the IMAP standard a plain
// BODY[...] fetch sets the \Seen flag, while the PEEK form leaves the flags as they are.
bool ImapFetch::peek(Imap &imap) {
    return imap.getPeekMode() || imap.isSelectedReadOnly();
}

// Skips the tag by its length without comparing it, so the caller must have matched the prefix
// already, as readResponses does. With `A5 ` the first three characters of `A5 OK done` are
// skipped and `OK` is found; `A5 NO ...` and `A5 BAD ...` give false.
bool ImapFetch::taggedOk(const StringBuffer &line, const char *tagSpace) {
    size_t n = std::strlen(tagSpace);
    if (line.getSize() < n) return false;
    const char *p = line.getString() + n;
    while (*p == ' ') ++p;
    return p[0] == 'O' && p[1] == 'K';
}

// Works backwards from the end: first over trailing CR and LF, then to the LF before the last
// line. For `* 1 FETCH\r\nA5 OK\r\n` the result is `A5 OK`; an empty text, or one of line ends
// alone, gives an empty line.
void ImapFetch::lastLineOf(const StringBuffer &text, StringBuffer &line) {
    line.clear();
    const char *s = text.getString();
    uint32_t end = text.getSize();
    while (end > 0 && (s[end - 1] == '\r' || s[end - 1] == '\n')) --end;
    uint32_t start = end;
    while (start > 0 && s[start - 1] != '\n') --start;
    line.appendN(s + start, end - start);
}

// Passes a received line on to the session log, the progress callback and the verbose log. It
// doesn't touch responseText, which callers extend themselves.
void ImapFetch::record(Imap &imap, const StringBuffer &line, ProgressMonitor *pm, LogBase &log) {
    imap.sessionLogAppend(line.getString());
    if (pm) pm->progressInfo("ImapCmdResp", line.getString());
    if (log.verbose) log.logDataSbTrimmed("ImapCmdResp", line);
}

// Notes a literal by its size alone, for example `(120 bytes)`, so that message content doesn't
// fill the logs.
void ImapFetch::recordLiteral(Imap &imap, uint32_t size, ProgressMonitor *pm, LogBase &log) {
    if (!pm && !log.verbose && !imap.getKeepSessionLog()) return;  // nobody would see the note
    StringBuffer note("(");
    note.appendUint(size);
    note.append(" bytes)\r\n");
    record(imap, note, pm, log);
}

// A response line that cannot be read leaves the rest of its response (a
// literal of unknown size, say) unread: the connection is closed so that no
// later command takes those bytes for its own answer.
bool ImapFetch::lineError(Imap &imap, const StringBuffer &line, const char *text, LogBase &log) {
    log.logError(text);
    log.logDataSb("responseLine", line);
    outOfStep(imap, log);
    return false;
}

// Used when the position in the stream is no longer known. Closing is the only way on, since
// nothing marks where the next response would begin.
void ImapFetch::outOfStep(Imap &imap, LogBase &log) {
    log.logError("The rest of the response cannot be read; the connection is closed.");
    imap.sessionLogError("Unreadable response; connection closed.");
    imap.closeQuietly();
}

// A FETCH response of another message than the one asked for (some servers
// answer a UID that does not exist with a message that does): its literals
// and the lines that follow them are read and dropped, so that the reading
// goes on in step with the next response.
bool ImapFetch::passOver(Imap &imap, const StringBuffer &head, StringBuffer &responseText,
                         ProgressMonitor *pm, LogBase &log, const char *note) {
    log.logInfo(note ? note : "Passing over a FETCH response of another message.");
    if (log.verbose) log.logDataSbTrimmed("otherResponse", head);
    StringBuffer line;
    // A copy is needed because the loop overwrites `line`, while `head` may be the caller's own
    // line or the one held by a cursor.
    line.setFromSb(head);
    for (;;) {
        // One round handles one literal and the line after it. With `... {5}\r\n`, five bytes are
        // dropped and the next line is read; if that is `)\r\n` the response is over, and if it
        // ends with another count the loop goes round again.
        const char *s = line.getString();
        if (!endsWithLiteral(line)) return true;
        const char *brace = std::strrchr(s, '{');
        uint32_t size = 0;
        if (!brace || !ImapFetchText::readLiteralCount(brace + 1, size))
            return lineError(imap, line, "Failed to parse the literal size of another message's response",
                             log);
        DataBuffer dropped;
        // A literal of zero bytes has nothing to receive, but a line still follows it, so the
        // steps below run for it as well.
        if (size > 0 && !receiveLiteral(imap, size, dropped, pm, log)) {
            log.logError("Failed to read another message's response.");
            return false;
        }
        recordLiteral(imap, size, pm, log);
        if (!nextLine(imap, line, pm, log)) return false;
        record(imap, line, pm, log);
        responseText.appendSb(line);
    }
}

// Looks for an abort before it blocks on the connection. On an abort the connection is closed,
// since the remainder of the answer stays unread. False means that the caller must stop reading
// this answer.
bool ImapFetch::nextLine(Imap &imap, StringBuffer &line, ProgressMonitor *pm, LogBase &log) {
    if (pm && pm->get_Aborted()) {
        log.logError(kAbortText);
        imap.sessionLogError(kAbortText);
        imap.closeAfterAbort();
        return false;
    }
    if (!imap.getImapResponseLine(line, log, pm)) {
        log.logError(kNoLineText);
        imap.sessionLogError(kNoLineText);
        return false;
    }
    // A line with a NUL byte can't go through the C string functions used here (strcmp, strrchr),
    // so the engine deals with it and its result decides whether the reading goes on.
    if (Imap::holdsNul(line)) return imap.skipResponseAfterNul(line, log, pm);
    return true;
}

// Fills `out` with the next `size` bytes of the stream, discarding what it held before. The
// failing paths close the connection themselves, so callers only log and return.
bool ImapFetch::receiveLiteral(Imap &imap, uint32_t size, DataBuffer &out, ProgressMonitor *pm,
                               LogBase &log) {
    out.clear();
    if (!pm) {
        // Nobody watches: the whole literal goes straight into its buffer.
        if (imap.receiveLiteral(size, out, pm, log)) return true;
        imap.closeQuietly();
        return false;
    }
    if (!imap.startLiteral(size, out, log)) {
        // The literal stays unread: the stream cannot be resumed.
        imap.closeQuietly();
        return false;
    }
    // Slices keep the progress moving and let an abort end a large literal;
    // each goes straight into the one buffer.
    while (out.getSize() < size) {
        // The last slice is cut to what is left, so the bytes of the following line are not taken.
        // A literal of 5 MiB arrives as 2 MiB, 2 MiB and 1 MiB.
        uint32_t want = size - out.getSize();
        if (want > kLiteralSlice) want = kLiteralSlice;
        bool ok = imap.appendLiteral(want, out, pm, log);
        // True from consumeProgress ends the transfer even though the slice itself arrived; it is
        // handled like a failed read, because later slices may still be on the way.
        if (ok && pm->consumeProgress(want, log)) ok = false;
        if (!ok) {
            // Part of the literal is unread: the stream cannot be resumed.
            if (pm->get_Aborted()) {
                log.logError(kAbortText);
                imap.sessionLogError(kAbortText);
            }
            imap.closeAfterFailure(pm);
            return false;
        }
    }
    return true;
}

// The source of a FETCH response read from the connection: the line under
// way, and, when the response goes on, its literals received by their
// counts and the lines after them, each recorded as it is read.
class ImapFetch::StreamCursor : public ImapFetchResponse::LineCursor {
public:
    // `first` has already been recorded and added to the response text by readResponses, so it is
    // only copied here. Lines read later go through taken(), which does both.
    StreamCursor(Imap &imap, const char *tagSpace, const StringBuffer &first, StringBuffer &responseText,
                 ProgressMonitor *pm)
        : LineCursor(tagSpace), m_imap(imap), m_responseText(responseText), m_pm(pm) {
        m_line.setFromSb(first);
        setSegment();
    }

private:
    bool receive(uint32_t size, DataBuffer &out, LogBase &log) override {
        if (size > 0) {
            // A value's literal goes straight into its buffer; one inside a
            // list is appended to the list's text.
            DataBuffer inList;
            // receiveLiteral clears its target, so text already gathered in `out` must not be
            // passed to it. In that case the bytes go to `inList` first and are appended
            // afterwards.
            DataBuffer &into = out.getSize() == 0 ? out : inList;
            if (!receiveLiteral(m_imap, size, into, m_pm, log)) {
                log.logError("Failed to read a literal of the FETCH response.");
                m_lost = true;
                return false;
            }
            // The literal has been read completely here, but the value can't be kept. The
            // connection is closed and the cursor marked lost, which makes readResponses stop
            // instead of passing over the remainder.
            if (&into == &inList && !out.append(inList.getData(), inList.getSize())) {
                log.logError("Failed to allocate memory for IMAP response bytes.");
                closeForBadCount();
                m_lost = true;
                return false;
            }
            // The response text marks where the literal stood.
            m_responseText.trimWhitespace();
            // The line end after the count is trimmed first, so the text stays on one line:
            // `(BODY[] {120}\r\n` followed by `)\r\n` becomes `(BODY[] {120} ... )\r\n`.
            m_responseText.append(" ... ");
        }
        recordLiteral(m_imap, size, m_pm, log);
        return true;
    }
    void closeForBadCount() override { m_imap.closeQuietly(); }
    // Replaces m_line but leaves `p` and `end` as they were. They point into the former text until
    // taken() sets them again, so they must not be read in between.
    bool readLine(LogBase &log) override {
        if (nextLine(m_imap, m_line, m_pm, log)) return true;
        m_lost = true;
        return false;
    }
    bool taken(LogBase &log) override {
        record(m_imap, m_line, m_pm, log);
        m_responseText.appendSb(m_line);
        setSegment();
        return true;
    }
    // Must run after a new line is accepted, since `p` and `end` point into m_line's own buffer.
    void setSegment() {
        p = m_line.getString();
        end = p + m_line.getSize();
    }
    Imap &m_imap;
    StringBuffer &m_responseText;
    ProgressMonitor *m_pm;
};

bool ImapFetch::readAnswer(Imap &imap, const char *tag, uint32_t msgId, bool bUid,
                           const std::function<void(ImapFetchResponse &)> &take, StringBuffer &responseText,
                           bool &bOk, bool &unreadable, ProgressMonitor *pm, LogBase &log) {
    ImapFetchResponse merged;
    bool answered = false;
    const bool read =
        readResponses(imap, tag, msgId, bUid, merged, answered, responseText, bOk, unreadable, pm, log);
    // The callback runs even when the reading failed later on, so a caller can hold flags or
    // content from a response that arrived before the connection was lost. The return value has to
    // be checked apart from what was taken.
    if (answered) take(merged);
    return read;
}

bool ImapFetch::readResponses(Imap &imap, const char *tag, uint32_t msgId, bool bUid,
                              ImapFetchResponse &merged, bool &answered, StringBuffer &responseText,
                              bool &bOk, bool &unreadable, ProgressMonitor *pm, LogBase &log) {
    bOk = false;
    unreadable = false;
    StringBuffer tagSpaceText(tag ? tag : "");
    // The space belongs to the comparison: without it the tag `A1` would also match a line that
    // begins with `A10`.
    tagSpaceText.appendChar(' ');
    const char *tagSpace = tagSpaceText.getString();
    imap.sessionLogResponseHeader();
    StringBuffer line;
    bool pending = false;  // `line` already holds the next line
    for (uint32_t count = 0;; ++count) {
        if (!pending && !nextLine(imap, line, pm, log)) return false;
        pending = false;
        if (line.beginsWith(tagSpace)) {
            record(imap, line, pm, log);
            responseText.appendSb(line);
            bOk = taggedOk(line, tagSpace);
            return true;
        }
        // Lines that are neither tagged with this command's tag nor untagged are skipped without
        // being recorded; the first line of the answer is logged in verbose mode.
        if (line.charAt(0) != '*') {
            if (count == 0 && log.verbose) log.logDataSb("taggedResponse", line);
            continue;
        }
        record(imap, line, pm, log);
        responseText.appendSb(line);
        // The engine sees each untagged line before it is sorted into FETCH and other responses,
        // so news about the mailbox that arrives during a fetch is not missed.
        imap.noteUntagged(line, log);
        uint32_t seq = 0;
        if (!ImapFetchResponse::isFetchHead(line.getString(), line.getString() + line.getSize(), seq)) {
            // Another untagged response: literals it announces are read by
            // their counts and dropped.
            if (endsWithLiteral(line) && !passOver(imap, line, responseText, pm, log)) return false;
            continue;
        }
        StreamCursor c(imap, tagSpace, line, responseText, pm);
        ImapFetchResponse r;
        if (r.parse(c, log)) {
            // A parsed response has been read to its end, whichever branch follows, so the loop
            // can go on with a fresh line. Only a response that answers the message and fits into
            // `merged` counts as an answer.
            if (!r.answers(msgId, bUid)) {
                passedOver(r, log);
            } else if (merged.absorb(r)) {
                answered = true;
            } else {
                unreadable = true;
                log.logError("The message's FETCH responses hold too many items; this one is not taken.");
            }
            continue;
        }
        // A response that breaks the grammar is no message's data; the
        // reading goes on in step from where it stopped.
        unreadable = true;
        log.logError("A FETCH response of the answer cannot be read.");
        // The order of these checks matters. A lost connection leaves nothing to read. If the
        // parser ran into the tagged line, that line ends the answer and must be handled by the
        // next round; reading past it would wait for data that the server has no reason to send.
        if (c.lost()) return false;
        if (c.taggedLineRead()) {
            line.setFromSb(c.line());
            pending = true;
            continue;
        }
        if (!passOver(imap, c.line(), responseText, pm, log)) return false;
    }
}

// A response of another message than the one asked for (some servers answer
// a UID that does not exist with a message that does, another client's flag
// change arrives): read by its counts like any other, and not taken.
void ImapFetch::passedOver(const ImapFetchResponse &r, LogBase &log) {
    // Responses without content, such as a mere flag change, are ordinary traffic and get no log
    // note of their own.
    if (r.hasContent()) log.logInfo("Passing over a FETCH response of another message.");
    if (log.verbose) log.logDataUint32("otherMessageSeqNum", r.seqNum());
}

// What the responses of one message, merged, say of its flags and internal
// date: the last that a response of the message gave (the \Seen a server has
// just set says it newer). False (logged) for a flag list too long to take.
bool ImapFetch::takeFlagsAndDate(const ImapFetchResponse &r, ImapFlags &flags, StringBuffer &internalDate,
                                 LogBase &log) {
    const ImapFetchResponse::Item *d = r.find("INTERNALDATE");
    // A date of another kind, such as NIL, leaves `internalDate` as the caller set it.
    if (d && d->kind == ImapFetchResponse::Kind::String) {
        internalDate.clear();
        internalDate.appendN(d->value.getData(), d->value.getSize());
    }
    StringBuffer text;
    // No flag list in the response is not an error: `flags` stays unchanged and the result is
    // true.
    if (!r.flagsText(text)) return true;
    if (log.verbose) log.logDataSb("flags", text);
    if (flags.setFromText(text.getString(), text.getSize())) return true;
    log.logError(ImapFlags::tooLongText());
    log.logDataUint32("flagListBytes", text.getSize());
    return false;
}

// Returns true when the tagged line said OK and the flags could be taken, even if no message
// matched. Callers must therefore look at `bodySeen` to tell an absent message from a fetched one.
// The outputs are cleared first, so nothing from an earlier fetch remains.
bool ImapFetch::getCompleteFetchResponse(Imap &imap, const char *tag, uint32_t msgId, bool bUid,
                                         ImapFlags &flags, StringBuffer &internalDate,
                                         StringBuffer &responseText, StringBuffer &mime, bool &bOk,
                                         bool &bodySeen, ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "getCompleteFetchResponse");
    mime.clear();
    responseText.clear();
    internalDate.clear();
    flags.clear();
    bOk = false;
    bodySeen = false;

    bool flagsOk = true;
    auto take = [&](ImapFetchResponse &r) {
        if (!takeFlagsAndDate(r, flags, internalDate, log)) flagsOk = false;
        DataBuffer body;
        // The body may come under either name, and RFC822 is tried only when there is no BODY[].
        // An empty body still counts as seen and leaves `mime` empty.
        if (r.takeSection("BODY[]", body) || r.takeSection("RFC822", body)) {
            bodySeen = true;
            if (log.verbose) log.logDataUint32("msgSize", body.getSize());
            // With its terminator the block is adopted, not copied.
            if (body.getSize() > 0 && body.appendChar(0)) mime.takeDataBuffer(body);
        }
    };
    bool unreadable = false;
    const bool read = readAnswer(imap, tag, msgId, bUid, take, responseText, bOk, unreadable, pm, log);
    // An unreadable response fails the fetch only when no body was found, since it may have been
    // the one that carried the message. If the body came in another response, the result depends
    // on the tagged line and the flags.
    if (unreadable && !bodySeen) {
        log.logError("Failed to parse flags and message size.");
        return false;
    }
    if (!read) return false;
    return bOk && flagsOk;
}

// Stricter than getCompleteFetchResponse: without all three sections there is nothing to assemble,
// so an answer that says OK but matches no message gives false here.
bool ImapFetch::getCompleteFetchResponse2(Imap &imap, const char *tag, uint32_t msgId, bool bUid,
                                          const char *partNumber, ImapFlags &flags,
                                          StringBuffer &internalDate, StringBuffer &responseText,
                                          StringBuffer &mime, bool &bOk, ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "getCompleteFetchResponse2");
    mime.clear();
    responseText.clear();
    internalDate.clear();
    flags.clear();
    bOk = false;

    // Builds the names under which the server returns the sections: part `1.2` gives `BODY[1.2]`
    // and `BODY[1.2.MIME]`. The names carry no `.PEEK`, because a server leaves it out of its
    // answer even when the command had it. Upper case makes them match in one spelling.
    StringBuffer p("BODY["), q("BODY[");
    p.append(partNumber ? partNumber : "");
    p.appendChar(']');
    q.append(partNumber ? partNumber : "");
    q.append(".MIME]");
    p.toUpperCase();
    q.toUpperCase();
    DataBuffer topHeader, partHeader, partBody;
    bool headerSeen = false, mimeSeen = false, bodySeen = false, flagsOk = true;
    auto take = [&](ImapFetchResponse &r) {
        if (!takeFlagsAndDate(r, flags, internalDate, log)) flagsOk = false;
        // Plain assignment is enough, since readAnswer calls this at most once, with the responses
        // already merged. Sections that the server spread over several responses are found
        // together.
        headerSeen = r.takeSection("BODY[HEADER]", topHeader);
        mimeSeen = r.takeSection(q.getString(), partHeader);
        bodySeen = r.takeSection(p.getString(), partBody);
    };
    bool unreadable = false;
    if (!readAnswer(imap, tag, msgId, bUid, take, responseText, bOk, unreadable, pm, log)) return false;
    if (log.verbose) {
        log.logDataUint32("imapTopHeaderSize", topHeader.getSize());
        log.logDataInt("bOk", bOk ? 1 : 0);
    }
    if (!bOk || !flagsOk) return false;
    // The tagged line said OK, so the three values logged below show which section was absent.
    if (!headerSeen || !mimeSeen || !bodySeen) {
        log.logError("Failed to parse flags and top header size.");
        log.logError("The FETCH answer does not hold the header and the part asked for.");
        log.logDataInt("headerSeen", headerSeen ? 1 : 0);
        log.logDataInt("partMimeSeen", mimeSeen ? 1 : 0);
        log.logDataInt("partSeen", bodySeen ? 1 : 0);
        return false;
    }
    return ImapFetchText::assembleHeaderAndPart(topHeader, partHeader, partBody, mime, log);
}

// Here a missing part is a failure: `bOk` ends up true only if the tagged line said OK and the
// section was found. `bytes` can still hold data when false is returned, for example if the part
// arrived and the tagged line then said NO.
bool ImapFetch::getFetchAttachmentResponse(Imap &imap, const char *tag, uint32_t msgId, bool bUid,
                                           const char *partId, StringBuffer &responseText, DataBuffer &bytes,
                                           bool &bOk, ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "getFetchAttachmentResponse");
    bOk = false;
    bytes.clear();
    responseText.clear();
    StringBuffer lastCommand;
    // Kept for the error message below, so that the log shows which command had no matching
    // section.
    imap.getLastCommand(lastCommand);

    StringBuffer p("BODY[");
    p.append(partId ? partId : "");
    p.appendChar(']');
    p.toUpperCase();
    bool seen = false;
    auto take = [&](ImapFetchResponse &r) { seen = r.takeSection(p.getString(), bytes); };
    bool unreadable = false;
    const bool ok = readAnswer(imap, tag, msgId, bUid, take, responseText, bOk, unreadable, pm, log);
    // Reported only when the answer was read to its end; an earlier stop has already been logged
    // where it happened.
    if (ok && !seen) {
        log.logError("Failed to find attachment size in response.");
        log.logDataSb("fetchCommand", lastCommand);
    }
    if (log.verbose) {
        log.logDataInt("bOk", bOk ? 1 : 0);
        log.logDataInt("success", ok ? 1 : 0);
    }
    bOk = bOk && seen;
    return ok && bOk;
}

// Writes `<tag> [UID ]FETCH <msgId><items>`, so `items` must bring its own leading space and
// parentheses. Message 42 by UID gives `A5 UID FETCH 42 (BODY[2])` if the tag is `A5`. The tag is
// handed back because the reader needs it to recognise the end of the answer.
bool ImapFetch::sendFetch(Imap &imap, const char *items, uint32_t msgId, bool bUid, StringBuffer &tag,
                          ProgressMonitor *pm, LogBase &log) {
    imap.nextTag(tag);
    StringBuffer line;
    line.appendSb(tag);
    if (bUid) line.append(" UID");
    line.append(" FETCH ");
    line.appendUint(msgId);
    line.append(items);
    if (log.verbose) log.logDataSb("fetchCommand", line);
    // The line end is added after the command has been logged, and before it goes to the session
    // log and the server.
    line.append("\r\n");
    imap.sessionLogRequest(line.getString());
    // The clock is read only when its reading is logged.
    const uint32_t start = log.verbose ? getTickCount() : 0;
    if (!imap.sendCommand(line, log, pm)) {
        log.logError(kSendFailText);
        log.logDataSb("ImapCommand", line);
        return false;
    }
    if (pm) pm->progressInfo("ImapCmdSent", line.getString());
    if (log.verbose) {
        log.logDataSbTrimmed("ImapCmdSent", line);
        log.logDataElapsedMs("sendCommand", start);
    }
    if (pm && pm->abortCheck()) {
        // The answer stays unread: the session cannot go on in step.
        log.logInfo(kAbortFetchText);
        imap.closeAfterAbort();
        return false;
    }
    return true;
}

// Fetches the whole message with its attachments. The PEEK choice affects only the command; the
// reader looks for `BODY[]` in both cases.
bool ImapFetch::fetchCompleteA(Imap &imap, uint32_t msgId, bool bUid, ImapFlags &flags,
                               StringBuffer &internalDate, StringBuffer &responseText, StringBuffer &mime,
                               bool &bOk, bool &bodySeen, ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "fetchCompleteA");
    mime.clear();
    internalDate.clear();
    bOk = false;
    bodySeen = false;
    StringBuffer tag;
    const char *items = peek(imap) ? " (FLAGS INTERNALDATE BODY.PEEK[])" : " (FLAGS INTERNALDATE BODY[])";
    if (!sendFetch(imap, items, msgId, bUid, tag, pm, log)) return false;
    return getCompleteFetchResponse(imap, tag.getString(), msgId, bUid, flags, internalDate, responseText,
                                    mime, bOk, bodySeen, pm, log);
}

bool ImapFetch::fetchCompleteWithoutAttachments(Imap &imap, uint32_t msgId, bool bUid,
                                                ImapMsgSummary &summary, ImapFlags &flags,
                                                StringBuffer &internalDate, StringBuffer &responseText,
                                                StringBuffer &mime, bool &bOk, ProgressMonitor *pm,
                                                LogBase &log) {
    LogContextExitor ctx(log, "fetchCompleteWithoutAttachments");
    mime.clear();
    internalDate.clear();
    bOk = false;
    // Part 1 is the default, being the first part of a multipart message or the body of a simple
    // one. If it is itself an attached message, fetching it would bring that message along, so the
    // main text part found by the summary is used when there is one.
    StringBuffer part("1");
    ImapMsgPart *first = summary.findPartById("1");
    if (first && first->type.equalsIgnoreCase("message") && first->subtype.equalsIgnoreCase("rfc822")) {
        StringBuffer mainPart;
        if (summary.findMainTextPart(mainPart) && mainPart.getSize() > 0) part.setFromSb(mainPart);
    }
    StringBuffer items(peek(imap)
                           ? " (FLAGS INTERNALDATE BODY.PEEK[HEADER] BODY.PEEK[PartToFetch.MIME] "
                             "BODY.PEEK[PartToFetch])"
                           : " (FLAGS INTERNALDATE BODY[HEADER] BODY[PartToFetch.MIME] BODY[PartToFetch])");
    // Both placeholders are replaced, the one for the part's MIME header and the one for its body.
    // For part `1.1` the command asks for `BODY.PEEK[1.1.MIME]` and `BODY.PEEK[1.1]`.
    items.replaceAllOccurrences("PartToFetch", part.getString());
    StringBuffer tag;
    if (!sendFetch(imap, items.getString(), msgId, bUid, tag, pm, log)) return false;
    return getCompleteFetchResponse2(imap, tag.getString(), msgId, bUid, part.getString(), flags,
                                     internalDate, responseText, mime, bOk, pm, log);
}

// The reduced fetch is used only for a message that has attachments and a structure it can handle.
// Without attachments there is nothing to leave out, so the whole message is fetched.
bool ImapFetch::fetchComplete(Imap &imap, uint32_t msgId, bool bUid, ImapMsgSummary *summary,
                              ImapFlags &flags, StringBuffer &internalDate, StringBuffer &responseText,
                              StringBuffer &mime, bool &bOk, bool &bodySeen, ProgressMonitor *pm,
                              LogBase &log) {
    LogContextExitor ctx(log, "fetchComplete");
    const bool verbose = log.verbose;
    if (verbose) log.logDataInt("autoDownloadAttachments", imap.autoDownloadAttachments ? 1 : 0);
    bOk = false;
    bodySeen = false;
    if (imap.autoDownloadAttachments)
        return fetchCompleteA(imap, msgId, bUid, flags, internalDate, responseText, mime, bOk, bodySeen, pm,
                              log);

    ImapMsgSummary own;
    ImapMsgSummary &s = summary ? *summary : own;
    // A uid of 0 marks a summary that has not been filled. A caller that passes a filled one saves
    // a round trip, and one filled here stays with the caller for later use.
    if (s.uid == 0) {
        if (verbose) log.logInfo("Fetching message summary. (UID BODYSTRUCTURE)");
        if (!imap.fetchMsgSummary(msgId, bUid, "(UID BODYSTRUCTURE)", s, pm, log)) {
            log.logError("Failed to fetch message summary (UID BODYSTRUCTURE)");
            return false;
        }
    }
    if (verbose) {
        log.logDataInt("numAttachmentsFromMsgSummary", s.getNumAttachments());
        s.logMsgParts(log);
    }
    ImapMsgPart *top = s.partAt(0);
    bool partial = false;
    // Two structures allow the reduced form: multipart/mixed, and multipart/alternative whose
    // second listed part is text. An attachment under, say, multipart/related leads to the full
    // download, which is logged but doesn't fail.
    if (s.getNumAttachments() > 0 && top) {
        if (top->type.equalsIgnoreCase("multipart") && top->subtype.equalsIgnoreCase("mixed")) {
            partial = true;
        } else if (top->type.equalsIgnoreCase("multipart") && top->subtype.equalsIgnoreCase("alternative")) {
            ImapMsgPart *second = s.partAt(1);
            partial = second && second->type.equalsIgnoreCase("text");
        }
        if (!partial) {
            log.logError(
                "This message contains attachments but is structured in an unusual way.  The full email will "
                "be "
                "downloaded...");
            s.logMsgParts(log);
        }
    }
    if (!partial)
        return fetchCompleteA(imap, msgId, bUid, flags, internalDate, responseText, mime, bOk, bodySeen, pm,
                              log);
    bool ok = fetchCompleteWithoutAttachments(imap, msgId, bUid, s, flags, internalDate, responseText, mime,
                                              bOk, pm, log);
    // Success of the reduced fetch already means that the header, the part's MIME header and its
    // body were all seen, so it serves as `bodySeen` too.
    bodySeen = ok;
    return ok;
}

bool ImapFetch::fetchAttachment(Imap &imap, uint32_t msgId, bool bUid, const char *partId,
                                StringBuffer &responseText, DataBuffer &bytes, bool &bOk, ProgressMonitor *pm,
                                LogBase &log) {
    LogContextExitor ctx(log, "fetchAttachment");
    responseText.clear();
    bytes.clear();
    bOk = false;
    // The part specifier comes from header fields of an e-mail: only a
    // section number (digits and dots, or a section word) may reach the
    // command line.
    bool valid = partId && *partId;
    // A null or empty `partId` makes `valid` false beforehand, so the loop never dereferences
    // null. `2.1` and `2.MIME` pass; `2]` stops at the bracket, which would end the section early,
    // and a space or line end is refused in the same way. Nothing has been sent at this point, so
    // the connection stays usable after a refusal.
    for (const char *c = partId; valid && *c; ++c) {
        valid = (*c >= '0' && *c <= '9') || *c == '.' || (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z');
    }
    if (!valid) {
        log.logError("Invalid IMAP part specifier.");
        return false;
    }
    StringBuffer items(peek(imap) ? " (BODY.PEEK[" : " (BODY[");
    items.append(partId ? partId : "");
    items.append("])");
    StringBuffer tag;
    if (!sendFetch(imap, items.getString(), msgId, bUid, tag, pm, log)) return false;
    // The same `partId` goes to the reader, which builds the section name from it again to find
    // the part in the answer.
    return getFetchAttachmentResponse(imap, tag.getString(), msgId, bUid, partId, responseText, bytes, bOk,
                                      pm, log);
}
