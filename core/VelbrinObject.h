// The common base of every object that an owning container holds or that is
// deleted through a base pointer. Each object gets a serial number from one
// process-wide counter that starts at 100.
#pragma once

#include <cstdint>

class VelbrinObject {
public:
    VelbrinObject();
    virtual ~VelbrinObject();

    // The counter's value when this object was built.
    uint64_t getSerial() const { return m_serial; }

    // The serial the next object will get (for tests and diagnostics).
    static uint64_t peekNextSerial();

private:
    uint64_t m_serial;
};
