#include "imap/ImapResultSet.h"

#include <cstring>
#include <new>
#include <unordered_set>

#include "core/ExtIntArray.h"
#include "imap/ImapFlags.h"
#include "imap/ImapMsgSummary.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"

namespace {

inline bool isWs(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline const char *skipWs(const char *p, const char *end) {
    while (p < end && isWs(*p)) ++p;
    return p;
}

inline const char *skipToWs(const char *p, const char *end) {
    while (p < end && !isWs(*p)) ++p;
    return p;
}

// Reads an optionally signed decimal at p. The value must fit in 32 bits as
// a signed or as an unsigned number (UIDs go above 2^31); false when no
// digit follows or the digits overflow.
bool readNumber(const char *&p, const char *end, int64_t &value) {
    const char *q = p;
    while (q < end && (*q == ' ' || *q == '\t')) ++q;
    bool neg = false;
    if (q < end && (*q == '-' || *q == '+')) {
        neg = *q == '-';
        ++q;
    }
    if (q >= end || *q < '0' || *q > '9') return false;
    int64_t v = 0;
    while (q < end && *q >= '0' && *q <= '9') {
        v = v * 10 + (*q - '0');
        if (v > 0xFFFFFFFFll) return false;
        ++q;
    }
    if (neg) {
        v = -v;
        if (v < INT32_MIN) return false;
    }
    value = v;
    p = q;
    return true;
}

// The unsigned decimal right at p (leading spaces skipped); 0 when none.
uint32_t uintAt(const char *p, const char *end) {
    int64_t v = 0;
    if (!readNumber(p, end, v) || v < 0) return 0;
    return static_cast<uint32_t>(v);
}

// First occurrence of s in [p, end), or null.
const char *findIn(const char *p, const char *end, const char *s) {
    size_t n = std::strlen(s);
    if (n == 0 || p >= end) return nullptr;
    for (const char *q = p; static_cast<size_t>(end - q) >= n; ++q) {
        q = static_cast<const char *>(std::memchr(q, s[0], static_cast<size_t>(end - q) - n + 1));
        if (!q) return nullptr;
        if (std::memcmp(q, s, n) == 0) return q;
    }
    return nullptr;
}

// Skips one value of a FETCH item at p: a parenthesised list (with the
// strings and literals inside it), a quoted string, a literal ({n} CR LF and
// n bytes) or an atom. Null when the value runs past the end.
const char *skipFetchValue(const char *p, const char *end) {
    int depth = 0;
    do {
        if (p >= end) return nullptr;
        char c = *p;
        if (c == '(') {
            ++depth;
            ++p;
        } else if (c == ')') {
            if (depth == 0) return p;
            --depth;
            ++p;
        } else if (c == '"') {
            for (++p; p < end && *p != '"'; ++p)
                if (*p == '\\') ++p;
            if (p >= end) return nullptr;
            ++p;
        } else if (c == '{') {
            int64_t n = 0;
            ++p;
            if (!readNumber(p, end, n) || n < 0) return nullptr;
            while (p < end && *p != '}') ++p;
            if (p >= end) return nullptr;
            ++p;
            if (p < end && *p == '\r') ++p;
            if (p < end && *p == '\n') ++p;
            if (n > end - p) return nullptr;
            p += n;
        } else if (isWs(c)) {
            ++p;
        } else {
            // An atom (NIL, a number, a flag); brackets hold section texts
            // whose spaces and parentheses belong to the atom.
            int brackets = 0;
            while (p < end && (brackets > 0 || (!isWs(*p) && *p != '(' && *p != ')' && *p != '"'))) {
                if (*p == '[') ++brackets;
                if (*p == ']' && brackets > 0) --brackets;
                ++p;
            }
        }
    } while (depth > 0);
    return p;
}

// The value of the first item, among the items that start at `p` (after a
// FETCH response's opening parenthesis, or after one of its literals), whose
// name `match` accepts; null when none comes before the list ends or a value
// runs past `end` (a literal whose bytes are not in the text).
const char *findItem(const char *p, const char *end, bool (*match)(const char *name, size_t len)) {
    for (;;) {
        p = skipWs(p, end);
        if (p >= end || *p == ')') return nullptr;
        const char *name = p;
        int brackets = 0;
        while (p < end && (brackets > 0 || (!isWs(*p) && *p != '(' && *p != ')'))) {
            if (*p == '[') ++brackets;
            if (*p == ']' && brackets > 0) --brackets;
            ++p;
        }
        const size_t nameLen = static_cast<size_t>(p - name);
        if (nameLen == 0) return nullptr;
        p = skipWs(p, end);
        if (match(name, nameLen)) return p;
        p = skipFetchValue(p, end);
        if (!p) return nullptr;
    }
}

bool isUidName(const char *name, size_t len) {
    return len == 3 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 'i' && (name[2] | 0x20) == 'd';
}

// BODYSTRUCTURE, BODY[...] and RFC822 items: what a message's answer
// carries and a flag update never does.
bool isContentName(const char *name, size_t len) {
    return (len >= 4 && std::memcmp(name, "BODY", 4) == 0 &&
            (len == 4 || name[4] == '[' || name[4] == 'S' || name[4] == '.')) ||
           (len >= 6 && std::memcmp(name, "RFC822", 6) == 0 && !(len == 11 && name[7] == 'S'));
}

// The UID item of the FETCH response whose item list opens at `open`, or 0.
uint32_t fetchResponseUid(const char *open, const char *end) {
    return ImapResultSet::uidAmongItems(open + 1, end);
}

// The opening parenthesis of the items of the FETCH response "* n FETCH ("
// that begins at s, with its sequence number; null for any other line.
const char *fetchItemsOpen(const char *s, const char *end, uint32_t &seqNum) {
    if (end - s < 4 || s[0] != '*' || s[1] != ' ') return nullptr;
    const char *p = s + 2;
    int64_t seq = 0;
    if (!readNumber(p, end, seq) || seq < 1) return nullptr;
    p = skipWs(p, end);
    if (end - p < 6 || std::memcmp(p, "FETCH", 5) != 0) return nullptr;
    p = skipWs(p + 5, end);
    if (p >= end || *p != '(') return nullptr;
    seqNum = static_cast<uint32_t>(seq);
    return p;
}

}  // namespace

bool ImapResultSet::fetchLineAnswers(const char *s, const char *end, uint32_t msgId, bool bUid) {
    uint32_t seq = 0;
    const char *open = fetchItemsOpen(s, end, seq);
    if (!open) return false;
    if (!bUid) return seq == msgId;
    const uint32_t uid = fetchResponseUid(open, end);
    return uid == 0 || uid == msgId;
}

uint32_t ImapResultSet::uidAmongItems(const char *s, const char *end) {
    const char *v = findItem(s, end, isUidName);
    return v ? uintAt(v, end) : 0;
}

bool ImapResultSet::readUid32(const char *&p, uint32_t &value) {
    // A digit first: no blanks or sign, which the general reader would take.
    if (!p || *p < '0' || *p > '9') return false;
    int64_t v = 0;
    if (!readNumber(p, p + std::strlen(p), v)) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

const StringBuffer *ImapResultSet::fetchEntryFor(uint32_t msgId, bool bUid, const char **open,
                                                 int32_t from) const {
    for (int32_t i = from < 0 ? 0 : from; i < m_lines.getSize(); ++i) {
        const StringBuffer *sb = m_lines.sbAt(i);
        if (!sb || sb->getSize() < 4) continue;
        const char *s = sb->getString();
        const char *end = s + sb->getSize();
        uint32_t seq = 0;
        const char *p = fetchItemsOpen(s, end, seq);
        if (!p) continue;
        uint32_t id = bUid ? fetchResponseUid(p, end) : seq;
        if (id != msgId) continue;
        if (open) *open = p;
        return sb;
    }
    return nullptr;
}

bool ImapResultSet::parseSummaryFor(uint32_t msgId, bool bUid, ImapMsgSummary &summary,
                                    const char *fetchItems, LogBase &log) const {
    LogContextExitor ctx(log, "parseSummary");
    // The message may have more than one FETCH response (a flag update of
    // its own before the answer): the answer is the one that holds the
    // asked items.
    // A flag update holds no body item, so where one is asked for such a
    // response is never the answer (its UID and FLAGS alone would read as
    // a summary without the structure or header).
    const bool wantsContent = fetchItems && std::strstr(fetchItems, "BODY") != nullptr;
    const StringBuffer *first = nullptr;
    const char *firstOpen = nullptr;
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        const char *open = nullptr;
        const StringBuffer *entry = fetchEntryFor(msgId, bUid, &open, i);
        if (!entry) break;
        while (i < m_lines.getSize() && m_lines.sbAt(i) != entry) ++i;
        if (wantsContent && !findItem(open + 1, entry->getString() + entry->getSize(), isContentName))
            continue;
        if (!first) {
            first = entry;
            firstOpen = open;
        }
        ImapMsgSummary trial;
        LogNull quiet;
        if (parseSummaryItems(open, entry->getString() + entry->getSize(), *entry, trial, fetchItems, quiet))
            return parseSummaryItems(open, entry->getString() + entry->getSize(), *entry, summary, fetchItems,
                                     log);
    }
    if (!first) {
        log.logError("No FETCH response for the message asked for.");
        log.logDataUint32(bUid ? "uid" : "seqNum", msgId);
        StringBuffer all;
        joinResponseLines(all);
        log.logDataSb("imapResponse", all);
        return false;
    }
    return parseSummaryItems(firstOpen, first->getString() + first->getSize(), *first, summary, fetchItems,
                             log);
}

ImapResultSet::ImapResultSet() {
    m_lines.setOwnsObjects(true);
}

ImapResultSet::~ImapResultSet() {}

bool ImapResultSet::addLine(const char *text) {
    StringBuffer *sb = StringBuffer::createNewSBFromStr(text ? text : "");
    if (!sb) return false;
    if (!m_lines.appendPtr(sb)) {
        delete sb;
        return false;
    }
    return true;
}

void ImapResultSet::joinResponseLines(StringBuffer &out) const {
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        StringBuffer *sb = m_lines.sbAt(i);
        if (sb) out.appendSb(*sb);
    }
}

