// Filling and relabelling MIME nodes: bodies stored by transfer encoding
// with text converted to UTF-8, and the Content-* fields written from
// attributes.
#include <cstring>

#include "charset/EncodingConvert.h"
#include "charset/UnicodeForms.h"
#include "core/ContentCoding.h"
#include "core/RawText.h"
#include "core/Uu.h"
#include "mime/MimeBuildHelpers.h"
#include "mime/MimeMessage2.h"
#include "mime/MimeParams.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

bool first8kIs7bit(const DataBuffer &db) {
    return db.is7bit(8192);
}

// A page that text can be read in: every page some converter reads.
bool isReadablePage(uint32_t cp) {
    return cp != 0 && EncodingConvert::isConvertibleCodePage(cp);
}

// The body as UTF-8 text read in the page: each byte or broken sequence that
// the page does not read becomes one U+FFFD (under utf-8 too), so every text
// body is well-formed UTF-8.
void bodyToUtf8(DataBuffer &body, uint32_t cp) {
    if (cp == 65001 && isValidUtf8(body.getData(), body.getSize())) return;
    DataBuffer out;
    if (EncodingConvert::textToUtf8(cp, body.getData(), body.getSize(), out)) body.moveFrom(out);
}

// The page of a text body of no page that can read it (no label, an
// unknown one, one no converter reads): bytes that are UTF-8 as a whole are
// UTF-8, any others iso-8859-1, which takes every byte, so no letter is lost.
uint32_t pageOfUnlabelledText(const DataBuffer &body) {
    return isValidUtf8(body.getData(), body.getSize()) ? 65001 : 28591;
}

}  // namespace

void MimeMessage2::setBodyBytes(const uint8_t *p, uint32_t n) {
    m_body.clear();
    if (p && n) m_body.append(p, n);
}

void MimeMessage2::setMimeBodyByEncoding(const char *encoding, const uint8_t *p, uint32_t n,
                                         const _vlCharset &charset, bool isText, bool isUtf8, LogBase &log,
                                         bool *wasReally1252) {
    LogContextExitor ctx(log, "setMimeBodyByEncoding", log.verbose);
    if (wasReally1252) *wasReally1252 = false;
    _vlCharset cs;
    if (isUtf8)
        cs.setByCodePage(65001);
    else
        cs.copyFrom(charset);
    if (!encoding) {
        setMimeBodyConverted(p, n, cs, isText, log);
        return;
    }
    StringBuffer enc(encoding);
    if (enc.equalsIgnoreCase("base64")) {
        setMimeBodyBase64(p, n, charset, isText, log);
    } else if (enc.equalsIgnoreCase("quoted-printable")) {
        setMimeBodyQP(p, n, charset, isText, log, wasReally1252);
    } else if (enc.equalsIgnoreCase("uuencode")) {
        StringBuffer text;
        text.appendN(p, n);
        Uu uu;
        DataBuffer decoded;
        uu.uu_decode(text, decoded);
        setMimeBodyConverted(decoded.getData(), decoded.getSize(), charset, isText, log);
        setTransferEncoding("base64", log);
    } else {
        setMimeBodyConverted(p, n, cs, isText, log);
        if (enc.equalsIgnoreCase("binary") && m_contentType.equalsIgnoreCase("message/rfc822"))
            setTransferEncoding("8bit", log);
    }
}

void MimeMessage2::setMimeBodyConverted(const uint8_t *p, uint32_t n, const _vlCharset &charset,
                                        bool convertText, LogBase &log) {
    setBodyBytes(p, n);
    if (!convertText) return;
    uint32_t cp = (uint32_t)charset.getCodePage();
    if (!isReadablePage(cp)) cp = pageOfUnlabelledText(m_body);
    if ((cp == 20127 || (cp >= 28591 && cp <= 28605) || (cp >= 1250 && cp <= 1258)) &&
        !first8kIs7bit(m_body) && m_body.isProbablyUtf8(cp))
        cp = 65001;
    bodyToUtf8(m_body, cp);
}

