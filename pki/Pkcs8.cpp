/*
 * Gets the private key DER out of a PKCS#8 structure, decrypting it with a password where needed.
 * loadPkcs8Der parses and keeps the tree, and decrypt then reads it, branching on whether it is
 * encrypted and on the scheme's OID. Both decrypting branches finish in finishWithPlaintext, which
 * parses the plaintext as PKCS#8 and extracts the key. pbes2DecryptData and pbes2Unsupported use
 * the same PBES2 reader for an algorithm identifier supplied by the caller and need no loaded
 * tree.
 */
#include "pki/Pkcs8.h"

#include <memory>

#include "cipher/Pkcs5.h"
#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/XString.h"
#include "pki/Asn1.h"
#include "pki/Pkcs12.h"
#include "runtime/LogBase.h"
#include "runtime/LogNull.h"

namespace {

// Schemes whose parameters are a salt and an iteration count.
struct SaltScheme {
    const char *oid;
    const char *hash;
    const char *cipher;
    // Reaches only decryptPkcs12; pbes1Decrypt is not given a key size.
    int keyBits;
    // Chooses the key derivation and also the form of the password: UTF-8 for decryptPkcs12, ANSI
    // for pbes1Decrypt.
    bool pkcs12;
};

// The two triple DES rows differ in key size, counted with parity bits: 192 is three 64-bit DES
// keys and 128 is two. An OID without a row, such as the RC4 schemes of PKCS#12, ends in error 48.
const SaltScheme kSaltSchemes[] = {
    {"1.2.840.113549.1.5.1", "md2", "des", 56, false},
    {"1.2.840.113549.1.5.3", "md5", "des", 56, false},
    {"1.2.840.113549.1.5.4", "md2", "rc2", 64, false},
    {"1.2.840.113549.1.5.6", "md5", "rc2", 64, false},
    {"1.2.840.113549.1.5.10", "sha1", "des", 56, false},
    {"1.2.840.113549.1.5.11", "sha1", "rc2", 64, false},
    {"1.2.840.113549.1.12.1.3", "sha1", "3des", 192, true},
    {"1.2.840.113549.1.12.1.4", "sha1", "3des", 128, true},
    {"1.2.840.113549.1.12.1.5", "sha1", "rc2", 128, true},
    {"1.2.840.113549.1.12.1.6", "sha1", "rc2", 40, true},
};

const char *const kPbes2Oid = "1.2.840.113549.1.5.13";
const char *const kPbkdf2Oid = "1.2.840.113549.1.5.12";
const char *const kRc2CbcOid = "1.2.840.113549.3.2";
// The largest RC2 key, 1024 bits.
const uint32_t kMaxPbes2KeyBytes = 128;

// How a cipher of PBES2 takes the PBKDF2 key length.
enum class KeyLengthRule {
    kIgnored,  // one key size (AES): the key length is not read
    kCapped,   // a few key sizes (DES, triple DES): the key length picks one;
               // past the largest the cipher would use no more, so no more is derived
    kBounded,  // any length (RC2): the key length sets how much PBKDF2
               // derives, and one past the largest key is refused
};

// Ciphers of PBES2: key length in bytes when the PBKDF2 parameters give none,
// and the most key the cipher takes.
struct Pbes2Cipher {
    const char *oid;
    const char *name;
    uint32_t defaultKeyBytes;
    uint32_t maxKeyBytes;
    KeyLengthRule rule;
};

// AES has one row per key size, because there the OID itself fixes the size; default and maximum
// are therefore equal.
const Pbes2Cipher kPbes2Ciphers[] = {
    {kRc2CbcOid, "rc2", 16, kMaxPbes2KeyBytes, KeyLengthRule::kBounded},
    {"1.2.840.113549.3.7", "3des", 24, 24, KeyLengthRule::kCapped},
    {"1.3.14.3.2.7", "des", 8, 8, KeyLengthRule::kCapped},
    {"2.16.840.1.101.3.4.1.2", "aes", 16, 16, KeyLengthRule::kIgnored},
    {"2.16.840.1.101.3.4.1.22", "aes", 24, 24, KeyLengthRule::kIgnored},
    {"2.16.840.1.101.3.4.1.42", "aes", 32, 32, KeyLengthRule::kIgnored},
};

// The checks of one constructed element: present, with an element list, a
// SEQUENCE. Sets the code of the first that fails.
Asn1 *sequenceAt(const Asn1 *parent, int index, uint32_t missing, uint32_t noList, uint32_t notSeq,
                 uint32_t &errorCode) {
    // A null parent counts as a missing element. The item returned belongs to the parsed tree, so
    // callers must not delete it or keep it longer than the tree.
    Asn1 *item = parent == nullptr ? nullptr : parent->getSubItem(index);
    if (item == nullptr) {
        errorCode = missing;
        return nullptr;
    }
    if (!item->hasChildList()) {
        errorCode = noList;
        return nullptr;
    }
    if (!item->isSequence()) {
        errorCode = notSeq;
        return nullptr;
    }
    return item;
}

// An OCTET STRING element's content octets.
bool octetsAt(const Asn1 *parent, int index, uint32_t missing, uint32_t notOctets, DataBuffer &out,
              uint32_t &errorCode) {
    // Unlike sequenceAt, this and the two readers after it need a non-null parent, so callers
    // check the enclosing element first.
    Asn1 *item = parent->getSubItem(index);
    if (item == nullptr) {
        errorCode = missing;
        return false;
    }
    if (!item->isOctetString()) {
        errorCode = notOctets;
        return false;
    }
    item->getContent(out);
    return true;
}

// An INTEGER element as an unsigned 32-bit number.
bool integerAt(const Asn1 *parent, int index, uint32_t missing, uint32_t notInteger, uint32_t unreadable,
               uint32_t &out, uint32_t &errorCode) {
    Asn1 *item = parent->getSubItem(index);
    if (item == nullptr) {
        errorCode = missing;
        return false;
    }
    if (!item->isInteger()) {
        errorCode = notInteger;
        return false;
    }
    if (!item->getAsU32(out)) {
        errorCode = unreadable;
        return false;
    }
    return true;
}

// The dotted text of an OBJECT IDENTIFIER element.
// The hash of a PBKDF2 pseudo-random function (hmacWithSHA1, -SHA256, -SHA384,
// -SHA512), or null for one this code does not have.
const char *pbkdf2PrfHash(const StringBuffer &oid) {
    // A function without a row, such as HMAC-SHA224 (1.2.840.113549.2.8), gives null, which
    // readPbes2Params reports as unsupported rather than damaged.
    static const struct {
        const char *oid;
        const char *hash;
    } kPrfs[] = {
        {"1.2.840.113549.2.7", "sha1"},
        {"1.2.840.113549.2.9", "sha256"},
        {"1.2.840.113549.2.10", "sha384"},
        {"1.2.840.113549.2.11", "sha512"},
    };
    for (const auto &p : kPrfs)
        if (oid.equals(p.oid)) return p.hash;
    return nullptr;
}

// Gives the dotted text of an OBJECT IDENTIFIER element. An element of another type is not told
// apart: whatever getOidString refuses gets the unreadable code.
bool oidAt(const Asn1 *parent, int index, uint32_t missing, uint32_t unreadable, StringBuffer &out,
           uint32_t &errorCode) {
    Asn1 *item = parent->getSubItem(index);
    if (item == nullptr) {
        errorCode = missing;
        return false;
    }
    if (!item->getOidString(out)) {
        errorCode = unreadable;
        return false;
    }
    return true;
}

// The version field of the RC2 parameters is a coded value for the common small sizes, so 58
// stands for 128 effective bits and 160 for 40. A value without a case is taken as the bit count
// itself: 256 means 256 bits.
uint32_t rc2EffectiveBits(uint32_t version) {
    switch (version) {
        case 160:
            return 40;
        case 120:
            return 64;
        case 58:
            return 128;
        case 52:
            return 56;
        default:
            return version;
    }
}

}  // namespace

