// Telling body text, its alternatives and attachments apart, and the lookups
// built on that: body parts, body text, body charset, attachment file names
// and the named terms an e-mail offers to expressions.
#include <vector>

#include "charset/EncodingConvert.h"
#include "charset/UnicodeForms.h"
#include "core/ContentCoding.h"
#include "mime/Email2.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"

namespace {

bool filenameIsMht(const StringBuffer &filename) {
    StringBuffer lower;
    lower.appendSb(filename);
    lower.toLowerCase();
    return lower.endsWith(".mht");
}

}  // namespace

bool Email2::isEmailAttachment(LogBase &log) {
    bool verbose = log.verbose;
    LogContextExitor ctx(log, "isEmailAttachment", verbose);
    const char *reason;
    bool result;
    const StringBuffer &ct = m_contentType;
    bool dispAttachment = m_disposition.equalsIgnoreCase("attachment");
    bool dispInline = m_disposition.equalsIgnoreCase("inline");
    if (ct.beginsWithIgnoreCase("multipart/")) {
        result = false;
        reason = "No (multipart enclosure)";
    } else if (ct.equalsIgnoreCase("message/rfc822")) {
        result = dispAttachment && filenameIsMht(m_filename);
        reason = result ? "Yes (MHT)" : "No (message/rfc822)";
    } else if (ct.containsSubstringNoCase("pkcs7-signature")) {
        result = dispAttachment;
        reason = result ? "Yes (pkcs7-signature AND disposition=attachment)" : "No (pkcs7-signature)";
    } else if (dispAttachment) {
        result = true;
        reason = "Yes (disposition=attachment)";
    } else if (ct.beginsWith("application/")) {
        result = true;
        reason = "Yes (content-type=application)";
    } else if (dispInline) {
        if (ct.beginsWithIgnoreCase("multipart")) {
            result = false;
            reason = "No (multipart enclosure)";
        } else if (m_filename.getSize() != 0) {
            result = true;
            reason = "Yes, inline AND has filename";
        } else if (ct.beginsWith("image/") && ct.containsSubstring("-tiff")) {
            result = true;
            reason = "Yes, image/*-tiff";
        } else {
            result = false;
            reason = "No, inline AND no filename";
        }
    } else if (m_name.getSize() != 0 && m_transferEncoding.equalsIgnoreCase("base64")) {
        result = true;
        reason = "Yes, has name attribute and base64 encoding.";
    } else if (m_name.endsWithIgnoreCase(".pem") || m_name.endsWithIgnoreCase(".pmi") ||
               m_name.endsWithIgnoreCase(".gtr")) {
        result = true;
        reason = "Yes, special name file suffixes: pem, pmi, gtr";
    } else {
        result = false;
        reason = "No, attachment is not indicated.";
    }
    if (verbose) logAttachmentReason(log, reason);
    return result;
}

void Email2::logAttachmentReason(LogBase &log, const char *reason) {
    LogContextExitor ctx(log, "attachmentReason");
    log.logDataSb("contentType", m_contentType);
    StringBuffer subject;
    LogNull quiet;
    getSubject(subject, quiet);
    if (subject.getSize()) log.logDataSb("subject", subject);
    if (m_from) {
        StringBuffer from;
        m_from->formatDecoded(from, quiet);
        if (from.getSize()) log.logDataSb("from", from);
    }
    if (m_disposition.getSize()) log.logDataSb("disposition", m_disposition);
    if (m_filename.getSize()) log.logDataSb("filename", m_filename);
    if (m_name.getSize()) log.logDataSb("name", m_name);
    log.logInfo(reason);
}

bool Email2::isAttachmentPart() const {
    const StringBuffer &ct = m_contentType;
    if (ct.beginsWithIgnoreCase("multipart/")) return false;
    if (ct.equalsIgnoreCase("message/rfc822"))
        return m_disposition.equalsIgnoreCase("attachment") && filenameIsMht(m_filename);
    if (m_disposition.equalsIgnoreCase("attachment")) return true;
    if (m_name.getSize() != 0 && m_transferEncoding.equalsIgnoreCase("base64")) return true;
    if (m_name.endsWithIgnoreCase(".pem")) return true;
    return ct.equals("application/edifact") || ct.equals("application/smil");
}

bool Email2::isBodyTextPart() const {
    return m_contentType.beginsWith("text/") && !isAttachmentPart();
}

