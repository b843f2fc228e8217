// Response collection of the IMAP engine: single lines, complete responses
// (literal-aware, FETCH responses read by their grammar), and literals of a
// known byte count.
#include <cstring>

#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "imap/Imap.h"
#include "imap/ImapFetchResponse.h"
#include "net/SocketParams.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/ProgressMonitor.h"
#include "runtime/SystemInfo.h"

namespace {

const char kAbortText[] = "Aborted when getting response lines from IMAP server.";
const char kNoLineText[] = "Failed to get next response line from IMAP server.";

// Looks for a literal announcement ({n} or {n+}) at the end of a line that
// ends in CR LF. 0: none; 1: a count in `count`; -1: a brace holding a count
// that no literal can have (a sign, or more than 64 bits of digits).
int literalAtEnd(const StringBuffer &line, uint64_t &count) {
    uint32_t n = line.getSize();
    const char *s = line.getString();
    if (n < 5 || s[n - 1] != '\n' || s[n - 2] != '\r' || s[n - 3] != '}') return 0;
    int64_t i = static_cast<int64_t>(n) - 4;
    if (i >= 0 && s[i] == '+') --i;
    int64_t lastDigit = i;
    while (i >= 0 && s[i] >= '0' && s[i] <= '9') --i;
    bool negative = false;
    if (i >= 0 && s[i] == '-') {
        negative = true;
        --i;
    }
    if (i < 0 || s[i] != '{') return 0;
    if (lastDigit == i || (negative && lastDigit == i + 1)) return 0;  // no digits: not a literal
    if (negative) return -1;
    uint64_t v = 0;
    for (int64_t k = i + 1; k <= lastDigit; ++k) {
        if (v > (UINT64_MAX - 9) / 10) return -1;
        v = v * 10 + static_cast<uint64_t>(s[k] - '0');
    }
    count = v;
    return 1;
}

}  // namespace

bool Imap::holdsNul(const StringBuffer &line) {
    return line.getSize() != 0 && std::memchr(line.getString(), 0, line.getSize()) != nullptr;
}

bool Imap::skipResponseAfterNul(const StringBuffer &line, LogBase &log, ProgressMonitor *pm,
                                bool afterLiteral) {
    // The text readers stop at a NUL, so what stands after it (a literal's
    // count, an item) would be missed: the response is refused as a whole.
    // It is read on to its tagged line, literals by their counts, so the
    // next command finds the session in step.
    log.logError("IMAP response line holds a NUL byte; the response is not used.");
    log.logDataSbTrimmed("responseLine", line);
    sessionLogError("Response line with a NUL byte; response skipped.");
    StringBuffer tagSpace;
    tagSpace.appendN(m_tag, 4);
    tagSpace.appendChar(' ');
    StringBuffer current;
    current.appendN(line.getString(), line.getSize());
    bool continuation = afterLiteral;
    DataBuffer skipped;
    for (;;) {
        if (!continuation && current.beginsWith(tagSpace.getString())) return false;
        uint64_t count = 0;
        const int r = literalAtEnd(current, count);
        if (r < 0 || count > kMaxLiteralBytes) {
            log.logError("Invalid literal byte count in IMAP response.");
            closeQuietly();
            return false;
        }
        continuation = r > 0;
        // A literal is dropped piece by piece: the skip holds one piece.
        while (count > 0) {
            const uint32_t piece =
                count > kLiteralReadBytes ? kLiteralReadBytes : static_cast<uint32_t>(count);
            skipped.clear();
            if (!appendLiteral(piece, skipped, pm, log)) {
                closeQuietly();
                return false;
            }
            count -= piece;
        }
        if (pm && pm->get_Aborted()) {
            closeAfterAbort();
            return false;
        }
        if (!getImapResponseLine(current, log, pm)) return false;
        sessionLogAppend(current.getString());
    }
}

