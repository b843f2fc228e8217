// Registry key paths and values over the platform stand-in, and the
// file-backed store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/StringBuffer.h"
#include "platform/CodePages.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "platform/Tick.h"
#include "runtime/Logger.h"
#include "runtime/Registry.h"
#include "runtime/SystemInfo.h"
#include "tests/support/Oracle.h"

namespace {

std::string logText(Logger &log) {
    StringBuffer sb;
    log.getLastErrorText(sb);
    return sb.getString();
}

plat::RegKey create(plat::RegKey root, const char *path) {
    plat::RegKey k = 0;
    EXPECT_EQ(plat::regCreateKeyExA(root, path, plat::kKeyAllAccess, &k), 0);
    return k;
}

void setValue(plat::RegKey k, const char *name, uint32_t type, const std::string &bytes) {
    EXPECT_EQ(plat::regSetValueExA(k, name, type, reinterpret_cast<const uint8_t *>(bytes.data()),
                                   static_cast<uint32_t>(bytes.size())),
              0);
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override { plat::registryResetForTest(); }
    void TearDown() override { plat::registryResetForTest(); }
};

}  // namespace

TEST_F(Registry, KeyPathsOpenEachPieceWithTheRightAccess) {
    plat::regCloseKey(create(plat::kHkeyCurrentUser, "Software\\Microsoft\\Windows"));
    std::vector<plat::RegOpenRecord> trace;
    plat::registrySetOpenTrace(&trace);
    plat::RegKey k = regOpenCurrentUserPath("Software/Microsoft//Windows", false, nullptr);
    ASSERT_NE(k, 0);
    regCloseKey(k);
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].subKey, "Software");
    EXPECT_EQ(trace[0].sam, 0x20019u);
    EXPECT_EQ(trace[1].subKey, "Microsoft");
    EXPECT_EQ(trace[1].sam, 0x20019u);
    EXPECT_EQ(trace[2].subKey, "Windows");
    EXPECT_EQ(trace[2].sam, 0x2001Fu);
    trace.clear();
    k = regOpenCurrentUserPath("Software/Microsoft//Windows/", false, nullptr);
    ASSERT_NE(k, 0);
    regCloseKey(k);
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[2].sam, 0x20019u);  // the empty piece after '/' is the last one
    trace.clear();
    k = regOpenCurrentUserPath("software/MICROSOFT/windows", true, nullptr);  // names ignore case
    EXPECT_NE(k, 0);
    EXPECT_EQ(trace[2].sam, 0x20019u);
    regCloseKey(k);
    plat::registrySetOpenTrace(nullptr);

    EXPECT_EQ(regOpenCurrentUserPath("/", false, nullptr), plat::kHkeyCurrentUser);
    regCloseKey(plat::kHkeyCurrentUser);  // a root is never closed
    EXPECT_NE(regOpenCurrentUserPath("Software", true, nullptr), 0);
    EXPECT_EQ(regOpenCurrentUserPath("Software/Missing/Windows", true, nullptr), 0);
    EXPECT_EQ(regOpenCurrentUserPath(nullptr, true, nullptr), 0);
    EXPECT_EQ(regOpenCurrentUserPath("", true, nullptr), 0);
    EXPECT_EQ(regOpenLocalMachinePath("Software", true, nullptr), 0);  // another root
}

