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

#include <algorithm>
#include <string>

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

// Whether work grows no faster than its input: work(false) runs it on an
// eighth of the input, work(true) on the whole. The whole then costs about as
// much as eight runs on the eighth when the work is linear, and eight times as
// much when it is quadratic. Both sides are timed over the same span of work,
// so a coarse clock (Windows counts thread time in ticks of 10 ms or more)
// weighs on them alike. The eighths' fastest of three turns is the yardstick,
// and the whole gets three tries to stay within 2.5 times it (plus 50 ms for
// fixed costs), so a moment of load on a busy machine neither fails linear
// work nor hides a quadratic reading. `detail` receives the times measured,
// for the failure message.
template <class F>
bool scalesLinearly(F &&work, std::string *detail = nullptr) {
    auto eightEighths = [&] {
        for (int i = 0; i < 8; ++i) work(false);
    };
    double eighths = cpuSecondsOf(eightEighths);
    for (int i = 0; i < 2; ++i) eighths = std::min(eighths, cpuSecondsOf(eightEighths));
    double whole = 0;
    bool linear = false;
    for (int i = 0; i < 3 && !linear; ++i) {
        whole = cpuSecondsOf([&] { work(true); });
        linear = whole < 2.5 * eighths + 0.05;
    }
    if (detail)
        *detail = "eight eighths " + std::to_string(eighths) + " s, the whole " + std::to_string(whole) + " s";
    return linear;
}

}  // namespace testsupport
