// Changing the shape of an e-mail tree: attachment parts, turning a single
// part into multipart/mixed, wrapping related content, grouping alternatives,
// and putting plain or HTML body text into the right leaf with a charset that
// can carry it.
#include <cstring>

#include "charset/EncodingConvert.h"
#include "mime/Email2.h"
#include "mime/HtmlHelp.h"
#include "mime/MimeBuildHelpers.h"
#include "mime/MimeMessage2.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"

namespace {

void newBoundary(StringBuffer &out) {
    out.clear();
    generateMimeBoundary(out);
}

bool hasHighByte(const StringBuffer &text) {
    return !text.is7bit(0);
}

// Whether the UTF-8 text converts into the code page with every character mapped.
bool convertsFully(const StringBuffer &text, int codePage) {
    EncodingConvert conv;
    DataBuffer out;
    LogNull quiet;
    return conv.EncConvert(65001, (uint32_t)codePage, (const uint8_t *)text.getString(), text.getSize(), out,
                           quiet);
}

}  // namespace

void Email2::contentTypeForExtension(const char *ext, StringBuffer &out) {
    out.clear();
    if (!ext || !*ext) return;
    MimeMessage2::contentTypeFromExtension(ext, out);
}

void Email2::extensionForContentType(const char *contentType, StringBuffer &out) {
    out.clear();
    if (!contentType || !*contentType) return;
    extensionFromContentType(contentType, out);
}

Email2 *Email2::createAttachmentPart(const char *filename, const char *contentType, const void *data,
                                     uint32_t size, LogBase &log) {
    StringBuffer fname((filename && *filename) ? filename : "attach.dat");
    StringBuffer ct;
    if (contentType && *contentType) {
        ct.append(contentType);
    } else {
        const char *dot = std::strrchr(fname.getString(), '.');
        if (!dot) {
            ct.append("application/octet-stream");
        } else {
            StringBuffer ext(dot + 1);
            ext.toLowerCase();
            contentTypeForExtension(ext.getString(), ct);
        }
    }
    ct.trimWhitespace();
    if (ct.getSize() == 0) ct.append("application/octet-stream");

    const char *s = fname.getString();
    const char *slash = std::strrchr(s, '/');
    const char *back = std::strrchr(s, '\\');
    const char *name = slash ? slash + 1 : (back ? back + 1 : s);

    Email2 *part = createFreshPart(log);
    if (!part) return nullptr;
    part->setContentType(ct.getString(), name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, log);
    part->setTransferEncoding(ct.beginsWithIgnoreCase("text") ? "quoted-printable" : "base64");
    part->setContentDisposition("attachment", name, log);
    if (data && size) part->m_body.append(data, size);
    return part;
}

Email2 *Email2::createRelatedPart(LogBase &log) {
    Email2 *part = createNewEmail();
    if (!part) return nullptr;
    StringBuffer boundary;
    newBoundary(boundary);
    part->setContentType("multipart/related", nullptr, nullptr, nullptr, nullptr, boundary.getString(),
                         nullptr, nullptr, log);
    return part;
}

bool Email2::addAttachmentPart(Email2 *part, StringBuffer &contentTypeOut, LogBase &log) {
    if (!part) return false;
    if (!isMultipartMixed()) {
        if (isMultipartRelated())
            wrapRelatedInMixed(log);
        else
            convertToMixed(log);
    }
    contentTypeOut.setFromSb(part->m_contentType);
    return addPart(part);
}

void Email2::takeContentFrom(Email2 &node, bool takeBody, LogBase &log) {
    m_flowed = node.m_flowed;
    setContentType(node.m_contentType.getString(), node.m_name.getString(), node.m_protocol.getString(),
                   node.m_micalg.getString(), &node.m_charset, node.m_boundary.getString(),
                   node.m_smimeType.getString(), node.m_type.getString(), log);
    if (takeBody) {
        m_body.clear();
        m_body.moveFrom(node.m_body);
    }
    setTransferEncoding(node.m_transferEncoding.getString());
}