TEST_F(Registry, ValuesAsText) {
    plat::RegKey k = create(plat::kHkeyCurrentUser, "Software\\Test");
    uint8_t port[4] = {0x90, 0x1F, 0, 0};  // 8080
    setValue(k, "ProxyPort", plat::kRegDword, std::string(reinterpret_cast<char *>(port), 4));
    setValue(k, "Bin", plat::kRegBinary, std::string("\x01\x02\x03", 3));
    setValue(k, "Empty", plat::kRegSz, std::string("\0", 1));
    setValue(k, "Zero", plat::kRegSz, "");
    setValue(k, "Server", plat::kRegSz, std::string("proxy:3128\0junk", 15));
    setValue(k, "Expand", plat::kRegExpandSz, std::string("%TEMP%\\x\0", 9));
    setValue(k, "NoNul", plat::kRegSz, "abc");
    setValue(k, "Short", plat::kRegDword, "\x01\x02");
    struct Case {
        const char *name;
        bool ok;
        const char *text;
    } cases[] = {{"ProxyPort", true, "8080"}, {"Bin", true, "0102 03"},       {"Empty", true, ""},
                 {"Zero", false, ""},         {"Server", true, "proxy:3128"}, {"Expand", true, "%TEMP%\\x"},
                 {"NoNul", true, "abc"},      {"Short", true, "0102 "}};
    for (const Case &c : cases) {
        Logger log;
        StringBuffer out;
        EXPECT_EQ(regQueryValueAsString(k, c.name, out, log), c.ok) << c.name;
        EXPECT_STREQ(out.getString(), c.text) << c.name;
    }
    Logger log;
    StringBuffer out;
    EXPECT_FALSE(regQueryValueAsString(k, "Missing", out, log));
    EXPECT_NE(logText(log).find("RegistryQueryError: "), std::string::npos);
    EXPECT_NE(logText(log).find("ValueName: Missing"), std::string::npos);
    plat::regCloseKey(k);
}

TEST_F(Registry, CurrentUserValueAndWrites) {
    plat::RegKey k = create(plat::kHkeyCurrentUser, "Software\\Velbrin");
    plat::regCloseKey(k);
    Logger log;
    StringBuffer out;
    EXPECT_FALSE(regGetCurrentUserValue("Software/Nothing", "x", out, &log));
    EXPECT_NE(logText(log).find("Failed to open CURRENT USER key\r\n  path: Software/Nothing"),
              std::string::npos);
    Logger log2;
    EXPECT_FALSE(regGetCurrentUserValue("Software/Velbrin", "x", out, &log2));
    EXPECT_NE(logText(log2).find("Failed to get key value\r\n  valueName: x"), std::string::npos);
    EXPECT_FALSE(regGetCurrentUserValue(nullptr, "x", out, nullptr));

    plat::RegKey ro = regOpenCurrentUserPath("Software/Velbrin", true, nullptr);
    EXPECT_EQ(regSetStringValue(ro, "Name", "value"), -1);  // opened for reading only
    regCloseKey(ro);
    plat::RegKey rw = regOpenCurrentUserPath("Software/Velbrin", false, nullptr);
    EXPECT_EQ(regSetStringValue(rw, "Name", "value"), 0);
    EXPECT_EQ(regSetStringValue(rw, nullptr, "value"), -1);
    EXPECT_EQ(regSetStringValue(rw, "Name2", nullptr), -1);
    regCloseKey(rw);
    EXPECT_TRUE(regGetCurrentUserValue("Software/Velbrin", "name", out, nullptr));
    EXPECT_STREQ(out.getString(), "value");
}

