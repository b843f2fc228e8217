// The BODYSTRUCTURE reader of ImapResultSet: strings, parameter lists,
// dispositions, extension data, envelopes and the recursive body itself.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/ContentCoding.h"
#include "core/ExtIntArray.h"
#include "core/RawText.h"
#include "core/StringPair.h"
#include "imap/ImapAttachment.h"
#include "imap/ImapMsgPart.h"
#include "imap/ImapMsgSummary.h"
#include "imap/ImapResultSet.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

inline bool isWs(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Expects p not beyond end and returns end when only whitespace is left, so callers test p against
// end before they read the byte.
inline const char *skipWs(const char *p, const char *end) {
    while (p < end && isWs(*p)) ++p;
    return p;
}

// True when the bytes at p begin with s (and all of s lies before end).
inline bool startsWith(const char *p, const char *end, const char *s) {
    // The comparison is exact as to case, and p must not lie beyond end: the distance is cast to
    // an unsigned type, where a negative one would look like plenty of room.
    size_t n = std::strlen(s);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, s, n) == 0;
}

// End of text and a closing parenthesis both mean that no further optional field follows. The end
// is tested first, so the byte is not read there.
inline bool atEndOrClose(const char *p, const char *end) {
    return p >= end || *p == ')';
}

// Returns null so that a reader can log and give up in one statement. As callers log their own
// code when a nested reader returns null, one bad byte usually leaves a chain of codes, innermost
// first, that shows where reading stopped.
const char *fail(LogBase &log, const char *item, int code) {
    log.logDataInt(item, code);
    return nullptr;
}

// The part id of a section-number path: "1.2.3"; empty for the top level.
void buildPartId(const ExtIntArray &path, StringBuffer &out) {
    out.clear();
    for (int32_t i = 0; i < path.getSize(); ++i) {
        if (i > 0) out.appendChar('.');
        out.appendInt(path.elementAt(i));
    }
}

// For a null entry the value is left as it was, which is why callers set it to null before the
// call and test both pointers.
const char *getParam(const ExtPtrArray &list, int32_t i, const char **value) {
    StringPair *sp = static_cast<StringPair *>(list.elementAt(i));
    if (!sp) return nullptr;
    *value = sp->getValue();
    return sp->getKey();
}

// Whether a parameter name is `base` (lower case) or one of its RFC 2231
// forms ("base*", "base*0", "base*1*", ...), without regard to case:
// servers send the names as the message has them.
bool isParam(const char *name, const char *base) {
    const size_t n = std::strlen(base);
    if (asciiCaseCompareN(name, base, static_cast<uint32_t>(n)) != 0) return false;
    // Reading name[n] is within the string because its first n characters have just matched.
    // "filename2" is refused for the base "filename", while "FileName*0*" is accepted.
    return name[n] == 0 || name[n] == '*';
}

