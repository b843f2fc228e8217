// Parsing MIME text into a node tree, caching the Content-* attributes, and
// the node's accessors and tests.
#include "mime/MimeMessage2.h"

#include <cstring>
#include <new>
#include <string>

#include "charset/CharsetNames.h"
#include "charset/EncodingConvert.h"
#include "charset/UnicodeForms.h"
#include "core/ContentCoding.h"
#include "core/RawText.h"
#include "core/Uu.h"
#include "mime/HtmlHelp.h"
#include "mime/MimeField.h"
#include "mime/MimeParams.h"
#include "mime/MimeScan.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"

namespace {

const uint32_t kMaxHeaderOnly = 20000000;

bool beginsCrLf(const uint8_t *p, uint32_t n) {
    return n >= 2 && p[0] == '\r' && p[1] == '\n';
}

// The boundary of a multipart Content-Type field whose text (its name, its
// value and the lines that continue it) is [p, end); empty for any other
// field or type. Read by the parameter grammar, as the cached attributes are.
std::string multipartBoundary(const uint8_t *p, const uint8_t *end) {
    const uint8_t *colon = static_cast<const uint8_t *>(std::memchr(p, ':', (size_t)(end - p)));
    if (!colon) return std::string();
    MimeParams params;
    params.parse(reinterpret_cast<const char *>(colon + 1), (uint32_t)(end - colon - 1));
    if (params.leading().size() < 10 || asciiCaseCompareN(params.leading().c_str(), "multipart/", 10) != 0)
        return std::string();
    StringBuffer boundary;
    LogNull quiet;
    params.get("boundary", boundary, false, quiet);
    return std::string(boundary.getString(), boundary.getSize());
}

// True when the field line [p, end) is a Content-Type field (blanks may
// stand before its colon).
bool isContentTypeLine(const uint8_t *p, const uint8_t *end) {
    if (end - p < 13 || asciiCaseCompareN(reinterpret_cast<const char *>(p), "content-type", 12) != 0)
        return false;
    const uint8_t *q = p + 12;
    while (q < end && (*q == ' ' || *q == '\t')) ++q;
    return q < end && *q == ':';
}

// The end of the line at p (before its CR or LF), and the start of the line
// after the one that ends at le.
const uint8_t *lineEnd(const uint8_t *p, const uint8_t *end) {
    while (p < end && *p != '\r' && *p != '\n') ++p;
    return p;
}

const uint8_t *nextLine(const uint8_t *le, const uint8_t *end) {
    if (le >= end) return end;
    return le + (le[0] == '\r' && end - le >= 2 && le[1] == '\n' ? 2 : 1);
}

// The end of the last line of the field whose first line starts at p.
const uint8_t *fieldEnd(const uint8_t *p, const uint8_t *end) {
    const uint8_t *le = lineEnd(p, end);
    for (const uint8_t *next = nextLine(le, end); next < end && (*next == ' ' || *next == '\t');
         next = nextLine(le, end))
        le = lineEnd(next, end);
    return le;
}

enum DelimiterKind { kNoDelimiter, kOpenDelimiter, kCloseDelimiter };

// Whether the line [p, end) is a delimiter line of the boundary: "--", the
// boundary, the closing "--" or not, then blanks only.
DelimiterKind delimiterKind(const std::string &boundary, const uint8_t *p, const uint8_t *end) {
    const size_t n = (size_t)(end - p);
    if (boundary.empty() || n < boundary.size() + 2 || p[0] != '-' || p[1] != '-' ||
        std::memcmp(p + 2, boundary.data(), boundary.size()) != 0)
        return kNoDelimiter;
    const uint8_t *q = p + 2 + boundary.size();
    const bool close = end - q >= 2 && q[0] == '-' && q[1] == '-';
    if (close) q += 2;
    while (q < end && (*q == ' ' || *q == '\t')) ++q;
    if (q != end) return kNoDelimiter;
    return close ? kCloseDelimiter : kOpenDelimiter;
}

// The boundary that the header at p gives when it is a multipart's (its
// first Content-Type field's); the header ends at its blank line or at a
// delimiter line of `within`, the boundary of the parts it stands among.
std::string headerBoundary(const uint8_t *p, const uint8_t *end, const std::string &within) {
    for (const uint8_t *line = p; line < end;) {
        const uint8_t *le = lineEnd(line, end);
        if (le == line || delimiterKind(within, line, le) != kNoDelimiter) break;
        if (isContentTypeLine(line, le)) return multipartBoundary(line, fieldEnd(line, end));
        line = nextLine(le, end);
    }
    return std::string();
}

// Where the entity at p ends when it is a multipart whose boundary is the
// boundary of the parts it stands among: just after the line of its own
// closing delimiter, the delimiters of its parts that reuse the boundary in
// turn counted out; the end of the text when it is not closed.
const uint8_t *reusedBoundaryEnd(const uint8_t *p, const uint8_t *end, const std::string &boundary) {
    uint32_t open = 1;
    for (const uint8_t *line = p; line < end;) {
        const uint8_t *le = lineEnd(line, end);
        const DelimiterKind k = delimiterKind(boundary, line, le);
        line = nextLine(le, end);
        if (k == kCloseDelimiter && --open == 0) return line;
        if (k == kOpenDelimiter && headerBoundary(line, end, boundary) == boundary) ++open;
    }
    return end;
}

// Where the body starts in a text whose header runs into it without the
// blank line. A line that is neither a field, nor a continuation, nor a
// "From " separator, after a field, is a stray line. A stray line that is a
// delimiter of the boundary the entity's own Content-Type field (the first
// one, before it) gives ends the header there: it is the first delimiter.
// Where a blank line follows and a field follows each other stray line
// directly, the stray lines are folds whose leading blank the sender lost
// (the header reader joins each to the field before it) and the header ends
// at the blank line. Otherwise the body starts at the first stray line: body
// text, or a delimiter, after a header that lacks its blank line. The start
// of the text when no field comes before its first blank line, or its end (a
// part without a header: those lines would be dropped as malformed fields).
// Null when the header ends at its blank line: the usual rules then apply.
const uint8_t *findUnseparatedBody(const uint8_t *p, uint32_t n) {
    const uint8_t *end = p + n;
    bool sawField = false;
    bool sawOther = false;
    const uint8_t *firstStray = nullptr;
    bool strayPending = false;  // the last line that is no continuation was a stray line
    bool foldsOnly = true;      // every stray line so far was followed by a field
    bool sawContentType = false;
    std::string boundary;  // of the first Content-Type field, once it is read
    for (const uint8_t *line = p; line < end;) {
        const uint8_t *le = lineEnd(line, end);
        if (le == line) {  // the blank line
            if (sawOther) return p;
            return firstStray && (strayPending || !foldsOnly) ? firstStray : nullptr;
        }
        const bool continuation = *line == ' ' || *line == '\t';
        const bool separator = le - line >= 5 && std::memcmp(line, "From ", 5) == 0;
        if (!continuation && !separator && delimiterKind(boundary, line, le) != kNoDelimiter)
            return firstStray && (strayPending || !foldsOnly) ? firstStray : line;
        if (!continuation && !separator) {
            if (mimeIsFieldLine(line, le)) {
                if (!sawContentType && isContentTypeLine(line, le)) {
                    sawContentType = true;
                    boundary = multipartBoundary(line, fieldEnd(line, end));
                }
                if (sawOther) return nullptr;
                sawField = true;
                strayPending = false;
            } else if (sawField) {
                if (!firstStray) firstStray = line;
                if (strayPending) foldsOnly = false;
                strayPending = true;
            } else {
                sawOther = true;
            }
        }
        line = nextLine(le, end);
    }
    return sawOther ? p : firstStray;
}

// The first delimiter line in [p, p + n): the delimiter text, then any SP and
// TAB (transport padding), then CR LF, or LF alone with bareLF. lineLen
// receives the length of the whole line, its line end included.
const uint8_t *findDelimiterLine(const uint8_t *p, uint32_t n, const StringBuffer &delim, bool bareLF,
                                 uint32_t &lineLen) {
    const uint8_t *end = p + n;
    const uint32_t dl = delim.getSize();
    while (p < end) {
        const uint8_t *hit = mimeFind(p, (uint32_t)(end - p), delim.getString(), dl);
        if (!hit) return nullptr;
        const uint8_t *q = hit + dl;
        while (q < end && (*q == ' ' || *q == '\t')) ++q;
        if (bareLF ? (q < end && *q == '\n') : (end - q >= 2 && q[0] == '\r' && q[1] == '\n')) {
            lineLen = (uint32_t)(q - hit) + (bareLF ? 1 : 2);
            return hit;
        }
        p = hit + 1;
    }
    return nullptr;
}

// Lower-cases the ASCII letters only: the cached attributes are UTF-8, whose
// bytes a byte-wise Latin-1 folding would corrupt.
void lowerAscii(StringBuffer &sb) {
    for (uint32_t i = 0; i < sb.getSize(); ++i) *sb.pCharAt(i) = asciiToLower(*sb.pCharAt(i));
}

// The page a body labelled us-ascii is read in. Such a label on 8-bit bytes
// is wrong either way: bytes stored as they are (no quoted-printable, base64
// or uuencoding) that are well-formed UTF-8 are read as UTF-8, any other
// 8-bit text as iso-8859-1.
int usAsciiBodyPage(const StringBuffer &enc, const uint8_t *p, uint32_t n) {
    if (enc.equalsIgnoreCase("quoted-printable") || enc.equalsIgnoreCase("base64") ||
        enc.equalsIgnoreCase("uuencode"))
        return 28591;
    bool eightBit = false;
    for (uint32_t i = 0; i < n && !eightBit; ++i) eightBit = p[i] >= 0x80;
    return eightBit && isValidUtf8(p, n) ? 65001 : 28591;
}

}  // namespace

