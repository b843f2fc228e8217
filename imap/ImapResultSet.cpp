#include "imap/ImapResultSet.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/ExtIntArray.h"
#include "imap/ImapFetchResponse.h"
#include "imap/ImapFlags.h"
#include "imap/ImapMsgSummary.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"

namespace {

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

// Whether the entry is a FETCH response, not any other entry (EXISTS,
// EXPUNGE, the tagged status); its sequence number.
bool isFetchEntry(const StringBuffer *entry, uint32_t &seq) {
    return entry &&
           ImapFetchResponse::isFetchHead(entry->getString(), entry->getString() + entry->getSize(), seq);
}

// The entry read as a FETCH response; false for any other entry and for a
// response that breaks the grammar (logged in `log`).
bool readResponse(const StringBuffer *entry, ImapFetchResponse &r, LogBase &log) {
    uint32_t seq = 0;
    return isFetchEntry(entry, seq) &&
           r.parseText(entry->getString(), entry->getString() + entry->getSize(), log);
}

// The item names of a fetch-item list ("(UID BODY.PEEK[HEADER])") as a
// server names them in its answer ("UID", "BODY[HEADER]").
std::vector<std::string> askedNames(const char *fetchItems) {
    std::vector<std::string> names;
    std::string cur;
    int brackets = 0;
    for (const char *p = fetchItems ? fetchItems : ""; *p; ++p) {
        char c = *p;
        if (c == '[') ++brackets;
        if (c == ']' && brackets > 0) --brackets;
        if (brackets == 0 && (c == '(' || c == ')' || c == ' ')) {
            if (!cur.empty()) names.push_back(cur);
            cur.clear();
            continue;
        }
        cur += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    if (!cur.empty()) names.push_back(cur);
    for (std::string &n : names) {
        const size_t peek = n.find(".PEEK");
        if (peek != std::string::npos) n.erase(peek, 5);
    }
    return names;
}

// The first asked item the response lacks, or null when it has them all.
const char *missingItem(const ImapFetchResponse &r, const std::vector<std::string> &asked) {
    for (const std::string &n : asked)
        if (!r.find(n.c_str())) return n.c_str();
    return nullptr;
}

// A response that lacks an asked item: reported as the summary readers
// report an item they do not expect, then the reason, with the item's name.
void logMissingItem(const char *item, LogBase &log) {
    log.logError("Unrecognized parse item.");
    log.logError("The FETCH response lacks an item asked for.");
    log.logData("parseItem", item ? item : "");
}

// Names, after the reader's own reason, the summary's failure by the item it
// stopped in, in the terms a summary's readers have always used.
void logUnreadSummary(const ImapFetchResponse &r, LogBase &log) {
    const StringBuffer &item = r.failedItem();
    if (item.getSize() == 0)
        log.logError("Unexpected end of IMAP response");
    else if (item.equals("FLAGS"))
        log.logError("Expected FLAGS close paren");
    else if (item.equals("BODYSTRUCTURE"))
        log.logError("Error parsing BODYSTRUCTURE.");
    else if (item.containsSubstring("BODY") && item.containsSubstring("HEADER"))
        log.logDataInt("summaryParseError", 101);
}

}  // namespace

bool ImapResultSet::readUid32(const char *&p, uint32_t &value) {
    // A digit first: no blanks or sign, which the general reader would take.
    if (!p || *p < '0' || *p > '9') return false;
    int64_t v = 0;
    if (!readNumber(p, p + std::strlen(p), v)) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

const StringBuffer *ImapResultSet::fetchEntryFor(uint32_t msgId, bool bUid) const {
    LogNull quiet;
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        const StringBuffer *sb = m_lines.sbAt(i);
        ImapFetchResponse r;
        if (readResponse(sb, r, quiet) && (bUid ? r.uid() : r.seqNum()) == msgId) return sb;
    }
    return nullptr;
}

bool ImapResultSet::getFlagsFor(uint32_t msgId, bool bUid, StringBuffer &out) const {
    out.clear();
    LogNull quiet;
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        ImapFetchResponse r;
        if (!readResponse(m_lines.sbAt(i), r, quiet)) continue;
        if ((bUid ? r.uid() : r.seqNum()) != msgId) continue;
        if (r.flagsText(out)) return true;
    }
    return false;
}

