// Members of IVelbrinImap that work on a fetched e-mail object through the
// "vlx-imap-*" header fields the client wrote into it, falling back on what
// the e-mail object itself holds.
#include <cstdio>

#include "com/CVelbrinImap.h"
#include "com/StringBufferCom2.h"
#include "com/VariantBytes.h"
#include "com/XStringCom.h"
#include "core/DataBuffer.h"
#include "imap/ImapFlags.h"

namespace {
void fieldName(const char *pattern, LONG index, StringBuffer &out) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, static_cast<int>(index) + 1);
    out.setString(buf);
}
}  // namespace

bool CVelbrinImap::readField(IVelbrinEmail2 *mail, const char *name, StringBuffer &value) {
    value.clear();
    BSTR bname = StringBufferCom2::ansiToBstr(name);
    BSTR text = nullptr;
    HRESULT hr = mail->GetHeaderField(bname, &text);
    SysFreeString(bname);
    if (FAILED(hr)) {
        SysFreeString(text);
        return false;
    }
    StringBufferCom2 ansi(text);
    SysFreeString(text);
    value.append(ansi.getString());
    return true;
}

void CVelbrinImap::readMessageNumber(IVelbrinEmail2 *mail, int32_t &msgId, bool &bUid) {
    msgId = -1;
    bUid = true;
    StringBuffer v;
    if (readField(mail, "vlx-imap-uid", v) && v.getSize()) msgId = v.intValue();
    if (readField(mail, "vlx-imap-isUid", v) && v.getSize()) {
        if (v.equals("YES"))
            bUid = true;
        else if (v.equals("NO"))
            bUid = false;
        else
            bUid = v.intValue() != 0;
    }
}

bool CVelbrinImap::readAttachmentInfo(IVelbrinEmail2 *mail, LONG index, LogBase &log, StringBuffer &part,
                                      StringBuffer &filename, uint32_t &size, StringBuffer &encoding) {
    StringBuffer name, sizeText;
    bool ok = true;
    fieldName("vlx-imap-attach-pt-%d", index, name);
    ok = readField(mail, name.getString(), part) && ok;
    log.logDataSb("attachmentPart", part);
    fieldName("vlx-imap-attach-nm-%d", index, name);
    ok = readField(mail, name.getString(), filename) && ok;
    log.logDataSb("attachmentFilename", filename);
    fieldName("vlx-imap-attach-sz-%d", index, name);
    ok = readField(mail, name.getString(), sizeText) && ok;
    size = sizeText.uintValue();
    log.logDataUint32("attachmentSize", size);
    fieldName("vlx-imap-attach-enc-%d", index, name);
    ok = readField(mail, name.getString(), encoding) && ok;
    log.logDataSb("attachmentEncoding", encoding);
    return ok;
}

void CVelbrinImap::flagFieldName(BSTR flagName, StringBuffer &out) {
    StringBufferCom2 flag(flagName);
    flag.trimWhitespace();
    flag.removeCharOccurrences('\\');
    flag.removeCharOccurrences('/');
    flag.removeCharOccurrences('"');
    flag.trimWhitespace();
    out.setString("vlx-imap-");
    out.append(flag.getString());
    out.toLowerCase();
}

// ---------------------------------------------------------------- readers

HRESULT CVelbrinImap::numberField(const NumberField &q, IVelbrinEmail2 *mail, LONG index, LONG *out) {
    MemberContext ctx(m_imap, q.member);
    if (!mail) return ctx.log().logError("NULL IVelbrinEmail2 interface pointer."), S_OK;
    if (!out) return ctx.log().logError("NULL output arg pointer."), S_OK;
    if (q.which == NumberField::kSize) *out = -1;
    StringBuffer name, v;
    if (q.which == NumberField::kAttachSize) {
        fieldName(q.field, index, name);
        ctx.log().logDataSb("headerField", name);
    } else {
        name.setString(q.field);
    }
    if (!readField(mail, name.getString(), v)) {
        ctx.log().logError(q.failText);
        return S_OK;
    }
    if (v.getSize()) {
        *out = v.intValue();
    } else {
        // No field: the e-mail object's own answer.
        ctx.log().logInfo(q.infoText);
        if (q.which == NumberField::kSize)
            mail->get_Size(out);
        else if (q.which == NumberField::kNumAttach)
            mail->get_NumAttachments(out);
        else
            mail->GetAttachmentSize(index, out);
    }
    ctx.log().logDataInt(q.tag, *out);
    return S_OK;
}