StringBuffer *ImapResultSet::findTaggedLine(int32_t &index) const {
    if (index < 0) return nullptr;
    const uint32_t tagLen = m_tag.getSize();
    const int32_t n = m_lines.getSize();
    for (int32_t i = index; i < n; ++i) {
        StringBuffer *sb = m_lines.sbAt(i);
        if (!sb || sb->getSize() < tagLen) continue;
        if (std::memcmp(sb->getString(), m_tag.getString(), tagLen) == 0) {
            index = (i + 1 < n) ? i + 1 : -1;
            return sb;
        }
    }
    index = -1;
    return nullptr;
}

bool ImapResultSet::isOK(LogBase &log) const {
    if (m_tag.getSize() == 0) {
        log.logError("Internal Error: tag not set for IMAP result set.");
        return false;
    }
    int32_t index = 0;
    for (;;) {
        if (index == -1) {
            log.logError("Failed to find OK line in response.");
            return false;
        }
        StringBuffer *line = findTaggedLine(index);
        if (!line) {
            log.logDataInt("NoLineAtIndex", index);
            return false;
        }
        if (line->getSize() < m_tag.getSize() + 3) continue;
        const char *p = line->getString() + m_tag.getSize();
        while (*p == ' ') ++p;
        if (p[0] == 'O' && p[1] == 'K') return true;
    }
}

