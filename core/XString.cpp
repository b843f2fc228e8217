/*
 * Keeps one text in up to three forms, wide (UTF-16 or UTF-32 in a single buffer), ANSI and UTF-8,
 * each with a flag saying whether it is current. Getters build the requested form from a current
 * one and keep it, so they may modify the object; edits change one form and mark the others stale.
 * A form's bytes must not be read as the text while its flag is off. The wide buffer counts its
 * terminator, 2 or 4 bytes, in its size, so that is subtracted before converting or counting. A
 * byte-string operation built on the type closes the code.
 */
#include "core/XString.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "charset/EncodingConvert.h"
#include "charset/_vlCharset.h"
#include "core/RawText.h"
#include "platform/CodePages.h"
#include "runtime/LogNull.h"

// The wchar_t functions pick UTF-32 or UTF-16 by this size alone and cast the pointer, so a third
// size would have no matching branch.
static_assert(sizeof(wchar_t) == 4 || sizeof(wchar_t) == 2, "wchar_t must be UTF-16 or UTF-32");

namespace {

const uint32_t kCpUtf8 = 65001;
const uint64_t kMaxU32 = 0xFFFFFFFFull;

uint32_t ansiCp() {
    return plat::ansiCodePage();
}

// Buffer estimates are computed in 64 bits and cut here, because a product such as 4 * n would
// wrap in 32 bits and reserve far too little.
uint32_t clampU32(uint64_t v) {
    return v > kMaxU32 ? (uint32_t)kMaxU32 : (uint32_t)v;
}

// Every conversion runs on a fresh converter with a discarding log and
// appends to `out`.
bool convertBytes(uint32_t from, uint32_t to, const void *p, uint32_t n, DataBuffer &out) {
    EncodingConvert conv;
    LogNull log;
    return conv.EncConvert(from, to, static_cast<const uint8_t *>(p), n, out, log);
}

bool hasUtf8Mark(const char *p, uint32_t n) {
    return n >= 3 && (uint8_t)p[0] == 0xEF && (uint8_t)p[1] == 0xBB && (uint8_t)p[2] == 0xBF;
}

// A NUL-terminated UTF-8 text without its leading mark.
const char *skipUtf8Mark(const char *s) {
    // The tests run left to right and stop at the first mismatch, so a text shorter than three
    // bytes is never read beyond its terminator.
    if ((uint8_t)s[0] == 0xEF && (uint8_t)s[1] == 0xBB && (uint8_t)s[2] == 0xBF) return s + 3;
    return s;
}

// A first unit stored as FF FE or FE FF (00 00 FE FF or FF FE 00 00).
bool isWideMark(char16_t u) {
    return u == 0xFEFF || u == 0xFFFE;
}
bool isWideMark(char32_t u) {
    return u == 0x0000FEFF || u == 0xFFFE0000;
}

// Hands the converted bytes to a byte string without copying: a zero byte is
// appended and the string adopts the block as its text.
void adoptInto(StringBuffer &sb, DataBuffer &tmp) {
    if (tmp.appendChar(0)) {
        // A lone terminator is left in tmp and gives the empty text.
        sb.takeDataBuffer(tmp);
        return;
    }
    // Without room for the terminator the block cannot be adopted, so the bytes are copied
    // instead.
    sb.clear();
    sb.appendN(tmp.getData(), tmp.getSize());
}

// Returned by the wide getters when no wide form could be built, so that callers get an empty text
// rather than null.
const char16_t kNoUnits16[1] = {0};
const char32_t kNoUnits32[1] = {0};

}  // namespace

// A new text is empty. Two empty byte strings already represent that, so both narrow forms start
// valid; the wide form does not, because a valid one must contain its terminator.
XString::XString() : m_wideValid(false), m_ansiValid(true), m_utf8Valid(true), m_wideIsUtf16(true) {}

XString::~XString() {}

XString *XString::createNew() {
    return new (std::nothrow) XString();
}

// The wide buffer holds units in the host's own byte order, so the code page has to follow the
// host too.
uint32_t XString::utf16CodePage() {
    return isLittleEndian() ? 1200 : 1201;
}

uint32_t XString::utf32CodePage() {
    return isLittleEndian() ? 65005 : 65006;
}

// Describes the empty text, so it belongs after all three buffers have been emptied; otherwise old
// bytes would be declared valid.
void XString::resetFlags() {
    m_wideValid = false;
    m_ansiValid = true;
    m_utf8Valid = true;
    m_wideIsUtf16 = true;
}

// Changes the flags only. The stale buffers keep their old bytes until they are rebuilt or
// cleared, which is why readers must look at the flag first.
void XString::onlyValid(bool wide, bool ansi, bool utf8) {
    m_wideValid = wide;
    m_ansiValid = ansi;
    m_utf8Valid = utf8;
}

// --- Construction and clearing -----------------------------------------------

void XString::clear() {
    m_wide.clear();
    m_ansi.clear();
    m_utf8.clear();
    resetFlags();
}