MimeMessage2::MimeMessage2() : m_depth(0), m_unwrapped(false) {}

MimeMessage2::~MimeMessage2() {
    deleteParts();
}

MimeMessage2 *MimeMessage2::createNew() {
    return new (std::nothrow) MimeMessage2();
}

void MimeMessage2::deleteParts() {
    // Children are moved onto one work list and deleted childless, so that a
    // deep tree is destroyed without recursion.
    if (m_parts.getSize() == 0) return;
    ExtPtrArray work;
    for (int32_t i = 0; i < m_parts.getSize(); ++i)
        if (m_parts.elementAt(i)) work.appendPtr(m_parts.elementAt(i));
    m_parts.removeAllNoDelete();
    while (work.getSize() > 0) {
        MimeMessage2 *node = static_cast<MimeMessage2 *>(work.pop());
        if (!node) continue;
        for (int32_t i = 0; i < node->m_parts.getSize(); ++i)
            if (node->m_parts.elementAt(i)) work.appendPtr(node->m_parts.elementAt(i));
        node->m_parts.removeAllNoDelete();
        delete node;
    }
}

void MimeMessage2::clear() {
    m_contentType.clear();
    m_disposition.clear();
    m_transferEncoding.clear();
    m_name.clear();
    m_filename.clear();
    m_protocol.clear();
    m_micalg.clear();
    m_charset.clear();
    m_boundary.clear();
    m_contentId.clear();
    m_smimeType.clear();
    m_type.clear();
    m_header.clear();
    m_body.clear();
    m_rawPart.clear();
    m_unwrapped = false;
    deleteParts();
}