bool ImapResultSet::parseSummaryFor(uint32_t msgId, bool bUid, ImapMsgSummary &summary,
                                    const char *fetchItems, LogBase &log) const {
    LogContextExitor ctx(log, "parseSummary");
    // The message may have more than one FETCH response (a flag update of
    // its own before the answer): the answer is the one that holds the
    // asked items.
    const std::vector<std::string> asked = askedNames(fetchItems);
    const char *missing = nullptr;
    bool any = false;
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        ImapFetchResponse r;
        if (!readResponse(m_lines.sbAt(i), r, log)) continue;
        if ((bUid ? r.uid() : r.seqNum()) != msgId) continue;
        any = true;
        const char *lacks = missingItem(r, asked);
        if (lacks) {
            if (!missing) missing = lacks;
            continue;
        }
        return summaryOf(r, summary, log);
    }
    StringBuffer all;
    joinResponseLines(all);
    if (!any) {
        log.logError("No FETCH response for the message asked for.");
        log.logDataUint32(bUid ? "uid" : "seqNum", msgId);
    } else {
        logMissingItem(missing, log);
    }
    log.logData("fetchItems", fetchItems ? fetchItems : "");
    log.logDataSb("imapResponse", all);
    return false;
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
    // The UID item of each FETCH response, wherever it stands among the
    // items; a message answered twice (a flag update after its answer) is
    // one UID, and EXPUNGE responses between them renumber nothing here.
    // They come out in ascending order, the mailbox's own, whatever order
    // the server answered in.
    LogNull quiet;
    std::vector<uint32_t> uids;
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        ImapFetchResponse r;
        if (readResponse(m_lines.sbAt(i), r, quiet) && r.uid() != 0) uids.push_back(r.uid());
    }
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    for (uint32_t uid : uids) out.append(static_cast<int32_t>(uid));
}

bool ImapResultSet::getFlagsString(StringBuffer &out) const {
    out.clear();
    if (!m_command.equals("FETCH")) return false;
    LogNull quiet;
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        ImapFetchResponse r;
        if (readResponse(m_lines.sbAt(i), r, quiet) && r.flagsText(out)) return true;
    }
    return false;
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
    const std::vector<std::string> asked = askedNames(fetchItems);
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        const StringBuffer *entry = m_lines.sbAt(i);
        uint32_t seq = 0;
        if (!isFetchEntry(entry, seq)) continue;
        ImapFetchResponse r;
        if (!r.parseText(entry->getString(), entry->getString() + entry->getSize(), log)) {
            logUnreadSummary(r, log);
        } else if (const char *lacks = missingItem(r, asked)) {
            logMissingItem(lacks, log);
        } else {
            return summaryOf(r, summary, log);
        }
        log.logData("fetchItems", fetchItems ? fetchItems : "");
        log.logDataSbTrimmed("imapResponse", *entry);
        return false;
    }
    log.logError("Failed to find first open paren in IMAP FETCH response.");
    StringBuffer all;
    joinResponseLines(all);
    log.logDataSb("imapResponse", all);
    return false;
}

bool ImapResultSet::summaryOf(const ImapFetchResponse &r, ImapMsgSummary &summary, LogBase &log) {
    const bool verbose = log.verbose;
    for (int32_t i = 0; i < r.numItems(); ++i) {
        const ImapFetchResponse::Item &item = *r.itemAt(i);
        const StringBuffer &name = item.name;
        // An atom or a list is read as text of its own, so that no reader
        // below can run past it; a string (the header) is taken as it is.
        StringBuffer value;
        if (item.kind == ImapFetchResponse::Kind::Atom || item.kind == ImapFetchResponse::Kind::List)
            value.appendN(item.value.getData(), item.value.getSize());
        if (verbose) {
            log.logInfo("----");
            log.logDataSb("parseItem", name);
        }
        if (name.equals("UID") || name.equals("RFC822.SIZE")) {
            const char *p = value.getString();
            uint32_t v = 0;
            if (item.kind != ImapFetchResponse::Kind::Atom || !readUid32(p, v) || *p) {
                log.logError(name.equals("UID") ? "Expected UID number" : "Expected RFC822 size.");
                return false;
            }
            if (name.equals("UID")) {
                summary.uid = v;
                summary.isUid = true;
                if (verbose) log.logDataUint32("uid", v);
            } else {
                summary.totalSize = v;
                if (verbose) log.logDataUint32("totalSize", v);
            }
        } else if (name.equals("FLAGS")) {
            StringBuffer text;
            if (!ImapFetchResponse::listText(item, text)) {
                log.logError("Expected FLAGS open paren");
                return false;
            }
            if (verbose) log.logDataSb("flagsFromHeaderRequest2", text);
            summary.flags.clear();
            if (!summary.flags.setFromText(text.getString(), text.getSize())) {
                log.logError(ImapFlags::tooLongText());
                return false;
            }
        } else if (name.equals("BODYSTRUCTURE")) {
            if (item.kind != ImapFetchResponse::Kind::List) {
                log.logError("Error parsing BODYSTRUCTURE.");
                return false;
            }
            if (verbose) log.logDataSb("bodystructure1", value);
            ExtIntArray path;
            ExtPtrArray siblings;
            if (!parseBodyStructure(value.getString(), value.getString() + value.getSize(), path, 0, summary,
                                    siblings, log)) {
                log.logError("Error parsing BODYSTRUCTURE.");
                return false;
            }
        } else if (name.equals("BODY[HEADER]") || name.equals("RFC822.HEADER")) {
            // An nstring: a literal, a quoted string or NIL (no header).
            if (item.kind != ImapFetchResponse::Kind::String && item.kind != ImapFetchResponse::Kind::Nil) {
                log.logError("Expected the header as a string.");
                return false;
            }
            summary.header.appendN(item.value.getData(), item.value.getSize());
            if (verbose) log.logDataUint32("headerSize", item.value.getSize());
        }
    }
    return true;
}

