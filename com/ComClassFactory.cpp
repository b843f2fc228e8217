/*
 * Serves COM's requests to create objects of one class by passing them to the creation function
 * given at construction, and lets LockServer hold the module.
 */
#include "com/ComClassFactory.h"

#include "com/ComModule.h"

HRESULT ComClassFactory::QueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory *>(this);
    AddRef();
    return S_OK;
}

ULONG ComClassFactory::Release() {
    // The count is kept in a local because m_refs is gone after the delete.
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
}

HRESULT ComClassFactory::CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    // An outer object must ask for IUnknown, since it needs the inner object's own unknown to
    // control it.
    if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return m_create(pUnkOuter, riid, ppvObject);
}

HRESULT ComClassFactory::LockServer(BOOL fLock) {
    if (fLock)
        m_module.lock();
    else
        m_module.unlock();
    return S_OK;
}
