// The process-wide ANSI and OEM code pages. ANSI defaults to 65001 (UTF-8)
// so that no text is lost on this platform; OEM defaults to 437. Both are
// read on every call (never cached by callers) and can be changed, for
// example by tests that need single-byte ANSI behaviour (1252).
#pragma once

#include <cstdint>

namespace plat {

uint32_t ansiCodePage();
uint32_t oemCodePage();
void setAnsiCodePage(uint32_t codePage);
void setOemCodePage(uint32_t codePage);

}  // namespace plat
