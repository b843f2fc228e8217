// Fetching many messages in one call: sequence ranges and message sets into
// e-mail bundles or MIME string arrays, and header-only bundles from
// summaries fetched in blocks of 1000 ids.
#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/CritSecExitor.h"
#include "core/ExtIntArray.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "imap/ClsImap.h"
#include "imap/ClsMessageSet.h"
#include "imap/ClsStringArray.h"
#include "imap/ImapFlags.h"
#include "imap/ImapMsgSummary.h"
#include "imap/ImapResultSet.h"
#include "mime/ClsEmail.h"
#include "mime/ClsEmailBundle.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/ProgressMonitorPtr.h"

namespace {

const char kBadStart[] = "Invalid starting sequence number.  IMAP sequence numbers begin at 1 (not 0).";
const char kStructureItems[] = "(UID BODYSTRUCTURE)";
const char kHeaderItems[] = "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])";
// Progress units per header of a header fetch, and for the call itself.
const int64_t kHeaderUnits = 2830;
const int64_t kCallUnits = 2000;

void rangeText(int32_t start, int32_t count, StringBuffer &out) {
    out.clear();
    out.appendInt(start);
    if (count > 1) {
        out.appendChar(':');
        out.appendInt(static_cast<int32_t>(static_cast<int64_t>(start) + count - 1));
    }
}

ImapMsgSummary *summaryAt(ExtPtrArray &list, int32_t i) {
    return static_cast<ImapMsgSummary *>(list.elementAt(i));
}

// Summaries by the UID (`byUid`) or sequence number of their message:
// summaries are paired with their message by its number, never by their
// place in the answer, which a server may give in any order. Built once per
// call, so that each message's look-up does not walk the whole answer; the
// first summary of a number is the one kept.
using SummaryIndex = std::unordered_map<int64_t, ImapMsgSummary *>;

SummaryIndex indexSummaries(ExtPtrArray &list, bool byUid) {
    SummaryIndex index;
    for (int32_t i = 0; i < list.getSize(); ++i) {
        ImapMsgSummary *s = summaryAt(list, i);
        if (s) index.emplace(static_cast<int64_t>(byUid ? s->uid : s->seqNum), s);
    }
    return index;
}

ImapMsgSummary *summaryFor(const SummaryIndex &index, int64_t id) {
    auto at = index.find(id);
    return at == index.end() ? nullptr : at->second;
}

// Puts summaries in the order of the ids asked for (the set's order, or
// sequence numbers when no set is given), whatever order the server answered
// in; ids not asked for go last.
void orderAsAsked(ExtPtrArray &list, const ClsMessageSet *set) {
    std::unordered_map<int64_t, int32_t> rank;
    const bool byUid = set && set->get_HasUids();
    for (int32_t i = 0; set && i < set->get_Count(); ++i) rank.emplace(set->GetId(i), i);
    std::vector<std::pair<int64_t, ImapMsgSummary *>> keyed;
    for (int32_t i = 0; i < list.getSize(); ++i) {
        ImapMsgSummary *s = summaryAt(list, i);
        if (!s) continue;
        int64_t key = byUid ? s->uid : s->seqNum;
        if (set) {
            auto at = rank.find(key);
            key = at == rank.end() ? INT64_MAX : at->second;
        }
        keyed.push_back({key, s});
    }
    if (keyed.size() != static_cast<size_t>(list.getSize())) return;
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const std::pair<int64_t, ImapMsgSummary *> &a,
                        const std::pair<int64_t, ImapMsgSummary *> &b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) list.setAt(static_cast<int32_t>(i), keyed[i].second);
}

// Refuses a range that starts below 1 or holds no message, before anything
// is sent (closing the member's log context).
bool acceptRange(LogBase &log, int32_t start, int32_t count, const char *countError, const char *countTag) {
    if (start >= 1 && count >= 1) return true;
    log.logError(start < 1 ? kBadStart : countError);
    if (start >= 1) log.logDataInt(countTag, count);
    log.leaveContext();
    return false;
}

