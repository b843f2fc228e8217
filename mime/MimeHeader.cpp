// Header text to fields (cutting the header, deciding its code page,
// unfolding) and fields back to header text.
#include "mime/MimeHeader.h"

#include <cstring>

#include "charset/CharsetNames.h"
#include "charset/EncodingConvert.h"
#include "charset/UnicodeForms.h"
#include "charset/_vlCharset.h"
#include "core/DataBuffer.h"
#include "core/RawText.h"
#include "core/StringBuffer.h"
#include "mime/MimeField.h"
#include "mime/MimeParams.h"
#include "mime/MimeScan.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/SystemInfo.h"

namespace {

const uint8_t *u8(const char *p) {
    return reinterpret_cast<const uint8_t *>(p);
}

// H = the bytes normalised to CR LF line ends.
void setNormalised(StringBuffer &h, const uint8_t *p, uint32_t n) {
    DataBuffer db;
    mimeToCrlf(p, n, db);
    h.clear();
    h.appendN(db.getData(), db.getSize());
}

bool isUtf8Text(const StringBuffer &h) {
    return isValidUtf8(u8(h.getString()), h.getSize());
}

bool convertsToUtf8(uint32_t cp, const StringBuffer &h) {
    DataBuffer out;
    EncodingConvert ec;
    LogBase quiet;
    return ec.EncConvert(cp, 65001, u8(h.getString()), h.getSize(), out, quiet);
}

// The page 8-bit text of no known charset is read in: the ANSI code page,
// except where that page is UTF-8 and the bytes are not UTF-8 (isUtf8 tells);
// iso-8859-1 then reads every byte, so the text still becomes valid UTF-8.
uint32_t unlabelledPage(bool isUtf8) {
    const uint32_t ansi = getAnsiCodePage();
    return ansi == 65001 && !isUtf8 ? 28591 : ansi;
}

// The pages that are written in 7-bit bytes only (UTF-7, ISO-2022, HZ): raw
// 8-bit bytes beside their encoded words were never written in them.
bool isSevenBitPage(uint32_t cp) {
    return cp == 65000 || (cp >= 50220 && cp <= 50229) || cp == 52936;
}

// The East Asian pages whose characters take two bytes or more.
bool isMultiBytePage(uint32_t cp) {
    switch (cp) {
        case 932:
        case 936:
        case 949:
        case 950:
        case 1361:
        case 20932:
        case 51932:
        case 51936:
        case 51949:
        case 54936:
            return true;
        default:
            return false;
    }
}

// The pages a charset label of the entity's Content-Type fields can give
// 8-bit header text of no other clue, in the order they are tried.
const uint32_t kLabelPages[] = {936,   932,   949,   874,   950,   51949, 28592, 28593,
                                28594, 28595, 28596, 28597, 28598, 28599, 1250,  1251,
                                1252,  1253,  1254,  1255,  1256,  1257,  20866, 21866};

// The field's text read in the page; each byte or broken sequence that the
// page does not read costs one character (U+FFFD). False, the text as it
// was, for a page that no route converts.
bool convertText(StringBuffer &text, uint32_t fromCp, LogBase &log) {
    DataBuffer out;
    if (!EncodingConvert::textToUtf8(fromCp, u8(text.getString()), text.getSize(), out)) return false;
    text.clear();
    text.appendN(out.getData(), out.getSize());
    return true;
}

}  // namespace

MimeHeader::MimeHeader() : m_codePage(0), m_wantsLabels(false) {
    m_fields.setOwnsObjects(true);
}

MimeHeader::~MimeHeader() {}

void MimeHeader::clear() {
    m_fields.removeAllObjects();
    m_codePage = 0;
    m_wantsLabels = false;
}

bool MimeHeader::labelsCanDecide(const ExtPtrArray &labels) const {
    if (!m_wantsLabels) return false;
    for (int32_t i = 0; i < labels.getSize(); ++i) {
        const StringBuffer *label = labels.sbAt(i);
        if (!label) continue;
        const uint32_t cp = (uint32_t)mailCharsetLabelToCodePage(label->getString());
        for (uint32_t page : kLabelPages)
            if (cp == page) return true;
    }
    return false;
}

