/*
 * Converts Japanese mail text between ISO-2022-JP and Shift_JIS, and from ISO-2022-JP to UTF-16LE.
 * Both decoders run the same state machine, readIso2022Jp, which hands Shift_JIS codes to an
 * output class; that class writes them as they are or looks them up as table keys, and also
 * decides whether faults are marked. Most double-byte codes are moved between the two forms by
 * arithmetic, and JIS rows 0x79 to 0x7C go through a table when decoding and through ranges when
 * encoding. The shift state lives inside one call, so each call starts in ASCII and needs the
 * whole text.
 */
#include "charset/Japanese.h"

#include "charset/HashConvert.h"
#include "charset/OutGather.h"
#include "core/ContentCoding.h"
#include "core/DataBuffer.h"

namespace {

// Shift_JIS codes of the vendor extension characters for JIS rows 0x79 to 0x7C,
// row by row, cells 0x21 to 0x7E. Made by tools/codepages/gen_jis_extension.py.
const char kJisExtensionB64[] =
    "+lz6Xfpe+l/6YPph+mL6Y/pk+mX6Zvpn+mj6afpq+mv6bPpt+m76b/pw+nH6cvpz+nT6dfp2+nf6ePp5+nr6e/p8+n36fvqA"
    "+oH6gvqD+oT6hfqG+of6iPqJ+or6i/qM+o36jvqP+pD6kfqS+pP6lPqV+pb6l/qY+pn6mvqb+pz6nfqe+p/6oPqh+qL6o/qk"
    "+qX6pvqn+qj6qfqq+qv6rPqt+q76r/qw+rH6svqz+rT6tfq2+rf6uPq5+rr6u/q8+r36vvq/+sD6wfrC+sP6xPrF+sb6x/rI"
    "+sn6yvrL+sz6zfrO+s/60PrR+tL60/rU+tX61vrX+tj62fra+tv63Prd+t763/rg+uH64vrj+uT65frm+uf66Prp+ur66/rs"
    "+u367vrv+vD68fry+vP69Pr1+vb69/r4+vn6+vr7+vz7QPtB+0L7Q/tE+0X7RvtH+0j7SftK+0v7TPtN+077T/tQ+1H7UvtT"
    "+1T7VftW+1f7WPtZ+1r7W/tc+137Xvtf+2D7Yfti+2P7ZPtl+2b7Z/to+2n7avtr+2z7bftu+2/7cPtx+3L7c/t0+3X7dvt3"
    "+3j7eft6+3v7fPt9+377gPuB+4L7g/uE+4X7hvuH+4j7ifuK+4v7jPuN+477j/uQ+5H7kvuT+5T7lfuW+5f7mPuZ+5r7m/uc"
    "+537nvuf+6D7ofui+6P7pPul+6b7p/uo+6n7qvur+6z7rfuu+6/7sPux+7L7s/u0+7X7tvu3+7j7ufu6+7v7vPu9+777v/vA"
    "+8H7wvvD+8T7xfvG+8f7yPvJ+8r7y/vM+837zvvP+9D70fvS+9P71PvV+9b71/vY+9n72vvb+9z73fve+9/74Pvh++L74/vk"
    "++X75vvn++j76fvq++v77Pvt++777/vw+/H78vvz+/T79fv2+/f7+Pv5+/r7+/v8/ED8QfxC/EP8RPxF/Eb8R/xI/En8SvxL"
    "7u3u7vpA+kH6QvpD+kT6RfpG+kf6SPpJ+lT6VfpW+lc=";

// Shift_JIS codes of the full-width forms of the half-width katakana 0xA1 to 0xDF;
// the two sound marks become the spacing full-width marks.
const uint16_t kHalfwidthToFullwidth[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344, 0x8346, 0x8348, 0x8383, 0x8385,
    0x8387, 0x8362, 0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E, 0x8350, 0x8352,
    0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E, 0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B,
    0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E, 0x8380, 0x8381, 0x8382, 0x8384,
    0x8386, 0x8388, 0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B};

const uint8_t ESC = 0x1B;

// The ISO-2022 codecs gather their output in 200-byte blocks.
class SmallGather : public OutGatherN<200> {
public:
    explicit SmallGather(DataBuffer &out) : OutGatherN<200>(out) {}
    void put3(uint8_t a, uint8_t b, uint8_t c) {
        put(a);
        put(b);
        put(c);
    }
};

// Two JIS rows share one lead byte: odd rows take trails 0x40 to 0x9E without 0x7F, even rows 0x9F
// to 0xFC. So 25 22 becomes 83 41, and 24 22 becomes 82 A0. From row 0x5F on the larger offset
// makes the lead jump from 0x9F to 0xE0, over the single-byte katakana.
void jisToSjis(int j1, int j2, uint8_t &s1, uint8_t &s2) {
    s1 = (uint8_t)(((j1 + 1) >> 1) + (j1 < 0x5F ? 0x70 : 0xB0));
    if ((j1 & 1) == 0)
        s2 = (uint8_t)(j2 + 0x7E);
    else
        s2 = (uint8_t)(j2 < 0x60 ? j2 + 0x1F : j2 + 0x20);
}

// The inverse of jisToSjis. A trail below 0x9F means the odd row of the lead's two: 83 41 gives 2
// * 0x13 - 1 = 0x25 and 0x22, while 82 A0 gives 0x24 and 0x22.
void sjisToJis(int s1, int s2, uint8_t &j1, uint8_t &j2) {
    int a = s2 < 0x9F ? 1 : 0;
    j1 = (uint8_t)(s1 < 0xA0 ? 2 * (s1 - 0x70) - a : 2 * (s1 - 0xB0) - a);
    if (a == 0)
        j2 = (uint8_t)(s2 - 0x7E);
    else
        j2 = (uint8_t)(s2 < 0x80 ? s2 - 0x1F : s2 - 0x20);
}

const uint8_t *decodeJisExtension() {
    uint32_t len = 0;
    unsigned char *p =
        ContentCoding::decodeBase64Alloc(kJisExtensionB64, (uint32_t)(sizeof(kJisExtensionB64) - 1), len);
    // 752 bytes are 4 rows of 94 cells with 2 bytes each. A shorter result is refused, because the
    // reader indexes up to the last cell without knowing the length.
    if (p && len < 752) {
        delete[] p;
        return nullptr;
    }
    return p;
}

}  // namespace