// Cuts an accepted range at the mailbox's message count: a count beyond it
// would only ask for messages that do not exist, one command each, and the
// last number could pass 2^31. A start beyond the count is refused (closing
// the member's log context).
bool boundRange(LogBase &log, int32_t start, int32_t &count, uint32_t numMessages) {
    const int64_t last = static_cast<int64_t>(start) + count - 1;
    const int64_t limit = numMessages < static_cast<uint32_t>(INT32_MAX) ? numMessages : INT32_MAX;
    if (start > limit) {
        log.logError("The starting sequence number is beyond the number of messages in the mailbox.");
        log.logDataInt("startSeqNum", start);
        log.logDataInt64("numMessages", static_cast<int64_t>(numMessages));
        log.leaveContext();
        return false;
    }
    if (last > limit) count = static_cast<int32_t>(limit - start + 1);
    return true;
}

// One number of a set text, or "*" (the largest number in use, taken as the
// largest there is); `p` moves past it.
uint64_t setNumber(const char *&p) {
    if (*p == '*') {
        ++p;
        return 0xFFFFFFFFull;
    }
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9' && v <= 0xFFFFFFFFull) v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    return v;
}

// The numbers a compact set text ("4,7:9,12:*") holds, read once: its
// ranges sorted and joined where they overlap or meet, so that each id is
// looked up by a binary search rather than by another pass over the text.
// A lone "*" names a number not known here, so the set holds every id.
class SetRanges {
public:
    explicit SetRanges(const char *set) : m_all(false) {
        for (const char *p = set; *p;) {
            const bool lone = p[0] == '*' && (p[1] == ',' || p[1] == 0);
            uint64_t lo = setNumber(p), hi = lo;
            if (*p == ':') hi = setNumber(++p);
            if (lo > hi) std::swap(lo, hi);
            if (lone) m_all = true;
            m_ranges.push_back({lo, hi});
            while (*p && *p != ',') ++p;
            if (*p == ',') ++p;
        }
        std::sort(m_ranges.begin(), m_ranges.end());
        size_t n = 0;
        for (size_t i = 0; i < m_ranges.size(); ++i) {
            if (n > 0 && m_ranges[i].first <= m_ranges[n - 1].second + 1) {
                if (m_ranges[i].second > m_ranges[n - 1].second) m_ranges[n - 1].second = m_ranges[i].second;
            } else {
                m_ranges[n++] = m_ranges[i];
            }
        }
        m_ranges.resize(n);
    }

    bool holds(uint32_t id) const {
        if (m_all) return true;
        // The last range that starts at or below id.
        auto after =
            std::upper_bound(m_ranges.begin(), m_ranges.end(), static_cast<uint64_t>(id),
                             [](uint64_t v, const std::pair<uint64_t, uint64_t> &r) { return v < r.first; });
        return after != m_ranges.begin() && id <= (after - 1)->second;
    }

private:
    bool m_all;
    std::vector<std::pair<uint64_t, uint64_t>> m_ranges;
};

// The most sequence numbers one FetchChunk takes: each lands in one of its
// two sets, so a larger range (a count of 2^31-1, say) would only fill memory
// with numbers of messages that do not exist. The bound is the widest range
// a message set's compact text holds, so that the sets always travel
// through their compact text (the automation layer hands them back that
// way). A mailbox with more messages is fetched in several chunks.
const int64_t kMaxChunkNumbers = ClsMessageSet::kMaxRangeWidth + 1;

// Refuses a FetchChunk range too large to list, or one whose last number
// passes the largest sequence number, before anything is sent (closing the
// member's log context).
bool acceptChunkRange(LogBase &log, int32_t start, int32_t count) {
    const int64_t last = static_cast<int64_t>(start) + count - 1;
    if (count <= kMaxChunkNumbers && last <= INT32_MAX) return true;
    if (count > kMaxChunkNumbers) {
        StringBuffer err("The range is too large: a chunk holds at most ");
        err.appendInt(static_cast<int32_t>(kMaxChunkNumbers));
        err.append(" sequence numbers.");
        log.logError(err.getString());
    } else {
        log.logError("The range passes the largest sequence number (2147483647).");
    }
    log.logDataInt("startSeqNum", start);
    log.logDataInt("fetchCount", count);
    log.logError("Failed.");
    log.leaveContext();
    return false;
}