MimeField *MimeHeader::getFieldAt(int32_t i) const {
    return static_cast<MimeField *>(m_fields.elementAt(i));
}

uint32_t MimeHeader::decideCodePage(const StringBuffer &h, const ExtPtrArray *labels, uint32_t knownCp,
                                    const StringBuffer &clue, bool &plain, bool &fromLabel, LogBase &log) {
    plain = false;
    fromLabel = false;
    const char *hs = h.getString();
    // The page of the first encoded word's charset; a label of no page gives
    // none, and one whose page cannot hold the raw bytes beside the word
    // (us-ascii, x-user-defined) gives iso-8859-1, which reads every byte.
    auto charsetBefore = [&](const char *marker) -> uint32_t {
        const char *eq = std::strstr(hs, "=?");
        if (!eq) return 0;
        const char *m = strStrNoCase(eq + 2, marker);
        if (!m) return 0;
        StringBuffer name;
        name.appendN(eq + 2, (uint32_t)(m - (eq + 2)));
        if (!mailCharsetLabelToCodePage(name.getString())) return 0;
        fromLabel = true;
        return (uint32_t)mailTextCodePage(name.getString());
    };
    if (h.containsSubstring("?Q?") || h.containsSubstring("?q?")) {
        if (log.verbose) log.logInfo("Header contains Q-encoding.");
        uint32_t cp = charsetBefore("?Q?");
        if (log.verbose) log.logDataInt("DetectedCodePageQ", (int32_t)cp);
        return cp;
    }
    if (h.containsSubstring("?B?") || h.containsSubstring("?b?")) {
        if (log.verbose) log.logInfo("Header contains B-encoding.");
        uint32_t cp = charsetBefore("?B?");
        if (log.verbose) log.logDataInt("DetectedCodePageB", (int32_t)cp);
        return cp;
    }
    if (h.is7bit(0)) {
        if (log.verbose) log.logInfo("Header is entirely 7-bit with no Q or B encodings");
        plain = true;
        return 0;
    }
    if (log.verbose) log.logInfo("Header contains 8bit chars");
    uint32_t p = knownCp;
    // Raw UTF-8 in a header (as mail with internationalised headers sends
    // it) is taken as UTF-8 before any charset name in the message is
    // guessed at: those names label encoded words and bodies, and a legacy
    // 8-bit text is seldom well-formed UTF-8 by chance.
    if (p == 0 && isUtf8Text(h)) {
        if (log.verbose) log.logInfo("Header is valid utf-8.");
        p = 65001;
    }
    auto tryCp = [&](uint32_t cp) {
        if (p == 0 && convertsToUtf8(cp, h)) p = cp;
    };
    if (p == 0) {
        const char *w = strStrNoCase(hs, "windows-125");
        const char *iso = w ? nullptr : strStrNoCase(hs, "iso-8859-");
        if (w) {
            if (log.verbose) log.logInfo("Detecting windows-125* code page.");
            char d = w[11];
            if (d >= '0' && d <= '8') tryCp(1250 + (d - '0'));
        } else if (iso) {
            if (log.verbose) log.logInfo("Detecting iso-8859-* code page.");
            char d = iso[9];
            if (d >= '1' && d <= '8') tryCp(28591 + (d - '1'));
        } else if (strStrNoCase(hs, "koi8-r")) {
            tryCp(20866);
        } else if (strStrNoCase(hs, "koi8-u")) {
            tryCp(21866);
        }
        // The charset labels of the entity's Content-Type fields, tried in
        // this order of their pages. Only labels count: names in body text
        // (a base64 attachment spells "GBk" by chance) are no clue.
        if (p == 0 && !labels) m_wantsLabels = true;
        if (p == 0 && labels && labels->getSize()) {
            for (uint32_t cp : kLabelPages) {
                for (int32_t i = 0; p == 0 && i < labels->getSize(); ++i) {
                    const StringBuffer *label = labels->sbAt(i);
                    if (label && (uint32_t)mailCharsetLabelToCodePage(label->getString()) == cp) tryCp(cp);
                }
                if (p) break;
            }
            if (p) fromLabel = true;
        }
        if (p && log.verbose) log.logDataInt("DetectedCodePage", (int32_t)p);
        if (p == 0 && clue.getSize()) {
            // The header is known not to be UTF-8 here, and US-ASCII holds
            // no 8-bit byte: a clue naming either cannot read it.
            const uint32_t cp = (uint32_t)mailCharsetLabelToCodePage(clue.getString());
            if (cp != 65001 && cp != 20127) {
                p = cp;
                fromLabel = cp != 0;
            }
            if (log.verbose) log.logDataSb("usingCharsetClue", clue);
        }
        if (p == 0) {
            if (log.verbose)
                log.logInfo("No code page detected yet, check to see if header is valid ANSI...");
            const uint32_t ansi = getAnsiCodePage();
            p = ansi;
            // The header is known not to be UTF-8 here: a UTF-8 ANSI page
            // cannot read it (and converting UTF-8 to UTF-8 would not say so).
            if (ansi != 65001 && convertsToUtf8(ansi, h)) {
                if (log.verbose) log.logInfo("All of the bytes are valid ANSI chars.");
                uint32_t eightBit = 0, improbable = 0;
                h.countImprobableAnsi(eightBit, improbable);
                if (log.verbose) {
                    log.logDataUint32("num_8bit_chars", eightBit);
                    log.logDataUint32("num_improbable_ansi", improbable);
                }
                if ((eightBit <= 3 && improbable >= 1) || (eightBit <= 10 && improbable >= 3) ||
                    improbable >= 4) {
                    if (log.verbose) log.logInfo("Using utf-8 because of improbable ANSI bytes...");
                    p = 65001;
                }
            } else {
                if (log.verbose) log.logInfo("Not ANSI, checking some common code pages...");
                if (convertsToUtf8(28591, h))
                    p = 28591;
                else if (convertsToUtf8(28592, h))
                    p = 28592;
                else
                    p = 0;
            }
        }
    }
    return p;
}

