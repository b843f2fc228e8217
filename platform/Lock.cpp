/*
 * Forwards each call to the recursive mutex, which counts nested entries.
 */
#include "platform/Lock.h"

namespace plat {

void RecursiveLock::enter() {
    m_mutex.lock();
}

bool RecursiveLock::tryEnter() {
    return m_mutex.try_lock();
}

void RecursiveLock::leave() {
    m_mutex.unlock();
}

}  // namespace plat