// How many numbers of an accepted range lie inside a mailbox of
// numMessages messages.
int32_t numbersInMailbox(int32_t start, int32_t count, uint32_t numMessages) {
    if (static_cast<uint32_t>(start) > numMessages) return 0;
    const int64_t inside = static_cast<int64_t>(numMessages) - start + 1;
    return inside < count ? static_cast<int32_t>(inside) : count;
}

void appendRange(ExtIntArray &ids, int64_t first, int64_t last) {
    for (int64_t s = first; s <= last; ++s) ids.append(static_cast<int32_t>(s));
}

// Writes FetchChunk's two lists into the caller's sets when the call ends,
// whichever way it ends.
class ChunkSets {
public:
    // Null sets (the other bulk members) are left alone.
    ChunkSets(ClsMessageSet *failedSet, ClsMessageSet *fetchedSet, const ExtIntArray &failed,
              const ExtIntArray &fetched)
        : m_failedSet(failedSet), m_fetchedSet(fetchedSet), m_failed(failed), m_fetched(fetched) {}
    ~ChunkSets() {
        if (m_failedSet) m_failedSet->replaceIds(m_failed, false);
        if (m_fetchedSet) m_fetchedSet->replaceIds(m_fetched, false);
    }
    ChunkSets(const ChunkSets &) = delete;
    ChunkSets &operator=(const ChunkSets &) = delete;

private:
    ClsMessageSet *m_failedSet;
    ClsMessageSet *m_fetchedSet;
    const ExtIntArray &m_failed;
    const ExtIntArray &m_fetched;
};

}  // namespace

bool ClsImap::FetchMultipleSummaries(const char *setText, bool bUid, const char *items,
                                     ExtPtrArray &summaries, ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "FetchMultipleSummaries");
    ImapResultSet rs;
    int32_t had = summaries.getSize();
    bool ok = m_engine.fetchMultipleSummaries(setText, bUid, items, rs, log, pm);
    // A message whose response cannot be read is left out (and logged) by
    // the reader; the others of the answer are kept.
    if (ok && !rs.parseMultipleSummaries(summaries, items, bUid, log))
        log.logError("Some messages of the FETCH answer could not be read.");
    setLastResponse(rs);
    // An answer cut off before its tagged line is no answer: what came of
    // it is not taken for the whole set.
    if (!ok) connectionLost(pm, rs.numFetchResponses(), log);
    // For a UID set, the FETCH response of a UID not asked for describes no
    // message asked for (a server may answer a UID that does not exist with
    // another message).
    const SetRanges asked(bUid ? setText : "");
    for (int32_t i = summaries.getSize() - 1; i >= had; --i) {
        ImapMsgSummary *s = summaryAt(summaries, i);
        if (s && bUid && !asked.holds(s->uid)) delete summaries.removeAt(i);
    }
    // A refused FETCH is a failure, not an empty answer.
    return negativeAnswer(ok, rs, "imapFetchResponse", log, false);
}

bool ClsImap::fetchRangeSummaries(int32_t first, int32_t last, ExtPtrArray &summaries, ProgressMonitor *pm,
                                  LogBase &log) {
    if (last < first) {
        log.logError("Ending sequence number must be larger than starting sequence number.");
        log.logDataInt("startSeqNum", first);
        log.logDataInt("endSeqNum", last);
        return false;
    }
    StringBuffer range;
    range.appendInt(first);
    range.appendChar(':');
    range.appendInt(last);
    return FetchMultipleSummaries(range.getString(), false, kHeaderItems, summaries, pm, log);
}