HRESULT CVelbrinImap::GetMailSize(IVelbrinEmail2 *mail, LONG *Size) {
    static const NumberField q = {NumberField::kSize,
                                  "GetMailSize",
                                  "vlx-imap-totalsize",
                                  "GetHeaderField call for vlx-imap-totalsize failed.",
                                  "No vlx-imap-totalsize header found, using mail object's size.",
                                  "size"};
    return numberField(q, mail, 0, Size);
}

HRESULT CVelbrinImap::GetMailNumAttach(IVelbrinEmail2 *email, LONG *numAttach) {
    static const NumberField q = {
        NumberField::kNumAttach,
        "GetMailNumAttach",
        "vlx-imap-numattach",
        "GetHeaderField call for vlx-imap-numattach failed.",
        "No vlx-imap-numattach header found, checking for attachments already in email object.",
        "numAttach"};
    return numberField(q, email, 0, numAttach);
}

HRESULT CVelbrinImap::GetMailAttachSize(IVelbrinEmail2 *mail, LONG index, LONG *attachSize) {
    static const NumberField q = {
        NumberField::kAttachSize,
        "GetMailAttachSize",
        "vlx-imap-attach-sz-%d",
        "GetHeaderField call for vlx-imap-attach-sz-* failed.",
        "No vlx-imap-attach-sz-* header found, using attachments already in email object.",
        "attachSize"};
    return numberField(q, mail, index, attachSize);
}

HRESULT CVelbrinImap::GetMailAttachFilename(IVelbrinEmail2 *mail, LONG index, BSTR *fileName) {
    MemberContext ctx(m_imap, "GetMailAttachFilename");
    if (!mail) return ctx.log().logError("NULL IVelbrinEmail2 interface pointer."), S_OK;
    if (!fileName) return ctx.log().logError("NULL output arg pointer."), S_OK;
    *fileName = nullptr;
    StringBuffer name;
    StringBufferCom2 v;
    fieldName("vlx-imap-attach-nm-%d", index, name);
    if (!readField(mail, name.getString(), v)) {
        ctx.log().logError("GetHeaderField call for vlx-imap-attach-nm-* failed.");
        return S_OK;
    }
    if (v.getSize()) {
        ctx.log().logDataSb("attachFilename", v);
        *fileName = v.toBstr();
    } else {
        ctx.log().logInfo("No vlx-imap-attach-nm-* header found, using attachments already in email object.");
        mail->GetAttachmentFilename(index, fileName);
    }
    return S_OK;
}

HRESULT CVelbrinImap::GetMailFlag(IVelbrinEmail2 *mailObject, BSTR flagName, LONG *value) {
    MemberContext ctx(m_imap, "GetMailFlag");
    if (!mailObject) return ctx.log().logError("NULL IVelbrinEmail2 interface pointer."), S_OK;
    if (!value) return ctx.log().logError("NULL output arg pointer."), S_OK;
    *value = 0;
    StringBuffer name, v;
    flagFieldName(flagName, name);
    ctx.log().logDataSb("flagName", name);
    if (!readField(mailObject, name.getString(), v)) {
        ctx.log().logError("IVelbrinEmail2::GetHeaderField failed.");
        return S_OK;
    }
    if (v.getSize()) {
        *value = v.equalsIgnoreCase("YES") ? 1 : 0;
        ctx.log().logDataInt("flagValue", *value);
    } else {
        ctx.log().logError("flag header field not found.");
    }
    return S_OK;
}

// ---------------------------------------------------------------- flags on the server

