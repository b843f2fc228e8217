/*
 * Provides a 32-bit millisecond clock and a sleep that share one switch: with the fake clock on,
 * readings come from a stored value and sleeping just advances it.
 */
#include "platform/Tick.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace plat {

namespace {
std::atomic<int64_t> g_offset{0};
std::atomic<bool> g_fake{false};
std::atomic<uint32_t> g_fakeValue{0};
}  // namespace

uint32_t tickCount() {
    if (g_fake.load(std::memory_order_acquire)) return g_fakeValue.load(std::memory_order_relaxed);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    // Unsigned addition lets negative offsets work: -1 adds 2^64 - 1, so the low 32 bits drop by
    // one.
    uint64_t v = static_cast<uint64_t>(ms) + static_cast<uint64_t>(g_offset.load(std::memory_order_relaxed));
    return static_cast<uint32_t>(v);
}

void setTickOffset(int64_t offsetMs) {
    g_offset.store(offsetMs, std::memory_order_relaxed);
}

void setFakeTick(uint32_t value) {
    // Stored before the release of g_fake, so a reader that sees the flag also sees this value.
    g_fakeValue.store(value, std::memory_order_relaxed);
    g_fake.store(true, std::memory_order_release);
}

void advanceFakeTick(uint32_t deltaMs) {
    g_fakeValue.fetch_add(deltaMs, std::memory_order_relaxed);
}

void clearFakeTick() {
    g_fake.store(false, std::memory_order_release);
}

void sleepMs(uint32_t ms) {
    if (g_fake.load(std::memory_order_acquire)) {
        advanceFakeTick(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace plat
