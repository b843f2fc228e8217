#include "charset/EncodingConvert.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "charset/CharsetNames.h"
#include "charset/CodePageStore.h"
#include "charset/HashConvert.h"
#include "charset/Japanese.h"
#include "charset/Korean.h"
#include "charset/OutGather.h"
#include "charset/UnicodeForms.h"
#include "charset/UnicodeLookup.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/Utf7.h"
#include "platform/CodePages.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"

namespace {

// Bytes of the Mac Arabic page that belong to right-to-left runs: the page
// stores the digits and punctuation of such runs in visual order, so a run is
// reversed into logical order before the table is used.
bool macArabicRunByte(uint8_t b) {
    return b == 0x81 || b == 0x8C || b == 0x93 || b == 0x98 || b == 0x9B || (b >= 0xA0 && b <= 0xA4) ||
           (b >= 0xA6 && b <= 0xAB) || (b >= 0xAD && b <= 0xBA) || (b >= 0xBC && b <= 0xBE) || b == 0xC0 ||
           (b >= 0xDB && b <= 0xDF) || (b >= 0xFB && b <= 0xFD);
}

uint8_t macArabicRewrite(uint8_t b) {
    if (b >= 0xB0 && b <= 0xB9) return (uint8_t)(b - 0x80);
    if (b >= 0xA0 && b <= 0xAF && b != 0xA5 && b != 0xAC) return (uint8_t)(b - 0x80);
    switch (b) {
        case 0xBA:
        case 0xBC:
        case 0xBD:
        case 0xBE:
        case 0xDB:
        case 0xDC:
        case 0xDD:
        case 0xDE:
        case 0xDF:
        case 0xFB:
        case 0xFC:
        case 0xFD:
            return (uint8_t)(b & 0x7F);
        case 0x81:
            return 0xA0;
        default:
            return b;
    }
}

void reverseRun(uint8_t *p, uint32_t start, uint32_t end) {
    if (end - start < 2) return;
    uint32_t i = start, j = end - 1;
    while (i < j) {
        uint8_t t = p[i];
        p[i++] = p[j];
        p[j--] = t;
    }
}

void macArabicStep(uint8_t *p, uint32_t n) {
    bool inRun = false;
    uint32_t start = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        bool flagged = b >= 0x20 && macArabicRunByte(b);
        if (!inRun && flagged) {
            inRun = true;
            start = i;
        } else if (inRun && !flagged) {
            reverseRun(p, start, i);
            inRun = false;
        }
        p[i] = macArabicRewrite(b);
    }
    if (inRun) reverseRun(p, start, n);
}

// Swaps the bytes of each pair into a new block; an odd last byte is dropped.
// *ok is false when the block cannot be had.
uint8_t *swapPairs(const uint8_t *src, uint32_t n, uint32_t *outLen, bool *ok) {
    *ok = true;
    uint32_t m = n & ~1u;
    *outLen = m;
    if (m == 0) return nullptr;
    uint8_t *p = static_cast<uint8_t *>(std::malloc(m));
    if (!p) {
        *ok = false;
        return nullptr;
    }
    for (uint32_t i = 0; i < m; i += 2) {
        p[i] = src[i + 1];
        p[i + 1] = src[i];
    }
    return p;
}

bool isIso2022Jp(uint32_t cp) {
    return cp == 50220 || cp == 50221 || cp == 50222;
}

}  // namespace

EncodingConvert::EncodingConvert() {}

EncodingConvert::~EncodingConvert() {}

bool EncodingConvert::isConvertibleCodePage(uint32_t cp) {
    switch (cp) {
        case 1200:
        case 1201:
        case 65000:
        case 65001:
        case 65005:
        case 65006:
        case 50220:
        case 50221:
        case 50222:
        case 50225:
            return true;
        default:
            return isTableDrivenPage((int)cp);
    }
}