bool CVelbrinImap::messageNumberArg(const char *member, IVelbrinEmail2 *mail, LONG *success, int32_t &msgId,
                                    bool &bUid) {
    if (success) *success = 0;
    // The context is opened only to report; the client's operation logs the rest.
    if (!mail) {
        MemberContext ctx(m_imap, member);
        ctx.log().logError("NULL IVelbrinEmail2 interface pointer.");
        return false;
    }
    readMessageNumber(mail, msgId, bUid);
    if (msgId == -1) {
        MemberContext ctx(m_imap, member);
        ctx.log().logError("No vlx-imap-uid header field.");
        return false;
    }
    return true;
}

HRESULT CVelbrinImap::SetMailFlag(IVelbrinEmail2 *mailObject, BSTR flagName, LONG value, LONG *success) {
    int32_t msgId;
    bool bUid;
    if (!messageNumberArg("SetMailFlag", mailObject, success, msgId, bUid)) return S_OK;
    XStringCom flag(flagName);
    if (!m_imap.SetFlag(msgId, bUid, flag, value, this)) return S_OK;
    StringBuffer name;
    flagFieldName(flagName, name);
    BSTR bname = StringBufferCom2::ansiToBstr(name.getString());
    BSTR bvalue = StringBufferCom2::ansiToBstr(value ? "YES" : "NO");
    mailObject->AddHeaderField(bname, bvalue);
    SysFreeString(bname);
    SysFreeString(bvalue);
    if (success) *success = 1;
    return S_OK;
}

HRESULT CVelbrinImap::RefetchMailFlags(IVelbrinEmail2 *mailObject, LONG *success) {
    int32_t msgId;
    bool bUid;
    if (!messageNumberArg("RefetchMailFlags", mailObject, success, msgId, bUid)) return S_OK;
    ImapFlags flags;
    if (!m_imap.fetchFlagsToSet(msgId, bUid, flags, this)) return S_OK;
    static const char *const kFields[5][2] = {{"vlx-imap-seen", "\\Seen"},
                                              {"vlx-imap-answered", "\\Answered"},
                                              {"vlx-imap-deleted", "\\Deleted"},
                                              {"vlx-imap-flagged", "\\Flagged"},
                                              {"vlx-imap-draft", "\\Draft"}};
    auto addField = [&](const char *name, const char *value) {
        BSTR n = StringBufferCom2::ansiToBstr(name), v = StringBufferCom2::ansiToBstr(value);
        mailObject->AddHeaderField(n, v);
        SysFreeString(n);
        SysFreeString(v);
    };
    for (auto &f : kFields) addField(f[0], flags.hasFlag(f[1]) ? "YES" : "NO");
    StringBuffer all;
    flags.getAllFlags(all);
    addField("vlx-imap-flags", all.getString());
    if (success) *success = 1;
    return S_OK;
}

// ---------------------------------------------------------------- attachments

bool CVelbrinImap::attachmentStart(MemberContext &ctx, IVelbrinEmail2 *email, LONG attachIndex,
                                   bool &inEmail) {
    inEmail = false;
    if (attachIndex < 0) {
        ctx.log().logError("Invalid attachIndex");
        return false;
    }
    LONG num = 0;
    email->get_NumAttachments(&num);
    ctx.log().logDataInt("numAttachments", num);
    inEmail = num > attachIndex;
    return true;
}

bool CVelbrinImap::attachmentServerInfo(MemberContext &ctx, IVelbrinEmail2 *email, LONG attachIndex,
                                        int32_t &msgId, bool &bUid, StringBuffer &part,
                                        StringBuffer &filename, uint32_t &size, StringBuffer &encoding) {
    if (!readAttachmentInfo(email, attachIndex, ctx.log(), part, filename, size, encoding)) {
        ctx.log().logError("Failed to get attachment info from vlx-imap-* email headers.");
        return false;
    }
    readMessageNumber(email, msgId, bUid);
    if (msgId < 0) {
        ctx.log().logError("No vlx-imap-uid header field.");
        return false;
    }
    return true;
}