// Lines are cut straight out of the connection's receive buffer, and the
// socket's bytes are received into it: a line costs one copy (into `line`)
// and the move of what is left behind it, never a buffer of its own.
bool Imap::readLineRaw(StringBuffer &line, SocketParams &sp, LogBase &log) {
    line.clear();
    DataBuffer &pending = *m_connection.getReceiveBuffer();
    uint32_t scanFrom = 0;
    for (;;) {
        const uint8_t *d = pending.getData();
        const uint32_t size = pending.getSize();
        // Only the bytes not yet searched are searched, so long lines cost
        // linear time. A line ends at its first LF; some servers end a line
        // with a bare LF, which is read as the CR LF every reader expects.
        const void *lf = scanFrom < size ? std::memchr(d + scanFrom, '\n', size - scanFrom) : nullptr;
        if (lf) {
            const uint32_t at = static_cast<uint32_t>(static_cast<const uint8_t *>(lf) - d);
            const bool bare = at == 0 || d[at - 1] != '\r';
            if (!line.appendN(d, bare ? at : at + 1) || (bare && !line.append("\r\n"))) {
                log.logError("Failed to allocate memory for IMAP response line.");
                sp.fatalError = true;
                return false;
            }
            pending.removeHead(at + 1);
            return true;
        }
        if (size > kMaxLineBytes) {
            log.logError("IMAP response line too long.");
            log.logDataUint32("maxLineBytes", kMaxLineBytes);
            sp.fatalError = true;
            pending.clearWithDeallocate();
            return false;
        }
        scanFrom = size;
        if (!m_connection.receiveBytes(pending, kLineReadBytes, m_connection.getIdleTimeoutMs(), sp, log) ||
            sp.hasAnyError()) {
            if (!sp.hasAnyError()) sp.fatalError = true;
            // The stream is out of step: a partial line is of no use.
            pending.clear();
            return false;
        }
    }
}

bool Imap::getImapResponseLine(StringBuffer &line, LogBase &log, ProgressMonitor *pm) {
    SocketParams sp(pm);
    bool ok = readLineRaw(line, sp, log);
    if (sp.hasAnyError()) {
        sp.logSocketResults("getImapResponseLine", log);
        ok = false;
    }
    if (!ok) {
        line.clear();
        // An abort inside the socket's wait ends the read like any other
        // failed read: the quiet close.
        sessionLogError("Failed to get command response on socket");
        closeQuietly();
        return false;
    }
    // A line holds CR LF only at its end, so a doubled CR can stand only
    // there: the common line, which ends in one CR LF, needs no search.
    const uint32_t n = line.getSize();
    if (n >= 3 && line.getString()[n - 3] == '\r') {
        while (line.replaceAllOccurrences("\r\r\n", "\r\n") > 0) {
        }
    }
    return true;
}

// Reads the literals that the last line of `text` announces, each followed
// by the rest of its response line, and appends all of it to `text`: literal
// data never starts or ends a response, whatever its bytes look like.
bool Imap::readLiteralsInto(StringBuffer &text, LogBase &log, ProgressMonitor *pm) {
    // Only the line last read announces a literal: a literal's data that ends
    // in "{n}", followed by an empty rest of line, is data.
    StringBuffer rest;
    const StringBuffer *last = &text;
    for (;;) {
        uint64_t count = 0;
        int r = literalAtEnd(*last, count);
        if (r == 0) return true;
        if (r < 0 || count > kMaxLiteralBytes) {
            log.logError(r < 0 ? "Invalid literal byte count in IMAP response." : "IMAP literal too large.");
            sessionLogError("Invalid literal byte count in IMAP response.");
            closeQuietly();
            return false;
        }
        DataBuffer data;
        if (!receiveLiteral(count, data, pm, log)) {
            sessionLogError("Failed to receive literal in IMAP response.");
            closeQuietly();
            return false;
        }
        if (!text.appendN(data.getData(), data.getSize())) {
            log.logError("Failed to allocate memory for IMAP response bytes.");
            closeQuietly();
            return false;
        }
        sessionLogAppendN(reinterpret_cast<const char *>(data.getData()), data.getSize());
        if (!getImapResponseLine(rest, log, pm)) return false;
        if (holdsNul(rest)) return skipResponseAfterNul(rest, log, pm, true);
        sessionLogAppend(rest.getString());
        if (!text.appendSb(rest)) {
            log.logError("Failed to allocate memory for IMAP response bytes.");
            closeQuietly();
            return false;
        }
        last = &rest;
    }
}

