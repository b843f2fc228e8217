#pragma once

#include <cstdint>

class DataBuffer;
class Imap;
class ImapFlags;
class ImapMsgSummary;
class LogBase;
class ProgressMonitor;
class StringBuffer;

// The FETCH commands of the engine that bring message content as literals,
// and the readers of their responses: the whole message, the top-level header
// with one part (a message fetched without its attachments), and one part.
// They drive one engine through its public command, line and literal calls.
//
// Flags, date and literal sizes are read only from the FETCH response that
// carries the asked item, never from other untagged lines that happen to
// arrive (a concurrent flag change of another message, say).
class ImapFetch {
public:
    // Literals are received in slices of this size so that progress advances
    // (and an abort is seen) while a large message arrives.
    static const uint32_t kLiteralSlice = 2u * 1024u * 1024u;

    // Reads the response to a whole-message FETCH sent under `tag`.
    // `bodySeen` tells whether a FETCH response with the message body
    // arrived: a FETCH matching no message ends with OK and no body.
    // Only the FETCH response of `msgId` (its UID when `bUid`, else its
    // sequence number) is taken; responses of other messages are passed over.
    static bool getCompleteFetchResponse(Imap &imap, const char *tag, uint32_t msgId, bool bUid,
                                         ImapFlags &flags, StringBuffer &internalDate,
                                         StringBuffer &responseText, StringBuffer &mime, bool &bOk,
                                         bool &bodySeen, ProgressMonitor *pm, LogBase &log);

    // Reads the response to a FETCH of the header, one part's MIME header and
    // that part's body, and assembles them into a multipart message.
    static bool getCompleteFetchResponse2(Imap &imap, const char *tag, uint32_t msgId, bool bUid,
                                          const char *partNumber, ImapFlags &flags,
                                          StringBuffer &internalDate, StringBuffer &responseText,
                                          StringBuffer &mime, bool &bOk, ProgressMonitor *pm, LogBase &log);

    // Reads the response to a FETCH of one part; the bytes stay in the
    // part's transfer encoding.
    static bool getFetchAttachmentResponse(Imap &imap, const char *tag, uint32_t msgId, bool bUid,
                                           const char *stopText, StringBuffer &responseText,
                                           DataBuffer &bytes, bool &bOk, ProgressMonitor *pm, LogBase &log);

    // Fetches a message: whole, or (AutoDownloadAttachments off) as its
    // header and main text part when its structure allows it. A summary with
    // uid 0 is filled from the server first; null means one of its own.
    static bool fetchComplete(Imap &imap, uint32_t msgId, bool bUid, ImapMsgSummary *summary,
                              ImapFlags &flags, StringBuffer &internalDate, StringBuffer &responseText,
                              StringBuffer &mime, bool &bOk, bool &bodySeen, ProgressMonitor *pm,
                              LogBase &log);
    static bool fetchCompleteA(Imap &imap, uint32_t msgId, bool bUid, ImapFlags &flags,
                               StringBuffer &internalDate, StringBuffer &responseText, StringBuffer &mime,
                               bool &bOk, bool &bodySeen, ProgressMonitor *pm, LogBase &log);
    static bool fetchCompleteWithoutAttachments(Imap &imap, uint32_t msgId, bool bUid,
                                                ImapMsgSummary &summary, ImapFlags &flags,
                                                StringBuffer &internalDate, StringBuffer &responseText,
                                                StringBuffer &mime, bool &bOk, ProgressMonitor *pm,
                                                LogBase &log);
    static bool fetchAttachment(Imap &imap, uint32_t msgId, bool bUid, const char *partId,
                                StringBuffer &responseText, DataBuffer &bytes, bool &bOk, ProgressMonitor *pm,
                                LogBase &log);
    // The last line of a text, without the line ends after it; `line` is
    // emptied first.
    static void lastLineOf(const StringBuffer &text, StringBuffer &line);

private:
    static bool sendFetch(Imap &imap, const char *items, uint32_t msgId, bool bUid, StringBuffer &tag,
                          ProgressMonitor *pm, LogBase &log);
    static bool finalParenLine(Imap &imap, StringBuffer &line, StringBuffer &responseText,
                               ProgressMonitor *pm, LogBase &log);
    static bool nextLine(Imap &imap, StringBuffer &line, ProgressMonitor *pm, LogBase &log);
    static bool passOver(Imap &imap, const StringBuffer &head, StringBuffer &responseText,
                         ProgressMonitor *pm, LogBase &log, const char *note = nullptr);
    // A FETCH response refused for what its head holds (a flag list past
    // the bound, say): when its literal's count can be read, the literal and
    // the rest of the answer up to the tagged line are read and dropped, so
    // that only this fetch fails and the session stays in step; otherwise
    // the connection is closed.
    static void refuseAnswer(Imap &imap, const StringBuffer &head, const char *tagSpace,
                             StringBuffer &responseText, ProgressMonitor *pm, LogBase &log);
    // Reads the response up to `stopText` until it reaches the head of the
    // FETCH response of `msgId`, passing over those of other messages; `head`
    // is that head line with its CR LF. False when a read fails or when the
    // tagged line comes first (`finalLine` set: no such message), and then
    // `command`, when given, is logged as the fetch sent.
    static bool answerHead(Imap &imap, const char *tagSpace, const char *stopText, uint32_t msgId, bool bUid,
                           StringBuffer &responseText, StringBuffer &head, bool &finalLine, bool &bOk,
                           const StringBuffer *command, ProgressMonitor *pm, LogBase &log);
    static void record(Imap &imap, const StringBuffer &line, ProgressMonitor *pm, LogBase &log);
    static void recordLiteral(Imap &imap, uint32_t size, ProgressMonitor *pm, LogBase &log);
    static bool receiveLiteral(Imap &imap, uint32_t size, DataBuffer &out, ProgressMonitor *pm, LogBase &log);
    static bool takeLiteral(Imap &imap, uint32_t size, DataBuffer &out, StringBuffer &responseText,
                            const char *readError, ProgressMonitor *pm, LogBase &log);
    static bool emptyItem(const StringBuffer &line, const StringBuffer &marker, bool &parenSeen);
    static bool itemLiteral(Imap &imap, const StringBuffer &line, const char *lit, uint32_t litLen,
                            DataBuffer &out, StringBuffer &responseText, const char *readError,
                            ProgressMonitor *pm, LogBase &log);
    static bool lineError(Imap &imap, const StringBuffer &line, const char *text, LogBase &log);
    static void outOfStep(Imap &imap, LogBase &log);
    static bool taggedOk(const StringBuffer &line, const char *tagSpace);
    static bool peek(Imap &imap);
};
