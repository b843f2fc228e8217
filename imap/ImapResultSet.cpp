#include "imap/ImapResultSet.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ExtIntArray.h"
#include "imap/Imap.h"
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

// The messages of a collected FETCH answer, each with the items of all its
// responses merged into one (RFC 3501 7.4.2 lets a server spread a message's
// data over several responses), in the order their first response came.
// A response belongs to the message of its UID in a UID command; otherwise,
// and when it names no UID, to the message at its sequence number. Numbers
// are followed through the EXPUNGE responses amid the answer: an EXPUNGE of
// n ends message n's number and moves the numbers above it down by one, so
// a later response at number n is another message's. A response whose UID
// is not that of the message at its number is another message's too.
class AnswerMessages {
public:
    struct Message {
        std::unique_ptr<ImapFetchResponse> items;  // null while no response could be read
        uint32_t uid = 0;                          // 0 until a response names one
        uint32_t number = 0;                       // its number now; 0 once expunged or given to another
        uint32_t origin = 0;                       // its number when the command was sent
        uint32_t unreadableAt = 0;                 // a response of it at this number broke the grammar
    };

    // Each response's grammar failure is logged in `log`.
    AnswerMessages(const ExtPtrArray &lines, bool bUid, LogBase &log) : m_bUid(bUid) {
        for (int32_t i = 0; i < lines.getSize(); ++i) {
            const StringBuffer *entry = lines.sbAt(i);
            if (!entry) continue;
            uint32_t n = 0;
            bool inRange = false;
            if (Imap::readSizeLine(*entry, n, inRange) == Imap::SizeLine::Expunge) {
                if (inRange) expunge(n);
                continue;
            }
            uint32_t seq = 0;
            if (!isFetchEntry(entry, seq)) continue;  // EXISTS, the tagged status, ...
            std::unique_ptr<ImapFetchResponse> r(new (std::nothrow) ImapFetchResponse);
            if (!r || !r->parseText(entry->getString(), entry->getString() + entry->getSize(), log)) {
                // Not this message's data; what it held is not known, so
                // the message is not taken.
                if (!r) log.logError("Failed to allocate memory for a FETCH response.");
                Message *m = messageFor(seq, 0);
                if (m && !m->unreadableAt) m->unreadableAt = seq;
                continue;
            }
            Message *m = messageFor(seq, r->uid());
            if (!m) continue;
            if (!m->items) {
                m->items = std::move(r);
            } else if (!m->items->absorb(*r)) {
                log.logError("The message's FETCH responses hold too many items.");
                if (!m->unreadableAt) m->unreadableAt = seq;
            }
        }
    }
    AnswerMessages(const AnswerMessages &) = delete;
    AnswerMessages &operator=(const AnswerMessages &) = delete;

    size_t size() const { return m_messages.size(); }
    const Message &at(size_t i) const { return *m_messages[i]; }
    // The message of that UID (`bUid`), or of that number when the command
    // was sent; null when the answer holds none.
    const Message *find(uint32_t id, bool bUid) const {
        if (bUid) {
            auto at = m_byUid.find(id);
            return at == m_byUid.end() ? nullptr : at->second;
        }
        for (const auto &m : m_messages)
            if (m->origin == id) return m.get();
        return nullptr;
    }

private:
    // The message a response at `seq` naming `uid` (0: none) belongs to,
    // made when it is the first of its message; null when out of memory.
    Message *messageFor(uint32_t seq, uint32_t uid) {
        Message *m = nullptr;
        if (m_bUid && uid) {
            auto at = m_byUid.find(uid);
            if (at != m_byUid.end()) m = at->second;
        }
        if (!m) {
            auto at = m_byNumber.find(seq);
            if (at != m_byNumber.end() && !(uid && at->second->uid && at->second->uid != uid)) m = at->second;
        }
        if (!m) {
            std::unique_ptr<Message> made(new (std::nothrow) Message);
            if (!made) return nullptr;
            made->origin = originOf(seq);
            m_messages.push_back(std::move(made));
            m = m_messages.back().get();
        }
        if (uid) {
            m->uid = uid;
            m_byUid[uid] = m;
        }
        place(*m, seq);
        return m;
    }
    // The server gives the message the number `seq` now.
    void place(Message &m, uint32_t seq) {
        if (m.number == seq) return;
        auto was = m_byNumber.find(m.number);
        if (was != m_byNumber.end() && was->second == &m) m_byNumber.erase(was);
        auto at = m_byNumber.find(seq);
        if (at != m_byNumber.end()) at->second->number = 0;  // that number is this message's now
        m_byNumber[seq] = &m;
        m.number = seq;
    }
    void expunge(uint32_t n) {
        m_expunges.push_back(n);
        m_byNumber.clear();
        for (auto &m : m_messages) {
            if (m->number == n)
                m->number = 0;
            else if (m->number > n)
                --m->number;
            if (m->number) m_byNumber[m->number] = m.get();
        }
    }
    // The number a message at `seq` now had before the answer's EXPUNGEs.
    uint32_t originOf(uint32_t seq) const {
        uint64_t n = seq;
        for (size_t i = m_expunges.size(); i-- > 0;)
            if (n >= m_expunges[i]) ++n;
        return n > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(n);
    }

