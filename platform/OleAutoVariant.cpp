/*
 * Implements the automation VARIANT and SAFEARRAY calls: on Windows as forwards to the system,
 * elsewhere on the C heap. In the heap version a VARIANT owns its string, array or object
 * reference unless marked VT_BYREF, and copying duplicates or adds a reference to what is owned.
 * An array is two blocks, a descriptor with a small header in front and the element data, and its
 * feature flags decide how elements are copied and released. A VARIANT must be initialized before
 * it is cleared or used as a destination, since both release its old content.
 */
#include "platform/OleAutoVariant.h"

#ifdef _WIN32

#include <cstddef>

#include "platform/ComSystem.h"

// The system's values and arrays: what a caller clears or destroys with its
// own calls must have been made by them. The platform's declarations have the
// system's layouts (checked against the system's own in ComSystem.cpp).
static_assert(sizeof(VARIANT) == 24 && offsetof(VARIANT, bstrVal) == 8, "VARIANT layout");
// These offsets assume 8-byte pointers, so a 32-bit Windows build stops at these checks.
static_assert(sizeof(SAFEARRAY) == 32 && offsetof(SAFEARRAY, rgsabound) == 24, "SAFEARRAY layout");
static_assert(sizeof(SAFEARRAYBOUND) == 8 && sizeof(GUID) == 16, "bound and GUID layout");
static_assert(sizeof(DISPPARAMS) == 24 && sizeof(EXCEPINFO) == 64, "call frame layout");

namespace sys = plat::comsys;

void VariantInit(VARIANT *v) {
    sys::variantInit(v);
}
HRESULT VariantClear(VARIANT *v) {
    return sys::variantClear(v);
}
HRESULT VariantCopy(VARIANT *dest, const VARIANT *src) {
    return sys::variantCopy(dest, src);
}
HRESULT VariantCopyInd(VARIANT *dest, const VARIANT *src) {
    return sys::variantCopyInd(dest, src);
}
HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, uint16_t flags, VARTYPE vt) {
    return sys::variantChangeType(dest, src, flags, vt);
}
SAFEARRAY *SafeArrayCreate(VARTYPE vt, uint32_t cDims, const SAFEARRAYBOUND *bounds) {
    return static_cast<SAFEARRAY *>(sys::safeArrayCreate(vt, cDims, bounds));
}
SAFEARRAY *SafeArrayCreateVector(VARTYPE vt, int32_t lLbound, uint32_t cElements) {
    return static_cast<SAFEARRAY *>(sys::safeArrayCreateVector(vt, lLbound, cElements));
}
HRESULT SafeArrayDestroy(SAFEARRAY *psa) {
    return sys::safeArrayDestroy(psa);
}
HRESULT SafeArrayAccessData(SAFEARRAY *psa, void **ppvData) {
    return sys::safeArrayAccessData(psa, ppvData);
}
HRESULT SafeArrayUnaccessData(SAFEARRAY *psa) {
    return sys::safeArrayUnaccessData(psa);
}
uint32_t SafeArrayGetDim(SAFEARRAY *psa) {
    return sys::safeArrayGetDim(psa);
}
uint32_t SafeArrayGetElemsize(SAFEARRAY *psa) {
    return sys::safeArrayGetElemsize(psa);
}
HRESULT SafeArrayGetLBound(SAFEARRAY *psa, uint32_t nDim, int32_t *plLbound) {
    return sys::safeArrayGetLBound(psa, nDim, plLbound);
}
HRESULT SafeArrayGetUBound(SAFEARRAY *psa, uint32_t nDim, int32_t *plUbound) {
    return sys::safeArrayGetUBound(psa, nDim, plUbound);
}
HRESULT SafeArrayGetVartype(SAFEARRAY *psa, VARTYPE *pvt) {
    return sys::safeArrayGetVartype(psa, pvt);
}
HRESULT SafeArrayGetElement(SAFEARRAY *psa, const int32_t *rgIndices, void *pv) {
    return sys::safeArrayGetElement(psa, rgIndices, pv);
}
HRESULT SafeArrayPutElement(SAFEARRAY *psa, const int32_t *rgIndices, void *pv) {
    return sys::safeArrayPutElement(psa, rgIndices, pv);
}

namespace plat {
// The system's arrays are not counted, so a leak check based on this number tells nothing on
// Windows.
int64_t liveSafeArrayCount() {
    return 0;
}
}  // namespace plat

