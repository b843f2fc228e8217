/*
 * Forwards entering and leaving to a recursive platform lock; the heap factory gives null instead
 * of throwing when allocation fails.
 */
#include "core/VelbrinCritSec.h"

#include <new>

VelbrinCritSec::VelbrinCritSec() {}

VelbrinCritSec::~VelbrinCritSec() {
    m_lock.enter();
    m_lock.leave();
}

VelbrinCritSec *VelbrinCritSec::createNewObject() {
    return new (std::nothrow) VelbrinCritSec();
}

void VelbrinCritSec::enterCriticalSection() {
    m_lock.enter();
}

void VelbrinCritSec::leaveCriticalSection() {
    m_lock.leave();
}
