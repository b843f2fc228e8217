#include "platform/OsRandom.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
// RtlGenRandom, exported by advapi32 as SystemFunction036.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);
#else
#include <sys/random.h>
#endif

namespace plat {

namespace {

std::atomic<OsRandomSource> g_source{nullptr};

bool systemSource(void *buf, size_t n, int *systemError) {
    uint8_t *p = static_cast<uint8_t *>(buf);
#ifdef _WIN32
    while (n > 0) {
        ULONG chunk = n > 0x10000000u ? 0x10000000u : static_cast<ULONG>(n);
        if (!SystemFunction036(p, chunk)) {
            if (systemError) *systemError = static_cast<int>(GetLastError());
            return false;
        }
        p += chunk;
        n -= chunk;
    }
#else
    // getrandom hands out at most 32 MiB per call and may return fewer bytes when a signal arrives.
    while (n > 0) {
        size_t chunk = n > (1u << 24) ? (1u << 24) : n;
        ssize_t got = getrandom(p, chunk, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (systemError) *systemError = errno;
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
#endif
    return true;
}

}  // namespace

bool osRandom(void *buf, size_t n, int *systemError) {
    if (systemError) *systemError = 0;
    if (n == 0) return true;
    if (buf == nullptr) return false;
    OsRandomSource source = g_source.load(std::memory_order_acquire);
    return source ? source(buf, n, systemError) : systemSource(buf, n, systemError);
}

OsRandomSource setOsRandomSource(OsRandomSource source) {
    return g_source.exchange(source, std::memory_order_acq_rel);
}

}  // namespace plat