bool EncodingConvert::EncConvert(uint32_t from, uint32_t to, const uint8_t *bytes, uint32_t n,
                                 DataBuffer &out, LogBase &log) {
    if (log.verbose) {
        LogContextExitor ctx(log, "EncConvert");
        log.logDataInt("fromCodePage", (int32_t)from);
        log.logDataInt("toCodePage", (int32_t)to);
    }
    if (to == 0) to = from;
    if (from == 0) from = to;
    if (from == to) {
        if (!bytes || n == 0) return true;
        return out.append(bytes, n);
    }
    if (!bytes || n == 0) return true;
    // A page that no route converts fails at once rather than giving an empty
    // result that looks like success (the text would silently vanish).
    if (!isConvertibleCodePage(from) || !isConvertibleCodePage(to)) return false;

    const uint8_t *src = bytes;
    uint8_t *arabic = nullptr;
    if (from == 10004) {
        arabic = static_cast<uint8_t *>(std::malloc(n));
        if (!arabic) return false;
        std::memcpy(arabic, bytes, n);
        macArabicStep(arabic, n);
        src = arabic;
    }

    bool result;
    if ((isIso2022Jp(from) || from == 50225) && m_replaceInvalid) {
        // Read straight to UTF-16LE through the page of their characters,
        // so that what the form or the page does not hold is marked where
        // it stands.
        const int page = from == 50225 ? 949 : 932;
        loadToUnicodeTable(page, log);
        DataBuffer utf16;
        if (from == 50225) {
            Korean kr;
            kr.iso2022KrToUtf16(src, n, toUnicodeHash(page), utf16);
        } else {
            Japanese jp;
            jp.iso2022JpToUtf16(src, n, toUnicodeHash(page), utf16);
        }
        result = true;
        if (utf16.getSize() > 0) result = EncConvert(1200, to, utf16.getData(), utf16.getSize(), out, log);
    } else if (isIso2022Jp(from)) {
        DataBuffer sjis;
        Japanese jp;
        jp.iso2022JpToShiftJis(src, n, sjis, log);
        result = true;
        if (sjis.getSize() > 0) {
            if (to == 932)
                result = out.append(sjis.getData(), sjis.getSize());
            else
                result = EncConvert(932, to, sjis.getData(), sjis.getSize(), out, log);
        }
    } else if (from == 50225) {
        DataBuffer euc;
        Korean kr;
        kr.iso2022KrToEucKr(src, n, euc);
        result = true;
        if (euc.getSize() > 0) result = EncConvert(949, to, euc.getData(), euc.getSize(), out, log);
    } else if (to == 65000) {
        DataBuffer utf16;
        result = convert_a(from, 1200, src, n, utf16, log);
        if (result) result = utf16ToUtf7(utf16, out);
    } else if (to == 65005 || to == 65006) {
        DataBuffer utf8;
        result = convert_a(from, 65001, src, n, utf8, log);
        if (result) result = utf8ToUtf32(to == 65006, utf8, out);
    } else if (to == 1201) {
        DataBuffer utf16;
        convert_a(from, 1200, src, n, utf16, log);
        result = true;
        uint32_t m = 0;
        bool ok = true;
        uint8_t *swapped = swapPairs(utf16.getData(), utf16.getSize(), &m, &ok);
        if (!ok) {
            result = false;
        } else if (swapped) {
            result = out.append(swapped, m);
            std::free(swapped);
        }
    } else if (isIso2022Jp(to)) {
        DataBuffer sjis;
        result = convert_a(from, 932, src, n, sjis, log);
        if (sjis.getSize() > 0) {
            Japanese jp;
            jp.shiftJisToIso2022Jp(sjis.getData(), sjis.getSize(), out, log);
        }
    } else if (to == 50225) {
        DataBuffer euc;
        result = convert_a(from, 949, src, n, euc, log);
        if (euc.getSize() > 0) {
            Korean kr;
            kr.eucKrToIso2022Kr(euc.getData(), euc.getSize(), out);
        }
    } else {
        result = convert_a(from, to, src, n, out, log);
    }
    std::free(arabic);
    return result;
}

