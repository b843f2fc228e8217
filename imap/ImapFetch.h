#pragma once

#include <cstdint>
#include <functional>

class DataBuffer;
class Imap;
class ImapFetchResponse;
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
// Every FETCH response of an answer is read by the response grammar
// (ImapFetchResponse): items in any order, body sections as literals, quoted
// strings or NIL. Flags, date and content are taken only from the responses
// of the message asked for, never from other untagged lines that happen to
// arrive (a concurrent flag change of another message, say); the message's
// own responses are merged, a later item replacing an earlier one of the
// same name.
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

    // Reads the response to a FETCH of one part (its section number in
    // `partId`); the bytes stay in the part's transfer encoding.
    static bool getFetchAttachmentResponse(Imap &imap, const char *tag, uint32_t msgId, bool bUid,
                                           const char *partId, StringBuffer &responseText, DataBuffer &bytes,
                                           bool &bOk, ProgressMonitor *pm, LogBase &log);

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
    class StreamCursor;
    static bool sendFetch(Imap &imap, const char *items, uint32_t msgId, bool bUid, StringBuffer &tag,
                          ProgressMonitor *pm, LogBase &log);
    static bool nextLine(Imap &imap, StringBuffer &line, ProgressMonitor *pm, LogBase &log);
    static bool passOver(Imap &imap, const StringBuffer &head, StringBuffer &responseText,
                         ProgressMonitor *pm, LogBase &log, const char *note = nullptr);
    // Reads the answer of the fetch `tag` up to its tagged line, each FETCH
    // response by the response grammar (its literals by their counts), and
    // hands the items of every one that answers `msgId`, merged into one
    // response (ImapFetchResponse::absorb), to `take`, once, when the
    // message was answered at all; those of other messages are passed over.
    // False when the answer ends before its tagged line (the connection
    // lost, or closed after a read that could not go on); `unreadable`
    // tells that a response broke the grammar and was passed over, `bOk`
    // that the tagged line said OK.
    static bool readAnswer(Imap &imap, const char *tag, uint32_t msgId, bool bUid,
                           const std::function<void(ImapFetchResponse &)> &take, StringBuffer &responseText,
                           bool &bOk, bool &unreadable, ProgressMonitor *pm, LogBase &log);
    // The reading of readAnswer, merging into `merged`; `answered` tells that
    // some response answered the message.
    static bool readResponses(Imap &imap, const char *tag, uint32_t msgId, bool bUid,
                              ImapFetchResponse &merged, bool &answered, StringBuffer &responseText,
                              bool &bOk, bool &unreadable, ProgressMonitor *pm, LogBase &log);
    static void passedOver(const ImapFetchResponse &r, LogBase &log);
    static bool takeFlagsAndDate(const ImapFetchResponse &r, ImapFlags &flags, StringBuffer &internalDate,
                                 LogBase &log);
    static void record(Imap &imap, const StringBuffer &line, ProgressMonitor *pm, LogBase &log);
    static void recordLiteral(Imap &imap, uint32_t size, ProgressMonitor *pm, LogBase &log);
    static bool receiveLiteral(Imap &imap, uint32_t size, DataBuffer &out, ProgressMonitor *pm, LogBase &log);
    static bool lineError(Imap &imap, const StringBuffer &line, const char *text, LogBase &log);
    static void outOfStep(Imap &imap, LogBase &log);
    static bool taggedOk(const StringBuffer &line, const char *tagSpace);
    static bool peek(Imap &imap);
};
