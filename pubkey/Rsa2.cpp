#include "pubkey/Rsa2.h"

#include <cstring>
#include <memory>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "digest/HashAlgorithm.h"
#include "digest/RandomBytes.h"
#include "pki/Asn1.h"
#include "pki/AsnItem.h"
#include "pki/Oid.h"
#include "pubkey/Montgomery64.h"
#include "pubkey/Pkcs1Padding.h"
#include "pubkey/RsaKey.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"
#include "runtime/SystemInfo.h"

namespace {

// Tries at drawing a blinding value invertible modulo N before the private operation gives up.
const int kBlindingTries = 8;
// Private operations one blinding pair serves (squared after each) before a fresh one is drawn.
const uint32_t kBlindingUses = 32;

// R^2 mod a modulus from a key's cache: made by `make` when the modulus it was made for (`forMod`)
// is not this one, then copied out under the cache's lock. False when it cannot be made.
bool keptRadix(const mp_int &mod, mp_int &forMod, mp_int &kept, std::mutex &lock,
               int32_t (*make)(const mp_int *, mp_int *), mp_int &r2) {
    std::lock_guard<std::mutex> hold(lock);
    if (mp_int::isZero(&forMod) || mp_int::compare(&forMod, &mod) != MP_EQUAL) {
        if (make(&mod, &kept) != MP_OK) {
            mp_int::zero(&forMod);
            return false;
        }
        mp_int::copy(&mod, &forMod);
    }
    mp_int::copy(&kept, &r2);
    return true;
}

// R^2 mod N for the 64-bit-limb Montgomery form; false when that form is not the faster one for N on
// this processor or cannot take it.
bool radix64For(const RsaKey &key, mp_int &r2) {
    return Montgomery64::preferredForPublic(&key.N) &&
           keptRadix(key.N, key.radix.forN64, key.radix.r2For64, key.radix.lock, Montgomery64::radixSquared,
                     r2);
}

// a b mod N: two 64-bit-limb products where that form is the faster one (a division of the double-
// length product otherwise, some twenty times the cost at 2048 bits).
int32_t mulmodN(const mp_int &a, const mp_int &b, const RsaKey &key, mp_int &y) {
    mp_int r2;
    if (radix64For(key, r2) && Montgomery64::mulmod(&a, &b, &key.N, &r2, &y) == MP_OK) return MP_OK;
    return mp_int::mulmod(&a, &b, &key.N, &y);
}

// x^e mod N with the key's kept R^2 mod N (made on first use, or when N changed).
int32_t publicOperation(const mp_int &x, const RsaKey &key, mp_int &y) {
    mp_int r2;
    // The exponent is public: the 64-bit form scans its own bits only.
    if (key.e.sign != MP_NEGATIVE && radix64For(key, r2))
        return Montgomery64::exptmodPublic(&x, &key.e, &key.N, &r2, &y);
    if (!keptRadix(key.N, key.radix.forN, key.radix.r2, key.radix.lock, mp_int::montgomeryRadixSquared, r2))
        return mp_int::exptmod(&x, &key.e, &key.N, &y);
    return mp_int::exptmodWithRadixSquared(&x, &key.e, &key.N, &r2, &y);
}

// R^2 mod prime for the 64-bit-limb exponentiation, from the key's cache; false when that form cannot
// take the prime or is not the faster one for it.
bool crtRadixFor(const mp_int &prime, mp_int &forPrime, mp_int &kept, std::mutex &lock, mp_int &r2) {
    return Montgomery64::preferred(&prime) &&
           keptRadix(prime, forPrime, kept, lock, Montgomery64::radixSquared, r2);
}

// x^d mod prime for one CRT half. The window scan runs over as many exponent bits as the prime has,
// so neither the bits of d nor its length decide the sequence of products.
int32_t privateHalf(const mp_int &x, const mp_int &d, const mp_int &prime, mp_int &forPrime, mp_int &kept,
                    std::mutex &lock, mp_int &y) {
    mp_int r2;
    if (d.sign != MP_NEGATIVE && crtRadixFor(prime, forPrime, kept, lock, r2))
        return Montgomery64::exptmod(&x, &d, &prime, &r2, mp_int::countBits(&prime), &y);
    return mp_int::exptmod(&x, &d, &prime, &y);
}

// The private operation through the CRT values: m = b + q * ((a - b) * qP mod p).
bool crtPrivate(const mp_int &x, const RsaKey &key, mp_int &m, LogBase &log) {
    mp_int a, b, t;
    RsaKey::CrtRadix &kept = key.crtRadix;
    if (privateHalf(x, key.dP, key.p, kept.forP, kept.r2P, kept.lock, a) != MP_OK) {
        log.logError("Modular exponentiation (1) failed");
        return false;
    }
    if (privateHalf(x, key.dQ, key.q, kept.forQ, kept.r2Q, kept.lock, b) != MP_OK) {
        log.logError("Modular exponentiation (2) failed");
        return false;
    }
    if (mp_int::sub(&a, &b, &t) != MP_OK) {
        log.logError("Modular exponentiation (3) failed");
        return false;
    }
    if (mp_int::mulmod(&t, &key.qP, &key.p, &t) != MP_OK) {
        log.logError("Modular exponentiation (4) failed");
        return false;
    }
    if (mp_int::mul(&t, &key.q, &t) != MP_OK) {
        log.logError("Modular exponentiation (5) failed");
        return false;
    }
    if (mp_int::add(&t, &b, &m) != MP_OK) {
        log.logError("Modular exponentiation (6) failed");
        return false;
    }
    return true;
}

// Draws r in [2, N) with an inverse modulo N.
bool drawBlinding(const RsaKey &key, mp_int &r, mp_int &rInv, LogBase &log) {
    int32_t k = mp_int::unsignedBinSize(&key.N);
    for (int i = 0; i < kBlindingTries; ++i) {
        DataBuffer bytes;
        if (!r250AppendRandomBytes(k, bytes, &log) || bytes.getSize() != (uint32_t)k) break;
        mp_int::readUnsignedBin(&r, bytes.getData(), k);
        bytes.secureClear();
        if (mp_int::mod(&r, &key.N, &r) != MP_OK) break;
        if (mp_int::compareDigit(&r, 1) != MP_GREATER) continue;
        if (mp_int::invmod(&r, &key.N, &rInv) == MP_OK) return true;
    }
    log.logError("Failed to generate RSA blinding value.");
    return false;
}

// The blinding pair for this operation, (r^e, r^-1) mod N: the key's kept pair, which is then
// squared for the next operation, or a fresh one when there is none for this N and e or it has
// served its uses. The modular inverse (the costly part) is paid once per kBlindingUses operations.
bool takeBlinding(const RsaKey &key, mp_int &a, mp_int &aInv, LogBase &log) {
    RsaKey::Blinding &kept = key.blinding;
    std::lock_guard<std::mutex> hold(kept.lock);
    const bool current = kept.uses != 0 && kept.uses < kBlindingUses &&
                         mp_int::compare(&kept.forN, &key.N) == MP_EQUAL &&
                         mp_int::compare(&kept.forE, &key.e) == MP_EQUAL;
    if (current) {
        mp_int::copy(&kept.a, &a);
        mp_int::copy(&kept.aInv, &aInv);
    } else {
        kept.uses = 0;
        mp_int r;
        if (!drawBlinding(key, r, aInv, log)) return false;
        if (mp_int::exptmod(&r, &key.e, &key.N, &a) != MP_OK) {
            log.logError("Modular exponentiation (A) failed");
            return false;
        }
        mp_int::zero(&r);
        mp_int::copy(&key.N, &kept.forN);
        mp_int::copy(&key.e, &kept.forE);
    }
    if (mulmodN(a, a, key, kept.a) != MP_OK || mulmodN(aInv, aInv, key, kept.aInv) != MP_OK) {
        kept.uses = 0;
        return true;  // this pair is sound; the next operation draws afresh
    }
    ++kept.uses;
    return true;
}

// x^d mod N, computed on x * r^e (r random) so that the timing of the CRT exponentiations does not
// depend on x alone, and checked through the public exponent before it is returned.
bool blindedPrivate(const mp_int &x, const RsaKey &key, mp_int &y, LogBase &log) {
    if (mp_int::isZero(&key.e)) {
        log.logError("RSA private key has no public exponent.");
        return false;
    }
    mp_int a, aInv, blinded, m, check;
    if (!takeBlinding(key, a, aInv, log)) return false;
    if (mulmodN(a, x, key, blinded) != MP_OK) {
        log.logError("Modular exponentiation (A) failed");
        return false;
    }
    if (!crtPrivate(blinded, key, m, log)) return false;
    if (mulmodN(m, aInv, key, y) != MP_OK) {
        log.logError("Modular exponentiation (7) failed");
        return false;
    }
    if (publicOperation(y, key, check) != MP_OK || mp_int::compare(&check, &x) != MP_EQUAL) {
        mp_int::zero(&y);
        log.logError("RSA private key operation failed its consistency check.");
        return false;
    }
    return true;
}

// Left-pads a block with zero bytes to len bytes.
void padFront(DataBuffer &block, uint32_t len) {
    if (block.getSize() >= len) return;
    DataBuffer zeros;
    zeros.appendCharN(0, len - block.getSize());
    block.prepend(zeros.getData(), zeros.getSize());
}

// Appends a DER tag and length (short form below 128, else the long form).
void appendTagAndLength(DataBuffer &der, uint8_t tag, uint32_t len) {
    uint8_t head[6] = {tag};
    uint32_t n = 1;
    if (len < 0x80) {
        head[n++] = static_cast<uint8_t>(len);
    } else {
        uint32_t bytes = len > 0xFFFFFF ? 4 : len > 0xFFFF ? 3 : len > 0xFF ? 2 : 1;
        head[n++] = static_cast<uint8_t>(0x80 | bytes);
        while (bytes--) head[n++] = static_cast<uint8_t>(len >> (8 * bytes));
    }
    der.append(head, n);
}

uint32_t tagAndLengthSize(uint32_t len) {
    return len < 0x80 ? 2 : len <= 0xFF ? 3 : len <= 0xFFFF ? 4 : len <= 0xFFFFFF ? 5 : 6;
}

// The DER DigestInfo SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING hash }; without the NULL when
// withNull is false (a form some signers produce for the same algorithm). Written straight into
// one buffer of the exact size: this runs once or twice per signature check.
bool buildDigestInfo(uint32_t hashId, const uint8_t *hash, uint32_t hashLen, bool withNull, DataBuffer &der,
                     LogBase &log) {
    der.clear();
    Oid oid;
    if (!hashAlgorithmOid(hashId, oid) || oid.getNumArcs() < 2) {
        log.logError("No OID available for selected hash algorithm");
        log.logDataUint32("HashAlg", hashId);
        return false;
    }
    StringBuffer dotted;
    oid.getDottedString(dotted);
    log.logDataSb("HashOid", dotted);
    // The arcs in base 128, the first two joined as 40 a0 + a1.
    uint8_t oidBytes[64];
    uint32_t oidLen = 0;
    const uint32_t *arcs = oid.getArcs();
    for (int i = 1; i < oid.getNumArcs(); ++i) {
        uint64_t v = i == 1 ? uint64_t(arcs[0]) * 40 + arcs[1] : arcs[i];
        uint8_t groups[10];
        int g = 0;
        do {
            groups[g++] = static_cast<uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v);
        while (g--) oidBytes[oidLen++] = static_cast<uint8_t>(groups[g] | (g ? 0x80 : 0));
    }
    const uint32_t algLen = tagAndLengthSize(oidLen) + oidLen + (withNull ? 2 : 0);
    const uint64_t bodyLen = uint64_t(tagAndLengthSize(algLen)) + algLen + tagAndLengthSize(hashLen) + hashLen;
    if (bodyLen > 0x7FFFFFF0u) return false;
    if (!der.ensureBuffer(tagAndLengthSize(uint32_t(bodyLen)) + uint32_t(bodyLen))) return false;
    appendTagAndLength(der, 0x30, uint32_t(bodyLen));
    appendTagAndLength(der, 0x30, algLen);
    appendTagAndLength(der, 0x06, oidLen);
    der.append(oidBytes, oidLen);
    if (withNull) appendTagAndLength(der, 0x05, 0);
    appendTagAndLength(der, 0x04, hashLen);
    return der.append(hash, hashLen);
}

// True when the block recovered from a signature is exactly the type-1 block a signer builds around
// payload: 00 01, at least eight FF bytes, 00, payload. This refuses blocks that hide data in the
// padding or after the payload, which a lenient decoder would accept. The recovered block may lack
// its leading zero bytes (it is the number's big-endian form); it is compared in place, byte by byte
// against the block that would be built.
bool isCanonicalType1(const DataBuffer &recovered, const DataBuffer &payload, uint32_t bits) {
    const uint64_t k = (uint64_t(bits) + 7) / 8;
    const uint64_t len = payload.getSize();
    if (len + 11 > k || recovered.getSize() > k) return false;
    const uint64_t lead = k - recovered.getSize();
    const uint8_t *r = recovered.getData();
    const uint8_t *m = payload.getData();
    const uint64_t payloadAt = k - len;
    uint8_t diff = 0;
    for (uint64_t i = 0; i < k; ++i) {
        const uint8_t want = i == 0 ? 0x00 : i == 1 ? 0x01 : i < payloadAt - 1 ? 0xFF : i == payloadAt - 1 ? 0x00 : m[i - payloadAt];
        const uint8_t got = i < lead ? 0 : r[i - lead];
        diff |= static_cast<uint8_t>(want ^ got);
    }
    return diff == 0;
}

const uint32_t kDigestInfoHashIds[] = {kHashSha1, kHashSha256, kHashSha384, kHashSha512, kHashMd5, kHashMd2};

// Whether the block recovered from a signature is, byte for byte, the type-1 block a signer builds
// around the DER DigestInfo of hashId and hash (RFC 8017 8.2.2 step 4). The algorithm identifier has
// NULL parameters, or for the SHA family none at all: RFC 8017 appendix B.1 lets those be omitted,
// while MD2 and MD5 always carry NULL. Nothing else is looked at, so no bytes of the block can be
// chosen by anyone but the signer.
bool blockHoldsDigestInfo(const DataBuffer &block, uint32_t hashId, const uint8_t *hash, uint32_t hashLen,
                          uint32_t bits) {
    if (hash == nullptr || hashLen == 0 || static_cast<uint32_t>(hashDigestLength(hashId)) != hashLen)
        return false;
    const bool nullOnly = hashId == kHashMd5 || hashId == kHashMd2;
    for (int withNull = 1; withNull >= (nullOnly ? 1 : 0); --withNull) {
        LogBase quiet;
        DataBuffer digestInfo;
        if (buildDigestInfo(hashId, hash, hashLen, withNull != 0, digestInfo, quiet) &&
            isCanonicalType1(block, digestInfo, bits))
            return true;
    }
    return false;
}

// The hash id whose object identifier is oidText and whose digest is hashLen bytes, or 0.
uint32_t hashIdForOid(const StringBuffer &oidText, uint32_t hashLen) {
    for (uint32_t id : kDigestInfoHashIds) {
        Oid oid;
        StringBuffer dotted;
        if (!hashAlgorithmOid(id, oid)) continue;
        oid.getDottedString(dotted);
        if (dotted.equals(oidText.getString()) && (uint32_t)hashDigestLength(id) == hashLen) return id;
    }
    return 0;
}

// A big-endian magnitude without its leading zero bytes.
void stripLeadingZeros(const uint8_t *&b, uint32_t &len) {
    while (len && !*b) {
        ++b;
        --len;
    }
}

}  // namespace