bool ImapResultSet::hasUntaggedNO() const {
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        StringBuffer *sb = m_lines.sbAt(i);
        if (sb && sb->beginsWith("* NO ")) return true;
    }
    return false;
}

void ImapResultSet::parseSearchNumbers(const char *p, ExtIntArray &out, LogBase &log) {
    const char *end = p + std::strlen(p);
    for (;;) {
        while (p < end && *p == ' ') ++p;
        if (p >= end) return;
        const char *start = p;
        int64_t v = 0;
        bool outOfRange = false;
        if (!readNumber(p, end, v)) {
            // Digits beyond 32 bits are a number out of range, not the end
            // of the list.
            const char *q = start;
            if (q < end && (*q == '-' || *q == '+')) ++q;
            if (q >= end || *q < '0' || *q > '9') return;
            outOfRange = true;
        }
        // Sequence numbers and UIDs are positive and carried as signed 32-bit
        // values: numbers below 1 are skipped, and so are larger ones (logged).
        if (outOfRange || v > INT32_MAX) {
            const char *e = start;
            while (e < end && *e != ' ' && *e != '\r' && *e != '\n') ++e;
            StringBuffer number;
            number.appendN(start, static_cast<uint32_t>(e - start));
            log.logError("SEARCH number out of range; it is skipped.");
            log.logDataSb("searchNumber", number);
        } else if (v > 0) {
            out.append(static_cast<int32_t>(v));
        }
        while (p < end && *p != ' ') ++p;
    }
}

void ImapResultSet::getSearchMessageSet(ExtIntArray &out) const {
    LogNull quiet;
    getSearchMessageSet(out, quiet);
}