// ---------------------------------------------------------------- loading

void MimeMessage2::loadMimeSb(const StringBuffer &mime, LogBase &log, bool isUtf8) {
    StringBuffer clue;
    loadMimeComplete(reinterpret_cast<const uint8_t *>(mime.getString()), mime.getSize(), true, clue, log,
                     isUtf8);
}

bool MimeMessage2::loadMimeDb(const DataBuffer &mime, LogBase &log) {
    StringBuffer clue;
    return loadMimeComplete(mime.getData(), mime.getSize(), false, clue, log, false);
}

bool MimeMessage2::loadMimeComplete(const uint8_t *p, uint32_t n, bool lineEndRepair,
                                    StringBuffer &charsetClue, LogBase &log, bool isUtf8) {
    LogContextExitor ctx(log, "loadMimeComplete");
    const int depth = m_depth;
    clear();
    m_depth = depth;
    if (!p) return false;
    const bool v = log.verbose;

    // A header that runs into the body gets the blank line it lacks (in the
    // line-end form of its last line), so that the body, or the first part,
    // is not read as header lines.
    DataBuffer separated;
    if (const uint8_t *bodyLine = findUnseparatedBody(p, n)) {
        if (v)
            log.logInfo("No blank line ends the header: the body starts at its first line that is no field.");
        const uint32_t at = (uint32_t)(bodyLine - p);
        // Without a header the text gets a leading CR LF: the form of a text
        // with an empty header.
        const bool crlf = at == 0 || (at >= 2 && bodyLine[-2] == '\r' && bodyLine[-1] == '\n');
        const uint32_t eol = crlf ? 2 : 1;
        if (n <= 0xFFFFFFFFu - eol && separated.ensureBuffer(n + eol) && separated.append(p, at) &&
            separated.append(crlf ? (const uint8_t *)"\r\n" : bodyLine - 1, eol) &&
            separated.append(bodyLine, n - at)) {
            p = separated.getData();
            n = separated.getSize();
        }
    }

    DataBuffer copy;  // holds the repaired text when line ends are rewritten
    auto useCopy = [&]() {
        p = copy.getData();
        n = copy.getSize();
    };
    const uint8_t *hdrEnd = nullptr;
    bool noHeader = false;
    if (beginsCrLf(p, n)) {
        hdrEnd = p;
        noHeader = true;
        if (v) log.logInfo("MIME is missing initial header because it begins with CRLF");
    }
    if (!hdrEnd) hdrEnd = mimeFind(p, n, "\r\n\r\n", 4);
    bool done = hdrEnd != nullptr;
    const uint8_t *lflf = mimeFind(p, n, "\n\n", 2);
    // A blank line of bare LFs before the first CR LF one ends the header
    // whichever loader runs: the CR LF pair further on is body text (a signed
    // part holding CR LF lines inside a message with bare LFs).
    const bool bareLfHeaderEnd = lflf && hdrEnd && !noHeader && lflf < hdrEnd;
    if (lineEndRepair || bareLfHeaderEnd) {
        if (lflf && !hdrEnd) {
            if (v) log.logInfo("Double CRLF not found, but found double-LF");
            if (mimeFind(p, (uint32_t)(lflf - p), "\r\n", 2)) {
                if (v) log.logInfo("Also found CRLF.  The MIME contains a mixture of bare-LF's and CRLF's");
                hdrEnd = lflf;
            }
        }
        if (hdrEnd && lflf) {
            if (v) log.logInfo("Converting all line endings to CRLF.");
            if (mimeToCrlf(p, n, copy)) {
                useCopy();
                // A text that began with a blank line still has no header.
                hdrEnd = noHeader ? p : mimeFind(p, n, "\r\n\r\n", 4);
            }
            done = hdrEnd != nullptr;
        }
    }
    if (!done) {
        if ((hdrEnd = mimeFind(p, n, "\r\n\r\r\n", 5)) != nullptr) {
            if (v) log.logInfo("Found CRLFCRCRLF.");
        } else if ((hdrEnd = mimeFind(p, n, "\r\n\r", 3)) != nullptr) {
            if (v) log.logInfo("Found CRLFCR.");
        } else if ((hdrEnd = mimeFind(p, n, "\n\r\n", 3)) != nullptr) {
            if (v) log.logInfo("Found LFCRLF.");
            const uint8_t *lflf = mimeFind(p, (uint32_t)(hdrEnd - p), "\n\n", 2);
            if (lflf) {
                hdrEnd = lflf;
                log.logInfo("Using LFLF instead..");
            }
        } else if (mimeFind(p, n, "\n\n", 2)) {
            if (v) log.logInfo("Found LFLF, converting to CRLF");
            if (mimeToCrlf(p, n, copy)) useCopy();
            hdrEnd = mimeFind(p, n, "\r\n\r\n", 4);
        } else {
            if (v) log.logInfo("Found CRCRLF. Fixing..");
            const uint8_t *orig = p;
            const uint32_t origN = n;
            DataBuffer tmp;
            if (mimeReplaceAll(p, n, "\r\r\r\n", "\r\n", tmp) &&
                mimeReplaceAll(tmp.getData(), tmp.getSize(), "\r\r\n", "\r\n", copy))
                useCopy();
            hdrEnd = mimeFind(p, n, "\r\n\r\n", 4);
            if (!hdrEnd && mimeFind(orig, origN, "\r\r", 2)) {
                if (v) log.logInfo("Found CRCR.");
                DataBuffer fixed;
                if (mimeReplaceAll(orig, origN, "\r", "\r\n", fixed)) {
                    copy.moveFrom(fixed);
                    useCopy();
                }
                hdrEnd = mimeFind(p, n, "\r\n\r\n", 4);
            }
        }
    }

    const uint32_t knownCp = isUtf8 ? 65001 : 0;
    // The clue as the header found it: reading the parts may set it.
    StringBuffer headerClue;
    headerClue.setFromSb(charsetClue);
    if (hdrEnd) {
        if (v) log.logInfo("Found end-of-header.");
        if (hdrEnd != p) {
            m_header.loadMimeHeaderText(reinterpret_cast<const char *>(p), n, knownCp, charsetClue, log);
            cacheHeaderFields(log);
            // A part's own label is known now; a multipart's parts' labels
            // are known once its parts are read.
            if (!isMultipart()) readHeaderInItsLabels(p, n, knownCp, headerClue, log);
        }
        const uint8_t *body = hdrEnd;
        const uint8_t *end = p + n;
        // After a header, the line break of its last line and the blank line;
        // without one, only the blank line: a further blank line is body text.
        const int skip = hdrEnd == p ? 1 : 2;
        for (int k = 0; k < skip && end - body >= 2 && body[0] == '\r' && body[1] == '\n'; ++k) body += 2;
        if (body < end)
            parseMimeBody(m_transferEncoding.getString(), body, (uint32_t)(end - body), lineEndRepair,
                          charsetClue, log, isUtf8);
        if (hdrEnd != p && isMultipart()) readHeaderInItsLabels(p, n, knownCp, headerClue, log);
        return true;
    }
    if (v) log.logInfo("End-of-header not found.");
    if (!beginsCrLf(p, n)) {
        if (v) log.logInfo("Assuming the entire MIME message is a header with no body.");
        if (n > kMaxHeaderOnly) {
            log.logError("Header larger than 20MB?  This cannot be MIME...");
            clear();
            m_depth = depth;
            return false;
        }
        m_header.loadMimeHeaderText(reinterpret_cast<const char *>(p), n, knownCp, charsetClue, log);
        cacheHeaderFields(log);
        readHeaderInItsLabels(p, n, knownCp, headerClue, log);
        return true;
    }
    if (v) log.logInfo("Parsing MIME assuming an empty header.  The default content-type is text/plain.");
    const char *ct = "Content-Type: text/plain";
    m_header.loadMimeHeaderText(ct, (uint32_t)std::strlen(ct), 0, charsetClue, log);
    cacheHeaderFields(log);
    setMimeBodyConverted(p, n, m_charset, true, log);
    return true;
}

