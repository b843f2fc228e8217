/*
 * Works on the text around fetched messages: it reads counts and raw header fields, builds a
 * one-part MIME text, decodes attachment bytes, writes a message summary as header lines and forms
 * an attachment's file path. assembleHeaderAndPart finds the boundary through findRawHeaderField
 * and getHeaderParamValue. buildSummaryFieldBlock and insertFieldBlock belong together: the block
 * starts and ends with the line ends that the blank line it replaces would have supplied. Text
 * from the message passes through cleanFieldValue before it enters a header line.
 */
#include "imap/ImapFetchText.h"

#include <cstring>

#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "imap/ImapAttachment.h"
#include "imap/ImapFlags.h"
#include "imap/ImapMsgSummary.h"
#include "mime/MimeParams.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"

namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// A prefix test with no length for p: the caller has to make sure that as many bytes as word has
// can be read there.
bool matchNoCase(const char *p, const char *word) {
    for (; *word; ++p, ++word) {
        if (lowerAscii(*p) != lowerAscii(*word)) return false;
    }
    return true;
}

bool isCrLf(char c) {
    return c == '\r' || c == '\n';
}

}  // namespace

bool ImapFetchText::readLiteralCount(const char *p, uint32_t &count) {
    count = 0;
    if (!p) return false;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '-') return false;  // a negative count is no count
    if (*p == '+') ++p;
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Tested at every digit, so v is back within the bound before the next multiplication and
        // a long run of digits cannot overflow it.
        if (v > kMaxLiteralCount) return false;
    }
    count = static_cast<uint32_t>(v);
    return true;
}

bool ImapFetchText::findRawHeaderField(const char *header, uint32_t n, const char *name,
                                       StringBuffer &value) {
    value.clear();
    if (!header || !name) return false;
    const size_t nameLen = std::strlen(name);
    uint32_t i = 0;
    while (i < n) {
        // One line: [i, eol), next line at `next`.
        uint32_t eol = i;
        while (eol < n && header[eol] != '\n') ++eol;
        uint32_t next = eol < n ? eol + 1 : n;
        uint32_t lineEnd = (eol > i && header[eol - 1] == '\r') ? eol - 1 : eol;
        if (lineEnd == i) return false;  // the blank line ends the header
        // Longer than the name, not equal, because a colon has to follow; this also keeps
        // matchNoCase inside the line. lineEnd leaves out the CR if there is one, so lines ending
        // in a bare LF work too.
        if (lineEnd - i > nameLen && matchNoCase(header + i, name)) {
            uint32_t p = i + static_cast<uint32_t>(nameLen);
            while (p < lineEnd && (header[p] == ' ' || header[p] == '\t')) ++p;
            // The colon test rejects longer names: "Content-Type-X:" begins with "Content-Type"
            // but has "-" where the colon must be.
            if (p < lineEnd && header[p] == ':') {
                value.appendN(header + p + 1, lineEnd - p - 1);
                // Continuation lines belong to the field.
                while (next < n && (header[next] == ' ' || header[next] == '\t')) {
                    uint32_t e = next;
                    while (e < n && header[e] != '\n') ++e;
                    uint32_t le = (e > next && header[e - 1] == '\r') ? e - 1 : e;
                    // The leading blank is copied along and keeps the pieces apart:
                    // "multipart/mixed;" followed by the line " boundary=x" gives
                    // "multipart/mixed; boundary=x".
                    value.appendN(header + next, le - next);
                    next = e < n ? e + 1 : n;
                }
                value.trimWhitespace();
                return true;
            }
        }
        i = next;
    }
    return false;
}

bool ImapFetchText::getHeaderParamValue(const StringBuffer &fieldValue, const char *paramName,
                                        StringBuffer &value) {
    // The one parameter reader of the MIME model: quoted strings, escapes and
    // the extended and continued forms (boundary*=us-ascii''XYZ).
    MimeParams params;
    params.parse(fieldValue);
    LogNull log;
    if (!params.get(paramName, value, false, log)) value.clear();
    // A parameter that is present but empty counts as missing.
    return value.getSize() > 0;
}

