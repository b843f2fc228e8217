// The registrar's reading of registry scripts and what it writes and removes
// in each mode, and the module's registration through its REGISTRY resources,
// which must write what the class table of earlier versions wrote.
#include <gtest/gtest.h>

#include "com/ComRegistrar.h"
#include "platform/ComRegistryKeys.h"
#include "platform/ComRuntime.h"
#include "tests/com/ComTestHost.h"

using namespace comtest;

namespace {
const HRESULT kInvalidData = static_cast<HRESULT>(0x8007000Du);

std::string registered(const char *script, const char *module = "C:\\lib\\x.dll") {
    plat::registryResetForTest();
    EXPECT_EQ(ComRegistrar::runScript(script, module, true), S_OK) << script;
    return dumpClassesRoot();
}
}  // namespace

TEST(ComRegistrar, ScriptsWriteTheirKeysAndValues) {
    struct Case {
        const char *script;
        const char *dump;
    } cases[] = {
        {"HKCR { A = s 'x' }", "A\nA [] = x\n"},
        {"HKEY_CLASSES_ROOT\n{\n\tA\n\t{\n\t\tB = s ''\n\t}\n}\n", "A\nA\\B\nA\\B [] = \n"},
        // Quoted names, a doubled quote, the module path and a percent sign.
        {"HKCR { 'Two words' = s 'it''s %MODULE%, 5 %%' }",
         "Two words\nTwo words [] = it's C:\\lib\\x.dll, 5 %\n"},
        // Named values, a bare class id and a key after a block.
        {"HKCR { NoRemove CLSID { ForceRemove {F8-9A} = s 'd' { S = s '%MODULE%' { val ThreadingModel = s "
         "'Apartment' } } } Z }",
         "CLSID\nCLSID\\{F8-9A}\nCLSID\\{F8-9A} [] = d\nCLSID\\{F8-9A}\\S\nCLSID\\{F8-9A}\\S [] = "
         "C:\\lib\\x.dll\n"
         "CLSID\\{F8-9A}\\S [ThreadingModel] = Apartment\nZ\n"},
        // Two roots in one script.
        {"HKCR { A } HKCR { B }", "A\nB\n"},
    };
    for (auto &c : cases) EXPECT_EQ(registered(c.script), c.dump) << c.script;
}

TEST(ComRegistrar, MalformedScriptsWriteNothing) {
    const char *bad[] = {
        "HKCR { A = s 'x' ",           // no closing brace
        "HKCR { A = s 'x }",           // unterminated text
        "HKCU { A }",                  // another root
        "HKCR { A = d '1' }",          // a type other than string
        "HKCR { A = s x }",            // a value that is not quoted
        "HKCR { A = s '%OTHER%' }",    // an unknown replacement
        "HKCR { A { val = s 'x' } }",  // a value without a name
        "HKCR { 'A\\B' }",             // a name that would be two keys
        "HKCR { '%MODULE%' }",         // the same through the module path
        "HKCR { ForceRemove }",        // a mode without a key
        "HKCR { = }",
        "A { }",
    };
    for (const char *s : bad) {
        plat::registryResetForTest();
        plat::comRegSetString("Keep", nullptr, "k");
        EXPECT_EQ(ComRegistrar::runScript(s, "C:\\lib\\x.dll", true), kInvalidData) << s;
        EXPECT_EQ(ComRegistrar::runScript(s, "C:\\lib\\x.dll", false), kInvalidData) << s;
        EXPECT_EQ(dumpClassesRoot(), "Keep\nKeep [] = k\n") << s;
    }
}