void MimeHeader::makeField(StringBuffer &text, uint32_t cp, bool multiByteLabel, bool last,
                           MimeField *&contentType, LogBase &log, bool &stop) {
    MimeField *f = MimeField::createNew();
    if (!f) {
        log.logError(last ? "Out-of-memory for MimeField" : "Out of memory allocating MimeField.");
        stop = true;
        return;
    }
    if (!text.is7bit(0)) {
        if (text.containsSubstring("\xEF\xBB\xBF")) {
            if (log.verbose) log.logInfo("Detected utf-8 BOM in header field.");
            text.replaceAllOccurrences("\xEF\xBB\xBF", "");
        }
        // Each field is read on its own: senders put raw UTF-8 in one field
        // and another page (or encoded words) in the next. Bytes that are
        // UTF-8 as a whole are read so over any single-byte page, which takes
        // any bytes; a multi-byte page a charset label names keeps a field
        // that is valid in it, as short legacy texts can pass for UTF-8.
        const bool valid = isUtf8Text(text);
        const bool utf8 = valid && !(multiByteLabel && convertsToUtf8(cp, text));
        if (utf8) {
            if (log.verbose && cp != 65001) log.logInfo("Header field is valid utf-8.");
        } else if (cp == 65001) {
            // The header was taken for UTF-8 (a utf-8 encoded word, the
            // caller's page, improbable ANSI bytes), yet this field's bytes are
            // not UTF-8: read byte by byte as iso-8859-1.
            if (log.verbose) log.logInfo("Header field is not valid utf-8, reading it as iso-8859-1.");
            convertText(text, 28591, log);
        } else {
            if (log.verbose) {
                log.logDataInt("detectedCodePage", (int32_t)cp);
                log.logInfo(last ? "Converting header field to utf-8 (2)"
                                 : "Converting header field to utf-8 (1)");
            }
            // A page that cannot read the field's bytes into UTF-8 leaves
            // them to iso-8859-1, so the value is UTF-8.
            StringBuffer raw;
            raw.setFromSb(text);
            convertText(text, cp && !isSevenBitPage(cp) ? cp : unlabelledPage(valid), log);
            if (!isUtf8Text(text)) {
                text.setFromSb(raw);
                convertText(text, 28591, log);
            }
        }
    }
    if (log.verbose) log.logDataSb(last ? "unfoldedHeaderField2" : "unfoldedHeaderField1", text);
    if (!f->mfSetContents(text.getString(), log)) {
        delete f;
        return;
    }
    if (!last && f->nameEquals("content-type")) {
        // A later Content-Type replaces the value of the earlier one in its
        // place; an empty one removes it. The field is remembered so that a
        // header of many lines is not searched again for each of them.
        StringBuffer v;
        v.setFromSb(f->getValueSb());
        v.trimWhitespace();
        if (v.getSize() == 0) {
            removeField("content-type", true);
            contentType = nullptr;
        } else if (contentType) {
            contentType->setNameValue(f->getName(), f->getValueSb().getString(), log);
        } else {
            contentType = MimeField::createNew();
            if (contentType) {
                contentType->setNameValue(f->getName(), f->getValueSb().getString(), log);
                if (!m_fields.appendPtr(contentType)) {
                    delete contentType;
                    contentType = nullptr;
                }
            }
        }
        delete f;
        return;
    }
    if (!m_fields.appendPtr(f)) delete f;
}