#else

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/OleAutoBstr.h"

namespace {

// Raised by SafeArrayCreate and lowered by SafeArrayDestroy. It is atomic because arrays may be
// created and destroyed on different threads.
std::atomic<int64_t> g_liveArrays{0};

// The hidden header in front of the descriptor: room for an IID, the element type last.
const size_t kHeader = 16;

// Zero means that the type cannot be an element. SafeArrayCreate then returns null and
// VariantCopyInd reports a type mismatch, so a type added here becomes usable in both places.
uint32_t elementSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
            return 8;
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return sizeof(void *);
        case VT_VARIANT:
            return sizeof(VARIANT);
        case VT_DECIMAL:
            return 16;
        default:
            return 0;
    }
}

// The ownership flag chosen here is what later code tests to release or copy elements; a type that
// owns something but gets no flag would be copied as raw bytes. FADF_HAVEVARTYPE goes with every
// type because SafeArrayCreate stores the type in the header.
uint16_t featuresFor(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR:
            return FADF_BSTR | FADF_HAVEVARTYPE;
        case VT_UNKNOWN:
            return FADF_UNKNOWN | FADF_HAVEVARTYPE;
        case VT_DISPATCH:
            return FADF_DISPATCH | FADF_HAVEVARTYPE;
        case VT_VARIANT:
            return FADF_VARIANT | FADF_HAVEVARTYPE;
        default:
            return FADF_HAVEVARTYPE;
    }
}

// One dimension with no elements makes the whole product 0, so loops over the count then do
// nothing.
uint64_t elementCount(const SAFEARRAY *psa) {
    uint64_t n = 1;
    for (uint32_t i = 0; i < psa->cDims; ++i) n *= psa->rgsabound[i].cElements;
    return n;
}

// Gives up what the elements own but frees neither the data block nor the descriptor. Slots that
// were never filled are still zero, meaning a null pointer or VT_EMPTY, and are passed over
// without harm.
void releaseElements(SAFEARRAY *psa) {
    if (!psa->pvData) return;
    uint64_t n = elementCount(psa);
    if (psa->fFeatures & FADF_BSTR) {
        BSTR *p = static_cast<BSTR *>(psa->pvData);
        for (uint64_t i = 0; i < n; ++i) SysFreeString(p[i]);
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        // IDispatch derives from IUnknown, so both kinds of pointer can be released through the
        // IUnknown slots.
        IUnknown **p = static_cast<IUnknown **>(psa->pvData);
        for (uint64_t i = 0; i < n; ++i)
            if (p[i]) p[i]->Release();
    } else if (psa->fFeatures & FADF_VARIANT) {
        VARIANT *p = static_cast<VARIANT *>(psa->pvData);
        for (uint64_t i = 0; i < n; ++i) VariantClear(&p[i]);
    }
}

// Turns one index per dimension into a byte offset, failing on an index outside its bounds. For a
// single dimension of 5 VT_I4 elements with lower bound 1, index 3 gives rel 2 and offset 8, while
// 0 and 6 are refused.
bool elementOffset(SAFEARRAY *psa, const int32_t *idx, uint64_t &offset) {
    if (!psa || !idx) return false;
    uint64_t pos = 0, stride = 1;
    for (uint32_t i = 0; i < psa->cDims; ++i) {
        // Subtracting in 64 bits keeps a large index and a negative lower bound from overflowing.
        int64_t rel = static_cast<int64_t>(idx[i]) - psa->rgsabound[i].lLbound;
        if (rel < 0 || rel >= psa->rgsabound[i].cElements) return false;
        pos += static_cast<uint64_t>(rel) * stride;
        stride *= psa->rgsabound[i].cElements;
    }
    offset = pos * psa->cbElements;
    return true;
}