void MimeMessage2::setMimeBodyQP(const uint8_t *p, uint32_t n, const _vlCharset &charset, bool isText,
                                 LogBase &log, bool *wasReally1252) {
    LogContextExitor ctx(log, "setMimeBodyQP", log.verbose);
    m_body.clear();
    ContentCoding cc;
    if (p && n) cc.decodeQuotedPrintable(reinterpret_cast<const char *>(p), n, m_body);
    uint32_t cp = (uint32_t)charset.getCodePage();
    const uint8_t *b = m_body.getData();
    const uint32_t bn = m_body.getSize();
    if (bn >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) cp = 65001;
    // Bytes of no page: binary data stays as it is; text of no page that
    // reads it is UTF-8 or iso-8859-1 (then windows-1252 by the rule below,
    // the label not being rewritten).
    bool unlabelled = false;
    if (!isReadablePage(cp)) {
        if (!isText) return;
        cp = pageOfUnlabelledText(m_body);
        unlabelled = true;
    }
    static const uint32_t kKeep[] = {1200, 1201, 932, 936, 949, 950, 28595, 51932, 51949, 52936};
    bool keep = cp == 65001;
    for (uint32_t k : kKeep)
        if (cp == k) keep = true;
    if (!keep && bn > 1) {
        const bool hasUtf8Name = m_body.containsSubstring("utf-8", 8000);
        bool noted = false;
        for (uint32_t i = 0; i + 1 < bn; ++i) {
            if ((b[i] == 0xC2 || b[i] == 0xC3) && b[i + 1] >= 0x80) {
                if (hasUtf8Name) cp = 65001;
                break;
            }
            if (b[i] >= 0x82 && b[i] <= 0x9F) noted = true;
        }
        if (noted && cp == 28591) {
            cp = 1252;
            if (wasReally1252 && !unlabelled) *wasReally1252 = true;
        }
    }
    bodyToUtf8(m_body, cp);
}

void MimeMessage2::setMimeBodyBase64(const uint8_t *p, uint32_t n, const _vlCharset &charset, bool isText,
                                     LogBase &log) {
    LogContextExitor ctx(log, "setMimeBodyBase64", log.verbose);
    m_body.clear();
    ContentCoding cc;
    if (p && n) cc.decodeBase64(reinterpret_cast<const char *>(p), n, m_body);
    uint32_t cp = (uint32_t)charset.getCodePage();
    if (!isReadablePage(cp)) {
        if (!isText) return;
        cp = pageOfUnlabelledText(m_body);
    }
    if (cp == 1200 && first8kIs7bit(m_body) && !m_body.containsChar(0)) return;
    bodyToUtf8(m_body, cp);
}

void MimeMessage2::setTransferEncoding(const char *name, LogBase &log) {
    m_transferEncoding.setString(name ? name : "");
    m_header.replaceField("Content-Transfer-Encoding", name ? name : "", log);
    cacheTransferEncoding(log);
}

// ---------------------------------------------------------------- Content-Type

void MimeMessage2::writeContentType(const char *contentType, const char *name, const char *protocol,
                                    const char *micalg, const _vlCharset &charset, const char *boundary,
                                    const char *smimeType, const char *type, bool applyDefault,
                                    LogBase &log) {
    // Copies first: an argument may be one of this node's own attributes.
    StringBuffer ct(contentType ? contentType : ""), nm(name ? name : ""), pr(protocol ? protocol : ""),
        mi(micalg ? micalg : ""), bd(boundary ? boundary : ""), st(smimeType ? smimeType : ""),
        ty(type ? type : "");
    _vlCharset cs;
    cs.copyFrom(charset);
    m_contentType.setFromSb(ct);
    m_name.setFromSb(nm);
    m_protocol.setFromSb(pr);
    m_micalg.setFromSb(mi);
    m_boundary.setFromSb(bd);
    m_smimeType.setFromSb(st);
    m_type.setFromSb(ty);
    m_charset.copyFrom(cs);

    const char *written = cs.getCodePage() != 0 ? cs.getName() : nullptr;
    if (applyDefault && ct.beginsWithIgnoreCase("text") && cs.getCodePage() == 0 &&
        !ct.containsSubstringNoCase("rfc822-headers"))
        written = "us-ascii";
    StringBuffer text;
    text.appendSb(ct);
    if (written && *written) {
        text.append("; charset=");
        text.append(written);
        text.appendChar(';');
    } else {
        text.appendChar(';');
    }
    if (ty.getSize() && !text.containsSubstring("multipart")) {
        text.append(" type=");
        MimeParams::appendQuoted(ty, text);
        text.appendChar(';');
    }
    auto param = [&](const char *label, const StringBuffer &v, bool quoted) {
        if (!v.getSize()) return;
        text.append("\r\n\t");
        text.append(label);
        text.appendChar('=');
        if (quoted)
            MimeParams::appendQuoted(v, text);
        else
            text.appendSb(v);
        text.appendChar(';');
    };
    param("boundary", bd, true);
    param("name", nm, true);
    param("protocol", pr, true);
    param("micalg", mi, false);
    param("smime-type", st, false);
    text.trimWhitespace();
    if (text.lastChar() == ';') text.shorten(1);
    text.trimWhitespace();
    m_header.replaceField("Content-Type", text.getString(), log);
}

void MimeMessage2::buildContentTypeField(const char *contentType, const char *name, const char *protocol,
                                         const char *micalg, const _vlCharset &charset, const char *boundary,
                                         const char *smimeType, const char *type, LogBase &log) {
    writeContentType(contentType, name, protocol, micalg, charset, boundary, smimeType, type, true, log);
}

