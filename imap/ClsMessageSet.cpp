#include "imap/ClsMessageSet.h"

#include "core/CritSecExitor.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/XString.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const char *skipBlanks(const char *p) {
    while (isBlank(*p)) ++p;
    return p;
}

// A run of decimal digits; false when there is none. Values beyond 32 bits
// wrap like the unsigned arithmetic they are read with and are then taken as
// signed, so an absurd digit run cannot run away.
bool readNumber(const char *&p, int32_t &value) {
    if (*p < '0' || *p > '9') return false;
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    value = static_cast<int32_t>(v);
    return true;
}

void appendRun(StringBuffer &out, int32_t runStart, int32_t runEnd, int32_t runLen) {
    if (out.getSize() != 0) out.appendChar(',');
    if (runLen > 1) {
        out.appendInt(runStart);
        out.appendChar(':');
    }
    out.appendInt(runEnd);
}

}  // namespace

ClsMessageSet::ClsMessageSet() : m_hasUids(true) {}

ClsMessageSet::~ClsMessageSet() {}

int32_t ClsMessageSet::get_Count() const {
    CritSecExitor lock(lockOf());
    return m_ids.getSize();
}

bool ClsMessageSet::get_HasUids() const {
    CritSecExitor lock(lockOf());
    return m_hasUids;
}

void ClsMessageSet::put_HasUids(bool v) {
    CritSecExitor lock(this);
    m_hasUids = v;
}

int32_t ClsMessageSet::GetId(int32_t index) const {
    CritSecExitor lock(lockOf());
    if (index < 0 || index >= m_ids.getSize()) return -1;
    return m_ids.elementAt(index);
}

void ClsMessageSet::InsertId(int32_t id) {
    CritSecExitor lock(this);
    if (m_ids.findInt(id) < 0) m_ids.append(id);
}

void ClsMessageSet::RemoveId(int32_t id) {
    CritSecExitor lock(this);
    for (int32_t i = m_ids.getSize() - 1; i >= 0; --i)
        if (m_ids.elementAt(i) == id) m_ids.removeAt(i);
}

bool ClsMessageSet::ContainsId(int32_t id) const {
    CritSecExitor lock(lockOf());
    return m_ids.findInt(id) >= 0;
}

bool ClsMessageSet::ToString(XString &out) const {
    CritSecExitor lock(lockOf());
    StringBuffer sb;
    for (int32_t i = 0; i < m_ids.getSize(); ++i) {
        if (i) sb.appendChar(',');
        sb.appendInt(m_ids.elementAt(i));
    }
    out.setFromUtf8Sb(sb);
    return true;
}

void ClsMessageSet::compactText(const ExtIntArray &ids, int32_t start, int32_t count, StringBuffer &out) {
    int32_t runStart = -1, runEnd = -1, runLen = 0;
    for (int32_t i = start; i < start + count; ++i) {
        int32_t id = ids.elementAt(i);
        if (runLen == 0) {
            runStart = runEnd = id;
            runLen = 1;
        } else if (runEnd != INT32_MAX && id == runEnd + 1) {
            runEnd = id;
            ++runLen;
        } else {
            appendRun(out, runStart, runEnd, runLen);
            runStart = runEnd = id;
            runLen = 1;
        }
    }
    appendRun(out, runStart, runEnd, runLen);
}

bool ClsMessageSet::ToCompactString(XString &out) const {
    CritSecExitor lock(lockOf());
    StringBuffer sb;
    compactText(m_ids, 0, m_ids.getSize(), sb);
    out.setFromUtf8Sb(sb);
    return true;
}

bool ClsMessageSet::parseCompact(const char *p, ExtIntArray &ids) {
    for (;;) {
        if (*p == 0) return true;
        p = skipBlanks(p);
        int32_t first = 0;
        if (!readNumber(p, first)) return true;
        p = skipBlanks(p);
        char c = *p;
        if (c == 0) {
            ids.append(first);
            return true;
        }
        ++p;
        if (c == ',') {
            ids.append(first);
            continue;
        }
        if (c != ':') return false;
        p = skipBlanks(p);
        int32_t last = 0;
        if (!readNumber(p, last)) return false;
        int64_t width = static_cast<int64_t>(last) - static_cast<int64_t>(first);
        if (width < 0 || width > kMaxRangeWidth) return false;
        for (int64_t v = first; v <= last; ++v) ids.append(static_cast<int32_t>(v));
        p = skipBlanks(p);
        if (*p == 0) return true;
        if (*p != ',') return false;
        ++p;
    }
}

bool ClsMessageSet::FromCompactString(XString &text) {
    CritSecExitor lock(this);
    ExtIntArray fresh;
    m_ids.copyFrom(fresh);
    return parseCompact(text.getAnsi(), m_ids);
}

void ClsMessageSet::getCompactSets(uint32_t n, ExtPtrArray &out) const {
    CritSecExitor lock(lockOf());
    int32_t total = m_ids.getSize();
    if (total == 0 || n == 0) return;
    int32_t chunk = n > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
    for (int32_t start = 0; start < total; start += chunk) {
        int32_t count = total - start < chunk ? total - start : chunk;
        StringBuffer *sb = StringBuffer::createNewSB();
        if (!sb) return;
        compactText(m_ids, start, count, *sb);
        if (!out.appendPtr(sb)) {
            delete sb;
            return;
        }
    }
}

bool ClsMessageSet::replaceIds(const ExtIntArray &ids, bool hasUids) {
    CritSecExitor lock(this);
    m_hasUids = hasUids;
    return m_ids.copyFrom(ids);
}