const char *Rsa2::publicKeyPastBounds(const uint8_t *n, uint32_t nLen, const uint8_t *e, uint32_t eLen) {
    stripLeadingZeros(n, nLen);
    stripLeadingZeros(e, eLen);
    uint64_t nBits = 0;
    if (nLen) {
        nBits = uint64_t(nLen - 1) * 8;
        for (uint8_t top = n[0]; top; top >>= 1) ++nBits;
    }
    if (nBits > kMaxModulusBits) return "RSA modulus above 16384 bits";
    // 2^33 is the five bytes 02 00 00 00 00; equal lengths compare as bytes.
    static const uint8_t kLimit[] = {0x02, 0, 0, 0, 0};
    static_assert(kMaxPublicExponentLog2 == 33, "the limit's bytes spell 2^33");
    if (eLen > sizeof kLimit || (eLen == sizeof kLimit && memcmp(e, kLimit, sizeof kLimit) > 0))
        return "RSA public exponent above 2^33";
    return nullptr;
}

bool Rsa2::exptmod(const uint8_t *in, uint32_t inLen, uint32_t which, const RsaKey &key, bool zeroExtend,
                   DataBuffer &out, LogBase &log) {
    if (which == 1 && key.type != 1) {
        log.logError("Private key required, but not provided");
        return false;
    }
    if (which != 0 && which != 1) {
        log.logError("Invalid public/private key choice");
        return false;
    }
    uint32_t nBits = (uint32_t)mp_int::countBits(&key.N);
    if (nBits > kMaxModulusBits) {
        log.logError("RSA modulus too large");
        log.logDataUint32("modulusBits", nBits);
        return false;
    }
    mp_int x;
    if (in != nullptr && inLen != 0 &&
        (inLen > (uint32_t)mp_int::kMaxBinBytes || !mp_int::readUnsignedBin(&x, in, (int32_t)inLen))) {
        log.logError("Invalid RSA input value");
        return false;
    }
    // The input must be a residue modulo N: N itself (or more) is no valid message or signature.
    if (mp_int::compare(&x, &key.N) != MP_LESS) {
        log.logError("Invalid RSA input value");
        return false;
    }
    mp_int y;
    if (which == 0) {
        if (publicOperation(x, key, y) != MP_OK) {
            log.logError("Modular exponentiation (A) failed");
            return false;
        }
    } else if (!blindedPrivate(x, key, y, log)) {
        return false;
    }
    uint32_t k = key.getModulusByteLen();
    DataBuffer result;
    result.ensureBuffer(k);
    mp_int::toUnsignedBin(&y, result);
    if (result.getSize() > k) {
        log.logError("Modular exponentiation output size is invalid");
        return false;
    }
    if (zeroExtend && result.getSize() != 0 && inLen == k && result.getSize() < inLen) {
        log.logInfo("Zero-extending to match modulus byte length");
        out.appendCharN(0, inLen - result.getSize());
    }
    out.appendDb(result);
    result.secureClear();
    return true;
}