uint32_t ImapResultSet::sumRfc822Sizes() const {
    LogNull quiet;
    std::unordered_set<uint32_t> counted;
    uint64_t total = 0;
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        ImapFetchResponse r;
        if (!readResponse(m_lines.sbAt(i), r, quiet)) continue;
        const ImapFetchResponse::Item *size = r.find("RFC822.SIZE");
        if (!size || size->kind != ImapFetchResponse::Kind::Atom || !counted.insert(r.seqNum()).second)
            continue;
        StringBuffer digits;
        digits.appendN(size->value.getData(), size->value.getSize());
        const char *p = digits.getString();
        uint32_t v = 0;
        if (readUid32(p, v)) total += v;
    }
    return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

int32_t ImapResultSet::numFetchResponses() const {
    int32_t n = 0;
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        uint32_t seq = 0;
        if (isFetchEntry(m_lines.sbAt(i), seq)) ++n;
    }
    return n;
}

bool ImapResultSet::parseMultipleSummaries(ExtPtrArray &summaries, LogBase &log) const {
    return parseMultipleSummaries(summaries, nullptr, false, log);
}

bool ImapResultSet::parseMultipleSummaries(ExtPtrArray &summaries, const char *fetchItems, bool bUid,
                                           LogBase &log) const {
    LogContextExitor ctx(log, "parseMultipleSummaries");
    bool allRead = true;
    // The messages this call has made a summary for: an answer may hold
    // thousands of messages, each looked up once. In a UID command they are
    // told apart by UID, since an EXPUNGE amid the answer renumbers the
    // messages after it; otherwise by sequence number.
    std::unordered_set<uint32_t> taken;
    for (int32_t i = 0; i < m_lines.getSize(); ++i) {
        const StringBuffer *entry = m_lines.sbAt(i);
        uint32_t seq = 0;
        if (!isFetchEntry(entry, seq)) continue;  // EXISTS, EXPUNGE, the tagged status
        ImapFetchResponse r;
        if (!r.parseText(entry->getString(), entry->getString() + entry->getSize(), log)) {
            log.logError("The FETCH response of this message cannot be read; the message is left out.");
            log.logDataUint32("seqNum", seq);
            allRead = false;
            continue;
        }
        // A FETCH response without any body item is a flag update (another
        // client changed the message's flags): it describes no summary.
        if (fetchItems && !r.hasContent()) {
            if (log.verbose) log.logDataSbTrimmed("flagUpdate", *entry);
            continue;
        }
        const uint32_t key = bUid && r.uid() != 0 ? r.uid() : seq;
        // One summary per message: a second answer of the same message is
        // not a message of its own.
        if (taken.count(key)) continue;
        ImapMsgSummary *sum = ImapMsgSummary::createNew();
        if (!sum) return false;
        sum->seqNum = seq;
        // Each message is read on its own: one that cannot be read (a flag
        // list past the bound, say) is left out and logged, the others stay.
        if (!summaryOf(r, *sum, log)) {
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
        taken.insert(key);
    }
    return allRead;
}
