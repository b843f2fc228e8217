// Late binding for the component's dual interfaces where there are no type
// libraries (the stand-in runtime), and for the sibling objects everywhere: a
// table of members (name, DISPID, kind and a thunk) per interface, built from
// the same member list that declares the interface and generates the type
// library's IDL, so that names, DISPIDs and vtable slots cannot drift apart. A thunk unpacks the DISPPARAMS (last parameter first), coerces
// each argument to the declared type, calls the interface's vtable slot (so a
// late-bound call takes the same path as an early-bound one) and hands the
// [out, retval] value back in the result VARIANT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/OleAutoBstr.h"
#include "platform/OleAutoVariant.h"

// The interface id of an interface type, given where the interface is declared.
template <typename I>
struct ComIid;

class DispatchTable {
public:
    enum Kind : uint8_t { kMethod = 1, kPropGet = 2, kPropPut = 4 };
    typedef HRESULT (*Thunk)(IDispatch *self, DISPPARAMS *params, VARIANT *result);
    struct Member {
        const char *name;
        DISPID dispid;
        Kind kind;
        Thunk thunk;
    };

    DispatchTable(const Member *members, size_t count) : m_members(members), m_count(count) {}

    // Names compare without regard to ASCII case; only the member name is
    // resolved (parameter names give DISPID_UNKNOWN and DISP_E_UNKNOWNNAME).
    HRESULT getIDsOfNames(OLECHAR **names, uint32_t count, DISPID *ids) const;
    HRESULT invoke(IDispatch *self, DISPID id, uint16_t flags, DISPPARAMS *params, VARIANT *result) const;
    const Member *find(const char *name) const;
    size_t size() const { return m_count; }
    const Member &at(size_t i) const { return m_members[i]; }

private:
    const Member *m_members;
    size_t m_count;
};

namespace dispatch_detail {

// An argument converted from a VARIANT for the duration of one call.
template <typename T, typename Enable = void>
struct InArg;

// Numbers: coerced to the declared type.
inline LONG numberOf(const VARIANT &v, LONG *) {
    return v.lVal;
}
inline DATE numberOf(const VARIANT &v, DATE *) {
    return v.date;
}
template <typename T, VARTYPE VT>
struct NumberArg {
    T value = 0;
    HRESULT from(VARIANT *v) {
        VARIANT t;
        VariantInit(&t);
        HRESULT hr = VariantChangeType(&t, v, 0, VT);
        if (SUCCEEDED(hr)) value = numberOf(t, static_cast<T *>(nullptr));
        return hr;
    }
    T get() { return value; }
};
template <>
struct InArg<LONG> : NumberArg<LONG, VT_I4> {};
template <>
struct InArg<DATE> : NumberArg<DATE, VT_DATE> {};

template <>
struct InArg<BSTR> {
    VARIANT owned;
    BSTR value = nullptr;
    InArg() { VariantInit(&owned); }
    ~InArg() { VariantClear(&owned); }
    HRESULT from(VARIANT *v) {
        if (v->vt == VT_BSTR) {
            value = v->bstrVal;
            return S_OK;
        }
        if (v->vt == (VT_BYREF | VT_BSTR)) {
            value = v->pbstrVal ? *v->pbstrVal : nullptr;
            return S_OK;
        }
        HRESULT hr = VariantChangeType(&owned, v, 0, VT_BSTR);
        if (SUCCEEDED(hr)) value = owned.bstrVal;
        return hr;
    }
    BSTR get() { return value; }
};

// A VARIANT parameter receives the caller's VARIANT unchanged.
template <>
struct InArg<VARIANT> {
    VARIANT value;
    HRESULT from(VARIANT *v) {
        value = *v;
        return S_OK;
    }
    VARIANT get() { return value; }
};

// An interface parameter: asked for its declared interface; null is allowed.
template <typename I>
struct InArg<I *, typename std::enable_if<std::is_base_of<IUnknown, I>::value>::type> {
    I *value = nullptr;
    ~InArg() {
        if (value) value->Release();
    }
    HRESULT from(VARIANT *v) {
        VARIANT t;
        VariantInit(&t);
        HRESULT hr = VariantCopyInd(&t, v);
        if (FAILED(hr)) return hr;
        if (t.vt == VT_EMPTY || t.vt == VT_NULL ||
            ((t.vt == VT_DISPATCH || t.vt == VT_UNKNOWN) && !t.punkVal)) {
            VariantClear(&t);
            return S_OK;
        }
        if (t.vt != VT_DISPATCH && t.vt != VT_UNKNOWN) {
            VariantClear(&t);
            return DISP_E_TYPEMISMATCH;
        }
        hr = t.punkVal->QueryInterface(ComIid<I>::get(), reinterpret_cast<void **>(&value));
        VariantClear(&t);
        return SUCCEEDED(hr) ? S_OK : DISP_E_TYPEMISMATCH;
    }
    I *get() { return value; }
};

// The [out, retval] value, moved into the result VARIANT.
template <typename T, typename Enable = void>
struct OutArg;

template <>
struct OutArg<LONG> {
    static void put(LONG v, VARIANT *r) {
        r->vt = VT_I4;
        r->lVal = v;
    }
    static void drop(LONG) {}
};

template <>
struct OutArg<BSTR> {
    static void put(BSTR v, VARIANT *r) {
        r->vt = VT_BSTR;
        r->bstrVal = v;
    }
    static void drop(BSTR v) { SysFreeString(v); }
};

template <>
struct OutArg<VARIANT> {
    static void put(VARIANT v, VARIANT *r) { *r = v; }
    static void drop(VARIANT v) { VariantClear(&v); }
};

template <typename I>
struct OutArg<I *, typename std::enable_if<std::is_base_of<IDispatch, I>::value>::type> {
    static void put(I *v, VARIANT *r) {
        r->vt = VT_DISPATCH;
        r->pdispVal = v;
    }
    static void drop(I *v) {
        if (v) v->Release();
    }
};

template <typename T>
struct MemberTraits;
template <typename I, typename... A>
struct MemberTraits<HRESULT (I::*)(A...)> {
    using Iface = I;
    using Args = std::tuple<A...>;
    static constexpr size_t count = sizeof...(A);
};

template <auto F, bool Retval, size_t... Is>
HRESULT call(IDispatch *self, DISPPARAMS *dp, VARIANT *result, std::index_sequence<Is...>) {
    using Tr = MemberTraits<decltype(F)>;
    using I = typename Tr::Iface;
    constexpr size_t nIn = sizeof...(Is);
    std::tuple<InArg<std::decay_t<std::tuple_element_t<Is, typename Tr::Args>>>...> ins;
    HRESULT hr = S_OK;
    // rgvarg holds the last parameter first.
    ((hr = SUCCEEDED(hr) ? std::get<Is>(ins).from(&dp->rgvarg[nIn - 1 - Is]) : hr), ...);
    if (FAILED(hr)) return hr;
    I *obj = static_cast<I *>(self);
    if constexpr (Retval) {
        using R = std::remove_pointer_t<std::tuple_element_t<Tr::count - 1, typename Tr::Args>>;
        R out{};
        hr = (obj->*F)(std::get<Is>(ins).get()..., &out);
        if (SUCCEEDED(hr) && result) {
            VariantClear(result);
            OutArg<R>::put(out, result);
        } else {
            OutArg<R>::drop(out);
        }
        return hr;
    } else {
        (void)result;
        return (obj->*F)(std::get<Is>(ins).get()...);
    }
}

template <auto F, bool Retval>
HRESULT thunk(IDispatch *self, DISPPARAMS *dp, VARIANT *result) {
    using Tr = MemberTraits<decltype(F)>;
    constexpr size_t nIn = Retval ? Tr::count - 1 : Tr::count;
    if (!dp) return E_INVALIDARG;
    if (dp->cArgs != nIn) return DISP_E_BADPARAMCOUNT;
    return call<F, Retval>(self, dp, result, std::make_index_sequence<nIn>{});
}

}  // namespace dispatch_detail