void ImapResultSet::getSearchMessageSet(ExtIntArray &out, LogBase &log) const {
    if (!m_command.equals("SEARCH")) return;
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        StringBuffer *sb = m_lines.sbAt(i);
        if (!sb || sb->charAt(0) != '*') continue;
        const char *p = sb->getString() + 1;
        while (*p == ' ') ++p;
        if (std::strncmp(p, "SEARCH", 6) != 0) continue;
        p += 6;
        if (*p) ++p;  // the separator after the word
        parseSearchNumbers(p, out, log);
    }
}

void ImapResultSet::getFetchUidsMessageSet(ExtIntArray &out) const {
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        StringBuffer *sb = m_lines.sbAt(i);
        if (!sb) continue;
        const char *s = sb->getString();
        const char *end = s + sb->getSize();
        const char *f = findIn(s, end, "(UID ");
        if (f) {
            f += 5;
        } else {
            f = findIn(s, end, "UID ");
            if (f) f += 4;
        }
        if (!f) continue;
        int64_t v = 0;
        const char *q = f;
        if (!readNumber(q, end, v) || v < 0) continue;
        out.append(static_cast<int32_t>(static_cast<uint32_t>(v)));
    }
}

bool ImapResultSet::getFlagsString(StringBuffer &out) const {
    out.clear();
    if (!m_command.equals("FETCH")) return false;
    StringBuffer all;
    joinResponseLines(all);
    const char *s = all.getString();
    const char *end = s + all.getSize();
    const char *f = findIn(s, end, "FLAGS (");
    if (!f) return false;
    f += 7;
    const char *close = static_cast<const char *>(std::memchr(f, ')', static_cast<size_t>(end - f)));
    if (!close) return false;
    out.appendN(f, static_cast<uint32_t>(close - f));
    return true;
}

bool ImapResultSet::getFlags(ImapFlags &flags) const {
    flags.clear();
    StringBuffer text;
    getFlagsString(text);
    return flags.setFromText(text.getString(), text.getSize());
}

// ---------------------------------------------------------------- summaries

bool ImapResultSet::parseSummary(ImapMsgSummary &summary, const char *fetchItems, LogBase &log) const {
    LogContextExitor ctx(log, "parseSummary");
    StringBuffer all;
    joinResponseLines(all);
    const char *open = static_cast<const char *>(std::memchr(all.getString(), '(', all.getSize()));
    if (!open) {
        log.logError("Failed to find first open paren in IMAP FETCH response.");
        log.logDataSb("imapResponse", all);
        return false;
    }
    return parseSummaryItems(open, all.getString() + all.getSize(), all, summary, fetchItems, log);
}