Pkcs8::Pkcs8() : m_tree(nullptr) {}

// The tree is owned here, and the items obtained from it go with it.
Pkcs8::~Pkcs8() {
    delete m_tree;
}

// The old tree is dropped before decoding, so after a failed load decrypt stops with error 1
// instead of working on the previous key. Only the outer SEQUENCE is checked here; the members are
// checked when they are read.
bool Pkcs8::loadPkcs8Der(const DataBuffer &der, LogBase &log) {
    delete m_tree;
    m_tree = nullptr;
    Asn1 *root = Asn1::DecodeToAsn(der.getData(), der.getSize(), log);
    if (root == nullptr) return false;
    if (!root->isSequence()) {
        log.logError("Invalid ASN.1 for PKCS8");
        log.logDataHex32("tag", root->getTag());
        delete root;
        return false;
    }
    if (!root->hasChildList()) {
        log.logError("Invalid ASN.1 for PKCS8.");
        delete root;
        return false;
    }
    m_tree = root;
    return true;
}

// A plain PKCS#8 key starts with an INTEGER version, an encrypted one with the SEQUENCE of its
// algorithm identifier. A null or childless root also gives false, so false alone does not prove a
// usable plain key.
bool Pkcs8::isEncrypted(const Asn1 *root) {
    if (root == nullptr || !root->hasChildList()) return false;
    const Asn1 *first = root->getSubItem(0);
    return first != nullptr && first->isSequence();
}