void XString::clearAndFree() {
    m_wide.clearWithDeallocate();
    m_ansi.clearAndFree();
    m_utf8.clearAndFree();
    resetFlags();
}

void XString::secureClear() {
    m_ansi.secureClear();
    m_utf8.secureClear();
    // The whole wide block, not only the bytes in use: a shortened or
    // rebuilt form may have left parts of the text beyond the size.
    m_wide.setDataSize(m_wide.getAllocSize());
    m_wide.secureClear();
    resetFlags();
}

// --- Setters -------------------------------------------------------------------

void XString::narrowSetDone(bool ansi) {
    if (ansi) {
        m_ansi.minimizeMemoryUsage();
        m_utf8.clear();
    } else {
        m_utf8.minimizeMemoryUsage();
        m_ansi.clear();
    }
    m_wide.clearWithDeallocate();
    m_wideIsUtf16 = true;
    onlyValid(false, ansi, !ansi);
}

void XString::setUtf8Bytes(const char *p, uint32_t n) {
    // The bytes may lie in our own UTF-8 form: copy them out first.
    uintptr_t own = reinterpret_cast<uintptr_t>(m_utf8.getString());
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    // Compared as integers because ordering pointers into unrelated blocks is not defined by the
    // language. The upper bound is inclusive, so a pointer to the terminator, as left by skipping
    // the mark of a text that is nothing but a mark, still counts as our own.
    if (at >= own && at <= own + m_utf8.getSize()) {
        StringBuffer copy;
        copy.appendN(p, n);
        m_utf8.takeSb(copy);
        return;
    }
    m_utf8.clear();
    m_utf8.appendN(p, n);
}

void XString::setFromAnsi(const char *s) {
    if (s == nullptr || *s == 0) {
        clear();
        return;
    }
    m_ansi.setString(s);
    narrowSetDone(true);
}

void XString::setFromUtf8(const char *s) {
    if (s == nullptr || *s == 0) {
        clear();
        return;
    }
    s = skipUtf8Mark(s);
    if (*s == 0) {
        clear();
        return;
    }
    m_utf8.setString(s);
    narrowSetDone(false);
}

void XString::setFromUtf8Sb(const StringBuffer &sb) {
    const char *p = sb.getString();
    uint32_t n = sb.getSize();
    if (hasUtf8Mark(p, n)) {
        p += 3;
        n -= 3;
    }
    // If sb is our own UTF-8 string and has no mark, the bytes are already in place and nothing
    // needs copying. With a mark, p lies three bytes inside it and setUtf8Bytes goes through its
    // temporary copy.
    if (&sb != &m_utf8 || p != sb.getString()) setUtf8Bytes(p, n);
    narrowSetDone(false);
}

void XString::setFromUtf8N(const char *p, uint32_t n) {
    // A zero first byte means the empty text whatever n says; zero bytes further on are not looked
    // for.
    if (p == nullptr || n == 0 || p[0] == 0) {
        clear();
        return;
    }
    if (hasUtf8Mark(p, n)) {
        p += 3;
        n -= 3;
    }
    setUtf8Bytes(p, n);
    narrowSetDone(false);
}

void XString::takeUtf8Sb(StringBuffer &sb) {
    if (&sb == &m_utf8) {
        setFromUtf8Sb(sb);
        return;
    }
    // An adopted block would keep the mark at its front, so a marked text is copied from its
    // fourth byte and sb emptied; an unmarked one is handed over with takeSb.
    if (hasUtf8Mark(sb.getString(), sb.getSize())) {
        setUtf8Bytes(sb.getString() + 3, sb.getSize() - 3);
        sb.clear();
    } else {
        m_utf8.takeSb(sb);
    }
    m_ansi.clear();
    m_wide.clearWithDeallocate();
    m_wideIsUtf16 = true;
    onlyValid(false, false, true);
}

void XString::takeAnsiDb(DataBuffer &db) {
    if (&db == &m_wide) {
        // Our own wide buffer holds no ANSI text; nothing sensible to adopt.
        return;
    }
    // No terminator is added here, whereas adoptInto appends a zero byte before the same call, so
    // the caller must supply it in db.
    m_ansi.takeDataBuffer(db);
    m_utf8.clear();
    m_wide.clearWithDeallocate();
    m_wideIsUtf16 = true;
    onlyValid(false, true, false);
}

void XString::setFromUtf16(const char16_t *p) {
    // The old text goes first, so p must not point into this object. Null or empty input leaves
    // the cleared state, with both narrow forms valid and empty.
    clear();
    if (p != nullptr) appendUtf16(p);
}

void XString::setFromUtf16N(const char16_t *p, uint32_t n) {
    clear();
    if (p != nullptr && n > 0) appendUtf16N(p, n);
}

void XString::setFromUtf32(const char32_t *p) {
    clear();
    if (p != nullptr) appendUtf32(p);
}

