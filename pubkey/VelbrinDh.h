// One side of a finite-field Diffie-Hellman exchange for the SSH key exchange: the group (a built-in
// group by number, or the server's prime and generator), the private exponent x, the public value
// e = g^x mod p and the shared secret K = f^x mod p. The transport reads e and K directly.
#pragma once

#include <cstdint>

#include "pubkey/WordBignum.h"

class VelbrinDh {
public:
    VelbrinDh();
    virtual ~VelbrinDh();
    VelbrinDh(const VelbrinDh &) = delete;
    VelbrinDh &operator=(const VelbrinDh &) = delete;

    void clear();
    // 14: the 2048-bit MODP group of RFC 3526; any other number: the 1024-bit Second Oakley Group
    // of RFC 2409. Both with g = 2. Clears x, e and K.
    bool setGroup(uint32_t group);
    // Take ownership of the server's prime or generator (x, e and K stay as they are).
    void setP(WordBignum newP);
    void setG(WordBignum newG);
    void computeQ();
    // Chooses a new x of about nbits bits (1 < x < q) and computes e. False for nbits 0 or above
    // 10000, for a group without an admissible exponent or a prime above 16384 bits, or when no
    // random bytes are available.
    bool createE(uint32_t nbits);
    // K = f^x mod p. f is borrowed. False (K then null) when there is no x or group, or when f is
    // outside 1 < f < p - 1, where K would be predictable.
    bool computeK(const uint32_t *f);

    WordBignum g;
    WordBignum p;
    WordBignum q;
    WordBignum qMask;
    WordBignum x;
    WordBignum e;
    WordBignum K;

private:
    bool choosePowerOfTwoX(uint32_t nbits);
    bool chooseMaskedX();
    static void release(WordBignum &v);
};