bool Pkcs8::getUnencryptedDer(const Asn1 *root, DataBuffer &keyDer, LogBase &log) {
    keyDer.clear();
    // This also applies to freshly decrypted data: a plaintext that is itself an encrypted PKCS#8
    // is refused, not unwrapped again.
    if (isEncrypted(root)) {
        log.logError("PKCS8 is encrypted");
        return false;
    }
    if (root == nullptr || !root->hasChildList()) {
        log.logError("Unexpected ASN when getting PKCS unencrypted DER");
        return false;
    }
    // The members are version, algorithm and private key, so index 2 holds the key. What is
    // returned is the content of that element, without its OCTET STRING header and without the
    // algorithm.
    const Asn1 *key = root->getSubItem(2);
    if (key == nullptr) {
        log.logError("Invalid ASN.1 for unencrypted PKCS8.");
        return false;
    }
    // Only content of more than four octets lives in its own buffer.
    if (!key->isPrimitive() || key->getLength() <= 4) {
        log.logError("Invalid ASN.1 for unencrypted PKCS8..");
        return false;
    }
    key->getContent(keyDer);
    return keyDer.getSize() > 0;
}

// Success has to be judged by the return value, not by errorCode: a plain key that cannot be
// extracted fails with code 0, and a decrypted key that is fine leaves 63 or 64 behind. For a
// plain key the password is ignored.
bool Pkcs8::decrypt(const XString &password, DataBuffer &keyDer, uint32_t &errorCode, LogBase &log) {
    keyDer.clear();
    errorCode = 0;
    if (m_tree == nullptr) {
        log.logError("No PKCS8 ASN.1 loaded to decrypt.");
        errorCode = 1;
        return false;
    }
    if (!isEncrypted(m_tree)) {
        log.logInfo("PKCS8 is not encrypted.");
        return getUnencryptedDer(m_tree, keyDer, log);
    }
    // Non-null, because isEncrypted has just found a SEQUENCE at this position.
    const Asn1 *alg = m_tree->getSubItem(0);
    const Asn1 *oidItem = alg->getSubItem(0);
    if (oidItem == nullptr) {
        errorCode = 5;
        return false;
    }
    if (!oidItem->isOid()) {
        errorCode = 6;
        return false;
    }
    // No supported scheme is lost to this limit: the shortest OIDs among them, those under
    // 1.2.840.113549.1.5, encode to nine octets.
    if (!oidItem->isPrimitive() || oidItem->getLength() <= 4) {
        errorCode = 7;
        return false;
    }
    StringBuffer oid;
    if (!oidItem->getOidString(oid)) {
        errorCode = 8;
        return false;
    }
    bool ok = oid.equals(kPbes2Oid) ? decryptPbes2(password, keyDer, errorCode, log)
                                    : decryptPbes1OrPkcs12(oid.getString(), password, keyDer, errorCode, log);
    // Leaves no partial key with the caller when any later step has failed.
    if (!ok) keyDer.secureClear();
    return ok;
}

// The last step of both decrypting branches. A wrong password can yield bytes that decrypt without
// complaint, so failing to parse them as PKCS#8 is the remaining sign of it; that gives 47 for
// PBES2 and 62 for the other schemes.
bool Pkcs8::finishWithPlaintext(DataBuffer &plain, bool pbes2, DataBuffer &keyDer, uint32_t &errorCode,
                                LogBase &log) {
    if (!pbes2) log.logInfo("Decoding decrypted ASN.1.");
    std::unique_ptr<Asn1> inner(Asn1::DecodeToAsn(plain.getData(), plain.getSize(), log));
    // The plaintext contains the private key, so it is wiped before the result is tested, which
    // covers both outcomes.
    plain.secureClear();
    if (!inner) {
        errorCode = pbes2 ? 47 : 62;
        return false;
    }
    // Set ahead of the extraction so that a failure there has its code; it is not reset when the
    // extraction succeeds.
    errorCode = pbes2 ? 64 : 63;
    bool ok = getUnencryptedDer(inner.get(), keyDer, log);
    if (!ok && pbes2) log.logError("Password may be incorrect.");
    return ok;
}

