// Turning MIME text into an e-mail tree: the MIME tree gets a few repairs at
// its top, security layers are looked at, and each MIME part becomes one node,
// with the special cases of embedded messages, AppleDouble parts, uuencoded
// files inside a text body, a message that is nothing but an attachment and
// HTML stored as UTF-16.
#include <cstring>
#include <new>

#include "charset/EncodingConvert.h"
#include "core/Uu.h"
#include "mime/Email2.h"
#include "mime/MimeBuildHelpers.h"
#include "mime/MimeMessage2.h"
#include "mime/Rfc822Address.h"
#include "pki/UnwrapInfo.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/LogNull.h"

namespace {

const uint32_t kUuScanLimit = 50000;

// Case is ignored, and a part without a disposition gives an empty string, so it counts as not
// attached.
bool isDispositionAttachment(const MimeMessage2 &m) {
    StringBuffer d;
    m.getDisposition(d);
    return d.equalsIgnoreCase("attachment");
}

bool hasFilename(const MimeMessage2 &m) {
    StringBuffer f;
    m.getFilename(f);
    return f.getSize() != 0;
}

// A body part that may join a text/plain + text/html pair.
bool isGroupCandidate(const MimeMessage2 &m) {
    // A multipart child has a structure of its own and is left alone even when it holds text parts
    // inside.
    return !isDispositionAttachment(m) && !m.isMultipart();
}

bool contentTypeIs(const MimeMessage2 &m, const char *ct) {
    StringBuffer sb(m.getContentType());
    return sb.equalsIgnoreCase(ct);
}

bool windowHas(const DataBuffer &body, const char *s) {
    return body.containsSubstring(s, kUuScanLimit);
}

}  // namespace

// Starts the nesting count at 0. Embedded messages go straight to fromMimeText with a higher
// depth, so one count runs through the whole recursion.
Email2 *Email2::createFromMimeText(StringBuffer &text, bool releaseSource, bool unwrap,
                                   const CryptoSettings2 *cryptoSettings, SystemCerts *certs, LogBase &log,
                                   bool isUtf8) {
    return fromMimeText(text, releaseSource, unwrap, cryptoSettings, certs, log, isUtf8, 0);
}

// Parses the text into a temporary MIME tree, repairs its top, converts it and deletes it. The
// caller owns the returned tree, and nullptr means that an object could not be created.
Email2 *Email2::fromMimeText(StringBuffer &text, bool releaseSource, bool unwrap,
                             const CryptoSettings2 *cryptoSettings, SystemCerts *certs, LogBase &log,
                             bool isUtf8, int depth) {
    LogContextExitor ctx(log, "createFromMimeText");
    MimeMessage2 *mime = MimeMessage2::createNew();
    if (!mime) return nullptr;
    // An embedded message continues the nesting count of the message around it.
    mime->setNestingDepth(depth);
    mime->loadMimeSb(text, log, isUtf8);
    // The source is released once it is parsed, before the conversion, so that a large message is
    // not held as text while the nodes are being built.
    if (releaseSource) text.clearAndFree();
    fixMimeTree(*mime, log);
    // The MIME tree is deleted right after this call, so its bodies can be taken rather than
    // copied.
    Email2 *email = convertMimePart(*mime, true, unwrap, cryptoSettings, log, certs, depth);
    delete mime;
    return email;
}

// Converts a part the caller already has and keeps. fixMimeTree is not run here. The part can
// change even when takeBodies is false: embedded messages are rewritten, AppleDouble children
// replaced and X-UUencode bodies decoded in place.
Email2 *Email2::createFromMimeObject(MimeMessage2 &part, bool takeBodies, bool unwrap,
                                     const CryptoSettings2 *cryptoSettings, LogBase &log,
                                     SystemCerts *certs) {
    return convertMimePart(part, takeBodies, unwrap, cryptoSettings, log, certs, part.getNestingDepth());
}

