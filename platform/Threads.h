// Detached worker threads (CreateThread without keeping the handle).
#pragma once

namespace plat {

// Starts fn(arg) on a new detached thread with the default stack size.
// False when no thread could be started; fn is then not called.
bool startDetachedThread(void (*fn)(void *), void *arg);

}  // namespace plat
