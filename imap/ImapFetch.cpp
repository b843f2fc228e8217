#include "imap/ImapFetch.h"

#include <cstring>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "imap/Imap.h"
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

// The flags and the internal date of a FETCH response may also follow its
// literal (items come in any order; a server adds the \Seen it has just set
// there); flags there are the newer ones. False (logged) for a flag list too
// long to take.
bool takeLaterItems(const StringBuffer &line, ImapFlags &flags, StringBuffer &internalDate, LogBase &log) {
    const char *d = std::strstr(line.getString(), "INTERNALDATE \"");
    if (d) {
        const char *close = std::strchr(d + 14, '"');
        if (close) {
            internalDate.clear();
            internalDate.appendN(d + 14, static_cast<uint32_t>(close - d - 14));
        }
    }
    const char *f = std::strstr(line.getString(), "FLAGS (");
    if (!f) return true;
    const char *close = std::strchr(f + 7, ')');
    if (!close) return true;
    if (flags.setFromText(f + 7, static_cast<uint32_t>(close - f - 7))) return true;
    log.logError(ImapFlags::tooLongText());
    return false;
}

bool endsWithLiteral(const StringBuffer &line) {
    const uint32_t n = line.getSize();
    return n >= 4 && std::strcmp(line.getString() + n - 3, "}\r\n") == 0;
}

// Whether the rest of a FETCH response after its literal names a UID other
// than the one a UID fetch asked for: then the response, taken for the
// answer by its head (which named none), is another message's.
bool otherUidAfterLiteral(const StringBuffer &rest, uint32_t msgId, bool bUid, LogBase &log) {
    if (!bUid) return false;
    const uint32_t uid = ImapResultSet::uidAmongItems(rest.getString(), rest.getString() + rest.getSize());
    if (uid == 0 || uid == msgId) return false;
    log.logInfo("The UID after the literal is another message's.");
    log.logDataUint32("uid", uid);
    return true;
}

}  // namespace

bool ImapFetch::peek(Imap &imap) {
    return imap.getPeekMode() || imap.isSelectedReadOnly();
}

bool ImapFetch::taggedOk(const StringBuffer &line, const char *tagSpace) {
    size_t n = std::strlen(tagSpace);
    if (line.getSize() < n) return false;
    const char *p = line.getString() + n;
    while (*p == ' ') ++p;
    return p[0] == 'O' && p[1] == 'K';
}

void ImapFetch::lastLineOf(const StringBuffer &text, StringBuffer &line) {
    line.clear();
    const char *s = text.getString();
    uint32_t end = text.getSize();
    while (end > 0 && (s[end - 1] == '\r' || s[end - 1] == '\n')) --end;
    uint32_t start = end;
    while (start > 0 && s[start - 1] != '\n') --start;
    line.appendN(s + start, end - start);
}

void ImapFetch::record(Imap &imap, const StringBuffer &line, ProgressMonitor *pm, LogBase &log) {
    imap.sessionLogAppend(line.getString());
    if (pm) pm->progressInfo("ImapCmdResp", line.getString());
    if (log.verbose) log.logDataSbTrimmed("ImapCmdResp", line);
}

void ImapFetch::recordLiteral(Imap &imap, uint32_t size, ProgressMonitor *pm, LogBase &log) {
    if (!pm && !log.verbose && !imap.getKeepSessionLog()) return;  // nobody would see the note
    StringBuffer note("(");
    note.appendUint(size);
    note.append(" bytes)\r\n");
    record(imap, note, pm, log);
}

bool ImapFetch::takeLiteral(Imap &imap, uint32_t size, DataBuffer &out, StringBuffer &responseText,
                            const char *readError, ProgressMonitor *pm, LogBase &log) {
    if (size == 0) return true;
    if (!receiveLiteral(imap, size, out, pm, log)) {
        log.logError(readError);
        return false;
    }
    // The response text marks where the literal stood.
    responseText.trimWhitespace();
    responseText.append(" ... ");
    recordLiteral(imap, size, pm, log);
    return true;
}

bool ImapFetch::emptyItem(const StringBuffer &line, const StringBuffer &marker, bool &parenSeen) {
    if (!line.containsSubstring(marker.getString())) return false;
    StringBuffer closing;
    closing.appendSb(marker);
    closing.appendChar(')');
    if (line.containsSubstring(closing.getString())) parenSeen = true;
    return true;
}

