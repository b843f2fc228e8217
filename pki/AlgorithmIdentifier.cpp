/*
 * Converts an algorithm identifier between ASN.1 XML, member fields and an Asn1 tree. Loading
 * stores the object identifier first, and that text then decides which parameters are read;
 * writing branches on the same text to choose which fields go back out. Binary values arrive as
 * base64 and integers as hexadecimal text. PBES2 is the exception: loading keeps its whole DER
 * encoding, and building a tree for it is refused.
 */
#include "pki/AlgorithmIdentifier.h"

#include <cstring>
#include <memory>

#include "core/XString.h"
#include "digest/RandomBytes.h"
#include "pki/Asn1.h"
#include "runtime/ClsXml.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

namespace {

const char *const kRc2Cbc = "1.2.840.113549.3.2";
const char *const kRc4 = "1.2.840.113549.3.4";
// Compared with beginsWith, so every identifier below this arc shares the salt and iteration count
// handling.
const char *const kPkcs12PbePrefix = "1.2.840.113549.1.12.1";
const char *const kPbes2 = "1.2.840.113549.1.5.13";

// For these identifiers the parameters are a bare OCTET STRING holding the IV. loadXml and toAsn1
// both ask here, so an identifier added to the list is read and written alike.
bool isIvCipher(const StringBuffer &oid) {
    return oid.equals("2.16.840.1.101.3.4.1.2") || oid.equals("2.16.840.1.101.3.4.1.22") ||
           oid.equals("2.16.840.1.101.3.4.1.42") || oid.equals("1.3.14.3.2.7") ||
           oid.equals("1.2.840.113549.3.7");
}

// Hexadecimal text of an ASN.1 XML `int` as a number; false when the value
// needs more than 32 bits (it is never cut to its low bits).
bool hexToU32(const char *text, uint32_t &out) {
    // The 64-bit accumulator lets the range check see the overflow: "FFFFFFFF" is accepted, while
    // "100000000" reaches 0x100000000 and is refused with out still 0.
    uint64_t v = 0;
    out = 0;
    for (const char *p = text; *p; ++p) {
        char c = *p;
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        // Reading stops at the first character that is not a hex digit, so empty text gives 0 and
        // true.
        if (d < 0) break;
        v = (v << 4) | static_cast<uint32_t>(d);
        if (v > 0xFFFFFFFFull) return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

// RC2 parameter version <-> effective key bits.
bool rc2VersionToBits(uint32_t version, uint32_t &bits) {
    // The version is a code and not a length: 58 stands for 128 bits and 160 for 40. A code
    // outside this table makes loadXml fail.
    switch (version) {
        case 160:
            bits = 40;
            return true;
        case 52:
            bits = 56;
            return true;
        case 120:
            bits = 64;
            return true;
        case 58:
            bits = 128;
            return true;
        default:
            return false;
    }
}

// From 256 up the version is the bit count itself. Below that, a length that is not listed, 0
// included, is written as 58, the code for 128 bits.
uint32_t rc2BitsToVersion(uint32_t bits) {
    if (bits >= 256) return bits;
    if (bits == 40) return 160;
    if (bits == 56) return 52;
    if (bits == 64) return 120;
    return 58;
}

// Takes over the child in every case: it is either attached to parent or deleted. A null child,
// the result of a builder that failed, is reported as failure. The parent stays with the caller.
bool appendIfChild(Asn1 *parent, Asn1 *child) {
    if (child == nullptr) return false;
    if (!parent->appendSubItem(child)) {
        delete child;
        return false;
    }
    return true;
}

}  // namespace

AlgorithmIdentifier::AlgorithmIdentifier() : m_numIterations(0), m_keyLengthInBits(0) {}

AlgorithmIdentifier::~AlgorithmIdentifier() {}

bool AlgorithmIdentifier::loadXml(ClsXml &xml, LogBase &log) {
    LogContextExitor ctx(log, "AlgorithmIdentifier_loadXml");
    // AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
    if (!xml.tagEquals("sequence") || xml.get_NumChildren() < 1 || xml.get_NumChildren() > 2) {
        log.logError("Invalid XML for AlgorithmIdentifier");
        return false;
    }
    ClsXml *first = xml.getChild(0);
    if (first == nullptr || !first->tagEquals("oid")) {
        delete first;
        log.logError("Invalid XML(2) for AlgorithmIdentifier");
        return false;
    }
    m_oid.clear();
    first->getContentSb(m_oid);
    delete first;
    if (log.verbose) log.logDataSb("oid", m_oid);

    XString text;
    std::unique_ptr<ClsXml> params(xml.get_NumChildren() == 2 ? xml.getChild(1) : nullptr);
    if (m_oid.equals(kRc2Cbc)) {
        // RC2CBCParameter ::= SEQUENCE { rc2ParameterVersion INTEGER, iv OCTET STRING }
        log.logInfo("RC2_CBC");
        std::unique_ptr<ClsXml> version(
            params && params->tagEquals("sequence") && params->get_NumChildren() == 2 ? params->getChild(0)
                                                                                      : nullptr);
        // The second child is fetched when the first one exists, which proves that params is a
        // sequence of two. Testing iv alone therefore covers every missing part.
        std::unique_ptr<ClsXml> iv(version ? params->getChild(1) : nullptr);
        if (!iv || !version->tagEquals("int") || !iv->tagEquals("octets")) return false;
        StringBuffer ivText;
        iv->getContentSb(ivText);
        log.logDataSb("IV", ivText);
        m_iv.appendEncoded(ivText.getString(), "base64");
        uint32_t bits = 0;
        uint32_t number = 0;
        // The integer is hexadecimal text: "3A" is 58 and gives 128 bits, "A0" is 160 and gives
        // 40.
        if (!hexToU32(version->getContentPtr(), number) || !rc2VersionToBits(number, bits)) return false;
        m_keyLengthInBits = bits;
        log.logDataUint32("KeyLength", bits);
    } else if (isIvCipher(m_oid)) {
        // The parameters are the IV, an OCTET STRING.
        log.logDataSb("encryptionAlgorithmOid", m_oid);
        StringBuffer iv;
        // Without an OCTET STRING the IV stays empty and the load still succeeds.
        if (params && params->tagEquals("octets")) params->getContentSb(iv);
        log.logDataSb("IV", iv);
        m_iv.appendEncoded(iv.getString(), "base64");
    } else if (m_oid.equals(kRc4)) {
        log.logDataSb("encryptionAlgorithmOid", m_oid);
    } else if (m_oid.beginsWith(kPkcs12PbePrefix)) {
        log.logInfo("PBE encryption.");
        xml.VelbrinXmlPath("sequence|octets|*", text, log);
        log.logData("Salt", text.getUtf8());
        m_salt.appendEncoded(text.getUtf8(), "base64");
        xml.VelbrinXmlPath("sequence|int|*", text, log);
        // The count is hexadecimal as well, so "07D0" means 2000 iterations.
        if (!hexToU32(text.getUtf8(), m_numIterations)) {
            log.logError("Iteration count does not fit 32 bits.");
            return false;
        }
        log.logDataUint32("Iterations", m_numIterations);
    } else if (m_oid.equals(kPbes2)) {
        // The nested PBKDF2 and cipher parameters are read from the DER.
        log.logInfo("PBES2 encryption.");
        // The encoder appends to its output, so the buffer has to be emptied first.
        m_der.clear();
        Asn1 *tree = Asn1::fromXml(xml, log);
        bool ok = tree != nullptr && tree->EncodeToDer(m_der, log);
        delete tree;
        if (!ok) {
            log.logError("Invalid PBES2 parameters.");
            return false;
        }
    }
    return true;
}

// Builds the parameters first and wraps them in a sequence after the object identifier. The caller
// owns the returned tree.
Asn1 *AlgorithmIdentifier::toAsn1(LogBase &log) {
    Asn1 *params = nullptr;
    if (m_oid.equals("1.2.840.113549.1.1.1") || m_oid.equals(kRc4)) {
        params = Asn1::newNull();
    } else if (m_oid.equals(kRc2Cbc)) {
        if (m_iv.getSize() != 8) {
            m_iv.clear();
            // The new bytes stay in m_iv, so the IV written into the tree is also the one
            // available for the encryption.
            if (!r250AppendRandomBytes(8, m_iv, &log)) return nullptr;
        }
        params = Asn1::newSequence();
        if (params != nullptr &&
            (!appendIfChild(params, Asn1::newIntegerU32(rc2BitsToVersion(m_keyLengthInBits))) ||
             !appendIfChild(params, Asn1::newOctetString(m_iv.getData(), m_iv.getSize())))) {
            delete params;
            params = nullptr;
        }
    } else if (isIvCipher(m_oid)) {
        params = Asn1::newOctetString(m_iv.getData(), m_iv.getSize());
    } else if (m_oid.beginsWith(kPkcs12PbePrefix)) {
        params = Asn1::newSequence();
        if (params != nullptr &&
            (!appendIfChild(params, Asn1::newOctetString(m_salt.getData(), m_salt.getSize())) ||
             !appendIfChild(params, Asn1::newIntegerU32(m_numIterations)))) {
            delete params;
            params = nullptr;
        }
    } else {
        log.logError("Unrecognized encryption algorithm OID");
        log.logDataSb("oid", m_oid);
        return nullptr;
    }
    if (params == nullptr) return nullptr;
    Asn1 *seq = Asn1::newSequence();
    // Until params is attached it has to be deleted on its own. When the append below fails,
    // appendIfChild has already deleted it, and a second delete there would be a double free.
    if (seq == nullptr || !appendIfChild(seq, Asn1::newOid(m_oid.getString()))) {
        delete seq;
        delete params;
        return nullptr;
    }
    if (!appendIfChild(seq, params)) {
        delete seq;
        return nullptr;
    }
    return seq;
}

// Zero counts and empty buffers mean "not set" and are left out of the log.
void AlgorithmIdentifier::logAlgorithmIdentifier(LogBase &log) const {
    LogContextExitor ctx(log, "AlgorithmIdentifier");
    log.logDataSb("oid", m_oid);
    if (m_numIterations != 0) log.logDataUint32("numIterations", m_numIterations);
    if (m_salt.getSize() != 0) log.logDataBytesAsString("salt", m_salt.getData(), m_salt.getSize());
    if (m_keyLengthInBits != 0) log.logDataUint32("keyLengthInBits", m_keyLengthInBits);
    if (m_iv.getSize() != 0) log.logDataBytesAsString("iv", m_iv.getData(), m_iv.getSize());
}
