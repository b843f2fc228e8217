#include "platform/ComSystem.h"

#ifdef _WIN32

#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include <vector>

// The platform's declarations are handed through as the system's: the sizes
// the casts below rely on.
static_assert(sizeof(VARIANT) == 24 && offsetof(VARIANT, bstrVal) == 8, "VARIANT layout");
static_assert(sizeof(SAFEARRAY) == 32 && offsetof(SAFEARRAY, rgsabound) == 24, "SAFEARRAY layout");
static_assert(sizeof(SAFEARRAYBOUND) == 8 && sizeof(GUID) == 16, "bound and GUID layout");
static_assert(sizeof(DISPPARAMS) == 24 && sizeof(EXCEPINFO) == 64, "call frame layout");
static_assert(sizeof(OLECHAR) == sizeof(char16_t) && sizeof(LONG) == 4 && sizeof(ULONG) == 4, "scalar sizes");

namespace {

BSTR wide(char16_t *s) {
    return reinterpret_cast<BSTR>(s);
}
char16_t *narrow(BSTR s) {
    return reinterpret_cast<char16_t *>(s);
}
// The system's declarations take the source of a copy or coercion as
// writable; it is only read.
VARIANT *var(const void *v) {
    return static_cast<VARIANT *>(const_cast<void *>(v));
}
SAFEARRAY *arr(void *a) {
    return static_cast<SAFEARRAY *>(a);
}
const GUID &guid(const void *g) {
    return *static_cast<const GUID *>(g);
}
// The system reads the indices and never writes them.
LONG *indices(const int32_t *idx) {
    return reinterpret_cast<LONG *>(const_cast<int32_t *>(idx));
}

std::wstring toWide(const std::string &s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::string toUtf8(const wchar_t *w, int len) {
    if (len <= 0) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, len, &s[0], n, nullptr, nullptr);
    return s;
}

}  // namespace

