// One e-mail as a tree of nodes: each node is one MIME entity with its own
// header, its decoded body (UTF-8 for text parts, raw bytes otherwise), the
// content attributes cached from that header and its children in order. The
// root also carries the address lists, the sender, the date and what the
// security unwrap step found. Trees are built from parsed MIME, edited by the
// builders, searched for body parts and written back as MIME text.
#pragma once

#include <cstdint>

#include "charset/_vlCharset.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"
#include "mime/ExpressionTermSource.h"
#include "mime/MimeHeader.h"
#include "runtime/SysTime.h"

class LogBase;
class MimeMessage2;
class Output;
class ProgressMonitor;
class Rfc822Address;
// The cryptographic provider choice and the certificate sources of the
// security unwrap step; only passed through here.
class CryptoSettings2;
class SystemCerts;

class Email2 : public VelbrinObject, public ExpressionTermSource {
public:
    // A new e-mail with the default header: MIME-Version, Date, Message-ID,
    // Content-Type text/plain, Content-Transfer-Encoding 7bit, X-Priority.
    Email2();
    ~Email2() override;
    Email2(const Email2 &) = delete;
    Email2 &operator=(const Email2 &) = delete;

    // Null when memory runs out.
    static Email2 *createNewEmail();
    // A bare node: no header fields, date = now (UTC), every attribute empty.
    static Email2 *createEmptyNode();

    // ---- header fields ----
    bool generateMessageId(LogBase &log);
    // The computer name (UTF-8) as the Message-ID's host word: letters and
    // digits only, "unknown" when nothing is left.
    static void messageIdHostWord(const char *computerName, StringBuffer &out);
    void setHeaderField(const char *name, const char *value, bool prepend, LogBase &log);
    void setHeaderField(const char *name, const char *value, LogBase &log);
    void removeHeaderField(const char *name);
    bool getHeaderField(const char *name, StringBuffer &out, LogBase &log);
    void getSubject(StringBuffer &out, LogBase &log);
    void getMailer(StringBuffer &out, LogBase &log);
    void clearTo();
    void clearCc();

    void setTransferEncoding(const char *value);
    void setContentId(const char *value);
    void setDate(const char *text);
    void setFromAddress(const char *value, LogBase &log);
    void setFromText(const char *value);
    void setReplyTo(const char *value, LogBase &log);

    // ---- content attributes ----
    void setContentType(const char *contentType, const char *name, const char *protocol, const char *micalg,
                        const _vlCharset *charset, const char *boundary, const char *smimeType,
                        const char *type, LogBase &log);
    void getContentTypeParams(StringBuffer &contentType, StringBuffer &name, StringBuffer &protocol,
                              StringBuffer &micalg, _vlCharset &charset, StringBuffer &boundary,
                              StringBuffer &smimeType, StringBuffer &type) const;
    void refreshContentType(LogBase &log);
    void setCharset(const _vlCharset &charset, LogBase &log);
    void setCharsetName(const char *name, LogBase &log);
    void setContentDisposition(const char *disposition, const char *filename, LogBase &log);
    void setTextTransferEncoding(const char *value, LogBase &log);
    void setTransferEncodingForCodePage(int codePage, LogBase &log);
    void setFlowed(bool flowed) { m_flowed = flowed; }
    bool getFlowed() const { return m_flowed; }

    bool isMultipart() const;
    bool isMultipartMixed() const;
    bool isMultipartAlternative() const;
    bool isMultipartRelated() const;
    int getNumParts() const { return m_parts.getSize(); }
    Email2 *getPart(int i) const;