// Accepts optional spaces, one sign, decimal digits and trailing spaces, so " -12 " gives -12. A
// null or blank string, "12 3" and "2.5" are refused, and out is then left unset.
bool parseInteger(BSTR s, int64_t &out) {
    uint32_t n = SysStringLen(s), i = 0;
    while (i < n && s[i] == u' ') ++i;
    bool neg = false;
    if (i < n && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
    if (i >= n) return false;
    int64_t v = 0;
    for (; i < n && s[i] != u' '; ++i) {
        if (s[i] < u'0' || s[i] > u'9') return false;
        v = v * 10 + (s[i] - u'0');
        // Checking after each digit keeps v small enough that the next multiplication by ten
        // cannot overflow. The limit applies to the magnitude, before the sign.
        if (v > 0xFFFFFFFFll) return false;
    }
    while (i < n && s[i] == u' ') ++i;
    // Anything left after the trailing spaces, such as a second number, makes the whole string
    // invalid.
    if (i != n) return false;
    out = neg ? -v : v;
    return true;
}

// Widens each byte to one UTF-16 unit, which is correct for ASCII alone. The callers here pass
// "True", "False" or formatted numbers.
BSTR asciiBstr(const std::string &s) {
    std::u16string u(s.begin(), s.end());
    return SysAllocStringLen(u.data(), static_cast<uint32_t>(u.size()));
}

// The value of a numeric VARIANT as a double; false for other types.
bool numericValue(const VARIANT &v, double &out) {
    switch (v.vt) {
        case VT_I1:
            out = v.cVal;
            return true;
        case VT_UI1:
            out = v.bVal;
            return true;
        case VT_I2:
            out = v.iVal;
            return true;
        case VT_UI2:
            out = v.uiVal;
            return true;
        case VT_I4:
        case VT_INT:
            out = v.lVal;
            return true;
        case VT_UI4:
        case VT_UINT:
            out = v.ulVal;
            return true;
        case VT_I8:
            out = static_cast<double>(v.llVal);
            return true;
        case VT_UI8:
            out = static_cast<double>(v.ullVal);
            return true;
        case VT_R4:
            out = v.fltVal;
            return true;
        case VT_R8:
        case VT_DATE:
            out = v.dblVal;
            return true;
        case VT_BOOL:
            // True counts as -1, the numeric value of VARIANT_TRUE, so converting it to VT_I4
            // gives -1 and not 1.
            out = v.boolVal ? -1 : 0;
            return true;
        // An empty value counts as zero, while VT_NULL falls to the default and is not a number.
        case VT_EMPTY:
            out = 0;
            return true;
        default:
            return false;
    }
}

}  // namespace

// Overwrites without releasing, so it is meant for fresh memory or for a value whose content has
// been handed over; on a value that still owns something it would leak.
void VariantInit(VARIANT *v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT *v) {
    if (!v) return E_INVALIDARG;
    // A VT_BYREF value points at storage that belongs to someone else, so nothing is released for
    // it.
    if (!(v->vt & VT_BYREF)) {
        // VT_ARRAY is a flag combined with the element type, so it is tested as a bit and before
        // the exact comparisons.
        if (v->vt & VT_ARRAY) {
            if (v->parray) SafeArrayDestroy(v->parray);
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) {
            if (v->punkVal) v->punkVal->Release();
        }
    }
    // Resetting to VT_EMPTY makes a second clear harmless.
    VariantInit(v);
    return S_OK;
}

// Declared early because VariantCopy and copyArray call each other for arrays whose elements are
// VARIANTs.
static SAFEARRAY *copyArray(SAFEARRAY *src);

HRESULT VariantCopy(VARIANT *dest, const VARIANT *src) {
    if (!dest || !src) return E_INVALIDARG;
    // Without this test, the clear below would free the very content about to be copied.
    if (dest == src) return S_OK;
    VariantClear(dest);
    // The bitwise copy carries plain values and VT_BYREF pointers over as they are; owned content
    // is replaced in tmp below. Since dest is assigned last, a failed allocation leaves it empty
    // instead of sharing a pointer with src.
    VARIANT tmp = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            if (src->parray) {
                tmp.parray = copyArray(src->parray);
                if (!tmp.parray) return E_OUTOFMEMORY;
            }
        } else if (src->vt == VT_BSTR) {
            if (src->bstrVal) {
                // Copying by byte length keeps embedded NUL units and an odd last byte, which a
                // copy up to the first NUL would lose.
                tmp.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char *>(src->bstrVal),
                                                    SysStringByteLen(src->bstrVal));
                if (!tmp.bstrVal) return E_OUTOFMEMORY;
            }
        } else if (src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) {
            if (src->punkVal) src->punkVal->AddRef();
        }
    }
    *dest = tmp;
    return S_OK;
}