// Appends the value of parameter `base`: its extended or continued pieces
// ("base*", "base*0*", "base*1", ..., decoded when they were read) in the
// order of their numbers, the first of two with one number counting, when
// the list has any; else its plain values in order. An extended value wins
// over a plain one given beside it, as senders often give both.
void joinParam(const ExtPtrArray &list, const char *base, StringBuffer &out) {
    // The value pointers are borrowed from the pairs in the list, so the list must stay unchanged
    // until the pieces have been appended.
    struct Piece {
        long index;
        const char *value;
    };
    std::vector<Piece> pieces;
    const size_t bl = std::strlen(base);
    for (int32_t i = 0; i < list.getSize(); ++i) {
        const char *value = nullptr;
        const char *name = getParam(list, i, &value);
        if (!name || !value || !isParam(name, base) || name[bl] != '*') continue;
        // What follows the star decides the number: "filename*" has no digits and counts as 0,
        // "filename*1" gives 1, and "filename*2*" gives 2 with one star left over.
        const char *d = name + bl + 1;
        long index = 0;
        while (*d >= '0' && *d <= '9' && index < 100000) index = index * 10 + (*d++ - '0');
        // Only nothing or a single final star may remain after the digits, so "filename*1x" is
        // passed over. The digit loop stops once the index reaches 100000, which keeps it from
        // overflowing; a longer number such as 1000000 leaves a digit behind and is dropped here
        // too.
        if (*d && !(d[0] == '*' && !d[1])) continue;
        pieces.push_back({index, value});
    }
    if (pieces.empty()) {
        for (int32_t i = 0; i < list.getSize(); ++i) {
            const char *value = nullptr;
            const char *name = getParam(list, i, &value);
            if (name && value && isParam(name, base) && !name[bl]) out.append(value);
        }
        return;
    }
    // The sort is by number, so piece 10 comes after piece 2. It must be stable: pieces with equal
    // numbers keep their list order, and the unique step below then keeps the one that came first.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece &a, const Piece &b) { return a.index < b.index; });
    pieces.erase(std::unique(pieces.begin(), pieces.end(),
                             [](const Piece &a, const Piece &b) { return a.index == b.index; }),
                 pieces.end());
    for (const Piece &pc : pieces) out.append(pc.value);
}

}  // namespace

// ---------------------------------------------------------------- strings

const char *ImapResultSet::captureString(const char *p, const char *end, StringBuffer &out) {
    // Null in gives null out, so a failure passes through a following call. Reaching the end is
    // not a failure here: the position is returned with nothing added, and callers that need more
    // text check for it themselves.
    if (!p) return nullptr;
    if (p >= end) return p;
    p = skipWs(p, end);
    if (p >= end) return p;
    if (*p == '"') return captureQuotedString(p, end, out);
    if (*p == '{') return captureLiteral(p, end, out);
    // An unquoted word runs to whitespace or ')', so in "7BIT 1234)" the first call takes 7BIT and
    // the next 1234. NIL is taken as those three letters, not as an empty string. At a ')' nothing
    // is consumed. The word is appended, so callers pass a fresh buffer for each field.
    const char *s = p;
    while (p < end && *p != ')' && !isWs(*p)) ++p;
    out.appendN(s, static_cast<uint32_t>(p - s));
    return p;
}

const char *ImapResultSet::captureQuotedString(const char *p, const char *end, StringBuffer &out) {
    if (!p) return nullptr;
    if (p < end && *p == '"') ++p;
    const char *run = p;
    while (p < end && *p != '"') {
        // The backslash is left out and the byte after it is stepped over unexamined, so an
        // escaped quote does not end the string: a\"b inside the quotes yields a"b. The text
        // before the backslash is flushed first because the output is copied in runs.
        if (*p == '\\') {
            out.appendN(run, static_cast<uint32_t>(p - run));
            ++p;
            if (p >= end) return p;
            run = p;  // the escaped byte starts the next run
        }
        ++p;
    }
    out.appendN(run, static_cast<uint32_t>(p - run));
    // When the text ends before a closing quote, the bytes so far are kept and end is returned
    // instead of null; a caller can tell by comparing the result with end.
    if (p < end) ++p;  // the closing quote
    return p;
}

// Reads a counted string: {5}, CR, LF, then exactly five bytes, which are copied without being
// examined, so quotes, parentheses and line breaks among them have no meaning. {0} gives an empty
// string.
const char *ImapResultSet::captureLiteral(const char *p, const char *end, StringBuffer &out) {
    if (!p || p >= end || *p != '{') return nullptr;
    const char *brace = p;
    ++p;
    if (p >= end || *p < '0' || *p > '9') return nullptr;
    uint64_t count = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        count = count * 10 + static_cast<uint64_t>(*p - '0');
        // Testing after each digit keeps the 64-bit count from overflowing and makes the later
        // cast to 32 bits exact.
        if (count > 0xFFFFFFFFull) return nullptr;
        ++p;
    }
    // The closing brace must come within 14 characters of the opening one.
    const char *close = p;
    while (close < end && *close != '}' && close - brace <= 14) ++close;
    // Bytes between the digits and the brace are skipped, so {5+} reads as 5. The distance limit
    // keeps a stray '{' from being paired with a brace far along in the text.
    if (close >= end || *close != '}' || close - brace > 14) return nullptr;
    p = close + 1;
    if (end - p < 2 || p[0] != '\r' || p[1] != '\n') return nullptr;
    p += 2;
    // The announced length is compared with the bytes that remain before anything is copied, so a
    // literal that has not fully arrived fails instead of being cut short.
    if (count > static_cast<uint64_t>(end - p)) return nullptr;
    out.appendN(p, static_cast<uint32_t>(count));
    return p + count;
}

