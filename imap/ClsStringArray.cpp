#include "imap/ClsStringArray.h"

#include <cstring>
#include <new>

#include "core/CritSecExitor.h"
#include "core/HashMap.h"
#include "core/StringBuffer.h"
#include "core/VelbrinInt.h"
#include "core/XString.h"

namespace {
const uint32_t kDefaultBuckets = 499;
// Loading this many lines into an empty array sizes the index to the line count
// first, so the buckets stay short.
const uint32_t kBigLoad = 501;
}  // namespace

ClsStringArray::ClsStringArray()
    : useHashIndex(true), Unique(false), Trim(false), Crlf(true), m_index(nullptr), m_keepExact(false) {
    m_strings.setOwnsObjects(true);
    m_index = HashMap::createNewObject(kDefaultBuckets);
}

ClsStringArray::~ClsStringArray() {
    CritSecExitor lock(this);
    m_strings.removeAllObjects();
    deleteIndex();
}

void ClsStringArray::deleteIndex() {
    delete m_index;
    m_index = nullptr;
}

int32_t ClsStringArray::get_Count() {
    CritSecExitor lock(this);
    return m_strings.getSize();
}

void ClsStringArray::normalizeSb(StringBuffer &sb) const {
    if (m_keepExact) return;
    if (Trim) sb.trimWhitespace();
    if (Crlf)
        sb.toCRLF();  // every CR goes, every LF becomes CR LF
    else
        sb.toLF();
    sb.minimizeMemoryUsage();
}

bool ClsStringArray::ensureHashIndex() {
    CritSecExitor lock(this);
    if (!m_index) m_index = HashMap::createNewObject(kDefaultBuckets);
    return m_index != nullptr;
}

bool ClsStringArray::checkUnique(const StringBuffer &sb) {
    CritSecExitor lock(this);
    if (useHashIndex && !m_index && !ensureHashIndex()) useHashIndex = false;
    if (!useHashIndex) return false;
    VelbrinObject *found = m_index->hashLookupSb(sb);
    if (!found) {
        VelbrinInt *counter = VelbrinInt::createNewObject(1);
        if (counter) m_index->hashInsertSb(sb, counter);
        return false;
    }
    if (Unique) return true;
    static_cast<VelbrinInt *>(found)->value += 1;
    return false;
}

bool ClsStringArray::storeSb(StringBuffer *sb) {
    if (checkUnique(*sb)) {
        delete sb;
        return true;
    }
    if (!m_strings.appendPtr(sb)) {
        delete sb;
        return false;
    }
    return true;
}

bool ClsStringArray::appendN(const void *bytes, uint32_t length) {
    if (!bytes) return false;
    CritSecExitor lock(this);
    StringBuffer *sb = StringBuffer::createNewSB();
    if (!sb) return false;
    if (length && !sb->appendN(bytes, length)) {
        delete sb;
        return false;
    }
    if (length) normalizeSb(*sb);
    return storeSb(sb);
}

bool ClsStringArray::appendUtf8(const char *text) {
    if (!text) return false;
    return appendN(text, static_cast<uint32_t>(std::strlen(text)));
}

bool ClsStringArray::appendSb(StringBuffer *sb) {
    if (!sb) return false;
    CritSecExitor lock(this);
    normalizeSb(*sb);
    storeSb(sb);
    return true;
}

StringBuffer *ClsStringArray::getStringSb(int32_t index) {
    CritSecExitor lock(this);
    if (index < 0 || index >= m_strings.getSize()) return nullptr;
    return m_strings.sbAt(index);
}

bool ClsStringArray::GetString(int32_t index, XString &out) {
    CritSecExitor lock(this);
    enterContextBase("GetString");
    out.clear();
    StringBuffer *sb = getStringSb(index);
    bool ok = false;
    if (sb) {
        normalizeSb(*sb);
        out.appendUtf8Sb(*sb);
        ok = true;
    }
    m_log.leaveContext();
    return ok;
}

int32_t ClsStringArray::findString(const char *text, int32_t startIndex) {
    if (!text) return -1;
    CritSecExitor lock(this);
    int32_t n = m_strings.getSize();
    for (int32_t i = startIndex < 0 ? 0 : startIndex; i < n; ++i) {
        StringBuffer *sb = m_strings.sbAt(i);
        if (sb && sb->equals(text)) return i;
    }
    return -1;
}

bool ClsStringArray::Contains(XString &text) {
    CritSecExitor lock(this);
    enterContextBase("Contains");
    const char *s = text.getUtf8();
    bool found;
    if (m_index && m_index->hashContains(s))
        found = true;
    else if (useHashIndex)
        found = false;
    else
        found = findString(s, 0) >= 0;
    m_log.leaveContext();
    return found;
}

bool ClsStringArray::LoadFromText(XString &text) {
    CritSecExitor lock(this);
    enterContextBase("LoadFromText");
    StringBuffer copy;
    copy.appendSb(text.getUtf8Sb());
    copy.removeCharOccurrences('\r');
    if (copy.lastChar() == '\n') copy.shorten(1);

    // Lines are cut at every LF; empty lines are kept, an empty text has none.
    const char *p = copy.getString();
    uint32_t n = copy.getSize();
    if (n > 0) {
        uint32_t numLines = copy.countCharOccurrences('\n') + 1;
        if (m_strings.getSize() == 0 && numLines >= kBigLoad) {
            HashMap *bigger = HashMap::createNewObject(numLines + 32);
            if (bigger) {
                deleteIndex();
                m_index = bigger;
            }
        }
        uint32_t start = 0;
        while (start <= n) {
            const char *lf = static_cast<const char *>(std::memchr(p + start, '\n', n - start));
            uint32_t end = lf ? static_cast<uint32_t>(lf - p) : n;
            StringBuffer *line = StringBuffer::createNewSB();
            if (!line) break;
            line->appendN(p + start, end - start);
            if (Trim) line->trimWhitespace();
            appendSb(line);
            if (!lf) break;
            start = end + 1;
        }
    }
    m_log.leaveContext();
    return true;
}

void ClsStringArray::SplitAndAppend(XString &text, XString &boundary) {
    CritSecExitor lock(this);
    enterContextBase("SplitAndAppend");
    const StringBuffer &sep = boundary.getUtf8Sb();
    const StringBuffer &whole = text.getUtf8Sb();
    const char *p = whole.getString();
    uint32_t n = whole.getSize();
    uint32_t sepLen = sep.getSize();
    if (sepLen == 0) {
        if (n) appendN(p, n);
    } else {
        uint32_t i = 0;
        while (i < n) {
            const char *next = std::strstr(p + i, sep.getString());
            uint32_t end = next ? static_cast<uint32_t>(next - p) : n;
            if (end > i) appendN(p + i, end - i);  // empty pieces are skipped
            i = next ? end + sepLen : n;
        }
    }
    m_log.leaveContext();
}

void ClsStringArray::joinWith(const char *separator, XString &out) {
    CritSecExitor lock(this);
    out.clear();
    int32_t n = m_strings.getSize();
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0 && separator) out.appendAnsi(separator);
        StringBuffer *sb = m_strings.sbAt(i);
        if (sb) out.appendUtf8Sb(*sb);
    }
}

void ClsStringArray::clearContents() {
    CritSecExitor lock(this);
    m_strings.removeAllObjects();
    deleteIndex();
}
