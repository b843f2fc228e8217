// Fetch, flag, copy and append members of IVelbrinImap.
#include "com/CVelbrinImap.h"
#include "com/CVelbrinMessageSet.h"
#include "com/SiblingObjects.h"
#include "com/XStringCom.h"
#include "imap/ClsMessageSet.h"
#include "imap/ClsStringArray.h"
#include "mime/ClsEmailBundle.h"
#include "runtime/SysTime.h"

HRESULT CVelbrinImap::fetchToEmail(bool (ClsImap::*op)(int32_t, bool, XString &, ProgressEvent *), LONG msgID,
                                   LONG bUID, IVelbrinEmail2 **email) {
    if (!email) return E_POINTER;
    *email = nullptr;
    XStringCom mime;
    if ((m_imap.*op)(msgID, bUID != 0, mime, this)) *email = SiblingObjects::ToIVelbrinEmail2(mime, m_imap);
    return S_OK;
}

HRESULT CVelbrinImap::fetchToText(bool (ClsImap::*op)(int32_t, bool, XString &, ProgressEvent *), LONG msgID,
                                  LONG bUID, BSTR *pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    XStringCom mime;
    if ((m_imap.*op)(msgID, bUID != 0, mime, this)) *pVal = mime.toBstr();
    return S_OK;
}

HRESULT CVelbrinImap::FetchSingle(LONG msgID, LONG bUID, IVelbrinEmail2 **email) {
    return fetchToEmail(&ClsImap::fetchSingleAsMimeText, msgID, bUID, email);
}

HRESULT CVelbrinImap::FetchSingleHeader(LONG msgID, LONG bUID, IVelbrinEmail2 **email) {
    return fetchToEmail(&ClsImap::fetchSingleHeaderAsMimeText, msgID, bUID, email);
}

HRESULT CVelbrinImap::FetchSingleAsMime(LONG msgID, LONG bUID, BSTR *pVal) {
    return fetchToText(&ClsImap::FetchSingleAsMime, msgID, bUID, pVal);
}

HRESULT CVelbrinImap::FetchSingleHeaderAsMime(LONG msgID, LONG bUID, BSTR *pVal) {
    return fetchToText(&ClsImap::FetchSingleHeaderAsMime, msgID, bUID, pVal);
}

HRESULT CVelbrinImap::bundleOut(ClsEmailBundle *bundle, IVelbrinEmailBundle2 **out) {
    if (bundle) {
        *out = SiblingObjects::ToIVelbrinEmailBundle2(*bundle, m_imap);
        delete bundle;
    }
    return S_OK;
}

HRESULT CVelbrinImap::stringsOut(ClsStringArray *strings, IVlStringArray **out) {
    if (strings) {
        *out = SiblingObjects::ToIVlStringArray(*strings, m_imap);
        delete strings;
    }
    return S_OK;
}

ClsMessageSet *CVelbrinImap::messageSetArg(IMessageSet *set, const char *member) {
    ClsMessageSet *internal = CVelbrinMessageSet::ToClsMessageSet(set);
    if (!internal) m_imap.logErrorInContext(member, "NULL message set argument.");
    return internal;
}

HRESULT CVelbrinImap::FetchBundle(IMessageSet *messageSet, IVelbrinEmailBundle2 **bundle) {
    if (!bundle) return E_POINTER;
    *bundle = nullptr;
    ClsMessageSet *set = messageSetArg(messageSet, "FetchBundle");
    if (!set) return S_OK;
    bundleOut(m_imap.FetchBundle(*set, this), bundle);
    delete set;
    return S_OK;
}

HRESULT CVelbrinImap::FetchHeaders(IMessageSet *messageSet, IVelbrinEmailBundle2 **bundle) {
    if (!bundle) return E_POINTER;
    *bundle = nullptr;
    ClsMessageSet *set = messageSetArg(messageSet, "FetchHeaders");
    if (!set) return S_OK;
    bundleOut(m_imap.FetchHeaders(*set, this), bundle);
    delete set;
    return S_OK;
}