// ---------------------------------------------------------------- parameter lists

const char *ImapResultSet::captureParenList(const char *p, const char *end, ExtPtrArray &out, LogBase &log) {
    LogContextExitor ctx(log, "captureParenList");
    const char *item = "parseParenListError";
    if (!p) return fail(log, item, 1);
    p = skipWs(p, end);
    // NIL counts as an empty list only with a space after it, and that space is consumed too. In
    // parseSinglePart more fields follow the list, and captureDisposition calls this reader only
    // when it sees '('.
    if (startsWith(p, end, "NIL ")) return p + 4;
    if (p < end && *p == 'N') return fail(log, item, 1);
    if (p >= end || *p != '(') return fail(log, item, 2);
    p = skipWs(p + 1, end);
    if (p < end && *p == ')') return p + 1;

    // Holds the first charset that an extended value of this list names. With continued parameters
    // only the first piece carries it: "filename*0*" may say utf-8 while "filename*1*" has just
    // percent codes, which are then decoded with the remembered charset.
    StringBuffer defaultCharset;
    for (;;) {
        if (p < end && *p == ')') return p + 1;
        // A name is a quoted string or a literal, as every string may be.
        if (p >= end || (*p != '"' && *p != '{')) return fail(log, item, 3);
        StringBuffer name, value;
        p = captureString(p, end, name);
        if (!p) return fail(log, item, 4);
        // A name must be followed by a value and a value at least by ')', so reaching the end at
        // either point means a truncated list.
        if (p >= end) return fail(log, item, 5);
        p = skipWs(p, end);
        p = captureString(p, end, value);
        if (!p) return fail(log, item, 6);
        if (p >= end) return fail(log, item, 7);

        // The final star marks a value as encoded; "filename*1" without one is taken literally.
        // Decoding at this point, in list order, lets joinParam simply concatenate the pieces
        // later.
        if (name.lastChar() == '*') {
            StringBuffer decoded, charset;
            ContentCoding::decodeRfc2231(
                value, defaultCharset.getSize() ? defaultCharset.getString() : nullptr, decoded, charset);
            if (defaultCharset.getSize() == 0 && charset.getSize() > 0) defaultCharset.setFromSb(charset);
            value.setFromSb(decoded);
        }
        if (log.verbose) log.logDataSb(name.getString(), value);
        // Running out of memory loses this one parameter but does not stop the reading, since the
        // position does not depend on the pair. The pair is deleted here only if the list did not
        // take it.
        StringPair *pair = new (std::nothrow) StringPair(name.getString(), value.getString());
        if (pair && !out.appendPtr(pair)) delete pair;
        p = skipWs(p, end);
    }
}

// ---------------------------------------------------------------- disposition

