// What the processor offers beyond the baseline instruction set, read once with
// cpuid. The accelerated code paths (AES, carry-less multiply, SHA, AVX2) ask
// here before they run, and fall back to the portable code when a feature is
// missing. Tests can turn features off to run the portable code on the same
// machine and compare both paths.
#pragma once

class CpuFeatures {
public:
    enum Feature : unsigned {
        kSsse3 = 1u << 0,
        kSse41 = 1u << 1,
        kAes = 1u << 2,
        kPclmul = 1u << 3,
        kSha = 1u << 4,
        kAvx2 = 1u << 5,
        kBmi2 = 1u << 6,
        kBmi1 = 1u << 7,
    };

    // True when the processor reports every feature in `mask` and none of them
    // has been turned off.
    static bool has(unsigned mask);
    // The features the processor reports, whatever has been turned off.
    static unsigned present();
    // Turns the features in `mask` off (allowed = false) or back on.
    static void setAllowed(unsigned mask, bool allowed);
};
