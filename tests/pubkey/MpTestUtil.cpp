/*
 * Converts mp_int values to and from signed hex, builds test operands, and computes reference
 * answers in Python. Hex text links the parts: toHex output can go straight into a pythonEval
 * request line, and the reply compares directly with toHex, because both sides print lower case,
 * no leading zeros and a minus sign in front. Code here that sets a sign by hand does so only for
 * a non-zero value, so it never creates the negative zero that invariantsHold rejects.
 */
#include "tests/pubkey/MpTestUtil.h"

#include <sstream>

#include "core/DataBuffer.h"
#include "tests/support/Oracle.h"

namespace mptest {

std::string toHex(const mp_int &a) {
    DataBuffer db;
    mp_int::toUnsignedBin(&a, db);
    if (db.getSize() == 0) return "0";
    static const char *hx = "0123456789abcdef";
    std::string s;
    for (uint32_t i = 0; i < db.getSize(); ++i) {
        s += hx[db.getData()[i] >> 4];
        s += hx[db.getData()[i] & 15];
    }
    // Whole bytes give an even number of hex digits, so a top byte below 16 leaves a leading zero:
    // 0xabc is written as "0abc" and trimmed to "abc".
    size_t nz = s.find_first_not_of('0');
    s = s.substr(nz);
    return (a.sign == MP_NEGATIVE ? "-" : "") + s;
}

void fromHex(mp_int &a, const std::string &hexIn) {
    bool neg = !hexIn.empty() && hexIn[0] == '-';
    std::string hex = neg ? hexIn.substr(1) : hexIn;
    // Pad on the left so that the pairs line up with bytes: "abc" becomes "0abc" and then 0a, bc.
    if (hex.size() % 2) hex = "0" + hex;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    mp_int::readUnsignedBin(&a, bytes.data(), (int32_t)bytes.size());
    if (neg && a.used) a.sign = MP_NEGATIVE;
}

mp_int make(const std::string &hex) {
    mp_int a;
    fromHex(a, hex);
    return a;
}

mp_int make(int64_t v) {
    mp_int a;
    // Negating v directly would overflow for INT64_MIN. Adding one first keeps the negation in
    // range, and the one is added back in unsigned arithmetic: -5 gives 4 + 1 = 5, and INT64_MIN
    // gives 2^63.
    uint64_t m = v < 0 ? (uint64_t)(-(v + 1)) + 1 : (uint64_t)v;
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[7 - i] = (uint8_t)(m >> (8 * i));
    mp_int::readUnsignedBin(&a, b, 8);
    if (v < 0) a.sign = MP_NEGATIVE;
    return a;
}

mp_int randomNumber(std::mt19937_64 &rng, int digits, bool allowNegative) {
    mp_int a(digits);
    int pattern = (int)(rng() % 8);
    for (int i = 0; i < digits; ++i) {
        uint32_t d = (uint32_t)rng() & mp_int::kDigitMask;
        if (pattern == 0) d = mp_int::kDigitMask;                      // all ones
        if (pattern == 1 && (rng() % 3) == 0) d = 0;                   // sparse
        if (pattern == 2 && (rng() % 2) == 0) d = mp_int::kDigitMask;  // runs of ones
        a.digits[i] = d;
    }
    // A zero on top would let clamp shorten the number. The replacement lies between 1 and 2^20,
    // so it still fits in a digit.
    if (digits > 0 && a.digits[digits - 1] == 0) a.digits[digits - 1] = 1 + ((uint32_t)rng() & 0xFFFFF);
    a.used = digits;
    mp_int::clamp(&a);
    if (allowNegative && (rng() & 1) && a.used) a.sign = MP_NEGATIVE;
    return a;
}

bool havePython() {
    return testsupport::haveProgram("python3");
}

std::vector<std::string> pythonEval(const std::vector<std::string> &lines) {
    // Every argument is parsed as hex, shift counts included, so "shl 1 10" shifts by 16. divq and
    // divr truncate toward zero (-7 by 2 gives -3 and -1), while mod takes the sign of the divisor
    // (1). Shifts work on the magnitude, so -5 shifted right by 1 is -2.
    static const char *script = R"PY(
import sys, math
def h(s): return -int(s[1:], 16) if s[0] == '-' else int(s, 16)
def o(v): return ('-' if v < 0 else '') + format(abs(v), 'x')
def tdiv(a, b):
    q = abs(a) // abs(b)
    if (a < 0) != (b < 0): q = -q
    return q, a - q * b
def sgn(a): return -1 if a < 0 else 1
out = []
for line in sys.stdin:
    p = line.split()
    if not p: continue
    op, a = p[0], [h(x) for x in p[1:]]
    try:
        if op == 'add': r = a[0] + a[1]
        elif op == 'sub': r = a[0] - a[1]
        elif op == 'mul': r = a[0] * a[1]
        elif op == 'sqr': r = a[0] * a[0]
        elif op == 'divq': r = tdiv(a[0], a[1])[0]
        elif op == 'divr': r = tdiv(a[0], a[1])[1]
        elif op == 'mod': r = a[0] % a[1]
        elif op == 'gcd': r = math.gcd(a[0], a[1])
        elif op == 'lcm':
            if a[0] == 0 and a[1] == 0: raise ValueError()
            r = abs(a[0] * a[1]) // math.gcd(a[0], a[1])
        elif op == 'inv':
            if a[1] <= 0: raise ValueError()
            r = pow(a[0], -1, a[1])
        elif op == 'pow':
            if a[2] <= 0: raise ValueError()
            r = pow(a[0], a[1], a[2])
        elif op == 'shl': r = sgn(a[0]) * (abs(a[0]) << a[1])
        elif op == 'shr': r = sgn(a[0]) * (abs(a[0]) >> a[1])
        elif op == 'shrr': r = sgn(a[0]) * (abs(a[0]) & ((1 << a[1]) - 1))
        elif op == 'mulmod': r = (a[0] * a[1]) % a[2]
        elif op == 'cmp': r = (a[0] > a[1]) - (a[0] < a[1])
        else: raise ValueError()
        out.append(o(r))
    except Exception:
        out.append('err')
sys.stdout.write('\n'.join(out) + '\n')
)PY";
    std::string input;
    for (const auto &l : lines) input += l + "\n";
    testsupport::OracleResult r = testsupport::runPython(script, testsupport::toBytes(input));
    std::vector<std::string> res;
    // A failed run yields an empty list, so callers must compare sizes before indexing.
    if (r.exitCode != 0) return res;
    std::istringstream is(testsupport::toString(r.out));
    std::string line;
    while (std::getline(is, line)) res.push_back(line);
    return res;
}

bool invariantsHold(const mp_int &a) {
    // This range check comes first because the next one reads digits[used - 1].
    if (a.used < 0 || a.used > a.alloc) return false;
    if (a.used > 0 && a.digits[a.used - 1] == 0) return false;
    if (a.used == 0 && a.sign != MP_POSITIVE) return false;
    for (int i = 0; i < a.alloc; ++i) {
        if (i >= a.used && a.digits[i] != 0) return false;
        if (a.digits[i] > mp_int::kDigitMask) return false;
    }
    return true;
}

}  // namespace mptest
