// The e-mail node: construction, the default header of a new e-mail, the
// Message-ID, header fields with their special names and the content
// attributes kept in step with the Content-* fields.
#include "mime/Email2.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/ContentCoding.h"
#include "digest/RandomBytes.h"
#include "mime/MimeParams.h"
#include "mime/Rfc822Address.h"
#include "runtime/DateParser.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"
#include "runtime/SystemInfo.h"

namespace {

bool isEmpty(const char *s) {
    return !s || !*s;
}

bool nameIs(const char *name, const char *expected) {
    StringBuffer sb(name);
    return sb.equalsIgnoreCase(expected);
}

void initArrays(ExtPtrArray &a, ExtPtrArray &b, ExtPtrArray &c, ExtPtrArray &d, ExtPtrArray &e,
                ExtPtrArray &f) {
    a.setOwnsObjects(true);
    b.setOwnsObjects(true);
    c.setOwnsObjects(true);
    d.setOwnsObjects(true);
    e.setOwnsObjects(true);
    f.setOwnsObjects(true);
}

// An address list typed with ';' between its entries, as address books and
// users write it, gets the ',' of RFC 5322 there, the separator every reader
// splits at. Only a ';' outside quoted strings, comments and angle brackets
// separates, and not the one that closes a group ("team: a@x, b@y;").
void listSeparatorsToCommas(StringBuffer &v) {
    if (!v.containsChar(';')) return;
    const char *s = v.getString();
    const uint32_t n = v.getSize();
    StringBuffer out;
    bool quoted = false, inGroup = false;
    int comment = 0, angle = 0;
    for (uint32_t i = 0; i < n; ++i) {
        char c = s[i];
        if ((quoted || comment) && c == '\\' && i + 1 < n) {
            out.appendChar(c);
            out.appendChar(s[++i]);
            continue;
        }
        if (quoted) {
            if (c == '"') quoted = false;
        } else if (comment) {
            if (c == '(') ++comment;
            if (c == ')') --comment;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            comment = 1;
        } else if (c == '<') {
            ++angle;
        } else if (c == '>' && angle) {
            --angle;
        } else if (!angle && c == ':') {
            inGroup = true;
        } else if (!angle && c == ';') {
            if (inGroup)
                inGroup = false;
            else
                c = ',';
        }
        out.appendChar(c);
    }
    v.takeSb(out);
}

// The fields a new e-mail carries that a part inside a message does not.
const char *const kMessageLevelFields[] = {"Date", "X-Mailer", "X-Priority", "MIME-Version", "Message-ID"};

}  // namespace

Email2::Email2(BareTag)
    : m_from(nullptr),
      m_flowed(false),
      m_unwrapFound(false),
      m_signaturesValid(false),
      m_decryptOk(false),
      m_numSigned(0),
      m_numEncrypted(0) {
    initArrays(m_parts, m_to, m_cc, m_bcc, m_signerCerts, m_decryptCerts);
    m_date.getCurrentGmt();
}

Email2::Email2() : Email2(BareTag()) {
    LogNull log;
    m_header.replaceField("MIME-Version", "1.0", log);
    StringBuffer date;
    DateParser::generateCurrentDateRfc822(date);
    setDate(date.getString());
    generateMessageId(log);
    setContentType("text/plain", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, log);
    setTransferEncoding("7bit");
    m_header.replaceField("X-Priority", "3 (Normal)", log);
}

Email2::~Email2() {
    delete m_from;
    m_from = nullptr;
    // Children are taken apart here, one level at a time, so that deleting a
    // deep tree never recurses over its depth.
    if (m_parts.getSize() == 0) return;
    std::vector<VelbrinObject *> pending;
    for (int i = 0; i < m_parts.getSize(); ++i)
        if (m_parts.elementAt(i)) pending.push_back(m_parts.elementAt(i));
    m_parts.removeAllNoDelete();
    while (!pending.empty()) {
        Email2 *node = static_cast<Email2 *>(pending.back());
        pending.pop_back();
        for (int i = 0; i < node->m_parts.getSize(); ++i)
            if (node->m_parts.elementAt(i)) pending.push_back(node->m_parts.elementAt(i));
        node->m_parts.removeAllNoDelete();
        delete node;
    }
}