void MimeHeader::loadMimeHeaderText(const char *text, uint32_t n, uint32_t alreadyKnownCodePage,
                                    const StringBuffer &charsetClue, LogBase &log,
                                    const ExtPtrArray *charsetLabels) {
    LogContextExitor ctx(log, "loadMimeHeaderText", log.verbose);
    clear();
    if (!text) return;
    if (log.verbose) {
        log.logDataUint32("alreadyKnownCodePage", alreadyKnownCodePage);
        log.logDataSb("charsetClue", charsetClue);
    }
    const uint8_t *t = u8(text);
    StringBuffer h;
    const uint8_t *end = mimeFind(t, n, "\r\n\r\n");
    if (end) {
        h.appendN(t, (uint32_t)(end - t));
        if (!h.containsSubstring("\r\n")) {
            if (log.verbose) log.logInfo("No CRLF's found in header.  Converting line endings to CRLF.");
            setNormalised(h, t, (uint32_t)(end - t));
        }
    } else {
        static const struct {
            const char *term;
            const char *msg;
        } kTerms[] = {{"\n\r\n", "Found LFCRLF to terminate MIME header, but not CRLFCRLF."},
                      {"\r\n\r", "Found CRLFCR to terminate MIME header, but not CRLFCRLF."},
                      {"\n\n", "Found LFLF to terminate MIME header, but not CRLFCRLF."}};
        for (const auto &k : kTerms) {
            end = mimeFind(t, n, k.term);
            if (!end) continue;
            log.logInfo(k.msg);
            if (k.term[1] != '\n' || k.term[2]) {
                const uint8_t *lf = mimeFind(t, (uint32_t)(end - t), "\n\n");
                if (lf) end = lf;
            }
            break;
        }
        if (end) {
            setNormalised(h, t, (uint32_t)(end - t));
        } else {
            if (log.verbose) log.logInfo("No end-of-header double CRLF found.");
            setNormalised(h, t, n);
        }
    }
    // A header line never keeps the line break of its last line.
    while (h.endsWith("\r\n")) h.shorten(2);

    bool plain = false, fromLabel = false;
    uint32_t p = decideCodePage(h, charsetLabels, alreadyKnownCodePage, charsetClue, plain, fromLabel, log);
    if ((plain || p == 50220) && (h.containsSubstring("\x1b$B") || h.containsSubstring("\x1b(B"))) {
        if (log.verbose) log.logInfo("Detected raw iso-2022-jp in header.");
        p = 65001;
        convertText(h, 50222, log);
    }
    m_codePage = p;
    if (log.verbose) log.logDataUint32("FinalCodePageDecision", p);
    const bool multiByteLabel = fromLabel && isMultiBytePage(p);

    // Unfold and make the fields.
    const char *s = h.getString();
    const uint32_t hn = h.getSize();
    StringBuffer cur;
    MimeField *contentType = nullptr;
    bool stop = false;
    uint32_t i = 0;
    while (i < hn && !stop) {
        uint32_t j = i;
        while (j < hn && s[j] != '\r' && s[j] != '\n') ++j;
        const char *line = s + i;
        const uint32_t len = j - i;
        if (j < hn && s[j] == '\r' && j + 1 < hn && s[j + 1] == '\n')
            i = j + 2;
        else
            i = j + 1;
        if (len == 0) continue;
        if (len >= 5 && std::memcmp(line, "From ", 5) == 0) continue;
        if (line[0] == ' ' || line[0] == '\t') {
            uint32_t k = 0;
            while (k < len && (line[k] == ' ' || line[k] == '\t')) ++k;
            // The blanks of a fold before an encoded word are dropped: between
            // two encoded words they separate nothing, and a TAB fold only
            // joins. A space fold after plain text keeps its space, which
            // parts that text from the word.
            if (k + 1 < len && line[k] == '=' && line[k + 1] == '?' &&
                (line[0] == '\t' || cur.endsWith("?=")))
                cur.appendN(line + k, len - k);
            else
                cur.appendN(line, len);
            continue;
        }
        // A line that names no field, after a field, is a fold whose leading
        // blank the sender lost: it joins the field after one space.
        if (cur.getSize() && !mimeIsFieldLine(u8(line), u8(line) + len)) {
            cur.appendChar(' ');
            cur.appendN(line, len);
            continue;
        }
        if (cur.getSize()) makeField(cur, p, multiByteLabel, false, contentType, log, stop);
        cur.clear();
        cur.appendN(line, len);
    }
    if (!stop && cur.getSize()) makeField(cur, p, multiByteLabel, true, contentType, log, stop);
}

