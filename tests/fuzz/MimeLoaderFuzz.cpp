// libFuzzer target over the MIME loader and the e-mail tree built on it: any
// bytes parse into a tree (both entry points, with and without line-end
// repair) whose nesting stays within the depth budget, the tree's header can
// be written back, and every text value either tree returns (header values,
// names, file names, addresses, the text body) is well-formed UTF-8. The
// bytes also make the body of a text part in base64 and in quoted-printable
// under a label of no page the library reads (and under utf-8 and us-ascii):
// its stored body and its text are well-formed UTF-8 too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "charset/UnicodeForms.h"
#include "charset/_vlCharset.h"
#include "core/ContentCoding.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "mime/Email2.h"
#include "mime/MimeField.h"
#include "mime/MimeHeader.h"
#include "mime/MimeMessage2.h"
#include "mime/Rfc822Address.h"
#include "runtime/LogNull.h"

namespace {

int depthOf(const MimeMessage2 &m) {
    int deepest = 0;
    for (int i = 0; i < m.getNumParts(); ++i) {
        int d = 1 + depthOf(*m.getPart(i));
        if (d > deepest) deepest = d;
    }
    return deepest;
}

void requireUtf8(const StringBuffer &sb) {
    if (!isValidUtf8(reinterpret_cast<const uint8_t *>(sb.getString()), sb.getSize())) std::abort();
}

void requireUtf8Values(const MimeHeader &h) {
    for (int32_t i = 0; i < h.getNumFields(); ++i)
        if (const MimeField *f = h.getFieldAt(i)) requireUtf8(f->getValueSb());
}

void requireUtf8Tree(const MimeMessage2 &m) {
    requireUtf8Values(m.getHeader());
    StringBuffer name, filename;
    m.getName(name);
    m.getFilename(filename);
    requireUtf8(name);
    requireUtf8(filename);
    for (int i = 0; i < m.getNumParts(); ++i) requireUtf8Tree(*m.getPart(i));
}

void requireUtf8Address(const Rfc822Address *a, LogBase &log) {
    if (!a) return;
    StringBuffer name;
    a->getNameDecoded(name, log);
    requireUtf8(name);
    requireUtf8(a->getAddressSb());
}

void requireUtf8Email(Email2 &e, LogBase &log) {
    requireUtf8Values(e.header());
    StringBuffer subject, name, filename, attachmentName;
    e.getSubject(subject, log);
    e.getName(name);
    e.getFilename(filename);
    e.getAttachmentFilename(attachmentName, log);
    requireUtf8(subject);
    requireUtf8(name);
    requireUtf8(filename);
    requireUtf8(attachmentName);
    requireUtf8Address(e.getFrom(), log);
    for (const ExtPtrArray *list : {&e.getTo(), &e.getCc(), &e.getBcc()})
        for (int32_t i = 0; i < list->getSize(); ++i)
            requireUtf8Address(static_cast<const Rfc822Address *>(list->elementAt(i)), log);
    DataBuffer body;
    e.getBodyText(body);
    if (!isValidUtf8(body.getData(), body.getSize())) std::abort();
    for (int i = 0; i < e.getNumParts(); ++i) requireUtf8Email(*e.getPart(i), log);
}

void requireUtf8Bytes(const DataBuffer &db) {
    if (!isValidUtf8(db.getData(), db.getSize())) std::abort();
}

// Labels that name no page the library reads, and two that do but that
// the bytes seldom fit.
const char *const kBodyLabels[] = {"x-foo",          "iso-8859-10", "iso-8859-16", "unknown-8bit",
                                   "x-user-defined", "utf-8",       "us-ascii"};

void requireUtf8TextBodies(const uint8_t *data, size_t size, LogBase &log) {
    if (size == 0) return;
    const char *label = kBodyLabels[data[0] % (sizeof(kBodyLabels) / sizeof(kBodyLabels[0]))];
    const char *type = (data[0] & 0x80) ? "text/html" : "text/plain";
    for (bool qp : {false, true}) {
        ContentCoding cc;
        StringBuffer encoded;
        if (qp)
            cc.encodeQuotedPrintable(data, (uint32_t)size, encoded);
        else
            cc.encodeBase64(data, (uint32_t)size, encoded);
        StringBuffer mime;
        mime.append3("Content-Type: ", type, "; charset=");
        mime.append3(label, "\r\nContent-Transfer-Encoding: ", qp ? "quoted-printable" : "base64");
        mime.append("\r\n\r\n");
        mime.appendSb(encoded);
        MimeMessage2 m;
        m.loadMimeSb(mime, log, false);
        requireUtf8Bytes(m.getBodyDb());
        Email2 *e = Email2::createFromMimeText(mime, true, false, nullptr, nullptr, log, false);
        if (!e) continue;
        requireUtf8Bytes(e->bodyDb());
        DataBuffer text;
        e->getBodyText(text);
        requireUtf8Bytes(text);
        delete e;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    LogNull log;
    {
        MimeMessage2 m;
        DataBuffer db;
        db.append(data, (uint32_t)size);
        m.loadMimeDb(db, log);
        if (depthOf(m) > MimeMessage2::kMaxNestingDepth) std::abort();
        requireUtf8Tree(m);
        StringBuffer out;
        _vlCharset cs;
        cs.setByName("utf-8");
        m.getHeader().getMimeHeader(out, nullptr, cs, false, log);
    }
    {
        MimeMessage2 m;
        StringBuffer sb;
        sb.appendN(data, (uint32_t)size);
        m.loadMimeSb(sb, log, size > 0 && (data[0] & 1));
        if (depthOf(m) > MimeMessage2::kMaxNestingDepth) std::abort();
        StringBuffer out;
        m.getMimeHeaderText(out, log);
        requireUtf8Tree(m);
    }
    {
        StringBuffer sb;
        sb.appendN(data, (uint32_t)size);
        Email2 *e = Email2::createFromMimeText(sb, true, false, nullptr, nullptr, log, false);
        if (e) requireUtf8Email(*e, log);
        delete e;
    }
    requireUtf8TextBodies(data, size, log);
    return 0;
}
