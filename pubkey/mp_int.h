// Arbitrary-precision signed integer of 28-bit digits held in 32-bit words, least significant digit
// first. RSA, DSA, Diffie-Hellman, the PKCS#12 key derivation, the SSH transport and the ASN.1 codec
// compute with it. The 28-bit digit leaves four spare bits in every word, so digit sums never
// overflow a word and up to 256 digit products fit in one 64-bit column sum.
//
// All arithmetic is in static member functions taking pointers, operands first and results last; any
// result may be the same object as any operand. Status results are MP_OK or MP_BAD_VALUE (and the
// outputs are then left as they were). Allocation failure stops the process: the operations have no
// status for it and must never write past an array that could not grow.
//
// Sources by concern: mp_int.cpp (representation, add/sub, shifts, digits), MpMul.cpp (products and
// squares), MpDiv.cpp (division, mod, gcd, lcm, inverse), MpExpt.cpp (modular exponentiation and the
// reductions), MpConvert.cpp (bytes, base64, random values, dumps).
#pragma once

#include <cstdint>

class DataBuffer;
class StringBuffer;
class LogBase;

enum : int32_t {
    MP_OK = 0,
    MP_BAD_VALUE = -3,
    MP_LESS = -1,
    MP_EQUAL = 0,
    MP_GREATER = 1,
    MP_POSITIVE = 0,
    MP_NEGATIVE = 1,
};

// Method cutoffs (in digits) of mul and sqr; read-only settings.
extern const int32_t karatsubaMulCutoff;
extern const int32_t karatsubaSqrCutoff;
extern const int32_t toomMulCutoff;
extern const int32_t toomSqrCutoff;

class mp_int {
public:
    static const int32_t kDigitBits = 28;
    static const uint32_t kDigitMask = 0xFFFFFFFu;
    // Column array size of the column-wise (Comba) routines.
    static const int32_t kCombaColumns = 512;
    // Largest digit count a number may grow to (about 470 million bits). Beyond it the process stops
    // rather than wrap the size arithmetic.
    static const int32_t kMaxDigits = 1 << 24;
    // Longest byte string readUnsignedBin accepts (kMaxDigits digits minus a margin for products).
    static const int32_t kMaxBinBytes = (kMaxDigits / 4) * 28 / 8;
    // Moduli below this many digits exponentiate through the fused Montgomery product.
    static const int32_t kMontgomeryProductDigits = 256;
    static const int32_t kMontgomeryPad = 16;

    uint32_t *digits;
    int32_t used;
    int32_t alloc;
    int32_t sign;

    mp_int();
    explicit mp_int(int numDigits);
    mp_int(const mp_int &other);
    mp_int &operator=(const mp_int &other);
    virtual ~mp_int();

    void grow(int32_t n);
    uint32_t *getDigits() { return digits; }
    const uint32_t *getDigits() const { return digits; }

    // ---- representation and basic arithmetic (mp_int.cpp) ----
    static void zero(mp_int *a);
    static void set(mp_int *a, uint32_t d);
    static void setInt(mp_int *a, uint32_t u);
    static uint32_t getInt(const mp_int *a);
    static void copy(const mp_int *a, mp_int *b);
    static void exchange(mp_int *a, mp_int *b);
    static void abs(const mp_int *a, mp_int *b);
    static void clamp(mp_int *a);
    static void setPowerOfTwo(mp_int *a, int32_t n);
    static int32_t countBits(const mp_int *a);
    static int32_t countLsb(const mp_int *a);
    static int32_t compare(const mp_int *a, const mp_int *b);
    static int32_t compareMagnitude(const mp_int *a, const mp_int *b);
    static int32_t compareDigit(const mp_int *a, uint32_t d);
    static int32_t add(const mp_int *a, const mp_int *b, mp_int *c);
    static int32_t sub(const mp_int *a, const mp_int *b, mp_int *c);
    static int32_t addDigit(const mp_int *a, uint32_t d, mp_int *c);
    static int32_t subDigit(const mp_int *a, uint32_t d, mp_int *c);
    static int32_t addMagnitude(const mp_int *a, const mp_int *b, mp_int *c);
    static int32_t subMagnitude(const mp_int *a, const mp_int *b, mp_int *c);
    static int32_t mulDigit(const mp_int *a, uint32_t d, mp_int *c);
    static int32_t div3(const mp_int *a, mp_int *c, uint32_t *r);
    static int32_t mul2(const mp_int *a, mp_int *b);
    static int32_t div2(const mp_int *a, mp_int *b);
    static int32_t mul2d(const mp_int *a, int32_t n, mp_int *c);
    static int32_t div2d(const mp_int *a, int32_t n, mp_int *c, mp_int *d);
    static int32_t mod2d(const mp_int *a, int32_t n, mp_int *c);
    static int32_t shiftLeftDigits(mp_int *a, int32_t n);
    static void shiftRightDigits(mp_int *a, int32_t n);
    static bool isZero(const mp_int *a) { return a->used == 0; }
    static bool isEven(const mp_int *a) { return a->used == 0 || (a->digits[0] & 1u) == 0; }
    static bool isOdd(const mp_int *a) { return !isEven(a); }