bool ImapFetch::itemLiteral(Imap &imap, const StringBuffer &line, const char *lit, uint32_t litLen,
                            DataBuffer &out, StringBuffer &responseText, const char *readError,
                            ProgressMonitor *pm, LogBase &log) {
    uint32_t size = 0;
    if (!ImapFetchText::readLiteralCount(lit + litLen, size))
        return lineError(imap, line, "Failed to parse part size", log);
    if (log.verbose) log.logDataUint32("partSize", size);
    if (size == 0 && log.verbose) log.logInfo("Body part size is 0.");
    return takeLiteral(imap, size, out, responseText, readError, pm, log);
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

void ImapFetch::outOfStep(Imap &imap, LogBase &log) {
    log.logError("The rest of the response cannot be read; the connection is closed.");
    imap.sessionLogError("Unreadable response; connection closed.");
    imap.closeQuietly();
}

// The rest of a FETCH response after its last literal.
bool ImapFetch::finalParenLine(Imap &imap, StringBuffer &line, StringBuffer &responseText,
                               ProgressMonitor *pm, LogBase &log) {
    if (!nextLine(imap, line, pm, log)) {
        log.logError("Failed to get read final paren line.");
        imap.sessionLogError("Failed to get read final paren line.");
        return false;
    }
    if (log.verbose) log.logDataSb("finalParenLine", line);
    responseText.appendSb(line);
    record(imap, line, pm, log);
    return true;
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
    line.setFromSb(head);
    for (;;) {
        const char *s = line.getString();
        if (!endsWithLiteral(line)) return true;
        const char *brace = std::strrchr(s, '{');
        uint32_t size = 0;
        if (!brace || !ImapFetchText::readLiteralCount(brace + 1, size))
            return lineError(imap, line, "Failed to parse the literal size of another message's response",
                             log);
        DataBuffer dropped;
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

void ImapFetch::refuseAnswer(Imap &imap, const StringBuffer &head, const char *tagSpace,
                             StringBuffer &responseText, ProgressMonitor *pm, LogBase &log) {
    if (!passOver(imap, head, responseText, pm, log, "The rest of the refused FETCH response is read."))
        return;
    StringBuffer rest;
    bool finalLine = false, ok = false;
    if (imap.getPartialResponse(tagSpace, nullptr, rest, finalLine, ok, pm, log) && !finalLine)
        outOfStep(imap, log);
    responseText.appendSb(rest);
}

bool ImapFetch::answerHead(Imap &imap, const char *tagSpace, const char *stopText, uint32_t msgId, bool bUid,
                           StringBuffer &responseText, StringBuffer &head, bool &finalLine, bool &bOk,
                           const StringBuffer *command, ProgressMonitor *pm, LogBase &log) {
    for (;;) {
        if (!imap.getPartialResponse(tagSpace, stopText, responseText, finalLine, bOk, pm, log) ||
            finalLine) {
            if (command) log.logDataSb("fetchCommand", *command);
            return false;
        }
        lastLineOf(responseText, head);
        head.append("\r\n");
        if (ImapResultSet::fetchLineAnswers(head.getString(), head.getString() + head.getSize(), msgId, bUid))
            return true;
        if (!passOver(imap, head, responseText, pm, log)) return false;
    }
}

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
    if (Imap::holdsNul(line)) return imap.skipResponseAfterNul(line, log, pm);
    return true;
}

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
        uint32_t want = size - out.getSize();
        if (want > kLiteralSlice) want = kLiteralSlice;
        bool ok = imap.appendLiteral(want, out, pm, log);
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

bool ImapFetch::getCompleteFetchResponse(Imap &imap, const char *tag, uint32_t msgId, bool bUid,
                                         ImapFlags &flags, StringBuffer &internalDate,
                                         StringBuffer &responseText, StringBuffer &mime, bool &bOk,
                                         bool &bodySeen, ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "getCompleteFetchResponse");
    mime.clear();
    responseText.clear();
    internalDate.clear();
    bOk = false;
    bodySeen = false;
    const bool verbose = log.verbose;
    StringBuffer tagSpace(tag ? tag : "");
    tagSpace.appendChar(' ');
    imap.sessionLogResponseHeader();

    StringBuffer line, lastLine;
    bool flagsTaken = true;
    // One pass for each FETCH response that may be the answer: one whose UID
    // turns out, after its literal, to be another message's is passed over
    // and the reading goes on with the next.
    for (;;) {
        // The line that announces the body: the untagged line itself (left as
        // it is until it has been parsed), or the last line of the response
        // text.
        const StringBuffer *bodyLine = &line;
        for (uint32_t count = 0;; ++count) {
            if (!nextLine(imap, line, pm, log)) return false;
            if (line.charAt(0) == '*') {
                imap.sessionLogAppend(line.getString());
                responseText.appendSb(line);
                if (pm) pm->progressInfo("ImapCmdResp", line.getString());
                if (verbose) log.logDataSbTrimmed("ImapCmdResp", line);
                imap.noteMailboxSize(line, log);
                // The body item itself, not RFC822.SIZE or RFC822.HEADER, of
                // the message asked for.
                if (line.containsSubstring("BODY[]") || line.containsSubstring("RFC822 ")) {
                    if (ImapResultSet::fetchLineAnswers(line.getString(), line.getString() + line.getSize(),
                                                        msgId, bUid))
                        break;
                    if (!passOver(imap, line, responseText, pm, log)) return false;
                } else if (endsWithLiteral(line) && !passOver(imap, line, responseText, pm, log)) {
                    return false;
                }
                continue;
            }
            if (line.beginsWith(tagSpace.getString())) {
                record(imap, line, pm, log);
                responseText.appendSb(line);
                bOk = taggedOk(line, tagSpace.getString());
                return bOk;
            }
            if (count == 0) {
                if (verbose) log.logDataSb("taggedResponse", line);
                continue;
            }
            lastLineOf(responseText, lastLine);
            bodyLine = &lastLine;
            break;
        }

        uint32_t size = 0;
        if (!ImapFetchText::parseFlagsAndSize(*bodyLine, size, flags, internalDate, log)) {
            log.logError("Failed to parse flags and message size.");
            StringBuffer head;
            head.setFromSb(*bodyLine);
            refuseAnswer(imap, head, tagSpace.getString(), responseText, pm, log);
            return false;
        }
        bodySeen = true;
        if (verbose) log.logDataUint32("msgSize", size);
        if (size > 0) {
            const uint32_t start = verbose ? getTickCount() : 0;
            DataBuffer bytes;
            if (!receiveLiteral(imap, size, bytes, pm, log)) {
                log.logError("Failed while receiving MIME.");
                return false;
            }
            recordLiteral(imap, size, pm, log);
            if (verbose) log.logDataElapsedMs("receiveMessageData", start);
            // With its terminator the block is adopted, not copied.
            bytes.appendChar(0);
            mime.takeDataBuffer(bytes);
        }
        if (verbose) log.logInfo("Finished receiving MIME.");

        // The rest of the response after the literal: a UID there is checked
        // as well as one before it.
        if (!nextLine(imap, line, pm, log)) return false;
        record(imap, line, pm, log);
        responseText.appendSb(line);
        if (!otherUidAfterLiteral(line, msgId, bUid, log)) {
            flagsTaken = takeLaterItems(line, flags, internalDate, log);
            // Items after the body that bring literals of their own are read
            // by their counts, so that their bytes are never taken for lines.
            if (endsWithLiteral(line) &&
                !passOver(imap, line, responseText, pm, log, "Reading the items after the message body."))
                return false;
            break;
        }
        mime.clear();
        flags.clear();
        internalDate.clear();
        bodySeen = false;
        if (!passOver(imap, line, responseText, pm, log)) return false;
    }

    const uint32_t start = verbose ? getTickCount() : 0;
    while (line.charAt(0) == '*' || !line.beginsWith(tagSpace.getString())) {
        if (!nextLine(imap, line, pm, log)) return false;
        record(imap, line, pm, log);
        responseText.appendSb(line);
        imap.noteMailboxSize(line, log);
        if (line.charAt(0) == '*' && endsWithLiteral(line) && !passOver(imap, line, responseText, pm, log))
            return false;
    }
    if (verbose) log.logDataElapsedMs("receiveRemainder", start);
    bOk = taggedOk(line, tagSpace.getString());
    return bOk && flagsTaken;
}

bool ImapFetch::getCompleteFetchResponse2(Imap &imap, const char *tag, uint32_t msgId, bool bUid,
                                          const char *partNumber, ImapFlags &flags,
                                          StringBuffer &internalDate, StringBuffer &responseText,
                                          StringBuffer &mime, bool &bOk, ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "getCompleteFetchResponse2");
    mime.clear();
    responseText.clear();
    internalDate.clear();
    bOk = false;
    const bool verbose = log.verbose;
    StringBuffer tagSpace(tag ? tag : "");
    tagSpace.appendChar(' ');
    imap.sessionLogResponseHeader();

    StringBuffer p("BODY["), q("BODY[");
    p.append(partNumber ? partNumber : "");
    p.appendChar(']');
    q.append(partNumber ? partNumber : "");
    q.append(".MIME]");
    StringBuffer pNil, pLit, pEmpty, qNil, qLit;
    pNil.append3(p.getString(), " NIL", "");
    pLit.append3(p.getString(), " {", "");
    pEmpty.append3(p.getString(), " \"\"", "");
    qNil.append3(q.getString(), " NIL", "");
    qLit.append3(q.getString(), " {", "");

    bool finalLine = false, flagsTaken = true;
    StringBuffer headerLine, line;
    DataBuffer topHeader, partHeader, partBody;
    // A response whose UID after a literal is another message's is passed
    // over, and the reading goes on with the next.
    for (;;) {
        if (!answerHead(imap, tagSpace.getString(), "BODY[HEADER]", msgId, bUid, responseText, headerLine,
                        finalLine, bOk, nullptr, pm, log))
            return false;
        uint32_t headerSize = 0;
        if (!ImapFetchText::parseFlagsAndSize(headerLine, headerSize, flags, internalDate, log)) {
            log.logError("Failed to parse flags and top header size.");
            refuseAnswer(imap, headerLine, tagSpace.getString(), responseText, pm, log);
            return false;
        }
        if (verbose) log.logDataUint32("imapTopHeaderSize", headerSize);
        if (!takeLiteral(imap, headerSize, topHeader, responseText, "Failed to read top header bytes.", pm,
                         log))
            return false;

        bool bodySeen = false, mimeSeen = false, parenSeen = false, otherUid = false;
        while (!bodySeen || !mimeSeen) {
            if (!nextLine(imap, line, pm, log)) {
                log.logError("Failed to get read next BODY[part] response line.");
                imap.sessionLogError("Failed to get read next BODY[part] response line.");
                return false;
            }
            responseText.appendSb(line);
            record(imap, line, pm, log);
            if (otherUidAfterLiteral(line, msgId, bUid, log)) otherUid = true;
            const char *s = line.getString();
            const char *at = std::strstr(s, p.getString());
            if (!bodySeen && at) {
                if (verbose) log.logInfo("Checking for body...");
                const char *lit = std::strstr(s, pLit.getString());
                const char *quote = std::strstr(at, " \"");
                bool handled = emptyItem(line, pNil, parenSeen);
                if (!handled && lit) {
                    if (!itemLiteral(imap, line, lit, pLit.getSize(), partBody, responseText,
                                     "Failed to read BODY[part] bytes.", pm, log))
                        return false;
                    handled = true;
                }
                if (!handled) handled = emptyItem(line, pEmpty, parenSeen);
                if (!handled && quote) {
                    // A quoted body: the text between its quotes, taken as it is.
                    const char *open = quote + 1;
                    const char *close = std::strchr(open + 1, '"');
                    if (!close) return lineError(imap, line, "Error parsing BODY[part] response line", log);
                    partBody.append(open + 1, static_cast<uint32_t>(close - open - 1));
                    if (close[1] == ')') parenSeen = true;
                    handled = true;
                }
                if (!handled) return lineError(imap, line, "Error parsing BODY[part] response line", log);
                bodySeen = true;
            }
            if (!mimeSeen && line.containsSubstring(q.getString())) {
                const char *lit = std::strstr(line.getString(), qLit.getString());
                if (!emptyItem(line, qNil, parenSeen)) {
                    if (!lit)
                        return lineError(imap, line, "Error parsing BODY[part.MIME] response line", log);
                    if (!itemLiteral(imap, line, lit, qLit.getSize(), partHeader, responseText,
                                     "Failed to read BODY[part.MIME] bytes.", pm, log))
                        return false;
                }
                mimeSeen = true;
            }
        }

        if (!parenSeen) {
            if (!finalParenLine(imap, line, responseText, pm, log)) return false;
            flagsTaken = takeLaterItems(line, flags, internalDate, log);
            if (otherUidAfterLiteral(line, msgId, bUid, log)) otherUid = true;
        }

        if (!otherUid) break;
        topHeader.clear();
        partHeader.clear();
        partBody.clear();
        flags.clear();
        internalDate.clear();
        flagsTaken = true;
        if (!passOver(imap, line, responseText, pm, log)) return false;
    }

    StringBuffer rest;
    bool ok = imap.getPartialResponse(tagSpace.getString(), nullptr, rest, finalLine, bOk, pm, log);
    if (verbose) log.logDataSb("finalResponsePart", rest);
    responseText.appendSb(rest);
    if (verbose) {
        log.logDataInt("bReceivedToFinalTagLine", finalLine ? 1 : 0);
        log.logDataInt("bOk", bOk ? 1 : 0);
        log.logDataInt("success", ok ? 1 : 0);
    }
    if (ok && !finalLine) outOfStep(imap, log);
    if (!ok || !finalLine || !bOk || !flagsTaken) return false;
    return ImapFetchText::assembleHeaderAndPart(topHeader, partHeader, partBody, mime, log);
}