bool ImapFetchText::assembleHeaderAndPart(const DataBuffer &topHeader, const DataBuffer &partHeader,
                                          const DataBuffer &partBody, StringBuffer &mime, LogBase &log) {
    const char *top = reinterpret_cast<const char *>(topHeader.getData());
    StringBuffer contentType;
    if (!findRawHeaderField(top, topHeader.getSize(), "Content-Type", contentType)) {
        log.logError("Failed to get content-type header.");
        StringBuffer h;
        h.appendN(top, topHeader.getSize());
        log.logDataSb("topLevelHeader", h);
        return false;
    }
    StringBuffer boundary;
    if (!getHeaderParamValue(contentType, "boundary", boundary)) {
        log.logError("Failed to get boundary subfield.");
        log.logDataSb("contentTypeHdr", contentType);
        return false;
    }
    StringBuffer text;
    // The fixed pieces added below (line ends and dashes) come to 16 bytes, so 32 covers them; the
    // boundary is written twice, before and after the part.
    if (!text.expectNumBytes(topHeader.getSize() + partHeader.getSize() + partBody.getSize() +
                             2 * boundary.getSize() + 32)) {
        log.logError("Failed to allocate memory for MIME.");
        return false;
    }
    text.appendN(top, topHeader.getSize());
    // The header must end with its blank line before the first boundary, or
    // the boundary would be read as part of the last header field.
    text.trimWhitespace();
    text.append("\r\n\r\n--");
    text.appendSb(boundary);
    text.trimWhitespace();
    text.append("\r\n");

    const char *ph = reinterpret_cast<const char *>(partHeader.getData());
    uint32_t phLen = partHeader.getSize();
    // A line end directly after the boundary line would end the part's header before its first
    // field, and the fields would be read as body.
    while (phLen >= 2 && ph[0] == '\r' && ph[1] == '\n') {
        ph += 2;
        phLen -= 2;
    }
    // Nothing is added between the two, so partHeader has to bring the blank line that separates
    // it from the body.
    text.appendN(ph, phLen);
    text.appendN(partBody.getData(), partBody.getSize());
    if (!text.endsWith("\r\n")) text.append("\r\n");
    text.append("--");
    text.appendSb(boundary);
    text.append("--\r\n");
    mime.appendSb(text);
    return true;
}

bool ImapFetchText::decodeAttachment(const StringBuffer &encoding, DataBuffer &bytes, LogBase &log) {
    if (encoding.equalsIgnoreCase("base64")) {
        bool found = false;
        // The base64 alphabet has no colon, so a blank line together with a colon shows that
        // header text is present. "Content-Type: x", a blank line and "QUJD" is cut to "QUJD",
        // which decodes to "ABC".
        uint32_t idx = bytes.findBytesIdx("\r\n\r\n", 4, found);
        if (found && bytes.containsChar(':')) bytes.removeHead(idx + 4);  // a part header came with the body
        ContentCoding cc;
        DataBuffer out;
        if (!cc.decodeBase64(reinterpret_cast<const char *>(bytes.getData()), bytes.getSize(), out)) {
            log.logError("Failed to decode from base64.");
            return false;
        }
        bytes.moveFrom(out);
        return true;
    }
    if (encoding.equalsIgnoreCase("quoted-printable")) {
        if (bytes.getSize() == 0) return true;
        ContentCoding cc;
        DataBuffer out;
        if (!cc.decodeQuotedPrintable(reinterpret_cast<const char *>(bytes.getData()), bytes.getSize(),
                                      out)) {
            log.logError("Failed to decode from quoted-printable.");
            return false;
        }
        bytes.moveFrom(out);
        return true;
    }
    // With another encoding, such as 7bit or binary, the bytes are left as they are.
    return true;
}

void ImapFetchText::cleanFieldValue(const char *value, StringBuffer &out) {
    if (!value) return;
    uint32_t start = out.getSize();
    out.append(value);
    // Starts at the old end of out, so the line ends of fields already written survive. A CR LF in
    // the value becomes two blanks; left in, it would let the value begin a header line of its
    // own.
    for (uint32_t i = start; i < out.getSize(); ++i) {
        char *c = out.pCharAt(i);
        if (*c == '\r' || *c == '\n') *c = ' ';
    }
}

void ImapFetchText::appendFieldLine(StringBuffer &out, const char *name, const char *value) {
    out.append(name);
    out.append(": ");
    cleanFieldValue(value, out);
    out.append("\r\n");
}