void XString::setFromWideStr(const wchar_t *p) {
    if (sizeof(wchar_t) == 4)
        setFromUtf32(reinterpret_cast<const char32_t *>(p));
    else
        setFromUtf16(reinterpret_cast<const char16_t *>(p));
}

void XString::copyFromX(const XString &other) {
    if (&other == this) return;
    // All three buffers are copied along with their flags, stale ones included; nothing is
    // converted, and the flags keep stale bytes from being used.
    m_wideValid = other.m_wideValid;
    m_ansiValid = other.m_ansiValid;
    m_utf8Valid = other.m_utf8Valid;
    m_wideIsUtf16 = other.m_wideIsUtf16;
    m_wide.clear();
    // An exact block: the copy of a short text should not take the buffer's
    // 20,000-byte first step.
    m_wide.ensureBuffer(other.m_wide.getSize());
    m_wide.appendDb(other.m_wide);
    m_ansi.setFromSb(other.m_ansi);
    m_utf8.setFromSb(other.m_utf8);
}

// --- Building the forms ----------------------------------------------------------

void XString::buildUtf8() {
    if (m_utf8Valid) return;
    if (m_ansiValid) {
        uint32_t n = m_ansi.getSize();
        DataBuffer tmp;
        // ANSI bytes above 0x7F grow in UTF-8, so a sixteenth is added as headroom: 1600 bytes
        // reserve 1704. It is a starting size, not a limit on the output.
        tmp.ensureBuffer(clampU32((uint64_t)n + n / 16 + 4));
        convertBytes(ansiCp(), kCpUtf8, m_ansi.getString(), n, tmp);
        adoptInto(m_utf8, tmp);
        m_utf8Valid = true;
        return;
    }
    if (m_wideValid) {
        uint32_t term = m_wideIsUtf16 ? 2 : 4;
        uint32_t size = m_wide.getSize();
        // True only when at least one whole unit precedes the terminator. In UTF-16 a size of 2 is
        // the empty text, while 4 is one unit and leaves n = 2.
        if (size > term + 1) {
            uint32_t n = size - term;
            // Up to three UTF-8 bytes per UTF-16 unit, and per UTF-32 unit
            // at most four: a bound of 3/2 of the UTF-16 bytes fits both.
            DataBuffer tmp;
            // 100 UTF-16 units are 200 bytes and reserve 304, enough for three bytes each plus 4.
            tmp.ensureBuffer(clampU32((uint64_t)n * 3 / 2 + 4));
            convertBytes(m_wideIsUtf16 ? utf16CodePage() : utf32CodePage(), kCpUtf8, m_wide.getData(), n,
                         tmp);
            adoptInto(m_utf8, tmp);
        } else {
            m_utf8.clear();
        }
        m_utf8Valid = true;
        m_utf8.minimizeMemoryUsage();
        return;
    }
    clear();
}

// Prefers UTF-8 over the wide form. Unlike buildUtf8 it takes the validity flag from the
// conversion's result, since the ANSI page may be unable to express the text; ensureAnsi reports
// that flag.
void XString::buildAnsi() {
    if (m_ansiValid) return;
    if (m_utf8Valid) {
        uint32_t n = m_utf8.getSize();
        DataBuffer tmp;
        tmp.ensureBuffer(clampU32((uint64_t)n + 4));
        bool ok = convertBytes(kCpUtf8, ansiCp(), m_utf8.getString(), n, tmp);
        adoptInto(m_ansi, tmp);
        // A failed conversion leaves its output in the form but not valid,
        // so the next request converts again.
        m_ansiValid = ok;
        return;
    }
    if (m_wideValid) {
        uint32_t term = m_wideIsUtf16 ? 2 : 4;
        uint32_t size = m_wide.getSize();
        if (size > term + 1) {
            uint32_t n = size - term;
            DataBuffer tmp;
            tmp.ensureBuffer(clampU32((uint64_t)n * 3 / 2 + 4));
            bool ok = convertBytes(m_wideIsUtf16 ? utf16CodePage() : utf32CodePage(), ansiCp(),
                                   m_wide.getData(), n, tmp);
            m_ansiValid = ok;
            m_ansi.clear();
            m_ansi.appendN(tmp.getData(), tmp.getSize());
            m_ansi.minimizeMemoryUsage();
        } else {
            // Only the terminator: no conversion runs and the flag keeps its
            // value, so ensureAnsi reports false for an empty wide text.
            m_ansi.clear();
        }
    }
}

