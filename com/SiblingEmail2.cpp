/*
 * Exposes one e-mail to COM callers: SetFromMimeText loads it, and the accessors read from its
 * part tree or write header fields to it. Attachments are addressed by a zero-based index into a
 * list that is gathered from the tree again on each call. Text passes through UTF-8 in both
 * directions. Failures inside the mail model are not turned into error HRESULTs; callers look at
 * the success value, a null string or a size of -1.
 */
#include "com/SiblingEmail2.h"

#include "com/SiblingModule.h"
#include "com/VariantBytes.h"
#include "com/XStringCom.h"
#include "core/DataBuffer.h"
#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "imap/ImapFetchText.h"
#include "mime/Email2.h"
#include "runtime/LogBase.h"

// One switch for the whole process, not one per object.
bool SiblingEmail2::refuseLoads = false;

namespace {
// Walks the tree depth first, so indexes follow the order of the parts in the message. The depth
// limit bounds the recursion for deeply nested mail: the root is depth 0, parts down to depth 64
// are visited and deeper ones are left out.
void collectAttachments(Email2 *node, ExtPtrArray &out, int depth) {
    if (!node || depth > 64) return;
    if (node->isAttachmentPart()) {
        out.appendPtr(node);
        // An attachment is not searched further, so parts nested inside it do not get indexes of
        // their own.
        return;
    }
    for (int i = 0; i < node->getNumParts(); ++i) collectAttachments(node->getPart(i), out, depth + 1);
}

// Null is treated as empty text. The caller owns the returned BSTR.
BSTR utf8ToBstr(const char *utf8) {
    XStringCom s;
    s.setFromUtf8(utf8 ? utf8 : "");
    return s.toBstr();
}
}  // namespace

SiblingEmail2::SiblingEmail2() : ComObjectRoot(siblingModule()) {}
SiblingEmail2::~SiblingEmail2() {}

HRESULT SiblingEmail2::create(IUnknown *outer, REFIID riid, void **ppv) {
    return finishCreate(new (std::nothrow) SiblingEmail2(), outer, riid, ppv);
}

void *SiblingEmail2::findInterface(REFIID riid) {
    if (riid == IID_IVelbrinEmail2 || riid == IID_IDispatch) return static_cast<IVelbrinEmail2 *>(this);
    return nullptr;
}

// The list is built afresh, so an index is good only for the tree as it now stands; loading other
// text can make it mean another part. Without a tree the list is empty and every index gives null.
Email2 *SiblingEmail2::attachmentAt(LONG index) {
    ExtPtrArray parts;
    collectAttachments(m_email.getEmailTree(), parts, 0);
    if (index < 0 || index >= parts.getSize()) return nullptr;
    return static_cast<Email2 *>(parts.elementAt(index));
}

HRESULT SiblingEmail2::get_Subject(BSTR *pVal) {
    if (!pVal) return E_POINTER;
    StringBuffer s;
    if (m_email.getEmailTree()) m_email.getEmailTree()->getSubject(s, *m_email.getLog());
    *pVal = utf8ToBstr(s.getString());
    return S_OK;
}

HRESULT SiblingEmail2::put_Subject(BSTR newVal) {
    XStringCom s(newVal);
    m_email.addHeaderField("Subject", s.getUtf8(), *m_email.getLog());
    return S_OK;
}

HRESULT SiblingEmail2::get_Body(BSTR *pVal) {
    if (!pVal) return E_POINTER;
    DataBuffer body;
    Email2 *tree = m_email.getEmailTree();
    // The plain text part is preferred. Without one the root's own body text is used, and without
    // a tree the body stays empty.
    Email2 *plain = tree ? tree->getPlainTextBodyPart() : nullptr;
    if (plain)
        plain->getBodyText(body);
    else if (tree)
        tree->getBodyText(body);
    // DataBuffer keeps a length, but utf8ToBstr reads up to a zero byte, so the terminator has to
    // be added before the conversion.
    body.appendChar(0);
    *pVal = utf8ToBstr(reinterpret_cast<const char *>(body.getData()));
    return S_OK;
}

HRESULT SiblingEmail2::GetHeaderField(BSTR fieldName, BSTR *pVal) {
    if (!pVal) return E_POINTER;
    XStringCom name(fieldName);
    StringBuffer value;
    if (m_email.getEmailTree())
        m_email.getEmailTree()->getHeaderField(name.getUtf8(), value, *m_email.getLog());
    *pVal = utf8ToBstr(value.getString());
    return S_OK;
}

