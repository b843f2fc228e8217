// Automation strings (BSTR): UTF-16 code units after a 4-byte byte-length
// prefix, followed by one NUL unit; the pointer designates the first unit. A
// null BSTR is the empty string. A live count lets tests check that every
// string handed out was freed (the system keeps no such count: 0 on Windows).
#pragma once

#include <cstdint>

#include "platform/ComBase.h"

BSTR SysAllocString(const OLECHAR *psz);
BSTR SysAllocStringLen(const OLECHAR *pch, uint32_t cch);
// `bytes` bytes of data (an odd count keeps its last byte; a NUL unit follows).
BSTR SysAllocStringByteLen(const char *psz, uint32_t bytes);
void SysFreeString(BSTR bstr);
uint32_t SysStringLen(BSTR bstr);
uint32_t SysStringByteLen(BSTR bstr);

namespace plat {
// Number of BSTRs allocated and not yet freed, process-wide.
int64_t liveBstrCount();
}  // namespace plat