bool EncodingConvert::textToUtf8(uint32_t codePage, const uint8_t *bytes, uint32_t n, DataBuffer &out) {
    if (!bytes || n == 0) return true;
    if (codePage == 65001) return appendUtf8Repaired(bytes, n, out);
    if (!isConvertibleCodePage(codePage)) return false;
    EncodingConvert ec;
    ec.setReplaceInvalid(true);
    LogNull quiet;
    DataBuffer utf8;
    ec.EncConvert(codePage, 65001, bytes, n, utf8, quiet);
    // Each decoder marks what it cannot read; the check keeps the promise of
    // well-formed text whatever a table holds.
    if (isValidUtf8(utf8.getData(), utf8.getSize())) return out.appendDb(utf8);
    return appendUtf8Repaired(utf8.getData(), utf8.getSize(), out);
}

bool EncodingConvert::convertFromCharsetName(StringBuffer &charsetName, uint32_t toCodePage,
                                             const uint8_t *bytes, uint32_t n, DataBuffer &out,
                                             LogBase &log) {
    int cp = charsetNameToCodePage(charsetName);
    if (cp == 0) return false;
    return EncConvert((uint32_t)cp, toCodePage, bytes, n, out, log);
}

bool EncodingConvert::convertFromCharsetNameStr(const char *charsetName, uint32_t toCodePage,
                                                const uint8_t *bytes, uint32_t n, DataBuffer &out,
                                                LogBase &log) {
    StringBuffer name;
    name.append(charsetName);
    return convertFromCharsetName(name, toCodePage, bytes, n, out, log);
}

bool EncodingConvert::convertFromAnsi(uint32_t toCodePage, const uint8_t *bytes, uint32_t n, DataBuffer &out,
                                      LogBase &log) {
    return EncConvert(plat::ansiCodePage(), toCodePage, bytes, n, out, log);
}

bool EncodingConvert::convertToAnsi(uint32_t fromCodePage, const uint8_t *bytes, uint32_t n, DataBuffer &out,
                                    LogBase &log) {
    return EncConvert(fromCodePage, plat::ansiCodePage(), bytes, n, out, log);
}