HRESULT SiblingEmail2::get_NumAttachments(LONG *pVal) {
    if (!pVal) return E_POINTER;
    ExtPtrArray parts;
    collectAttachments(m_email.getEmailTree(), parts, 0);
    *pVal = parts.getSize();
    return S_OK;
}

HRESULT SiblingEmail2::GetAttachmentFilename(LONG index, BSTR *pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    Email2 *part = attachmentAt(index);
    // An index out of range leaves the null BSTR set above, while an existing part goes on to the
    // conversion below.
    if (!part) return S_OK;
    StringBuffer name;
    part->getAttachmentFilename(name, *m_email.getLog());
    *pVal = utf8ToBstr(name.getString());
    return S_OK;
}

HRESULT SiblingEmail2::GetAttachmentData(LONG index, VARIANT *pVal) {
    if (!pVal) return E_POINTER;
    DataBuffer bytes;
    Email2 *part = attachmentAt(index);
    // With an index out of range the buffer stays empty, and the caller gets the VARIANT made from
    // no bytes rather than an error.
    if (part) bytes.append(part->bodyDb().getData(), part->bodyDb().getSize());
    VariantBytes::toVariantBytes(bytes, pVal);
    return S_OK;
}

HRESULT SiblingEmail2::GetAttachmentString(LONG index, BSTR charset, BSTR *pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    Email2 *part = attachmentAt(index);
    if (!part) return S_OK;
    // The bytes are read as UTF-8 text (the stand-in knows no other charset here).
    StringBuffer text;
    // The part's bytes carry no terminator, so they are copied by length into a string that has
    // one.
    text.appendN(reinterpret_cast<const char *>(part->bodyDb().getData()), part->bodyDb().getSize());
    *pVal = utf8ToBstr(text.getString());
    return S_OK;
}

// Success stays 0 for a bad index, a refused file name or a failed write, all with S_OK, so the
// value alone does not tell these apart.
HRESULT SiblingEmail2::SaveAttachedFile(LONG index, BSTR dirPath, LONG *success) {
    if (!success) return E_POINTER;
    *success = 0;
    Email2 *part = attachmentAt(index);
    if (!part) return S_OK;
    LogBase &log = *m_email.getLog();
    StringBuffer name;
    part->getAttachmentFilename(name, log);
    // The name comes from the message: only its last component is used, and
    // names that would leave the folder are refused. No folder means the
    // current directory, never the root.
    XStringCom dir(dirPath);
    StringBuffer path;
    const char *folder = dir.isEmpty() ? "." : dir.getUtf8();
    if (!ImapFetchText::attachmentFilePath(folder, true, name.getString(), path, log)) return S_OK;
    // A write that fails part way leaves no partial file behind.
    *success = part->bodyDb().saveToFileUtf8(path.getString(), &log) ? 1 : 0;
    return S_OK;
}

HRESULT SiblingEmail2::GetMime(BSTR *pVal) {
    if (!pVal) return E_POINTER;
    XStringCom mime;
    m_email.GetMime(mime);
    *pVal = mime.toBstr();
    return S_OK;
}

HRESULT SiblingEmail2::AddHeaderField(BSTR fieldName, BSTR fieldValue) {
    XStringCom name(fieldName), value(fieldValue);
    m_email.addHeaderField(name.getUtf8(), value.getUtf8(), *m_email.getLog());
    return S_OK;
}

// The size is that of the whole message as MIME text, in bytes. The text is generated for each
// call, so the cost grows with the message.
HRESULT SiblingEmail2::get_Size(LONG *pVal) {
    if (!pVal) return E_POINTER;
    StringBuffer mime;
    m_email.getMimeSb(mime, *m_email.getLog());
    *pVal = static_cast<LONG>(mime.getSize());
    return S_OK;
}

HRESULT SiblingEmail2::SetFromMimeText(BSTR mimeText, LONG *success) {
    if (!success) return E_POINTER;
    *success = 0;
    // Leaves before the text is touched, so a mail loaded earlier stays as it was.
    if (refuseLoads) return S_OK;
    XStringCom text(mimeText);
    StringBuffer mime(text.getUtf8());
    *success = m_email.setFromMimeText(mime, true, nullptr, nullptr, true, *m_email.getLog()) ? 1 : 0;
    return S_OK;
}

HRESULT SiblingEmail2::GetAttachmentSize(LONG index, LONG *pVal) {
    if (!pVal) return E_POINTER;
    // The -1 for a missing part keeps it apart from an empty attachment, whose size is 0.
    Email2 *part = attachmentAt(index);
    *pVal = part ? static_cast<LONG>(part->bodyDb().getSize()) : -1;
    return S_OK;
}
