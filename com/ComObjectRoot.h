// The reference count, aggregation and module lock shared by every object of
// the component. Apartment-threaded: the count is touched by the object's own
// thread only, so it is a plain integer. An aggregated object answers through
// its outer unknown and hands its own (non-delegating) IUnknown to the outer
// object at creation.
#pragma once

#include "platform/ComBase.h"

class DispatchTable;

class ComModule;

class ComObjectRoot {
public:
    explicit ComObjectRoot(ComModule &module);
    virtual ~ComObjectRoot();

    // The IUnknown of every face: delegates to the outer unknown when aggregated.
    HRESULT outerQueryInterface(REFIID riid, void **ppv);
    ULONG outerAddRef();
    ULONG outerRelease();

    // Sets up aggregation (before the first reference) and queries the new
    // object: the class factories' common step. On failure the object is deleted.
    static HRESULT finishCreate(ComObjectRoot *obj, IUnknown *outer, REFIID riid, void **ppv);
    // Whether the module's type library is registered (late binding resolves through it).
    bool lateBindingAvailable() const;
    ComModule &module() { return m_module; }

    // IDispatch of an interface of the module's own type library: through its
    // registered type information where the system has type libraries
    // (DispGetIDsOfNames, and DispInvoke calling the vtable slot), through
    // the interface's dispatch table on the stand-in runtime.
    // IProvideClassInfo2 of a coclass of the module's type library, with its
    // default source interface (null when it has none).
    HRESULT classInfo(const CLSID &clsid, ITypeInfo **ppTI);
    static HRESULT classGuid(const IID *sourceIid, uint32_t kind, GUID *pGUID);
    HRESULT typedTypeInfoCount(uint32_t *pctinfo);
    HRESULT typedTypeInfo(const IID &iid, uint32_t index, ITypeInfo **ppTInfo);
    HRESULT typedIDsOfNames(const IID &iid, const DispatchTable &table, OLECHAR **names, uint32_t count,
                            DISPID *ids);
    HRESULT typedInvoke(const IID &iid, const DispatchTable &table, IDispatch *self, DISPID id,
                        uint16_t flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *excepInfo,
                        uint32_t *argErr);

protected:
    // The face for an interface id, or null. IUnknown is answered by the root.
    virtual void *findInterface(REFIID riid) = 0;
    // The object's primary IUnknown face.
    virtual IUnknown *primaryUnknown() = 0;

private:
    struct Inner : public IUnknown {
        ComObjectRoot *owner = nullptr;
        HRESULT QueryInterface(REFIID riid, void **ppv) override {
            return owner->innerQueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return ++owner->m_refs; }
        ULONG Release() override { return owner->innerRelease(); }
    };
    HRESULT innerQueryInterface(REFIID riid, void **ppv);
    ULONG innerRelease();

    ComModule &m_module;
    ULONG m_refs;
    IUnknown *m_outer;
    Inner m_inner;
};

// The three IUnknown operations of a class, written once.
#define VL_COM_IUNKNOWN                                        \
    HRESULT QueryInterface(REFIID riid, void **ppv) override { \
        return outerQueryInterface(riid, ppv);                 \
    }                                                          \
    ULONG AddRef() override {                                  \
        return outerAddRef();                                  \
    }                                                          \
    ULONG Release() override {                                 \
        return outerRelease();                                 \
    }

// IDispatch of a dual interface I through its dispatch table, written once.
// Late binding needs the module's type library registered, as on the real platform.
#define VL_COM_IDISPATCH(I, TABLE)                                                               \
    HRESULT GetTypeInfoCount(uint32_t *pctinfo) override {                                       \
        if (!pctinfo) return E_POINTER;                                                          \
        *pctinfo = 0;                                                                            \
        return S_OK;                                                                             \
    }                                                                                            \
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo **ppTInfo) override {                          \
        if (ppTInfo) *ppTInfo = nullptr;                                                         \
        return E_NOTIMPL;                                                                        \
    }                                                                                            \
    HRESULT GetIDsOfNames(REFIID, OLECHAR **names, uint32_t count, LCID, DISPID *ids) override { \
        if (!lateBindingAvailable()) return TYPE_E_LIBNOTREGISTERED;                             \
        return TABLE().getIDsOfNames(names, count, ids);                                         \
    }                                                                                            \
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS *params, VARIANT *result, \
                   EXCEPINFO *, uint32_t *) override {                                           \
        if (!lateBindingAvailable()) return TYPE_E_LIBNOTREGISTERED;                             \
        return TABLE().invoke(static_cast<I *>(this), id, flags, params, result);                \
    }

// IDispatch of a dual interface I of the module's own type library, written once.
#define VL_COM_IDISPATCH_TYPED(I, TABLE)                                                                 \
    HRESULT GetTypeInfoCount(uint32_t *pctinfo) override {                                               \
        return typedTypeInfoCount(pctinfo);                                                              \
    }                                                                                                    \
    HRESULT GetTypeInfo(uint32_t index, LCID, ITypeInfo **ppTInfo) override {                            \
        return typedTypeInfo(ComIid<I>::get(), index, ppTInfo);                                          \
    }                                                                                                    \
    HRESULT GetIDsOfNames(REFIID, OLECHAR **names, uint32_t count, LCID, DISPID *ids) override {         \
        return typedIDsOfNames(ComIid<I>::get(), TABLE(), names, count, ids);                            \
    }                                                                                                    \
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS *params, VARIANT *result,         \
                   EXCEPINFO *excepInfo, uint32_t *argErr) override {                                    \
        return typedInvoke(ComIid<I>::get(), TABLE(), static_cast<I *>(this), id, flags, params, result, \
                           excepInfo, argErr);                                                           \
    }
