/*
 * Opens registry keys by walking a '/'-separated path one key at a time, then reads values as text
 * or writes strings. The walk holds one open key at a time, closing each parent once the open of
 * its child has been tried, and the caller closes the key it gets back. Predefined roots pass
 * through the closing function untouched, so the walk needs no special case for its first step.
 */
#include "runtime/Registry.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/StringBuffer.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"

namespace {
// Access mask for the last piece of a path opened for writing; the keys before it are opened with
// plat::kKeyRead.
const uint32_t kKeyWriteLast = 0x2001F;
}

plat::RegKey regOpenKeyPath(plat::RegKey root, const char *keyPath, bool readOnly, LogBase *) {
    if (!keyPath || !*keyPath) return 0;
    // Every piece counts, the empty one after a trailing '/' included, so
    // that it (not the named key before it) is the "last" piece.
    std::vector<std::string> pieces(1);
    for (const char *p = keyPath; *p; ++p) {
        if (*p == '/')
            pieces.emplace_back();
        else
            pieces.back() += *p;
    }
    plat::RegKey cur = root;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Empty pieces from doubled, leading or trailing slashes open nothing. With "A/B/" the
        // last piece is the empty one, so A and B are both opened for reading even when readOnly
        // is false.
        if (pieces[i].empty()) continue;
        bool last = i + 1 == pieces.size();
        uint32_t sam = (last && !readOnly) ? kKeyWriteLast : plat::kKeyRead;
        plat::RegKey next = 0;
        int32_t rc = plat::regOpenKeyExA(cur, pieces[i].c_str(), 0, sam, &next);
        // The parent is closed whether or not the child opened, so the failure return below leaks
        // nothing. This includes a root that is not predefined: it is used up by the first step.
        regCloseKey(cur);
        if (rc != 0) return 0;
        cur = next;
    }
    return cur;
}

plat::RegKey regOpenLocalMachinePath(const char *keyPath, bool readOnly, LogBase *log) {
    return regOpenKeyPath(plat::kHkeyLocalMachine, keyPath, readOnly, log);
}

plat::RegKey regOpenCurrentUserPath(const char *keyPath, bool readOnly, LogBase *log) {
    return regOpenKeyPath(plat::kHkeyCurrentUser, keyPath, readOnly, log);
}

void regCloseKey(plat::RegKey key) {
    if (key && !plat::isPredefinedRegKey(key)) plat::regCloseKey(key);
}

int32_t regOpenKeyExA(plat::RegKey parent, const char *subKey, uint32_t options, uint32_t sam,
                      plat::RegKey *result) {
    return plat::regOpenKeyExA(parent, subKey, options, sam, result);
}

namespace {
void logQueryError(LogBase &log, const char *tag, int32_t rc, const char *name) {
    StringBuffer text;
    text.appendWindowsErrorText(static_cast<uint32_t>(rc));
    log.logData(tag, text.getString());
    log.logData("ValueName", name ? name : "");
}
}  // namespace

bool regQueryValueAsString(plat::RegKey key, const char *valueName, StringBuffer &out, LogBase &log) {
    uint32_t type = 0, size = 0;
    // The first call has no buffer and only asks for the size; the second fetches the data and may
    // change size again.
    int32_t rc = plat::regQueryValueExA(key, valueName, &type, nullptr, &size);
    if (rc != 0) {
        logQueryError(log, "RegistryQueryError", rc, valueName);
        return false;
    }
    // A value without data counts as a failure, but is not logged here.
    if (size == 0) return false;
    std::vector<uint8_t> buf;
    buf.resize(size);
    rc = plat::regQueryValueExA(key, valueName, &type, buf.data(), &size);
    if (rc != 0) {
        logQueryError(log, "RegistryQueryError2", rc, valueName);
        return false;
    }
    if (type == plat::kRegDword && size == 4) {
        // The bytes are stored low byte first: 2A 01 00 00 gives 0x12A, appended as 298.
        uint32_t v = static_cast<uint32_t>(buf[0]) | (static_cast<uint32_t>(buf[1]) << 8) |
                     (static_cast<uint32_t>(buf[2]) << 16) | (static_cast<uint32_t>(buf[3]) << 24);
        out.appendUint(v);
    } else if (type == plat::kRegSz || type == plat::kRegExpandSz) {
        // Up to the first NUL, never beyond the stored size.
        const void *nul = std::memchr(buf.data(), 0, size);
        uint32_t n = nul ? static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - buf.data()) : size;
        out.appendN(buf.data(), n);
    } else {
        out.appendHexDump(buf.data(), size);
    }
    return true;
}

bool regGetCurrentUserValue(const char *keyPath, const char *valueName, StringBuffer &out, LogBase *logIn) {
    if (!keyPath || !valueName) return false;
    LogNull nullLog;
    LogBase &log = logIn ? *logIn : nullLog;
    plat::RegKey key = regOpenCurrentUserPath(keyPath, true, &log);
    if (!key) {
        log.logError("Failed to open CURRENT USER key");
        log.logData("path", keyPath);
        return false;
    }
    bool ok = regQueryValueAsString(key, valueName, out, log);
    if (!ok) {
        log.logError("Failed to get key value");
        log.logData("valueName", valueName);
    }
    // Reached after a failed read too, so the key is closed on both paths.
    regCloseKey(key);
    return ok;
}

int32_t regSetStringValue(plat::RegKey key, const char *valueName, const char *text) {
    if (!valueName || !text) return -1;
    // The stored size includes the terminating NUL: "abc" is written as 4 bytes.
    uint32_t n = static_cast<uint32_t>(std::strlen(text)) + 1;
    return plat::regSetValueExA(key, valueName, plat::kRegSz, reinterpret_cast<const uint8_t *>(text), n) == 0
               ? 0
               : -1;
}
