// A re-entrant lock: the thread that holds it may take it again and must
// release it as often as it took it. On Windows this maps to a critical
// section; here it is a recursive mutex.
#pragma once

#include <mutex>

namespace plat {

class RecursiveLock {
public:
    RecursiveLock() = default;
    ~RecursiveLock() = default;
    RecursiveLock(const RecursiveLock &) = delete;
    RecursiveLock &operator=(const RecursiveLock &) = delete;

    // Blocks until the lock is free or already held by the calling thread.
    void enter();
    // True when the lock was taken without waiting.
    bool tryEnter();
    void leave();

private:
    std::recursive_mutex m_mutex;
};

}  // namespace plat