namespace plat {
namespace comsys {

char16_t *sysAllocString(const char16_t *psz) {
    return narrow(SysAllocString(reinterpret_cast<const OLECHAR *>(psz)));
}
char16_t *sysAllocStringLen(const char16_t *pch, uint32_t cch) {
    return narrow(SysAllocStringLen(reinterpret_cast<const OLECHAR *>(pch), cch));
}
char16_t *sysAllocStringByteLen(const char *psz, uint32_t bytes) {
    return narrow(SysAllocStringByteLen(psz, bytes));
}
void sysFreeString(char16_t *bstr) {
    SysFreeString(wide(bstr));
}
uint32_t sysStringLen(char16_t *bstr) {
    return SysStringLen(wide(bstr));
}
uint32_t sysStringByteLen(char16_t *bstr) {
    return SysStringByteLen(wide(bstr));
}

void variantInit(void *v) {
    VariantInit(var(v));
}
int32_t variantClear(void *v) {
    return VariantClear(var(v));
}
int32_t variantCopy(void *dest, const void *src) {
    return VariantCopy(var(dest), var(src));
}
int32_t variantCopyInd(void *dest, const void *src) {
    return VariantCopyInd(var(dest), var(src));
}
int32_t variantChangeType(void *dest, const void *src, uint16_t flags, uint16_t vt) {
    return VariantChangeType(var(dest), var(src), flags, vt);
}

void *safeArrayCreate(uint16_t vt, uint32_t cDims, const void *bounds) {
    return SafeArrayCreate(vt, cDims, static_cast<SAFEARRAYBOUND *>(const_cast<void *>(bounds)));
}
void *safeArrayCreateVector(uint16_t vt, int32_t lLbound, uint32_t cElements) {
    return SafeArrayCreateVector(vt, lLbound, cElements);
}
int32_t safeArrayDestroy(void *psa) {
    return SafeArrayDestroy(arr(psa));
}
int32_t safeArrayAccessData(void *psa, void **ppvData) {
    return SafeArrayAccessData(arr(psa), ppvData);
}
int32_t safeArrayUnaccessData(void *psa) {
    return SafeArrayUnaccessData(arr(psa));
}
uint32_t safeArrayGetDim(void *psa) {
    return SafeArrayGetDim(arr(psa));
}
uint32_t safeArrayGetElemsize(void *psa) {
    return SafeArrayGetElemsize(arr(psa));
}
int32_t safeArrayGetLBound(void *psa, uint32_t nDim, int32_t *plLbound) {
    return SafeArrayGetLBound(arr(psa), nDim, reinterpret_cast<LONG *>(plLbound));
}
int32_t safeArrayGetUBound(void *psa, uint32_t nDim, int32_t *plUbound) {
    return SafeArrayGetUBound(arr(psa), nDim, reinterpret_cast<LONG *>(plUbound));
}
int32_t safeArrayGetVartype(void *psa, uint16_t *pvt) {
    return SafeArrayGetVartype(arr(psa), pvt);
}
int32_t safeArrayGetElement(void *psa, const int32_t *rgIndices, void *pv) {
    return SafeArrayGetElement(arr(psa), indices(rgIndices), pv);
}
int32_t safeArrayPutElement(void *psa, const int32_t *rgIndices, void *pv) {
    return SafeArrayPutElement(arr(psa), indices(rgIndices), pv);
}

int32_t coInitializeEx(void *reserved, uint32_t coInit) {
    return CoInitializeEx(reserved, coInit);
}
void coUninitialize() {
    CoUninitialize();
}
int32_t coCreateInstance(const void *clsid, void *outer, uint32_t ctx, const void *iid, void **ppv) {
    return CoCreateInstance(guid(clsid), static_cast<IUnknown *>(outer), ctx, guid(iid), ppv);
}
int32_t coGetClassObject(const void *clsid, uint32_t ctx, void *reserved, const void *iid, void **ppv) {
    return CoGetClassObject(guid(clsid), ctx, static_cast<COSERVERINFO *>(reserved), guid(iid), ppv);
}
int32_t clsidFromProgId(const char16_t *progId, void *clsid) {
    return CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(progId), static_cast<CLSID *>(clsid));
}
void coFreeUnusedLibraries() {
    CoFreeUnusedLibraries();
}
void *coTaskMemAlloc(size_t n) {
    return CoTaskMemAlloc(n);
}
void coTaskMemFree(void *p) {
    CoTaskMemFree(p);
}

int32_t registerTypeLibOfModule(const std::string &modulePath) {
    ITypeLib *lib = nullptr;
    HRESULT hr = LoadTypeLibEx(toWide(modulePath).c_str(), REGKIND_REGISTER, &lib);
    if (lib) lib->Release();
    return hr;
}
int32_t unregisterTypeLib(const void *libid, uint16_t major, uint16_t minor, uint32_t lcid) {
    return UnRegisterTypeLib(guid(libid), major, minor, lcid, SYS_WIN64);
}
int32_t loadRegTypeInfo(const void *libid, uint16_t major, uint16_t minor, uint32_t lcid, const void *g,
                        void **typeInfo) {
    ITypeLib *lib = nullptr;
    HRESULT hr = LoadRegTypeLib(guid(libid), major, minor, lcid, &lib);
    if (FAILED(hr)) return hr;
    ITypeInfo *ti = nullptr;
    hr = lib->GetTypeInfoOfGuid(guid(g), &ti);
    lib->Release();
    *typeInfo = ti;
    return hr;
}
int32_t dispGetIDsOfNames(void *typeInfo, char16_t **names, uint32_t count, int32_t *ids) {
    static_assert(sizeof(DISPID) == sizeof(int32_t), "DISPID size");
    return DispGetIDsOfNames(static_cast<ITypeInfo *>(typeInfo), reinterpret_cast<LPOLESTR *>(names), count,
                             reinterpret_cast<DISPID *>(ids));
}
int32_t dispInvoke(void *self, void *typeInfo, int32_t id, uint16_t flags, void *params, void *result,
                   void *excepInfo, uint32_t *argErr) {
    return DispInvoke(self, static_cast<ITypeInfo *>(typeInfo), id, flags, static_cast<DISPPARAMS *>(params),
                      static_cast<VARIANT *>(result), static_cast<EXCEPINFO *>(excepInfo),
                      reinterpret_cast<UINT *>(argErr));
}

namespace {
// The control windows' class, registered once per module on first use.
typedef void (*PaintFn)(void *, void *, const int32_t *);
struct ControlWindowData {
    PaintFn paint;
    void *context;
};
HINSTANCE moduleOf(const void *address) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    return module;
}
void paintInto(HWND hwnd, HDC hdc) {
    auto *data = reinterpret_cast<ControlWindowData *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    RECT rc;
    GetClientRect(hwnd, &rc);
    const int32_t bounds[4] = {rc.left, rc.top, rc.right, rc.bottom};
    if (data) data->paint(data->context, hdc, bounds);
}
LRESULT CALLBACK controlWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCCREATE: {
            auto *cs = reinterpret_cast<CREATESTRUCTW *>(lp);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            break;
        }
        case WM_NCDESTROY:
            delete reinterpret_cast<ControlWindowData *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            break;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC hdc = BeginPaint(hwnd, &ps);
            paintInto(hwnd, hdc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_PRINTCLIENT:
            paintInto(hwnd, reinterpret_cast<HDC>(wp));
            return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}
const wchar_t kControlClass[] = L"VelbrinControlWindow";
}  // namespace

