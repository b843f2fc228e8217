#include "platform/OleAutoBstr.h"

#ifdef _WIN32

#include "platform/ComSystem.h"

// The system's strings: a caller of the library's objects frees what they
// hand out, and hands in what they free, with the system's own calls.
BSTR SysAllocString(const OLECHAR *psz) {
    return plat::comsys::sysAllocString(psz);
}
BSTR SysAllocStringLen(const OLECHAR *pch, uint32_t cch) {
    return plat::comsys::sysAllocStringLen(pch, cch);
}
BSTR SysAllocStringByteLen(const char *psz, uint32_t bytes) {
    return plat::comsys::sysAllocStringByteLen(psz, bytes);
}
void SysFreeString(BSTR bstr) {
    plat::comsys::sysFreeString(bstr);
}
uint32_t SysStringByteLen(BSTR bstr) {
    return plat::comsys::sysStringByteLen(bstr);
}
uint32_t SysStringLen(BSTR bstr) {
    return plat::comsys::sysStringLen(bstr);
}

namespace plat {
int64_t liveBstrCount() {
    return 0;
}
}  // namespace plat

#else

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
std::atomic<int64_t> g_liveBstrs{0};

BSTR allocBytes(const void *data, uint32_t bytes) {
    // Prefix, data, and a NUL unit (plus one byte so that an odd length still ends on a whole NUL unit).
    size_t total = 4 + static_cast<size_t>(bytes) + 3;
    uint8_t *block = static_cast<uint8_t *>(std::malloc(total));
    if (!block) return nullptr;
    std::memcpy(block, &bytes, 4);
    if (data && bytes)
        std::memcpy(block + 4, data, bytes);
    else if (bytes)
        std::memset(block + 4, 0, bytes);
    std::memset(block + 4 + bytes, 0, 3);
    ++g_liveBstrs;
    return reinterpret_cast<BSTR>(block + 4);
}
}  // namespace

BSTR SysAllocString(const OLECHAR *psz) {
    if (!psz) return nullptr;
    uint32_t n = 0;
    while (psz[n]) ++n;
    return SysAllocStringLen(psz, n);
}

BSTR SysAllocStringLen(const OLECHAR *pch, uint32_t cch) {
    if (cch > 0x7FFFFFF0u / 2) return nullptr;
    return allocBytes(pch, cch * 2);
}

BSTR SysAllocStringByteLen(const char *psz, uint32_t bytes) {
    if (bytes > 0x7FFFFFF0u) return nullptr;
    return allocBytes(psz, bytes);
}

void SysFreeString(BSTR bstr) {
    if (!bstr) return;
    --g_liveBstrs;
    std::free(reinterpret_cast<uint8_t *>(bstr) - 4);
}

uint32_t SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<uint8_t *>(bstr) - 4, 4);
    return bytes;
}

uint32_t SysStringLen(BSTR bstr) {
    return SysStringByteLen(bstr) / 2;
}

namespace plat {
int64_t liveBstrCount() {
    return g_liveBstrs.load();
}
}  // namespace plat

#endif