void MimeHeader::getMimeHeader(StringBuffer &out, const char *excludedPrefix, const _vlCharset &charset,
                               bool contentFieldsOnly, LogBase &log) const {
    LogContextExitor ctx(log, "getMimeHeader", log.verbose);
    _vlCharset cs;
    if (charset.getCodePage() == 0 && m_codePage != 0)
        cs.setByCodePage((int)m_codePage);
    else
        cs.copyFrom(charset);
    if (cs.getCodePage() == 65000) cs.setByCodePage(65001);
    if (excludedPrefix && !*excludedPrefix) excludedPrefix = nullptr;
    const uint32_t start = out.getSize();
    for (int32_t i = 0; i < m_fields.getSize(); ++i) {
        MimeField *f = getFieldAt(i);
        if (!f) continue;
        if (excludedPrefix && f->getNameSb().beginsWithIgnoreCase(excludedPrefix)) continue;
        if (contentFieldsOnly && !f->nameEquals("Content-Type") &&
            !f->nameEquals("Content-Transfer-Encoding") && !f->nameEquals("Content-Disposition"))
            continue;
        f->mfGetEncoded2(out, cs, log);
        out.append("\r\n");
    }
    while (out.getSize() >= start + 2 && out.lastChar() == '\n') out.shorten(2);
}

void MimeHeader::appendField(MimeField *f) {
    if (f && !m_fields.appendPtr(f)) delete f;
}

void MimeHeader::insertFieldAtTop(MimeField *f) {
    if (f) m_fields.insertAt(0, f);
}

MimeField *MimeHeader::getFirstField(const char *name) const {
    if (!name || !*name) return nullptr;
    for (int32_t i = 0; i < m_fields.getSize(); ++i) {
        MimeField *f = getFieldAt(i);
        if (f && f->nameEquals(name)) return f;
    }
    return nullptr;
}

bool MimeHeader::hasField(const char *name) const {
    return getFirstField(name) != nullptr;
}

bool MimeHeader::getFieldValueByName(const char *name, StringBuffer &out, LogBase &log) const {
    MimeField *f = getFirstField(name);
    if (!f) return false;
    f->getValue(out);
    return true;
}