HRESULT CVelbrinImap::FetchBundleAsMime(IMessageSet *messageSet, IVlStringArray **mimeArray) {
    if (!mimeArray) return E_POINTER;
    *mimeArray = nullptr;
    ClsMessageSet *set = messageSetArg(messageSet, "FetchBundleAsMime");
    if (!set) return S_OK;
    stringsOut(m_imap.FetchBundleAsMime(*set, this), mimeArray);
    delete set;
    return S_OK;
}

HRESULT CVelbrinImap::FetchSequence(LONG startSeqNum, LONG NumMessages, IVelbrinEmailBundle2 **bundle) {
    if (!bundle) return E_POINTER;
    *bundle = nullptr;
    return bundleOut(m_imap.FetchSequence(startSeqNum, NumMessages, this), bundle);
}

HRESULT CVelbrinImap::FetchSequenceHeaders(LONG startSeqNum, LONG NumMessages,
                                           IVelbrinEmailBundle2 **bundle) {
    if (!bundle) return E_POINTER;
    *bundle = nullptr;
    return bundleOut(m_imap.FetchSequenceHeaders(startSeqNum, NumMessages, this), bundle);
}

HRESULT CVelbrinImap::FetchSequenceAsMime(LONG startSeqNum, LONG NumMessages, IVlStringArray **mimeArray) {
    if (!mimeArray) return E_POINTER;
    *mimeArray = nullptr;
    return stringsOut(m_imap.FetchSequenceAsMime(startSeqNum, NumMessages, this), mimeArray);
}

HRESULT CVelbrinImap::FetchChunk(LONG startSeqNum, LONG Count, IMessageSet *failedSet,
                                 IMessageSet *fetchedSet, IVelbrinEmailBundle2 **pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    ClsMessageSet *failed = CVelbrinMessageSet::ToClsMessageSet(failedSet);
    if (!failed) {
        m_imap.logErrorInContext("FetchChunk", "NULL failed message set argument.");
        return S_OK;
    }
    ClsMessageSet *fetched = CVelbrinMessageSet::ToClsMessageSet(fetchedSet);
    if (!fetched) {
        m_imap.logErrorInContext("FetchChunk", "NULL fetched message set argument.");
        delete failed;
        return S_OK;
    }
    ClsEmailBundle *bundle = m_imap.FetchChunk(startSeqNum, Count, *failed, *fetched, this);
    CVelbrinMessageSet::writeBack(failedSet, *failed);
    CVelbrinMessageSet::writeBack(fetchedSet, *fetched);
    bundleOut(bundle, pVal);
    delete failed;
    delete fetched;
    return S_OK;
}

// ---------------------------------------------------------------- flags

HRESULT CVelbrinImap::FetchFlags(LONG msgID, LONG bUID, BSTR *flags) {
    if (!flags) return E_POINTER;
    *flags = nullptr;
    XStringCom text;
    if (m_imap.FetchFlags(msgID, bUID != 0, text, this)) *flags = text.toBstr();
    return S_OK;
}

HRESULT CVelbrinImap::SetFlag(LONG msgID, LONG bUID, BSTR flagName, LONG value, LONG *success) {
    if (success) *success = 0;
    XStringCom flag(flagName);
    return boolOut(m_imap.SetFlag(msgID, bUID != 0, flag, value, this), success);
}

HRESULT CVelbrinImap::SetFlags(IMessageSet *messageSet, BSTR flagName, LONG value, LONG *success) {
    if (success) *success = 0;
    if (!messageSet) {
        m_imap.logErrorInContext("SetFlags", "NULL message set argument.");
        return S_OK;
    }
    LONG count = 0, hasUids = 0;
    if (FAILED(messageSet->get_Count(&count)) || FAILED(messageSet->get_HasUids(&hasUids))) return S_OK;
    bool anyFailed = false;
    IVelbrinImap *self = this;
    for (LONG i = 0; i < count; ++i) {
        LONG id = 0, ok = 0;
        // One STORE per message, through this object's own interface as a host
        // would call it; a failure does not stop the others.
        if (FAILED(messageSet->GetId(i, &id)) || FAILED(self->SetFlag(id, hasUids, flagName, value, &ok)) ||
            !ok)
            anyFailed = true;
    }
    if (success && !anyFailed) *success = 1;
    return S_OK;
}

