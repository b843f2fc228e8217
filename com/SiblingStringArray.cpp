#include "com/SiblingStringArray.h"

#include "com/SiblingModule.h"
#include "com/XStringCom.h"

SiblingStringArray::SiblingStringArray() : ComObjectRoot(siblingModule()) {
    // Texts come back exactly as appended (whole MIME messages among them).
    m_strings.setKeepExact(true);
}
SiblingStringArray::~SiblingStringArray() {}

HRESULT SiblingStringArray::create(IUnknown *outer, REFIID riid, void **ppv) {
    return finishCreate(new (std::nothrow) SiblingStringArray(), outer, riid, ppv);
}

void *SiblingStringArray::findInterface(REFIID riid) {
    if (riid == IID_IVlStringArray || riid == IID_IDispatch) return static_cast<IVlStringArray *>(this);
    return nullptr;
}

HRESULT SiblingStringArray::get_Count(LONG *pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_strings.get_Count();
    return S_OK;
}

HRESULT SiblingStringArray::Append(BSTR str, LONG *success) {
    if (!success) return E_POINTER;
    XStringCom s(str);
    *success = m_strings.appendUtf8(s.getUtf8()) ? 1 : 0;
    return S_OK;
}

HRESULT SiblingStringArray::GetString(LONG index, BSTR *pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    XStringCom s;
    if (m_strings.GetString(index, s)) *pVal = s.toBstr();
    return S_OK;
}
