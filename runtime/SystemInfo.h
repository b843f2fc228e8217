// The names of the user and the machine, the code pages, the millisecond tick
// and sleeping: small wrappers that every subsystem shares.
#pragma once

#include <cstdint>

class StringBuffer;

// Appends the user's logon name (ANSI); nothing when it cannot be read. The
// name is read once per process.
void getUserName(StringBuffer &out);
// Replaces out by the computer name in UTF-8, or "Win32" when it cannot be read.
// The name is read once per process.
void getComputerName(StringBuffer &out);
uint32_t getAnsiCodePage();
uint32_t getOemCodePage();
// Milliseconds since the system started, wrapping after about 49.7 days.
uint32_t getTickCount();
void sleepMs(uint32_t ms);

// Forgets the cached names so that the next call reads them again (tests).
void resetSystemNameCachesForTest();