const char *ImapResultSet::captureDisposition(const char *p, const char *end, StringBuffer &dispType,
                                              ExtPtrArray &params, LogBase &log) {
    LogContextExitor ctx(log, "captureDisposition");
    const char *item = "parseDispositionError";
    if (!p) return fail(log, item, 1);
    p = skipWs(p, end);
    if (startsWith(p, end, "NIL ")) return p + 4;
    // This ')' belongs to the enclosing body, so the position stays on it for closeBody to
    // consume.
    if (startsWith(p, end, "NIL)")) return p + 3;
    if (p < end && *p == 'N') return fail(log, item, 6);
    if (p >= end || *p != '(') return fail(log, item, 1);
    p = skipWs(p + 1, end);
    // An empty "()" is accepted and leaves the type and the parameters empty.
    if (p < end && *p == ')') return p + 1;

    p = captureString(p, end, dispType);
    if (!p) return fail(log, item, 2);
    if (log.verbose) log.logDataSb("disposition", dispType);
    p = skipWs(p, end);
    if (p < end && *p == '(') {
        p = captureParenList(p, end, params, log);
        if (!p) return fail(log, item, 3);
        p = skipWs(p, end);
        if (p >= end || *p != ')') return fail(log, item, 4);
        return p + 1;
    }
    // Here NIL stands for the parameters inside the disposition, so the ')' after it closes the
    // disposition itself and is consumed, unlike in the NIL case at the top.
    if (startsWith(p, end, "NIL)")) return p + 4;
    if (startsWith(p, end, "NIL ")) {
        p = skipWs(p + 4, end);
        if (p >= end || *p != ')') return fail(log, item, 17);
        return p + 1;
    }
    if (p < end && *p == 'N') return fail(log, item, 16);
    return fail(log, item, 5);
}

// ---------------------------------------------------------------- extension data

// One parenthesised list of extension data, lists inside it included (a
// multipart's disposition carries its own parameter list). Lists may nest as
// deep as bodies may, and no deeper, so no input makes this recurse without
// bound.
const char *ImapResultSet::skipExtensionList(const char *p, const char *end, uint32_t depth, LogBase &log) {
    const char *item = "parseExtensionDataError";
    // parseExtensionData starts at depth 1, so 40 nested lists are read and a 41st fails.
    if (depth > kMaxBodyDepth) return fail(log, item, 5);
    p = skipWs(p + 1, end);  // past '('
    int32_t members = 0;
    while (p < end && *p != ')') {
        // A nested list counts as one member and keeps a count of its own, so the limit applies to
        // each list separately: 500 members pass, the next one fails.
        if (++members > kMaxExtensionItems) return fail(log, item, 2);
        if (*p == '(') {
            p = skipExtensionList(p, end, depth + 1, log);
            if (!p) return nullptr;
        } else {
            StringBuffer member;
            const char *q = captureString(p, end, member);
            if (!q) return fail(log, item, 3);
            if (q == p) return fail(log, item, 3);  // nothing consumed: a stray byte
            p = q;
        }
        p = skipWs(p, end);
    }
    // If the text ends inside the list, end is returned rather than null, and the caller finds the
    // closing parenthesis missing.
    if (p < end) ++p;  // the closing ')'
    return p;
}

// Steps over whatever fields remain in a body, keeping none of them. It stops on the body's own
// ')' without consuming it, because closeBody expects to find it there. Having no extension data
// at all is valid.
const char *ImapResultSet::parseExtensionData(const char *p, const char *end, uint32_t depth, LogBase &log) {
    const char *item = "parseExtensionDataError";
    if (!p) return nullptr;
    p = skipWs(p, end);
    if (atEndOrClose(p, end)) return p;
    int32_t items = 0;
    for (;;) {
        if (p < end && *p == ')') return p;
        if (++items > kMaxExtensionItems) return fail(log, item, 1);
        if (*p != '(') {
            StringBuffer s;
            const char *q = captureString(p, end, s);
            // A string that runs up to the end is an error, since at least the body's ')' has to
            // follow it.
            if (!q || q >= end) return fail(log, item, 4);
            if (q == p) return fail(log, item, 4);
            p = q;
        } else {
            p = skipExtensionList(p, end, 1, log);
            if (!p) return nullptr;
        }
        p = skipWs(p, end);
        if (atEndOrClose(p, end)) return p;
    }
}

// ---------------------------------------------------------------- envelope

