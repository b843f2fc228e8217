// An algorithm identifier of the PKCS#7 and PKCS#12 structures: the object
// identifier with the parameters the library reads and writes for content
// encryption (an IV, and for RC2 the effective key length) and for the
// PKCS#12 password-based schemes (a salt and an iteration count).
#pragma once

#include <cstdint>

#include "core/DataBuffer.h"
#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"

class Asn1;
class ClsXml;
class LogBase;

class AlgorithmIdentifier : public VelbrinObject {
public:
    AlgorithmIdentifier();
    ~AlgorithmIdentifier() override;
    AlgorithmIdentifier(const AlgorithmIdentifier &) = delete;
    AlgorithmIdentifier &operator=(const AlgorithmIdentifier &) = delete;

    // Reads the identifier from the ASN.1 XML `sequence` the handle is on
    // (the handle does not move). Unknown identifiers load with only their
    // oid; false for a malformed element, RC2 parameters of an unknown
    // version or a number that does not fit 32 bits.
    bool loadXml(ClsXml &xml, LogBase &log);
    // The DER tree of the identifier, or null for an oid it cannot write.
    // An RC2 identifier without an 8-byte IV gets 8 new random bytes first.
    Asn1 *toAsn1(LogBase &log);
    void logAlgorithmIdentifier(LogBase &log) const;

    StringBuffer m_oid;
    DataBuffer m_salt;
    uint32_t m_numIterations;
    DataBuffer m_iv;
    uint32_t m_keyLengthInBits;
    // PBES2 only: the DER of the whole identifier as read.
    DataBuffer m_der;
};