void Email2::convertToMixed(LogBase &log) {
    Email2 *p = createFreshPart(log);
    if (!p) return;
    p->takeContentFrom(*this, false, log);
    if (p->isMultipart()) {
        for (int i = 0; i < m_parts.getSize(); ++i)
            if (m_parts.elementAt(i)) p->m_parts.appendPtr(m_parts.elementAt(i));
        m_parts.removeAllNoDelete();
    } else {
        p->m_body.moveFrom(m_body);
        m_body.clear();
    }
    addPart(p);
    StringBuffer boundary;
    newBoundary(boundary);
    setContentType("multipart/mixed", nullptr, nullptr, nullptr, nullptr, boundary.getString(), nullptr,
                   nullptr, log);
    removeHeaderField("Content-Transfer-Encoding");
}

void Email2::wrapRelatedInMixed(LogBase &log) {
    LogNull quiet;
    Email2 *r = createRelatedPart(quiet);
    if (!r) return;
    const char *drop[] = {"X-Mailer",  "Mime-Version", "Date", "Message-ID", "Content-Transfer-Encoding",
                          "X-Priority"};
    for (const char *name : drop) r->removeHeaderField(name);
    for (int i = 0; i < m_parts.getSize(); ++i)
        if (m_parts.elementAt(i)) r->m_parts.appendPtr(m_parts.elementAt(i));
    m_parts.removeAllNoDelete();
    StringBuffer boundary;
    newBoundary(boundary);
    setContentType("multipart/mixed", nullptr, nullptr, nullptr, nullptr, boundary.getString(), nullptr,
                   nullptr, log);
    addPart(r);
}

void Email2::convertToAlternative(LogBase &log) {
    Email2 *content = this;
    if ((isMultipartMixed() || isMultipartRelated()) && getNumParts() > 0) content = getPart(0);
    Email2 *p = createFreshPart(log);
    if (!p) return;
    p->takeContentFrom(*content, true, log);
    if (p->m_contentType.getSize() == 0) p->setContentTypeKeepParams("text/plain", log);
    content->addPart(p);
    StringBuffer boundary;
    newBoundary(boundary);
    content->setContentType("multipart/alternative", nullptr, nullptr, nullptr, nullptr, boundary.getString(),
                            nullptr, nullptr, log);
    content->removeHeaderField("Content-Transfer-Encoding");
}

void Email2::setContentTypeKeepParams(const char *contentType, LogBase &log) {
    StringBuffer ct, name, protocol, micalg, boundary, smime, type;
    _vlCharset cs;
    getContentTypeParams(ct, name, protocol, micalg, cs, boundary, smime, type);
    setContentType(contentType, name.getString(), protocol.getString(), micalg.getString(), &cs,
                   boundary.getString(), smime.getString(), type.getString(), log);
}

void Email2::setRelatedType(const char *type, LogBase &log) {
    StringBuffer ct, name, protocol, micalg, boundary, smime, oldType;
    _vlCharset cs;
    getContentTypeParams(ct, name, protocol, micalg, cs, boundary, smime, oldType);
    setContentType(ct.getString(), name.getString(), protocol.getString(), micalg.getString(), &cs,
                   boundary.getString(), smime.getString(), type, log);
}

void Email2::addAlternativeBody(Email2 *part, LogBase &log) {
    if (!part) return;
    Email2 *target = this;
    if (isMultipartMixed() && getNumParts() > 0) target = getPart(0);
    if (target->isMultipartRelated()) {
        target->setRelatedType("multipart/alternative", log);
        if (target->getNumParts() > 0) target = target->getPart(0);
    }
    if (!target->isMultipartAlternative()) {
        target->convertToAlternative(log);
        if (target->isMultipartRelated() && target->getNumParts() > 0) target = target->getPart(0);
    }
    for (int i = 0; i < target->getNumParts(); ++i) {
        Email2 *x = target->getPart(i);
        if (!x->m_contentType.equalsIgnoreCaseSb(part->m_contentType)) continue;
        DataBuffer text;
        part->getBodyText(text, false);
        StringBuffer sb;
        sb.appendDataBuffer(text);
        x->setBody(sb, false, log);
        x->m_flowed = true;
        x->refreshContentType(log);
        delete part;
        return;
    }
    if (part->m_contentType.beginsWithIgnoreCaseN("text/plain", 10)) {
        target->m_parts.insertAt(0, part);
    } else {
        target->addPart(part);
    }
}