void MimeMessage2::readHeaderInItsLabels(const uint8_t *p, uint32_t n, uint32_t knownCp,
                                         const StringBuffer &clue, LogBase &log) {
    if (!m_header.wantsCharsetLabels()) return;
    ExtPtrArray labels;
    labels.setOwnsObjects(true);
    collectCharsetLabels(labels, log);
    // Labels of no page the header could be read in leave the reading as it
    // is: the header is not read again for them.
    if (!m_header.labelsCanDecide(labels)) return;
    const uint32_t before = m_header.getCodePage();
    m_header.loadMimeHeaderText(reinterpret_cast<const char *>(p), n, knownCp, clue, log, &labels);
    if (m_header.getCodePage() == before) return;
    if (log.verbose) log.logInfo("Header read again in the charset labels of its Content-Type fields.");
    // The parts were split at the boundary found before (an 8-bit one may
    // have been rewritten then): it stays.
    StringBuffer boundary;
    boundary.setFromSb(m_boundary);
    cacheHeaderFields(log);
    if (!m_boundary.equals(boundary.getString())) setBoundary(boundary.getString(), log);
}

void MimeMessage2::collectCharsetLabels(ExtPtrArray &labels, LogBase &log) const {
    StringBuffer cs;
    if (m_header.getFieldParam("content-type", "charset", cs, log) && cs.getSize()) {
        bool seen = false;
        for (int32_t i = 0; i < labels.getSize() && !seen; ++i)
            seen = labels.sbAt(i)->equalsIgnoreCase(cs.getString());
        if (!seen) {
            StringBuffer *label = StringBuffer::createNewSBCopy(cs);
            if (label && !labels.appendPtr(label)) delete label;
        }
    }
    for (int i = 0; i < getNumParts(); ++i)
        if (const MimeMessage2 *part = getPart(i)) part->collectCharsetLabels(labels, log);
}

