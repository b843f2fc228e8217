// The complete response to one IMAP command, and the questions callers ask
// of it: did the tagged completion say OK, which numbers did SEARCH return,
// which UIDs and flags did FETCH report. It also turns FETCH responses into
// message summaries, reading each BODYSTRUCTURE into numbered parts. Every
// FETCH response is read through the one reader of the response grammar
// (ImapFetchResponse); the readers of one message's data (its summary, its
// flags, its size) take the items of all the message's responses, merged
// (ImapFetchResponse::absorb): a server may send a message's items in more
// than one response, and a later item is the message's newer state. A
// message whose response cannot be read is left out by these readers.
//
// The parsers work on a text and its end: every reader returns the position
// after what it consumed, or null on failure, and never reads at or past the
// end, so a response that lacks its terminator cannot take a reader beyond
// the bytes that arrived.
#pragma once

#include <cstdint>

#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"

class ExtIntArray;
class ImapFetchResponse;
class ImapFlags;
class ImapMsgSummary;
class LogBase;

class ImapResultSet {
public:
    // Nesting allowed in a body structure, counted through embedded messages.
    static constexpr uint32_t kMaxBodyDepth = 40;
    static constexpr int32_t kMaxChildren = 500;
    static constexpr int32_t kMaxExtensionItems = 500;

    ImapResultSet();
    virtual ~ImapResultSet();
    ImapResultSet(const ImapResultSet &) = delete;
    ImapResultSet &operator=(const ImapResultSet &) = delete;

    void setCommand(const char *verb) { m_command.setString(verb); }
    void setTag(const char *tag) { m_tag.setString(tag); }
    const StringBuffer &getCommand() const { return m_command; }
    const StringBuffer &getTag() const { return m_tag; }
    // The response entries (StringBuffer, owned), filled by the collectors.
    ExtPtrArray &getArray() { return m_lines; }
    const ExtPtrArray &getArray() const { return m_lines; }
    int32_t getNumLines() const { return m_lines.getSize(); }
    // Appends a copy of the text as a new entry; false when out of memory.
    bool addLine(const char *text);

    void joinResponseLines(StringBuffer &out) const;
    bool isOK(LogBase &log) const;
    bool hasUntaggedNO() const;
    // The tagged entry at or after `index`; `index` moves past it, or to -1.
    StringBuffer *findTaggedLine(int32_t &index) const;

    void getSearchMessageSet(ExtIntArray &out) const;
    // The same, with the numbers out of range logged as they are skipped.
    void getSearchMessageSet(ExtIntArray &out, LogBase &log) const;
    // The UID item of every FETCH response, each UID once, ascending.
    void getFetchUidsMessageSet(ExtIntArray &out) const;
    // The FLAGS list of the first FETCH response.
    bool getFlagsString(StringBuffer &out) const;
    // The FLAGS list of `msgId` (by UID item when `bUid`, else by sequence
    // number): the last one its responses gave; false when none carries one.
    bool getFlagsFor(uint32_t msgId, bool bUid, StringBuffer &out) const;
    bool getFlags(ImapFlags &flags) const;