    void getContentType(StringBuffer &out) const { out.appendSb(m_contentType); }
    void getDisposition(StringBuffer &out) const { out.appendSb(m_disposition); }
    void getFilename(StringBuffer &out) const { out.appendSb(m_filename); }
    void getName(StringBuffer &out) const { out.appendSb(m_name); }
    void getBoundary(StringBuffer &out) const { out.appendSb(m_boundary); }
    void getContentId(StringBuffer &out) const { out.appendSb(m_contentId); }
    void getCharset(_vlCharset &out) const { out.copyFrom(m_charset); }
    void getCharsetName(StringBuffer &out) const { out.append(m_charset.getName()); }
    int getCodePage() const { return m_charset.getCodePage(); }
    void getTransferEncoding(StringBuffer &out) const { out.appendSb(m_transferEncoding); }
    const StringBuffer &contentTypeSb() const { return m_contentType; }
    const StringBuffer &fromTextSb() const { return m_fromText; }
    const Rfc822Address *getFrom() const { return m_from; }
    const ExtPtrArray &getTo() const { return m_to; }
    const ExtPtrArray &getCc() const { return m_cc; }
    const ExtPtrArray &getBcc() const { return m_bcc; }
    const SysTime &getDate() const { return m_date; }
    MimeHeader &header() { return m_header; }
    DataBuffer &bodyDb() { return m_body; }

    // ---- body parts and attachment classification ----
    bool isEmailAttachment(LogBase &log);
    void logAttachmentReason(LogBase &log, const char *reason);
    bool isAttachmentPart() const;
    // Fills parts (which must not own its objects) with the text body
    // alternatives, at most one per content type.
    void collectBodyParts(ExtPtrArray &parts);
    Email2 *getHtmlBodyPart();
    Email2 *getPlainTextBodyPart();
    int getBodyCodePage();
    void adoptBodyCharset(LogBase &log);
    // Appends the text body; asText makes it well-formed UTF-8 (U+FFFD for
    // bytes that are not), else the bytes are appended as they are kept.
    void getBodyText(DataBuffer &out, bool asText = true);
    DataBuffer *getBodyBuffer();
    void getAttachmentFilename(StringBuffer &out, LogBase &log);
    void getTerm(const char *name, StringBuffer &out) override;

    // ---- builders ----
    static Email2 *createAttachmentPart(const char *filename, const char *contentType, const void *data,
                                        uint32_t size, LogBase &log);
    static Email2 *createRelatedPart(LogBase &log);
    // Takes the part over (also on failure of a later step); false for null.
    bool addAttachmentPart(Email2 *part, StringBuffer &contentTypeOut, LogBase &log);
    void convertToMixed(LogBase &log);
    void wrapRelatedInMixed(LogBase &log);
    void convertToAlternative(LogBase &log);
    void setRelatedType(const char *type, LogBase &log);
    // Takes the part over.
    void addAlternativeBody(Email2 *part, LogBase &log);
    static Email2 *createPlainTextPart(const StringBuffer &text, int codePage, LogBase &log);
    static Email2 *createHtmlPart(const StringBuffer &html, const _vlCharset &charset, LogBase &log);
    void setBody(const StringBuffer &text, bool isHtml, LogBase &log);
    void setHtmlBody(const StringBuffer &html, LogBase &log);
    // The content type for a lower-case file extension; empty when unknown.
    static void contentTypeForExtension(const char *ext, StringBuffer &out);
    // The extension for a content type; empty when unknown.
    static void extensionForContentType(const char *contentType, StringBuffer &out);
    // Appends a child (taken over); false for null.
    bool addPart(Email2 *part);

    // ---- from MIME ----
    // Null when the tree cannot be built. cryptoSettings and certs may be null.
    static Email2 *createFromMimeText(StringBuffer &text, bool releaseSource, bool unwrap,
                                      const CryptoSettings2 *cryptoSettings, SystemCerts *certs, LogBase &log,
                                      bool isUtf8);
    static Email2 *createFromMimeObject(MimeMessage2 &part, bool takeBodies, bool unwrap,
                                        const CryptoSettings2 *cryptoSettings, LogBase &log,
                                        SystemCerts *certs);
    static void fixMimeTree(MimeMessage2 &root, LogBase &log);
    static void groupAlternativeBodies(MimeMessage2 &root, LogBase &log);
    void setUnwrapOutcome(bool found, bool signaturesValid, bool decryptOk, uint32_t numSigned,
                          uint32_t numEncrypted);
    // Takes the objects of both arrays over (the arrays are emptied without
    // deleting them); the old certificates are deleted.
    void takeCertificates(ExtPtrArray &signers, ExtPtrArray &decryptCerts);
    bool getUnwrapFound() const { return m_unwrapFound; }
    bool getSignaturesValid() const { return m_signaturesValid; }
    bool getDecryptOk() const { return m_decryptOk; }
    uint32_t getNumSigned() const { return m_numSigned; }
    uint32_t getNumEncrypted() const { return m_numEncrypted; }