// The source of a FETCH response that the collector keeps as one entry: the
// lines and literals the grammar asks for are read from the connection and
// appended to the entry exactly as they came, literals by their counts, so
// that neither a literal's bytes nor a quoted string's lines are ever taken
// for responses of their own.
class Imap::EntryCursor : public ImapFetchResponse::LineCursor {
public:
    EntryCursor(Imap &imap, const char *tagSpace, StringBuffer &entry, ProgressMonitor *pm)
        : LineCursor(tagSpace), m_imap(imap), m_entry(entry), m_pm(pm) {
        p = entry.getString();
        end = p + entry.getSize();
    }
    bool nulSeen() const { return m_nul; }

private:
    // The parse only finds where the response ends (its items are read
    // from the entry later), so a literal's bytes go into the entry alone,
    // not into the parsed item as well.
    bool receive(uint32_t n, DataBuffer &, LogBase &log) override {
        DataBuffer data;
        if (!m_imap.receiveLiteral(n, data, m_pm, log)) {
            m_imap.sessionLogError("Failed to receive literal in IMAP response.");
            return fail();
        }
        if (!m_entry.appendN(data.getData(), data.getSize())) {
            log.logError("Failed to allocate memory for IMAP response bytes.");
            return fail();
        }
        m_imap.sessionLogAppendN(reinterpret_cast<const char *>(data.getData()), data.getSize());
        return true;
    }
    void closeForBadCount() override {
        m_imap.sessionLogError("Invalid literal byte count in IMAP response.");
        m_imap.closeQuietly();
    }
    bool fail() {
        m_imap.closeQuietly();
        m_lost = true;
        return false;
    }
    bool readLine(LogBase &log) override {
        if (!m_imap.getImapResponseLine(m_line, log, m_pm)) {
            m_lost = true;
            return false;
        }
        if (holdsNul(m_line)) {
            m_nul = true;
            return false;
        }
        return true;
    }
    // The line joins the entry as it came.
    bool taken(LogBase &log) override {
        m_imap.sessionLogAppend(m_line.getString());
        const uint32_t at = m_entry.getSize();
        if (!m_entry.appendSb(m_line)) {
            log.logError("Failed to allocate memory for IMAP response bytes.");
            return fail();
        }
        p = m_entry.getString() + at;
        end = m_entry.getString() + m_entry.getSize();
        return true;
    }
    Imap &m_imap;
    StringBuffer &m_entry;
    ProgressMonitor *m_pm;
    bool m_nul = false;
};

bool Imap::readFetchEntry(const char *tagSpace, StringBuffer &entry, StringBuffer &pendingTagged,
                          LogBase &log, ProgressMonitor *pm) {
    EntryCursor c(*this, tagSpace, entry, pm);
    ImapFetchResponse r;
    if (r.parse(c, log)) return true;
    // A response that breaks the grammar is kept as it came; what it
    // announces last is read by its count, as for any other response.
    if (c.lost()) return false;
    if (c.nulSeen()) return skipResponseAfterNul(c.line(), log, pm, true);
    if (c.taggedLineRead()) {
        pendingTagged.setFromSb(c.line());
        return true;
    }
    return readLiteralsInto(entry, log, pm);
}

bool Imap::collect(const char *tag, ExtPtrArray &lines, bool join, LogBase &log, ProgressMonitor *pm) {
    LogContextExitor ctx(log, join ? "getCompleteResponse2" : "getCompleteResponse");
    StringBuffer tagSpace(tag ? tag : "");
    tagSpace.appendChar(' ');
    sessionLogResponseHeader();
    StringBuffer *current = nullptr;
    StringBuffer pendingTagged;  // a tagged line read inside a response that broke the grammar
    for (;;) {
        if (pm && pm->get_Aborted()) {
            log.logError(kAbortText);
            sessionLogError(kAbortText);
            closeAfterAbort();
            return false;
        }
        StringBuffer line;
        if (pendingTagged.getSize() > 0) {
            line.takeSb(pendingTagged);
        } else if (!getImapResponseLine(line, log, pm)) {
            log.logError(kNoLineText);
            sessionLogError(kNoLineText);
            return false;
        }
        if (holdsNul(line)) return skipResponseAfterNul(line, log, pm);
        const bool tagged = line.beginsWith(tagSpace.getString());
        const bool untagged = line.charAt(0) == '*';
        if (!join || untagged || tagged) {
            recordResponseLine(line, log, pm);
        } else {
            sessionLogAppend(line.getString());
        }
        if (untagged) noteUntagged(line, log);
        uint32_t seq = 0;
        if (untagged &&
            ImapFetchResponse::isFetchHead(line.getString(), line.getString() + line.getSize(), seq)) {
            // A FETCH response is read by its grammar to its end.
            if (!readFetchEntry(tagSpace.getString(), line, pendingTagged, log, pm)) return false;
        } else if (!tagged && !readLiteralsInto(line, log, pm)) {
            return false;
        }

        if (join && !untagged && !tagged && current) {
            if (!current->appendSb(line)) return false;
            continue;
        }
        StringBuffer *entry = StringBuffer::createNewSB();
        if (!entry) return false;
        if (!entry->appendN(line.getString(), line.getSize()) || !lines.appendPtr(entry)) {
            delete entry;
            return false;
        }
        if (tagged) return true;
        if (join) current = entry;
    }
}