bool ImapResultSet::parseSummaryItems(const char *open, const char *end, const StringBuffer &all,
                                      ImapMsgSummary &summary, const char *fetchItems, LogBase &log) {
    const bool verbose = log.verbose;

    StringBuffer items(fetchItems ? fetchItems : "");
    items.removeCharOccurrences('(');
    items.removeCharOccurrences(')');
    uint32_t numItems = items.getSize() ? items.countCharOccurrences(' ') + 1 : 0;
    // No items named: every item of the response, up to its closing
    // parenthesis, those not known here passed over.
    const bool whole = fetchItems == nullptr;
    if (whole) numItems = UINT32_MAX;

    auto failWith = [&](const char *why) {
        log.logError(why);
        log.logData("fetchItems", fetchItems ? fetchItems : "");
        log.logDataSb("imapResponse", all);
        return false;
    };
    const char *p = open + 1;

    for (uint32_t n = 0; n < numItems; ++n) {
        p = skipWs(p, end);
        if (p >= end) return failWith("Unexpected end of IMAP response");
        if (whole && *p == ')') return true;
        const char *nameStart = p;
        p = skipToWs(p, end);
        if (p >= end) return failWith("Unexpected end of IMAP response (2)");
        StringBuffer name;
        name.appendN(nameStart, static_cast<uint32_t>(p - nameStart));
        if (verbose) {
            log.logInfo("----");
            log.logDataSb("parseItem", name);
        }
        p = skipWs(p, end);

        if (name.equals("UID")) {
            int64_t v = 0;
            if (!readNumber(p, end, v) || v < 0) return failWith("Expected UID number");
            summary.uid = static_cast<uint32_t>(v);
            summary.isUid = true;
            if (verbose) log.logDataUint32("uid", summary.uid);
            if (!whole) p = skipToWs(p, end);
        } else if (name.containsSubstring("BODY") && name.containsSubstring("HEADER")) {
            if (p >= end || *p != '{') return failWith("Expected open brace");
            ++p;
            int64_t count = 0;
            if (!readNumber(p, end, count) || count < 0) return failWith("Expected byte count.");
            while (p < end && !isWs(*p) && *p != '}') ++p;
            p = skipWs(p, end);
            while (p < end && *p != '}') ++p;
            if (p >= end) return failWith("Unexpected end of response while looking for right brace.");
            ++p;
            // The literal's bytes begin right after the line end of its
            // count; blank lines at their start are theirs.
            if (p < end && *p == '\r') ++p;
            if (p < end && *p == '\n') ++p;
            if (count > end - p) {
                log.logDataInt("summaryParseError", 101);
                log.logData("fetchItems", fetchItems ? fetchItems : "");
                log.logDataSb("imapResponse", all);
                return false;
            }
            summary.header.appendN(p, static_cast<uint32_t>(count));
            if (verbose) log.logDataInt64("headerSize", count);
            p += count;
        } else if (name.equals("FLAGS")) {
            p = skipWs(p, end);
            if (p >= end || *p != '(') return failWith("Expected FLAGS open paren");
            ++p;
            const char *close = static_cast<const char *>(std::memchr(p, ')', static_cast<size_t>(end - p)));
            if (!close) return failWith("Expected FLAGS close paren");
            const uint32_t n = static_cast<uint32_t>(close - p);
            if (verbose) {
                StringBuffer text;
                text.appendN(p, n);
                log.logDataSb("flagsFromHeaderRequest2", text);
            }
            if (!summary.flags.setFromText(p, n)) return failWith(ImapFlags::tooLongText());
            p = close + 1;
        } else if (name.equals("RFC822.SIZE")) {
            int64_t v = 0;
            if (!readNumber(p, end, v) || v < 0) return failWith("Expected RFC822 size.");
            summary.totalSize = static_cast<uint32_t>(v);
            if (verbose) log.logDataUint32("totalSize", summary.totalSize);
            if (!whole) p = skipToWs(p, end);
        } else if (name.equals("BODYSTRUCTURE")) {
            if (verbose) log.logData("bodystructure1", p);
            ExtIntArray path;
            ExtPtrArray siblings;
            const char *q = parseBodyStructure(p, end, path, 0, summary, siblings, log);
            if (!q) return failWith("Error parsing BODYSTRUCTURE.");
            p = q;
        } else if (whole) {
            p = skipFetchValue(p, end);
            if (!p) return failWith("Unexpected end of IMAP response");
        } else {
            log.logError("Unrecognized parse item.");
            log.logDataSb("parseItem", name);
            log.logData("fetchItems", fetchItems ? fetchItems : "");
            log.logDataSb("imapResponse", all);
            return false;
        }
    }
    return true;
}

bool ImapResultSet::parseMultipleSummaries(ExtPtrArray &summaries, LogBase &log) const {
    return parseMultipleSummaries(summaries, nullptr, log);
}

bool ImapResultSet::parseMultipleSummaries(ExtPtrArray &summaries, const char *fetchItems,
                                           LogBase &log) const {
    LogContextExitor ctx(log, "parseMultipleSummaries");
    bool allRead = true;
    // The numbers this call has made a summary for: an answer may hold
    // thousands of messages, each looked up once.
    std::unordered_set<uint32_t> taken;
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        const StringBuffer *entry = m_lines.sbAt(i);
        if (!entry) continue;
        const char *s = entry->getString();
        const char *end = s + entry->getSize();
        uint32_t seq = 0;
        const char *open = fetchItemsOpen(s, end, seq);
        if (!open) continue;  // EXISTS, EXPUNGE, the tagged status
        // A FETCH response without any body item is a flag update (another
        // client changed the message's flags): it describes no summary.
        if (fetchItems && !findItem(open + 1, end, isContentName)) {
            if (log.verbose) log.logDataSbTrimmed("flagUpdate", *entry);
            continue;
        }
        // One summary per message: a second answer of the same number is
        // not a message of its own.
        if (taken.count(seq)) continue;
        ImapMsgSummary *sum = ImapMsgSummary::createNew();
        if (!sum) return false;
        sum->seqNum = seq;
        // Each message is read on its own: one that cannot be read (a flag
        // list past the bound, say) is left out and logged, the others stay.
        if (!parseSummaryItems(open, end, *entry, *sum, nullptr, log)) {
            log.logError("The FETCH response of this message cannot be read; the message is left out.");
            log.logDataUint32("seqNum", seq);
            delete sum;
            allRead = false;
            continue;
        }
        sum->isUid = true;
        if (!summaries.appendPtr(sum)) {
            delete sum;
            return false;
        }
        taken.insert(seq);
    }
    return allRead;
}