    // ---- to MIME ----
    // Writes this node; the whole e-mail is written with root = this, depth 0.
    // asText writes the message for a text (GetMime): 8-bit text bodies
    // under a transfer encoding that leaves their bytes as they are go out
    // in UTF-8, the only form in which a text carries 8-bit bytes.
    bool assembleMimeBody(Email2 &root, StringBuffer &out, Output *stream, ProgressMonitor *pm, LogBase &log,
                          int depth, bool verbose, bool asText = false);
    bool getEncodedBody(StringBuffer &out, ProgressMonitor *pm, LogBase &log, bool raw, Output *stream);

    // Nesting of parts and embedded messages together is bounded by this.
    static const int kMaxDepth = 64;

private:
    struct BareTag {};
    explicit Email2(BareTag);

    static Email2 *createFreshPart(LogBase &log);
    static Email2 *convertMimePart(MimeMessage2 &part, bool takeBodies, bool unwrap,
                                   const CryptoSettings2 *cryptoSettings, LogBase &log, SystemCerts *certs,
                                   int depth);
    static Email2 *fromMimeText(StringBuffer &text, bool releaseSource, bool unwrap,
                                const CryptoSettings2 *cryptoSettings, SystemCerts *certs, LogBase &log,
                                bool isUtf8, int depth);
    static void convertEmbeddedMessage(MimeMessage2 &part, const CryptoSettings2 *cryptoSettings,
                                       SystemCerts *certs, LogBase &log, int depth);
    void setNameWithEncodedWord(Rfc822Address &addr, LogBase &log);
    void collectInto(ExtPtrArray &parts);
    bool isBodyTextPart() const;
    // Appends bytes of this node's body read as text (well-formed UTF-8).
    void appendBodyBytesAsText(const uint8_t *bytes, uint32_t n, DataBuffer &out) const;
    void takeContentFrom(Email2 &node, bool takeBody, LogBase &log);
    void setContentTypeKeepParams(const char *contentType, LogBase &log);
    bool writeOut(const char *bytes, uint32_t n, StringBuffer &out, Output *stream, ProgressMonitor *pm,
                  LogBase &log);
    // The bytes a text leaf's body is written as, in *bytes (the body itself
    // or `converted`), and the charset they are in, in `written`: the node's
    // charset when it holds the text, else utf-8. Other leaves are written
    // as they are.
    void textBodyForWriting(bool asText, DataBuffer &converted, const DataBuffer *&bytes, _vlCharset &written,
                            LogBase &log);
    // The bytes transfer-encoded by the node's transfer encoding.
    bool writeEncodedBytes(const DataBuffer &bytes, StringBuffer &out, ProgressMonitor *pm, LogBase &log,
                           Output *stream);

    DataBuffer m_body;
    MimeHeader m_header;
    ExtPtrArray m_parts;
    ExtPtrArray m_to;
    ExtPtrArray m_cc;
    ExtPtrArray m_bcc;
    StringBuffer m_fromText;
    Rfc822Address *m_from;
    SysTime m_date;
    StringBuffer m_contentType;
    StringBuffer m_disposition;
    StringBuffer m_transferEncoding;
    StringBuffer m_contentId;
    StringBuffer m_name;
    StringBuffer m_protocol;
    StringBuffer m_micalg;
    _vlCharset m_charset;
    StringBuffer m_boundary;
    StringBuffer m_smimeType;
    StringBuffer m_filename;
    StringBuffer m_type;
    bool m_flowed;
    bool m_unwrapFound;
    bool m_signaturesValid;
    bool m_decryptOk;
    uint32_t m_numSigned;
    uint32_t m_numEncrypted;
    ExtPtrArray m_signerCerts;
    ExtPtrArray m_decryptCerts;
};
