#pragma once

// The processor time the calling thread has used. Tests that bound the work
// a hostile input can cause measure this rather than the wall clock: a
// machine busy with other jobs stretches the wall time of linear work many
// times over, but not the time this thread itself runs, while a quadratic
// reading still costs its seconds or minutes here.

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace testsupport {

inline double threadCpuSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0.0;
    auto ticks = [](const FILETIME &t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
#else
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
#endif
}

// Runs f and returns the processor seconds it took on this thread.
template <class F>
double cpuSecondsOf(F &&f) {
    const double start = threadCpuSeconds();
    f();
    return threadCpuSeconds() - start;
}

}  // namespace testsupport