TEST_F(Registry, FileBackedStoreSurvivesReload) {
    std::string dir = testsupport::makeTempDir("registry");
    std::string file = dir + "/reg.txt";
    ASSERT_TRUE(plat::registryUseFile(file.c_str()));
    plat::RegKey k = create(plat::kHkeyClassesRoot, "CLSID\\{1234}\\InprocServer32");
    setValue(k, "", plat::kRegSz, std::string("C:\\lib\\x.dll\0", 13));
    setValue(k, "Odd\tname%\\", plat::kRegBinary, std::string("\x00\xff\n", 3));
    plat::regCloseKey(k);
    plat::registryResetForTest();
    EXPECT_EQ(regOpenKeyPath(plat::kHkeyClassesRoot, "CLSID/{1234}/InprocServer32", true, nullptr), 0);
    ASSERT_TRUE(plat::registryUseFile(file.c_str()));
    plat::RegKey back = regOpenKeyPath(plat::kHkeyClassesRoot, "CLSID/{1234}/InprocServer32", true, nullptr);
    ASSERT_NE(back, 0);
    Logger log;
    StringBuffer out;
    EXPECT_TRUE(regQueryValueAsString(back, "", out, log));
    EXPECT_STREQ(out.getString(), "C:\\lib\\x.dll");
    out.clear();
    EXPECT_TRUE(regQueryValueAsString(back, "odd\tNAME%\\", out, log));
    EXPECT_STREQ(out.getString(), "00FF 0A");
    regCloseKey(back);
    std::string name;
    EXPECT_EQ(plat::regEnumKeyA(plat::kHkeyClassesRoot, 0, name), 0);
    EXPECT_EQ(name, "CLSID");
    EXPECT_EQ(plat::regEnumKeyA(plat::kHkeyClassesRoot, 1, name),
              static_cast<int32_t>(plat::kErrorNoMoreItems));
    EXPECT_EQ(plat::regDeleteKeyA(plat::kHkeyClassesRoot, "CLSID"), 5);  // has subkeys
    EXPECT_EQ(plat::regDeleteKeyA(plat::kHkeyClassesRoot, "CLSID\\{1234}\\InprocServer32"), 0);
    plat::registryResetForTest();
    ASSERT_TRUE(plat::registryUseFile(file.c_str()));
    EXPECT_EQ(regOpenKeyPath(plat::kHkeyClassesRoot, "CLSID/{1234}/InprocServer32", true, nullptr), 0);
    EXPECT_NE(regOpenKeyPath(plat::kHkeyClassesRoot, "CLSID/{1234}", true, nullptr), 0);
}

TEST_F(Registry, QueryBufferProtocol) {
    plat::RegKey k = create(plat::kHkeyCurrentUser, "K");
    setValue(k, "v", plat::kRegSz, std::string("hello\0", 6));
    uint32_t type = 0, size = 0;
    EXPECT_EQ(plat::regQueryValueExA(k, "v", &type, nullptr, &size), 0);
    EXPECT_EQ(type, plat::kRegSz);
    EXPECT_EQ(size, 6u);
    uint8_t small[3];
    size = 3;
    EXPECT_EQ(plat::regQueryValueExA(k, "v", &type, small, &size),
              static_cast<int32_t>(plat::kErrorMoreData));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(plat::regQueryValueExA(0x7777, "v", &type, nullptr, &size), 6);
    plat::regCloseKey(k);
    EXPECT_EQ(plat::regQueryValueExA(k, "v", &type, nullptr, &size), 6);  // closed handle
}

TEST(SystemInfo, NamesCodePagesTicksAndMessages) {
    plat::setUserNameForTest("carol", false);
    plat::setComputerNameForTest("BOX", false);
    resetSystemNameCachesForTest();
    StringBuffer user;
    getUserName(user);
    getUserName(user);  // appends
    EXPECT_STREQ(user.getString(), "carolcarol");
    StringBuffer host;
    host.append("old");
    getComputerName(host);
    EXPECT_STREQ(host.getString(), "BOX");
    // Cached: a later change of the system is not seen.
    plat::setComputerNameForTest("OTHER", false);
    getComputerName(host);
    EXPECT_STREQ(host.getString(), "BOX");
    plat::setUserNameForTest(nullptr, true);
    resetSystemNameCachesForTest();
    StringBuffer none;
    getUserName(none);
    EXPECT_EQ(none.getSize(), 0u);
    plat::setUserNameForTest(nullptr, false);
    plat::setComputerNameForTest(nullptr, false);
    resetSystemNameCachesForTest();
    StringBuffer real;
    getComputerName(real);
    EXPECT_GT(real.getSize(), 0u);

    EXPECT_EQ(getAnsiCodePage(), plat::ansiCodePage());
    EXPECT_EQ(getOemCodePage(), 437u);
    plat::setFakeTick(0xFFFFFFF0u);
    EXPECT_EQ(getTickCount(), 0xFFFFFFF0u);
    sleepMs(32);  // a fake clock advances instead of sleeping
    EXPECT_EQ(getTickCount(), 0x10u);
    plat::clearFakeTick();

    char buf[256];
    EXPECT_GT(formatMessageA(0x1000, nullptr, 2, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(formatMessageA(0, nullptr, 2, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(formatMessageA(0x1000, nullptr, 2, 0, nullptr, 0, nullptr), 0u);
}