// Copies the value that a VT_BYREF source points at, so the result no longer depends on the
// caller's storage. Other sources are copied as usual.
HRESULT VariantCopyInd(VARIANT *dest, const VARIANT *src) {
    if (!dest || !src) return E_INVALIDARG;
    if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
    if (!src->byref) return E_INVALIDARG;
    VARTYPE base = static_cast<VARTYPE>(src->vt & ~VT_BYREF);
    // Goes one level down: if the inner VARIANT is itself VT_BYREF, VariantCopy keeps it as a
    // reference.
    if (base == VT_VARIANT) return VariantCopy(dest, src->pvarVal);
    // A borrowed view of the referenced value. It must not be cleared, because its string, array
    // or object still belongs to the source; the VariantCopy at the end makes the owned copy.
    VARIANT direct;
    VariantInit(&direct);
    direct.vt = base;
    if (base & VT_ARRAY) {
        direct.parray = *src->pparray;
    } else {
        uint32_t size = base == VT_DECIMAL ? 16 : elementSize(base);
        // Types without a known size, such as VT_EMPTY, cannot be read through a pointer.
        if (!size) return DISP_E_TYPEMISMATCH;
        std::memcpy(&direct.llVal, src->byref, size);
    }
    return VariantCopy(dest, &direct);
}

// Works on a private, dereferenced copy of the source and builds the result in a second local.
// dest is written after the conversion has succeeded, so a failure leaves it unchanged.
HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, uint16_t flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    VARIANT in;
    VariantInit(&in);
    HRESULT hr = VariantCopyInd(&in, src);
    if (FAILED(hr)) return hr;
    VARIANT out;
    VariantInit(&out);
    hr = S_OK;
    double num = 0;
    if (in.vt == vt) {
        out = in;
        // Ownership has moved to out, so in is reset; otherwise the VariantClear at the end would
        // free the content that is being returned.
        VariantInit(&in);
    } else if (vt == VT_BSTR) {
        // Booleans and empty values are handled before numericValue, which would turn them into
        // "-1" and "0" instead of "True" and an empty string.
        if (in.vt == VT_BOOL) {
            out.bstrVal = asciiBstr(in.boolVal ? "True" : "False");
        } else if (in.vt == VT_EMPTY) {
            out.bstrVal = SysAllocStringLen(nullptr, 0);
        } else if (numericValue(in, num) && in.vt != VT_DATE) {
            char buf[64];
            // Whole numbers are printed in full: 1e15 gives 1000000000000000, where %.15g would
            // give 1e+15. The limit keeps the cast to long long in range. Other values, such as
            // 2.5, take the second format.
            if (std::floor(num) == num && std::fabs(num) < 1e18)
                std::snprintf(buf, sizeof buf, "%lld", (long long)num);
            else
                std::snprintf(buf, sizeof buf, "%.15g", num);
            out.bstrVal = asciiBstr(buf);
        } else {
            hr = DISP_E_TYPEMISMATCH;
        }
        if (SUCCEEDED(hr)) out.vt = VT_BSTR;
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        // A null object pointer converts between the two types directly, as there is nothing to
        // query.
        if ((in.vt == VT_DISPATCH || in.vt == VT_UNKNOWN) && !in.punkVal) {
            out.vt = vt;
            out.punkVal = nullptr;
        } else if (in.vt == VT_UNKNOWN || in.vt == VT_DISPATCH) {
            void *p = nullptr;
            // A successful query returns its own reference, which out takes over; the one held by
            // in is dropped by the final clear.
            hr = in.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
            if (SUCCEEDED(hr)) {
                out.vt = vt;
                out.punkVal = static_cast<IUnknown *>(p);
            } else {
                // Whatever code the object answered with, the caller sees a type mismatch.
                hr = DISP_E_TYPEMISMATCH;
            }
        } else if (in.vt == VT_EMPTY || in.vt == VT_NULL) {
            out.vt = vt;
            out.punkVal = nullptr;
        } else {
            hr = DISP_E_TYPEMISMATCH;
        }
    } else {
        bool have = numericValue(in, num);
        // Strings convert to numbers through parseInteger, so "42" works but "2.5" is a mismatch.
        if (!have && in.vt == VT_BSTR) {
            int64_t iv;
            if (parseInteger(in.bstrVal, iv)) {
                num = static_cast<double>(iv);
                have = true;
            }
        }
        if (!have) {
            hr = DISP_E_TYPEMISMATCH;
        } else {
            out.vt = vt;
            // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5
            // becomes 4.
            double r = std::nearbyint(num);
            switch (vt) {
                case VT_I4:
                case VT_INT:
                    // The upper limit is that of an unsigned 32-bit number, so 4294967295 is
                    // accepted and becomes -1. The cast goes through int64_t because converting a
                    // double straight to an int32_t that cannot hold it is undefined.
                    if (r < -2147483648.0 || r > 4294967295.0)
                        hr = DISP_E_TYPEMISMATCH;
                    else
                        out.lVal = static_cast<int32_t>(static_cast<int64_t>(r));
                    break;
                case VT_UI4:
                case VT_UINT:
                    out.ulVal = static_cast<uint32_t>(static_cast<int64_t>(r));
                    break;
                case VT_I2:
                    out.iVal = static_cast<int16_t>(static_cast<int64_t>(r));
                    break;
                case VT_UI2:
                    out.uiVal = static_cast<uint16_t>(static_cast<int64_t>(r));
                    break;
                case VT_I1:
                    out.cVal = static_cast<char>(static_cast<int64_t>(r));
                    break;
                case VT_UI1:
                    out.bVal = static_cast<uint8_t>(static_cast<int64_t>(r));
                    break;
                case VT_I8:
                    out.llVal = static_cast<int64_t>(r);
                    break;
                case VT_BOOL:
                    // Tests the unrounded number, so 0.4 is true although it would round to 0.
                    out.boolVal = num != 0 ? VARIANT_TRUE : VARIANT_FALSE;
                    break;
                case VT_R8:
                case VT_DATE:
                    // Floating-point targets take num and not r, which keeps the fraction.
                    out.dblVal = num;
                    break;
                case VT_R4:
                    out.fltVal = static_cast<float>(num);
                    break;
                default:
                    hr = DISP_E_TYPEMISMATCH;
            }
        }
    }
    VariantClear(&in);
    // The failing paths leave nothing owned in out, so it needs no clear here.
    if (FAILED(hr)) return hr;
    if (dest != src) VariantClear(dest);
    *dest = out;
    return S_OK;
}

