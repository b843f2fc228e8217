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

// FormatMessageA for system messages (FORMAT_MESSAGE_FROM_SYSTEM, 0x1000): the
// text of messageId into buffer, NUL-terminated; the length written, 0 when
// the system has no text for the code or the buffer is missing. Other sources
// are not served here.
uint32_t formatMessageA(uint32_t flags, const void *source, uint32_t messageId, uint32_t languageId,
                        char *buffer, uint32_t size, void *arguments);

// Forgets the cached names so that the next call reads them again (tests).
void resetSystemNameCachesForTest();
