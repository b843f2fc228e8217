// The registry facility: keys and typed values under the four predefined
// roots. The Windows build calls the system's registry (RegistryWin32.cpp);
// the Linux build answers with the stand-in in winstub/Registry.cpp, described
// here:
// roots, with the Win32 calls, numbers and error codes (0 success, 2 not found,
// 5 access denied, 6 invalid handle, 234 more data). The store is empty and in
// memory by default; registryUseFile names a file that it is loaded from and
// saved to after every change (the setting can also come from the environment
// variable VELBRIN_REGISTRY_FILE, read on first use). Key and value names
// compare without regard to ASCII case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

using RegKey = intptr_t;
// The predefined roots as sign-extended handle values.
const RegKey kHkeyClassesRoot = static_cast<RegKey>(static_cast<int32_t>(0x80000000u));
const RegKey kHkeyCurrentUser = static_cast<RegKey>(static_cast<int32_t>(0x80000001u));
const RegKey kHkeyLocalMachine = static_cast<RegKey>(static_cast<int32_t>(0x80000002u));
const RegKey kHkeyUsers = static_cast<RegKey>(static_cast<int32_t>(0x80000003u));

enum : uint32_t {
    kKeyQueryValue = 0x1,
    kKeySetValue = 0x2,
    kKeyCreateSubKey = 0x4,
    kKeyEnumerateSubKeys = 0x8,
    kKeyNotify = 0x10,
    kKeyRead = 0x20019,
    kKeyWrite = 0x20006,
    kKeyAllAccess = 0xF003F,
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegMultiSz = 7,
    kRegQword = 11,
    kErrorMoreData = 234,
    kErrorNoMoreItems = 259,
};

bool isPredefinedRegKey(RegKey key);

int32_t regOpenKeyExA(RegKey parent, const char *subKey, uint32_t options, uint32_t sam, RegKey *result);
// Opens the key, creating it and any missing parents.
int32_t regCreateKeyExA(RegKey parent, const char *subKey, uint32_t sam, RegKey *result);
int32_t regCloseKey(RegKey key);
// With data null, reports the type and the size needed.
int32_t regQueryValueExA(RegKey key, const char *name, uint32_t *type, uint8_t *data, uint32_t *size);
int32_t regSetValueExA(RegKey key, const char *name, uint32_t type, const uint8_t *data, uint32_t size);
int32_t regDeleteValueA(RegKey key, const char *name);
// Deletes a key that has no subkeys.
int32_t regDeleteKeyA(RegKey parent, const char *subKey);
// Name of the index-th subkey (in name order).
int32_t regEnumKeyA(RegKey key, uint32_t index, std::string &name);

// The stand-in's settings and seams. On Windows the registry is the system's:
// no file can be named (false), nothing is emptied, and the open trace works.
//
// Backing file of the store ("" or null: memory only). The current content is
// replaced by the file's (an empty store when the file does not exist yet).
bool registryUseFile(const char *path);
// Empties the store and forgets the backing file (tests).
void registryResetForTest();

// Test seam: while set, every key opened through regOpenKeyExA is recorded with
// the access asked for.
struct RegOpenRecord {
    std::string subKey;
    uint32_t sam;
};
void registrySetOpenTrace(std::vector<RegOpenRecord> *trace);

}  // namespace plat