// Makes m_wide hold the requested width, terminator included. Only one width exists at a time, so
// asking for the other one replaces it, and alternating between getUtf16 and getUtf32 converts on
// each switch. The narrow forms and their flags stay as they are.
void XString::buildWide(bool utf16) {
    if (m_wideValid && m_wideIsUtf16 == utf16) return;
    uint32_t target = utf16 ? utf16CodePage() : utf32CodePage();
    uint32_t termBytes = utf16 ? 2 : 4;
    if (m_wideValid) {
        // The other wide encoding: convert without its terminator.
        uint32_t oldTerm = utf16 ? 4 : 2;
        uint32_t size = m_wide.getSize();
        uint32_t n = size >= oldTerm ? size - oldTerm : 0;
        DataBuffer tmp;
        // UTF-32 to UTF-16 never grows; UTF-16 to UTF-32 at most doubles.
        tmp.ensureBuffer(clampU32((utf16 ? (uint64_t)n : (uint64_t)n * 2) + termBytes));
        convertBytes(utf16 ? utf32CodePage() : utf16CodePage(), target, m_wide.getData(), n, tmp);
        // The output had to go to tmp, because m_wide was the input of the conversion until here.
        m_wide.moveFrom(tmp);
    } else if (m_utf8Valid || m_ansiValid) {
        // UTF-8 goes first because it can carry characters that the ANSI page may lack.
        const StringBuffer &src = m_utf8Valid ? m_utf8 : m_ansi;
        uint32_t from = m_utf8Valid ? kCpUtf8 : ansiCp();
        uint32_t n = src.getSize();
        m_wide.clear();
        // A byte gives at most one unit; reserving that keeps small texts in
        // small blocks instead of the buffer's 20,000-byte first step.
        m_wide.ensureBuffer(clampU32((uint64_t)n * (utf16 ? 2 : 4) + termBytes));
        convertBytes(from, target, src.getString(), n, m_wide);
    } else {
        clear();
        return;
    }
    // The converter is given the text without a terminator, so one is added here and counted in
    // the size: "abc" in UTF-16 takes 8 bytes.
    m_wide.appendCharN(0, termBytes);
    m_wideValid = true;
    m_wideIsUtf16 = utf16;
}

void XString::buildUtf16() {
    buildWide(true);
}

void XString::buildUtf32() {
    buildWide(false);
}

// --- Getters ---------------------------------------------------------------------

const char *XString::getUtf8() {
    buildUtf8();
    return m_utf8.getString();
}

const char *XString::getAnsi() {
    buildAnsi();
    return m_ansi.getString();
}

bool XString::ensureAnsi() {
    if (m_ansiValid) return true;
    // Called for its effect on the flag; the returned pointer says nothing about whether the
    // conversion succeeded.
    getAnsi();
    return m_ansiValid;
}

const char16_t *XString::getUtf16() {
    buildUtf16();
    // buildWide leaves the wide form invalid when it had no source and cleared the text.
    if (!m_wideValid || m_wide.getSize() < 2) return kNoUnits16;
    return reinterpret_cast<const char16_t *>(m_wide.getData());
}

const char32_t *XString::getUtf32() {
    buildUtf32();
    if (!m_wideValid || m_wide.getSize() < 4) return kNoUnits32;
    return reinterpret_cast<const char32_t *>(m_wide.getData());
}

const wchar_t *XString::getWideStr() {
    if (sizeof(wchar_t) == 4) return reinterpret_cast<const wchar_t *>(getUtf32());
    return reinterpret_cast<const wchar_t *>(getUtf16());
}

// Hands out the wide buffer itself, whose size includes the two terminator bytes. Changes made
// through the reference do not touch the flags, so other valid forms would not follow them.
DataBuffer &XString::getUtf16Db() {
    buildUtf16();
    return m_wide;
}

StringBuffer &XString::getUtf8Sb() {
    buildUtf8();
    return m_utf8;
}

void XString::getUtf16Bytes(bool withNul, DataBuffer &out) {
    buildUtf16();
    out.clear();
    uint32_t size = m_wide.getSize();
    if (size < 2) {
        // Nothing was valid and the text was cleared: the empty text.
        if (withNul) out.appendCharN(0, 2);
        return;
    }
    // For "ab" the buffer holds 6 bytes, of which 4 are copied without the terminator.
    out.append(m_wide.getData(), withNul ? size : size - 2);
}

void XString::getUtf16LeBytes(bool withNul, DataBuffer &out) {
    getUtf16Bytes(withNul, out);
    if (!isLittleEndian()) out.byteSwap21();
}

// Avoids work where it can: a valid form already in the target page is copied as it is, a valid
// wide form is converted directly, and only otherwise is UTF-8 built as the source. Output in the
// target page is not kept as a form of the text. No terminator is added.
bool XString::getConverted(const _vlCharset &cs, DataBuffer &out) {
    out.clear();
    uint32_t cp = (uint32_t)cs.getCodePage();
    if (cp == kCpUtf8 && m_utf8Valid) return out.append(m_utf8.getString(), m_utf8.getSize());
    if (m_wideValid) {
        uint32_t term = m_wideIsUtf16 ? 2 : 4;
        uint32_t own = m_wideIsUtf16 ? utf16CodePage() : utf32CodePage();
        uint32_t size = m_wide.getSize();
        uint32_t n = size >= term ? size - term : 0;
        if (cp == own) return out.append(m_wide.getData(), n);
        if (n == 0) return true;
        return convertBytes(own, cp, m_wide.getData(), n, out);
    }
    buildUtf8();
    return convertBytes(kCpUtf8, cp, m_utf8.getString(), m_utf8.getSize(), out);
}

