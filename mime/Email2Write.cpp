// Writing an e-mail tree as MIME text: each node's header in a charset chosen
// for the message, then its encoded body or its children between boundary
// lines. Text bodies go from the tree's UTF-8 into the declared charset here.
#include "charset/CharsetNames.h"
#include "charset/EncodingConvert.h"
#include "core/ContentCoding.h"
#include "mime/Email2.h"
#include "mime/HtmlHelp.h"
#include "mime/MimeField.h"
#include "mime/MimeParams.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/Output.h"

namespace {

// Whether an 8-bit body already holds UTF-8: a lead byte of a two-byte Latin
// sequence followed by a continuation byte.
bool looksLikeUtf8(const DataBuffer &body) {
    const uint8_t *p = body.getData();
    uint32_t n = body.getSize();
    for (uint32_t i = 0; i + 1 < n; ++i)
        if ((p[i] == 0xC3 || p[i] == 0xC2) && p[i + 1] >= 0x80) return true;
    return false;
}

// Transfer encodings that write the bytes as they are.
bool isRawTransferEncoding(const StringBuffer &te) {
    return !te.equalsIgnoreCase("base64") && !te.equalsIgnoreCase("quoted-printable");
}

// Makes the charset an HTML text declares, when it declares one, the one
// named: the declaration must agree with the label the text goes out under.
void declareHtmlCharset(StringBuffer &html, const char *charset, LogBase &log) {
    StringBuffer declared;
    HtmlHelp::getHtmlCharset(html, declared, log);
    if (declared.equalsIgnoreCase(charset)) return;
    HtmlHelp::removeCharsetMetaTags(html, log);
    HtmlHelp::addCharsetMetaTag(html, charset, log);
}

}  // namespace

void Email2::textBodyForWriting(bool asText, DataBuffer &converted, const DataBuffer *&bytes,
                                _vlCharset &written, LogBase &log) {
    bytes = &m_body;
    written.copyFrom(m_charset);
    if (!m_contentType.beginsWithIgnoreCase("text/")) return;
    const int cp = m_charset.getCodePage();
    if (log.verbose) log.logDataInt("cp", cp);
    // The text is kept in UTF-8. It goes out in the node's charset when that
    // holds every character of it, else in UTF-8 labelled so: a character the
    // charset lacks would be dropped. Text without a charset is read as
    // us-ascii, so 8-bit text without one is labelled utf-8 as well.
    if (cp == 0 || cp == 65001 || cp == 20127) {
        if (cp == 65001 || m_body.is7bit(0)) return;
    } else {
        if (log.verbose) log.logInfo("Converting from utf-8...");
        EncodingConvert conv;
        const bool whole =
            conv.EncConvert(65001, (uint32_t)cp, m_body.getData(), m_body.getSize(), converted, log);
        // A text carries 8-bit bytes only as UTF-8: bytes of another charset
        // written as they are would be read as UTF-8 by every reader of it.
        const bool textNeedsUtf8 = asText && !isWideUnicodeCodePage(cp) &&
                                   isRawTransferEncoding(m_transferEncoding) && !converted.is7bit(0);
        if (whole && !textNeedsUtf8) {
            bytes = &converted;
            // The meta tag is edited as ASCII text: not inside UTF-16 or UTF-32 bytes.
            if (m_contentType.beginsWithIgnoreCase("text/html") && !isWideUnicodeCodePage(cp)) {
                StringBuffer html;
                html.appendDataBuffer(converted);
                HtmlHelp::ensureHtmlStructure(html);
                declareHtmlCharset(html, m_charset.getName(), log);
                converted.clear();
                converted.appendSb(html);
            }
            return;
        }
        converted.clear();
    }
    if (log.verbose) log.logInfo("Writing the text in utf-8.");
    written.setByCodePage(65001);
    if (!m_contentType.beginsWithIgnoreCase("text/html")) return;
    StringBuffer html;
    html.appendDataBuffer(m_body);
    StringBuffer declared;
    HtmlHelp::getHtmlCharset(html, declared, log);
    if (declared.getSize() == 0) return;
    declareHtmlCharset(html, written.getName(), log);
    converted.appendSb(html);
    bytes = &converted;
}

bool Email2::writeOut(const char *bytes, uint32_t n, StringBuffer &out, Output *stream, ProgressMonitor *pm,
                      LogBase &log) {
    if (!stream) return out.appendN(bytes, n);
    return stream->writeBytesPM((const unsigned char *)bytes, n, pm, log);
}