// Two repairs in a fixed order: a root that is itself an attachment is split into text and
// attachment, then loose plain and HTML bodies are grouped. The split turns the root into
// multipart/mixed, so the second step looks at its result too.
void Email2::fixMimeTree(MimeMessage2 &root, LogBase &log) {
    root.mergeDuplicateFields("to", log);
    root.mergeDuplicateFields("cc", log);
    root.mergeDuplicateFields("bcc", log);

    StringBuffer ct(root.getContentType());
    StringBuffer disposition;
    root.getDisposition(disposition);
    StringBuffer ctLower;
    ctLower.appendSb(ct);
    ctLower.toLowerCase();
    // A multipart root already has parts to convert, and a pkcs7 root must stay whole because
    // convertMimePart hands it to unwrapSecurity as it stands.
    if (disposition.equals("attachment") && !ctLower.beginsWith("multipart") &&
        !ctLower.containsSubstring("pkcs7")) {
        // A message that is one attachment: an empty text part followed by
        // the attachment under a multipart/mixed root.
        MimeMessage2 *a = MimeMessage2::createNew();
        MimeMessage2 *b = MimeMessage2::createNew();
        // The root's body and type are still unchanged here, so giving up leaves a message that
        // converts as a single part.
        if (!a || !b) {
            delete a;
            delete b;
            return;
        }
        a->setNestingDepth(root.getNestingDepth() + 1);
        b->setNestingDepth(root.getNestingDepth() + 1);
        _vlCharset none, cs;
        StringBuffer name, charsetName, filename;
        // Name, charset and filename have to be read now: further down the root's own content type
        // and disposition are overwritten.
        root.getName(name);
        root.getCharsetName(charsetName);
        root.getFilename(filename);
        _vlCharset aCs;
        // A charset named by the root labels only the attachment, and the empty text part gets
        // none. Without a name, a known header code page labels both. The third charset stays
        // unset for the multipart root, which has no text of its own.
        if (charsetName.getSize()) {
            cs.setByName(charsetName.getString());
        } else if (root.getHeaderCodePage() != 0) {
            cs.setByCodePage((int)root.getHeaderCodePage());
            aCs.setByCodePage((int)root.getHeaderCodePage());
        }
        a->buildContentTypeField("text/plain", nullptr, nullptr, nullptr, aCs, nullptr, nullptr, nullptr,
                                 log);
        b->buildContentTypeField(ct.getString(), name.getSize() ? name.getString() : nullptr, nullptr,
                                 nullptr, cs, nullptr, nullptr, nullptr, log);
        b->setContentDispositionField("attachment", filename.getSize() ? filename.getString() : nullptr, log);
        if (root.getTransferEncoding()[0]) b->setTransferEncoding(root.getTransferEncoding(), log);
        // The parser keeps an attachment's body as its decoded bytes, with
        // no charset; it moves over unchanged, since converting it as text in
        // a guessed charset would alter the file.
        b->getBodyDb().moveFrom(root.getBodyDb());
        // The text part goes in first, so the message body comes before the attachment. Neither
        // part is deleted here, since both now belong to the tree.
        root.addPart(a);
        root.addPart(b);
        StringBuffer boundary;
        generateMimeBoundary(boundary);
        // This must follow the move of the body into the attachment part, or the file's bytes
        // would be lost.
        root.clearBody();
        // Encoding and disposition describe the attachment, which now carries them itself. Left on
        // the root they would apply to the whole multipart.
        root.setHeaderField("content-transfer-encoding", "", log);
        root.setHeaderField("content-disposition", "", log);
        root.buildContentTypeField("multipart/mixed", nullptr, nullptr, nullptr, none, boundary.getString(),
                                   nullptr, nullptr, log);
        root.cacheHeaderFields(log);
    }

    if (!contentTypeIs(root, "multipart/mixed")) return;
    bool havePlain = false, haveHtml = false;
    for (int i = 0; i < root.getNumParts(); ++i) {
        MimeMessage2 *c = root.getPart(i);
        // Attachments and named parts are files, not bodies. After the split above, an attached
        // text/html file therefore does not count as HTML, and the root stays multipart/mixed.
        if (!c || !isGroupCandidate(*c) || hasFilename(*c)) continue;
        if (contentTypeIs(*c, "text/plain")) havePlain = true;
        if (contentTypeIs(*c, "text/html")) haveHtml = true;
    }
    if (havePlain && haveHtml) groupAlternativeBodies(root, log);
}

