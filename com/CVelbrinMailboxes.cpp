/*
 * Presents a list of mailboxes to COM callers as an object that no longer depends on the client
 * that found it. ToIMailboxes creates the object, moves the entries in and returns its interface;
 * callers then read names and attributes by an index that starts at 0. The attribute queries share
 * one helper that checks the index.
 */
#include "com/CVelbrinMailboxes.h"

#include "com/VelbrinImapModule.h"
#include "com/XStringCom.h"

CVelbrinMailboxes::CVelbrinMailboxes() : ComObjectRoot(velbrinImapModule()) {}
CVelbrinMailboxes::~CVelbrinMailboxes() {}

HRESULT CVelbrinMailboxes::create(IUnknown *outer, REFIID riid, void **ppv) {
    return finishCreate(new (std::nothrow) CVelbrinMailboxes(), outer, riid, ppv);
}

IMailboxes *CVelbrinMailboxes::ToIMailboxes(ClsMailboxes &internal) {
    CVelbrinMailboxes *obj = new (std::nothrow) CVelbrinMailboxes();
    if (!obj) return nullptr;
    // Filled before finishCreate hands out the interface, so a caller cannot see the object empty.
    obj->takeMailboxes(internal);
    IMailboxes *face = nullptr;
    if (FAILED(finishCreate(obj, nullptr, IID_IMailboxes, reinterpret_cast<void **>(&face)))) return nullptr;
    return face;
}

// One pointer serves both ids, because IMailboxes is itself a dispatch interface.
void *CVelbrinMailboxes::findInterface(REFIID riid) {
    if (riid == IID_IMailboxes || riid == IID_IDispatch) return static_cast<IMailboxes *>(this);
    return nullptr;
}

HRESULT CVelbrinMailboxes::get_Count(LONG *pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_mailboxes.get_Count();
    return S_OK;
}

HRESULT CVelbrinMailboxes::GetName(LONG index, BSTR *name) {
    if (!name) return S_OK;
    XStringCom s;
    m_mailboxes.GetName(index, s);
    *name = s.toBstr();
    return S_OK;
}

// The member pointer selects the attribute to ask for. An index outside the list is answered with
// 0 and S_OK without calling the query: with 3 mailboxes, -1 and 3 give 0, while 0 to 2 are looked
// up.
HRESULT CVelbrinMailboxes::attribute(bool (ClsMailboxes::*query)(int32_t), LONG index, LONG *bVal) {
    if (!bVal) return S_OK;
    *bVal = (index >= 0 && index < m_mailboxes.get_Count() && (m_mailboxes.*query)(index)) ? 1 : 0;
    return S_OK;
}

HRESULT CVelbrinMailboxes::IsSelectable(LONG index, LONG *bVal) {
    return attribute(&ClsMailboxes::IsSelectable, index, bVal);
}
HRESULT CVelbrinMailboxes::HasInferiors(LONG index, LONG *bVal) {
    return attribute(&ClsMailboxes::HasInferiors, index, bVal);
}
HRESULT CVelbrinMailboxes::IsMarked(LONG index, LONG *bVal) {
    return attribute(&ClsMailboxes::IsMarked, index, bVal);
}