Email2 *Email2::createNewEmail() {
    return new (std::nothrow) Email2();
}

Email2 *Email2::createEmptyNode() {
    return new (std::nothrow) Email2(BareTag());
}

Email2 *Email2::createFreshPart(LogBase &log) {
    (void)log;
    Email2 *part = createNewEmail();
    if (!part) return nullptr;
    for (const char *name : kMessageLevelFields) part->m_header.removeField(name, true);
    return part;
}

Email2 *Email2::getPart(int i) const {
    return static_cast<Email2 *>(m_parts.elementAt(i));
}

bool Email2::addPart(Email2 *part) {
    if (!part) return false;
    if (!m_parts.appendPtr(part)) {
        delete part;
        return false;
    }
    return true;
}

void Email2::messageIdHostWord(const char *computerName, StringBuffer &out) {
    out.setString(computerName ? computerName : "");
    out.replaceNonAlnumWithZero();
    out.trimWhitespace();
    if (out.getSize() == 0) out.append("unknown");
}

bool Email2::generateMessageId(LogBase &log) {
    static std::once_flag seeded;
    std::call_once(seeded, [] { r250Seed(getTickCount()); });
    DataBuffer rnd;
    r250AppendRandomBytes(20, rnd, &log);
    if (rnd.getSize() != 20) {
        r250Reseed();
        rnd.clear();
        r250AppendRandomBytes(20, rnd, &log);
        if (rnd.getSize() != 20) {
            log.logError("Failed to generate random bytes for email Message-ID");
            return false;
        }
    }
    bool allZero = true;
    for (uint32_t i = 0; i < 20; ++i)
        if (rnd.getData()[i] != 0) allZero = false;
    if (allZero) {
        r250Reseed();
        rnd.clear();
        r250AppendRandomBytes(20, rnd, &log);
        if (rnd.getSize() != 20) {
            log.logError("Failed to generate random bytes for email Message-ID.");
            return false;
        }
    }
    StringBuffer name, host;
    getComputerName(name);
    messageIdHostWord(name.getString(), host);

    StringBuffer id;
    id.appendChar('<');
    id.appendHexUpper(rnd.getData(), 20);
    id.appendChar('@');
    id.appendSb(host);
    id.appendChar('>');
    m_header.replaceField("Message-ID", id.getString(), log);
    return true;
}

void Email2::setHeaderField(const char *name, const char *value, LogBase &log) {
    setHeaderField(name, value, false, log);
}

void Email2::setHeaderField(const char *name, const char *value, bool prepend, LogBase &log) {
    if (isEmpty(name)) return;
    StringBuffer v(value ? value : "");
    v.removeCharOccurrences('\r');
    v.removeCharOccurrences('\n');
    if (nameIs(name, "Content-Transfer-Encoding")) {
        setTransferEncoding(v.getString());
    } else if (nameIs(name, "Content-ID")) {
        setContentId(v.getString());
    } else if (nameIs(name, "Date")) {
        setDate(v.getString());
    } else if (nameIs(name, "From")) {
        if (v.containsChar('@') && v.getSize() > 0) {
            setFromAddress(v.getString(), log);
        } else {
            // With a parsed sender the text only renames it; the field keeps the
            // address (setFromText rewrites it).
            bool hadSender = m_from != nullptr;
            setFromText(v.getString());
            if (!hadSender) m_header.replaceField("From", v.getString(), log);
        }
    } else if (nameIs(name, "Reply-To")) {
        setReplyTo(v.getString(), log);
    } else {
        if (nameIs(name, "To") || nameIs(name, "Cc") || nameIs(name, "Bcc")) listSeparatorsToCommas(v);
        m_header.setField(name, v.getString(), prepend, true, log);
    }
}

void Email2::setTransferEncoding(const char *value) {
    LogNull log;
    m_transferEncoding.setString(value ? value : "");
    m_transferEncoding.trimWhitespace();
    m_header.replaceField("Content-Transfer-Encoding", value ? value : "", log);
}

void Email2::setContentId(const char *value) {
    LogNull log;
    m_contentId.setString(value ? value : "");
    m_header.replaceField("Content-ID", value ? value : "", log);
}

