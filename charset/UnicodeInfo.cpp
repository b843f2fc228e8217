/*
 * Sorts the units of a UTF-16 text into per-script counters and derives a code page from which
 * counters are non-zero. analyze has to run first: it fills the counters and keeps a little-endian
 * copy of the text. SuggestCharset picks a candidate from the counters alone, then converts the
 * kept copy to it and falls back to UTF-8 if that fails.
 */
#include "charset/UnicodeInfo.h"

#include <cstring>
#include <initializer_list>

#include "charset/EncodingConvert.h"
#include "charset/_vlCharset.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"

namespace {

// The values are indexes into m_counts, so kUnknown must stay the last one, at kNumCounters - 1.
// Indexes 13 to 21 have no names because classify computes them from kIndicFirst. kTotalOnly is
// negative so that analyze can skip it.
enum {
    kLatin1 = 0,
    kGreek = 1,
    kHebrew = 2,
    kArabic = 3,
    kJapanese = 4,
    kHangul = 5,
    kChinese = 6,
    kThai = 7,
    kCyrillic = 8,
    kCentralEuropean = 9,
    kAscii = 10,
    kLatinExtAdd = 11,
    kIndicFirst = 12,
    kLao = 22,
    kTibetan = 23,
    kMyanmar = 24,
    kGeorgian = 25,
    kUnknown = 26,
    kTotalOnly = -1
};

// Works on single units, not code points: each half of a surrogate pair matches no range and
// counts once as kUnknown.
int classify(uint16_t u) {
    if (u < 0x80) return kAscii;
    if (u <= 0xFF) return kLatin1;
    if (u >= 0x100 && u <= 0x2FF) return kCentralEuropean;
    if (u >= 0x370 && u <= 0x3FF) return kGreek;
    if (u >= 0x400 && u <= 0x4FF) return kCyrillic;
    if (u >= 0x590 && u <= 0x5FF) return kHebrew;
    if (u >= 0x600 && u <= 0x6FF) return kArabic;
    // Ten blocks of 128 units map to counters 12 to 21. U+0B85 is 645 units past 0x900, and 645 /
    // 128 = 5 gives counter 17.
    if (u >= 0x900 && u <= 0xDFF) return kIndicFirst + (u - 0x900) / 128;
    if (u >= 0xE00 && u <= 0xE7F) return kThai;
    if (u >= 0xE80 && u <= 0xEFF) return kLao;
    if (u >= 0xF00 && u <= 0xFFF) return kTibetan;
    if (u >= 0x1000 && u <= 0x109F) return kMyanmar;
    if (u >= 0x10A0 && u <= 0x10FF) return kGeorgian;
    if (u >= 0x1100 && u <= 0x11FF) return kHangul;
    if (u >= 0x1E00 && u <= 0x1EFF) return kLatinExtAdd;
    // Besides kana this takes in the radicals at 2F00 to 2FDF. Ideographs from 4E00 count as
    // kChinese even in Japanese text, which SuggestCharset allows for.
    if ((u >= 0x3040 && u <= 0x30FF) || (u >= 0x2F00 && u <= 0x2FDF)) return kJapanese;
    if (u >= 0xAC00 && u <= 0xD7AF) return kHangul;
    if ((u >= 0x4E00 && u <= 0x9FAF) || (u >= 0x3400 && u <= 0x4DBF)) return kChinese;
    // Punctuation, symbols and full-width forms that do not settle a script. They still belong to
    // m_total, so a text holding one can no longer match the ASCII and Latin sums in
    // SuggestCharset.
    if ((u >= 0x3000 && u <= 0x303F) || (u >= 0x3200 && u <= 0x32FF) || (u >= 0x25A0 && u <= 0x26FF) ||
        (u >= 0xFE20 && u <= 0xFE6F) || (u >= 0xFF00 && u <= 0xFFEF))
        return kTotalOnly;
    return kUnknown;
}

}  // namespace

UnicodeInfo::UnicodeInfo() : m_total(0), m_numAnalyzed(0), m_haveText(false) {
    std::memset(m_counts, 0, sizeof(m_counts));
}

UnicodeInfo::~UnicodeInfo() {}

// Each call discards the results of the previous one, including the kept text, before it looks at
// the input.
void UnicodeInfo::analyze(const uint8_t *utf16, uint32_t count) {
    m_total = count;
    m_numAnalyzed = 0;
    std::memset(m_counts, 0, sizeof(m_counts));
    m_text.clear();
    m_haveText = false;
    if (!utf16 || count == 0) return;
    m_numAnalyzed = count;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t u;
        // Copied with memcpy because the byte pointer need not be aligned for 16-bit reads.
        std::memcpy(&u, utf16 + 2 * (size_t)i, 2);
        int c = classify(u);
        if (c >= 0) ++m_counts[c];
        // Stored low byte first whatever the host order, since the trial conversion reads the text
        // as code page 1200, UTF-16LE.
        uint8_t le[2] = {(uint8_t)(u & 0xFF), (uint8_t)(u >> 8)};
        m_text.append(le, 2);
    }
    // A failed append leaves the copy short. The flag then stays false and SuggestCharset skips
    // the trial rather than testing part of the text.
    m_haveText = m_text.getSize() == (uint64_t)count * 2;
}