bool Rsa2::exptmodTryReversed(const uint8_t *in, uint32_t inLen, const RsaKey &key, uint32_t which,
                              bool zeroExtend, DataBuffer &out, LogBase &log) {
    out.clear();
    if (exptmod(in, inLen, which, key, zeroExtend, out, log)) return true;
    out.clear();
    DataBuffer reversed;
    if (in != nullptr) reversed.append(in, inLen);
    reversed.reverseBytes();
    if (exptmod(reversed.getData(), reversed.getSize(), which, key, zeroExtend, out, log)) return true;
    log.logError("Modular exponentiation failed.");
    return false;
}

bool Rsa2::encrypt(const uint8_t *in, uint32_t inLen, const uint8_t *label, uint32_t labelLen,
                   uint32_t hashId, int padding, const RsaKey &key, uint32_t which, bool littleEndian,
                   DataBuffer &out, bool verbose, LogBase &log) {
    if (padding != 2) padding = 1;
    uint32_t bits = key.getModulusBitLen();
    if (verbose) {
        log.logDataUint32("modulus_bitlen", bits);
        log.logDataInt("littleEndian", littleEndian ? 1 : 0);
        log.logData("padding", padding == 1 ? "PKCS 1.5" : "OAEP");
    }
    DataBuffer block;
    bool padded = padding == 1 ? pkcs1_5_encode(in, inLen, 2, bits, block, log)
                               : oaep_encode(in, inLen, label, labelLen, bits, hashId, block, log);
    if (!padded) return false;
    uint32_t start = getTickCount();
    DataBuffer result;
    bool ok = exptmod(block.getData(), block.getSize(), which, key, true, result, log);
    if (verbose) log.logDataElapsedMs("exptmod", start);
    uint32_t k = key.getModulusByteLen();
    uint32_t blockLen = block.getSize();
    block.secureClear();
    if (!ok) return false;
    if (result.getSize() != k) {
        log.logError("Output of RSA encryption not equal to modulus size.");
        log.logDataUint32("modulus_bytelen", k);
        log.logDataUint32("InLength", blockLen);
        log.logDataUint32("OutputLength", result.getSize());
        return false;
    }
    if (!littleEndian) result.byteSwap4321();
    return out.appendDb(result);
}