// Expects the caller to have found both a plain and an HTML body. With exactly two parts, those
// are the two, and relabelling the root is enough. Otherwise the first of each moves into a new
// multipart/alternative at the top: plain, HTML, PDF becomes an alternative holding plain and
// HTML, followed by the PDF.
void Email2::groupAlternativeBodies(MimeMessage2 &root, LogBase &log) {
    if (root.getNumParts() == 2) {
        root.setContentType("multipart/alternative", log);
        return;
    }
    MimeMessage2 *alt = MimeMessage2::createNew();
    if (!alt) return;
    alt->newMultipartAlternative(log);
    alt->setNestingDepth(root.getNestingDepth() + 1);
    bool tookPlain = false, tookHtml = false;
    // The index advances only past parts that stay. Removing part 0 of plain, HTML, PDF brings the
    // HTML to index 0, and a plain increment would skip it.
    for (int i = 0; i < root.getNumParts();) {
        MimeMessage2 *c = root.getPart(i);
        if (c && isGroupCandidate(*c) &&
            ((!tookPlain && contentTypeIs(*c, "text/plain")) ||
             (!tookHtml && contentTypeIs(*c, "text/html")))) {
            if (contentTypeIs(*c, "text/plain"))
                tookPlain = true;
            else
                tookHtml = true;
            alt->addPart(root.removePart(i));
            continue;
        }
        ++i;
    }
    root.insertPartAtTop(alt);
}

// Replaces the body of a message/rfc822 part with the same message parsed, repaired and written
// out again. Control goes from here to fromMimeText and back into convertMimePart, which calls
// this method for messages nested deeper.
void Email2::convertEmbeddedMessage(MimeMessage2 &part, const CryptoSettings2 *cryptoSettings,
                                    SystemCerts *certs, LogBase &log, int depth) {
    // Bounds that recursion. A part at depth 2 has its message parsed at depth 3; at the limit the
    // body keeps its present bytes.
    if (depth + 1 >= kMaxDepth) {
        log.logInfo("Embedded message nested too deeply; kept as it is.");
        return;
    }
    StringBuffer text;
    text.appendDataBuffer(part.getBodyDb());
    // Unwrapping is off, so signed or encrypted layers inside the embedded message are written
    // back rather than opened.
    Email2 *embedded = fromMimeText(text, true, false, cryptoSettings, certs, log, false, depth + 1);
    if (!embedded) return;
    StringBuffer mime;
    // Depth 0 makes the embedded message its own root, so its header charset is picked from its
    // own bodies and not from the outer message.
    embedded->assembleMimeBody(*embedded, mime, nullptr, nullptr, log, 0, false);
    // Read before the tree is deleted. It decides both the encoding label and the charset, 65001
    // for UTF-8 or 20127 for us-ascii.
    bool eightBit = embedded->m_transferEncoding.equalsIgnoreCase("8bit");
    delete embedded;
    _vlCharset cs;
    cs.setByCodePage(eightBit ? 65001 : 20127);
    part.setMimeBodyByEncoding(eightBit ? "8bit" : "7bit", (const uint8_t *)mime.getString(), mime.getSize(),
                               cs, false, false, log);
}

