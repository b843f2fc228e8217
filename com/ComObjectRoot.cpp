#include "com/ComObjectRoot.h"

#include "com/ComModule.h"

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
