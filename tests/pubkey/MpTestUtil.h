// Helpers shared by the big-number tests: numbers to and from signed hexadecimal text, random
// operands of a given digit count, and a Python evaluator that computes the expected results with
// Python's own integers.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pubkey/mp_int.h"

namespace mptest {

// "-1f", "0", "abc" (lower-case, no leading zeros).
std::string toHex(const mp_int &a);
void fromHex(mp_int &a, const std::string &hex);
mp_int make(const std::string &hex);
mp_int make(int64_t v);

// A number of exactly `digits` 28-bit digits (top digit non-zero), negative with probability 1/2 when
// allowNegative. Patterns mix plain random digits with runs of all-ones and zero digits, which
// exercise carries and the estimate corrections of the division.
mp_int randomNumber(std::mt19937_64 &rng, int digits, bool allowNegative);

// Runs each line "op arg..." (hex arguments) through Python and returns one output line per input
// line ("err" where Python raises). Ops: add sub mul sqr divq divr mod gcd lcm inv pow shl shr shrr
// modpow2 cmp.
std::vector<std::string> pythonEval(const std::vector<std::string> &lines);

// True when python3 is on the path; tests without it are skipped with a message.
bool havePython();

// Checks that the invariants of the representation hold: used <= alloc, top digit non-zero, no
// negative zero, digits at or above used all zero, every digit below 2^28.
bool invariantsHold(const mp_int &a);

}  // namespace mptest