bool MimeHeader::getFieldValue(const char *name, uint32_t nameLen, StringBuffer &out, LogBase &log) const {
    if (!name || nameLen == 0) return false;
    for (int32_t i = 0; i < m_fields.getSize(); ++i) {
        MimeField *f = getFieldAt(i);
        if (f && f->getNameSb().equalsIgnoreCaseN(name, nameLen)) {
            f->getValue(out);
            return true;
        }
    }
    return false;
}

bool MimeHeader::getFieldParam(const char *fieldName, const char *paramName, StringBuffer &out,
                               LogBase &log) const {
    out.clear();
    if (!fieldName || !paramName) return false;
    MimeField *f = getFirstField(fieldName);
    if (!f) return false;
    const StringBuffer &v = f->getValueSb();
    if (!v.containsSubstringNoCase(paramName)) return false;
    // The reader the cached Content-Type and Content-Disposition parameters
    // come from, so that both readings of a value agree.
    MimeParams params;
    params.parse(v);
    return params.get(paramName, out, false, log);
}

bool MimeHeader::fieldValueMatches(const char *name, const char *pattern, bool caseInsensitive) const {
    if (!name || !pattern) return false;
    for (int32_t i = 0; i < m_fields.getSize(); ++i) {
        MimeField *f = getFieldAt(i);
        if (f && f->nameEquals(name) && wildcardMatch(f->getValueSb().getString(), pattern, !caseInsensitive))
            return true;
    }
    return false;
}

MimeField *MimeHeader::getFirstFieldDropDuplicates(const char *name) {
    if (!name || !*name) return nullptr;
    MimeField *first = nullptr;
    for (int32_t i = 0; i < m_fields.getSize();) {
        MimeField *f = getFieldAt(i);
        if (f && f->nameEquals(name)) {
            if (!first) {
                first = f;
            } else {
                delete static_cast<MimeField *>(m_fields.removeAt(i));
                continue;
            }
        }
        ++i;
    }
    return first;
}

void MimeHeader::removeField(const char *name, bool all) {
    if (!name || !*name) return;
    for (int32_t i = 0; i < m_fields.getSize();) {
        MimeField *f = getFieldAt(i);
        if (f && f->nameEquals(name)) {
            delete static_cast<MimeField *>(m_fields.removeAt(i));
            if (!all) return;
            continue;
        }
        ++i;
    }
}

void MimeHeader::setField(const char *name, const char *value, bool atTop, bool keepEmpty, LogBase &log) {
    if (!name) return;
    if (!value) {
        removeField(name, true);
        return;
    }
    if (!keepEmpty) {
        StringBuffer t(value);
        t.trimWhitespace();
        if (t.getSize() == 0) {
            removeField(name, true);
            return;
        }
    }
    MimeField *f = getFirstFieldDropDuplicates(name);
    if (f) {
        f->setNameValue(name, value, log);
        return;
    }
    f = MimeField::createNew();
    if (!f) return;
    f->setNameValue(name, value, log);
    if (atTop)
        insertFieldAtTop(f);
    else
        appendField(f);
}

void MimeHeader::setFieldFrom(const MimeField *f, LogBase &log) {
    if (!f) return;
    replaceField(f->getName(), f->getValueSb().getString(), log);
}

void MimeHeader::replaceFieldsFrom(const MimeHeader &other, LogBase &log) {
    if (&other == this) return;
    for (int32_t i = 0; i < other.m_fields.getSize(); ++i) setFieldFrom(other.getFieldAt(i), log);
}

void MimeHeader::mergeSameNamedFields(const char *name, LogBase &log) {
    if (!name || !*name) return;
    MimeField *first = nullptr;
    StringBuffer joined;
    int count = 0;
    for (int32_t i = 0; i < m_fields.getSize(); ++i) {
        MimeField *f = getFieldAt(i);
        if (!f || !f->nameEquals(name)) continue;
        if (!first) first = f;
        if (count++) joined.appendChar(',');
        f->getValue(joined);
    }
    if (count < 2) return;
    first->setValue(joined.getString());
    for (int32_t i = 0; i < m_fields.getSize();) {
        MimeField *f = getFieldAt(i);
        if (f && f != first && f->nameEquals(name)) {
            delete static_cast<MimeField *>(m_fields.removeAt(i));
            continue;
        }
        ++i;
    }
}
