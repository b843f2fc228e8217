// The system's version record, read when the object is built; operations use
// it to choose between the legacy (major version 4) and the current families
// of file functions.
#pragma once

#include <cstdint>

class WindowsVersion {
public:
    WindowsVersion();
    virtual ~WindowsVersion() {}
    bool isMajorVersion4() const { return majorVersion == 4; }

    uint32_t size;
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId;
    char servicePack[128];
};