// Member-list expansions shared by every interface list (NAME_, DISPID_, the
// parameter list in parentheses). A list file defines the interface through
// VL_METHOD (last parameter is the [out, retval]), VL_METHOD0 (no result),
// VL_PROPGET, VL_PROPGET_AS (a get accessor whose out parameter has another
// name than pVal) and VL_PROPPUT.
#define VL_DECLARE_METHOD(name, id, params) virtual HRESULT name params = 0;
#define VL_DECLARE_PROPGET(name, id, type) virtual HRESULT get_##name(type *pVal) = 0;
#define VL_DECLARE_PROPGET_AS(name, id, type, param) virtual HRESULT get_##name(type *param) = 0;
#define VL_DECLARE_PROPPUT(name, id, type) virtual HRESULT put_##name(type newVal) = 0;
#define VL_OVERRIDE_METHOD(name, id, params) HRESULT name params override;
#define VL_OVERRIDE_PROPGET(name, id, type) HRESULT get_##name(type *pVal) override;
#define VL_OVERRIDE_PROPGET_AS(name, id, type, param) HRESULT get_##name(type *param) override;
#define VL_OVERRIDE_PROPPUT(name, id, type) HRESULT put_##name(type newVal) override;
#define VL_ENTRY_METHOD(I, name, id) \
    {#name, id, DispatchTable::kMethod, &dispatch_detail::thunk<&I::name, true>},
#define VL_ENTRY_METHOD0(I, name, id) \
    {#name, id, DispatchTable::kMethod, &dispatch_detail::thunk<&I::name, false>},
#define VL_ENTRY_PROPGET(I, name, id) \
    {#name, id, DispatchTable::kPropGet, &dispatch_detail::thunk<&I::get_##name, true>},
#define VL_ENTRY_PROPPUT(I, name, id) \
    {#name, id, DispatchTable::kPropPut, &dispatch_detail::thunk<&I::put_##name, false>},
