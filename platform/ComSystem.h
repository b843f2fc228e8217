// The system's own object runtime and automation library (ole32, oleaut32)
// and the classes root of its registry, reached from the Windows branches of
// the COM and automation calls. The platform's declarations of GUID, BSTR,
// VARIANT, SAFEARRAY and the interfaces have the system's 64-bit layouts, so
// values pass through unchanged; this header keeps the system's own types
// out of the code that includes the platform's. Only built on Windows.
#pragma once

#ifdef _WIN32

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {
namespace comsys {

char16_t *sysAllocString(const char16_t *psz);
char16_t *sysAllocStringLen(const char16_t *pch, uint32_t cch);
char16_t *sysAllocStringByteLen(const char *psz, uint32_t bytes);
void sysFreeString(char16_t *bstr);
uint32_t sysStringLen(char16_t *bstr);
uint32_t sysStringByteLen(char16_t *bstr);

// VARIANT* and SAFEARRAY* of the platform's declarations.
void variantInit(void *v);
int32_t variantClear(void *v);
int32_t variantCopy(void *dest, const void *src);
int32_t variantCopyInd(void *dest, const void *src);
int32_t variantChangeType(void *dest, const void *src, uint16_t flags, uint16_t vt);
void *safeArrayCreate(uint16_t vt, uint32_t cDims, const void *bounds);
void *safeArrayCreateVector(uint16_t vt, int32_t lLbound, uint32_t cElements);
int32_t safeArrayDestroy(void *psa);
int32_t safeArrayAccessData(void *psa, void **ppvData);
int32_t safeArrayUnaccessData(void *psa);
uint32_t safeArrayGetDim(void *psa);
uint32_t safeArrayGetElemsize(void *psa);
int32_t safeArrayGetLBound(void *psa, uint32_t nDim, int32_t *plLbound);
int32_t safeArrayGetUBound(void *psa, uint32_t nDim, int32_t *plUbound);
int32_t safeArrayGetVartype(void *psa, uint16_t *pvt);
int32_t safeArrayGetElement(void *psa, const int32_t *rgIndices, void *pv);
int32_t safeArrayPutElement(void *psa, const int32_t *rgIndices, void *pv);

// GUID* and interface pointers of the platform's declarations.
int32_t coInitializeEx(void *reserved, uint32_t coInit);
void coUninitialize();
int32_t coCreateInstance(const void *clsid, void *outer, uint32_t ctx, const void *iid, void **ppv);
int32_t coGetClassObject(const void *clsid, uint32_t ctx, void *reserved, const void *iid, void **ppv);
int32_t clsidFromProgId(const char16_t *progId, void *clsid);
void coFreeUnusedLibraries();
void *coTaskMemAlloc(size_t n);
void coTaskMemFree(void *p);

// Type libraries: the library embedded in a module file (LoadTypeLibEx with
// REGKIND_REGISTER), its removal, the type information of a GUID in a
// registered library, and DispGetIDsOfNames / DispInvoke. ITypeInfo* as void*.
int32_t registerTypeLibOfModule(const std::string &modulePath);
int32_t unregisterTypeLib(const void *libid, uint16_t major, uint16_t minor, uint32_t lcid);
int32_t loadRegTypeInfo(const void *libid, uint16_t major, uint16_t minor, uint32_t lcid, const void *guid,
                        void **typeInfo);
int32_t dispGetIDsOfNames(void *typeInfo, char16_t **names, uint32_t count, int32_t *ids);
int32_t dispInvoke(void *self, void *typeInfo, int32_t id, uint16_t flags, void *params, void *result,
                   void *excepInfo, uint32_t *argErr);

// Control windows and drawing; rectangles as left, top, right, bottom.
void *createControlWindow(void *parent, const int32_t *rect, void (*paint)(void *, void *, const int32_t *),
                          void *context);
void moveControlWindow(void *hwnd, const int32_t *rect);
void showControlWindow(void *hwnd, bool show);
void destroyControlWindow(void *hwnd);
int32_t drawControl(void *hdc, const int32_t *rect, int bitmapId, const void *addressInModule);
int32_t controlMetafile(int32_t cx, int32_t cy, int bitmapId, const void *addressInModule,
                        void **hMetafilePict);
int32_t createDataAdviseHolder(void **holder);
int32_t createOleAdviseHolder(void **holder);

// Keys of HKEY_CLASSES_ROOT, paths and values in UTF-8; Win32 error codes.
int32_t classesRootSetString(const std::string &path, const char *name, const char *value);
int32_t classesRootDeleteTree(const std::string &path);
bool classesRootKeyExists(const std::string &path);
// Deletes the key when it has no subkeys (0 then, and for an absent key; a key
// with subkeys stays, also with 0); deletes a named or the default value (an
// absent value or key is not an error).
int32_t classesRootDeleteLeafKey(const std::string &path);
int32_t classesRootDeleteValue(const std::string &path, const char *name);

// The file path (UTF-8) of the module whose image holds the address; "" when
// the system cannot tell.
std::string modulePathOf(const void *address);
// The module (HMODULE) whose image holds the address, or null.
void *moduleOfAddress(const void *address);
// A resource of a module by type name and number: its bytes, false when absent.
bool moduleResource(void *module, const char *type, int id, std::string &out);
void disableThreadLibraryCalls(void *module);

}  // namespace comsys
}  // namespace plat

#endif
