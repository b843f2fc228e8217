// Hash ids: the small integers by which callers choose a digest (HMAC, PBKDF, PKCS#12 MACs, RSA
// DigestInfo, SSH), and stateless functions over them. Six ids have an engine; every other id (GOST
// 13, the crypt object's haval 6 and md4/ripemd 8 to 12, anything else) has the name "Unknown", no
// object identifier, and is hashed as SHA-1.
#pragma once

#include <cstdint>

class DataBuffer;
class Oid;
class StringBuffer;

enum : uint32_t {
    kHashSha1 = 1,
    kHashSha384 = 2,
    kHashSha512 = 3,
    kHashMd2 = 4,
    kHashMd5 = 5,
    kHashSha256 = 7,
    kHashGost = 13,
};

// The id of a digest name, recognised by the key it contains after blanks, tabs and '-' are removed,
// the text is lower-cased and "digest" is removed: "hmac-sha1", "SHA-256", "sha512 Digest". A null
// or unrecognised name gives 1 (SHA-1).
uint32_t hashAlgorithmId(const char *name);
// Replaces out's text with the display name ("SHA-1", "SHA-256", ..., or "Unknown").
void hashAlgorithmName(uint32_t id, StringBuffer &out);
// Sets the algorithm's object identifier and returns true for the six ids; false (oid unchanged)
// for any other.
bool hashAlgorithmOid(uint32_t id, Oid &oid);
// Length in bytes of what hashBytes produces for the id: 20 for ids without an engine, since they
// are hashed as SHA-1.
int32_t hashDigestLength(uint32_t id);
// Replaces out's content with the digest of len bytes (a null pointer hashes the empty message).
// data may point into out.
void hashBytes(const void *data, uint32_t len, uint32_t id, DataBuffer &out);