    // The items of the first FETCH response; it must hold every item asked
    // for, in whatever order.
    bool parseSummary(ImapMsgSummary &summary, const char *fetchItems, LogBase &log) const;
    // The items of the FETCH responses that answer a fetch of one message:
    // those with that UID for a UID fetch, else those with that sequence
    // number, merged; they must hold the asked items between them. The
    // responses of other messages are passed over; false when none answers.
    bool parseSummaryFor(uint32_t msgId, bool bUid, ImapMsgSummary &summary, const char *fetchItems,
                         LogBase &log) const;
    // The first FETCH response entry of that UID (for a UID fetch) or
    // sequence number; null when there is none.
    const StringBuffer *fetchEntryFor(uint32_t msgId, bool bUid) const;
    // A summary for each message of the FETCH responses of the text, read
    // by the response grammar with all its items, whatever their order and
    // however many responses they came in, and numbered by the sequence
    // number of its last response. With `fetchItems` given, a message whose
    // responses carry no body item (flag updates only) gives none. False
    // when a response could not be read: that message is left out (logged),
    // the others are there.
    bool parseMultipleSummaries(ExtPtrArray &summaries, LogBase &log) const;
    // `bUid`: the answer of a UID command, whose messages are told apart by
    // UID (an EXPUNGE amid it renumbers those after it); otherwise by
    // sequence number, followed through such EXPUNGEs.
    bool parseMultipleSummaries(ExtPtrArray &summaries, const char *fetchItems, bool bUid,
                                LogBase &log) const;
    // The sum of the RFC822.SIZE items of the FETCH responses, one per
    // message (the messages told apart as parseMultipleSummaries does, by
    // UID when `bUid`); it stays at 0xFFFFFFFF instead of wrapping.
    uint32_t sumRfc822Sizes(bool bUid) const;
    // How many FETCH responses the entries hold.
    int32_t numFetchResponses() const;
    // A summary filled from the items of one FETCH response, whatever
    // their order.
    static bool summaryOf(const ImapFetchResponse &r, ImapMsgSummary &summary, LogBase &log);

    // ---- the body-structure reader ----
    // `p` is at the structure's opening parenthesis (whitespace before it is
    // skipped); `path` holds the section numbers down to it.
    static const char *parseBodyStructure(const char *p, const char *end, ExtIntArray &path, uint32_t depth,
                                          ImapMsgSummary &summary, ExtPtrArray &siblings, LogBase &log);
    // Convenience: the whole text is one structure of a fresh summary.
    static bool parseBodyStructureText(const char *text, uint32_t len, ImapMsgSummary &summary, LogBase &log);

    // The unsigned decimal at p, when it fits in 32 bits (a UID or a UID
    // validity): p moves past its digits. False, p unchanged, when no digit
    // is there or the number is larger.
    static bool readUid32(const char *&p, uint32_t &value);

    static const char *captureString(const char *p, const char *end, StringBuffer &out);
    static const char *captureQuotedString(const char *p, const char *end, StringBuffer &out);
    static const char *captureLiteral(const char *p, const char *end, StringBuffer &out);
    // A list of StringPair (name, value), appended to `out` (owning).
    static const char *captureParenList(const char *p, const char *end, ExtPtrArray &out, LogBase &log);
    static const char *captureDisposition(const char *p, const char *end, StringBuffer &dispType,
                                          ExtPtrArray &params, LogBase &log);
    static const char *parseExtensionData(const char *p, const char *end, uint32_t depth, LogBase &log);
    static const char *parseEnvelope(const char *p, const char *end, LogBase &log, bool verbose);
    static const char *parseAddressStructList(const char *p, const char *end, LogBase &log, bool verbose);
    static const char *parseAddressStruct(const char *p, const char *end, LogBase &log, bool verbose);
    static bool extractFilename(const ExtPtrArray &dispParams, const ExtPtrArray &typeParams,
                                StringBuffer &filename, StringBuffer &dispFilename, LogBase &log);

private:
    static const char *parseMultipart(const char *p, const char *end, ExtIntArray &path, uint32_t depth,
                                      ImapMsgSummary &summary, ExtPtrArray &siblings, LogBase &log);
    static const char *parseSinglePart(const char *p, const char *end, ExtIntArray &path, uint32_t depth,
                                       ImapMsgSummary &summary, ExtPtrArray &siblings, LogBase &log);
    static const char *skipExtensionList(const char *p, const char *end, uint32_t depth, LogBase &log);
    static void parseSearchNumbers(const char *p, ExtIntArray &out, LogBase &log);

    StringBuffer m_command;
    StringBuffer m_tag;
    ExtPtrArray m_lines;
};