const char *ImapResultSet::parseAddressStruct(const char *p, const char *end, LogBase &log, bool verbose) {
    const char *item = "parseAddressStructError";
    p = skipWs(p, end);
    if (p >= end || *p != '(') {
        if (startsWith(p, end, "NIL")) log.logError("Address struct is NIL.");
        return fail(log, item, 1);
    }
    ++p;
    static const char *const kNames[4] = {"pname", "atDomainList", "mailboxName", "hostName"};
    for (int i = 0; i < 4; ++i) {
        // A new buffer is needed for each field because captureString appends. The four values
        // serve only the verbose log, but they must be read in order to find the closing
        // parenthesis.
        StringBuffer s;
        p = captureString(p, end, s);
        // The code tells which field failed: 2 for the first name, up to 5 for the host.
        if (!p) return fail(log, item, 2 + i);
        if (verbose) log.logDataSb(kNames[i], s);
    }
    p = skipWs(p, end);
    if (p >= end || *p != ')') return fail(log, item, 7);
    return p + 1;
}

const char *ImapResultSet::parseAddressStructList(const char *p, const char *end, LogBase &log,
                                                  bool verbose) {
    const char *item = "parseAddressStructListError";
    p = skipWs(p, end);
    // As in captureParenList, NIL needs the space after it, which is consumed with it. Any other
    // word beginning with N is refused under its own code.
    if (startsWith(p, end, "NIL ")) {
        if (verbose) log.logInfo("NIL");
        return p + 4;
    }
    if (p < end && *p == 'N') return fail(log, item, 11);
    if (p >= end || *p != '(') return fail(log, item, 1);
    ++p;
    for (;;) {
        p = skipWs(p, end);
        if (p >= end) return fail(log, item, 3);
        if (*p == ')') return p + 1;
        LogContextExitor ctx(log, "addressStruct");
        p = parseAddressStruct(p, end, log, verbose);
        if (!p) return fail(log, item, 2);
    }
}

// Reads the fields by position: date, subject, six address lists, the in-reply-to value and the
// message id. Nothing is handed back but the position after the envelope, as parseSinglePart only
// has to get past it to reach the embedded body.
const char *ImapResultSet::parseEnvelope(const char *p, const char *end, LogBase &log, bool verbose) {
    const char *item = "parseEnvelopeError";
    p = skipWs(p, end);
    if (p >= end || *p != '(') {
        if (startsWith(p, end, "NIL")) log.logError("Envelope is NIL.");
        return fail(log, item, 1);
    }
    ++p;
    StringBuffer date, subject;
    p = captureString(p, end, date);
    if (!p) return fail(log, item, 4);
    if (verbose) log.logDataSb("dateTime", date);
    p = captureString(p, end, subject);
    if (!p) return fail(log, item, 5);
    if (verbose) log.logDataSb("subject", subject);
    // The six lists are from, sender, reply-to, to, cc and bcc, each either NIL or a parenthesised
    // list. Text that stopped earlier fails here, because captureString lets the end pass but an
    // address list does not.
    for (int i = 0; i < 6; ++i) {
        LogContextExitor ctx(log, "addressStructList");
        p = parseAddressStructList(p, end, log, verbose);
        if (!p) return fail(log, item, 10);
    }
    StringBuffer inReplyTo, messageId;
    p = captureString(p, end, inReplyTo);
    if (!p) return fail(log, item, 6);
    if (verbose) log.logDataSb("inReplyTo", inReplyTo);
    p = captureString(p, end, messageId);
    if (!p) return fail(log, item, 7);
    if (verbose) log.logDataSb("messageId", messageId);
    p = skipWs(p, end);
    if (p >= end) return fail(log, item, 3);
    if (*p != ')') return fail(log, item, 8);
    return p + 1;
}

// ---------------------------------------------------------------- filename