TEST(ComRegistrar, RemovalFollowsTheKeysModes) {
    const char *script =
        "HKCR {\n"
        "  Plain = s 'p' { Sub = s 's' }\n"
        "  Shared = s 'x' { Mine }\n"
        "  NoRemove Root { ForceRemove Force = s 'f' { Deep { Deeper } } Leaf { val V = s '1' } }\n"
        "  NoRemove Kept { val ThreadingModel = s 'n' }\n"
        "}\n";
    plat::registryResetForTest();
    // Keys and values the script does not name.
    plat::comRegSetString("Shared\\Theirs", nullptr, "t");
    plat::comRegSetString("Root\\Force\\Stale", nullptr, "old");
    plat::comRegSetString("Kept", "Version", "o");
    ASSERT_EQ(ComRegistrar::runScript(script, "m.dll", true), S_OK);
    const std::string once = dumpClassesRoot();
    // ForceRemove drops what was below the key before writing it.
    EXPECT_EQ(once.find("Stale"), std::string::npos);
    EXPECT_NE(once.find("Root\\Force\\Deep\\Deeper\n"), std::string::npos);
    ASSERT_EQ(ComRegistrar::runScript(script, "m.dll", true), S_OK);
    EXPECT_EQ(dumpClassesRoot(), once);

    ASSERT_EQ(ComRegistrar::runScript(script, "m.dll", false), S_OK);
    // A plain key with subkeys of others stays with them; NoRemove keys stay,
    // without the values the script named.
    EXPECT_EQ(
        dumpClassesRoot(),
        "Kept\nKept [Version] = o\nRoot\nShared\nShared [] = x\nShared\\Theirs\nShared\\Theirs [] = t\n");
    // Removing what is gone already is no error.
    EXPECT_EQ(ComRegistrar::runScript(script, "m.dll", false), S_OK);
}

namespace {
// The dump without the type library's and interfaces' keys.
std::string classKeys(const std::string &dump) {
    std::string out;
    size_t at = 0;
    while (at < dump.size()) {
        size_t end = dump.find('\n', at);
        const std::string line = dump.substr(at, end - at);
        if (line.rfind("TypeLib", 0) != 0 && line.rfind("Interface", 0) != 0) out += line + "\n";
        at = end + 1;
    }
    return out;
}
}  // namespace

TEST(ComRegistrar, TheModulesScriptsWriteWhatItsClassTableWrote) {
    // The class table that wrote the module's registration before it ran
    // registry scripts: its keys are the scripts' expected content.
    const ComRegistrar::ClassScript table[] = {
        {&CLSID_VelbrinImap,
         "Velbrin Imap",
         {"VelbrinImap.VelbrinImap.1", "VelbrinImap.VelbrinImap", "Velbrin.Imap.1", "Velbrin.Imap"},
         true,
         true,
         216},
        {&CLSID_mailboxes,
         "Mailboxes Class",
         {"VelbrinImap.Mailboxes.1", "VelbrinImap.Mailboxes", "Velbrin.Mailboxes.1", "Velbrin.Mailboxes"},
         false,
         false,
         0},
        {&CLSID_messageSet,
         "MessageSet Class",
         {"VelbrinImap.MessageSet.1", "VelbrinImap.MessageSet", "Velbrin.MessageSet.1", "Velbrin.MessageSet"},
         true,
         true,
         215},
    };
    plat::registryResetForTest();
    for (auto &t : table)
        ASSERT_EQ(ComRegistrar::registerClass(t, "velbrinimap.dll", LIBID_VELBRINIMAPLib), S_OK);
    const std::string expected = dumpClassesRoot();

    setUpRegistry(false);
    EXPECT_EQ(classKeys(dumpClassesRoot()), expected);
    // The scripts are the module's resources, announced under its path.
    std::string script;
    for (int id : {101, 102, 103}) {
        EXPECT_TRUE(plat::comModuleResource(nullptr, "velbrinimap.dll", "REGISTRY", id, script)) << id;
        EXPECT_EQ(script.rfind("HKCR", 0), 0u) << id;
    }
    EXPECT_FALSE(plat::comModuleResource(nullptr, "velbrinimap.dll", "REGISTRY", 104, script));
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(dumpClassesRoot(), "CLSID\nInterface\nTypeLib\n");
}

TEST(ComRegistrar, ProcessAttachKeepsTheInstanceAndQuietsThreadNotifications) {
    int fakeImage = 0;
    void *instance = &fakeImage;
    EXPECT_FALSE(plat::comThreadCallsDisabled(instance));
    EXPECT_EQ(DllMain(instance, DLL_PROCESS_ATTACH, nullptr), 1);
    EXPECT_EQ(velbrinImapModule().instance(), instance);
    EXPECT_TRUE(plat::comThreadCallsDisabled(instance));
    // The other tests' host attaches without an instance.
    setUpRegistry(false);
    EXPECT_EQ(velbrinImapModule().instance(), nullptr);
}
