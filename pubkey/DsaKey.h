// A DSA key record (domain parameters p, q, g, public value y and, for a private key, x) and the
// operations on it: signing a hash, verifying a signature, the SSH fingerprint and the
// <DSAKeyValue> XML form. Filled directly by its users (the DER reader, the XML reader, the SSH
// host-key reader); the numbers wipe their digits when the record is destroyed.
#pragma once

#include <cstdint>

#include "pubkey/mp_int.h"

class DataBuffer;
class LogBase;
class StringBuffer;

class DsaKey {
public:
    // Largest prime modulus accepted before any arithmetic.
    static const uint32_t kMaxPBits = 16384;

    DsaKey();
    ~DsaKey();
    DsaKey(const DsaKey &) = delete;
    DsaKey &operator=(const DsaKey &) = delete;

    uint32_t type;  // 1 private, 0 public
    uint32_t qord;  // byte length of q: the length of r and s in a signature blob
    mp_int g;
    mp_int q;
    mp_int p;
    mp_int x;
    mp_int y;
};

// The signature (r, s) of a hash. The hash is taken as a number after being cut to the bit length
// of q, as the DSA standard does. A qord below 16 is taken as 20 and stored back.
bool dsaSignHashRaw(const uint8_t *hash, uint32_t hashLen, mp_int &r, mp_int &s, DsaKey &key, LogBase &log);
// r then s, each as qord big-endian bytes (or the byte length of q when that is larger); out is
// cleared first.
bool dsaSignHash(const uint8_t *hash, uint32_t hashLen, DsaKey &key, DataBuffer &out, LogBase &log);
// True when the check could be made; verified tells whether (r, s) is a valid signature.
bool dsaVerifyHashRaw(const mp_int &r, const mp_int &s, const uint8_t *hash, uint32_t hashLen,
                      const DsaKey &key, bool &verified, LogBase &log);
// "ssh-dss <bits of p> " and the MD5 of the public-key blob as colon-separated hex pairs.
bool dsaSshFingerprint(const DsaKey &key, StringBuffer &out);
bool dsaKeyToXml(const DsaKey &key, bool publicOnly, StringBuffer &out, LogBase &log);
// A key without X is public. qord is not set.
bool dsaXmlToKey(const char *xml, DsaKey &key, LogBase &log);