void *createControlWindow(void *parent, const int32_t *rect, PaintFn paint, void *context) {
    HINSTANCE inst = moduleOf(reinterpret_cast<const void *>(&controlWindowProc));
    WNDCLASSEXW wc = {};
    if (!GetClassInfoExW(inst, kControlClass, &wc)) {
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = controlWindowProc;
        wc.hInstance = inst;
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.lpszClassName = kControlClass;
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    }
    auto *data = new ControlWindowData{paint, context};
    // A child of the container's window: visible, clipping its siblings and children.
    HWND hwnd = CreateWindowExW(0, kControlClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1],
                                static_cast<HWND>(parent), nullptr, inst, data);
    if (!hwnd) delete data;
    return hwnd;
}
void moveControlWindow(void *hwnd, const int32_t *rect) {
    MoveWindow(static_cast<HWND>(hwnd), rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1], TRUE);
}
void showControlWindow(void *hwnd, bool show) {
    ShowWindow(static_cast<HWND>(hwnd), show ? SW_SHOW : SW_HIDE);
}
void destroyControlWindow(void *hwnd) {
    DestroyWindow(static_cast<HWND>(hwnd));
}

int32_t drawControl(void *hdcDraw, const int32_t *r, int bitmapId, const void *addressInModule) {
    HDC hdc = static_cast<HDC>(hdcDraw);
    // The frame, with the device context's current pen and brush.
    if (!Rectangle(hdc, r[0], r[1], r[2], r[3])) return E_FAIL;
    HBITMAP bmp = LoadBitmapW(moduleOf(addressInModule), MAKEINTRESOURCEW(bitmapId));
    if (!bmp) return HRESULT_FROM_WIN32(GetLastError());
    HDC mem = CreateCompatibleDC(hdc);
    if (!mem) mem = CreateCompatibleDC(nullptr);
    HRESULT hr = E_FAIL;
    if (mem) {
        HGDIOBJ old = SelectObject(mem, bmp);
        BITMAP bm = {};
        GetObjectW(bmp, sizeof bm, &bm);
        // Unscaled at the top-left corner, cropped to the bounds.
        int w = bm.bmWidth < r[2] - r[0] ? bm.bmWidth : r[2] - r[0];
        int h = bm.bmHeight < r[3] - r[1] ? bm.bmHeight : r[3] - r[1];
        hr = (w <= 0 || h <= 0 || BitBlt(hdc, r[0], r[1], w, h, mem, 0, 0, SRCCOPY)) ? S_OK : E_FAIL;
        SelectObject(mem, old);
        DeleteDC(mem);
    }
    DeleteObject(bmp);
    return hr;
}