namespace {

// The parameters of a PBES2 AlgorithmIdentifier, read in file order.
struct Pbes2Params {
    // DER leaves out a value equal to the default, so a file that names no function means
    // HMAC-SHA1.
    const char *prfHash = "sha1";
    StringBuffer cipherOid;
    DataBuffer salt;
    DataBuffer iv;
    uint32_t iterations = 0;
    // 0 means that the file gives no length, and runPbes2 then takes the cipher's default.
    uint32_t keyLength = 0;
    // Filled in only when isRc2 is set.
    uint32_t rc2Version = 0;
    bool isRc2 = false;
    // The OID of a key derivation or pseudo-random function this library
    // does not have (as opposed to parameters that are damaged); else empty.
    StringBuffer unsupportedOid;
};

const Pbes2Cipher *findPbes2Cipher(const StringBuffer &oid) {
    for (const Pbes2Cipher &c : kPbes2Ciphers) {
        if (oid.equals(c.oid)) return &c;
    }
    return nullptr;
}

// Reads the PBKDF2 and cipher parameters of the identifier alg (a SEQUENCE of
// the PBES2 oid and its parameters).
bool readPbes2Params(const Asn1 *alg, Pbes2Params &p, uint32_t &errorCode, LogBase &log) {
    // The nesting is params { kdf { oid, { salt, count, key length, prf } }, scheme { oid, cipher
    // parameters } }. Every level is checked before its members are read, and the first failure
    // sets the code and ends the reading, so p may then be only partly filled.
    const Asn1 *params = sequenceAt(alg, 1, 9, 10, 11, errorCode);
    if (params == nullptr) return false;
    const Asn1 *kdf = sequenceAt(params, 0, 12, 13, 14, errorCode);
    if (kdf == nullptr) return false;
    const Asn1 *scheme = sequenceAt(params, 1, 15, 16, 17, errorCode);
    if (scheme == nullptr) return false;

    StringBuffer kdfOid;
    if (!oidAt(kdf, 0, 18, 19, kdfOid, errorCode)) return false;
    if (!kdfOid.equals(kPbkdf2Oid)) {
        log.logError("Expected PBKDF2 OID (1.2.840.113549.1.5.12)");
        log.logDataSb("oid", kdfOid);
        errorCode = 20;
        p.unsupportedOid.appendSb(kdfOid);
        return false;
    }
    const Asn1 *kdfParams = sequenceAt(kdf, 1, 21, 22, 23, errorCode);
    if (kdfParams == nullptr) return false;
    if (!octetsAt(kdfParams, 0, 24, 25, p.salt, errorCode)) return false;
    if (p.salt.getSize() < 8) p.salt.appendCharN(0, 8 - p.salt.getSize());
    if (!integerAt(kdfParams, 1, 26, 27, 29, p.iterations, errorCode)) return false;
    // The count comes from the file and sets how much work the derivation takes, so it is checked
    // before any key is derived.
    if (!iterationCountAllowed(p.iterations, log)) {
        errorCode = 65;
        return false;
    }
    // Key length and function are both optional, so the element at index 2 may be either. Only an
    // INTEGER is a key length; with anything else p.keyLength stays 0.
    const Asn1 *keyLengthItem = kdfParams->getSubItem(2);
    if (keyLengthItem != nullptr && keyLengthItem->isInteger() && !keyLengthItem->getAsU32(p.keyLength)) {
        log.logError("Invalid PBKDF2 key length.");
        errorCode = 30;
        return false;
    }

    // The pseudo-random function follows the optional key length, and
    // nothing follows it: PBKDF2-params ::= SEQUENCE { salt, iterationCount,
    // keyLength INTEGER OPTIONAL, prf AlgorithmIdentifier DEFAULT
    // hmacWithSHA1 }. The key must be derived with the function the file
    // names (HMAC-SHA256 is what current tools write by default).
    const int prfAt = keyLengthItem != nullptr && keyLengthItem->isInteger() ? 3 : 2;
    // With salt, count, key length and function the function is at index 3; without the key length
    // it is at 2. Finding nothing there leaves prfHash at its default.
    if (const Asn1 *prf = kdfParams->getSubItem(prfAt)) {
        StringBuffer prfOid;
        const Asn1 *prfOidItem = prf->isSequence() ? prf->getSubItem(0) : nullptr;
        // Only the function's OID is read, not its parameters. The count test turns away trailing
        // elements: with the function at index 3, a fifth element is an error.
        if (prfOidItem == nullptr || !prfOidItem->isOid() || !prfOidItem->getOidString(prfOid) ||
            kdfParams->numSubItems() > prfAt + 1) {
            log.logError("Unreadable PBKDF2 pseudo-random function.");
            errorCode = 46;
            return false;
        }
        // Becomes null for an unknown function, so p must not be used after that failure. The OID
        // is put in unsupportedOid for pbes2Unsupported to report.
        p.prfHash = pbkdf2PrfHash(prfOid);
        if (p.prfHash == nullptr) {
            log.logError("Unsupported PBKDF2 pseudo-random function.");
            log.logDataSb("oid", prfOid);
            errorCode = 46;
            p.unsupportedOid.appendSb(prfOid);
            return false;
        }
    }

    if (!oidAt(scheme, 0, 31, 32, p.cipherOid, errorCode)) return false;
    p.isRc2 = p.cipherOid.equals(kRc2CbcOid);
    // RC2 wraps its IV in a SEQUENCE after the version, while the other ciphers carry the IV
    // directly as an OCTET STRING.
    if (p.isRc2) {
        const Asn1 *rc2Params = sequenceAt(scheme, 1, 33, 34, 35, errorCode);
        if (rc2Params == nullptr) return false;
        if (!integerAt(rc2Params, 0, 36, 37, 38, p.rc2Version, errorCode)) return false;
        if (!octetsAt(rc2Params, 1, 39, 40, p.iv, errorCode)) return false;
    } else if (!octetsAt(scheme, 1, 2, 41, p.iv, errorCode)) {
        return false;
    }
    return true;
}

// Decrypts with the cipher and key derivation the parameters name; password
// is used as the bytes it holds.
bool runPbes2(const Pbes2Params &p, const char *password, const DataBuffer &encrypted, DataBuffer &plain,
              uint32_t &errorCode, LogBase &log) {
    const Pbes2Cipher *cipher = findPbes2Cipher(p.cipherOid);
    if (cipher == nullptr) {
        const bool rc5 = p.cipherOid.equals("1.2.840.113549.3.9");
        log.logError(rc5 ? "RC5 not yet implemented" : "Unrecognized Encryption OID");
        log.logDataSb("oid", p.cipherOid);
        errorCode = rc5 ? 44 : 45;
        return false;
    }
    // Examples: RC2 with key length 5 derives 5 bytes, and with 200 it is refused with error 30,
    // being over 128. Triple DES with 32 is cut to 24. AES-256 derives 32 bytes whatever length
    // the file gives.
    uint32_t keyBytes =
        cipher->rule == KeyLengthRule::kIgnored || p.keyLength == 0 ? cipher->defaultKeyBytes : p.keyLength;
    if (keyBytes > cipher->maxKeyBytes) {
        if (cipher->rule == KeyLengthRule::kBounded) {
            log.logError("Invalid PBKDF2 key length.");
            log.logDataUint32("keyLength", p.keyLength);
            errorCode = 30;
            return false;
        }
        keyBytes = cipher->maxKeyBytes;
    }
    // For RC2 the effective bits are separate from the number of derived bytes: a 16-byte key with
    // version 160 is used at 40 effective bits. The other ciphers get 0.
    const int effectiveBits = p.isRc2 ? static_cast<int>(rc2EffectiveBits(p.rc2Version)) : 0;
    if (!pbes2Decrypt(password, p.prfHash, cipher->name, static_cast<int>(keyBytes * 8), effectiveBits,
                      p.salt, p.iterations, p.iv, encrypted, plain, log)) {
        errorCode = 46;
        return false;
    }
    return true;
}

}  // namespace

