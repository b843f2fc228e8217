// The keys of HKEY_CLASSES_ROOT that server registration writes: string values
// set with their keys made as needed, trees removed, keys looked for. Paths and
// values are UTF-8. On Windows the system's registry, elsewhere the registry
// stand-in.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// Sets the default (name null or "") or a named string value of the key,
// creating it; with value null only the key is made. 0 or a Win32 error code.
int32_t comRegSetString(const std::string &path, const char *name, const char *value);
// Deletes the key and everything below it; an absent key is not an error.
int32_t comRegDeleteTree(const std::string &path);
bool comRegKeyExists(const std::string &path);
// Deletes the key when it has no subkeys; a key with subkeys stays, and an
// absent key is not an error (0 in both cases).
int32_t comRegDeleteLeafKey(const std::string &path);
// Deletes the default (name null or "") or a named value; an absent value or
// key is not an error.
int32_t comRegDeleteValue(const std::string &path, const char *name);

}  // namespace plat