bool EncodingConvert::convert_a(uint32_t from, uint32_t to, const uint8_t *bytes, uint32_t n, DataBuffer &out,
                                LogBase &log) {
    if (!bytes || n == 0) return true;

    // Byte-order marks at the front of the source decide its byte order.
    bool bigEndian = false;
    bool removed = false;
    if (from == 65001) {
        if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            bytes += 3;
            n -= 3;
            removed = true;
        }
    } else if (from == 1200 || from == 1201) {
        bigEndian = from == 1201;
        if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
            bigEndian = true;
            bytes += 2;
            n -= 2;
            removed = true;
        } else if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
            bigEndian = false;
            bytes += 2;
            n -= 2;
            removed = true;
        }
    } else if (from == 65005 || from == 65006) {
        bigEndian = from == 65006;
        if (n >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0xFE && bytes[3] == 0xFF) {
            bigEndian = true;
            bytes += 4;
            n -= 4;
            removed = true;
        } else if (n >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0 && bytes[3] == 0) {
            bigEndian = false;
            bytes += 4;
            n -= 4;
            removed = true;
        }
    }
    if (removed && n == 0) return true;

    if (from == to) return out.append(bytes, n);

    // Normalise the source to UTF-16LE, UTF-8 or a table-driven page.
    uint32_t S = from;
    DataBuffer norm;
    if (S == 1200 || S == 1201) {
        if (bigEndian) {
            uint32_t m = 0;
            bool ok = true;
            uint8_t *p = swapPairs(bytes, n, &m, &ok);
            if (!ok) return false;
            if (!p) return true;
            norm.takeData(p, m);
            bytes = norm.getData();
            n = norm.getSize();
        }
        S = 1200;
    } else if (S == 65005 || S == 65006) {
        DataBuffer le;
        const bool mark = m_replaceInvalid;
        if (bigEndian) {
            uint32_t m = n & ~3u;
            if (m == 0) return true;
            uint8_t *p = static_cast<uint8_t *>(std::malloc(m));
            if (!p) return false;
            for (uint32_t i = 0; i < m; i += 4) {
                p[i] = bytes[i + 3];
                p[i + 1] = bytes[i + 2];
                p[i + 2] = bytes[i + 1];
                p[i + 3] = bytes[i];
            }
            le.takeData(p, m);
        } else if (mark) {
            le.append(bytes, n);
        } else {
            le.borrowData(bytes, n);
        }
        if (mark) {
            // A unit that is no character (beyond U+10FFFF, a surrogate)
            // reads as U+FFFD.
            uint8_t *u = le.getData();
            for (uint32_t k = 0; k + 4 <= le.getSize(); k += 4) {
                const uint32_t v = (uint32_t)u[k] | (uint32_t)u[k + 1] << 8 | (uint32_t)u[k + 2] << 16 |
                                   (uint32_t)u[k + 3] << 24;
                if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
                    u[k] = 0xFD;
                    u[k + 1] = 0xFF;
                    u[k + 2] = u[k + 3] = 0;
                }
            }
        }
        // A source too short for one unit is reported, not taken as empty text.
        if (!utf32LeToUtf8(le, norm)) return false;
        bytes = norm.getData();
        n = norm.getSize();
        S = 65001;
        if (n == 0) return true;
    } else if (S == 65000) {
        DataBuffer in;
        in.borrowData(bytes, n);
        utf7ToUtf16(in, norm, m_replaceInvalid);
        bytes = norm.getData();
        n = norm.getSize();
        S = 1200;
        if (n == 0) return true;
    }

    // UTF-8 that is not well formed has each broken sequence marked before
    // it is read on.
    DataBuffer repaired;
    if (S == 65001 && m_replaceInvalid && !isValidUtf8(bytes, n)) {
        appendUtf8Repaired(bytes, n, repaired);
        bytes = repaired.getData();
        n = repaired.getSize();
    }

    uint32_t T = to;
    if (S == 1200) {
        if (T == 1200) return out.append(bytes, n);
        if (T == 65001) return convertFromUnicode(bytes, n, out, log);
        return convertFromUnicodeHC(T, bytes, n, out, log);
    }
    if (T == 1200) {
        if (S == 65001) return convertToUnicode(bytes, n, out, log);
        return convertToUnicodeHC(S, bytes, n, out, log);
    }
    if (S == 65001 && T == 65001) return out.append(bytes, n);

    // Two stages through the UTF-16LE pivot; the second stage decides the result.
    DataBuffer pivot;
    reserveAhead(pivot, (uint64_t)n * 2 + 4);
    if (S == 65001)
        convertToUnicode(bytes, n, pivot, log);
    else
        convertToUnicodeHC(S, bytes, n, pivot, log);
    if (T == 65001) return convertFromUnicode(pivot.getData(), pivot.getSize(), out, log);
    return convertFromUnicodeHC(T, pivot.getData(), pivot.getSize(), out, log);
}

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16LE