// The size query of a sequence range, when a progress sink wants a total.
bool ClsImap::rangeSizeForProgress(const StringBuffer &range, ProgressEvent *progress, uint32_t &size) {
    size = 0;
    if (!progress) return true;
    ClsMessageSet set;
    XString text;
    text.setFromUtf8(range.getString());
    set.FromCompactString(text);
    set.put_HasUids(false);
    ProgressMonitorPtr sizePm(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    if (getMessageSetSize(set, size, sizePm.getPm(), m_log)) return true;
    m_log.logError("Failed to get size for progress monitoring");
    return false;
}

// Structures fetched ahead for a range; each is paired with its message by
// sequence number, and a message without one fetches its own.
bool ClsImap::rangeStructures(const char *method, const StringBuffer &range, ExtPtrArray &summaries) {
    if (m_engine.autoDownloadAttachments) return true;
    if (!FetchMultipleSummaries(range.getString(), false, kStructureItems, summaries, nullptr, m_log)) {
        StringBuffer err("Failed to fetch message summary info (");
        err.append(method);
        err.appendChar(')');
        m_log.logError(err.getString());
        return false;
    }
    return true;
}

ClsEmailBundle *ClsImap::fetchSequenceToBundle(const char *method, int32_t start, int32_t count,
                                               ClsMessageSet *failedSet, ClsMessageSet *fetchedSet,
                                               ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase(method);
    // FetchChunk's two sets are this call's answer on every path: what they
    // held before never survives it.
    const bool chunk = failedSet || fetchedSet;
    ExtIntArray fetched, failed;
    ChunkSets sets(failedSet, fetchedSet, failed, fetched);
    if (!acceptRange(m_log, start, count, "Invalid fetchCount.", "fetchCount")) return nullptr;
    const int64_t last = static_cast<int64_t>(start) + count - 1;
    int32_t toFetch = count;
    if (chunk) {
        if (!acceptChunkRange(m_log, start, count)) return nullptr;
        // Numbers past the mailbox's last message need no command: they are
        // known to fail, and are listed as failed.
        toFetch = numbersInMailbox(start, count, m_engine.getLiveMessageCount());
        if (toFetch == 0) {
            m_log.logError("The starting sequence number is beyond the number of messages in the mailbox.");
            m_log.logDataInt("startSeqNum", start);
            m_log.logDataInt64("numMessages", static_cast<int64_t>(m_engine.getLiveMessageCount()));
        }
    } else if (!boundRange(m_log, start, toFetch, m_engine.getLiveMessageCount())) {
        return nullptr;
    }
    ClsEmailBundle *bundle = nullptr;
    int32_t numFetched = 0;
    bool lost = false;
    if (toFetch > 0) {
        StringBuffer range;
        rangeText(start, toFetch, range);
        uint32_t size = 0;
        ExtPtrArray summaries;
        summaries.setOwnsObjects(true);
        if (!rangeSizeForProgress(range, progress, size) || !rangeStructures(method, range, summaries)) {
            if (chunk) appendRange(failed, start, last);
            m_log.leaveContext();
            return nullptr;
        }
        ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), size);
        bundle = new (std::nothrow) ClsEmailBundle();
        if (bundle) bundle->setCryptoSettings(&m_cryptoSettings);
        const uint32_t expunges = m_engine.getExpungeCount();
        const SummaryIndex bySeq = indexSummaries(summaries, false);
        for (int64_t s = start; s < static_cast<int64_t>(start) + toFetch; ++s) {
            // A number the server has expunged meanwhile is no message any more.
            if (s > static_cast<int64_t>(m_engine.getLiveMessageCount())) {
                failed.append(static_cast<int32_t>(s));
                continue;
            }
            // After an EXPUNGE the numbers of the structures fetched ahead may
            // name other messages: each message then fetches its own.
            ImapMsgSummary *summary = m_engine.getExpungeCount() == expunges ? summaryFor(bySeq, s) : nullptr;
            ImapMsgSummary own;
            if (!summary && !m_engine.autoDownloadAttachments) summary = &own;
            ClsEmail *email =
                bundle ? fetchSingleEmailObject(static_cast<int32_t>(s), false, summary, pmp.getPm(), m_log)
                       : nullptr;
            if (email && bundle->appendEmail(email, m_log)) {
                ++numFetched;
                fetched.append(static_cast<int32_t>(s));
                continue;
            }
            failed.append(static_cast<int32_t>(s));
            // Without the connection no later message can come: FetchChunk
            // lists them as failed and keeps what came, FetchSequence fails.
            if (!email && connectionLost(pmp.getPm(), numFetched, m_log)) {
                lost = true;
                appendRange(failed, s + 1, static_cast<int64_t>(start) + toFetch - 1);
                break;
            }
        }
        pmp.consumeRemaining(m_log);
    }
    if (chunk) appendRange(failed, static_cast<int64_t>(start) + toFetch, last);
    if (numFetched > 0 && !(lost && !chunk)) {
        m_log.logDataInt("SuccessCount", numFetched);
        m_log.logError("Success.");
    } else {
        m_log.logError("Failed.");
        delete bundle;
        bundle = nullptr;
    }
    m_log.leaveContext();
    return bundle;
}

