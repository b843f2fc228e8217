// Overwrites secret bytes with zeros in a way the compiler cannot drop as a
// dead store.
#pragma once

#include <cstddef>

class TlsWipe {
public:
    static void bytes(void *p, size_t n);
};