const uint8_t *getJisExtensionTable() {
    // A function-local static is initialised exactly once, other threads waiting.
    static const uint8_t *table = decodeJisExtension();
    // Callers must not free the array, which stays for the life of the process. A null from a
    // failed decode is kept too; the reader then falls back to jisToSjis for these rows.
    return table;
}

Japanese::Japanese() {}

Japanese::~Japanese() {}

namespace {

// The reading of ISO-2022-JP, written once for its two outputs. Out takes
// ASCII and control bytes (ascii), half-width katakana as their Shift_JIS
// byte (kana) and double-byte characters as their Shift_JIS pair (pair).
// When Out::kMarksFaults is set, a byte that has no place in the form (8-bit
// bytes; bytes outside 0x21-0x7E in a double-byte or katakana run), a pair
// cut short, and an escape sequence that is unknown or cut short go to
// fault, one call each, and the byte after a fault is read afresh; without
// it they are read as the plain decoder always read them.
template <class Out>
void readIso2022Jp(const uint8_t *bytes, uint32_t n, Out &out) {
    const bool marks = Out::kMarksFaults;
    // kanji marks a double-byte run and kana a katakana run; with both off, bytes are ASCII.
    // shiftedKana records that 0x0E was seen, and only then does 0x0F return to ASCII. Escape
    // sequences leave it set, so 0x0F still works after one.
    bool kanji = false, kana = false, shiftedKana = false;
    uint32_t i = 0;
    while (i < n) {
        uint8_t b = bytes[i++];
        if (shiftedKana && b == 0x0F) {
            kanji = kana = shiftedKana = false;
            continue;
        }
        // A run of ESC bytes counts as one, so ESC ESC $ B still switches. An unknown sequence
        // leaves the mode unchanged and costs one fault at most.
        if (b == ESC) {
            while (i < n && bytes[i] == ESC) ++i;
            bool known = false;
            if (i < n) {
                uint8_t c = bytes[i++];
                if ((c == '$' || c == '(') && i < n) {
                    uint8_t d = bytes[i++];
                    // Both double-byte designations are read alike, and below so are the two
                    // single-byte ones, B and J, whose bytes pass on as ASCII.
                    if (c == '$' && (d == 0x40 || d == 'B')) {
                        kanji = true;
                        kana = false;
                        known = true;
                    } else if (c == '(' && (d == 'B' || d == 'J')) {
                        kanji = kana = false;
                        known = true;
                    } else if (c == '(' && d == 'I') {
                        kana = true;
                        kanji = false;
                        known = true;
                    }
                } else if (c == '$' || c == '(') {
                    // The text ends inside the sequence, so there is nothing left to read.
                    if (marks) out.fault();
                    break;
                }
            } else {
                if (marks) out.fault();
                break;
            }
            if (marks && !known) out.fault();
            continue;
        }
        if (b == '\r' || b == '\n') {
            // A line end closes a double-byte run, so a missing return to ASCII spoils no more
            // than its own line. A katakana run goes on across lines.
            if (kanji) kanji = kana = false;
            out.ascii(b);
            continue;
        }
        if (kanji) {
            if (marks && (b < 0x21 || b > 0x7E)) {
                out.fault();
                continue;
            }
            if (i >= n) {
                if (marks) out.fault();
                break;
            }
            uint8_t j2 = bytes[i++];
            if (marks && (j2 < 0x21 || j2 > 0x7E)) {
                out.fault();
                // The byte is given back so that it can act as itself: in 24 0A the lone 24 is the
                // fault, and 0A is then read as a line end that closes the run.
                --i;
                continue;
            }
            if (b >= 0x79 && b <= 0x7C) {
                // Cells are numbered through the rows, so 7A 21 is index 94 and its code sits at
                // bytes 188 and 189. Without fault marking j2 may be any byte, and the test
                // against 376 keeps the read inside the table.
                uint32_t idx = (uint32_t)(b - 0x79) * 94 + (uint8_t)(j2 - 0x21);
                const uint8_t *ext = idx < 376 ? getJisExtensionTable() : nullptr;
                if (ext) {
                    out.pair(ext[2 * idx], ext[2 * idx + 1]);
                    continue;
                }
            }
            uint8_t s1, s2;
            jisToSjis(b, j2, s1, s2);
            out.pair(s1, s2);
            continue;
        }
        if (kana) {
            if (marks && b >= 0x80) {
                // With marking on, only 8-bit bytes are faults here; a space or another 7-bit byte
                // outside 0x21 to 0x5F passes as ASCII.
                out.fault();
            } else if (marks && (b < 0x21 || b > 0x5F)) {
                out.ascii(b);
            } else {
                // The seven-bit form lies 0x80 below the Shift_JIS byte: 31 becomes B1.
                out.kana((uint8_t)(b + 0x80));
            }
            continue;
        }
        // This test comes after the two run modes, so 0x0E opens a katakana run only from ASCII.
        if (b == 0x0E) {
            kana = shiftedKana = true;
            kanji = false;
            continue;
        }
        if (marks && b >= 0x80) {
            out.fault();
            continue;
        }
        out.ascii(b);
    }
}

// Shift_JIS bytes, as the conversion engine converts them onward.
class ShiftJisOut {
public:
    static const bool kMarksFaults = false;
    explicit ShiftJisOut(DataBuffer &out) : m_g(out) {}
    void ascii(uint8_t b) { m_g.put(b); }
    void kana(uint8_t b) { m_g.put(b); }
    void pair(uint8_t s1, uint8_t s2) {
        m_g.put(s1);
        m_g.put(s2);
    }
    // Never runs, as each call is guarded by kMarksFaults, but the template names it for both
    // outputs and would not compile without it.
    void fault() {}

private:
    SmallGather m_g;
};

// UTF-16LE units through the page-932 table; a fault, and a character the
// table does not map, is U+FFFD.
class Utf16Out {
public:
    static const bool kMarksFaults = true;
    Utf16Out(const HashConvert *sjis, DataBuffer &out) : m_sjis(sjis), m_g(out) {}
    void ascii(uint8_t b) { m_g.putUnit(b); }
    void kana(uint8_t b) { unit(&b, 1); }
    void pair(uint8_t s1, uint8_t s2) {
        const uint8_t key[2] = {s1, s2};
        unit(key, 2);
    }
    void fault() { m_g.putUnit(0xFFFD); }

private:
    // The key is in the page's own bytes, so the table must be the to-Unicode one. With a null
    // table each katakana and pair comes out as U+FFFD, while ASCII, which bypasses the table, is
    // unaffected.
    void unit(const uint8_t *key, int len) {
        uint32_t vl = 0;
        const uint8_t *v = m_sjis ? m_sjis->findValue(key, len, &vl) : nullptr;
        if (v && vl > 0)
            m_g.putN(v, vl);
        else
            fault();
    }
    // Borrowed: the table must outlive this object, which does not free it.
    const HashConvert *m_sjis;
    OutGather m_g;
};

}  // namespace