bool ImapResultSet::extractFilename(const ExtPtrArray &dispParams, const ExtPtrArray &typeParams,
                                    StringBuffer &filename, StringBuffer &dispFilename, LogBase &log) {
    LogContextExitor ctx(log, "extractFilename");
    filename.clear();
    dispFilename.clear();
    joinParam(dispParams, "filename", filename);
    // Copied before the fallback below, so the disposition's file name stays empty when the name
    // comes from the content type.
    dispFilename.appendSb(filename);
    if (filename.getSize() > 0) return true;
    joinParam(typeParams, "name", filename);
    // A long name may come as several encoded words, and the blanks between two of them are not
    // part of the name. Removing them turns "=?utf-8?Q?ab?= =?utf-8?Q?c?=" into
    // "=?utf-8?Q?ab?==?utf-8?Q?c?=". The words themselves stay encoded here.
    if ((filename.containsSubstring("?Q?") || filename.containsSubstring("?B?")) &&
        filename.containsSubstring("=?") && filename.containsSubstring("?=")) {
        filename.replaceAllOccurrences("?=  =?", "?==?");
        filename.replaceAllOccurrences("?= =?", "?==?");
    }
    return filename.getSize() > 0;
}

// ---------------------------------------------------------------- body structure

const char *ImapResultSet::parseBodyStructure(const char *p, const char *end, ExtIntArray &path,
                                              uint32_t depth, ImapMsgSummary &summary, ExtPtrArray &siblings,
                                              LogBase &log) {
    LogContextExitor ctx(log, "parseBodyStructure");
    const char *item = "parseBodyStructureError";
    if (!p) return nullptr;
    // Both ways down, to a child of a multipart and to an embedded message, pass depth + 1, so
    // this one test bounds the whole recursion: depth 40 is read, 41 fails.
    if (depth > kMaxBodyDepth) return fail(log, item, 5);
    const char *start = p;
    p = skipWs(p, end);
    if (p >= end || *p != '(') {
        log.logError("Parse bodystructure: expected open left paren.");
        return start;
    }
    ++p;
    // A multipart begins with its first child, hence a second '(', while a single part begins with
    // its type string. The position stays on the child's parenthesis because the loop in
    // parseMultipart looks for it.
    if (p < end && *p == '(') return parseMultipart(p, end, path, depth, summary, siblings, log);
    return parseSinglePart(p, end, path, depth, summary, siblings, log);
}

namespace {

// A missing parenthesis is logged but does not give null, so the records already stored stay in
// use and reading goes on from the position reached.
const char *closeBody(const char *p, const char *end, LogBase &log) {
    p = skipWs(p, end);
    if (p < end && *p == ')') return p + 1;
    log.logError("Parse bodystructure: expected closing right paren.");
    return p;
}

}  // namespace

