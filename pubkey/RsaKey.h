// An RSA key record: the public part (N, e) and, for a private key, d and the primes with the
// Chinese-remainder values the private operation works with. Filled by its users (the DER and XML
// readers, Rsa2::keyFromParts, the SSH host-key reader); the numbers wipe their digits when the
// record is destroyed.
#pragma once

#include <cstdint>
#include <mutex>

#include "pubkey/mp_int.h"

class RsaKey {
public:
    RsaKey();
    ~RsaKey();
    RsaKey(const RsaKey &) = delete;
    RsaKey &operator=(const RsaKey &) = delete;

    void setModulusBitLen(uint32_t bits) { modulusBitLen = bits; }
    // The explicit length when set, else the bit count of N.
    uint32_t getModulusBitLen() const;
    // k: the byte length of N, the length of every ciphertext and signature.
    uint32_t getModulusByteLen() const;
    bool isPrivate() const { return type == 1; }

    uint32_t modulusBitLen;
    uint32_t type;  // 1 private, 0 public
    mp_int e;
    mp_int d;
    mp_int N;
    mp_int p;
    mp_int q;
    mp_int qP;  // q^-1 mod p
    mp_int dP;  // d mod (p - 1)
    mp_int dQ;  // d mod (q - 1)

    // The blinding pair of the private operation, r^e and r^-1 modulo N, kept between operations
    // and squared after each use (the squares are again a matching pair), then drawn afresh after
    // a number of uses. It records the N and e it was made for, so a record refilled with another
    // key draws a new pair. Used by Rsa2 only; the lock lets several threads sign with one key.
    struct Blinding {
        std::mutex lock;
        mp_int forN, forE;
        mp_int a, aInv;
        uint32_t uses = 0;
    };
    mutable Blinding blinding;

    // R^2 mod N for the Montgomery form of the public operation, kept for the N it was made for.
    struct Radix {
        std::mutex lock;
        mp_int forN, r2;
        // The same for the 64-bit-limb form, where that is the faster one.
        mp_int forN64, r2For64;
    };
    mutable Radix radix;

    // R^2 mod p and mod q for the 64-bit-limb Montgomery form of the two CRT exponentiations, kept
    // for the primes they were made for (a record refilled with another key makes them afresh).
    struct CrtRadix {
        std::mutex lock;
        mp_int forP, forQ, r2P, r2Q;
    };
    mutable CrtRadix crtRadix;
};