// Decrypts data whose algorithm identifier is held apart from it. The password is used byte for
// byte, with null taken as an empty one. The plaintext is not parsed here, so judging whether it
// makes sense is up to the caller, and the error code goes only to the log.
bool Pkcs8::pbes2DecryptData(const Asn1 *alg, const DataBuffer &encrypted, const char *password,
                             DataBuffer &plain, LogBase &log) {
    plain.clear();
    Pbes2Params p;
    uint32_t errorCode = 0;
    if (alg == nullptr || !readPbes2Params(alg, p, errorCode, log) ||
        !runPbes2(p, password == nullptr ? "" : password, encrypted, plain, errorCode, log)) {
        log.logError("PBES2 decryption failed.");
        log.logDataUint32("errorCode", errorCode);
        plain.secureClear();
        return false;
    }
    return true;
}

// Tells an algorithm that this code lacks from every other outcome, without needing a password.
// False therefore covers supported parameters as well as damaged ones or a refused iteration
// count, and oid is then empty.
bool Pkcs8::pbes2Unsupported(const Asn1 *alg, StringBuffer &oid) {
    oid.clear();
    if (alg == nullptr) return false;
    Pbes2Params p;
    uint32_t errorCode = 0;
    LogNull quiet;
    // Reading fails for damage too, so only a recorded OID makes the answer true.
    if (!readPbes2Params(alg, p, errorCode, quiet)) {
        oid.appendSb(p.unsupportedOid);
        return oid.getSize() > 0;
    }
    if (findPbes2Cipher(p.cipherOid) != nullptr) return false;
    oid.appendSb(p.cipherOid);
    return true;
}