// Builds a zero-filled array owned by the caller, to be freed with SafeArrayDestroy. Returns null
// for an unsupported type, no dimensions or more than 64, missing bounds, too much data, or failed
// allocation.
SAFEARRAY *SafeArrayCreate(VARTYPE vt, uint32_t cDims, const SAFEARRAYBOUND *bounds) {
    uint32_t es = elementSize(vt);
    if (!es || cDims == 0 || cDims > 64 || !bounds) return nullptr;
    uint64_t count = 1;
    for (uint32_t i = 0; i < cDims; ++i) {
        count *= bounds[i].cElements;
        // Testing inside the loop stops the product before it can overflow 64 bits. For VT_I4,
        // 1000 by 1000 is 4,000,000 bytes and passes, while 100000 by 100000 is refused at the
        // second dimension.
        if (count * es > 0x7FFFFFFFull) return nullptr;
    }
    // SAFEARRAY already contains one bound, so three dimensions need room for two more.
    size_t descSize = sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
    uint8_t *block = static_cast<uint8_t *>(std::calloc(1, kHeader + descSize));
    if (!block) return nullptr;
    SAFEARRAY *psa = reinterpret_cast<SAFEARRAY *>(block + kHeader);
    // The type goes into the last 4 bytes before the descriptor, the place SafeArrayGetVartype
    // reads; the two offsets must change together.
    std::memcpy(block + kHeader - 4, &vt, sizeof vt);
    psa->cDims = static_cast<uint16_t>(cDims);
    psa->fFeatures = featuresFor(vt);
    psa->cbElements = es;
    // The descriptor keeps the right-most dimension first.
    for (uint32_t i = 0; i < cDims; ++i) psa->rgsabound[cDims - 1 - i] = bounds[i];
    // Zero filling makes each slot a valid null pointer, VT_EMPTY or 0. At least one element is
    // requested, so an array without elements still has a data pointer and null means failure.
    psa->pvData = std::calloc(count ? count : 1, es);
    if (!psa->pvData) {
        std::free(block);
        return nullptr;
    }
    ++g_liveArrays;
    return psa;
}

SAFEARRAY *SafeArrayCreateVector(VARTYPE vt, int32_t lLbound, uint32_t cElements) {
    SAFEARRAYBOUND b = {cElements, lLbound};
    return SafeArrayCreate(vt, 1, &b);
}