void Email2::setDate(const char *text) {
    LogNull log;
    DateParser::parseRfc822Date(text ? text : "", m_date, log);
    m_header.replaceField("Date", text ? text : "", log);
}

void Email2::setNameWithEncodedWord(Rfc822Address &addr, LogBase &log) {
    StringBuffer name;
    addr.getNameDecoded(name, log);
    const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
    if (name.getSize() >= 3 && std::memcmp(name.getString(), bom, 3) == 0) name.removeChunk(0, 3);
    if (name.getSize() == 0) {
        addr.setName("");
        return;
    }
    ContentCoding cc;
    uint32_t n = 0;
    char *q = cc.qEncodeNoComma(name.getString(), name.getSize(), &n);
    StringBuffer word;
    word.append("=?utf-8?Q?");
    if (q) word.appendN(q, n);
    word.append("?=");
    delete[] q;
    addr.setName(word.getString());
}

void Email2::setFromAddress(const char *value, LogBase &log) {
    StringBuffer v(value ? value : "");
    // An unquoted display name holding an apostrophe would be cut at it by the
    // address parser; quoting it keeps the whole name.
    if (v.containsChar('\'')) {
        const char *s = v.getString();
        const char *p = s;
        while (*p == ' ' || *p == '\t') ++p;
        const char *lt = std::strrchr(s, '<');
        if (*p != '"' && lt) {
            const char *e = lt;
            while (e > s && (e[-1] == ' ' || e[-1] == '\t')) --e;
            if (e > s && e[-1] != '"') {
                StringBuffer quoted;
                quoted.appendChar('"');
                quoted.appendN(s, (uint32_t)(e - s));
                quoted.append("\" ");
                quoted.append(lt);
                v.setFromSb(quoted);
            }
        }
    }
    Rfc822Address *addr = createFirstRfc822Address(v, log);
    if (!addr) return;
    delete m_from;
    m_from = addr;
    setNameWithEncodedWord(*m_from, log);
    StringBuffer formatted;
    m_from->format(formatted);
    m_header.replaceField("From", formatted.getString(), log);
    if (!m_header.hasField("VLX-Bounce-Address"))
        m_header.replaceField("VLX-Bounce-Address", m_from->getAddress(), log);
}

void Email2::setFromText(const char *value) {
    LogNull log;
    m_fromText.clear();
    if (m_from) {
        m_from->setName(value ? value : "");
        StringBuffer formatted;
        m_from->format(formatted);
        m_header.replaceField("From", formatted.getString(), log);
        return;
    }
    if (isEmpty(value)) return;
    m_fromText.setString(value);
    m_fromText.removeCharOccurrences('\r');
    m_fromText.removeCharOccurrences('\n');
}

void Email2::setReplyTo(const char *value, LogBase &log) {
    StringBuffer v(value ? value : "");
    Rfc822Address *addr = createFirstRfc822Address(v, log);
    if (!addr) return;
    setNameWithEncodedWord(*addr, log);
    StringBuffer formatted;
    addr->format(formatted);
    m_header.replaceField("Reply-To", formatted.getString(), log);
    delete addr;
}

void Email2::removeHeaderField(const char *name) {
    if (isEmpty(name)) return;
    m_header.removeField(name, true);
    if (nameIs(name, "to")) {
        m_to.removeAllObjects();
    } else if (nameIs(name, "cc")) {
        m_cc.removeAllObjects();
    } else if (nameIs(name, "content-type")) {
        m_contentType.clear();
        m_name.clear();
        m_protocol.clear();
        m_micalg.clear();
        m_boundary.clear();
        m_smimeType.clear();
        m_charset.clear();
        m_flowed = false;
    } else if (nameIs(name, "Content-Disposition")) {
        m_disposition.clear();
        m_filename.clear();
    } else if (nameIs(name, "Content-Transfer-Encoding")) {
        m_transferEncoding.clear();
    } else if (nameIs(name, "Content-ID")) {
        m_contentId.clear();
    } else if (nameIs(name, "From")) {
        m_fromText.clear();
        delete m_from;
        m_from = nullptr;
    }
}

void Email2::clearTo() {
    m_to.removeAllObjects();
    m_header.removeField("To", true);
}