// The unit of counting depends on the valid form: bytes if ANSI is valid, otherwise units of the
// wide form. A character beyond U+FFFF therefore counts as two in UTF-16 and as one in UTF-32.
int32_t XString::getNumChars() {
    if (m_ansiValid) return (int32_t)m_ansi.getSize();
    if (!m_wideValid) buildUtf16();
    uint32_t term = m_wideIsUtf16 ? 2 : 4;
    uint32_t size = m_wide.getSize();
    if (size <= term) return 0;
    return (int32_t)((size - term) / term);
}

int32_t XString::getSizeAnsi() {
    buildAnsi();
    return (int32_t)m_ansi.getSize();
}

int32_t XString::getSizeUtf8() {
    buildUtf8();
    return (int32_t)m_utf8.getSize();
}

// Being const, it cannot build a form and judges by one that is there; a wide text is empty when
// it has no more than its terminator.
bool XString::isEmpty() const {
    if (m_utf8Valid) return m_utf8.getSize() == 0;
    if (!m_ansiValid) {
        uint32_t term = m_wideIsUtf16 ? 2 : 4;
        return m_wide.getSize() <= term;
    }
    return m_ansi.getSize() == 0;
}

int32_t XString::intValue() {
    buildUtf8();
    return m_utf8.intValue();
}

// --- Appending and prepending -------------------------------------------------------

void XString::appendUtf8(const char *s) {
    if (s == nullptr) return;
    // The current text has to be in m_utf8 before anything is added, otherwise the new bytes would
    // join a stale form.
    buildUtf8();
    m_utf8.append(skipUtf8Mark(s));
    onlyValid(false, false, true);
}

void XString::appendUtf8N(const char *p, uint32_t n) {
    if (p == nullptr || n == 0) return;
    buildUtf8();
    if (hasUtf8Mark(p, n)) {
        p += 3;
        n -= 3;
    }
    m_utf8.appendN(p, n);
    onlyValid(false, false, true);
}

void XString::appendUtf8Sb(const StringBuffer &sb) {
    appendUtf8N(sb.getString(), sb.getSize());
}

void XString::appendAnsi(const char *s) {
    if (s == nullptr || *s == 0) return;
    if (m_ansiValid) {
        m_ansi.append(s);
        onlyValid(false, true, false);
        return;
    }
    // The text itself is not turned into ANSI, which could lose characters; the addition is
    // brought to UTF-8 instead.
    DataBuffer tmp;
    ansiToUtf8(s, tmp);
    appendUtf8N(reinterpret_cast<const char *>(tmp.getData()), tmp.getSize());
}

void XString::appendAnsiN(const char *p, uint32_t n) {
    if (p == nullptr || n == 0 || p[0] == 0) return;
    if (m_ansiValid) {
        m_ansi.appendN(p, n);
        onlyValid(false, true, false);
        return;
    }
    DataBuffer tmp;
    ansiToUtf8N(p, n, tmp);
    appendUtf8N(reinterpret_cast<const char *>(tmp.getData()), tmp.getSize());
}

// Requires 7-bit input, which is not checked: such bytes are the same in UTF-8 and in the ANSI
// page, so they can join whichever form is valid without conversion. If both are valid only UTF-8
// is extended and ANSI becomes stale.
void XString::appendUsAscii(const char *s) {
    if (s == nullptr || *s == 0) return;
    if (m_utf8Valid) {
        m_utf8.append(s);
        m_ansiValid = false;
    } else if (m_ansiValid) {
        m_ansi.append(s);
        m_utf8Valid = false;
    } else {
        buildUtf8();
        m_utf8.append(s);
        m_ansiValid = false;
    }
    m_wideValid = false;
}

// Prepares the wide form for appending: builds it in the wanted width, cuts off the terminator and
// marks the narrow forms stale. Until the caller adds its units and a new terminator the form is
// incomplete, so nothing may read it in between.
void XString::openWide(bool utf16, uint64_t extraBytes) {
    buildWide(utf16);
    if (!m_wideValid) {
        // The text was cleared because no form was valid: start an empty wide form.
        m_wide.clear();
        m_wideIsUtf16 = utf16;
    } else {
        m_wide.shorten(utf16 ? 2 : 4);
    }
    if (m_wide.getSize() == 0) {
        // A first fill gets a block of exactly the need rather than the
        // buffer's 20,000-byte first step: texts exist in large numbers.
        m_wide.ensureBuffer(clampU32(extraBytes + (utf16 ? 2 : 4)));
    }
    m_wideValid = true;
    m_ansiValid = false;
    m_utf8Valid = false;
}