HRESULT CVelbrinImap::StoreFlags(LONG msgID, LONG bUID, BSTR flags, LONG value, LONG *success) {
    XStringCom names(flags);
    return boolOut(m_imap.StoreFlags(msgID, bUID != 0, names, value, this), success);
}

HRESULT CVelbrinImap::Copy(LONG msgID, LONG bUID, BSTR mailbox, LONG *success) {
    XStringCom name(mailbox);
    return boolOut(m_imap.Copy(msgID, bUID != 0, name, this), success);
}

HRESULT CVelbrinImap::CopyMultiple(IMessageSet *messageSet, BSTR mailbox, LONG *success) {
    // Cleared first, so that every early exit reports a failure.
    if (success) *success = 0;
    XStringCom name(mailbox);
    ClsMessageSet *set = messageSetArg(messageSet, "CopyMultiple");
    if (!set) return S_OK;
    XStringCom compact;
    set->ToCompactString(compact);
    bool ok = m_imap.CopyMultiple(compact, set->get_HasUids(), name, this);
    delete set;
    return boolOut(ok, success);
}

HRESULT CVelbrinImap::CopySequence(LONG startSeqNum, LONG NumMessages, BSTR mailbox, LONG *success) {
    XStringCom name(mailbox);
    return boolOut(m_imap.CopySequence(startSeqNum, NumMessages, name, this), success);
}

// ---------------------------------------------------------------- append

HRESULT CVelbrinImap::AppendMime(BSTR mailbox, BSTR mimeText, LONG *success) {
    XStringCom name(mailbox), mime(mimeText);
    return boolOut(m_imap.AppendMime(name, mime, this), success);
}

HRESULT CVelbrinImap::AppendMail(BSTR mailbox, IVelbrinEmail2 *mailObject, LONG *success) {
    if (success) *success = 0;
    if (!mailObject) {
        MemberContext ctx(m_imap, "AppendMail");
        ctx.log().logError("NULL IVelbrinEmail2 interface pointer.");
        return S_OK;
    }
    BSTR text = nullptr;
    if (FAILED(mailObject->GetMime(&text))) {
        MemberContext ctx(m_imap, "AppendMail");
        ctx.log().logError("IVelbrinEmail2::GetMime failed.");
        return S_OK;
    }
    XStringCom name(mailbox), mime(text);
    SysFreeString(text);
    return boolOut(m_imap.AppendMail(name, mime, this), success);
}

HRESULT CVelbrinImap::AppendMimeWithFlags(BSTR mailbox, BSTR mimeText, LONG seen, LONG flagged, LONG answered,
                                          LONG draft, LONG *success) {
    XStringCom name(mailbox), mime(mimeText);
    return boolOut(
        m_imap.AppendMimeWithFlags(name, mime, seen != 0, flagged != 0, answered != 0, draft != 0, this),
        success);
}

HRESULT CVelbrinImap::AppendMimeWithDate(BSTR mailbox, BSTR mimeText, DATE internalDate, LONG *success) {
    XStringCom name(mailbox), mime(mimeText);
    SysTime date;
    oleDateToSysTime(internalDate, date);
    return boolOut(m_imap.AppendMimeWithDate(name, mime, date, this), success);
}

HRESULT CVelbrinImap::AppendMimeWithDateStr(BSTR mailbox, BSTR mimeText, BSTR internalDateStr,
                                            LONG *success) {
    XStringCom name(mailbox), mime(mimeText), date(internalDateStr);
    return boolOut(m_imap.AppendMimeWithDateStr(name, mime, date, this), success);
}