// Takes arrays made by SafeArrayCreate, since it steps back over the header to find the start of
// the block. Null counts as success.
HRESULT SafeArrayDestroy(SAFEARRAY *psa) {
    if (!psa) return S_OK;
    // Refused while data access is open, as the caller would be left with a pointer into freed
    // memory.
    if (psa->cLocks) return static_cast<HRESULT>(0x8002000Du);  // DISP_E_ARRAYISLOCKED
    // The elements must go first, because their pointers are stored in the data block freed next.
    releaseElements(psa);
    std::free(psa->pvData);
    std::free(reinterpret_cast<uint8_t *>(psa) - kHeader);
    --g_liveArrays;
    return S_OK;
}

// Hands out the data block itself, not a copy. Each successful call needs one
// SafeArrayUnaccessData, or the array cannot be destroyed; the count does not keep other threads
// out.
HRESULT SafeArrayAccessData(SAFEARRAY *psa, void **ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY *psa) {
    // Refusing an unmatched call keeps the lock count from wrapping below zero.
    if (!psa || !psa->cLocks) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

uint32_t SafeArrayGetDim(SAFEARRAY *psa) {
    return psa ? psa->cDims : 0;
}
uint32_t SafeArrayGetElemsize(SAFEARRAY *psa) {
    return psa ? psa->cbElements : 0;
}

// Dimensions are numbered from 1 in the order given to SafeArrayCreate, while the descriptor
// stores them reversed. With two dimensions, nDim 1 reads rgsabound[1] and nDim 2 reads
// rgsabound[0].
HRESULT SafeArrayGetLBound(SAFEARRAY *psa, uint32_t nDim, int32_t *plLbound) {
    if (!psa || !plLbound || nDim == 0 || nDim > psa->cDims) return static_cast<HRESULT>(0x8002000Bu);
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY *psa, uint32_t nDim, int32_t *plUbound) {
    if (!psa || !plUbound || nDim == 0 || nDim > psa->cDims) return static_cast<HRESULT>(0x8002000Bu);
    // The upper bound is inclusive: lower bound 1 with 5 elements gives 5, and lower bound 0 with
    // none gives -1. The sum is made in 64 bits to avoid unsigned wrap-around.
    const SAFEARRAYBOUND &b = psa->rgsabound[psa->cDims - nDim];
    *plUbound = static_cast<int32_t>(static_cast<int64_t>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY *psa, VARTYPE *pvt) {
    if (!psa || !pvt) return E_INVALIDARG;
    // Without this flag the bytes in front of the descriptor are not known to hold a type.
    if (!(psa->fFeatures & FADF_HAVEVARTYPE)) return E_INVALIDARG;
    std::memcpy(pvt, reinterpret_cast<uint8_t *>(psa) - 4, sizeof *pvt);
    return S_OK;
}

// Gives the caller an independent copy: a VARIANT to clear, a string to free or a reference to
// release. The element in the array stays as it was.
HRESULT SafeArrayGetElement(SAFEARRAY *psa, const int32_t *rgIndices, void *pv) {
    uint64_t off;
    if (!pv || !elementOffset(psa, rgIndices, off)) return static_cast<HRESULT>(0x8002000Bu);
    uint8_t *src = static_cast<uint8_t *>(psa->pvData) + off;
    if (psa->fFeatures & FADF_VARIANT) {
        VARIANT *out = static_cast<VARIANT *>(pv);
        // pv is treated as raw memory, so anything a VARIANT there still owned is not released.
        VariantInit(out);
        return VariantCopy(out, reinterpret_cast<VARIANT *>(src));
    }
    if (psa->fFeatures & FADF_BSTR) {
        BSTR s = *reinterpret_cast<BSTR *>(src);
        BSTR copy =
            s ? SysAllocStringByteLen(reinterpret_cast<const char *>(s), SysStringByteLen(s)) : nullptr;
        if (s && !copy) return E_OUTOFMEMORY;
        *static_cast<BSTR *>(pv) = copy;
        return S_OK;
    }
    if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown *u = *reinterpret_cast<IUnknown **>(src);
        if (u) u->AddRef();
        *static_cast<IUnknown **>(pv) = u;
        return S_OK;
    }
    std::memcpy(pv, src, psa->cbElements);
    return S_OK;
}

// The meaning of pv depends on the element type: for strings and objects it is the pointer itself,
// for VARIANTs and plain values the address of the value. The array stores its own copy or
// reference.
HRESULT SafeArrayPutElement(SAFEARRAY *psa, const int32_t *rgIndices, void *pv) {
    uint64_t off;
    if (!elementOffset(psa, rgIndices, off)) return static_cast<HRESULT>(0x8002000Bu);
    uint8_t *dst = static_cast<uint8_t *>(psa->pvData) + off;
    if (psa->fFeatures & FADF_VARIANT)
        return VariantCopy(reinterpret_cast<VARIANT *>(dst), static_cast<VARIANT *>(pv));
    if (psa->fFeatures & FADF_BSTR) {
        BSTR s = static_cast<BSTR>(pv);
        // The copy is made before the old string is freed, so a failed allocation leaves the slot
        // intact and storing a slot's own string again works.
        BSTR copy =
            s ? SysAllocStringByteLen(reinterpret_cast<const char *>(s), SysStringByteLen(s)) : nullptr;
        if (s && !copy) return E_OUTOFMEMORY;
        SysFreeString(*reinterpret_cast<BSTR *>(dst));
        *reinterpret_cast<BSTR *>(dst) = copy;
        return S_OK;
    }
    if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown *u = static_cast<IUnknown *>(pv);
        // Taking the new reference before dropping the old one keeps the object alive when both
        // are the same.
        if (u) u->AddRef();
        IUnknown *&slot = *reinterpret_cast<IUnknown **>(dst);
        if (slot) slot->Release();
        slot = u;
        return S_OK;
    }
    // Null is refused for plain values, whereas for strings and objects it is a valid way to empty
    // the slot.
    if (!pv) return E_INVALIDARG;
    std::memcpy(dst, pv, psa->cbElements);
    return S_OK;
}

