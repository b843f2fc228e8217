// One node of a parsed MIME entity tree: its header, its decoded body, its
// child parts, the bytes of the part as received (kept for the signed part
// of a multipart/signed parent) and the Content-* attributes cached from the
// header. The parser accepts MIME text of any quality. The body of a part
// read as text is UTF-8 whatever its label and transfer encoding.
//
// Nesting from outside input is bounded: a node deeper than kMaxNestingDepth
// (counted across nested multiparts and, through setNestingDepth, embedded
// messages parsed by the e-mail layer) keeps the rest of its text as an
// opaque body. Destroying a tree never recurses over its depth.
#pragma once

#include <cstdint>

#include "charset/_vlCharset.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"
#include "mime/MimeHeader.h"

class LogBase;
class Pkcs7;
class SystemCerts;
class UnwrapInfo;

class MimeMessage2 : public VelbrinObject {
public:
    static constexpr int kMaxNestingDepth = 64;

    MimeMessage2();
    ~MimeMessage2() override;
    MimeMessage2(const MimeMessage2 &) = delete;
    MimeMessage2 &operator=(const MimeMessage2 &) = delete;
    static MimeMessage2 *createNew();

    void clear();

    // ---- loading ----
    void loadMimeSb(const StringBuffer &mime, LogBase &log, bool isUtf8);
    bool loadMimeDb(const DataBuffer &mime, LogBase &log);
    bool loadMimeComplete(const uint8_t *p, uint32_t n, bool lineEndRepair, StringBuffer &charsetClue,
                          LogBase &log, bool isUtf8);
    void cacheHeaderFields(LogBase &log);

    // The depth of this node in the whole nesting (0 for a top-level
    // message). The e-mail layer sets it before loading an embedded message
    // so that one budget covers both kinds of nesting.
    int getNestingDepth() const { return m_depth; }
    void setNestingDepth(int depth) { m_depth = depth < 0 ? 0 : depth; }

    // ---- cached attributes ----
    void getContentTypeSb(StringBuffer &out) const { out.appendSb(m_contentType); }
    const char *getContentType() const { return m_contentType.getString(); }
    void getDisposition(StringBuffer &out) const { out.appendSb(m_disposition); }
    void getTransferEncodingSb(StringBuffer &out) const { out.appendSb(m_transferEncoding); }
    const char *getTransferEncoding() const { return m_transferEncoding.getString(); }
    void getContentId(StringBuffer &out) const { out.appendSb(m_contentId); }
    // The name and file name parameters as UTF-8 text (U+FFFD for bytes of
    // a utf-8 value that are not UTF-8).
    void getName(StringBuffer &out) const;
    void getFilename(StringBuffer &out) const;
    void getProtocol(StringBuffer &out) const { out.appendSb(m_protocol); }
    void getMicalg(StringBuffer &out) const { out.appendSb(m_micalg); }
    void getBoundary(StringBuffer &out) const { out.appendSb(m_boundary); }
    void getSmimeType(StringBuffer &out) const { out.appendSb(m_smimeType); }
    void getTypeParam(StringBuffer &out) const { out.appendSb(m_type); }
    void getCharsetName(StringBuffer &out) const;
    const _vlCharset &getCharset() const { return m_charset; }
    uint32_t getHeaderCodePage() const { return m_header.getCodePage(); }

    // ---- parts ----
    int getNumParts() const { return m_parts.getSize(); }
    MimeMessage2 *getPart(int i) const;
    void addPart(MimeMessage2 *part);
    void insertPartAtTop(MimeMessage2 *part);
    MimeMessage2 *removePart(int i);
    void replacePart(int i, MimeMessage2 *part);
    // The child list itself, for code that moves children between nodes
    // (detach with removeAllNoDelete, re-attach with addPart).
    ExtPtrArray &getPartsArray() { return m_parts; }

    // ---- body and raw bytes ----
    DataBuffer &getBodyDb() { return m_body; }
    const DataBuffer &getBodyDb() const { return m_body; }
    void copyBody(DataBuffer &out) const;
    void takeBody(DataBuffer &out);
    void clearBody() { m_body.clear(); }
    DataBuffer &getRawPartBytes() { return m_rawPart; }
    void setRawPartBytes(const uint8_t *p, uint32_t n);

    // ---- header access ----
    MimeHeader &getHeader() { return m_header; }
    const MimeHeader &getHeader() const { return m_header; }
    bool getHeaderFieldDecoded(const char *name, StringBuffer &out, LogBase &log) const;
    void getHeaderAddresses(const char *name, ExtPtrArray &out, LogBase &log) const;
    void setHeaderField(const char *name, const char *value, LogBase &log);
    void mergeDuplicateFields(const char *name, LogBase &log);
    void getMimeHeaderText(StringBuffer &out, LogBase &log) const;

    // ---- tests ----
    bool isAttachment() const;
    bool isMultipart() const;
    bool isMultipartMixed() const;
    bool isMultipartSigned(LogBase &log) const;
    bool isPkcs7Enveloped(LogBase &log) const;
    bool isPkcs7SignedData(LogBase &log) const;

    // Set once the S/MIME layers of this subtree have been removed.
    bool getUnwrapped() const { return m_unwrapped; }
    void setUnwrapped(bool b) { m_unwrapped = b; }