// Builds the node for one part and calls itself for the children. The order matters: embedded
// messages are rewritten and security layers opened before headers and body are read, and the
// node's header is loaded before the steps that query or edit it. Returns nullptr only when the
// node cannot be created.
Email2 *Email2::convertMimePart(MimeMessage2 &part, bool takeBodies, bool unwrap,
                                const CryptoSettings2 *cryptoSettings, LogBase &log, SystemCerts *certs,
                                int depth) {
    LogContextExitor ctx(log, "createFromMimeObject");
    StringBuffer partCt(part.getContentType());
    if (partCt.equalsIgnoreCase("message/rfc822"))
        convertEmbeddedMessage(part, cryptoSettings, certs, log, part.getNestingDepth());

    Email2 *node = createEmptyNode();
    if (!node) return nullptr;

    if (unwrap) {
        LogContextExitor uctx(log, "unwrapSecurity");
        if (log.verbose) {
            StringBuffer v;
            if (part.getHeaderFieldDecoded("From", v, log) && v.getSize()) log.logDataSb("FromHeader", v);
            v.clear();
            if (part.getHeaderFieldDecoded("To", v, log) && v.getSize()) log.logDataSb("ToHeader", v);
        }
        UnwrapInfo info;
        if (cryptoSettings) info.cryptoSettings.copyFrom(*cryptoSettings);
        part.unwrapSecurity(info, certs, log);
        node->setUnwrapOutcome(info.found, info.signaturesValid, info.decryptOk, info.numSigned,
                               info.numEncrypted);
        node->takeCertificates(info.signerCerts, info.decryptCerts);
    }

    // The sender is read from the stored value, decoded once already (as the
    // recipients are, MimeMessage2::getHeaderAddresses).
    StringBuffer from;
    if (part.getHeader().getFieldValueByName("From", from, log) && from.getSize()) {
        // A value that yields no address is kept as raw text, so the sender is not lost. The log
        // line below chooses between the two in the same way.
        Rfc822Address *addr = createFirstRfc822Address(from, log);
        if (addr)
            node->m_from = addr;
        else
            node->m_fromText.setFromSb(from);
    }
    if (node->m_unwrapFound) {
        log.logDataSb("from", node->m_from ? node->m_from->getAddressSb() : node->m_fromText);
        StringBuffer mid;
        part.getHeaderFieldDecoded("Message-ID", mid, log);
        mid.removeCharOccurrences('<');
        mid.removeCharOccurrences('>');
        mid.trimWhitespace();
        log.logDataSb("message_id", mid);
    }

    part.getHeaderAddresses("To", node->m_to, log);
    part.getHeaderAddresses("Cc", node->m_cc, log);
    part.getHeaderAddresses("Bcc", node->m_bcc, log);

    StringBuffer date;
    part.getHeaderFieldDecoded("Date", date, log);
    // Delivery-Date only stands in for a missing or empty Date. With neither, setDate is not
    // called.
    if (date.getSize() == 0) part.getHeaderFieldDecoded("Delivery-Date", date, log);
    if (date.getSize()) node->setDate(date.getString());

    StringBuffer headerText, clue;
    // The header passes through text so that the node gets a header of its own, which outlives the
    // MIME tree.
    part.getMimeHeaderText(headerText, log);
    node->m_header.clear();
    node->m_header.loadMimeHeaderText(headerText.getString(), headerText.getSize(), 0, clue, log);

    part.getContentTypeSb(node->m_contentType);
    part.getDisposition(node->m_disposition);
    part.getTransferEncodingSb(node->m_transferEncoding);
    part.getContentId(node->m_contentId);
    part.getName(node->m_name);
    part.getProtocol(node->m_protocol);
    part.getMicalg(node->m_micalg);
    part.getBoundary(node->m_boundary);
    part.getSmimeType(node->m_smimeType);
    part.getFilename(node->m_filename);
    node->m_flowed = false;
    StringBuffer charsetName;
    part.getCharsetName(charsetName);
    // These two names identify no real charset. Skipping them leaves the node's charset unset,
    // which the UTF-16 check at the end relies on.
    if (charsetName.getSize() && !charsetName.equalsIgnoreCase("default") &&
        !charsetName.equalsIgnoreCase("x-user-defined"))
        node->m_charset.setByName(charsetName.getString());

    // Uuencoded files inside the part's own body.
    DataBuffer &body = part.getBodyDb();
    ExtPtrArray files, names;
    // Both lists delete their elements when this method returns, on every path.
    files.setOwnsObjects(true);
    names.setOwnsObjects(true);
    bool hasAttachHint = false;
    {
        StringBuffer v;
        LogNull quiet;
        node->getHeaderField("X-MS-Has-Attach", v, quiet);
        hasAttachHint = v.equalsIgnoreCase("yes");
    }
    bool decodeUu = false;
    // An untyped message flagged as having attachments needs only "begin 6" and "<<". Others must
    // show one of four usual file modes: "begin 644 a.txt" qualifies, while "begin 6 weeks" in
    // prose does not.
    if (node->m_contentType.getSize() == 0 && hasAttachHint)
        decodeUu = windowHas(body, "begin 6") && windowHas(body, "<<");
    else
        decodeUu =
            windowHas(body, "begin 6") && (windowHas(body, "begin 666") || windowHas(body, "begin 600") ||
                                           windowHas(body, "begin 664") || windowHas(body, "begin 644"));
    // The text around the files (a greeting before them, a signature after
    // them) stays the body.
    StringBuffer textAroundFiles;
    if (decodeUu) {
        Uu uu;
        uu.uu_decodeAll(body, files, names, &textAroundFiles);
    }

    // A root split by fixMimeTree no longer has this disposition, so this serves parts that arrive
    // otherwise, for instance through createFromMimeObject. A pkcs7-mime part is a security layer,
    // not a file.
    if (files.getSize() == 0 && hasAttachHint && !node->m_contentType.containsSubstringNoCase("pkcs7-mime") &&
        node->m_disposition.equals("attachment") && node->m_filename.getSize()) {
        log.logInfo("This email has no body and is simply an attachment...");
        // The attachment is built from the body before the body is cleared. The node later takes
        // the emptied body and is left as an empty text/plain part with one attachment.
        Email2 *att =
            createAttachmentPart(node->m_filename.getString(), nullptr, body.getData(), body.getSize(), log);
        part.clearBody();
        node->removeHeaderField("content-disposition");
        node->removeHeaderField("content-transfer-encoding");
        node->setContentType("text/plain", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             log);
        StringBuffer ct;
        node->addAttachmentPart(att, ct, log);
    }

    for (int i = 0; i < part.getNumParts(); ++i) {
        MimeMessage2 *child = part.getPart(i);
        if (!child) continue;
        StringBuffer cct(child->getContentType());
        if (cct.equalsIgnoreCase("multipart/appledouble") && child->getNumParts() >= 2) {
            // The data part has to be detached before its wrapper is deleted, or it would go with
            // it. It takes over the wrapper's slot, and without a data part the wrapper is
            // converted like other multiparts.
            MimeMessage2 *data = child->detachAppleDoubleData();
            if (data) {
                part.replacePart(i, data);
                delete child;
                child = data;
                child->setDisposition("attachment", log);
            }
        }
        // Read after the swap, so that the encoding checked is that of the data part. Decoding
        // comes before the conversion, which takes the body as it finds it.
        StringBuffer te(child->getTransferEncoding());
        if (te.equalsIgnoreCase("X-UUencode")) child->decodeXUUencodeBody(log);
        Email2 *c = convertMimePart(*child, takeBodies, unwrap, cryptoSettings, log, certs, depth + 1);
        if (c) node->addPart(c);
    }

    if (files.getSize() == 0) {
        if (takeBodies) {
            part.takeBody(node->m_body);
            if (log.verbose) log.logInfo("Setting email body (A)");
        } else {
            part.copyBody(node->m_body);
            if (log.verbose) log.logInfo("Setting email body (B)");
        }
    } else {
        // Files and names are parallel lists: entry i of one belongs to entry i of the other.
        for (int i = 0; i < files.getSize(); ++i) {
            DataBuffer *data = static_cast<DataBuffer *>(files.elementAt(i));
            // The file name of a "begin" line is body text, read as the
            // body's text is: it becomes the part's name and file name.
            const StringBuffer *rawName = names.sbAt(i);
            DataBuffer name;
            if (rawName)
                node->appendBodyBytesAsText(reinterpret_cast<const uint8_t *>(rawName->getString()),
                                            rawName->getSize(), name);
            // The name is passed on as a C string, so the buffer needs a closing NUL.
            name.appendChar(0);
            Email2 *att = createAttachmentPart(rawName ? (const char *)name.getData() : nullptr, nullptr,
                                               data->getData(), data->getSize(), log);
            StringBuffer ct;
            node->addAttachmentPart(att, ct, log);
        }
        // The body is read as a NUL-terminated text.
        const char *bp = (const char *)body.getData();
        // The count stops at the first NUL or at the end of the buffer, since the body need not
        // contain a NUL at all.
        uint32_t len = 0;
        while (len < body.getSize() && bp[len] != 0) ++len;
        StringBuffer text;
        text.appendN(bp, len);
        const char *b6 = std::strstr(text.getString(), "begin 6");
        if (b6) {
            // Only blank lines after the files add nothing to the text before them.
            text.shorten(text.getSize() - (uint32_t)(b6 - text.getString()));
            const char *after = textAroundFiles.getString();
            if (textAroundFiles.beginsWith(text.getString())) {
                after += text.getSize();
                while (*after == ' ' || *after == '\t' || *after == '\r' || *after == '\n') ++after;
            }
            // With "Hi" before the files and only line breaks after them, the body is just the
            // text before. With a signature after them, the whole surrounding text is used.
            node->setBody(*after ? textAroundFiles : text, false, log);
        }
    }

    // Only HTML with neither a code page nor a charset name is examined, so a declared charset is
    // never overridden by this guess.
    if (node->m_contentType.equals("text/html") && node->m_charset.getCodePage() == 0 &&
        std::strlen(node->m_charset.getName()) == 0) {
        StringBuffer fn;
        LogNull quiet;
        node->getAttachmentFilename(fn, quiet);
        // The character "<" as UTF-16 little-endian, the encoding that code page 1200 stands for.
        // Finding this pair in the body is taken as the sign of UTF-16.
        const char lt16[2] = {0x3C, 0x00};
        if (!fn.containsSubstringNoCase(".doc") && node->m_body.findBytes(lt16, 2)) {
            log.logInfo("Converting email body from utf-16 to utf-8...");
            // Label and bytes change together: assembleMimeBody reads the text as UTF-8 and writes
            // this charset into the header.
            node->setCharsetName("utf-8", log);
            DataBuffer utf8;
            EncodingConvert::textToUtf8(1200, node->m_body.getData(), node->m_body.getSize(), utf8);
            node->m_body.moveFrom(utf8);
        }
    }
    return node;
}