void Email2::collectInto(ExtPtrArray &parts) {
    for (int i = 0; i < parts.getSize(); ++i) {
        Email2 *p = static_cast<Email2 *>(parts.elementAt(i));
        if (p == this || (p && p->m_contentType.equalsIgnoreCaseSb(m_contentType))) return;
    }
    parts.appendPtr(this);
}

void Email2::collectBodyParts(ExtPtrArray &parts) {
    if (m_contentType.getSize() == 0 && m_disposition.getSize() == 0) {
        collectInto(parts);
        return;
    }
    // Explicit work list in place of recursion: a node is either "entered"
    // (its rules run) or "added"; the list keeps the walk order.
    struct Step {
        Email2 *node;
        bool enter;
    };
    std::vector<Step> todo;
    todo.push_back({this, true});
    while (!todo.empty()) {
        Step s = todo.back();
        todo.pop_back();
        Email2 *n = s.node;
        if (!s.enter) {
            n->collectInto(parts);
            continue;
        }
        std::vector<Step> next;
        int np = n->getNumParts();
        if (n->isMultipartMixed()) {
            for (int i = 0; i < np; ++i)
                if (n->getPart(i)->isMultipartRelated()) next.push_back({n->getPart(i), true});
            for (int i = 0; i < np; ++i)
                if (n->getPart(i)->isMultipartAlternative()) next.push_back({n->getPart(i), true});
            for (int i = 0; i < np; ++i)
                if (n->getPart(i)->isMultipartMixed()) next.push_back({n->getPart(i), true});
            for (int i = 0; i < np; ++i) {
                Email2 *c = n->getPart(i);
                if (c->isBodyTextPart() && !c->isMultipartRelated() && !c->isMultipartAlternative() &&
                    !c->isMultipartMixed())
                    next.push_back({c, false});
            }
        } else if (n->m_contentType.equalsIgnoreCase("multipart/signed")) {
            for (int i = 0; i < np; ++i)
                if (!n->getPart(i)->m_contentType.containsSubstringNoCase("pkcs7")) {
                    next.push_back({n->getPart(i), true});
                    break;
                }
        } else if (np > 0) {
            if (n->isMultipartAlternative() || n->isMultipartRelated()) {
                for (int i = 0; i < np; ++i) {
                    Email2 *c = n->getPart(i);
                    if (c->isMultipartAlternative() || c->isMultipartRelated())
                        next.push_back({c, true});
                    else if (c->isBodyTextPart() && !c->isMultipart())
                        next.push_back({c, false});
                }
                if (n->isMultipartAlternative())
                    for (int i = 0; i < np; ++i)
                        if (n->getPart(i)->isMultipartMixed()) next.push_back({n->getPart(i), true});
            }
        } else if (n->isBodyTextPart()) {
            n->collectInto(parts);
        }
        for (auto it = next.rbegin(); it != next.rend(); ++it) todo.push_back(*it);
    }
}

Email2 *Email2::getHtmlBodyPart() {
    ExtPtrArray parts;
    collectBodyParts(parts);
    for (int i = 0; i < parts.getSize(); ++i) {
        Email2 *p = static_cast<Email2 *>(parts.elementAt(i));
        if (p->m_contentType.equalsIgnoreCase("text/html")) return p;
    }
    return nullptr;
}

Email2 *Email2::getPlainTextBodyPart() {
    ExtPtrArray parts;
    collectBodyParts(parts);
    for (int i = 0; i < parts.getSize(); ++i) {
        Email2 *p = static_cast<Email2 *>(parts.elementAt(i));
        if (p->m_contentType.equalsIgnoreCase("text/plain")) return p;
    }
    return nullptr;
}

int Email2::getBodyCodePage() {
    int cp = m_charset.getCodePage();
    if (cp != 0) return cp;
    Email2 *html = getHtmlBodyPart();
    if (html && html->m_charset.getCodePage() != 0) return html->m_charset.getCodePage();
    Email2 *plain = getPlainTextBodyPart();
    if (plain) return plain->m_charset.getCodePage();
    return 0;
}

void Email2::adoptBodyCharset(LogBase &log) {
    if (m_charset.getCodePage() != 0) return;
    Email2 *part = getHtmlBodyPart();
    if (!part) part = getPlainTextBodyPart();
    if (part && part->m_charset.getCodePage() != 0) {
        _vlCharset cs;
        cs.copyFrom(part->m_charset);
        setCharset(cs, log);
    }
}