static SAFEARRAY *copyArray(SAFEARRAY *src) {
    VARTYPE vt = VT_UI1;
    if (FAILED(SafeArrayGetVartype(src, &vt))) {
        if (src->fFeatures & FADF_VARIANT)
            vt = VT_VARIANT;
        else if (src->fFeatures & FADF_BSTR)
            vt = VT_BSTR;
        else if (src->fFeatures & FADF_DISPATCH)
            vt = VT_DISPATCH;
        else if (src->fFeatures & FADF_UNKNOWN)
            vt = VT_UNKNOWN;
    }
    SAFEARRAYBOUND bounds[64];
    // Puts the bounds back into the caller's order, since SafeArrayCreate reverses them again; the
    // copy ends up with the same descriptor order as the source.
    for (uint32_t i = 0; i < src->cDims; ++i) bounds[i] = src->rgsabound[src->cDims - 1 - i];
    SAFEARRAY *dst = SafeArrayCreate(vt, src->cDims, bounds);
    if (!dst) return nullptr;
    uint64_t n = elementCount(src);
    if (src->fFeatures & (FADF_VARIANT | FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) {
        for (uint64_t i = 0; i < n; ++i) {
            uint8_t *s = static_cast<uint8_t *>(src->pvData) + i * src->cbElements;
            uint8_t *d = static_cast<uint8_t *>(dst->pvData) + i * dst->cbElements;
            if (src->fFeatures & FADF_VARIANT) {
                // The target slot is still zero, hence VT_EMPTY, so the clear inside VariantCopy
                // finds nothing to release.
                VariantCopy(reinterpret_cast<VARIANT *>(d), reinterpret_cast<VARIANT *>(s));
            } else if (src->fFeatures & FADF_BSTR) {
                BSTR b = *reinterpret_cast<BSTR *>(s);
                *reinterpret_cast<BSTR *>(d) =
                    b ? SysAllocStringByteLen(reinterpret_cast<const char *>(b), SysStringByteLen(b))
                      : nullptr;
            } else {
                IUnknown *u = *reinterpret_cast<IUnknown **>(s);
                // Objects are shared, not cloned: both arrays point at the same one and each holds
                // a reference.
                if (u) u->AddRef();
                *reinterpret_cast<IUnknown **>(d) = u;
            }
        }
    } else if (n) {
        std::memcpy(dst->pvData, src->pvData, n * src->cbElements);
    }
    return dst;
}

namespace plat {
// Arrays created and not yet destroyed, across all threads, including those made by copying a
// VARIANT.
int64_t liveSafeArrayCount() {
    return g_liveArrays.load();
}
}  // namespace plat

#endif