ClsEmailBundle *ClsImap::FetchSequence(int32_t startSeqNum, int32_t count, ProgressEvent *progress) {
    return fetchSequenceToBundle("FetchSequence", startSeqNum, count, nullptr, nullptr, progress);
}

ClsEmailBundle *ClsImap::FetchChunk(int32_t startSeqNum, int32_t count, ClsMessageSet &failedSet,
                                    ClsMessageSet &fetchedSet, ProgressEvent *progress) {
    return fetchSequenceToBundle("FetchChunk", startSeqNum, count, &failedSet, &fetchedSet, progress);
}

ClsStringArray *ClsImap::FetchSequenceAsMime(int32_t startSeqNum, int32_t count, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("FetchSequenceAsMime");
    if (!acceptRange(m_log, startSeqNum, count, "Invalid count", "count") ||
        !boundRange(m_log, startSeqNum, count, m_engine.getLiveMessageCount()))
        return nullptr;
    StringBuffer range;
    rangeText(startSeqNum, count, range);
    uint32_t size = 0;
    ExtPtrArray summaries;
    summaries.setOwnsObjects(true);
    if (!rangeSizeForProgress(range, progress, size) ||
        !rangeStructures("FetchSequenceAsMime", range, summaries)) {
        m_log.leaveContext();
        return nullptr;
    }
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), size);
    ClsStringArray *texts = new (std::nothrow) ClsStringArray();
    if (texts) texts->setKeepExact(true);  // the stored bytes, as the server sent them
    int32_t n = 0;
    bool lost = false;
    const uint32_t expunges = m_engine.getExpungeCount();
    const SummaryIndex bySeq = indexSummaries(summaries, false);
    for (int64_t s = startSeqNum; texts && s < static_cast<int64_t>(startSeqNum) + count; ++s) {
        ImapFlags flags;
        StringBuffer date, mime;
        // Structures fetched ahead hold only until an EXPUNGE renumbers the
        // messages; then each fetches its own.
        ImapMsgSummary *summary = m_engine.getExpungeCount() == expunges ? summaryFor(bySeq, s) : nullptr;
        if (!fetchSingleComplete(static_cast<int32_t>(s), false, summary, flags, date, mime, pmp.getPm(),
                                 m_log)) {
            lost = connectionLost(pmp.getPm(), n, m_log);
            break;
        }
        if (mime.getSize() == 0) break;
        texts->appendN(mime.getString(), mime.getSize());
        ++n;
    }
    pmp.consumeRemaining(m_log);
    if (n > 0 && !lost) {
        m_log.logDataInt("SuccessCount", n);
        m_log.logError("Success.");
    } else {
        m_log.logError("Failed.");
        delete texts;
        texts = nullptr;
    }
    m_log.leaveContext();
    return texts;
}

ClsEmailBundle *ClsImap::FetchSequenceHeaders(int32_t startSeqNum, int32_t count, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("FetchSequenceHeaders");
    if (!acceptRange(m_log, startSeqNum, count, "Invalid fetchCount", "fetchCount") ||
        !boundRange(m_log, startSeqNum, count, m_engine.getLiveMessageCount()))
        return nullptr;
    const int32_t last = static_cast<int32_t>(static_cast<int64_t>(startSeqNum) + count - 1);
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs),
                           kHeaderUnits * static_cast<int64_t>(count) + kCallUnits);
    ClsEmailBundle *bundle = new (std::nothrow) ClsEmailBundle();
    if (bundle) bundle->setCryptoSettings(&m_cryptoSettings);
    ExtPtrArray summaries;
    summaries.setOwnsObjects(true);
    if (!bundle || !fetchRangeSummaries(startSeqNum, last, summaries, pmp.getPm(), m_log)) {
        m_log.logError("Failed to fetch sequence range of summaries");
        delete bundle;
        m_log.leaveContext();
        return nullptr;
    }
    orderAsAsked(summaries, nullptr);
    processHeaders(*bundle, summaries, pmp.getPm(), true, m_log);
    pmp.consumeRemaining(m_log);
    logSuccessFailure(true);
    m_log.leaveContext();
    return bundle;
}