bool MimeMessage2::splitMultipart(const uint8_t *p, uint32_t n, bool lineEndRepair, StringBuffer &charsetClue,
                                  LogBase &log, bool isUtf8, bool signedPending) {
    const bool v = log.verbose;
    // delim is the delimiter line without its line end: blanks may follow it
    // before the line end (transport padding), so the line's length is found
    // with each match.
    StringBuffer delim, close;
    std::string own;  // the boundary the delimiters are built of
    bool bareLF = false, usedAnsi = false;
    auto build = [&](const StringBuffer &b) {
        own.assign(b.getString(), b.getSize());
        delim.setString("--");
        delim.appendSb(b);
        close.setString("--");
        close.appendSb(b);
        close.append("--");
    };
    uint32_t delimLen = 0;  // the whole line of the last delimiter found
    auto findDelim = [&](const uint8_t *from, uint32_t len) {
        return findDelimiterLine(from, len, delim, bareLF, delimLen);
    };
    build(m_boundary);
    if (v) log.logDataSb("findBoundary", delim);
    const uint8_t *first = findDelim(p, n);
    if (!first) {
        if (v) log.logInfo("Did not find boundary ending in CRLF, re-checking for bare-LF...");
        bareLF = true;
        first = findDelim(p, n);
        if (!first) bareLF = false;
    }
    if (!first) {
        if (v) log.logError("Still did not find boundary...");
        if (delim.containsSubstring("=_alternative")) {
            StringBuffer alt;
            alt.setFromSb(m_boundary);
            alt.replaceFirstOccurrence("=_alternative", "=_alternative ");
            if (mimeFind(p, n, alt.getString(), alt.getSize())) {
                m_boundary.setFromSb(alt);
                build(m_boundary);
                first = findDelim(p, n);
            }
        }
    }
    if (!first && !m_boundary.is7bit(0)) {
        if (v) log.logInfo("Still looking for the boundary: Searching using ANSI instead...");
        StringBuffer b2;
        b2.setFromSb(m_boundary);
        b2.convertUtf8ToAnsi();
        build(b2);
        first = findDelim(p, n);
        usedAnsi = true;
    }
    if (!first) return false;
    if (v) log.logInfo("The boundary string was found, continuing to parse MIME...");
    const uint8_t *end = p + n;
    const uint8_t *start = first + delimLen;
    for (;;) {
        // A part that is a multipart of this same boundary (a sender that
        // reused it) runs to its own closing delimiter: the delimiters of its
        // parts are its own, not this entity's, and none of them is content.
        const uint8_t *nestedEnd =
            headerBoundary(start, end, own) == own ? reusedBoundaryEnd(start, end, own) : nullptr;
        const uint8_t *from = nestedEnd ? nestedEnd : start;
        const uint32_t rest = (uint32_t)(end - from);
        bool isClose = false;
        const uint8_t *next = findDelim(from, rest);
        if (!next) {
            next = mimeFind(from, rest, close.getString(), close.getSize());
            isClose = next != nullptr;
        }
        int64_t partLen;
        if (nestedEnd) {
            partLen = nestedEnd - start;
        } else if (next) {
            partLen = (int64_t)(next - start) - 1;
            if (!bareLF) partLen -= 1;
        } else {
            partLen = rest;
        }
        if (partLen > 4) {
            MimeMessage2 *child = createNew();
            if (!child) break;
            child->m_depth = m_depth + 1;
            child->loadMimeComplete(start, (uint32_t)partLen, lineEndRepair, charsetClue, log, isUtf8);
            if (signedPending) {
                child->setRawPartBytes(start, (uint32_t)partLen);
                // Some senders put the signature first: then the part after
                // it is the signed one and keeps its bytes too.
                StringBuffer ct(child->getContentType());
                signedPending = ct.equalsIgnoreCase("application/pkcs7-signature") ||
                                ct.equalsIgnoreCase("application/x-pkcs7-signature");
            }
            if (!m_parts.appendPtr(child)) {
                delete child;
                break;
            }
        }
        if (!next || isClose) break;
        start = next + delimLen;
    }
    if (usedAnsi) {
        StringBuffer fixed;
        const uint8_t *b = reinterpret_cast<const uint8_t *>(m_boundary.getString());
        for (uint32_t i = 0; i < m_boundary.getSize(); ++i) {
            uint8_t c = b[i];
            if (c > 0x80) {
                c = (uint8_t)(c - 0x80);
                if (c < 0x30)
                    c = '0';
                else if (c > 0x7A)
                    c = 'z';
            }
            fixed.appendChar((char)c);
        }
        setBoundary(fixed.getString(), log);
    }
    return true;
}