bool Rsa2::decrypt(const uint8_t *in, uint32_t inLen, const uint8_t *label, uint32_t labelLen,
                   uint32_t hashId, int padding, const RsaKey &key, uint32_t which, bool littleEndian,
                   DataBuffer &out, bool verbose, LogBase &log) {
    if (in == nullptr || inLen == 0) {
        if (verbose) log.logInfo("Nothing to RSA decrypt.");
        return true;
    }
    if (padding != 1 && padding != 2) {
        log.logError("Invalid padding selection.");
        log.logDataInt("padding", padding);
        return false;
    }
    uint32_t bits = key.getModulusBitLen();
    if (verbose) {
        log.logDataUint32("modulus_bitlen", bits);
        log.logDataInt("littleEndian", littleEndian ? 1 : 0);
    }
    uint32_t k = key.getModulusByteLen();
    DataBuffer cipher;
    if ((uint64_t)inLen + 2 == k) cipher.appendCharN(0, 2);
    if ((uint64_t)inLen + 1 == k) cipher.appendChar(0);
    cipher.append(in, inLen);
    if (cipher.getSize() != k) {
        log.logError("Input length not equal to modulus length");
        log.logDataUint32("ModulusLen", k);
        log.logDataUint32("InputLen", inLen);
        return false;
    }
    if (!littleEndian) {
        log.logInfo("Byte swapping from big-endian to little-endian");
        cipher.byteSwap4321();
    }
    if (verbose) log.logDataBase64("encryptedData", cipher.getData(), cipher.getSize());
    uint32_t start = getTickCount();
    DataBuffer block;
    if (!exptmod(cipher.getData(), cipher.getSize(), which, key, false, block, log)) return false;
    if (verbose) {
        log.logDataElapsedMs("exptmod", start);
        log.logDataUint32("exptmod_decoded_size", block.getSize());
    }
    bool ok;
    if (padding == 2) {
        if (verbose) log.logData("padding", "OAEP");
        padFront(block, (bits + 7) / 8);
        ok = oaep_decode(block.getData(), block.getSize(), label, labelLen, bits, hashId, out, log);
        if (!ok) log.logError("OAEP decoding failed.");
    } else {
        if (verbose) log.logData("padding", "PKCS 1.5");
        // The block is the whole k bytes 00 02 PS 00 M: a block that only decodes once its leading
        // bytes are dropped, or with another block type, is no encryption block.
        padFront(block, k);
        uint32_t before = out.getSize();
        ok = block.getSize() == k && block.getData()[0] == 0 && block.getData()[1] == 2;
        if (!ok) log.logError("Invalid PKCS v1.5 encryption block");
        ok = ok && Pkcs1_5_decode(block.getData(), block.getSize(), 2, bits, out, log);
        if (ok && verbose) log.logDataUint32("sizeAfterPkcs15_decode", out.getSize() - before);
    }
    block.secureClear();
    return ok;
}

