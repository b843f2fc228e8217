#pragma once

#include <cstdint>

class DataBuffer;
class ImapFlags;
class ImapMsgSummary;
class LogBase;
class StringBuffer;

// The text work of fetching that needs no connection: assembling a message from its header and
// one part, the "vlx-imap-*" header fields, decoding a fetched attachment and
// turning an attachment name into a safe file path.
class ImapFetchText {
public:
    // Literal counts above this are refused: the count plus the 2048 bytes of
    // reserve must still fit a 32-bit size.
    static const uint32_t kMaxLiteralCount = 0xFFFFFFFFu - 4096u;

    // Reads the literal count after a '{' ("{123}"); false for a sign, no
    // digits, or a count above kMaxLiteralCount.
    static bool readLiteralCount(const char *afterBrace, uint32_t &count);

    // A multipart message made of the message's own top-level header and one
    // part (its MIME header and its body), appended to `mime`.
    static bool assembleHeaderAndPart(const DataBuffer &topHeader, const DataBuffer &partHeader,
                                      const DataBuffer &partBody, StringBuffer &mime, LogBase &log);

    // The value of a header field in raw header text (continuation lines
    // unfolded), and one parameter of such a value (quotes removed).
    static bool findRawHeaderField(const char *header, uint32_t headerLen, const char *name,
                                   StringBuffer &value);
    static bool getHeaderParamValue(const StringBuffer &fieldValue, const char *paramName,
                                    StringBuffer &value);

    // Decodes a fetched part in place by its transfer encoding.
    static bool decodeAttachment(const StringBuffer &encoding, DataBuffer &bytes, LogBase &log);

    // Header values written by the client never carry a line break or NUL:
    // a value taken from the message (an attachment name) cannot add header
    // lines or end the header. CR, LF and NUL become spaces.
    static void cleanFieldValue(const char *value, StringBuffer &out);
    static void appendFieldLine(StringBuffer &out, const char *name, const char *value);
    static const char *yesNo(bool b) { return b ? "YES" : "NO"; }

    // The "vlx-imap-*" field block of a header-only message built from a
    // summary: CRLF, the field lines, CRLF.
    static void buildSummaryFieldBlock(const ImapMsgSummary &summary, StringBuffer &block);
    // The header text with its blank line repaired and replaced by the block,
    // leading CR and LF bytes removed.
    static void insertFieldBlock(const StringBuffer &header, const StringBuffer &block, StringBuffer &out);

    // The path an attachment is saved to: inside `target` when it is a
    // directory (only the last component of the name is used; empty, ".", ".."
    // and names with control characters are refused), else `target` itself.
    static bool attachmentFilePath(const char *targetUtf8, bool targetIsDirectory, const char *nameUtf8,
                                   StringBuffer &path, LogBase &log);
};