// Structures of a message set, fetched ahead when attachments stay on the
// server; `method` names the call in the error.
bool ClsImap::setStructures(const char *method, ClsMessageSet &set, ExtPtrArray &summaries) {
    if (m_engine.autoDownloadAttachments) return true;
    XString compact;
    set.ToCompactString(compact);
    if (FetchMultipleSummaries(compact.getUtf8(), set.get_HasUids(), kStructureItems, summaries, nullptr,
                               m_log))
        return true;
    StringBuffer err("Failed to fetch message summary info (");
    err.append(method);
    err.appendChar(')');
    m_log.logError(err.getString());
    return false;
}

bool ClsImap::setSizeForProgress(ClsMessageSet &set, ProgressEvent *progress, uint32_t &size) {
    size = 0;
    if (!progress) return true;
    ProgressMonitorPtr sizePm(progress, static_cast<uint32_t>(m_heartbeatMs), 0);
    if (getMessageSetSize(set, size, sizePm.getPm(), m_log)) return true;
    m_log.logError("Failed to get size for progress monitoring");
    return false;
}

ClsEmailBundle *ClsImap::FetchBundle(ClsMessageSet &set, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("FetchBundle");
    uint32_t size = 0;
    ExtPtrArray summaries;
    summaries.setOwnsObjects(true);
    m_log.logDataInt("AutoDownloadAttachments", m_engine.autoDownloadAttachments ? 1 : 0);
    if (!setSizeForProgress(set, progress, size) || !setStructures("FetchBundle", set, summaries)) {
        m_log.leaveContext();
        return nullptr;
    }
    if (!m_engine.autoDownloadAttachments) m_log.logDataInt("numMessageSummaries", summaries.getSize());
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), size);
    const bool anySummary = summaries.getSize() > 0;
    const int32_t n = anySummary ? summaries.getSize() : set.get_Count();
    m_log.logDataInt("numMessagesToDownload", n);
    ClsEmailBundle *bundle = new (std::nothrow) ClsEmailBundle();
    if (bundle) bundle->setCryptoSettings(&m_cryptoSettings);
    if (!bundle) m_log.logError("Failed to allocated memory for email bundle.");
    const SummaryIndex asked = indexSummaries(summaries, set.get_HasUids());
    for (int32_t i = 0; bundle && i < set.get_Count(); ++i) {
        int32_t id = set.GetId(i);
        bool byUid = set.get_HasUids();
        ImapMsgSummary own;
        ImapMsgSummary *summary = nullptr;
        if (!m_engine.autoDownloadAttachments) {
            // Each structure is used with the message it describes, found by
            // the number asked for; the message is then fetched by the UID
            // the server reported with it.
            summary = summaryFor(asked, id);
            if (!summary && anySummary) {
                // The structures' answer holds every message of the set that
                // exists: one it left out is none.
                m_log.logError("No message summary came for this message: it is not fetched.");
                m_log.logDataInt(byUid ? "uid" : "seqNum", id);
                continue;
            }
            // With no summary at all, each message fetches its own.
            if (!summary) summary = &own;
            if (summary->uid != 0) {
                id = static_cast<int32_t>(summary->uid);
                byUid = true;
            }
            if (m_verboseLogging) summary->logMsgParts(m_log);
        }
        if (byUid && id < 0) {
            m_log.logError("Invalid UID");
            m_log.logDataInt("uid", id);
            continue;
        }
        ClsEmail *email = fetchSingleEmailObject(id, byUid, summary, pmp.getPm(), m_log);
        if (email) {
            bundle->appendEmail(email, m_log);
        } else if (connectionLost(pmp.getPm(), bundle->get_MessageCount(), m_log)) {
            delete bundle;
            bundle = nullptr;
        }
    }
    pmp.consumeRemaining(m_log);
    if (bundle) {
        m_log.logDataInt("BundleCount", bundle->get_MessageCount());
        m_log.logInfo("Success.");
    } else {
        m_log.logError("Returning NULL");
        m_log.logError("Failed.");
    }
    m_log.leaveContext();
    return bundle;
}

