#include "platform/ComRegistryKeys.h"

#ifdef _WIN32

#include "platform/ComSystem.h"

namespace plat {

int32_t comRegSetString(const std::string &path, const char *name, const char *value) {
    return comsys::classesRootSetString(path, name && *name ? name : nullptr, value);
}

int32_t comRegDeleteTree(const std::string &path) {
    return comsys::classesRootDeleteTree(path);
}

bool comRegKeyExists(const std::string &path) {
    return comsys::classesRootKeyExists(path);
}

int32_t comRegDeleteLeafKey(const std::string &path) {
    return comsys::classesRootDeleteLeafKey(path);
}

int32_t comRegDeleteValue(const std::string &path, const char *name) {
    return comsys::classesRootDeleteValue(path, name);
}

}  // namespace plat

#else

#include <cstring>
#include <vector>

#include "platform/Registry.h"

namespace plat {

int32_t comRegSetString(const std::string &path, const char *name, const char *value) {
    RegKey key = 0;
    int32_t err = regCreateKeyExA(kHkeyClassesRoot, path.c_str(), kKeyWrite, &key);
    if (err != 0) return err;
    if (value) {
        err = regSetValueExA(key, name ? name : "", kRegSz, reinterpret_cast<const uint8_t *>(value),
                             static_cast<uint32_t>(std::strlen(value) + 1));
    }
    regCloseKey(key);
    return err;
}

int32_t comRegDeleteTree(const std::string &path) {
    RegKey key = 0;
    if (regOpenKeyExA(kHkeyClassesRoot, path.c_str(), 0, kKeyAllAccess, &key) != 0) return 0;
    std::vector<std::string> children;
    std::string name;
    for (uint32_t i = 0; regEnumKeyA(key, i, name) == 0; ++i) children.push_back(name);
    regCloseKey(key);
    for (auto &c : children) {
        int32_t err = comRegDeleteTree(path + "\\" + c);
        if (err != 0) return err;
    }
    int32_t err = regDeleteKeyA(kHkeyClassesRoot, path.c_str());
    return err == 2 ? 0 : err;
}

bool comRegKeyExists(const std::string &path) {
    RegKey key = 0;
    if (regOpenKeyExA(kHkeyClassesRoot, path.c_str(), 0, kKeyRead, &key) != 0) return false;
    regCloseKey(key);
    return true;
}

int32_t comRegDeleteLeafKey(const std::string &path) {
    RegKey key = 0;
    if (regOpenKeyExA(kHkeyClassesRoot, path.c_str(), 0, kKeyRead, &key) != 0) return 0;
    std::string child;
    bool hasSubkeys = regEnumKeyA(key, 0, child) == 0;
    regCloseKey(key);
    if (hasSubkeys) return 0;
    int32_t err = regDeleteKeyA(kHkeyClassesRoot, path.c_str());
    return err == 2 ? 0 : err;
}

int32_t comRegDeleteValue(const std::string &path, const char *name) {
    RegKey key = 0;
    if (regOpenKeyExA(kHkeyClassesRoot, path.c_str(), 0, kKeyAllAccess, &key) != 0) return 0;
    int32_t err = regDeleteValueA(key, name ? name : "");
    regCloseKey(key);
    return err == 2 ? 0 : err;
}

}  // namespace plat

#endif
