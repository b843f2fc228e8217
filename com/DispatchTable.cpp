/*
 * Resolves member names to DISPIDs and routes late-bound calls, both by scanning a flat member
 * array. A client passes a name to getIDsOfNames, then gives the DISPID to invoke, which picks a
 * row by its kind and the call flags. Argument count and conversion are left to that row's thunk.
 */
#include "com/DispatchTable.h"

namespace {
// Only A to Z are folded; other characters must match exactly. Prefixes fail either way: against a
// member Count, the name Cou stops where n meets the zero, and Counter fails the final test.
bool sameName(const char *ascii, const OLECHAR *name) {
    if (!name) return false;
    for (; *ascii; ++ascii, ++name) {
        OLECHAR a = static_cast<unsigned char>(*ascii), b = *name;
        if (a >= 'A' && a <= 'Z') a = static_cast<OLECHAR>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<OLECHAR>(b + 32);
        if (a != b) return false;
    }
    return *name == 0;
}

bool sameAscii(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
        if (x != y) return false;
    }
    return *a == *b;
}
}  // namespace

const DispatchTable::Member *DispatchTable::find(const char *name) const {
    for (size_t i = 0; i < m_count; ++i)
        if (sameAscii(m_members[i].name, name)) return &m_members[i];
    return nullptr;
}

HRESULT DispatchTable::getIDsOfNames(OLECHAR **names, uint32_t count, DISPID *ids) const {
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    HRESULT hr = S_OK;
    ids[0] = DISPID_UNKNOWN;
    for (size_t i = 0; i < m_count; ++i) {
        if (sameName(m_members[i].name, names[0])) {
            ids[0] = m_members[i].dispid;
            break;
        }
    }
    if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    // One name beyond the first is enough to fail the call, though ids[0] keeps the DISPID it was
    // given.
    for (uint32_t i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DispatchTable::invoke(IDispatch *self, DISPID id, uint16_t flags, DISPPARAMS *params,
                              VARIANT *result) const {
    DISPPARAMS empty = {nullptr, nullptr, 0, 0};
    if (!params) params = &empty;
    const Member *method = nullptr, *get = nullptr, *put = nullptr;
    // A property that can be read and written has two rows with one DISPID, so the scan runs to
    // the end instead of stopping at the first hit.
    for (size_t i = 0; i < m_count; ++i) {
        if (m_members[i].dispid != id) continue;
        if (m_members[i].kind == kMethod)
            method = &m_members[i];
        else if (m_members[i].kind == kPropGet)
            get = &m_members[i];
        else
            put = &m_members[i];
    }
    if (!method && !get && !put) return DISP_E_MEMBERNOTFOUND;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if (!put) return DISP_E_MEMBERNOTFOUND;
        if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs ||
            params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
        return put->thunk(self, params, nullptr);
    }
    if (params->cNamedArgs != 0) return DISP_E_PARAMNOTFOUND;
    const Member *m = nullptr;
    // Both flags may be set (1 | 2 = 3): a method row is tried first, then the getter. A plain get
    // also reaches a method when no getter has the DISPID.
    if ((flags & DISPATCH_METHOD) && method)
        m = method;
    else if ((flags & DISPATCH_PROPERTYGET) && get)
        m = get;
    else if ((flags & DISPATCH_PROPERTYGET) && method)
        m = method;
    if (!m) return DISP_E_MEMBERNOTFOUND;
    // The thunk runs VariantClear on the result before storing a value, so whatever the caller
    // left there must first be made a valid empty VARIANT.
    if (result) VariantInit(result);
    return m->thunk(self, params, result);
}
