/*
 * Wraps platform calls for names, code pages, ticks, sleeping and system error text. The user and
 * computer names are read on first use into static buffers, each with a flag that is set once its
 * buffer is complete. Later calls see the flag and append from the buffer without taking the
 * mutex.
 */
#include "runtime/SystemInfo.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/StringBuffer.h"
#include "core/XString.h"
#include "platform/CodePages.h"
#include "platform/LastError.h"
#include "platform/SystemInfo.h"
#include "platform/Tick.h"

namespace {

// The caches are filled once; the mutex only keeps two first callers from
// writing the buffer at the same moment.
std::mutex g_nameMu;
// The release store of this flag pairs with the acquire load in getUserName: a thread that sees
// true also sees the finished name.
std::atomic<bool> g_userFilled{false};
char g_userName[400];
std::atomic<bool> g_computerFilled{false};
char16_t g_computerName[256];
// The UTF-8 form, made once with the cache, since every method frame logs it
// (255 UTF-16 units take at most 765 bytes).
char g_computerUtf8[768];

}  // namespace

void getUserName(StringBuffer &out) {
    if (!g_userFilled.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(g_nameMu);
        // Checked again under the lock, as another thread may have filled the buffer while this
        // one waited.
        if (!g_userFilled.load(std::memory_order_relaxed)) {
            uint32_t size = sizeof g_userName;
            // A failed read is cached as an empty name and not tried again.
            if (!plat::getUserNameA(g_userName, &size)) g_userName[0] = 0;
            g_userName[sizeof g_userName - 1] = 0;
            g_userFilled.store(true, std::memory_order_release);
        }
    }
    out.append(g_userName);
}

void getComputerName(StringBuffer &out) {
    out.clearAndFree();
    if (!g_computerFilled.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(g_nameMu);
        if (!g_computerFilled.load(std::memory_order_relaxed)) {
            std::memset(g_computerName, 0, sizeof g_computerName);
            uint32_t size = 256;
            if (!plat::getComputerNameW(g_computerName, &size)) {
                static const char16_t kFallback[] = u"Win32";
                // sizeof counts bytes and includes the terminating NUL.
                std::memcpy(g_computerName, kFallback, sizeof kFallback);
            }
            g_computerName[255] = 0;
            XString x;
            x.setFromUtf16(g_computerName);
            std::strncpy(g_computerUtf8, x.getUtf8(), sizeof g_computerUtf8 - 1);
            // strncpy writes no NUL when the source fills the whole length.
            g_computerUtf8[sizeof g_computerUtf8 - 1] = 0;
            g_computerFilled.store(true, std::memory_order_release);
        }
    }
    out.append(g_computerUtf8);
}

uint32_t getAnsiCodePage() {
    return plat::ansiCodePage();
}
uint32_t getOemCodePage() {
    return plat::oemCodePage();
}
uint32_t getTickCount() {
    return plat::tickCount();
}
void sleepMs(uint32_t ms) {
    plat::sleepMs(ms);
}

uint32_t formatMessageA(uint32_t flags, const void *, uint32_t messageId, uint32_t, char *buffer,
                        uint32_t size, void *) {
    const uint32_t kFromSystem = 0x1000;
    // The source, language and argument parameters are ignored.
    if (!(flags & kFromSystem) || !buffer || size == 0) return 0;
    if (!plat::systemErrorText(messageId, buffer, size)) return 0;
    return static_cast<uint32_t>(std::strlen(buffer));
}

void resetSystemNameCachesForTest() {
    // Call this while no other thread asks for a name, since readers use the buffers outside the
    // lock.
    std::lock_guard<std::mutex> g(g_nameMu);
    g_userFilled.store(false);
    g_computerFilled.store(false);
}