Email2 *Email2::createPlainTextPart(const StringBuffer &text, int codePage, LogBase &log) {
    Email2 *part = createFreshPart(log);
    if (!part) return nullptr;
    part->setBody(text, false, log);
    part->m_flowed = true;
    // Without a code page from the caller the charset that setBody chose for
    // 8-bit text stays declared; an empty one would mislabel the UTF-8 bytes.
    _vlCharset cs;
    if (codePage != 0)
        cs.setByCodePage(codePage);
    else
        cs.copyFrom(part->m_charset);
    part->setContentType("text/plain", nullptr, nullptr, nullptr, &cs, nullptr, nullptr, nullptr, log);
    return part;
}

Email2 *Email2::createHtmlPart(const StringBuffer &html, const _vlCharset &charset, LogBase &log) {
    Email2 *part = createFreshPart(log);
    if (!part) return nullptr;
    part->setHtmlBody(html, log);
    _vlCharset cs;
    if (charset.getCodePage() != 0)
        cs.copyFrom(charset);
    else
        cs.copyFrom(part->m_charset);
    part->setContentType("text/html", nullptr, nullptr, nullptr, &cs, nullptr, nullptr, nullptr, log);
    part->setTransferEncodingForCodePage(cs.getCodePage(), log);
    return part;
}

void Email2::setBody(const StringBuffer &text, bool isHtml, LogBase &log) {
    if (m_charset.getCodePage() == 0 && hasHighByte(text)) {
        int hcp = (int)m_header.getCodePage();
        if (hcp != 0 && convertsFully(text, hcp)) {
            _vlCharset cs;
            cs.setByCodePage(hcp);
            setCharset(cs, log);
        }
        if (m_charset.getCodePage() == 0) {
            int cp = 65001;
            if (convertsFully(text, 28591))
                cp = 28591;
            else if (convertsFully(text, 28592))
                cp = 28592;
            _vlCharset cs;
            cs.setByCodePage(cp);
            setCharset(cs, log);
        }
    }
    int np = getNumParts();
    if (isMultipartRelated() || isMultipartMixed()) {
        for (int i = 0; i < np; ++i) {
            Email2 *c = getPart(i);
            if (c->m_contentType.beginsWithIgnoreCase("text/") ||
                c->m_contentType.beginsWithIgnoreCase("multipart/")) {
                c->setBody(text, isHtml, log);
                return;
            }
        }
    }
    if (isMultipartAlternative()) {
        Email2 *part = isHtml ? createHtmlPart(text, m_charset, log)
                              : createPlainTextPart(text, m_charset.getCodePage(), log);
        addAlternativeBody(part, log);
        return;
    }
    if (np == 0) {
        setTransferEncoding("quoted-printable");
        m_body.clear();
        m_body.append(text.getString(), text.getSize());
        return;
    }
    // The text goes into the first leaf that is not an attachment; an
    // attachment's data is never overwritten by body text.
    for (int i = 0; i < np; ++i) {
        Email2 *c = getPart(i);
        if (c->getNumParts() == 0 && !c->isAttachmentPart()) {
            c->m_body.clear();
            c->m_body.append(text.getString(), text.getSize());
            return;
        }
    }
    Email2 *fresh = createFreshPart(log);
    if (!fresh) return;
    fresh->setBody(text, isHtml, log);
    fresh->setTransferEncoding("quoted-printable");
    m_parts.insertAt(0, fresh);
}

void Email2::setHtmlBody(const StringBuffer &html, LogBase &log) {
    StringBuffer h;
    h.appendSb(html);
    HtmlHelp::ensureHtmlStructure(h);
    StringBuffer declared;
    HtmlHelp::getHtmlCharset(h, declared, log);
    if (declared.getSize() == 0)
        HtmlHelp::addCharsetMetaTag(h, m_charset.getCodePage() ? m_charset.getName() : "utf-8", log);
    setBody(h, true, log);

    if (isMultipartRelated() && getNumParts() > 0) {
        Email2 *first = getPart(0);
        if (!first->isMultipart() && first->m_contentType.beginsWithIgnoreCase("text"))
            first->setContentTypeKeepParams("text/html", log);
    }
    Email2 *leaf = this;
    while (leaf && leaf->isMultipart()) leaf = leaf->getNumParts() ? leaf->getPart(0) : nullptr;
    if (leaf && leaf->getBodyBuffer()->getSize() == h.getSize()) {
        leaf->setContentTypeKeepParams("text/html", log);
        if (m_charset.getCodePage() != 0)
            leaf->setTransferEncodingForCodePage(m_charset.getCodePage(), log);
        else
            leaf->setTransferEncoding("quoted-printable");
    }
}
