#include "core/CpuFeatures.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#define VELBRIN_CPUID_X86 1
#include <cpuid.h>
#endif

namespace {

std::atomic<unsigned> g_disabled{0};

unsigned detect() {
    unsigned features = 0;
#ifdef VELBRIN_CPUID_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    if ((c >> 9) & 1) features |= CpuFeatures::kSsse3;
    if ((c >> 19) & 1) features |= CpuFeatures::kSse41;
    if ((c >> 25) & 1) features |= CpuFeatures::kAes;
    if ((c >> 1) & 1) features |= CpuFeatures::kPclmul;
    // AVX state is only usable when the system saves the YMM registers (OSXSAVE
    // set and XCR0 bits 1 and 2 on).
    bool ymmSaved = false;
    if ((c >> 27) & 1) {
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        ymmSaved = (lo & 6u) == 6u;
    }
    unsigned maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        if ((b >> 29) & 1) features |= CpuFeatures::kSha;
        if (ymmSaved && ((b >> 5) & 1)) features |= CpuFeatures::kAvx2;
        if ((b >> 8) & 1) features |= CpuFeatures::kBmi2;
        if ((b >> 3) & 1) features |= CpuFeatures::kBmi1;
    }
#endif
    return features;
}

}  // namespace

unsigned CpuFeatures::present() {
    static const unsigned features = detect();
    return features;
}

bool CpuFeatures::has(unsigned mask) {
    const unsigned usable = present() & ~g_disabled.load(std::memory_order_relaxed);
    return (usable & mask) == mask;
}

void CpuFeatures::setAllowed(unsigned mask, bool allowed) {
    if (allowed)
        g_disabled.fetch_and(~mask, std::memory_order_relaxed);
    else
        g_disabled.fetch_or(mask, std::memory_order_relaxed);
}
