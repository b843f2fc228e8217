// Sets the process-wide ANSI code page for the life of one object and puts
// the previous page back, so that a test can run as on a host whose ANSI page
// is a single-byte page (or UTF-8) without changing the tests after it.
#pragma once

#include <cstdint>

#include "platform/CodePages.h"

namespace testsupport {

class AnsiPage {
public:
    explicit AnsiPage(uint32_t cp) : m_old(plat::ansiCodePage()) { plat::setAnsiCodePage(cp); }
    ~AnsiPage() { plat::setAnsiCodePage(m_old); }
    AnsiPage(const AnsiPage &) = delete;
    AnsiPage &operator=(const AnsiPage &) = delete;

private:
    uint32_t m_old;
};

}  // namespace testsupport