const char *ImapResultSet::parseMultipart(const char *p, const char *end, ExtIntArray &path, uint32_t depth,
                                          ImapMsgSummary &summary, ExtPtrArray &siblings, LogBase &log) {
    LogContextExitor ctx(log, "parseMultipartBody");
    const char *item = "parseBodyStructureError";
    // The multipart's record can be built only after its children, since its subtype follows them,
    // yet it is listed before them. With an empty list and two children, they land at 0 and 1, and
    // inserting at 0 gives the multipart, part 1, part 2.
    const int32_t insertAt = summary.parts.getSize();
    ExtPtrArray children;  // not owning: the summary owns the records
    // The last number in the path is that of the child being read. It starts at 1 and is raised
    // after each child, so below part 2 the path goes from 2.1 to 2.2.
    path.append(1);
    int32_t numChildren = 0;
    while (p < end && *p == '(' && numChildren < kMaxChildren) {
        p = parseBodyStructure(p, end, path, depth + 1, summary, children, log);
        if (!p) {
            // The path is shared with the callers, so the number added here is removed on failure
            // as well. Records of children read before the failure remain in the summary.
            path.pop();
            return fail(log, item, 3);
        }
        p = skipWs(p, end);
        ++numChildren;
        path.append(path.pop() + 1);
    }
    path.pop();

    StringBuffer subtype;
    p = captureString(p, end, subtype);
    if (!p) return fail(log, item, 6);
    if (log.verbose) log.logDataSb("multipartSubType", subtype);

    // This pass has to wait until the children and the subtype are read, because the check needs
    // the multipart's subtype. The flags tell it whether an alternative or related child came
    // earlier among these siblings; such children are not themselves tested. A nested multipart
    // has made its own pass by now, so its attachments come before those of this level.
    bool passedAlternative = false, passedRelated = false;
    for (int32_t i = 0; i < children.getSize(); ++i) {
        ImapMsgPart *child = static_cast<ImapMsgPart *>(children.elementAt(i));
        if (!child) continue;
        if (child->subtype.equalsIgnoreCase("alternative")) {
            passedAlternative = true;
            continue;
        }
        if (child->subtype.equalsIgnoreCase("related")) {
            passedRelated = true;
            continue;
        }
        if (!child->checkSetAttachment(passedAlternative, passedRelated, i, subtype.getString(), log))
            continue;
        ImapAttachment *att = ImapAttachment::createNew();
        if (!att) continue;
        att->encoding.setFromSb(child->encoding);
        att->filename.setFromSb(child->filename);
        att->partId.setFromSb(child->partId);
        int32_t sz = child->size.intValue();
        // The size was captured as text. A result of zero or less becomes 0, so a negative number
        // cannot turn into a huge unsigned one.
        att->size = sz > 0 ? static_cast<uint32_t>(sz) : 0;
        if (log.verbose) {
            LogContextExitor actx(log, "imapAttachment");
            log.logDataSb("filename", att->filename);
            log.logDataSb("msgPart", att->partId);
            log.logDataUint32("attachmentSize", att->size);
            log.logDataSb("encoding", att->encoding);
        }
        if (!summary.attachments.appendPtr(att)) delete att;
    }

    ImapMsgPart *mp = ImapMsgPart::createNew();
    if (mp) {
        mp->type.setString("multipart");
        mp->subtype.setFromSb(subtype);
        // The child number is already off the path, so this is the multipart's own id.
        buildPartId(path, mp->partId);
        summary.parts.insertAt(insertAt, mp);
        siblings.appendPtr(mp);
    }

    // The multipart's parameters, disposition and other trailing fields are stepped over, and its
    // record takes nothing from them.
    p = parseExtensionData(p, end, depth, log);
    if (!p) return fail(log, item, 11);
    return closeBody(p, end, log);
}

