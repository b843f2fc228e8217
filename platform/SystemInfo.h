// Facts about the machine and the user: logon name and computer name with the
// Win32 call conventions. Tests can replace either (or make it fail).
#pragma once

#include <cstdint>

namespace plat {

// GetUserNameA: writes the name with its NUL into buf; *size is the buffer size
// in, the length with the NUL out. False (error 122 with the size needed) when
// it does not fit, false (error 2) when no name is known.
bool getUserNameA(char *buf, uint32_t *size);
// GetComputerNameW: UTF-16 name; *size in units, the length without NUL out.
bool getComputerNameW(char16_t *buf, uint32_t *size);

// Test seams: a non-null text replaces the real value, null restores it; a
// failing source makes the call fail.
void setUserNameForTest(const char *utf8OrNull, bool fail);
void setComputerNameForTest(const char *utf8OrNull, bool fail);

}  // namespace plat