bool Rsa2::padAndSignHash(const uint8_t *hash, uint32_t hashLen, int padding, uint32_t hashId,
                          const RsaKey &key, uint32_t which, bool zeroExtend, DataBuffer &out, LogBase &log) {
    LogContextExitor ctx(log, "padAndSignHash");
    out.clear();
    log.logData("keyType", which == 1 ? "Private" : "Public");
    log.logDataUint32("hashInSize", hashLen);
    if (padding == 1) {
        log.logData("padding", "PKCS v1.5");
    } else {
        log.logData("padding", "PSS");
        StringBuffer name;
        hashAlgorithmName(hashId, name);
        log.logDataSb("hashAlg", name);
    }
    if (hash == nullptr || hashLen == 0) {
        log.logError("Null or empty input");
        return false;
    }
    if (padding != 1 && padding != 3) {
        log.logError("Invalid padding selection");
        return false;
    }
    uint32_t bits = key.getModulusBitLen();
    DataBuffer block;
    if (padding == 3) {
        if (!pss_encode(hash, hashLen, hashId, bits, block, log)) {
            log.logError("PSS encoding failed.");
            return false;
        }
    } else {
        DataBuffer digestInfo;
        if (!buildDigestInfo(hashId, hash, hashLen, true, digestInfo, log)) return false;
        if (!pkcs1_5_encode(digestInfo.getData(), digestInfo.getSize(), 1, bits, block, log)) return false;
    }
    bool ok = exptmod(block.getData(), block.getSize(), which, key, zeroExtend, out, log);
    uint32_t k = key.getModulusByteLen();
    if (ok && out.getSize() < k) {
        if (log.verbose) log.logDataUint32("numNullsPrepended", k - out.getSize());
        padFront(out, k);
    }
    return ok;
}

