/*
 * Runs a function on a detached POSIX thread, passing it and its argument in a heap record that
 * outlives the starter's stack frame.
 */
#include "platform/Threads.h"

#include <pthread.h>

#include <new>

namespace plat {

namespace {

struct Start {
    void (*fn)(void *);
    void *arg;
};

void *trampoline(void *p) {
    // Copied and freed first, so the record is released even if fn ends the thread itself.
    Start s = *static_cast<Start *>(p);
    delete static_cast<Start *>(p);
    s.fn(s.arg);
    return nullptr;
}

}  // namespace

bool startDetachedThread(void (*fn)(void *), void *arg) {
    if (!fn) return false;
    Start *s = new (std::nothrow) Start{fn, arg};
    if (!s) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete s;
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int rc = pthread_create(&t, &attr, trampoline, s);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No trampoline ran, so the record still belongs here.
        delete s;
        return false;
    }
    return true;
}

}  // namespace plat
