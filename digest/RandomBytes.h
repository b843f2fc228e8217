// Random bytes and numbers for keys, nonces, challenges, cookies, boundaries and padding. Every byte
// comes from the operating system's cryptographic source (platform/OsRandom.h); no output is ever
// derived from a seed, and nothing is shared between threads but that source, so the functions may be
// called from any thread at any time. When the source fails, the call fails: it returns false (or the
// failure value given below) and, when a log is passed, logs the reason as an error.
#pragma once

#include <cstdint>

class DataBuffer;
class LogBase;

// Fills buf with n bytes. False when n is negative, buf is null (with n > 0) or the source fails.
bool cryptGenRandomBytes(int32_t n, uint8_t *buf, LogBase *log = nullptr);

// A random 32-bit word; 0 when the source fails.
uint32_t r250Next32(LogBase *log = nullptr);

// A uniformly distributed value from lo to hi inclusive. lo when lo equals hi (nothing is drawn),
// when lo is above hi, or when the source fails.
uint32_t r250RandomInRange(uint32_t lo, uint32_t hi, LogBase *log = nullptr);

// These seed only the runtime library's small generator (plat::crtRand), for its non-secret users;
// the random bytes here never depend on a seed.
void r250Seed(uint32_t seed);
void r250Reseed();

// Appends n random bytes to out. n of 0 appends nothing and returns true. False, with out unchanged,
// when n is negative, when out cannot grow by n bytes, or when the source fails.
bool r250AppendRandomBytes(int32_t n, DataBuffer &out, LogBase *log = nullptr);

// The same with no zero byte among the n bytes (each uniform over 1 to 255).
bool r250AppendRandomNonZeroBytes(int32_t n, DataBuffer &out, LogBase *log = nullptr);
