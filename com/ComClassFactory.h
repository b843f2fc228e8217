// The class object of one creatable class: creates instances (aggregated when
// an outer unknown asks for IUnknown) and counts LockServer calls on its module.
#pragma once

#include "platform/ComBase.h"

class ComModule;

class ComClassFactory : public IClassFactory {
public:
    typedef HRESULT (*CreateFn)(IUnknown *outer, REFIID riid, void **ppv);
    ComClassFactory(ComModule &module, CreateFn create) : m_module(module), m_create(create), m_refs(1) {}
    virtual ~ComClassFactory() {}

    HRESULT QueryInterface(REFIID riid, void **ppv) override;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) override;
    HRESULT LockServer(BOOL fLock) override;

private:
    ComModule &m_module;
    CreateFn m_create;
    ULONG m_refs;
};
