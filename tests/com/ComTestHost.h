// The test host of the automation layer: a fresh registry with both modules
// registered, the calling thread initialised, and late-bound calls by name
// (GetIDsOfNames, then Invoke with VARIANT arguments) as a script host makes them.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "com/SiblingModule.h"
#include "com/VelbrinImapModule.h"
#include "com/VelbrinInterfaces.h"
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

}  // namespace comtest
