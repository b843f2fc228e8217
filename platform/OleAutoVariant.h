// Automation values: VARIANT (a type tag and a 16-byte union, by value or by
// reference) and SAFEARRAY (a described block of elements with per-dimension
// bounds, the element type kept in a hidden header before the descriptor), with
// the functions that make, copy, clear, coerce and walk them. A live count of
// arrays lets tests check that every array handed out was destroyed (0 on
// Windows, where the system makes them).
#pragma once

#include <cstdint>

#include "platform/ComBase.h"

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_RECORD = 36,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

const VARIANT_BOOL VARIANT_TRUE = -1;
const VARIANT_BOOL VARIANT_FALSE = 0;

enum : uint16_t {
    FADF_AUTO = 0x1,
    FADF_STATIC = 0x2,
    FADF_EMBEDDED = 0x4,
    FADF_FIXEDSIZE = 0x10,
    FADF_RECORD = 0x20,
    FADF_HAVEIID = 0x40,
    FADF_HAVEVARTYPE = 0x80,
    FADF_BSTR = 0x100,
    FADF_UNKNOWN = 0x200,
    FADF_DISPATCH = 0x400,
    FADF_VARIANT = 0x800,
};

struct SAFEARRAYBOUND {
    uint32_t cElements;
    int32_t lLbound;
};

struct SAFEARRAY {
    uint16_t cDims;
    uint16_t fFeatures;
    uint32_t cbElements;
    uint32_t cLocks;
    void *pvData;
    SAFEARRAYBOUND rgsabound[1];
};

// A record value of a VARIANT (standard C++ allows no type declared inside
// its anonymous union).
struct VariantRecord {
    void *pvRecord;
    void *pRecInfo;
};

struct VARIANT {
    VARTYPE vt;
    uint16_t wReserved1;
    uint16_t wReserved2;
    uint16_t wReserved3;
    union {
        int64_t llVal;
        int32_t lVal;
        uint8_t bVal;
        int16_t iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        DATE date;
        BSTR bstrVal;
        IUnknown *punkVal;
        IDispatch *pdispVal;
        SAFEARRAY *parray;
        uint8_t *pbVal;
        int16_t *piVal;
        int32_t *plVal;
        double *pdblVal;
        VARIANT_BOOL *pboolVal;
        BSTR *pbstrVal;
        IUnknown **ppunkVal;
        IDispatch **ppdispVal;
        SAFEARRAY **pparray;
        VARIANT *pvarVal;
        void *byref;
        char cVal;
        uint16_t uiVal;
        uint32_t ulVal;
        uint64_t ullVal;
        VariantRecord rec;
    };
};
typedef VARIANT VARIANTARG;

void VariantInit(VARIANT *v);
// Frees what the VARIANT owns (string, interface reference, array; nothing for
// a by-reference value) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT *v);
// Deep copy into a cleared destination (strings and arrays duplicated,
// interfaces referenced again; by-reference values copied as references).
HRESULT VariantCopy(VARIANT *dest, const VARIANT *src);
// VariantCopy after following one level of reference.
HRESULT VariantCopyInd(VARIANT *dest, const VARIANT *src);
// The coercions an automation call needs between integers, booleans, doubles,
// dates, strings and the two interface types.
HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, uint16_t flags, VARTYPE vt);

SAFEARRAY *SafeArrayCreate(VARTYPE vt, uint32_t cDims, const SAFEARRAYBOUND *bounds);
SAFEARRAY *SafeArrayCreateVector(VARTYPE vt, int32_t lLbound, uint32_t cElements);
// Releases the elements (strings, interfaces, VARIANTs) and the array.
HRESULT SafeArrayDestroy(SAFEARRAY *psa);
HRESULT SafeArrayAccessData(SAFEARRAY *psa, void **ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY *psa);
uint32_t SafeArrayGetDim(SAFEARRAY *psa);
uint32_t SafeArrayGetElemsize(SAFEARRAY *psa);
// nDim counts from 1.
HRESULT SafeArrayGetLBound(SAFEARRAY *psa, uint32_t nDim, int32_t *plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY *psa, uint32_t nDim, int32_t *plUbound);
HRESULT SafeArrayGetVartype(SAFEARRAY *psa, VARTYPE *pvt);
// rgIndices holds one index per dimension, the right-most (fastest) dimension
// first, matching the order of rgsabound. Strings,
// interfaces and VARIANTs come out as copies that the caller releases.
HRESULT SafeArrayGetElement(SAFEARRAY *psa, const int32_t *rgIndices, void *pv);
HRESULT SafeArrayPutElement(SAFEARRAY *psa, const int32_t *rgIndices, void *pv);

namespace plat {
int64_t liveSafeArrayCount();
}  // namespace plat