bool Rsa2::signSslSig(const uint8_t *hash, uint32_t hashLen, const RsaKey &key, DataBuffer &out,
                      LogBase &log) {
    out.clear();
    LogContextExitor outer(log, "signSslSig");
    LogContextExitor inner(log, "SignSslSig");
    if (hash == nullptr || hashLen == 0) {
        log.logError("Null or zero-length input");
        return false;
    }
    DataBuffer block;
    if (!pkcs1_5_encode(hash, hashLen, 1, key.getModulusBitLen(), block, log)) return false;
    return exptmod(block.getData(), block.getSize(), 1, key, true, out, log);
}

bool Rsa2::RSA_SSL_verify(const uint8_t *sig, uint32_t sigLen, const uint8_t *hash, uint32_t hashLen,
                          bool &verified, const RsaKey &key, LogBase &log) {
    verified = false;
    LogContextExitor ctx(log, "RSA_SSL_verify");
    if (sig == nullptr || sigLen == 0 || hash == nullptr || hashLen == 0) {
        log.logError("Null or zero-length input");
        return false;
    }
    uint32_t bits = key.getModulusBitLen();
    DataBuffer block, decoded;
    if (!exptmodTryReversed(sig, sigLen, key, 0, false, block, log)) return false;
    if (!Pkcs1_5_decode(block.getData(), block.getSize(), 1, bits, decoded, log)) {
        log.logError("PKCS v1.5 decoding failed");
        return false;
    }
    if (decoded.getSize() != hashLen) {
        log.logError("Decoded length is incorrect.");
        return false;
    }
    if (!decoded.equalsBytes(hash, hashLen)) {
        log.logDataBytesAsString("originalData", hash, hashLen);
        log.logDataBytesAsString("decoded", decoded.getData(), decoded.getSize());
        log.logError("Decoded result does not match!");
        return true;
    }
    if (!isCanonicalType1(block, decoded, bits)) {
        log.logError("Signature padding is not in its canonical form.");
        return true;
    }
    verified = true;
    return true;
}