bool EncodingConvert::convertToUnicode(const uint8_t *utf8, uint32_t n, DataBuffer &out, LogBase &log) {
    if (!utf8 || n == 0) return true;
    reserveAhead(out, (uint64_t)n * 2);
    OutGather g(out);
    uint32_t i = 0;
    while (i < n) {
        uint8_t b0 = utf8[i];
        if (b0 < 0x80) {
            g.put2(b0, 0);
            ++i;
            continue;
        }
        uint32_t left = n - i;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            if (left >= 2 && (utf8[i + 1] & 0xC0) == 0x80) {
                g.putUnit((uint16_t)(((b0 & 0x1F) << 6) | (utf8[i + 1] & 0x3F)));
                i += 2;
                continue;
            }
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            // Encoded surrogates (ED A0..BF) are accepted and give surrogate units.
            if (left >= 3 && (utf8[i + 1] & 0xC0) == 0x80 && (utf8[i + 2] & 0xC0) == 0x80 &&
                (b0 != 0xE0 || utf8[i + 1] >= 0xA0)) {
                g.putUnit(
                    (uint16_t)(((b0 & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F)));
                i += 3;
                continue;
            }
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            // A legal four-byte sequence becomes a surrogate pair.
            if (left >= 4 && isLegalUtf8Sequence(utf8 + i, 4)) {
                uint32_t cp = ((uint32_t)(b0 & 0x07) << 18) | ((uint32_t)(utf8[i + 1] & 0x3F) << 12) |
                              ((uint32_t)(utf8[i + 2] & 0x3F) << 6) | (utf8[i + 3] & 0x3F);
                cp -= 0x10000;
                g.putUnit((uint16_t)(0xD800 | (cp >> 10)));
                g.putUnit((uint16_t)(0xDC00 | (cp & 0x3FF)));
                i += 4;
                continue;
            }
        }
        // Not a valid sequence here: this byte is skipped.
        ++i;
    }
    return true;
}

bool EncodingConvert::convertFromUnicode(const uint8_t *utf16, uint32_t n, DataBuffer &out, LogBase &log) {
    if (!utf16 || n == 0) return true;
    bool result = true;
    const bool oddByte = (n & 1) != 0;
    if (oddByte) {
        --n;
        result = false;
        if (n == 0 && !m_replaceInvalid) return false;
    }
    reserveAhead(out, (uint64_t)n / 2 * 3 / 2 + 4);
    OutGather g(out);
    static const uint8_t kReplacement[3] = {0xEF, 0xBF, 0xBD};
    uint32_t units = n / 2;
    for (uint32_t k = 0; k < units; ++k) {
        uint16_t u = (uint16_t)(utf16[2 * k] | (utf16[2 * k + 1] << 8));
        if (u < 0x80) {
            if (u) g.put((uint8_t)u);
        } else if (u < 0x800) {
            g.put2((uint8_t)(0xC0 | (u >> 6)), (uint8_t)(0x80 | (u & 0x3F)));
        } else {
            if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
                uint16_t lo = (uint16_t)(utf16[2 * k + 2] | (utf16[2 * k + 3] << 8));
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    // A surrogate pair is one character of four bytes.
                    uint32_t cp = 0x10000 + (((uint32_t)(u - 0xD800) << 10) | (uint32_t)(lo - 0xDC00));
                    uint8_t seq[4] = {(uint8_t)(0xF0 | (cp >> 18)), (uint8_t)(0x80 | ((cp >> 12) & 0x3F)),
                                      (uint8_t)(0x80 | ((cp >> 6) & 0x3F)), (uint8_t)(0x80 | (cp & 0x3F))};
                    g.putN(seq, 4);
                    ++k;
                    continue;
                }
            }
            if (m_replaceInvalid && u >= 0xD800 && u <= 0xDFFF) {
                // A lone surrogate is no character.
                g.putN(kReplacement, 3);
                continue;
            }
            // Any other unit, a lone surrogate included, is written in its own three-byte form.
            uint8_t seq[3] = {(uint8_t)(0xE0 | (u >> 12)), (uint8_t)(0x80 | ((u >> 6) & 0x3F)),
                              (uint8_t)(0x80 | (u & 0x3F))};
            g.putN(seq, 3);
        }
    }
    if (oddByte && m_replaceInvalid) g.putN(kReplacement, 3);
    return result;
}

// ---------------------------------------------------------------------------
// Table-driven pages