bool ImapFetch::getFetchAttachmentResponse(Imap &imap, const char *tag, uint32_t msgId, bool bUid,
                                           const char *stopText, StringBuffer &responseText,
                                           DataBuffer &bytes, bool &bOk, ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "getFetchAttachmentResponse");
    bOk = false;
    bytes.clear();
    responseText.clear();
    const bool verbose = log.verbose;
    StringBuffer tagSpace(tag ? tag : "");
    tagSpace.appendChar(' ');
    imap.sessionLogResponseHeader();
    StringBuffer lastCommand;
    imap.getLastCommand(lastCommand);

    bool finalLine = false;
    StringBuffer partLine, line;
    // A response whose UID after its literal is another message's is passed
    // over, and the reading goes on with the next.
    for (;;) {
        if (!answerHead(imap, tagSpace.getString(), stopText, msgId, bUid, responseText, partLine, finalLine,
                        bOk, &lastCommand, pm, log))
            return false;
        partLine.shorten(2);
        const char *brace = std::strchr(partLine.getString(), '{');
        if (!brace) {
            // No literal (a NIL part): the line is whole, so the rest of the
            // answer is read and the session stays in step.
            log.logError("Failed to find attachment size in response.");
            StringBuffer rest;
            if (imap.getPartialResponse(tagSpace.getString(), nullptr, rest, finalLine, bOk, pm, log) &&
                !finalLine)
                outOfStep(imap, log);
            responseText.appendSb(rest);
            bOk = false;
            return false;
        }
        uint32_t size = 0;
        if (!ImapFetchText::readLiteralCount(brace + 1, size)) {
            log.logError("Failed to parse attachment data size");
            outOfStep(imap, log);
            return false;
        }
        if (!takeLiteral(imap, size, bytes, responseText, "Failed to read attachment bytes.", pm, log))
            return false;
        if (!finalParenLine(imap, line, responseText, pm, log)) return false;
        if (!otherUidAfterLiteral(line, msgId, bUid, log)) break;
        bytes.clear();
        if (!passOver(imap, line, responseText, pm, log)) return false;
    }

    StringBuffer rest;
    bool ok = imap.getPartialResponse(tagSpace.getString(), nullptr, rest, finalLine, bOk, pm, log);
    responseText.appendSb(rest);
    if (verbose) {
        log.logDataSb("finalResponsePart", rest);
        log.logDataInt("bReceivedToFinalTagLine", finalLine ? 1 : 0);
        log.logDataInt("bOk", bOk ? 1 : 0);
        log.logDataInt("success", ok ? 1 : 0);
    }
    if (finalLine && !bOk) log.logDataSb("fetchCommand", lastCommand);
    if (ok && !finalLine) outOfStep(imap, log);
    return ok && finalLine && bOk;
}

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
    items.replaceAllOccurrences("PartToFetch", part.getString());
    StringBuffer tag;
    if (!sendFetch(imap, items.getString(), msgId, bUid, tag, pm, log)) return false;
    return getCompleteFetchResponse2(imap, tag.getString(), msgId, bUid, part.getString(), flags,
                                     internalDate, responseText, mime, bOk, pm, log);
}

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
    return getFetchAttachmentResponse(imap, tag.getString(), msgId, bUid, "BODY[", responseText, bytes, bOk,
                                      pm, log);
}