void Email2::clearCc() {
    m_cc.removeAllObjects();
    m_header.removeField("Cc", true);
}

bool Email2::getHeaderField(const char *name, StringBuffer &out, LogBase &log) {
    if (isEmpty(name) || !m_header.hasField(name)) return false;
    m_header.getFieldValueByName(name, out, log);
    return true;
}

void Email2::getSubject(StringBuffer &out, LogBase &log) {
    getHeaderField("Subject", out, log);
}

void Email2::getMailer(StringBuffer &out, LogBase &log) {
    getHeaderField("X-Mailer", out, log);
}

// ---- content attributes ----

namespace {

// Appends one Content-Type parameter, with the separating ';' unless the text
// already ends with one.
void appendParam(StringBuffer &text, const char *name, const StringBuffer &value, bool quoted) {
    if (text.lastChar() != ';') text.appendChar(';');
    text.appendChar(' ');
    text.append(name);
    text.appendChar('=');
    if (quoted)
        MimeParams::appendQuoted(value, text);
    else
        text.appendSb(value);
    text.appendChar(';');
}

}  // namespace

void Email2::setContentType(const char *contentType, const char *name, const char *protocol,
                            const char *micalg, const _vlCharset *charset, const char *boundary,
                            const char *smimeType, const char *type, LogBase &log) {
    // Arguments may alias this node's own attributes (refreshContentType), so
    // they are copied before anything is cleared.
    StringBuffer ct(isEmpty(contentType)
                        ? (m_contentType.getSize() ? m_contentType.getString() : "text/plain")
                        : contentType);
    StringBuffer nameV(name ? name : ""), protocolV(protocol ? protocol : ""), micalgV(micalg ? micalg : "");
    StringBuffer boundaryV(boundary ? boundary : ""), smimeV(smimeType ? smimeType : ""),
        typeV(type ? type : "");
    _vlCharset cs;
    if (charset) cs.copyFrom(*charset);

    m_contentType.setFromSb(ct);
    m_name.clear();
    m_protocol.clear();
    m_micalg.clear();
    m_boundary.clear();
    m_smimeType.clear();
    m_type.clear();

    StringBuffer text;
    text.appendSb(ct);
    bool isSigned = ct.containsSubstring("multipart/signed");
    bool charsetCapable = ct.beginsWithIgnoreCase("text") || typeV.beginsWithIgnoreCase("text") || isSigned ||
                          ct.beginsWithIgnoreCase("message");
    if (charsetCapable) {
        if (!isSigned && cs.getCodePage() != 0) {
            text.append("; charset=\"");
            text.append(cs.getName());
            text.append("\";");
        }
        m_charset.copyFrom(cs);
    } else {
        text.appendChar(';');
    }
    if (typeV.getSize() && ct.containsSubstring("multipart")) {
        appendParam(text, "type", typeV, true);
        m_type.setFromSb(typeV);
    }
    if (nameV.getSize()) {
        appendParam(text, "name", nameV, true);
        m_name.setFromSb(nameV);
    }
    if (protocolV.getSize()) {
        appendParam(text, "protocol", protocolV, true);
        m_protocol.setFromSb(protocolV);
    }
    if (micalgV.getSize()) {
        appendParam(text, "micalg", micalgV, false);
        m_micalg.setFromSb(micalgV);
    }
    if (smimeV.getSize()) {
        appendParam(text, "smime-type", smimeV, false);
        m_smimeType.setFromSb(smimeV);
    }
    if (boundaryV.getSize()) {
        appendParam(text, "boundary", boundaryV, true);
        m_boundary.setFromSb(boundaryV);
    }
    if (m_flowed && ct.equalsIgnoreCase("text/plain")) {
        if (text.lastChar() != ';') text.appendChar(';');
        text.append(" format=flowed;");
    }
    text.trimWhitespace();
    if (text.lastChar() == ';') text.shorten(1);
    text.trimWhitespace();
    m_header.replaceField("Content-Type", text.getString(), log);
}