bool Rsa2::RSA_verify_SSH(const uint8_t *sig, uint32_t sigLen, const uint8_t *hash, uint32_t hashLen,
                          bool &verified, const RsaKey &key, LogBase &log) {
    verified = false;
    LogContextExitor ctx(log, "RSA_verify_SSH");
    if (sig == nullptr || sigLen == 0 || hash == nullptr || hashLen == 0) {
        log.logError("Null or zero-length input");
        return false;
    }
    uint32_t bits = key.getModulusBitLen();
    DataBuffer block, decoded;
    block.ensureBuffer(key.getModulusByteLen());
    if (!exptmod(sig, sigLen, 0, key, false, block, log)) {
        log.logError("exptMod failed.");
        return false;
    }
    // A good signature is the canonical block around the DigestInfo of a hash of this length: tried
    // first, directly. The decoding below gives the same verdict for it and explains any other block.
    for (uint32_t id : kDigestInfoHashIds) {
        if (blockHoldsDigestInfo(block, id, hash, hashLen, bits)) {
            verified = true;
            return true;
        }
    }
    if (!Pkcs1_5_decode(block.getData(), block.getSize(), 1, bits, decoded, log)) {
        log.logError("PKCS v1.5 decoding failed.");
        return false;
    }
    std::unique_ptr<Asn1> root(Asn1::DecodeToAsn(decoded.getData(), decoded.getSize(), log));
    if (!root) {
        log.logError("Failed to ASN.1 decode signature");
        return false;
    }
    Asn1 *octets = root->getSubItem(1);
    if (octets == nullptr) {
        log.logError("ASN.1 structure is invalid (1)");
        return false;
    }
    if (!octets->isOctetString()) {
        log.logError("ASN.1 structure is invalid (2)");
        return false;
    }
    if (octets->getLength() != hashLen) {
        log.logError("ASN.1 structure is invalid (3)");
        return false;
    }
    DataBuffer digest;
    octets->getContent(digest);
    StringBuffer oidText;
    root->getOidAtPath("11", oidText);
    if (!digest.equalsBytes(hash, hashLen)) {
        log.logError("Hashes do not match.");
        log.logDataUint32("hashLen", hashLen);
        StringBuffer xml;
        der_to_xml(decoded, false, true, xml, nullptr, log);
        log.logDataSb("signatureXml", xml);
        log.logDataSb("HashAlgorithmOid", oidText);
        return true;
    }
    // The hash matches; the block must also be exactly what a signer builds for this digest, or
    // bytes hidden after the DigestInfo or in its parameters would pass.
    uint32_t hashId = hashIdForOid(oidText, hashLen);
    verified = hashId != 0 && blockHoldsDigestInfo(block, hashId, hash, hashLen, bits);
    if (!verified) {
        log.logError("Signature block is not a canonical DigestInfo for this hash.");
        log.logDataSb("HashAlgorithmOid", oidText);
    }
    return true;
}