void MimeMessage2::parseMimeBody(const char *encoding, const uint8_t *p, uint32_t n, bool lineEndRepair,
                                 StringBuffer &charsetClue, LogBase &log, bool isUtf8) {
    LogContextExitor ctx(log, "parseMimeBody", log.verbose);
    const bool v = log.verbose;
    const bool signedPending = isMultipartSigned(log);
    if (!p) {
        m_body.clear();
        return;
    }
    StringBuffer enc(encoding ? encoding : "");
    StringBuffer ctypeFull;
    m_header.getFieldValue("content-type", 12, ctypeFull, log);

    if (isMultipart() && m_boundary.getSize()) {
        if (m_depth >= kMaxNestingDepth) {
            log.logError("MIME parts are nested too deeply; the rest is kept as the body.");
            setBodyBytes(p, n);
            return;
        }
        if (!splitMultipart(p, n, lineEndRepair, charsetClue, log, isUtf8, signedPending)) {
            if (v) log.logInfo("No boundary found -- loading the body with all that follows.");
            setMimeBodyConverted(p, n, m_charset, true, log);
        }
        return;
    }

    if (v) {
        log.logDataSb("contentType", ctypeFull);
        log.logData("charset", m_charset.getName());
    }
    const int cp = m_charset.getCodePage();
    if (charsetClue.getSize() == 0 && cp != 0 && cp != 65001 && cp != 20127) {
        charsetClue.setString(m_charset.getName());
        if (v) log.logDataSb("charsetClue", charsetClue);
    }
    if (ctypeFull.containsSubstringNoCase("image/") || ctypeFull.containsSubstringNoCase("audio/") ||
        ctypeFull.containsSubstringNoCase("video/") || ctypeFull.containsSubstringNoCase("application/")) {
        if (v) {
            log.logInfo("clearing charset based on content-type.");
            log.logInfo("treating body as binary (non-character) data.");
        }
        m_charset.clear();
    }
    bool isAttach = false;
    if (isAttachment()) {
        if (v) log.logInfo("treating body as binary data because of attachment status.");
        m_charset.clear();
        isAttach = true;
    }
    if (v) log.logDataInt("bIsAttachment", isAttach ? 1 : 0);
    const bool hasZero = std::memchr(p, 0, n) != nullptr;
    bool isText = false;
    if (!isAttach) {
        const int cp2 = m_charset.getCodePage();
        if (ctypeFull.containsSubstringNoCase("text/") ||
            ctypeFull.containsSubstringNoCase("application/xml"))
            isText = !(!isWideUnicodeCodePage(cp2) && hasZero);
        else if (ctypeFull.getSize() == 0)
            isText = !hasZero;
    }
    _vlCharset cs2;
    cs2.copyFrom(m_charset);
    if (cs2.getCodePage() == 20127) cs2.setByCodePage(isText ? usAsciiBodyPage(enc, p, n) : 28591);
    bool wasReally1252 = false;

    if (!isAttach && ctypeFull.containsSubstringNoCase("text/html") && m_charset.getCodePage() == 0) {
        if (v) log.logInfo("No charset specified.  Trying to get HTML charset via META tag..");
        setMimeBodyByEncoding(enc.getSize() ? enc.getString() : nullptr, p, n, cs2, isText, isUtf8, log,
                              nullptr);
        StringBuffer html;
        html.appendN(m_body.getData(), m_body.getSize());
        StringBuffer metaCs;
        HtmlHelp::getHtmlCharset(html, metaCs, log);
        if (metaCs.getSize()) {
            if (v) log.logDataSb("charsetFromMetaTag", metaCs);
            // A meta tag readable as ASCII in a body without zero bytes: the
            // body cannot be in UTF-16 or UTF-32, whatever the tag says.
            if (isWideUnicodeCodePage(mailCharsetLabelToCodePage(metaCs.getString()))) {
                const uint32_t lim = m_body.getSize() < 1000 ? m_body.getSize() : 1000;
                if (!std::memchr(m_body.getData(), 0, lim)) {
                    if (v) log.logInfo("Must not really be unicode HTML, no zero bytes found...");
                    metaCs.setString("windows-1252");
                }
            }
            m_charset.setByCodePage(mailCharsetLabelToCodePage(metaCs.getString()));
            cs2.copyFrom(m_charset);
        }
    }
    if (v) {
        log.logDataSb("encoding", enc);
        log.logDataUint32("entireBodyLen", n);
        log.logData("charset", cs2.getName());
        log.logDataInt("isText", isText ? 1 : 0);
    }
    setMimeBodyByEncoding(enc.getSize() ? enc.getString() : nullptr, p, n, cs2, isText, isUtf8, log,
                          &wasReally1252);
    if (v) log.logDataInt("wasReally1252", wasReally1252 ? 1 : 0);
    if (wasReally1252) setCharsetName("windows-1252", log);
    uint32_t k = 0;
    while (k < n && (p[k] == ' ' || p[k] == '\t' || p[k] == '\n' || p[k] == '\r')) ++k;
    if (n - k >= 8 && asciiCaseCompareN(reinterpret_cast<const char *>(p + k), "<x-html>", 8) == 0 &&
        !m_contentType.equals("text/html")) {
        _vlCharset none;
        buildContentTypeField("text/html", nullptr, nullptr, nullptr, none, nullptr, nullptr, nullptr, log);
    }
}

// ---------------------------------------------------------------- cached attributes

void MimeMessage2::cacheHeaderFields(LogBase &log) {
    cacheContentType(log);
    cacheContentId(log);
    cacheDisposition(log);
    cacheTransferEncoding(log);
}