int32_t controlMetafile(int32_t cx, int32_t cy, int bitmapId, const void *addressInModule, void **out) {
    *out = nullptr;
    HDC hdc = CreateMetaFileW(nullptr);
    if (!hdc) return E_OUTOFMEMORY;
    // Drawn in HIMETRIC units, as the picture's extent says.
    SetWindowOrgEx(hdc, 0, 0, nullptr);
    SetWindowExtEx(hdc, cx, cy, nullptr);
    const int32_t bounds[4] = {0, 0, cx, cy};
    HRESULT hr = drawControl(hdc, bounds, bitmapId, addressInModule);
    HMETAFILE mf = CloseMetaFile(hdc);
    if (FAILED(hr) || !mf) {
        if (mf) DeleteMetaFile(mf);
        return FAILED(hr) ? hr : E_FAIL;
    }
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, sizeof(METAFILEPICT));
    if (!g) {
        DeleteMetaFile(mf);
        return E_OUTOFMEMORY;
    }
    auto *pict = static_cast<METAFILEPICT *>(GlobalLock(g));
    pict->mm = MM_ANISOTROPIC;
    pict->xExt = cx;
    pict->yExt = cy;
    pict->hMF = mf;
    GlobalUnlock(g);
    *out = g;
    return S_OK;
}

int32_t createDataAdviseHolder(void **holder) {
    return CreateDataAdviseHolder(reinterpret_cast<IDataAdviseHolder **>(holder));
}
int32_t createOleAdviseHolder(void **holder) {
    return CreateOleAdviseHolder(reinterpret_cast<IOleAdviseHolder **>(holder));
}

int32_t classesRootSetString(const std::string &path, const char *name, const char *value) {
    HKEY key = nullptr;
    LONG err = RegCreateKeyExW(HKEY_CLASSES_ROOT, toWide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_WRITE, nullptr, &key, nullptr);
    if (err != ERROR_SUCCESS) return err;
    if (value) {
        std::wstring v = toWide(value);
        err = RegSetValueExW(key, name ? toWide(name).c_str() : nullptr, 0, REG_SZ,
                             reinterpret_cast<const BYTE *>(v.c_str()),
                             static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    return err;
}

int32_t classesRootDeleteTree(const std::string &path) {
    LONG err = RegDeleteTreeW(HKEY_CLASSES_ROOT, toWide(path).c_str());
    return err == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : err;
}

bool classesRootKeyExists(const std::string &path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, toWide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

int32_t classesRootDeleteLeafKey(const std::string &path) {
    HKEY key = nullptr;
    LONG err = RegOpenKeyExW(HKEY_CLASSES_ROOT, toWide(path).c_str(), 0, KEY_READ, &key);
    if (err == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (err != ERROR_SUCCESS) return err;
    DWORD subkeys = 0;
    err = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
    RegCloseKey(key);
    if (err != ERROR_SUCCESS) return err;
    if (subkeys != 0) return ERROR_SUCCESS;
    err = RegDeleteKeyW(HKEY_CLASSES_ROOT, toWide(path).c_str());
    return err == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : err;
}

int32_t classesRootDeleteValue(const std::string &path, const char *name) {
    HKEY key = nullptr;
    LONG err = RegOpenKeyExW(HKEY_CLASSES_ROOT, toWide(path).c_str(), 0, KEY_SET_VALUE, &key);
    if (err == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (err != ERROR_SUCCESS) return err;
    err = RegDeleteValueW(key, name && *name ? toWide(name).c_str() : nullptr);
    RegCloseKey(key);
    return err == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : err;
}

void *moduleOfAddress(const void *address) {
    return moduleOf(address);
}

bool moduleResource(void *module, const char *type, int id, std::string &out) {
    HMODULE m = static_cast<HMODULE>(module);
    HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), toWide(type).c_str());
    HGLOBAL g = r ? LoadResource(m, r) : nullptr;
    const void *data = g ? LockResource(g) : nullptr;
    if (!data) return false;
    out.assign(static_cast<const char *>(data), SizeofResource(m, r));
    return true;
}

void disableThreadLibraryCalls(void *module) {
    if (module) DisableThreadLibraryCalls(static_cast<HMODULE>(module));
}

std::string modulePathOf(const void *address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module))
        return std::string();
    // Long paths are cut at the buffer's end: grow until the name fits.
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::string();
        if (n < buf.size()) return toUtf8(buf.data(), static_cast<int>(n));
        if (buf.size() >= 32768) return std::string();
        buf.resize(buf.size() * 2);
    }
}

}  // namespace comsys
}  // namespace plat

#endif
