// Registry access by '/'-separated key paths, value reading as text, and
// text values written.
#pragma once

#include <cstdint>

#include "platform/Registry.h"

class StringBuffer;
class LogBase;

// Opens each non-empty piece of the path in turn (KEY_READ, the last piece
// 0x2001F unless readOnly); the key, or 0. The caller closes it.
plat::RegKey regOpenKeyPath(plat::RegKey root, const char *keyPath, bool readOnly, LogBase *log);
plat::RegKey regOpenLocalMachinePath(const char *keyPath, bool readOnly, LogBase *log);
plat::RegKey regOpenCurrentUserPath(const char *keyPath, bool readOnly, LogBase *log);
// Closes the key unless it is one of the predefined roots.
void regCloseKey(plat::RegKey key);
int32_t regOpenKeyExA(plat::RegKey parent, const char *subKey, uint32_t options, uint32_t sam,
                      plat::RegKey *result);
// Appends the value's text (DWORD as decimal, strings as stored, anything else
// as a hex dump) to out.
bool regQueryValueAsString(plat::RegKey key, const char *valueName, StringBuffer &out, LogBase &log);
bool regGetCurrentUserValue(const char *keyPath, const char *valueName, StringBuffer &out, LogBase *log);
// 0 on success, -1 when a name or text is missing or the write fails.
int32_t regSetStringValue(plat::RegKey key, const char *valueName, const char *text);
