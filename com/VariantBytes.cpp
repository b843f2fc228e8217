#include "com/VariantBytes.h"

#include <cstring>

#include "core/DataBuffer.h"
#include "platform/OleAutoBstr.h"

void VariantBytes::appendVariant(DataBuffer &out, const VARIANT *v) {
    append(out, v, 0);
}

void VariantBytes::append(DataBuffer &out, const VARIANT *v, int depth) {
    if (!v || depth > kMaxDepth) return;
    const VARTYPE vt = v->vt;
    if (vt == (VT_ARRAY | VT_VARIANT)) {
        appendVariantArray(out, v->parray, depth);
        return;
    }
    if (vt == (VT_BYREF | VT_ARRAY | VT_VARIANT)) {
        if (v->pparray) appendVariantArray(out, *v->pparray, depth);
        return;
    }
    if (vt == (VT_BYREF | VT_VARIANT)) {
        const VARIANT *ref = v->pvarVal;
        if (!ref) return;
        // A reference to a reference: only strings and arrays are followed.
        if (ref->vt & VT_BYREF) {
            if (ref->vt == (VT_BYREF | VT_BSTR) || (ref->vt & (VT_BYREF | VT_ARRAY)) == (VT_BYREF | VT_ARRAY))
                append(out, ref, depth + 1);
            return;
        }
        append(out, ref, depth + 1);
        return;
    }
    if (vt == (VT_BYREF | VT_DISPATCH)) {
        if (!v->ppdispVal) return;
        VARIANT d;
        VariantInit(&d);
        d.vt = VT_DISPATCH;
        d.pdispVal = *v->ppdispVal;
        append(out, &d, depth);  // borrowed: not cleared
        return;
    }
    if (vt == (VT_BYREF | VT_BSTR)) {
        if (!v->pbstrVal) return;
        BSTR s = *v->pbstrVal;
        if (s) out.append(s, SysStringLen(s) * 2);
        return;
    }
    if ((vt & (VT_BYREF | VT_ARRAY)) == (VT_BYREF | VT_ARRAY)) {
        if (v->pparray) appendArray(out, *v->pparray, depth);
        return;
    }
    if (vt & VT_BYREF) return;
    if (vt & VT_ARRAY) {
        appendArray(out, v->parray, depth);
        return;
    }
    uint8_t le[4];
    switch (vt) {
        case VT_BSTR:
            if (v->bstrVal) out.append(v->bstrVal, SysStringLen(v->bstrVal) * 2);
            return;
        case VT_I1:
        case VT_UI1:
            out.appendChar(v->bVal);
            return;
        case VT_BOOL:
            out.appendChar(static_cast<uint8_t>(v->boolVal & 0xFF));
            return;
        case VT_I2:
        case VT_UI2:
            le[0] = static_cast<uint8_t>(v->uiVal & 0xFF);
            le[1] = static_cast<uint8_t>(v->uiVal >> 8);
            out.append(le, 2);
            return;
        case VT_I4:
        case VT_UI4:
            for (int i = 0; i < 4; ++i) le[i] = static_cast<uint8_t>(v->ulVal >> (8 * i));
            out.append(le, 4);
            return;
        case VT_DISPATCH: {
            if (!v->pdispVal) return;
            DISPPARAMS none = {nullptr, nullptr, 0, 0};
            VARIANT result;
            VariantInit(&result);
            HRESULT hr =
                v->pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_SYSTEM_DEFAULT,
                                    DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
            if (SUCCEEDED(hr)) append(out, &result, depth + 1);
            VariantClear(&result);
            return;
        }
        default:
            return;
    }
}

void VariantBytes::appendVariantArray(DataBuffer &out, SAFEARRAY *psa, int depth) {
    if (!psa || psa->cDims == 0) return;
    uint64_t count = 1;
    for (uint32_t i = 0; i < psa->cDims; ++i) count *= psa->rgsabound[i].cElements;
    if (!(psa->fFeatures & FADF_VARIANT) && psa->cbElements != sizeof(VARIANT)) return;
    const VARIANT *elems = static_cast<const VARIANT *>(psa->pvData);
    if (!elems) return;
    for (uint64_t i = 0; i < count; ++i) {
        VARIANT copy;
        VariantInit(&copy);
        if (SUCCEEDED(VariantCopy(&copy, &elems[i]))) append(out, &copy, depth + 1);
        VariantClear(&copy);
    }
}

void VariantBytes::appendArray(DataBuffer &out, SAFEARRAY *psa, int depth) {
    if (!psa || psa->cbElements == 0 || psa->cDims == 0) return;
    if (psa->fFeatures & FADF_VARIANT) {
        appendVariantArray(out, psa, depth);
        return;
    }
    // Elements that are pointers (strings, objects, records) have no byte form.
    if (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_RECORD)) return;
    uint64_t count = 1;
    for (uint32_t i = 0; i < psa->cDims; ++i) count *= psa->rgsabound[i].cElements;
    uint64_t bytes = count * psa->cbElements;
    if (!psa->pvData || bytes == 0 || bytes > 0xFFFFFFFFull) return;
    out.append(psa->pvData, static_cast<uint32_t>(bytes));
}

void VariantBytes::toVariantBytes(const DataBuffer &bytes, VARIANT *v) {
    if (!v) return;
    VariantInit(v);
    SAFEARRAY *psa = SafeArrayCreateVector(VT_UI1, 0, bytes.getSize());
    if (!psa) return;
    if (bytes.getSize()) std::memcpy(psa->pvData, bytes.getData(), bytes.getSize());
    v->vt = VT_ARRAY | VT_UI1;
    v->parray = psa;
}