// Shared by the UTF-16 and UTF-32 appends, with the width taken from the unit type. With
// toTerminator set n is ignored and the units are counted up to the first zero; otherwise exactly
// n units are taken, later zeros included. All checks come before openWide, so refused input
// leaves the text as it was.
template <typename Unit>
void XString::appendUnits(const Unit *p, uint32_t n, bool toTerminator) {
    if (p == nullptr) return;
    if (!toTerminator && n == 0) return;
    // A leading byte-order mark is skipped and not counted.
    if (isWideMark(p[0])) {
        ++p;
        // A counted input holding only the mark ends here, before p[0] below could read past it.
        if (!toTerminator && --n == 0) return;
    }
    if (p[0] == 0) return;
    uint64_t units = n;
    if (toTerminator)
        for (units = 0; p[units] != 0;) ++units;
    const bool utf16 = sizeof(Unit) == 2;
    uint64_t bytes = units * sizeof(Unit);
    if (bytes > kMaxU32) return;
    openWide(utf16, bytes);
    m_wide.append(p, (uint32_t)bytes);
    m_wide.appendCharN(0, sizeof(Unit));
}

void XString::appendUtf16(const char16_t *p) {
    appendUnits(p, 0, true);
}

void XString::appendUtf16N(const char16_t *p, uint32_t n) {
    appendUnits(p, n, false);
}

void XString::appendUtf16Le(const uint8_t *p) {
    if (p == nullptr) return;
    // The input may be unaligned and in either host order: gather its units,
    // terminator included, into an aligned block in host order first.
    DataBuffer tmp;
    uint64_t i = 0;
    for (;; i += 2) {
        if (i + 2 > kMaxU32) return;
        uint8_t lo = p[i], hi = p[i + 1];
        // Composed by value, so bytes 0x41 0x00 give 0x0041 on hosts of either byte order.
        uint16_t u = (uint16_t)(lo | (hi << 8));
        char16_t c = (char16_t)u;
        if (!tmp.append(&c, 2)) return;
        if (u == 0) break;
    }
    appendUtf16(reinterpret_cast<const char16_t *>(tmp.getData()));
}

void XString::appendUtf16LeN(const uint8_t *p, uint32_t n) {
    if (p == nullptr || n == 0) return;
    uint64_t bytes = (uint64_t)n * 2;
    if (bytes > kMaxU32) return;
    DataBuffer tmp;
    if (!tmp.ensureBuffer((uint32_t)bytes)) return;
    for (uint32_t i = 0; i < n; ++i) {
        char16_t c = (char16_t)(p[2 * (uint64_t)i] | (p[2 * (uint64_t)i + 1] << 8));
        tmp.append(&c, 2);
    }
    appendUtf16N(reinterpret_cast<const char16_t *>(tmp.getData()), n);
}

void XString::appendUtf32(const char32_t *p) {
    appendUnits(p, 0, true);
}

void XString::appendUtf32N(const char32_t *p, uint32_t n) {
    appendUnits(p, n, false);
}

void XString::appendWideStr(const wchar_t *p) {
    if (sizeof(wchar_t) == 4)
        appendUtf32(reinterpret_cast<const char32_t *>(p));
    else
        appendUtf16(reinterpret_cast<const char16_t *>(p));
}

// Takes over whichever valid form the other text has, so the const argument is never converted;
// this text moves to that form as needed. ANSI comes last. An empty source changes nothing.
void XString::appendX(const XString &other) {
    if (&other == this) {
        // Appending from our own buffer would read it while it is being changed or moved, so a
        // copy serves as the source.
        XString copy;
        copy.copyFromX(*this);
        appendX(copy);
        return;
    }
    if (other.m_utf8Valid) {
        appendUtf8N(other.m_utf8.getString(), other.m_utf8.getSize());
    } else if (other.m_wideValid) {
        uint32_t term = other.m_wideIsUtf16 ? 2 : 4;
        uint32_t size = other.m_wide.getSize();
        if (size <= term) return;
        // A UTF-16 buffer of 8 bytes gives (8 - 2) / 2 = 3 units.
        uint32_t units = (size - term) / term;
        if (other.m_wideIsUtf16)
            appendUtf16N(reinterpret_cast<const char16_t *>(other.m_wide.getData()), units);
        else
            appendUtf32N(reinterpret_cast<const char32_t *>(other.m_wide.getData()), units);
    } else if (other.m_ansiValid) {
        appendAnsiN(other.m_ansi.getString(), other.m_ansi.getSize());
    }
}

void XString::appendInt(int32_t v) {
    buildUtf8();
    m_utf8.appendInt(v);
    onlyValid(false, false, true);
}

void XString::prependUtf8(const char *s) {
    if (s == nullptr) return;
    buildUtf8();
    m_utf8.prepend(skipUtf8Mark(s));
    onlyValid(false, false, true);
}

void XString::prependZeroIfOdd() {
    // "123" becomes "0123"; the empty text counts as even and stays empty.
    if (getNumChars() % 2 != 0) prependUtf8("0");
}

