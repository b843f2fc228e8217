/*
 * Offers a set of message ids to COM callers and moves such sets between the client's internal
 * form and IMessageSet objects. ToIMessageSet copies an internal set into a new object;
 * ToClsMessageSet reads a set that a host passes in, and writeBack stores a result in it. These
 * last two try the compact text first, as it takes a single call, and go id by id when the text is
 * refused. The remaining members pass their call to m_set and turn booleans into 1 or 0.
 */
#include "com/CVelbrinMessageSet.h"

#include "com/VelbrinImapModule.h"
#include "com/XStringCom.h"
#include "core/ExtIntArray.h"

CVelbrinMessageSet::CVelbrinMessageSet() : ComControl(CLSID_messageSet, 215), ComObjectRoot(velbrinImapModule()) {}
CVelbrinMessageSet::~CVelbrinMessageSet() {}

HRESULT CVelbrinMessageSet::create(IUnknown *outer, REFIID riid, void **ppv) {
    return finishCreate(new (std::nothrow) CVelbrinMessageSet(), outer, riid, ppv);
}

void *CVelbrinMessageSet::findInterface(REFIID riid) {
    // The set's own interface comes first, so a request for IDispatch gets the message-set
    // members; the control interfaces are tried after it.
    if (riid == IID_IMessageSet || riid == IID_IDispatch) return static_cast<IMessageSet *>(this);
    if (void *face = findControlInterface(riid)) return face;
    if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2)
        return static_cast<IProvideClassInfo2 *>(this);
    return nullptr;
}

void CVelbrinMessageSet::copyFrom(const ClsMessageSet &internal) {
    // The ids are copied as they are: a detour through the compact text would
    // lose long runs of consecutive ids, which the text reader bounds.
    m_set.replaceIds(internal.ids(), internal.get_HasUids());
}

IMessageSet *CVelbrinMessageSet::ToIMessageSet(const ClsMessageSet &internal) {
    CVelbrinMessageSet *obj = new (std::nothrow) CVelbrinMessageSet();
    if (!obj) return nullptr;
    obj->copyFrom(internal);
    IMessageSet *face = nullptr;
    if (FAILED(finishCreate(obj, nullptr, IID_IMessageSet, reinterpret_cast<void **>(&face)))) return nullptr;
    return face;
}

// The result is a new set that the caller has to delete. It shares nothing with the host's object,
// so later changes go back only through writeBack.
ClsMessageSet *CVelbrinMessageSet::ToClsMessageSet(IMessageSet *set) {
    if (!set) return nullptr;
    BSTR text = nullptr;
    if (FAILED(set->ToCompactString(&text))) return nullptr;
    XStringCom compact(text);
    // The string was made for this call, so it is freed here. The text in compact is still needed
    // below and must not depend on it.
    SysFreeString(text);
    LONG hasUids = 0;
    // Read before the internal set is allocated, so a failure here has nothing to free.
    if (FAILED(set->get_HasUids(&hasUids))) return nullptr;
    ClsMessageSet *out = new (std::nothrow) ClsMessageSet();
    if (!out) return nullptr;
    if (!out->FromCompactString(compact)) {
        // A text the reader refuses (a run wider than it accepts): the ids
        // are read one by one instead, so that no message is silently left out.
        LONG count = 0;
        ExtIntArray ids;
        bool ok = SUCCEEDED(set->get_Count(&count));
        // The loop stops at the first id that cannot be read or stored, and ok carries that
        // failure to the check below.
        for (LONG i = 0; ok && i < count; ++i) {
            LONG id = 0;
            ok = SUCCEEDED(set->GetId(i, &id)) && ids.append(id);
        }
        // A partly read set is given up as a whole: the caller gets null and not a set with ids
        // missing.
        if (!ok || !out->replaceIds(ids, hasUids != 0)) {
            delete out;
            return nullptr;
        }
    }
    // On the text route this is where the flag is applied; after replaceIds it sets the same value
    // again.
    out->put_HasUids(hasUids != 0);
    return out;
}

bool CVelbrinMessageSet::writeBack(IMessageSet *set, const ClsMessageSet &internal) {
    if (!set) return false;
    XStringCom text;
    internal.ToCompactString(text);
    BSTR b = text.toBstr();
    LONG ok = 0;
    HRESULT hr = set->FromCompactString(b, &ok);
    SysFreeString(b);
    // A refusal can come as a failing HRESULT or as S_OK with a success value of 0, so both are
    // tested.
    if (FAILED(hr) || !ok) {
        // The same fallback as on the way in: empty the set, then insert each id.
        LONG count = 0;
        // The number is not needed; the call shows that the set still answers before its content
        // is replaced.
        if (FAILED(set->get_Count(&count))) return false;
        BSTR empty = SysAllocStringLen(nullptr, 0);
        set->FromCompactString(empty, &ok);
        SysFreeString(empty);
        for (int32_t i = 0; i < internal.get_Count(); ++i) set->InsertId(internal.GetId(i));
    }
    return SUCCEEDED(set->put_HasUids(internal.get_HasUids() ? 1 : 0));
}

HRESULT CVelbrinMessageSet::get_Count(LONG *pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_set.get_Count();
    return S_OK;
}

HRESULT CVelbrinMessageSet::GetId(LONG index, LONG *msgID) {
    if (!msgID) return E_POINTER;
    *msgID = m_set.GetId(index);
    return S_OK;
}

HRESULT CVelbrinMessageSet::get_HasUids(LONG *bVal) {
    if (!bVal) return E_POINTER;
    *bVal = m_set.get_HasUids() ? 1 : 0;
    return S_OK;
}

HRESULT CVelbrinMessageSet::put_HasUids(LONG newVal) {
    m_set.put_HasUids(newVal != 0);
    return S_OK;
}

HRESULT CVelbrinMessageSet::InsertId(LONG msgID) {
    m_set.InsertId(msgID);
    return S_OK;
}

HRESULT CVelbrinMessageSet::RemoveId(LONG msgID) {
    m_set.RemoveId(msgID);
    return S_OK;
}

HRESULT CVelbrinMessageSet::ContainsId(LONG msgID, LONG *bVal) {
    if (!bVal) return E_POINTER;
    *bVal = m_set.ContainsId(msgID) ? 1 : 0;
    return S_OK;
}

// Shared by the text members; the member pointer selects the form that m_set writes.
HRESULT CVelbrinMessageSet::textOut(bool (ClsMessageSet::*form)(XString &) const, BSTR *pVal) {
    if (!pVal) return S_OK;
    XStringCom s;
    (m_set.*form)(s);
    *pVal = s.toBstr();
    return S_OK;
}

HRESULT CVelbrinMessageSet::ToString(BSTR *pVal) {
    return textOut(&ClsMessageSet::ToString, pVal);
}
HRESULT CVelbrinMessageSet::ToCompactString(BSTR *pVal) {
    return textOut(&ClsMessageSet::ToCompactString, pVal);
}
// Gives the same text as ToCompactString, so the output of either can be read by Unserialize or
// FromCompactString.
HRESULT CVelbrinMessageSet::Serialize(BSTR *pVal) {
    return textOut(&ClsMessageSet::ToCompactString, pVal);
}

// A text that cannot be read is reported through success as 0, with S_OK as the HRESULT.
HRESULT CVelbrinMessageSet::FromCompactString(BSTR str, LONG *success) {
    if (!success) return E_POINTER;
    XStringCom s(str);
    *success = m_set.FromCompactString(s) ? 1 : 0;
    return S_OK;
}

HRESULT CVelbrinMessageSet::Unserialize(BSTR str, LONG *success) {
    return FromCompactString(str, success);
}