bool Rsa2::verifyDigestInfo(const uint8_t *sig, uint32_t sigLen, uint32_t hashId, const uint8_t *hash,
                            uint32_t hashLen, bool &verified, const RsaKey &key, LogBase &log) {
    verified = false;
    LogContextExitor ctx(log, "verifyDigestInfo");
    if (sig == nullptr || sigLen == 0 || hash == nullptr || hashLen == 0) {
        log.logError("Null or zero-length input");
        return false;
    }
    DataBuffer block;
    if (!exptmod(sig, sigLen, 0, key, false, block, log)) {
        log.logError("exptmod failed.");
        return false;
    }
    verified = blockHoldsDigestInfo(block, hashId, hash, hashLen, key.getModulusBitLen());
    if (!verified) {
        log.logError("The signature block is not the DigestInfo of this digest.");
        log.logDataUint32("HashAlg", hashId);
    }
    return true;
}

bool Rsa2::UnsignRsa(const uint8_t *sig, uint32_t sigLen, const RsaKey &key, DataBuffer &out, LogBase &log) {
    out.clear();
    LogContextExitor ctx(log, "UnsignRsa");
    if (sig == nullptr || sigLen == 0) {
        log.logError("Null or zero-length input");
        return false;
    }
    DataBuffer block;
    if (!exptmod(sig, sigLen, 0, key, true, block, log)) {
        log.logError("exptmod failed.");
        return false;
    }
    uint32_t bits = key.getModulusBitLen();
    if (!Pkcs1_5_decode(block.getData(), block.getSize(), 1, bits, out, log) ||
        !isCanonicalType1(block, out, bits)) {
        out.clear();
        log.logError("Failed to PKCS 1.5 decode.");
        log.logDataBytesAsString("exptmod_out", block.getData(), block.getSize());
        return false;
    }
    return true;
}