// --- Comparisons and searches ----------------------------------------------------------

bool XString::equalsX(const XString &other) {
    if (&other == this) return true;
    if (other.m_utf8Valid) {
        buildUtf8();
        return std::strcmp(m_utf8.getString(), other.m_utf8.getString()) == 0;
    }
    if (other.m_wideValid) {
        buildWide(other.m_wideIsUtf16);
        return m_wide.equals(other.m_wide);
    }
    buildAnsi();
    return std::strcmp(m_ansi.getString(), other.m_ansi.getString()) == 0;
}

bool XString::equalsUtf8(const char *s) {
    if (s == nullptr || *s == 0) return isEmpty();
    buildUtf8();
    return std::strcmp(m_utf8.getString(), skipUtf8Mark(s)) == 0;
}

// Folds ASCII letters only. A byte of 0x80 or more in this text makes the answer false even where
// s has the same byte, unless s is this text's own pointer.
bool XString::equalsIgnoreCaseAscii(const char *s) {
    if (s == nullptr) return false;
    buildUtf8();
    const char *t = m_utf8.getString();
    if (s == t) return true;
    for (uint64_t i = 0;; ++i) {
        char a = t[i], b = s[i];
        if ((uint8_t)a >= 0x80) return false;
        // If either string ends first, its zero differs from the other's character and the loop
        // stops, so neither is read past its end.
        if (asciiToLower(a) != asciiToLower(b)) return false;
        if (b == 0) return true;
    }
}

bool XString::beginsWithUtf8(const char *s, bool ignoreCase) {
    if (s == nullptr) return false;
    buildUtf8();
    s = skipUtf8Mark(s);
    size_t n = std::strlen(s);
    if (n == 0) return true;
    if (n > m_utf8.getSize()) return false;
    if (ignoreCase) return asciiCaseCompareN(m_utf8.getString(), s, (uint32_t)n) == 0;
    return std::strncmp(m_utf8.getString(), s, n) == 0;
}

bool XString::endsWithUtf8(const char *s) {
    if (s == nullptr) return false;
    buildUtf8();
    size_t n = std::strlen(s);
    if (n == 0) return true;
    size_t len = std::strlen(m_utf8.getString());
    if (n > len) return false;
    // For "file.txt" and ".txt" the comparison starts at 8 - 4 = 4.
    return std::memcmp(m_utf8.getString() + (len - n), s, n) == 0;
}

bool XString::containsSubstringUtf8(const char *s) {
    if (s == nullptr) return false;
    buildUtf8();
    return std::strstr(m_utf8.getString(), skipUtf8Mark(s)) != nullptr;
}

bool XString::containsSubstringNoCaseAnsi(const char *s) {
    if (s == nullptr) return false;
    buildAnsi();
    return m_ansi.containsSubstringNoCase(s);
}

// Brings the needle to the ANSI page through a temporary text, because the search itself runs on
// the ANSI form.
bool XString::containsSubstringNoCaseUtf8(const char *s) {
    if (s == nullptr) return false;
    XString tmp;
    tmp.setFromUtf8(s);
    return containsSubstringNoCaseAnsi(tmp.getAnsi());
}

int32_t XString::indexOfUtf8(const char *s) {
    if (s == nullptr) return -1;
    XString tmp;
    tmp.appendUtf8(s);
    const wchar_t *needle = tmp.getWideStr();
    const wchar_t *hay = getWideStr();
    const wchar_t *hit = std::wcsstr(hay, needle);
    return hit == nullptr ? -1 : (int32_t)(hit - hay);
}

// --- Edits --------------------------------------------------------------------------------

void XString::trim() {
    if (m_utf8Valid || !m_ansiValid) {
        buildUtf8();
        // When nothing was trimmed the other forms are still correct and stay valid, which saves
        // rebuilding them.
        if (m_utf8.trimWhitespace() > 0) onlyValid(false, false, true);
        return;
    }
    if (m_ansi.trimWhitespace() > 0) onlyValid(false, true, false);
}

int32_t XString::replaceAllUtf8(const char *from, const char *to) {
    if (from == nullptr || *from == 0) return 0;
    buildUtf8();
    // A null replacement deletes the matches. The other forms become stale only if something was
    // replaced.
    int32_t count = m_utf8.replaceAllOccurrences(from, to ? to : "");
    if (count > 0) onlyValid(false, false, true);
    return count;
}

bool XString::replaceFirstUtf8(const char *from, const char *to) {
    if (from == nullptr || *from == 0) return false;
    buildUtf8();
    bool done = m_utf8.replaceFirstOccurrence(from, to ? to : "");
    if (done) onlyValid(false, false, true);
    return done;
}

bool XString::replaceLastUtf8(const char *from, const char *to) {
    if (from == nullptr || *from == 0) return false;
    buildUtf8();
    bool done = m_utf8.replaceLastOccurrence(from, to ? to : "");
    if (done) onlyValid(false, false, true);
    return done;
}