bool EncodingConvert::convertToUnicodeHC(uint32_t fromCodePage, const uint8_t *bytes, uint32_t n,
                                         DataBuffer &out, LogBase &log) {
    if (!bytes || n == 0) return true;
    int cp = (int)fromCodePage;
    loadToUnicodeTable(cp, log);
    if (isSingleBytePage(cp)) return convertToUnicodeByLookup(toUnicodeLookup(cp), bytes, n, out, log);
    if (isDoubleBytePage(cp)) return convertToUnicodeByHash(toUnicodeHash(cp), bytes, n, out, log);
    return false;
}

bool EncodingConvert::convertToUnicodeByLookup(const UnicodeLookup *table, const uint8_t *bytes, uint32_t n,
                                               DataBuffer &out, LogBase &log) {
    if (!bytes || n == 0) return true;
    if (!table) return false;
    reserveAhead(out, (uint64_t)n * 2);
    const uint16_t *units = table->units();
    bool result = true;
    OutGather g(out);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t x = bytes[i];
        uint16_t u = units[x];
        if (u != 0 || x == 0) {
            g.putUnit(u);
        } else {
            result = false;
            if (m_replaceInvalid) g.putUnit(0xFFFD);
        }
    }
    return result;
}

namespace {

// Below this many input bytes the per-call set-up of the fast runs costs more
// than it saves.
const uint32_t kFastRunMin = 64;

// U+FFFD as a UTF-16LE unit.
const uint8_t kReplacementUnit[2] = {0xFD, 0xFF};

// Byte classes of a double-byte page's fast run: the byte stands for a unit by
// itself, and/or it leads some pair.
const uint8_t kSingleUnit = 1;
const uint8_t kLeads = 2;

// The single-byte side of a double-byte page, read once per conversion so the
// run needs no branch on the kind of byte.
struct SingleBytes {
    uint16_t unit[256];
    uint8_t cls[256];
    void build(const HashConvert &table) {
        const HashConvert::DirectSlot *d = table.directIndex();
        bool pass = table.getAsciiPassThrough();
        for (uint32_t b = 0; b < 256; ++b) {
            const HashConvert::DirectSlot &s = d[b];
            uint8_t c = table.isLeadByte((uint8_t)b) ? kLeads : 0;
            unit[b] = 0;
            if (b == 0 || (pass && b < 0x80)) {
                unit[b] = (uint16_t)b;
                c |= kSingleUnit;
            } else if (s.state == HashConvert::kSlotValue && s.len == 2) {
                unit[b] = (uint16_t)(s.bytes[0] | s.bytes[1] << 8);
                c |= kSingleUnit;
            }
            cls[b] = c;
        }
    }
};

// Decodes from bytes[i] on while every character is a pair with a two-byte
// value or a byte with one, writing the units at o (room for two bytes per
// input byte is there). Stops before the last byte and before anything else,
// which the general step decodes; returns the index reached.
uint32_t decodePairsRun(const HashConvert::DirectSlot *d, const SingleBytes &sb, const uint8_t *bytes,
                        uint32_t i, uint32_t n, uint8_t *&o) {
    while (i + 1 < n) {
        uint8_t b = bytes[i];
        uint8_t c = sb.cls[b];
        const HashConvert::DirectSlot &p = d[HashConvert::pairSlot(b, bytes[i + 1])];
        bool pairAny = (c & kLeads) && p.state != HashConvert::kSlotAbsent;
        bool pairSimple = p.state == HashConvert::kSlotValue && p.len == 2;
        if (pairAny ? !pairSimple : !(c & kSingleUnit)) break;
        uint16_t pu = (uint16_t)(p.bytes[0] | p.bytes[1] << 8);
        uint16_t u = pairAny ? pu : sb.unit[b];
        o[0] = (uint8_t)(u & 0xFF);
        o[1] = (uint8_t)(u >> 8);
        o += 2;
        i += pairAny ? 2 : 1;
    }
    return i;
}

// Encodes UTF-16LE units from utf16[i] on to a page whose characters are one
// byte each, while each unit passes through as ASCII or has a one-byte value;
// writes a byte per unit at o. Returns the index reached.
uint32_t encodeSingleRun(const HashConvert::DirectSlot *d, bool pass, const uint8_t *utf16, uint32_t i,
                         uint32_t n, uint8_t *&o) {
    for (; i < n; i += 2) {
        uint8_t L = utf16[i], H = utf16[i + 1];
        const HashConvert::DirectSlot &s = d[HashConvert::pairSlot(L, H)];
        bool ascii = pass && H == 0 && L < 0x80;
        bool one = s.state == HashConvert::kSlotValue && s.len == 1;
        if (!(ascii || one)) break;
        *o++ = ascii ? L : s.bytes[0];
    }
    return i;
}

// Room for `extra` more bytes at the end of out, without growing it.
bool hasRoom(const DataBuffer &out, uint64_t extra) {
    return out.getData() != nullptr && (uint64_t)out.getSize() + extra <= out.getAllocSize();
}

}  // namespace