void Japanese::iso2022JpToShiftJis(const uint8_t *bytes, uint32_t n, DataBuffer &out, LogBase &log) {
    if (!bytes || n == 0) return;
    ShiftJisOut sjis(out);
    readIso2022Jp(bytes, n, sjis);
}

void Japanese::iso2022JpToUtf16(const uint8_t *bytes, uint32_t n, const HashConvert *sjis, DataBuffer &out) {
    if (!bytes || n == 0) return;
    Utf16Out units(sjis, out);
    readIso2022Jp(bytes, n, units);
}

// Takes a half-width byte in c1 and leaves a Shift_JIS pair in c1 and c2. The return value is how
// many following bytes were merged in, 0 or 1, and the caller has to skip that many.
int Japanese::halfwidthToFullwidth(const uint8_t *next, uint32_t remaining, int &c1, int &c2) {
    int k = c1;
    int used = 0;
    bool voiced = false, semiVoiced = false;
    if (next && remaining >= 1) {
        uint8_t m = next[0];
        // Only kana that have a voiced form absorb the mark. After any other the mark stays in the
        // input and is converted by itself, 0xDE to 81 4A.
        if (m == 0xDE && (k == 0xB3 || (k >= 0xB6 && k <= 0xC4) || (k >= 0xCA && k <= 0xCE))) {
            voiced = true;
            used = 1;
        } else if (m == 0xDF && k >= 0xCA && k <= 0xCE) {
            semiVoiced = true;
            used = 1;
        }
    }
    uint16_t code = (k >= 0xA1 && k <= 0xDF) ? kHalfwidthToFullwidth[k - 0xA1] : 0x8140;
    c1 = code >> 8;
    c2 = code & 0xFF;
    if (voiced) {
        // The voiced form follows its plain one directly: B6 DE goes from 83 4A to 83 4B. B3 DE is
        // the exception, whose voiced form lies apart at 83 94.
        if ((c2 >= 0x4A && c2 <= 0x67) || (c2 >= 0x6E && c2 <= 0x7A))
            c2 += 1;
        else if (c1 == 0x83 && c2 == 0x45)
            c2 = 0x94;
    } else if (semiVoiced) {
        // The semi-voiced form comes second after the plain one: CA DF goes from 83 6E to 83 70.
        if (c2 >= 0x6E && c2 <= 0x7A) c2 += 2;
    }
    return used;
}

