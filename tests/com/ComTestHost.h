// The test host of the automation layer: a fresh registry with both modules
// registered, the calling thread initialised, and late-bound calls by name
// (GetIDsOfNames, then Invoke with VARIANT arguments) as a script host makes them.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "com/SiblingModule.h"
#include "com/VelbrinImapModule.h"
#include "com/VelbrinInterfaces.h"
#include "platform/ComInterfaces.h"
#include "platform/ComRuntime.h"
#include "platform/OleAutoBstr.h"
#include "platform/OleAutoVariant.h"
#include "platform/Registry.h"

namespace comtest {

// A VARIANT that clears itself.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    Var(int32_t i) {
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = i;
    }
    Var(const char *utf8);
    Var(const std::u16string &s) {
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
    }
    Var(IDispatch *d) {
        VariantInit(&v);
        v.vt = VT_DISPATCH;
        v.pdispVal = d;
        if (d) d->AddRef();
    }
    Var(const Var &o) {
        VariantInit(&v);
        VariantCopy(&v, &o.v);
    }
    Var &operator=(const Var &o) {
        if (this != &o) VariantCopy(&v, &o.v);
        return *this;
    }
    ~Var() { VariantClear(&v); }
    int32_t asInt() const;
    std::string asUtf8() const;
    std::u16string asU16() const;
    IDispatch *asDispatch() const { return v.vt == VT_DISPATCH ? v.pdispVal : nullptr; }
    bool isNullObject() const { return v.vt == VT_DISPATCH && !v.pdispVal; }
};

std::u16string u16(const char *utf8);
std::string utf8(const std::u16string &s);

// Late-bound calls; the HRESULT of Invoke is stored in *hr when given.
Var call(IDispatch *obj, const char *name, std::initializer_list<Var> args = {}, HRESULT *hr = nullptr);
Var get(IDispatch *obj, const char *name, HRESULT *hr = nullptr);
HRESULT put(IDispatch *obj, const char *name, const Var &value);

// Registers both modules in an empty registry and initialises the thread.
void setUpRegistry(bool withSiblings = true);
// A new object by ProgID, as IDispatch (null on failure, with the HRESULT in *hr).
IDispatch *create(const char *progId, HRESULT *hr = nullptr);
// The registry under HKEY_CLASSES_ROOT as sorted text lines (key paths and values).
std::string dumpClassesRoot();

// A host's own object implementing interface I (IDispatch or an interface
// derived from it): IUnknown answers I, IDispatch and one further id;
// late binding is not offered unless Invoke is overridden.
template <typename I>
struct HostObject : public I {
    ULONG refs = 1;
    const IID *alsoAnswers = nullptr;
    HRESULT QueryInterface(REFIID riid, void **ppv) override {
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != ComIid<I>::get() &&
            !(alsoAnswers && riid == *alsoAnswers))
            return E_NOINTERFACE;
        *ppv = this;
        ++refs;
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(uint32_t *) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR **, uint32_t, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS *, VARIANT *, EXCEPINFO *,
                   uint32_t *) override {
        return E_NOTIMPL;
    }
};

// A host's event sink: records every event; its AbortCheck answer is settable.
struct EventSink : public HostObject<IDispatch> {
    EventSink() { alsoAnswers = &DIID__IVelbrinImapEvents; }
    LONG abortAnswer = -1;  // -1: leave the value as it came
    std::vector<std::string> infoNames, infoValues;
    std::vector<LONG> abortSeen;
    int percentEvents = 0;
    HRESULT Invoke(DISPID id, REFIID, LCID lcid, uint16_t flags, DISPPARAMS *dp, VARIANT *, EXCEPINFO *,
                   uint32_t *) override {
        EXPECT_EQ(lcid, LOCALE_USER_DEFAULT);
        EXPECT_EQ(flags, DISPATCH_METHOD);
        if (id == kDispidPercentDone) {
            EXPECT_EQ(dp->rgvarg[0].vt, VT_I4);
            ++percentEvents;
        } else if (id == kDispidAbortCheck) {
            EXPECT_EQ(dp->rgvarg[0].vt, VT_BYREF | VT_I4);
            abortSeen.push_back(*dp->rgvarg[0].plVal);
            if (abortAnswer >= 0) *dp->rgvarg[0].plVal = abortAnswer;
        } else if (id == kDispidProgressInfo) {
            // The name is the second argument in the array (IDispatch order).
            EXPECT_EQ(dp->cArgs, 2u);
            infoNames.push_back(
                utf8(std::u16string(dp->rgvarg[1].bstrVal, SysStringLen(dp->rgvarg[1].bstrVal))));
            infoValues.push_back(
                utf8(std::u16string(dp->rgvarg[0].bstrVal, SysStringLen(dp->rgvarg[0].bstrVal))));
        }
        return S_OK;
    }
    bool sawInfo(const char *name) const {
        for (auto &n : infoNames)
            if (n == name) return true;
        return false;
    }
};

inline uint32_t advise(IDispatch *obj, EventSink &sink) {
    IConnectionPointContainer *cpc = nullptr;
    obj->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void **>(&cpc));
    IConnectionPoint *cp = nullptr;
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__IVelbrinImapEvents, &cp), S_OK);
    uint32_t cookie = 0;
    EXPECT_EQ(cp->Advise(&sink, &cookie), S_OK);
    cp->Release();
    cpc->Release();
    return cookie;
}

}  // namespace comtest