bool EncodingConvert::convertToUnicodeByHash(const HashConvert *table, const uint8_t *bytes, uint32_t n,
                                             DataBuffer &out, LogBase &log) {
    if (!table) return false;
    if (!bytes || n == 0) return true;
    reserveAhead(out, (uint64_t)n * 2);
    bool pass = table->getAsciiPassThrough();
    bool result = true;
    uint32_t i = 0;
    const HashConvert::DirectSlot *direct = table->directIndex();
    if (direct != nullptr && n >= kFastRunMin) {
        // Runs of plain characters are written straight into reserved room
        // (each unit of output takes at least one byte of input); whatever a
        // run stops at is decoded by the general step here.
        SingleBytes sb;
        sb.build(*table);
        while (i < n) {
            if (!hasRoom(out, (uint64_t)(n - i) * 2)) {
                // Only values longer than their input use up the room.
                reserveAhead(out, (uint64_t)(n - i) * 2);
                if (!hasRoom(out, (uint64_t)(n - i) * 2)) break;
            }
            uint8_t *start = out.getData() + out.getSize();
            uint8_t *o = start;
            i = decodePairsRun(direct, sb, bytes, i, n, o);
            out.setDataSize(out.getSize() + (uint32_t)(o - start));
            if (i >= n) break;
            uint8_t b = bytes[i];
            uint32_t vl = 0;
            const uint8_t *v = nullptr;
            if (i + 1 < n && table->isLeadByte(b)) v = table->findValue(bytes + i, 2, &vl);
            if (v) {
                i += 2;
            } else {
                ++i;
                if (b == 0 || (pass && b < 0x80)) {
                    uint8_t unit[2] = {b, 0};
                    out.append(unit, 2);
                    continue;
                }
                v = table->findValue(&b, 1, &vl);
                if (!v) {
                    result = false;
                    if (m_replaceInvalid) out.append(kReplacementUnit, 2);
                    continue;
                }
            }
            out.append(v, vl);
        }
    }
    OutGather g(out);
    while (i < n) {
        uint8_t b = bytes[i];
        // The tables hold keys of one and two bytes only, so a pair is looked up
        // only when this byte leads some pair, and no longer keys are tried.
        if (i + 1 < n && table->isLeadByte(b)) {
            uint32_t vl = 0;
            const uint8_t *v = table->findValue(bytes + i, 2, &vl);
            if (v) {
                if (vl == 2)
                    g.put2(v[0], v[1]);
                else
                    g.putN(v, vl);
                i += 2;
                continue;
            }
        }
        ++i;
        if (b == 0) {
            g.put2(0, 0);
        } else if (pass && b < 0x80) {
            g.put2(b, 0);
        } else {
            uint32_t vl = 0;
            const uint8_t *v = table->findValue(&b, 1, &vl);
            if (v) {
                g.putN(v, vl);
            } else {
                result = false;
                if (m_replaceInvalid) g.putUnit(0xFFFD);
            }
        }
    }
    return result;
}