void Email2::getContentTypeParams(StringBuffer &contentType, StringBuffer &name, StringBuffer &protocol,
                                  StringBuffer &micalg, _vlCharset &charset, StringBuffer &boundary,
                                  StringBuffer &smimeType, StringBuffer &type) const {
    contentType.setFromSb(m_contentType);
    name.setFromSb(m_name);
    protocol.setFromSb(m_protocol);
    charset.copyFrom(m_charset);
    boundary.setFromSb(m_boundary);
    smimeType.setFromSb(m_smimeType);
    type.setFromSb(m_type);
    micalg.clear();
    if (m_contentType.containsSubstringNoCase("pkcs7")) micalg.setFromSb(m_micalg);
}

void Email2::refreshContentType(LogBase &log) {
    StringBuffer ct, name, protocol, micalg, boundary, smime, type;
    _vlCharset cs;
    getContentTypeParams(ct, name, protocol, micalg, cs, boundary, smime, type);
    setContentType(ct.getString(), name.getString(), protocol.getString(), micalg.getString(), &cs,
                   boundary.getString(), smime.getString(), type.getString(), log);
}

void Email2::setCharset(const _vlCharset &charset, LogBase &log) {
    m_charset.copyFrom(charset);
    refreshContentType(log);
}

void Email2::setCharsetName(const char *name, LogBase &log) {
    _vlCharset cs;
    cs.setByName(name);
    setCharset(cs, log);
}

void Email2::setContentDisposition(const char *disposition, const char *filename, LogBase &log) {
    m_disposition.setString(disposition ? disposition : "");
    m_filename.setString(filename ? filename : "");
    StringBuffer text(disposition ? disposition : "");
    if (!isEmpty(filename)) {
        text.append("; filename=");
        MimeParams::appendQuoted(filename, (uint32_t)std::strlen(filename), text);
    }
    m_header.replaceField("Content-Disposition", text.getString(), log);
}

void Email2::setTextTransferEncoding(const char *value, LogBase &log) {
    (void)log;
    std::vector<Email2 *> pending(1, this);
    while (!pending.empty()) {
        Email2 *node = pending.back();
        pending.pop_back();
        // An attachment keeps the transfer encoding it was given: its bytes
        // are data, which 8bit or binary would carry only as lines of text.
        const bool attachment = node->m_disposition.equalsIgnoreCase("attachment");
        if (!attachment &&
            (node->m_contentType.beginsWith("text/") || node->m_contentType.containsSubstringNoCase("edifact")))
            node->setTransferEncoding(value);
        for (int i = node->getNumParts() - 1; i >= 0; --i)
            if (node->getPart(i)) pending.push_back(node->getPart(i));
    }
}

void Email2::setTransferEncodingForCodePage(int codePage, LogBase &log) {
    (void)log;
    setTransferEncoding(codePage == 20127 ? "7bit" : "quoted-printable");
}

bool Email2::isMultipart() const {
    return m_contentType.beginsWithIgnoreCase("multipart");
}

bool Email2::isMultipartMixed() const {
    return m_contentType.equalsIgnoreCase("multipart/mixed") ||
           m_contentType.equalsIgnoreCase("multipart/x-mixed-replace");
}

bool Email2::isMultipartAlternative() const {
    return m_contentType.equalsIgnoreCase("multipart/alternative");
}

bool Email2::isMultipartRelated() const {
    return m_contentType.equalsIgnoreCase("multipart/related");
}

void Email2::setUnwrapOutcome(bool found, bool signaturesValid, bool decryptOk, uint32_t numSigned,
                              uint32_t numEncrypted) {
    m_unwrapFound = found;
    m_signaturesValid = signaturesValid;
    m_decryptOk = decryptOk;
    m_numSigned = numSigned;
    m_numEncrypted = numEncrypted;
}

void Email2::takeCertificates(ExtPtrArray &signers, ExtPtrArray &decryptCerts) {
    m_signerCerts.removeAllObjects();
    m_decryptCerts.removeAllObjects();
    for (int i = 0; i < signers.getSize(); ++i)
        if (signers.elementAt(i)) m_signerCerts.appendPtr(signers.elementAt(i));
    for (int i = 0; i < decryptCerts.getSize(); ++i)
        if (decryptCerts.elementAt(i)) m_decryptCerts.appendPtr(decryptCerts.elementAt(i));
    signers.removeAllNoDelete();
    decryptCerts.removeAllNoDelete();
}