bool Email2::assembleMimeBody(Email2 &root, StringBuffer &out, Output *stream, ProgressMonitor *pm,
                              LogBase &log, int depth, bool verbose, bool asText) {
    LogContextExitor ctx(log, "assembleMimeBody");
    if (log.verbose) log.logDataSb("contentType", m_contentType);

    _vlCharset headerCharset;
    headerCharset.copyFrom(root.m_charset);
    if (headerCharset.getCodePage() == 0) {
        if (depth == 0) {
            Email2 *body = root.getHtmlBodyPart();
            if (!body || body->m_charset.getCodePage() == 0) body = root.getPlainTextBodyPart();
            if (body) headerCharset.copyFrom(body->m_charset);
        } else {
            headerCharset.copyFrom(m_charset);
        }
    }
    if (headerCharset.getCodePage() == 0) headerCharset.setByName("");

    bool isAttachment = isEmailAttachment(log);
    if (isAttachment && m_charset.getCodePage() != 0) headerCharset.copyFrom(m_charset);

    // An untyped leaf with 8-bit text: declare it as text in a charset that
    // matches its bytes once they are in UTF-8.
    if (!m_disposition.equalsIgnoreCase("attachment") && m_contentType.getSize() == 0 && getNumParts() == 0 &&
        !m_body.is7bit(0) && !m_body.containsChar(0)) {
        bool utf8 = looksLikeUtf8(m_body);
        if (!utf8) {
            EncodingConvert conv;
            DataBuffer converted;
            if (conv.EncConvert(28591, 65001, m_body.getData(), m_body.getSize(), converted, log) &&
                converted.getSize() != 0) {
                m_body.moveFrom(converted);
                if (log.verbose) log.logInfo("Converted email body from iso-8859-1 to utf-8");
            }
        }
        // Text found to be UTF-8 already is declared so: labelling it
        // iso-8859-1 would drop every character outside that set on output.
        _vlCharset cs;
        cs.setByCodePage(utf8 ? 65001 : 28591);
        setContentType("text/plain", nullptr, nullptr, nullptr, &cs, nullptr, nullptr, nullptr, log);
        if (m_transferEncoding.getSize() == 0) setTransferEncoding("quoted-printable");
    }

    if (m_contentType.equalsIgnoreCase("multipart/alternative"))
        removeHeaderField("Content-Transfer-Encoding");

    // A text leaf's bytes are decided before its header: the label written
    // is the charset they are in.
    DataBuffer converted;
    const DataBuffer *bytes = &m_body;
    _vlCharset written;
    written.copyFrom(m_charset);
    if (getNumParts() == 0 && !isAttachment) {
        LogContextExitor bodyCtx(log, "getEncodedBody");
        if (log.verbose) log.logDataSb("contentType", m_contentType);
        textBodyForWriting(asText, converted, bytes, written, log);
    }
    MimeField *ctField = nullptr;
    StringBuffer ctValue;
    if (written.getCodePage() != m_charset.getCodePage()) ctField = m_header.getFirstField("Content-Type");
    if (ctField) {
        ctField->getValue(ctValue);
        StringBuffer relabelled;
        MimeParams::setParam(ctValue, "charset", written.getName(), relabelled);
        ctField->setValue(relabelled.getString());
    }
    StringBuffer hdr;
    m_header.getMimeHeader(hdr, nullptr, headerCharset, false, log);
    // The tree keeps its own label; only the written header carries the other.
    if (ctField) ctField->setValue(ctValue.getString());
    // A node without fields is written as the blank line alone; a second
    // line break would become the first line of its body.
    hdr.append(hdr.getSize() ? "\r\n\r\n" : "\r\n");
    if (!writeOut(hdr.getString(), hdr.getSize(), out, stream, pm, log)) {
        if (verbose) log.logError("Failed to write MIME header to output.");
        return false;
    }

    if (getNumParts() == 0) return writeEncodedBytes(*bytes, out, pm, log, stream);

    for (int i = 0; i < getNumParts(); ++i) {
        StringBuffer line;
        line.append("--");
        line.appendSb(m_boundary);
        line.append("\r\n");
        if (!writeOut(line.getString(), line.getSize(), out, stream, pm, log)) {
            if (verbose) log.logError("Failed to write boundary to output.");
            return false;
        }
        getPart(i)->assembleMimeBody(root, out, stream, pm, log, depth + 1, verbose, asText);
        if (!writeOut("\r\n", 2, out, stream, pm, log)) {
            if (verbose) log.logError("Failed to write CRLF to output.");
            return false;
        }
    }
    StringBuffer last;
    last.append("--");
    last.appendSb(m_boundary);
    last.append("--\r\n");
    if (!writeOut(last.getString(), last.getSize(), out, stream, pm, log)) {
        if (verbose) log.logError("Failed to write final boundary to output.");
        return false;
    }
    if (verbose) log.logInfo("Email assembled.");
    return true;
}

bool Email2::getEncodedBody(StringBuffer &out, ProgressMonitor *pm, LogBase &log, bool raw, Output *stream) {
    LogContextExitor ctx(log, "getEncodedBody");
    if (log.verbose) log.logDataSb("contentType", m_contentType);
    DataBuffer converted;
    const DataBuffer *bytes = &m_body;
    _vlCharset written;
    if (!raw) textBodyForWriting(false, converted, bytes, written, log);
    return writeEncodedBytes(*bytes, out, pm, log, stream);
}

bool Email2::writeEncodedBytes(const DataBuffer &bytes, StringBuffer &out, ProgressMonitor *pm, LogBase &log,
                               Output *stream) {
    ContentCoding coder;
    if (m_transferEncoding.equalsIgnoreCase("base64")) {
        if (stream) return coder.encodeBase64ToOutput(bytes.getData(), bytes.getSize(), *stream, pm, log);
        coder.encodeBase64(bytes.getData(), bytes.getSize(), out);
        return true;
    }
    if (m_transferEncoding.equalsIgnoreCase("quoted-printable")) {
        if (stream)
            return coder.encodeQuotedPrintableToOutput(bytes.getData(), bytes.getSize(), *stream, pm, log);
        coder.encodeQuotedPrintable(bytes.getData(), bytes.getSize(), out);
        return true;
    }
    if (stream) return stream->writeBytesPM(bytes.getData(), bytes.getSize(), pm, log);
    out.appendN(bytes.getData(), bytes.getSize());
    return true;
}