    // ---- multiplication and squaring (MpMul.cpp) ----
    static int32_t mul(const mp_int *a, const mp_int *b, mp_int *c);
    static int32_t sqr(const mp_int *a, mp_int *b);
    static int32_t mulDigs(const mp_int *a, const mp_int *b, mp_int *c, int32_t digs);
    static int32_t mulHighDigs(const mp_int *a, const mp_int *b, mp_int *c, int32_t digs);
    static int32_t mulDigsComba(const mp_int *a, const mp_int *b, mp_int *c, int32_t digs);
    static int32_t mulHighDigsComba(const mp_int *a, const mp_int *b, mp_int *c, int32_t digs);
    static int32_t sqrComba(const mp_int *a, mp_int *b);
    static int32_t karatsubaMul(const mp_int *a, const mp_int *b, mp_int *c);
    static int32_t karatsubaSqr(const mp_int *a, mp_int *b);
    static int32_t toomMul(const mp_int *a, const mp_int *b, mp_int *c);
    static int32_t toomSqr(const mp_int *a, mp_int *b);
    // out = a x b x R^-1 mod n (R = 2^(28 count), rho from montgomerySetup) for a, b below n, all
    // of exactly count digits (zero-padded, 0 < count < kMontgomeryProductDigits); a == b squares;
    // out may be a or b. The exponentiation's inner step on odd moduli.
    static void montgomeryProduct(const uint32_t *a, const uint32_t *b, const uint32_t *n, int32_t count,
                                  uint32_t rho, uint32_t *out);
    // The same on one digit per 64-bit word, each array with kMontgomeryPad zero words on both sides.
    static void montgomeryProductPadded(const uint64_t *a, const uint64_t *b, const uint64_t *n,
                                        int32_t count, uint32_t rho, uint64_t *out);

    // ---- division and modular arithmetic (MpDiv.cpp) ----
    static int32_t div(const mp_int *a, const mp_int *b, mp_int *c, mp_int *d);
    static int32_t mod(const mp_int *a, const mp_int *b, mp_int *c);
    static int32_t mulmod(const mp_int *a, const mp_int *b, const mp_int *m, mp_int *d);
    static int32_t gcd(const mp_int *a, const mp_int *b, mp_int *c);
    static int32_t lcm(const mp_int *a, const mp_int *b, mp_int *c);
    static int32_t invmod(const mp_int *a, const mp_int *b, mp_int *c);
    static int32_t invmodSlow(const mp_int *a, const mp_int *b, mp_int *c);
    static int32_t invmodOdd(const mp_int *a, const mp_int *b, mp_int *c);

    // ---- modular exponentiation and reductions (MpExpt.cpp) ----
    static int32_t exptmod(const mp_int *G, const mp_int *X, const mp_int *P, mp_int *Y);
    static int32_t exptmodFast(const mp_int *G, const mp_int *X, const mp_int *P, mp_int *Y, int mode);
    // R^2 mod P for the Montgomery radix R of an odd P (2 to the bits of P's digits): with it a caller
    // that keeps it per modulus enters the Montgomery form without a division.
    static int32_t montgomeryRadixSquared(const mp_int *P, mp_int *R2);
    // G^X mod P as exptmod gives it, with R2 from montgomeryRadixSquared for this P. For public
    // exponents: the window width follows the number of set bits in X.
    static int32_t exptmodWithRadixSquared(const mp_int *G, const mp_int *X, const mp_int *P, const mp_int *R2,
                                           mp_int *Y);
    static int32_t exptmodBarrett(const mp_int *G, const mp_int *X, const mp_int *P, mp_int *Y, int mode);
    static int32_t montgomerySetup(const mp_int *n, uint32_t *rho);
    static int32_t montgomeryNormalization(mp_int *a, const mp_int *n);
    static int32_t montgomeryReduce(mp_int *x, const mp_int *n, uint32_t rho);
    static int32_t montgomeryReduceComba(mp_int *x, const mp_int *n, uint32_t rho);
    static int32_t isReduce2k(const mp_int *n);
    static int32_t reduce2kSetup(const mp_int *n, uint32_t *d);
    static int32_t reduce2k(mp_int *a, const mp_int *n, uint32_t d);
    static int32_t isReduce2kL(const mp_int *n);
    static int32_t reduce2kSetupL(const mp_int *n, mp_int *d);
    static int32_t reduce2kL(mp_int *a, const mp_int *n, const mp_int *d);
    static int32_t barrettSetup(mp_int *mu, const mp_int *m);
    static int32_t barrettReduce(mp_int *x, const mp_int *m, const mp_int *mu);

    // ---- conversions and random values (MpConvert.cpp) ----
    // readUnsignedBin is false only for more than kMaxBinBytes bytes (a is then zero).
    static bool readUnsignedBin(mp_int *a, const uint8_t *bytes, int32_t n);
    static bool toUnsignedBin(const mp_int *a, DataBuffer &out);
    static int32_t unsignedBinSize(const mp_int *a);
    static bool mpToBase64(const mp_int *a, uint32_t numBytes, StringBuffer &out, bool logIt, LogBase &log);
    static bool fromBase64(mp_int *a, const char *text);
    static void setRandom(mp_int *a, int32_t numBytes);
    static void dumpDigitsHex(const mp_int *a, int32_t *bits, StringBuffer &out);

private:
    // w[i] += mu x n[i] for i below count: the row step of the Montgomery reduction (MpMul.cpp, next
    // to the column kernel it shares its processor dispatch with).
    static void addRowMultiple(uint64_t *w, const uint32_t *n, uint32_t mu, int32_t count);
    static uint32_t *allocDigits(int32_t n);
    static void releaseDigits(uint32_t *p, int32_t n);
    void takeCopyOf(const mp_int &other);
};