// Names the pages, the Latin-1 and Latin-2 families, whose ANSI bytes are case-mapped directly;
// text in other pages goes through UTF-16.
bool XString::ansiPageMapsLatin1Case() {
    uint32_t cp = ansiCp();
    return cp == 28591 || cp == 1252 || cp == 1250 || cp == 28592;
}

void XString::toLowerCase() {
    if (m_ansiValid && ansiPageMapsLatin1Case()) {
        m_ansi.toLowerCase();
        onlyValid(false, true, false);
        return;
    }
    buildUtf16();
    if (!m_wideValid) return;  // nothing was valid: the text was cleared
    m_wide.toLowerUtf16();
    onlyValid(true, false, false);
}

void XString::toUpperCase() {
    if (m_ansiValid && ansiPageMapsLatin1Case()) {
        m_ansi.toUpperCase();
        onlyValid(false, true, false);
        return;
    }
    buildUtf16();
    if (!m_wideValid) return;  // nothing was valid: the text was cleared
    m_wide.toUpperUtf16();
    onlyValid(true, false, false);
}

// Converts one or two ANSI characters to UTF-16 by way of a temporary text. With c2 zero the text
// ends after c.
uint16_t XString::ansiCharToUnit(char c, uint16_t *second, char c2) {
    char text[3] = {c, c2, 0};
    XString tmp;
    tmp.setFromAnsi(text);
    const char16_t *u = tmp.getUtf16();
    // Without a first unit, u[0] is already the terminator and u[1] would lie behind it.
    if (second != nullptr) *second = (u[0] != 0) ? (uint16_t)u[1] : 0;
    return (uint16_t)u[0];
}

void XString::removeCharOccurrences(char c) {
    if (m_ansiValid) {
        m_ansi.removeCharOccurrences(c);
        m_utf8.clear();
        m_wide.clearWithDeallocate();
        m_wideIsUtf16 = true;
        onlyValid(false, true, false);
        return;
    }
    // The wide form holds units, not ANSI bytes, so the character is translated before it is
    // searched for.
    uint16_t unit = ansiCharToUnit(c, nullptr, 0);
    buildUtf16();
    m_wide.removeUnit16Occurrences(unit);
    onlyValid(true, false, false);
}

void XString::replaceChar(char from, char to) {
    if (m_ansiValid) {
        m_ansi.replaceChar(from, to);
        m_utf8.clear();
        m_wide.clearWithDeallocate();
        m_wideIsUtf16 = true;
        onlyValid(false, true, false);
        return;
    }
    uint16_t second = 0;
    // One conversion yields both characters: from as the first unit, to as the second.
    uint16_t first = ansiCharToUnit(from, &second, to);
    buildUtf16();
    m_wide.replaceUnit16(first, second);
    onlyValid(true, false, false);
}

void XString::chopAtFirstChar(char c) {
    if (m_ansiValid) {
        // Only an actual cut drops the other forms; without a match they still agree with the ANSI
        // text.
        if (m_ansi.chopAtFirstChar(c)) {
            m_utf8.clear();
            m_wide.clearWithDeallocate();
            m_wideIsUtf16 = true;
            onlyValid(false, true, false);
        }
        return;
    }
    uint16_t unit = ansiCharToUnit(c, nullptr, 0);
    buildUtf16();
    m_wide.chopAtUnit16(unit);
    onlyValid(true, false, false);
}

// --- Static conversions ----------------------------------------------------------------------

void XString::ansiToUtf8N(const char *p, uint32_t n, DataBuffer &out) {
    out.clear();
    if (p == nullptr || n == 0 || p[0] == 0) return;
    out.ensureBuffer(clampU32((uint64_t)n + n / 16 + 4));
    convertBytes(ansiCp(), kCpUtf8, p, n, out);
}

void XString::ansiToUtf8(const char *s, DataBuffer &out) {
    out.clear();
    if (s == nullptr || *s == 0) return;
    size_t n = std::strlen(s);
    // The counted version takes a 32-bit length, so a longer text yields empty output rather than
    // a truncated one.
    if (n > kMaxU32) return;
    ansiToUtf8N(s, (uint32_t)n, out);
}

// --- A byte-string operation built on this type -------------------------------------------------

void StringBuffer::replaceCharUtf8(char from, char to) {
    if (!containsChar(from)) return;
    // In 7-bit text each byte is a whole character, so bytes can be replaced directly.
    if (is7bit(0)) {
        replaceChar(from, to);
        return;
    }
    // Going through the text's characters keeps bytes inside multi-byte
    // characters from being altered.
    XString x;
    // This leaves UTF-8 as the only valid form, so replaceChar works on UTF-16 units and not on
    // ANSI bytes.
    x.appendUtf8N(getString(), getSize());
    x.replaceChar(from, to);
    setString(x.getUtf8());
}