uint32_t UnicodeInfo::getCount(int index) const {
    return index >= 0 && index < kNumCounters ? m_counts[index] : 0;
}

// Decides in steps: no charset for plain ASCII, two Latin pages by exact sums, UTF-8 for mixed
// scripts, then one page by script. The preference can only choose among pages listed for the
// script found, or ask for UTF-8 once the Latin cases are ruled out.
void UnicodeInfo::SuggestCharset(_vlCharset &out, const char *preferredCharset, LogBase &log, bool verbose) {
    int preferred = 0;
    if (preferredCharset) {
        if (verbose) log.logData("preferredCharset", preferredCharset);
        _vlCharset tmp;
        // The result needs no check: an unknown name leaves the descriptor at page 0, which equals
        // having no preference.
        tmp.setByName(preferredCharset);
        preferred = tmp.getCodePage();
        if (verbose) log.logDataInt("preferredCodePage", preferred);
    }
    const uint32_t *c = m_counts;
    if (m_total == 0 || c[kAscii] == m_total) {
        out.clear();
        return;
    }
    int result = 0;
    // Equality with m_total proves that no unit lies outside the named groups. Eight ASCII and two
    // Latin-1 units out of ten give 28591; one more from 0100 to 02FF gives 28592. The preference
    // is not consulted for either.
    if (c[kAscii] + c[kLatin1] == m_total) {
        result = 28591;
    } else if (c[kAscii] + c[kLatin1] + c[kCentralEuropean] == m_total) {
        result = 28592;
    } else {
        if (verbose) {
            log.enterContext("SuggestCharset");
            static const struct {
                int idx;
                const char *tag;
            } tags[] = {{kChinese, "NumChinese"},
                        {kJapanese, "NumJapanese"},
                        {kLatin1, "NumLatin1"},
                        {kGreek, "NumGreek"},
                        {kHebrew, "NumHebrew"},
                        {kArabic, "NumArabic"},
                        {kThai, "NumThai"},
                        {kCyrillic, "NumCyrillic"},
                        {kCentralEuropean, "NumCentralEuropean"},
                        {kAscii, "NumAscii"},
                        {kUnknown, "NumUnknown"}};
            for (const auto &t : tags)
                if (c[t.idx]) log.logDataInt(t.tag, (int32_t)c[t.idx]);
            log.leaveContext();
        }
        int scripts = 0;
        // kChinese is left out because Japanese text mixes ideographs with kana; counting it would
        // send ordinary Japanese to UTF-8. Greek beside Cyrillic gives 2 and does so.
        for (int idx : {kGreek, kHebrew, kArabic, kCyrillic, kHangul, kThai, kJapanese})
            if (c[idx]) ++scripts;
        if (scripts >= 2 || preferred == 65001) {
            result = 65001;
        } else {
            // The order matters: kana and Hangul are tested before ideographs, so a Japanese or
            // Korean text with ideographs is not taken for Chinese. With ideographs alone, a
            // preference of 950 is kept and one of 1252 gives 936.
            if (c[kJapanese])
                result = (preferred == 50220 || preferred == 50222) ? preferred : 932;
            else if (c[kHangul])
                result = preferred == 50225 ? preferred : 949;
            else if (c[kChinese])
                result = (preferred == 932 || preferred == 950 || preferred == 50220 || preferred == 50222)
                             ? preferred
                             : 936;
            else if (c[kHebrew])
                result = preferred == 1255 ? 1255 : 28598;
            else if (c[kArabic])
                result = preferred == 1256 ? 1256 : 28596;
            else if (c[kCyrillic])
                result = (preferred == 21866 || preferred == 20866 || preferred == 1251) ? preferred : 28595;
            else if (c[kGreek])
                result = preferred == 1253 ? 1253 : 28597;
            else if (c[kThai])
                result = 874;
            else
                result = 65001;
            // Accented Latin letters beside another script override the page just chosen, so kana
            // with one e-acute ends as UTF-8.
            if (c[kLatin1] || c[kCentralEuropean]) result = 65001;
        }
    }
    // The rules look only at scripts; a text can still hold a character that the
    // chosen page lacks (an "n" with tilde beside Central European letters, a dash
    // in Cyrillic text). Mail written in such a page would lose it, so the
    // suggestion must carry the whole text or UTF-8 is taken.
    if (result != 65001 && m_haveText) {
        EncodingConvert ec;
        DataBuffer trial;
        LogNull quiet;
        // The converted bytes are thrown away; only success or failure counts. A separate log
        // object keeps this trial out of the caller's log.
        if (!ec.EncConvert(1200, (uint32_t)result, m_text.getData(), m_text.getSize(), trial, quiet))
            result = 65001;
    }
    out.setByCodePage(result);
}