// "* n EXISTS" and "* n EXPUNGE" may come with the answer to any command;
// the live message count follows them, so ranges are cut at the mailbox's
// size as it is now, not as it was at SELECT (the NumMessages property stays
// the count of the SELECT).
void Imap::noteMailboxSize(const StringBuffer &line, LogBase &log) {
    uint32_t v = 0;
    bool inRange = false;
    switch (readSizeLine(line, v, inRange)) {
        case SizeLine::Exists:
            if (inRange)
                m_liveMessages = v;
            else
                logCountOutOfRange(line, log);
            break;
        case SizeLine::Expunge:
            if (m_liveMessages > 0) --m_liveMessages;
            ++m_expunges;
            break;
        case SizeLine::None:
            break;
    }
}

Imap::SizeLine Imap::readSizeLine(const StringBuffer &line, uint32_t &n, bool &inRange) {
    n = 0;
    inRange = false;
    if (line.charAt(0) != '*') return SizeLine::None;
    const char *p = line.getString() + 1;
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return SizeLine::None;
    uint32_t v = 0;
    const bool fits = readMessageCount(p, v);
    if (*p != ' ') return SizeLine::None;
    ++p;
    SizeLine kind = SizeLine::None;
    if (std::strncmp(p, "EXISTS\r\n", 8) == 0)
        kind = SizeLine::Exists;
    else if (std::strncmp(p, "EXPUNGE\r\n", 9) == 0)
        kind = SizeLine::Expunge;
    if (kind != SizeLine::None && fits) {
        n = v;
        inRange = true;
    }
    return kind;
}

void Imap::noteUntagged(const StringBuffer &line, LogBase &log) {
    noteMailboxSize(line, log);
    bool loginDisabled = false;
    // A new announcement replaces the last one whole: a capability list is
    // always complete.
    if (announcedCapabilities(line, loginDisabled)) m_loginDisabled = loginDisabled;
}

namespace {

// The word at p matches `word` (ASCII case-insensitive) and is followed by
// `next`; p then points past both.
bool takeWord(const char *&p, const char *word, char next) {
    const char *q = p;
    for (; *word; ++word, ++q)
        if ((*q >= 'a' && *q <= 'z' ? *q - 32 : *q) != *word) return false;
    if (*q != next) return false;
    p = q + 1;
    return true;
}

}  // namespace

bool Imap::announcedCapabilities(const StringBuffer &line, bool &loginDisabled) {
    loginDisabled = false;
    const char *p = line.getString();
    if (!takeWord(p, "*", ' ')) return false;
    char end = '\r';  // capability-data runs to the line end
    if (!takeWord(p, "CAPABILITY", ' ')) {
        // resp-cond-state, resp-cond-auth or resp-cond-bye with a
        // CAPABILITY response code, which runs to its ']'.
        if (!takeWord(p, "OK", ' ') && !takeWord(p, "NO", ' ') && !takeWord(p, "BAD", ' ') &&
            !takeWord(p, "PREAUTH", ' ') && !takeWord(p, "BYE", ' '))
            return false;
        if (!takeWord(p, "[CAPABILITY", ' ')) return false;
        end = ']';
    }
    const char *stop = std::strchr(p, end);
    if (!stop && end == ']') return false;
    if (!stop) stop = p + std::strlen(p);
    // capability = atom: the names are separated by spaces.
    while (p < stop) {
        const char *q = p;
        while (q < stop && *q != ' ' && *q != '\n') ++q;
        if (q - p == 13) {
            StringBuffer name;
            name.appendN(p, 13);
            if (name.equalsIgnoreCase("LOGINDISABLED")) loginDisabled = true;
        }
        p = q + 1;
    }
    return true;
}

bool Imap::getCompleteResponse(const char *tag, ExtPtrArray &lines, LogBase &log, ProgressMonitor *pm) {
    return collect(tag, lines, false, log, pm);
}

bool Imap::getCompleteResponse2(const char *tag, ExtPtrArray &lines, LogBase &log, ProgressMonitor *pm) {
    return collect(tag, lines, true, log, pm);
}

