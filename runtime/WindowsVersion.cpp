/*
 * Fills the record from constants, except for the major version, which the platform supplies; size
 * 148 is five 4-byte fields plus the 128 bytes of servicePack.
 */
#include "runtime/WindowsVersion.h"

#include <cstring>

#include "platform/Files.h"

WindowsVersion::WindowsVersion()
    : size(148), majorVersion(plat::osMajorVersion()), minorVersion(0), buildNumber(0), platformId(2) {
    std::memset(servicePack, 0, sizeof servicePack);
}
