// The registry on Windows: every call goes to the system's registry, so the
// values the user and the system keep there (the current user's Internet
// settings, the certificate stores kept under registry keys) are the ones
// read. The Linux build answers the same calls with winstub/Registry.cpp.
#include "platform/Registry.h"

#ifdef _WIN32

#include <windows.h>

#include <mutex>

namespace plat {

namespace {

// The predefined roots are sign-extended handle values on both sides, so a
// RegKey is the HKEY itself.
HKEY hkey(RegKey key) {
    return reinterpret_cast<HKEY>(key);
}

std::mutex &traceLock() {
    static std::mutex m;
    return m;
}
std::vector<RegOpenRecord> *g_trace = nullptr;

}  // namespace

bool isPredefinedRegKey(RegKey key) {
    return key == kHkeyClassesRoot || key == kHkeyCurrentUser || key == kHkeyLocalMachine ||
           key == kHkeyUsers;
}

int32_t regOpenKeyExA(RegKey parent, const char *subKey, uint32_t options, uint32_t sam, RegKey *result) {
    {
        std::lock_guard<std::mutex> g(traceLock());
        if (g_trace) g_trace->push_back({subKey ? subKey : "", sam});
    }
    if (!result) return ERROR_INVALID_PARAMETER;
    HKEY out = nullptr;
    LONG rc = RegOpenKeyExA(hkey(parent), subKey, options, sam, &out);
    *result = rc == ERROR_SUCCESS ? reinterpret_cast<RegKey>(out) : 0;
    return rc;
}

int32_t regCreateKeyExA(RegKey parent, const char *subKey, uint32_t sam, RegKey *result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    HKEY out = nullptr;
    LONG rc = RegCreateKeyExA(hkey(parent), subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &out,
                              nullptr);
    *result = rc == ERROR_SUCCESS ? reinterpret_cast<RegKey>(out) : 0;
    return rc;
}

int32_t regCloseKey(RegKey key) {
    return RegCloseKey(hkey(key));
}

int32_t regQueryValueExA(RegKey key, const char *name, uint32_t *type, uint8_t *data, uint32_t *size) {
    DWORD t = 0;
    DWORD n = size ? *size : 0;
    LONG rc = RegQueryValueExA(hkey(key), name, nullptr, &t, data, size ? &n : nullptr);
    if (type && (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA)) *type = t;
    if (size && (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA)) *size = n;
    return rc;
}

int32_t regSetValueExA(RegKey key, const char *name, uint32_t type, const uint8_t *data, uint32_t size) {
    return RegSetValueExA(hkey(key), name, 0, type, data, size);
}

int32_t regDeleteValueA(RegKey key, const char *name) {
    return RegDeleteValueA(hkey(key), name);
}

int32_t regDeleteKeyA(RegKey parent, const char *subKey) {
    return RegDeleteKeyA(hkey(parent), subKey);
}

int32_t regEnumKeyA(RegKey key, uint32_t index, std::string &name) {
    // Key names are at most 255 characters.
    char buf[256];
    DWORD len = sizeof(buf);
    LONG rc = RegEnumKeyExA(hkey(key), index, buf, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_SUCCESS) name.assign(buf, len);
    return rc;
}

// The system keeps its registry itself: there is no file to name and nothing
// to empty.
bool registryUseFile(const char *path) {
    return !path || !*path;
}

void registryResetForTest() {}

void registrySetOpenTrace(std::vector<RegOpenRecord> *trace) {
    std::lock_guard<std::mutex> g(traceLock());
    g_trace = trace;
}

}  // namespace plat

#endif  // _WIN32