const char *ImapResultSet::parseSinglePart(const char *p, const char *end, ExtIntArray &path, uint32_t depth,
                                           ImapMsgSummary &summary, ExtPtrArray &siblings, LogBase &log) {
    LogContextExitor ctx(log, "parseNonMultipartBody");
    const char *item = "parseBodyStructureError";
    const bool verbose = log.verbose;
    ExtPtrArray typeParams, dispParams;
    // Both lists own their pairs, so the early returns below free them too.
    typeParams.setOwnsObjects(true);
    dispParams.setOwnsObjects(true);
    StringBuffer type, subtype, contentId, descrip, encoding, size, disposition;

    // These seven fields are told apart by position alone: type, subtype, parameters, id,
    // description, encoding, size. Each must be consumed in this order even if only logged, or the
    // following ones would be read into the wrong buffers.
    p = skipWs(p, end);
    p = captureString(p, end, type);
    if (!p) return fail(log, item, 6);
    p = captureString(p, end, subtype);
    if (!p) return fail(log, item, 6);
    p = captureParenList(p, end, typeParams, log);
    if (!p) return fail(log, item, 6);
    p = captureString(p, end, contentId);
    if (!p) return fail(log, item, 6);
    p = captureString(p, end, descrip);
    if (!p) return fail(log, item, 6);
    p = captureString(p, end, encoding);
    if (!p) return fail(log, item, 6);
    p = captureString(p, end, size);
    if (!p) return fail(log, item, 6);
    if (verbose) {
        log.logDataSb("type", type);
        log.logDataSb("subType", subtype);
        log.logDataSb("contentId", contentId);
        log.logDataSb("descrip", descrip);
        log.logDataSb("encoding", encoding);
        log.logDataSb("size", size);
    }
    // An encoding of NIL is logged, and the part is still recorded with that text.
    if (encoding.equals("NIL")) log.logError("Error: NIL encoding?");

    // Text parts carry a line count after the size. Left unread, it would be taken for the MD5
    // field below.
    if (type.equalsIgnoreCase("text")) {
        StringBuffer lines;
        p = captureString(p, end, lines);
        if (!p) return fail(log, item, 10);
        if (verbose) log.logDataSb("numTextLines", lines);
    }
    p = skipWs(p, end);

    // An embedded message adds an envelope, a body structure and a line count. If NIL stands where
    // the envelope would be, none of the three is looked for and reading goes on with the optional
    // fields.
    if (type.equalsIgnoreCase("message") && subtype.equalsIgnoreCase("rfc822") &&
        !startsWith(p, end, "NIL")) {
        {
            LogContextExitor ectx(log, "discardEnvelope");
            p = parseEnvelope(p, end, log, verbose);
            if (!p) return fail(log, item, 13);
        }
        {
            // The embedded message's parts are not listed; its structure is
            // read only to get past it, one level deeper than this part so
            // that the nesting bound holds through embedded messages too.
            LogContextExitor ectx(log, "embeddedMessageBodyStruct");
            ExtIntArray innerPath;
            ImapMsgSummary inner;
            ExtPtrArray innerSiblings;
            p = parseBodyStructure(p, end, innerPath, depth + 1, inner, innerSiblings, log);
            if (!p) return fail(log, item, 14);
        }
        StringBuffer lines;
        p = captureString(p, end, lines);
        if (!p) return fail(log, item, 15);
        if (verbose) log.logDataSb("numRfc822Lines", lines);
    }

    p = skipWs(p, end);
    // The remaining fields are optional but ordered: MD5, disposition, then the rest. A server may
    // stop after any of them, so each step first checks for the closing parenthesis.
    if (!atEndOrClose(p, end)) {
        StringBuffer md5;
        p = captureString(p, end, md5);
        if (!p) return fail(log, item, 7);
        if (verbose) log.logDataSb("MD5", md5);
        p = skipWs(p, end);
    }
    // The disposition is read apart from the other extension data because its type and parameters
    // go into the part record, the file name among them.
    if (!atEndOrClose(p, end)) {
        p = captureDisposition(p, end, disposition, dispParams, log);
        if (!p) return fail(log, item, 8);
        p = skipWs(p, end);
    }
    p = parseExtensionData(p, end, depth, log);
    if (!p) return fail(log, item, 12);

    // The record is created only once all fields have been read, so a part that fails leaves none
    // behind. If it cannot be created, the position is still right and the parts after it can be
    // read.
    ImapMsgPart *part = ImapMsgPart::createNew();
    if (part) {
        buildPartId(path, part->partId);
        if (verbose) log.logDataSb("part", part->partId);
        extractFilename(dispParams, typeParams, part->filename, part->dispositionFilename, log);
        part->type.setFromSb(type);
        part->subtype.setFromSb(subtype);
        part->disposition.setFromSb(disposition);
        part->encoding.setFromSb(encoding);
        part->size.setFromSb(size);
        // The summary's list must accept the part first: siblings merely points to it, and a part
        // the summary refused is deleted, which would leave a dangling pointer there.
        if (summary.parts.appendPtr(part))
            siblings.appendPtr(part);
        else
            delete part;
    }
    return closeBody(p, end, log);
}

bool ImapResultSet::parseBodyStructureText(const char *text, uint32_t len, ImapMsgSummary &summary,
                                           LogBase &log) {
    if (!text) return false;
    ExtIntArray path;
    ExtPtrArray siblings;
    // Reading starts with an empty path at depth 0, so a structure that is a single part gets an
    // empty part id, and the children of a multipart get 1, 2 and so on.
    return parseBodyStructure(text, text + len, path, 0, summary, siblings, log) != nullptr;
}