bool Pkcs8::decryptPbes2(const XString &password, DataBuffer &keyDer, uint32_t &errorCode, LogBase &log) {
    Pbes2Params p;
    if (!readPbes2Params(m_tree->getSubItem(0), p, errorCode, log)) return false;
    DataBuffer encrypted;
    if (!octetsAt(m_tree, 1, 42, 43, encrypted, errorCode)) return false;
    // A copy is used so that it can be wiped afterwards while the caller's password stays as it
    // was.
    XString pw;
    pw.copyFromX(password);
    DataBuffer plain;
    bool ok = runPbes2(p, pw.getAnsi(), encrypted, plain, errorCode, log);
    // Comes before the result is tested, so the copy is wiped after a failed decryption as well.
    pw.secureClear();
    if (!ok) return false;
    return finishWithPlaintext(plain, true, keyDer, errorCode, log);
}

bool Pkcs8::decryptPbes1OrPkcs12(const char *oid, const XString &password, DataBuffer &keyDer,
                                 uint32_t &errorCode, LogBase &log) {
    const SaltScheme *s = nullptr;
    for (const SaltScheme &c : kSaltSchemes) {
        // The OIDs in the table are distinct, so at most one row matches and going on through the
        // rest changes nothing.
        if (StringBuffer(oid).equals(c.oid)) s = &c;
    }
    if (s == nullptr) {
        log.logError("Unrecognized OID");
        log.logData("oid", oid);
        errorCode = 48;
        return false;
    }
    const Asn1 *params = sequenceAt(m_tree->getSubItem(0), 1, 49, 51, 51, errorCode);
    if (params == nullptr) return false;
    DataBuffer salt;
    if (!octetsAt(params, 0, 52, 53, salt, errorCode)) return false;
    // The type is checked here, but the value is read only after the salt size. That order decides
    // the code: a file with a 16-byte salt and an unreadable count reports 56, not 57.
    const Asn1 *iterItem = params->getSubItem(1);
    if (iterItem == nullptr || !iterItem->isInteger()) {
        errorCode = iterItem == nullptr ? 54 : 55;
        return false;
    }
    // Both families in this branch are held to exactly 8 octets of salt, whereas the PBES2 branch
    // accepts longer ones.
    if (salt.getSize() != 8) {
        errorCode = 56;
        return false;
    }
    uint32_t iterations = 0;
    if (!iterItem->getAsU32(iterations)) {
        errorCode = 57;
        return false;
    }
    if (!iterationCountAllowed(iterations, log)) {
        errorCode = 66;
        return false;
    }
    DataBuffer encrypted;
    if (!octetsAt(m_tree, 1, 58, 59, encrypted, errorCode)) return false;

    XString pw;
    pw.copyFromX(password);
    DataBuffer plain;
    // The two derivations take the password in different encodings. These differ for non-ASCII
    // characters, so swapping them would derive another key for such passwords while ASCII ones
    // went on working.
    bool ok = s->pkcs12
                  ? decryptPkcs12(pw.getUtf8(), s->hash, s->cipher, s->keyBits, salt, iterations, encrypted,
                                  plain, log)
                  : pbes1Decrypt(pw.getAnsi(), s->hash, s->cipher, salt, iterations, encrypted, plain, log);
    pw.secureClear();
    if (!ok) {
        errorCode = s->pkcs12 ? 60 : 61;
        return false;
    }
    return finishWithPlaintext(plain, false, keyDer, errorCode, log);
}