ClsStringArray *ClsImap::FetchBundleAsMime(ClsMessageSet &set, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("FetchBundleAsMime");
    uint32_t size = 0;
    ExtPtrArray summaries;
    summaries.setOwnsObjects(true);
    if (!setSizeForProgress(set, progress, size) || !setStructures("FetchBundleAsMime", set, summaries)) {
        m_log.leaveContext();
        return nullptr;
    }
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs), size);
    ClsStringArray *texts = new (std::nothrow) ClsStringArray();
    if (texts) texts->setKeepExact(true);
    const SummaryIndex asked = indexSummaries(summaries, set.get_HasUids());
    for (int32_t i = 0; texts && i < set.get_Count(); ++i) {
        int32_t id = set.GetId(i);
        bool byUid = set.get_HasUids();
        ImapMsgSummary own;
        ImapMsgSummary *summary = nullptr;
        if (!m_engine.autoDownloadAttachments) {
            // Matched by the number asked for, never by position.
            summary = summaryFor(asked, id);
            if (summary && !byUid && summary->uid != 0) {
                id = static_cast<int32_t>(summary->uid);
                byUid = true;
            }
            if (!summary) summary = &own;
        }
        ImapFlags flags;
        StringBuffer date, mime;
        if (fetchSingleComplete(id, byUid, summary, flags, date, mime, pmp.getPm(), m_log)) {
            texts->appendN(mime.getString(), mime.getSize());
        } else if (connectionLost(pmp.getPm(), texts->get_Count(), m_log)) {
            delete texts;
            texts = nullptr;
        }
    }
    pmp.consumeRemaining(m_log);
    m_log.leaveContext();
    return texts;
}

ClsEmailBundle *ClsImap::FetchHeaders(ClsMessageSet &set, ProgressEvent *progress) {
    CritSecExitor lock(this);
    enterContextBase("FetchHeaders");
    ClsEmailBundle *bundle = new (std::nothrow) ClsEmailBundle();
    if (bundle) bundle->setCryptoSettings(&m_cryptoSettings);
    m_log.logDataInt("messageCount", set.get_Count());
    ProgressMonitorPtr pmp(progress, static_cast<uint32_t>(m_heartbeatMs),
                           kHeaderUnits * set.get_Count() + kCallUnits);
    m_log.logData("fetchMethod",
                  set.get_HasUids() ? "Fetching headers by UID" : "Fetching headers by sequence numbers");
    ExtPtrArray blocks;
    blocks.setOwnsObjects(true);
    set.getCompactSets(1000, blocks);
    m_log.logDataInt("numFetchSets", blocks.getSize());
    ExtPtrArray summaries;
    summaries.setOwnsObjects(true);
    for (int32_t i = 0; bundle && i < blocks.getSize(); ++i) {
        LogContextExitor ctx(m_log, "fetchMultipleSummaries");
        if (!FetchMultipleSummaries(blocks.sbAt(i)->getString(), set.get_HasUids(), kHeaderItems, summaries,
                                    pmp.getPm(), m_log)) {
            m_log.logError("Failed to fetch multiple summaries");
            // A refusal keeps the blocks fetched before it; a lost
            // connection leaves the set unread, which is no bundle.
            if (sessionGone(pmp.getPm())) {
                delete bundle;
                bundle = nullptr;
            }
            break;
        }
    }
    if (bundle) {
        LogContextExitor ctx(m_log, "processHeaders");
        orderAsAsked(summaries, &set);
        processHeaders(*bundle, summaries, pmp.getPm(), true, m_log);
    }
    pmp.consumeRemaining(m_log);
    logSuccessFailure(bundle != nullptr);
    m_log.leaveContext();
    return bundle;
}
