// The system's one lock type: a re-entrant critical section. The thread that
// holds it may enter it again and must leave it as often as it entered.
#pragma once

#include "platform/Lock.h"

class VelbrinCritSec {
public:
    VelbrinCritSec();
    // Enters and leaves once before the lock goes away, so that destruction
    // waits for a thread that still holds it.
    virtual ~VelbrinCritSec();
    VelbrinCritSec(const VelbrinCritSec &) = delete;
    VelbrinCritSec &operator=(const VelbrinCritSec &) = delete;

    // A new heap section, or null when memory is exhausted.
    static VelbrinCritSec *createNewObject();

    void enterCriticalSection();
    void leaveCriticalSection();

private:
    plat::RecursiveLock m_lock;
};