    // ---- S/MIME unwrapping (pki/SmimeUnwrap.cpp) ----
    // Verifies and decrypts the S/MIME layers of this subtree and replaces
    // each by the entity it carries; the outcome is gathered in info.
    // sysCerts (may be null) supplies certificates and private keys.
    void unwrapSecurity(UnwrapInfo &info, SystemCerts *sysCerts, LogBase &log);
    void unwrapInner2(UnwrapInfo &info, SystemCerts *sysCerts, LogBase &log);
    void unwrapMultipartSigned(UnwrapInfo &info, SystemCerts *sysCerts, LogBase &log);
    void unwrapSignedData(UnwrapInfo &info, SystemCerts *sysCerts, LogBase &log);
    bool unenvelope(UnwrapInfo &info, SystemCerts *sysCerts, bool &wasSigned, LogBase &log);
    void replaceWithUnenveloped(const DataBuffer &content, UnwrapInfo *info, SystemCerts *sysCerts,
                                LogBase &log);
    static void collectSignerCerts(Pkcs7 &p7, UnwrapInfo &info, LogBase &log);

    // ---- fix-ups used by the e-mail layer ----
    MimeMessage2 *detachAppleDoubleData();
    void decodeXUUencodeBody(LogBase &log);

    // ---- building (bodies, Content-* fields, boundaries) ----
    void setBodyBytes(const uint8_t *p, uint32_t n);
    // wasReally1252 (may be null) reports that quoted-printable text labelled
    // iso-8859-1 held windows-1252 bytes.
    void setMimeBodyByEncoding(const char *encoding, const uint8_t *p, uint32_t n, const _vlCharset &charset,
                               bool isText, bool isUtf8, LogBase &log, bool *wasReally1252 = nullptr);
    void setMimeBodyConverted(const uint8_t *p, uint32_t n, const _vlCharset &charset, bool convertText,
                              LogBase &log);
    // isText: the body is text even where the charset names no page that
    // reads it (then it is read as UTF-8 where it is that, else as
    // iso-8859-1); otherwise such a body stays as its decoded bytes.
    void setMimeBodyQP(const uint8_t *p, uint32_t n, const _vlCharset &charset, bool isText, LogBase &log,
                       bool *wasReally1252 = nullptr);
    void setMimeBodyBase64(const uint8_t *p, uint32_t n, const _vlCharset &charset, bool isText,
                           LogBase &log);
    void setTransferEncoding(const char *name, LogBase &log);

    void buildContentTypeField(const char *contentType, const char *name, const char *protocol,
                               const char *micalg, const _vlCharset &charset, const char *boundary,
                               const char *smimeType, const char *type, LogBase &log);
    void buildContentTypeFieldNoDefault(const char *contentType, const char *name, const char *protocol,
                                        const char *micalg, const _vlCharset &charset, const char *boundary,
                                        const char *smimeType, const char *type, LogBase &log);
    void setContentType(const char *contentType, LogBase &log);
    void setBoundary(const char *boundary, LogBase &log);
    void setCharset(const _vlCharset &charset, LogBase &log);
    void setCharsetName(const char *name, LogBase &log);
    void setNameParam(const char *name, LogBase &log);
    void newMultipartAlternative(LogBase &log);

    void setContentDispositionField(const char *disposition, const char *filename, LogBase &log);
    void setFilename(const char *filename, LogBase &log);
    void setDisposition(const char *disposition, LogBase &log);

    static void contentTypeFromFilename(const char *filename, StringBuffer &out, LogBase &log);
    static void contentTypeFromExtension(const char *ext, StringBuffer &out);

private:
    void parseMimeBody(const char *encoding, const uint8_t *p, uint32_t n, bool lineEndRepair,
                       StringBuffer &charsetClue, LogBase &log, bool isUtf8);
    bool splitMultipart(const uint8_t *p, uint32_t n, bool lineEndRepair, StringBuffer &charsetClue,
                        LogBase &log, bool isUtf8, bool signedPending);
    // Reads the header again in the charset labels of the entity's
    // Content-Type fields (its own and its parts') when its first reading
    // found no other clue to its 8-bit text.
    void readHeaderInItsLabels(const uint8_t *p, uint32_t n, uint32_t knownCp, const StringBuffer &clue,
                               LogBase &log);
    void collectCharsetLabels(ExtPtrArray &labels, LogBase &log) const;
    void cacheContentType(LogBase &log);
    // target = the field's decoded value up to its first ';', trimmed.
    void cacheValueBeforeParams(const char *field, StringBuffer &target, LogBase &log);
    void cacheContentId(LogBase &log);
    void cacheDisposition(LogBase &log);
    void cacheTransferEncoding(LogBase &log);
    void writeContentType(const char *contentType, const char *name, const char *protocol, const char *micalg,
                          const _vlCharset &charset, const char *boundary, const char *smimeType,
                          const char *type, bool applyDefault, LogBase &log);
    void deleteParts();

    DataBuffer m_rawPart;
    DataBuffer m_body;
    MimeHeader m_header;
    ExtPtrArray m_parts;  // owned; deleted by deleteParts without recursion
    StringBuffer m_contentType;
    StringBuffer m_disposition;
    StringBuffer m_transferEncoding;
    StringBuffer m_name;
    StringBuffer m_filename;
    StringBuffer m_protocol;
    StringBuffer m_micalg;
    _vlCharset m_charset;
    StringBuffer m_boundary;
    StringBuffer m_contentId;
    StringBuffer m_smimeType;
    StringBuffer m_type;
    int m_depth;
    bool m_unwrapped;
};
