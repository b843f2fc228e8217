// The Windows build's registry is the system's: values written by the
// system's own reg.exe are what the library reads, and what the library
// writes reg.exe reads back. (On Linux the stand-in's own tests cover the
// same calls: tests/runtime/RegistryTest.cpp.)
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/StringBuffer.h"
#include "platform/Registry.h"
#include "runtime/Logger.h"
#include "runtime/Registry.h"

namespace {

const char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

int runReg(const std::string &args) {
    std::string cmd = "reg.exe " + args + " >NUL 2>&1";
    return std::system(cmd.c_str());
}

std::string regQueryOutput(const std::string &args) {
    std::string cmd = "reg.exe query " + args + " 2>&1";
    std::string out;
    FILE *p = _popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    _pclose(p);
    return out;
}

std::string currentUserValue(const char *path, const char *name, bool *ok) {
    StringBuffer out;
    Logger log;
    *ok = regGetCurrentUserValue(path, name, out, &log);
    return out.getString();
}

}  // namespace

TEST(RegistryWin32, ProxySettingsWrittenByRegAreRead) {
    const std::string key = std::string("\"HKCU\\") + kInternetSettings + "\"";
    ASSERT_EQ(runReg("add " + key + " /v ProxyEnable /t REG_DWORD /d 1 /f"), 0);
    ASSERT_EQ(runReg("add " + key + " /v ProxyServer /t REG_SZ /d \"127.0.0.1:3128\" /f"), 0);
    ASSERT_EQ(runReg("add " + key + " /v ProxyOverride /t REG_SZ /d \"<local>;*.example\" /f"), 0);

    const char *path = "Software/Microsoft/Windows/CurrentVersion/Internet Settings";
    bool ok = false;
    EXPECT_EQ(currentUserValue(path, "ProxyEnable", &ok), "1");
    EXPECT_TRUE(ok);
    EXPECT_EQ(currentUserValue(path, "ProxyServer", &ok), "127.0.0.1:3128");
    EXPECT_TRUE(ok);
    EXPECT_EQ(currentUserValue(path, "ProxyOverride", &ok), "<local>;*.example");
    EXPECT_TRUE(ok);

    // A changed setting is seen on the next read, and a removed one is gone.
    ASSERT_EQ(runReg("add " + key + " /v ProxyEnable /t REG_DWORD /d 0 /f"), 0);
    EXPECT_EQ(currentUserValue(path, "ProxyEnable", &ok), "0");
    ASSERT_EQ(runReg("delete " + key + " /v ProxyServer /f"), 0);
    EXPECT_EQ(currentUserValue(path, "ProxyServer", &ok), "");
    EXPECT_FALSE(ok);
}

TEST(RegistryWin32, WritesReachTheSystemRegistry) {
    plat::RegKey k = 0;
    ASSERT_EQ(plat::regCreateKeyExA(plat::kHkeyCurrentUser, "Software\\VelbrinWin32Test\\Sub", plat::kKeyAllAccess,
                                    &k),
              0);
    EXPECT_EQ(regSetStringValue(k, "Greeting", "written by the library"), 0);
    plat::regCloseKey(k);
    std::string shown = regQueryOutput("\"HKCU\\Software\\VelbrinWin32Test\\Sub\" /v Greeting");
    EXPECT_NE(shown.find("written by the library"), std::string::npos) << shown;

    // Enumeration and the delete rules are the system's: a key with subkeys
    // stays, an empty one goes.
    std::string name;
    plat::RegKey parent = 0;
    ASSERT_EQ(plat::regOpenKeyExA(plat::kHkeyCurrentUser, "Software\\VelbrinWin32Test", 0, plat::kKeyRead, &parent),
              0);
    EXPECT_EQ(plat::regEnumKeyA(parent, 0, name), 0);
    EXPECT_EQ(name, "Sub");
    EXPECT_EQ(plat::regEnumKeyA(parent, 1, name), static_cast<int32_t>(plat::kErrorNoMoreItems));
    plat::regCloseKey(parent);
    EXPECT_NE(plat::regDeleteKeyA(plat::kHkeyCurrentUser, "Software\\VelbrinWin32Test"), 0);
    EXPECT_EQ(plat::regDeleteKeyA(plat::kHkeyCurrentUser, "Software\\VelbrinWin32Test\\Sub"), 0);
    EXPECT_EQ(plat::regDeleteKeyA(plat::kHkeyCurrentUser, "Software\\VelbrinWin32Test"), 0);
    EXPECT_NE(runReg("query \"HKCU\\Software\\VelbrinWin32Test\""), 0);
}

#endif  // _WIN32