void Email2::appendBodyBytesAsText(const uint8_t *bytes, uint32_t n, DataBuffer &out) const {
    // A text body read from MIME is UTF-8 already; one set by a caller may
    // hold other bytes. As text it is UTF-8 in any case: bytes of a part in
    // no known page that are not UTF-8 read as iso-8859-1, and bytes that are
    // not UTF-8 under a page become U+FFFD.
    if (isValidUtf8(bytes, n)) {
        out.append(bytes, n);
    } else if (m_charset.getCodePage() == 0) {
        LogNull quiet;
        EncodingConvert ec;
        ec.EncConvert(28591, 65001, bytes, n, out, quiet);
    } else {
        appendUtf8Repaired(bytes, n, out);
    }
}

void Email2::getBodyText(DataBuffer &out, bool asText) {
    auto take = [&](const Email2 *node) {
        const DataBuffer &body = node->m_body;
        if (asText)
            node->appendBodyBytesAsText(body.getData(), body.getSize(), out);
        else
            out.appendDb(body);
    };
    Email2 *n = this;
    // Each step goes one level down, so the walk ends.
    for (;;) {
        int np = n->getNumParts();
        if (np == 0) {
            const StringBuffer &ct = n->m_contentType;
            if (ct.beginsWith("application") || ct.beginsWith("image") || ct.beginsWith("video") ||
                ct.beginsWith("audio"))
                return;
            take(n);
            return;
        }
        if (n->isMultipart()) {
            Email2 *c = n->getPart(0);
            if (c->isAttachmentPart() && np > 1 && !n->getPart(1)->isAttachmentPart()) c = n->getPart(1);
            n = c;
            continue;
        }
        for (int i = 0; i < np; ++i) {
            Email2 *c = n->getPart(i);
            if (c->getNumParts() == 0 && !c->isAttachmentPart()) {
                take(c);
                return;
            }
        }
        n = n->getPart(0);
    }
}

DataBuffer *Email2::getBodyBuffer() {
    Email2 *n = this;
    for (;;) {
        int np = n->getNumParts();
        if (np == 0) return &n->m_body;
        if (n->isMultipart()) {
            n = n->getPart(0);
            continue;
        }
        Email2 *next = n->getPart(0);
        for (int i = 0; i < np; ++i) {
            Email2 *c = n->getPart(i);
            if (c->getNumParts() == 0 && !c->isAttachmentPart()) {
                next = c;
                break;
            }
        }
        n = next;
    }
}

void Email2::getAttachmentFilename(StringBuffer &out, LogBase &log) {
    StringBuffer name;
    if (m_filename.getSize()) {
        name.appendSb(m_filename);
    } else if (m_name.getSize()) {
        name.appendSb(m_name);
    } else {
        StringBuffer loc;
        LogNull quiet;
        if (getHeaderField("content-location", loc, quiet) && loc.containsChar('.')) {
            name.appendSb(loc);
        } else {
            StringBuffer ext;
            extensionForContentType(m_contentType.getString(), ext);
            name.append("attachedFile.");
            name.append(ext.getSize() ? ext.getString() : "dat");
        }
    }
    if (name.containsSubstringNoCase("?Q?") || name.containsSubstringNoCase("?B?")) {
        ContentCoding cc;
        cc.decodeEncodedWordsUtf8(name, log);
    }
    const char esc1[] = {0x1B, 0x24, 0x42, 0};
    const char esc2[] = {0x1B, 0x28, 0x42, 0};
    if (name.containsSubstring(esc1) || name.containsSubstring(esc2)) {
        DataBuffer utf8;
        EncodingConvert::textToUtf8(50222, (const uint8_t *)name.getString(), name.getSize(), utf8);
        name.clear();
        name.appendDataBuffer(utf8);
    }
    out.appendSb(name);
}

void Email2::getTerm(const char *name, StringBuffer &out) {
    StringBuffer n(name ? name : "");
    if (n.equalsIgnoreCase("body")) {
        DataBuffer body;
        getBodyText(body);
        out.appendDataBuffer(body);
        return;
    }
    LogNull quiet;
    getHeaderField(name, out, quiet);
}