namespace {

void appendAsUtf8(const StringBuffer &value, StringBuffer &out) {
    DataBuffer utf8;
    appendUtf8Repaired(reinterpret_cast<const uint8_t *>(value.getString()), value.getSize(), utf8);
    out.appendN(utf8.getData(), utf8.getSize());
}

// A parameter's text as the node caches it: well-formed UTF-8. An extended
// value is read with its pieces joined (a character split between two pieces
// is whole again); bytes still not UTF-8 become U+FFFD. The fields rebuilt
// from the cache (a new charset, boundary or disposition) then hold the text
// the node returns. A multipart's boundary alone keeps its bytes: its body's
// delimiter lines are matched with them.
void cacheParamText(const MimeParams &params, const char *name, StringBuffer &target, LogBase &log) {
    StringBuffer raw;
    params.get(name, raw, false, log);
    target.clear();
    appendAsUtf8(raw, target);
}

}  // namespace

void MimeMessage2::cacheContentType(LogBase &log) {
    m_contentType.clear();
    m_protocol.clear();
    m_micalg.clear();
    m_type.clear();
    m_boundary.clear();
    m_charset.clear();
    m_smimeType.clear();
    m_name.clear();
    const MimeField *f = m_header.getFirstField("content-type");
    if (!f || f->getValueSb().getSize() == 0) return;
    // The stored value is decoded already, its decoded parameter texts
    // quoted: the parameters are read from it by their grammar alone.
    MimeParams params;
    params.parse(f->getValueSb());
    std::string type = params.leading();
    const size_t blank = type.find_first_of(" \t\r");
    if (blank != std::string::npos && type.find('=', blank) != std::string::npos) {
        // "type name=value": a sender that left out the first ';'.
        StringBuffer fixed;
        fixed.appendN(type.data(), (uint32_t)blank);
        fixed.appendChar(';');
        fixed.append(f->getValueSb().getString() + blank);
        params.parse(fixed);
    }
    if (blank != std::string::npos) type.erase(blank);
    m_contentType.append(type.c_str());
    lowerAscii(m_contentType);
    struct Lowered {
        const char *name;
        StringBuffer *target;
    } lowered[] = {
        {"protocol", &m_protocol}, {"micalg", &m_micalg}, {"type", &m_type}, {"smime-type", &m_smimeType}};
    for (const Lowered &l : lowered) {
        cacheParamText(params, l.name, *l.target, log);
        lowerAscii(*l.target);
    }
    if (isMultipart())
        params.get("boundary", m_boundary, false, log);
    else
        cacheParamText(params, "boundary", m_boundary, log);
    StringBuffer cs;
    if (params.get("charset", cs, false, log)) {
        cs.trimWhitespace();
        // Read by the one lookup of mail labels, as every other label of the
        // message: mailers' loose spellings ("ISO8859-1", "UTF_8") name pages too.
        m_charset.setByCodePage(mailCharsetLabelToCodePage(cs.getString()));
    }
    cacheParamText(params, "name", m_name, log);
}

void MimeMessage2::cacheValueBeforeParams(const char *field, StringBuffer &target, LogBase &log) {
    target.clear();
    StringBuffer value;
    getHeaderFieldDecoded(field, value, log);
    value.chopAtFirstChar(';');
    value.trimWhitespace();
    target.setFromSb(value);
}

void MimeMessage2::cacheContentId(LogBase &log) {
    cacheValueBeforeParams("content-id", m_contentId, log);
}

void MimeMessage2::cacheDisposition(LogBase &log) {
    m_disposition.clear();
    m_filename.clear();
    const MimeField *f = m_header.getFirstField("content-disposition");
    if (!f || f->getValueSb().getSize() == 0) return;
    MimeParams params;
    params.parse(f->getValueSb());
    m_disposition.append(params.leading().c_str());
    m_disposition.removeCharOccurrences(' ');
    m_disposition.removeCharOccurrences('\t');
    lowerAscii(m_disposition);
    cacheParamText(params, "filename", m_filename, log);
}

void MimeMessage2::cacheTransferEncoding(LogBase &log) {
    cacheValueBeforeParams("content-transfer-encoding", m_transferEncoding, log);
}

void MimeMessage2::getName(StringBuffer &out) const {
    appendAsUtf8(m_name, out);
}

void MimeMessage2::getFilename(StringBuffer &out) const {
    appendAsUtf8(m_filename, out);
}

void MimeMessage2::getCharsetName(StringBuffer &out) const {
    if (m_contentType.beginsWithIgnoreCase("text") || m_contentType.beginsWithIgnoreCase("message"))
        out.append(m_charset.getName());
}

// ---------------------------------------------------------------- parts and body

MimeMessage2 *MimeMessage2::getPart(int i) const {
    return static_cast<MimeMessage2 *>(m_parts.elementAt(i));
}

void MimeMessage2::addPart(MimeMessage2 *part) {
    if (part && !m_parts.appendPtr(part)) delete part;
}

void MimeMessage2::insertPartAtTop(MimeMessage2 *part) {
    if (part) m_parts.insertAt(0, part);
}

MimeMessage2 *MimeMessage2::removePart(int i) {
    if (i < 0 || i >= m_parts.getSize()) return nullptr;
    return static_cast<MimeMessage2 *>(m_parts.removeAt(i));
}