HRESULT CVelbrinImap::FetchAttachmentBytes(IVelbrinEmail2 *email, LONG attachIndex, VARIANT *attachmentData) {
    MemberContext ctx(m_imap, "FetchAttachmentBytes");
    if (!email) return ctx.log().logError("NULL IVelbrinEmail2 interface pointer."), S_OK;
    if (!attachmentData) return ctx.log().logError("NULL output arg pointer."), S_OK;
    DataBuffer bytes;
    bool inEmail;
    if (!attachmentStart(ctx, email, attachIndex, inEmail)) {
        VariantBytes::toVariantBytes(bytes, attachmentData);
        return S_OK;
    }
    if (inEmail) {
        ctx.log().logInfo("Getting attachment already in email object.");
        VariantInit(attachmentData);
        email->GetAttachmentData(attachIndex, attachmentData);
        return S_OK;
    }
    int32_t msgId;
    bool bUid;
    StringBuffer part, filename, encoding;
    uint32_t size = 0;
    if (attachmentServerInfo(ctx, email, attachIndex, msgId, bUid, part, filename, size, encoding))
        m_imap.fetchAttachmentBytes(msgId, bUid, part.getString(), size, encoding, bytes, ctx.log(), this);
    VariantBytes::toVariantBytes(bytes, attachmentData);
    return S_OK;
}

HRESULT CVelbrinImap::FetchAttachmentString(IVelbrinEmail2 *email, LONG attachIndex, BSTR charset,
                                            BSTR *pVal) {
    MemberContext ctx(m_imap, "FetchAttachmentString");
    if (!email) return ctx.log().logError("NULL IVelbrinEmail2 interface pointer."), S_OK;
    if (!pVal) return ctx.log().logError("NULL output arg pointer."), S_OK;
    *pVal = nullptr;
    XStringCom cs(charset);
    bool inEmail;
    if (!attachmentStart(ctx, email, attachIndex, inEmail)) return S_OK;
    if (inEmail) {
        ctx.log().logInfo("Getting attachment already in email object.");
        email->GetAttachmentString(attachIndex, charset, pVal);
        return S_OK;
    }
    int32_t msgId;
    bool bUid;
    StringBuffer part, filename, encoding;
    uint32_t size = 0;
    if (!attachmentServerInfo(ctx, email, attachIndex, msgId, bUid, part, filename, size, encoding))
        return S_OK;
    XStringCom text;
    if (m_imap.fetchAttachmentString(msgId, bUid, part.getString(), size, encoding, cs, text, ctx.log(),
                                     this))
        *pVal = text.toBstr();
    return S_OK;
}

HRESULT CVelbrinImap::FetchAttachment(IVelbrinEmail2 *email, LONG attachIndex, BSTR saveToPath,
                                      LONG *success) {
    MemberContext ctx(m_imap, "FetchAttachment");
    if (!email) return ctx.log().logError("NULL IVelbrinEmail2 interface pointer."), S_OK;
    if (success) *success = 0;
    XStringCom path(saveToPath);
    ctx.log().logDataInt("attachIndex", attachIndex);
    ctx.log().logDataX("saveToPath", path);
    bool inEmail;
    if (!attachmentStart(ctx, email, attachIndex, inEmail)) return S_OK;
    if (inEmail) {
        ctx.log().logInfo("Saving attachment already in email object.");
        LONG ok = 0;
        email->SaveAttachedFile(attachIndex, saveToPath, &ok);
        ctx.log().logDataInt("success", ok);
        // The e-mail object keeps the reason in its own log; this object's
        // last error still says that the save failed.
        if (!ok) ctx.log().logError("Failed to save the attachment held in the e-mail object.");
        if (success) *success = ok ? 1 : 0;
        return S_OK;
    }
    int32_t msgId;
    bool bUid;
    StringBuffer part, filename, encoding;
    uint32_t size = 0;
    if (!attachmentServerInfo(ctx, email, attachIndex, msgId, bUid, part, filename, size, encoding))
        return S_OK;
    // The file name came from the server; the client's file step refuses names
    // that would leave the target directory.
    XStringCom nameUtf8;
    nameUtf8.setFromAnsi(filename.getString());
    bool ok = m_imap.fetchAttachmentToFile(msgId, bUid, part.getString(), size, nameUtf8.getUtf8(), encoding,
                                           path, ctx.log(), this);
    return boolOut(ok, success);
}