bool Imap::getPartialResponse(const char *tagSpace, const char *stopText, StringBuffer &accumulated,
                              bool &finalLineReached, bool &statusOk, ProgressMonitor *pm, LogBase &log) {
    LogContextExitor ctx(log, "getPartialResponse");
    finalLineReached = false;
    statusOk = false;
    if (!tagSpace) return false;
    const bool verbose = log.verbose;
    if (verbose && stopText) log.logData("stopString", stopText);
    StringBuffer line;
    for (uint32_t count = 0;; ++count) {
        if (pm && pm->get_Aborted()) {
            log.logError(kAbortText);
            sessionLogError(kAbortText);
            closeAfterAbort();
            return false;
        }
        if (!getImapResponseLine(line, log, pm)) {
            log.logError(kNoLineText);
            sessionLogError(kNoLineText);
            return false;
        }
        if (holdsNul(line)) return skipResponseAfterNul(line, log, pm);
        if (verbose) log.logDataSb("sbLine", line);
        if (line.charAt(0) == '*') {
            sessionLogAppend(line.getString());
            noteUntagged(line, log);
            accumulated.appendSb(line);
            if (pm) pm->progressInfo("ImapCmdResp", line.getString());
            if (verbose) log.logDataSbTrimmed("ImapCmdResp", line);
            if (stopText && line.containsSubstring(stopText)) {
                if (verbose) log.logInfo("Found stop string.");
                return true;
            }
            continue;
        }
        if (line.beginsWith(tagSpace)) {
            finalLineReached = true;
            if (verbose) log.logInfo("Received complete response to final tag line.");
            break;
        }
        if (count == 0) {
            if (verbose) log.logDataSb("taggedResponse", line);
            continue;
        }
        return true;
    }
    recordResponseLine(line, log, pm);
    accumulated.appendSb(line);
    const char *p = line.getString() + std::strlen(tagSpace);
    if (line.getSize() < std::strlen(tagSpace)) return false;
    while (*p == ' ') ++p;
    if (p[0] == 'O' && p[1] == 'K') {
        statusOk = true;
        return true;
    }
    return false;
}

bool Imap::startLiteral(uint64_t n, DataBuffer &out, LogBase &log) {
    out.clear();
    if (n > kMaxLiteralBytes) {
        log.logError("IMAP literal too large.");
        log.logDataInt64("literalSize", static_cast<int64_t>(n));
        return false;
    }
    const uint32_t want = static_cast<uint32_t>(n);
    // The whole buffer is reserved at once only for sizes that are cheap to
    // hold; a larger announced size grows the buffer as the bytes arrive, so
    // a count alone cannot make the engine reserve a gigabyte.
    const uint32_t kReserveAtOnce = 64u * 1024u * 1024u;
    if (!out.ensureBuffer((want <= kReserveAtOnce ? want : kReserveAtOnce) + 2048)) {
        log.logError("Failed to allocate memory for IMAP response bytes.");
        return false;
    }
    return true;
}

bool Imap::receiveLiteral(uint64_t n, DataBuffer &out, ProgressMonitor *pm, LogBase &log) {
    return startLiteral(n, out, log) && appendLiteral(static_cast<uint32_t>(n), out, pm, log);
}

bool Imap::appendLiteral(uint32_t n, DataBuffer &out, ProgressMonitor *pm, LogBase &log) {
    const uint64_t target64 = static_cast<uint64_t>(out.getSize()) + n;
    if (target64 > 0xFFFFFFFFull) {
        log.logError("IMAP literal too large.");
        return false;
    }
    const uint32_t target = static_cast<uint32_t>(target64);
    SocketParams sp(pm);
    const uint32_t start = log.verbose ? getTickCount() : 0;
    // Bytes already received serve first; only what the literal needs is
    // taken, the rest stays for the lines after it.
    DataBuffer &pending = *m_connection.getReceiveBuffer();
    uint32_t fromPending = pending.getSize() < n ? pending.getSize() : n;
    if (fromPending) {
        if (!out.append(pending.getData(), fromPending)) {
            log.logError("Failed to allocate memory for IMAP response bytes.");
            return false;
        }
        pending.removeHead(fromPending);
    }
    while (out.getSize() < target) {
        sp.initFlags();
        // Each receive asks for the rest of the literal, or for the room the
        // buffer already has when that is more, so that the end of the
        // response usually arrives with the last piece; never more than one
        // piece's worth.
        uint32_t ask = target - out.getSize();
        uint32_t spare = out.getAllocSize() - out.getSize();
        if (spare > ask) ask = spare;
        if (ask > kLiteralReadBytes) ask = kLiteralReadBytes;
        bool ok = m_connection.receiveBytes(out, ask, m_connection.getIdleTimeoutMs(), sp, log);
        if (sp.hasAnyError()) sp.logSocketResults("imapGetNBYtes", log);
        if (!ok || sp.hasAnyError()) {
            log.logError("Failed while receiving IMAP response bytes.");
            return false;
        }
    }
    if (log.verbose) log.logDataElapsedMs("receiveImapBytes", start);
    if (out.getSize() > target) {
        // The receive buffer was emptied before the first receive, so what
        // came after the literal is all it holds.
        m_connection.addToRcvBuffer(out.getData() + target, out.getSize() - target);
        out.shorten(out.getSize() - target);
    }
    return true;
}