    const bool m_bUid;
    std::vector<std::unique_ptr<Message>> m_messages;
    std::unordered_map<uint32_t, Message *> m_byUid;
    std::unordered_map<uint32_t, Message *> m_byNumber;
    std::vector<uint32_t> m_expunges;
};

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
    const AnswerMessages answer(m_lines, bUid, quiet);
    const AnswerMessages::Message *m = answer.find(msgId, bUid);
    return m && !m->unreadableAt && m->items && m->items->flagsText(out);
}

bool ImapResultSet::parseSummaryFor(uint32_t msgId, bool bUid, ImapMsgSummary &summary,
                                    const char *fetchItems, LogBase &log) const {
    LogContextExitor ctx(log, "parseSummary");
    // The message may have more than one FETCH response (its flags in one,
    // its header in another, a flag update after them): their items are
    // read together.
    const AnswerMessages answer(m_lines, bUid, log);
    const AnswerMessages::Message *m = answer.find(msgId, bUid);
    const std::vector<std::string> asked = askedNames(fetchItems);
    const char *missing = nullptr;
    if (m && !m->unreadableAt && m->items) {
        missing = missingItem(*m->items, asked);
        if (!missing) return summaryOf(*m->items, summary, log);
    }
    StringBuffer all;
    joinResponseLines(all);
    if (!m) {
        log.logError("No FETCH response for the message asked for.");
        log.logDataUint32(bUid ? "uid" : "seqNum", msgId);
    } else if (m->unreadableAt) {
        log.logError("A FETCH response of the message asked for cannot be read.");
        log.logDataUint32("seqNum", m->unreadableAt);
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

uint32_t ImapResultSet::sumRfc822Sizes(bool bUid) const {
    LogNull quiet;
    const AnswerMessages answer(m_lines, bUid, quiet);
    uint64_t total = 0;
    for (size_t i = 0; i < answer.size(); ++i) {
        const AnswerMessages::Message &m = answer.at(i);
        const ImapFetchResponse::Item *size = m.items ? m.items->find("RFC822.SIZE") : nullptr;
        if (m.unreadableAt || !size || size->kind != ImapFetchResponse::Kind::Atom) continue;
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
    // One summary per message, from the items of all its responses: an
    // answer may hold thousands of messages, each looked up once. In a UID
    // command they are told apart by UID, since an EXPUNGE amid the answer
    // renumbers the messages after it; otherwise by sequence number.
    const AnswerMessages answer(m_lines, bUid, log);
    for (size_t i = 0; i < answer.size(); ++i) {
        const AnswerMessages::Message &m = answer.at(i);
        if (m.unreadableAt || !m.items) {
            log.logError("The FETCH response of this message cannot be read; the message is left out.");
            log.logDataUint32("seqNum", m.unreadableAt);
            allRead = false;
            continue;
        }
        const ImapFetchResponse &r = *m.items;
        // A message told of only in responses without any body item was
        // told of in flag updates (another client changed its flags): it
        // describes no summary.
        if (fetchItems && !r.hasContent()) {
            if (log.verbose) log.logDataUint32("flagUpdateSeqNum", r.seqNum());
            continue;
        }
        ImapMsgSummary *sum = ImapMsgSummary::createNew();
        if (!sum) return false;
        sum->seqNum = r.seqNum();
        // Each message is read on its own: one that cannot be read (a flag
        // list past the bound, say) is left out and logged, the others stay.
        if (!summaryOf(r, *sum, log)) {
            log.logError("The FETCH response of this message cannot be read; the message is left out.");
            log.logDataUint32("seqNum", r.seqNum());
            delete sum;
            allRead = false;
            continue;
        }
        sum->isUid = true;
        if (!summaries.appendPtr(sum)) {
            delete sum;
            return false;
        }
    }
    return allRead;
}