bool EncodingConvert::convertFromUnicodeHC(uint32_t toCodePage, const uint8_t *utf16, uint32_t n,
                                           DataBuffer &out, LogBase &log) {
    if (!utf16 || n == 0) return true;
    int cp = (int)toCodePage;
    if (!isTableDrivenPage(cp)) return false;
    loadFromUnicodeTable(cp, log);
    const HashConvert *table = fromUnicodeTable(cp);
    if (cp == 28596 || cp == 1256) {
        // Arabic-Indic digits have no place on these pages; they are written as ASCII digits.
        uint8_t *copy = static_cast<uint8_t *>(std::malloc(n));
        if (!copy) return false;
        uint32_t i = 0;
        for (; i + 1 < n; i += 2) {
            uint8_t lo = utf16[i], hi = utf16[i + 1];
            if (hi == 0x06 && lo >= 0x60 && lo <= 0x69) {
                lo = (uint8_t)(lo - 0x30);
                hi = 0;
            } else if (hi == 0x06 && lo >= 0xF0 && lo <= 0xF9) {
                lo = (uint8_t)(lo - 0xC0);
                hi = 0;
            }
            copy[i] = lo;
            copy[i + 1] = hi;
        }
        if (i < n) copy[i] = utf16[i];
        bool r = convertFromUnicodeByHash(table, copy, n, out, log);
        std::free(copy);
        return r;
    }
    return convertFromUnicodeByHash(table, utf16, n, out, log);
}

bool EncodingConvert::convertFromUnicodeByHash(const HashConvert *table, const uint8_t *utf16, uint32_t n,
                                               DataBuffer &out, LogBase &log) {
    if (!table) return false;
    if (!utf16 || n == 0) return true;
    if (n & 1) {
        --n;
        if (n == 0) return false;
    }
    reserveAhead(out, (uint64_t)n / 2 + 4);
    bool pass = table->getAsciiPassThrough();
    bool result = true;
    uint32_t i = 0;
    const HashConvert::DirectSlot *direct = table->directIndex();
    if (direct != nullptr && n >= kFastRunMin) {
        // Runs of units with one-byte codes are written straight into the
        // reserved room; the general loop goes on from where a run stops.
        while (i < n && hasRoom(out, (uint64_t)(n - i) / 2)) {
            uint8_t *start = out.getData() + out.getSize();
            uint8_t *o = start;
            i = encodeSingleRun(direct, pass, utf16, i, n, o);
            out.setDataSize(out.getSize() + (uint32_t)(o - start));
            if (i >= n) break;
            uint32_t vl = 0;
            const uint8_t *v = table->findValue(utf16 + i, 2, &vl);
            if (v) {
                out.append(v, vl);
            } else if (utf16[i] == 0 && utf16[i + 1] == 0) {
                out.appendChar(0);
            } else {
                result = false;
            }
            i += 2;
            // Codes of two bytes use up the room a run counts on.
            if (vl > 1) reserveAhead(out, (uint64_t)(n - i) / 2 + 4);
        }
    }
    OutGather g(out);
    for (; i < n; i += 2) {
        uint8_t L = utf16[i], H = utf16[i + 1];
        if (pass && H == 0 && L < 0x80) {
            g.put(L);
            continue;
        }
        uint32_t vl = 0;
        const uint8_t *v = table->findValue(utf16 + i, 2, &vl);
        if (v) {
            if (vl == 1)
                g.put(v[0]);
            else
                g.putN(v, vl);
        } else if (L == 0 && H == 0) {
            g.put(0);
        } else {
            result = false;
        }
    }
    return result;
}