void MimeMessage2::replacePart(int i, MimeMessage2 *part) {
    if (i >= 0 && i < m_parts.getSize()) m_parts.setAt(i, part);
}

void MimeMessage2::copyBody(DataBuffer &out) const {
    out.clear();
    out.append(m_body.getData(), m_body.getSize());
}

void MimeMessage2::takeBody(DataBuffer &out) {
    out.clear();
    out.moveFrom(m_body);
}

void MimeMessage2::setRawPartBytes(const uint8_t *p, uint32_t n) {
    m_rawPart.clear();
    if (p && n) m_rawPart.append(p, n);
}

// ---------------------------------------------------------------- header access

bool MimeMessage2::getHeaderFieldDecoded(const char *name, StringBuffer &out, LogBase &log) const {
    out.clear();
    if (!name || !*name) return false;
    if (!m_header.getFieldValueByName(name, out, log)) return false;
    ContentCoding cc;
    if (out.containsSubstring("?B?") || out.containsSubstring("?b?")) cc.decodeEncodedWordsUtf8(out, log);
    if (out.containsSubstring("?Q?") || out.containsSubstring("?q?")) cc.decodeEncodedWordsUtf8(out, log);
    return true;
}

void MimeMessage2::getHeaderAddresses(const char *name, ExtPtrArray &out, LogBase &log) const {
    // The stored value is decoded already, each decoded name quoted where it
    // needs to be: decoding it again would turn the text of a word that
    // decodes to another word into address syntax.
    StringBuffer value;
    if (!name || !m_header.getFieldValueByName(name, value, log) || value.getSize() == 0) return;
    createRfc822Addresses(value.getString(), true, out, false, log);
}

void MimeMessage2::setHeaderField(const char *name, const char *value, LogBase &log) {
    if (!name) return;
    StringBuffer n(name), v(value ? value : "");
    n.trimWhitespace();
    v.trimWhitespace();
    m_header.replaceField(n.getString(), v.getString(), log);
    if (n.equalsIgnoreCase("content-type"))
        cacheContentType(log);
    else if (n.equalsIgnoreCase("content-disposition"))
        cacheDisposition(log);
    else if (n.equalsIgnoreCase("content-id"))
        cacheContentId(log);
    else if (n.equalsIgnoreCase("content-transfer-encoding"))
        cacheTransferEncoding(log);
}

void MimeMessage2::mergeDuplicateFields(const char *name, LogBase &log) {
    m_header.mergeSameNamedFields(name, log);
}

void MimeMessage2::getMimeHeaderText(StringBuffer &out, LogBase &log) const {
    m_header.getMimeHeader(out, nullptr, m_charset, false, log);
}

// ---------------------------------------------------------------- tests

bool MimeMessage2::isAttachment() const {
    return m_disposition.equalsIgnoreCase("attachment");
}

bool MimeMessage2::isMultipart() const {
    return m_contentType.beginsWithIgnoreCase("multipart");
}

bool MimeMessage2::isMultipartMixed() const {
    return m_contentType.getSize() == 15 && m_contentType.equalsIgnoreCase("multipart/mixed");
}

bool MimeMessage2::isMultipartSigned(LogBase &log) const {
    if (m_contentType.getSize() != 16 || !m_contentType.equalsIgnoreCase("multipart/signed")) return false;
    StringBuffer protocol;
    m_header.getFieldParam("content-type", "protocol", protocol, log);
    return !protocol.equalsIgnoreCase("application/pgp-signature");
}

namespace {

bool isPkcs7MimeType(const StringBuffer &ct) {
    return ct.equalsIgnoreCase("application/pkcs7-mime") || ct.equalsIgnoreCase("application/x-pkcs7-mime");
}

}  // namespace

static bool groupWiseCase(const DataBuffer &body, const MimeHeader &header) {
    if (body.getSize() < 4 || body.getData()[2] != '2') return false;
    MimeField *f = header.getFirstField("X-Mailer");
    return f && f->getValueSb().containsSubstringNoCase("GroupWise");
}

bool MimeMessage2::isPkcs7Enveloped(LogBase &log) const {
    if (!isPkcs7MimeType(m_contentType)) return false;
    if (m_smimeType.equalsIgnoreCase("signed-data")) return false;
    return !groupWiseCase(m_body, m_header);
}

bool MimeMessage2::isPkcs7SignedData(LogBase &log) const {
    if (!isPkcs7MimeType(m_contentType)) return false;
    if (groupWiseCase(m_body, m_header)) return true;
    return m_smimeType.equalsIgnoreCase("signed-data");
}

// ---------------------------------------------------------------- fix-ups

MimeMessage2 *MimeMessage2::detachAppleDoubleData() {
    if (!m_contentType.equalsIgnoreCase("multipart/appledouble") || m_parts.getSize() < 2) return nullptr;
    return removePart(1);
}

void MimeMessage2::decodeXUUencodeBody(LogBase &log) {
    if (!m_transferEncoding.equalsIgnoreCase("X-UUencode")) return;
    StringBuffer text;
    text.appendN(m_body.getData(), m_body.getSize());
    Uu uu;
    DataBuffer decoded;
    uu.uu_decode(text, decoded);
    m_body.clear();
    m_body.moveFrom(decoded);
    m_transferEncoding.setString("base64");
    m_header.replaceField("Content-Transfer-Encoding", "base64", log);
}