void Japanese::shiftJisToIso2022Jp(const uint8_t *bytes, uint32_t n, DataBuffer &out, LogBase &log) {
    if (!bytes || n == 0) return;
    bool inKanji = false;
    SmallGather g(out);
    // Escapes are written only on a change of mode, so neighbouring pairs share one run: 82 A0 41
    // becomes ESC $ B 24 22 ESC ( B 41.
    auto kanjiIn = [&]() {
        if (!inKanji) {
            g.put3(ESC, '$', 'B');
            inKanji = true;
        }
    };
    auto kanjiOut = [&]() {
        if (inKanji) {
            g.put3(ESC, '(', 'B');
            inKanji = false;
        }
    };
    uint32_t i = 0;
    while (i < n) {
        uint8_t c1 = bytes[i++];
        if (c1 >= 0xFA && c1 <= 0xFC) {
            if (i >= n) break;
            // The trail is only looked at here; i moves past it once a range below has matched,
            // since otherwise the code further down still has to read it.
            uint8_t c2 = bytes[i];
            int row = 0, cell = 0;
            if (c1 == 0xFA) {
                if (c2 >= 0x40 && c2 <= 0x49) {
                    row = 0x7C;
                    cell = c2 + 0x31;
                } else if (c2 >= 0x55 && c2 <= 0x57) {
                    row = 0x7C;
                    cell = c2 + 0x27;
                } else if (c2 >= 0x5C && c2 <= 0x7E) {
                    row = 0x79;
                    // Trails skip 0x7F, so the offset grows by one after it and the cells stay
                    // gapless: FA 7E is cell 0x43 and FA 80 is cell 0x44.
                    cell = c2 - 0x3B;
                } else if (c2 >= 0x80 && c2 <= 0xBA) {
                    row = 0x79;
                    cell = c2 - 0x3C;
                } else if (c2 >= 0xBB && c2 <= 0xFC) {
                    row = 0x7A;
                    cell = c2 - 0x9A;
                }
            } else if (c1 == 0xFB) {
                if (c2 >= 0x40 && c2 <= 0x5B) {
                    row = 0x7A;
                    cell = c2 + 0x23;
                } else if (c2 >= 0x5C && c2 <= 0x7E) {
                    row = 0x7B;
                    cell = c2 - 0x3B;
                } else if (c2 >= 0x80 && c2 <= 0xBA) {
                    row = 0x7B;
                    cell = c2 - 0x3C;
                } else if (c2 >= 0xBB && c2 <= 0xFC) {
                    row = 0x7C;
                    cell = c2 - 0x9A;
                }
            } else {
                if (c2 >= 0x40 && c2 <= 0x4B) {
                    row = 0x7C;
                    cell = c2 + 0x23;
                }
            }
            if (row) {
                ++i;
                kanjiIn();
                g.put((uint8_t)row);
                g.put((uint8_t)cell);
                continue;
            }
            // Not an extension pair: the lead is taken like any other byte below.
        } else if (c1 == '\r' || c1 == '\n') {
            // Returning to ASCII before the line end matches the decoder, which drops a
            // double-byte run there.
            kanjiOut();
            g.put(c1);
            continue;
        } else if ((c1 >= 0x81 && c1 <= 0x9F) || (c1 >= 0xE0 && c1 <= 0xEF)) {
            // A lead with no trail is dropped; leaving the loop still reaches the closing escape.
            if (i >= n) break;
            uint8_t c2 = bytes[i++];
            if (c2 >= 0x40 && c2 <= 0xFC) {
                uint8_t j1, j2;
                sjisToJis(c1, c2, j1, j2);
                kanjiIn();
                g.put(j1);
                g.put(j2);
            } else {
                g.put(c1);
                g.put(c2);
            }
            continue;
        } else if (c1 >= 0xA1 && c1 <= 0xDF) {
            int a = c1, b = 0;
            // Half-width katakana are written in full width, so no katakana designation is ever
            // needed: B6 DE becomes 83 4B and then 25 2C, using up both bytes.
            i += (uint32_t)halfwidthToFullwidth(bytes + i, n - i, a, b);
            uint8_t j1, j2;
            sjisToJis(a, b, j1, j2);
            kanjiIn();
            g.put(j1);
            g.put(j2);
            continue;
        }
        if (inKanji && c1 > 0x80) {
            if (i >= n) break;
            uint8_t c2 = bytes[i++];
            uint8_t j1, j2;
            sjisToJis(c1, c2, j1, j2);
            g.put(j1);
            g.put(j2);
        } else {
            kanjiOut();
            g.put(c1);
        }
    }
    // The text has to end in ASCII, also when the loop was left early by a cut pair.
    kanjiOut();
}
