#include "com/ComObjectRoot.h"

#include "com/ComModule.h"
#include "com/DispatchTable.h"
#include "platform/ComInterfaces.h"
#include "platform/OleAutoTypeLib.h"

ComObjectRoot::ComObjectRoot(ComModule &module) : m_module(module), m_refs(0), m_outer(nullptr) {
    m_inner.owner = this;
    // Every live object holds the module.
    m_module.lock();
}

ComObjectRoot::~ComObjectRoot() {
    m_module.unlock();
}

HRESULT ComObjectRoot::innerQueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    void *face = nullptr;
    if (riid == IID_IUnknown)
        face = m_outer ? static_cast<IUnknown *>(&m_inner) : primaryUnknown();
    else
        face = findInterface(riid);
    if (!face) return E_NOINTERFACE;
    *ppv = face;
    // A face of an aggregated object counts on the outer object; only the
    // inner unknown counts on this one.
    if (face == static_cast<void *>(&m_inner))
        ++m_refs;
    else
        outerAddRef();
    return S_OK;
}

ULONG ComObjectRoot::innerRelease() {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
}

HRESULT ComObjectRoot::outerQueryInterface(REFIID riid, void **ppv) {
    if (m_outer) return m_outer->QueryInterface(riid, ppv);
    return innerQueryInterface(riid, ppv);
}

ULONG ComObjectRoot::outerAddRef() {
    return m_outer ? m_outer->AddRef() : ++m_refs;
}

ULONG ComObjectRoot::outerRelease() {
    return m_outer ? m_outer->Release() : innerRelease();
}

HRESULT ComObjectRoot::finishCreate(ComObjectRoot *obj, IUnknown *outer, REFIID riid, void **ppv) {
    if (!ppv) {
        delete obj;
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!obj) return E_OUTOFMEMORY;
    if (outer && riid != IID_IUnknown) {
        delete obj;
        return CLASS_E_NOAGGREGATION;
    }
    obj->m_outer = outer;
    // Queried through the inner unknown: an aggregated object gives the outer
    // object its non-delegating IUnknown.
    HRESULT hr = obj->innerQueryInterface(riid, ppv);
    if (FAILED(hr)) delete obj;
    return hr;
}

bool ComObjectRoot::lateBindingAvailable() const {
    return m_module.typeLibRegistered();
}

HRESULT ComObjectRoot::typedTypeInfoCount(uint32_t *pctinfo) {
    if (!pctinfo) return E_POINTER;
    // The stand-in runtime has no type information to hand out.
    *pctinfo = plat::systemTypeLibraries() ? 1 : 0;
    return S_OK;
}

HRESULT ComObjectRoot::typedTypeInfo(const IID &iid, uint32_t index, ITypeInfo **ppTInfo) {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return m_module.typeInfo(iid, ppTInfo);
}

HRESULT ComObjectRoot::typedIDsOfNames(const IID &iid, const DispatchTable &table, OLECHAR **names,
                                       uint32_t count, DISPID *ids) {
    if (!plat::systemTypeLibraries()) {
        if (!lateBindingAvailable()) return TYPE_E_LIBNOTREGISTERED;
        return table.getIDsOfNames(names, count, ids);
    }
    ITypeInfo *ti = nullptr;
    HRESULT hr = m_module.typeInfo(iid, &ti);
    if (FAILED(hr)) return hr;
    hr = plat::dispGetIDsOfNames(ti, names, count, ids);
    ti->Release();
    return hr;
}

HRESULT ComObjectRoot::typedInvoke(const IID &iid, const DispatchTable &table, IDispatch *self, DISPID id,
                                   uint16_t flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *excepInfo,
                                   uint32_t *argErr) {
    if (!plat::systemTypeLibraries()) {
        if (!lateBindingAvailable()) return TYPE_E_LIBNOTREGISTERED;
        return table.invoke(self, id, flags, params, result);
    }
    ITypeInfo *ti = nullptr;
    HRESULT hr = m_module.typeInfo(iid, &ti);
    if (FAILED(hr)) return hr;
    hr = plat::dispInvoke(self, ti, id, flags, params, result, excepInfo, argErr);
    ti->Release();
    return hr;
}

HRESULT ComObjectRoot::classInfo(const CLSID &clsid, ITypeInfo **ppTI) {
    if (!ppTI) return E_POINTER;
    *ppTI = nullptr;
    return m_module.typeInfo(clsid, ppTI);
}

HRESULT ComObjectRoot::classGuid(const IID *sourceIid, uint32_t kind, GUID *pGUID) {
    if (!pGUID) return E_POINTER;
    if (kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID && sourceIid) {
        *pGUID = *sourceIid;
        return S_OK;
    }
    *pGUID = IID_NULL;
    return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? E_FAIL : E_INVALIDARG;
}
