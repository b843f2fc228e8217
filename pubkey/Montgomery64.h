// Modular exponentiation with a secret exponent on 64-bit limbs, for the CRT halves of the RSA
// private operation. The Montgomery product works on whole machine words (four times the work of a
// 28-bit digit per multiply), and the exponent is read in fixed windows whose table entry is taken
// by a masked scan over every entry: the sequence of products and the memory touched depend only on
// the limb count of the modulus and the length given for the exponent, not on the exponent's bits.
// Every intermediate value is fully reduced below the modulus (the final subtraction is masked too).
// Where the processor has BMI2 and ADX the product runs on mulx with two carry chains; elsewhere a
// portable form on 128-bit sums, which preferred() leaves to mp_int::exptmod as the slower choice.
//
// Needs a 128-bit integer type from the compiler; where there is none, usable() is false and callers
// keep to mp_int::exptmod.
#pragma once

#include <cstdint>

class mp_int;

class Montgomery64 {
public:
    // Largest modulus, in 64-bit limbs (16384 bits: the largest RSA modulus the library takes).
    static const int32_t kMaxLimbs = 256;

    // Whether P can be a modulus here: odd, above 1, at most kMaxLimbs limbs, and a 128-bit type exists.
    static bool usable(const mp_int *P);
    // Whether exptmod is the faster choice for P on this processor: with the mulx product and for P of
    // at most kPreferredLimbs limbs. Beyond that, and with the portable product, the vector product on
    // 28-bit digits of mp_int::exptmod measured faster.
    static bool preferred(const mp_int *P);
    static const int32_t kPreferredLimbs = 16;
    // Whether exptmod with a short public exponent (such as 65537) is the faster choice for P: with
    // the mulx product, at any size up to kMaxLimbs limbs, since so few products leave little for the
    // window scan to cost.
    static bool preferredForPublic(const mp_int *P);
    // R^2 mod P for R = 2^(64 x limbs of P), the value exptmod converts into the Montgomery form with.
    static int32_t radixSquared(const mp_int *P, mp_int *R2);
    // Y = G^X mod P for G >= 0 (any size) and X >= 0, with R2 from radixSquared for this P. The window
    // scan covers max(expBits, bits of X) exponent bits; callers pass a length that does not depend
    // on the secret (such as the bit length of P) so the exponent's own length stays hidden too.
    static int32_t exptmod(const mp_int *G, const mp_int *X, const mp_int *P, const mp_int *R2,
                           int32_t expBits, mp_int *Y);

    // Y = G^X mod P for a public exponent X (such as 65537): square and multiply by the bits of X,
    // which steer the products, so X must not be secret. R2 from radixSquared for this P.
    static int32_t exptmodPublic(const mp_int *G, const mp_int *X, const mp_int *P, const mp_int *R2,
                                 mp_int *Y);

    // Y = A B mod P for A, B < P, through two products (a b R^-1, then times R^2), with R2 from
    // radixSquared for this P. The products take the same time for any A and B.
    static int32_t mulmod(const mp_int *A, const mp_int *B, const mp_int *P, const mp_int *R2, mp_int *Y);

    // One Montgomery product a b R^-1 mod n on limbs of count words (a, b < n, n odd), for tests
    // against mp_int arithmetic. out may be a or b.
    static void product(const uint64_t *a, const uint64_t *b, const uint64_t *n, uint64_t n0inv,
                        int32_t count, uint64_t *out);
    // -n^-1 mod 2^64 for odd n0.
    static uint64_t negInverse(uint64_t n0);
};
