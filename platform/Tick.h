// The millisecond tick count (the uptime clock that wraps every 49.7 days)
// and sleeping. Tests replace the clock through the seam below so that they
// can reach the wrap or step time without waiting.
#pragma once

#include <cstdint>

namespace plat {

// Milliseconds since an arbitrary start, truncated to 32 bits, plus the test
// offset; or the fake value while a fake clock is set.
uint32_t tickCount();

// Adds a signed offset to every later reading (modulo 2^32).
void setTickOffset(int64_t offsetMs);
// Makes tickCount() return exactly `value` until clearFakeTick(); a test
// advances it with advanceFakeTick().
void setFakeTick(uint32_t value);
void advanceFakeTick(uint32_t deltaMs);
void clearFakeTick();

// Sleeps the calling thread; a fake clock is advanced by the same amount
// instead of sleeping, so that code under test sees time pass.
void sleepMs(uint32_t ms);

}  // namespace plat