void MimeMessage2::buildContentTypeFieldNoDefault(const char *contentType, const char *name,
                                                  const char *protocol, const char *micalg,
                                                  const _vlCharset &charset, const char *boundary,
                                                  const char *smimeType, const char *type, LogBase &log) {
    writeContentType(contentType, name, protocol, micalg, charset, boundary, smimeType, type, false, log);
}

void MimeMessage2::setContentType(const char *contentType, LogBase &log) {
    buildContentTypeField(contentType, m_name.getString(), m_protocol.getString(), m_micalg.getString(),
                          m_charset, m_boundary.getString(), m_smimeType.getString(), m_type.getString(),
                          log);
}

void MimeMessage2::setBoundary(const char *boundary, LogBase &log) {
    StringBuffer b(boundary ? boundary : "");
    b.trimWhitespace();
    buildContentTypeField(m_contentType.getString(), m_name.getString(), m_protocol.getString(),
                          m_micalg.getString(), m_charset, b.getString(), m_smimeType.getString(),
                          m_type.getString(), log);
}

void MimeMessage2::setCharset(const _vlCharset &charset, LogBase &log) {
    buildContentTypeField(m_contentType.getString(), m_name.getString(), m_protocol.getString(),
                          m_micalg.getString(), charset, m_boundary.getString(), m_smimeType.getString(),
                          m_type.getString(), log);
}

void MimeMessage2::setCharsetName(const char *name, LogBase &log) {
    _vlCharset cs;
    cs.setByName(name);
    setCharset(cs, log);
}

void MimeMessage2::setNameParam(const char *name, LogBase &log) {
    StringBuffer nm(name ? name : "");
    nm.trimWhitespace();
    buildContentTypeFieldNoDefault(m_contentType.getString(), nm.getString(), m_protocol.getString(),
                                   m_micalg.getString(), m_charset, m_boundary.getString(),
                                   m_smimeType.getString(), m_type.getString(), log);
}

void MimeMessage2::newMultipartAlternative(LogBase &log) {
    clear();
    StringBuffer b;
    generateMimeBoundary(b);
    b.append("_.ALT");
    _vlCharset none;
    buildContentTypeField("multipart/alternative", nullptr, nullptr, nullptr, none, b.getString(), nullptr,
                          nullptr, log);
}

// ---------------------------------------------------------------- Content-Disposition

void MimeMessage2::setContentDispositionField(const char *disposition, const char *filename, LogBase &log) {
    StringBuffer d(disposition ? disposition : ""), f(filename ? filename : "");
    if (d.getSize() == 0 && f.getSize() == 0) {
        m_header.removeField("Content-Disposition", true);
    } else {
        m_disposition.setFromSb(d);
        m_filename.setFromSb(f);
        StringBuffer v;
        v.appendSb(d);
        if (f.getSize()) {
            v.append("; filename=");
            MimeParams::appendQuoted(f, v);
        }
        m_header.replaceField("Content-Disposition", v.getString(), log);
    }
    cacheDisposition(log);
}

void MimeMessage2::setFilename(const char *filename, LogBase &log) {
    StringBuffer d;
    d.setFromSb(m_disposition);
    d.trimWhitespace();
    StringBuffer f(filename ? filename : "");
    if (f.getSize() && d.getSize() == 0) d.setString("attachment");
    setContentDispositionField(d.getString(), f.getString(), log);
}

void MimeMessage2::setDisposition(const char *disposition, LogBase &log) {
    if (disposition && *disposition) {
        StringBuffer f;
        f.setFromSb(m_filename);
        f.trimWhitespace();
        setContentDispositionField(disposition, f.getString(), log);
    } else {
        m_header.removeField("Content-Disposition", true);
        cacheDisposition(log);
    }
}

// ---------------------------------------------------------------- content types

void MimeMessage2::contentTypeFromFilename(const char *filename, StringBuffer &out, LogBase &log) {
    out.clear();
    if (!filename) return;
    const char *dot = std::strrchr(filename, '.');
    if (!dot) return;
    contentTypeFromExtension(dot + 1, out);
}

void MimeMessage2::contentTypeFromExtension(const char *ext, StringBuffer &out) {
    out.clear();
    if (!ext) return;
    const int rows = extensionTableRowCount();
    for (int i = 0; i < rows; ++i)
        if (asciiCaseCompare(extensionTableEntry(2 * i + 1), ext) == 0) {
            out.append(extensionTableEntry(2 * i));
            return;
        }
    const char *fb = contentTypeFromFallbackTable(ext);
    if (std::strcmp(fb, "application/octet-stream") != 0) out.append(fb);
}