void ImapFetchText::buildSummaryFieldBlock(const ImapMsgSummary &summary, StringBuffer &block) {
    char num[16];
    // Ends the header's last field line once the block stands in place of the blank line; the CR
    // LF at the end of the block makes the new blank line.
    block.append("\r\n");
    StringBuffer::intToDecimal(static_cast<int32_t>(summary.uid), num);
    appendFieldLine(block, "vlx-imap-uid", num);
    appendFieldLine(block, "vlx-imap-isUid", "YES");
    appendFieldLine(block, "vlx-imap-seen", yesNo(summary.flags.hasFlag("\\Seen")));
    appendFieldLine(block, "vlx-imap-answered", yesNo(summary.flags.hasFlag("\\Answered")));
    appendFieldLine(block, "vlx-imap-deleted", yesNo(summary.flags.hasFlag("\\Deleted")));
    appendFieldLine(block, "vlx-imap-flagged", yesNo(summary.flags.hasFlag("\\Flagged")));
    appendFieldLine(block, "vlx-imap-draft", yesNo(summary.flags.hasFlag("\\Draft")));
    StringBuffer all;
    summary.flags.getAllFlags(all);
    appendFieldLine(block, "vlx-imap-flags", all.getString());
    if (summary.totalSize != 0) {
        StringBuffer::uintToDecimal(summary.totalSize, num);
        appendFieldLine(block, "vlx-imap-totalSize", num);
    }
    const int32_t n = summary.getNumAttachments();
    StringBuffer::intToDecimal(n, num);
    appendFieldLine(block, "vlx-imap-numAttach", num);
    for (int32_t i = 0; i < n; ++i) {
        const ImapAttachment *a = static_cast<const ImapAttachment *>(summary.attachments.elementAt(i));
        // A null entry still uses up its number and is counted in numAttach: with the second of
        // three null, the fields written end in 1 and 3.
        if (!a) continue;
        // The longest name is 16 characters of prefix, 3 of kind, a dash and 10 digits; with its
        // terminator that is 31 of the 48 bytes.
        char idx[16], name[48];
        StringBuffer::intToDecimal(i + 1, idx);
        const char *kinds[4] = {"nm", "sz", "pt", "enc"};
        StringBuffer sizeText;
        sizeText.appendUint(a->size);
        const char *values[4] = {a->filename.getString(), sizeText.getString(), a->partId.getString(),
                                 a->encoding.getString()};
        for (int k = 0; k < 4; ++k) {
            std::strcpy(name, "vlx-imap-attach-");
            std::strcat(name, kinds[k]);
            std::strcat(name, "-");
            std::strcat(name, idx);
            appendFieldLine(block, name, values[k]);
        }
    }
    block.append("\r\n");
}

void ImapFetchText::insertFieldBlock(const StringBuffer &header, const StringBuffer &block,
                                     StringBuffer &out) {
    // Line ends a server puts before the header are dropped first, so that
    // they are not taken for the blank line that ends the header.
    uint32_t skip = 0;
    while (skip < header.getSize() && isCrLf(header.charAt(skip))) ++skip;
    StringBuffer h;
    h.appendN(header.getString() + skip, header.getSize() - skip);
    if (!h.containsSubstring("\r\n\r\n")) {
        // The order matters: the second pattern is the start of the first. Tried earlier, it would
        // replace three of the five bytes and leave a stray line end behind the new blank line.
        static const char *const kBlankLines[] = {"\r\n\r\r\n", "\r\n\r", "\n\r\n", "\n\n"};
        bool repaired = false;
        for (const char *pattern : kBlankLines) {
            if (h.containsSubstring(pattern)) {
                h.replaceFirstOccurrence(pattern, "\r\n\r\n");
                repaired = true;
                break;
            }
        }
        // No blank line in any form. A header that already ends in CR LF needs one more to make
        // it; one that stops in mid-line needs two.
        if (!repaired) {
            h.append("\r\n");
            if (!h.containsSubstring("\r\n\r\n")) h.append("\r\n");
        }
    }
    // "A: 1", a blank line and a body become "A: 1", the block's fields, its blank line and the
    // body. Later blank lines, which belong to the body, are not touched.
    h.replaceFirstOccurrence("\r\n\r\n", block.getString());
    // If the header was empty, the block's own first CR LF now leads the text and would be read as
    // the end of the header.
    skip = 0;
    while (skip < h.getSize() && isCrLf(h.charAt(skip))) ++skip;
    out.appendN(h.getString() + skip, h.getSize() - skip);
}

bool ImapFetchText::attachmentFilePath(const char *target, bool targetIsDirectory, const char *nameUtf8,
                                       StringBuffer &path, LogBase &log) {
    path.clear();
    if (!target) return false;
    if (!targetIsDirectory) {
        path.append(target);
        return path.getSize() > 0;
    }
    const char *name = nameUtf8 ? nameUtf8 : "";
    // Only the last component counts: a name from the message never reaches
    // outside the directory the caller chose.
    for (const char *p = name; *p; ++p) {
        // Backslashes count as separators too: "..\x\a.txt" gives "a.txt". A name ending in a
        // separator leaves nothing and is refused below.
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    bool usable = *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
    // Read as unsigned so that UTF-8 bytes from 0x80 up are not negative and pass the test;
    // control characters do not.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); usable && *p; ++p) {
        if (*p < 0x20 || *p == 0x7F) usable = false;
    }
    if (!usable) {
        log.logError("The attachment's file name cannot be used for a file in the directory.");
        StringBuffer shown;
        cleanFieldValue(nameUtf8, shown);
        log.logDataSb("attachmentName", shown);
        return false;
    }
    path.append(target);
    if (!path.endsWith("/")) path.appendChar('/');
    path.append(name);
    return true;
}
