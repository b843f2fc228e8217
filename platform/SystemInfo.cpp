/*
 * Supplies the logon name and the computer name, either from the system or from a replacement
 * installed by a test. Both public getters call readName, which chooses the source under one mutex
 * and returns UTF-8. Each getter then converts that text to its own encoding and only afterwards
 * compares it with the caller's buffer, so sizes count converted units. A failed call leaves its
 * reason in the last error.
 */
#include "platform/SystemInfo.h"

#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstring>
#include <mutex>
#include <string>

#include "platform/Files.h"
#include "platform/LastError.h"

namespace plat {

namespace {

// While active is set, the system is not asked; fail then takes precedence over value.
struct Override {
    bool active = false;
    bool fail = false;
    std::string value;
};

std::mutex g_mu;
Override g_user, g_computer;

#ifdef _WIN32
bool realUserName(std::string &out) {
    wchar_t buf[257];
    DWORD n = 257;
    if (!::GetUserNameW(buf, &n) || n == 0) return false;
    out = utf16ToUtf8(reinterpret_cast<const char16_t *>(buf));
    return !out.empty();
}

bool realComputerName(std::string &out) {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(buf, &n) || n == 0) return false;
    out = utf16ToUtf8(reinterpret_cast<const char16_t *>(buf));
    return !out.empty();
}
#else
bool realUserName(std::string &out) {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    // The call returns 0 with a null res when the user has no entry, so both are tested. pw_name
    // points into buf and must be copied out before returning.
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name && *res->pw_name) {
        out = res->pw_name;
        return true;
    }
    const char *env = ::getenv("USER");
    if (env && *env) {
        out = env;
        return true;
    }
    return false;
}

bool realComputerName(std::string &out) {
    char buf[256];
    if (::gethostname(buf, sizeof buf) != 0) return false;
    // A truncated host name may come back without a terminator.
    buf[sizeof buf - 1] = 0;
    if (!*buf) return false;
    out = buf;
    return true;
}
#endif

// Reads the name from the override or the system; false with lastError set
// when there is none (or no size pointer).
bool readName(Override &ov, bool (*real)(std::string &), uint32_t *size, std::string &name) {
    bool ok;
    {
        std::lock_guard<std::mutex> g(g_mu);
        if (ov.active) {
            ok = !ov.fail;
            name = ov.value;
        } else {
            ok = real(name);
        }
    }
    // Checked before the lookup result, so a null size reports the invalid parameter even when no
    // name was found.
    if (!size) {
        setLastError(kErrorInvalidParameter);
        return false;
    }
    if (!ok) setLastError(kErrorFileNotFound);
    return ok;
}

}  // namespace

bool getUserNameA(char *buf, uint32_t *size) {
    std::string name;
    if (!readName(g_user, realUserName, size, name)) return false;
    name = utf8ToAnsi(name);
    uint32_t need = static_cast<uint32_t>(name.size() + 1);
    // A null buf works as a size query: for "bob", *size becomes 4.
    if (!buf || *size < need) {
        *size = need;
        setLastError(kErrorInsufficientBuffer);
        return false;
    }
    std::memcpy(buf, name.c_str(), need);
    *size = need;
    return true;
}

bool getComputerNameW(char16_t *buf, uint32_t *size) {
    std::string name;
    if (!readName(g_computer, realComputerName, size, name)) return false;
    std::u16string w = utf8ToUtf16(name);
    // For "PC" a buffer of 3 units is needed: failure reports 3, success reports 2.
    if (!buf || *size < w.size() + 1) {
        *size = static_cast<uint32_t>(w.size() + 1);
        setLastError(111 /* ERROR_BUFFER_OVERFLOW */);
        return false;
    }
    std::memcpy(buf, w.data(), w.size() * sizeof(char16_t));
    buf[w.size()] = 0;
    *size = static_cast<uint32_t>(w.size());
    return true;
}

void setUserNameForTest(const char *utf8OrNull, bool fail) {
    std::lock_guard<std::mutex> g(g_mu);
    // A null text with fail set still activates the override; only null without fail goes back to
    // the system.
    g_user.active = utf8OrNull != nullptr || fail;
    g_user.fail = fail;
    g_user.value = utf8OrNull ? utf8OrNull : "";
}

void setComputerNameForTest(const char *utf8OrNull, bool fail) {
    std::lock_guard<std::mutex> g(g_mu);
    g_computer.active = utf8OrNull != nullptr || fail;
    g_computer.fail = fail;
    g_computer.value = utf8OrNull ? utf8OrNull : "";
}

}  // namespace plat
