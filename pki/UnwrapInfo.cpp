/*
 * Starts with no layer found and both verdicts good; the lists own their entries.
 */
#include "pki/UnwrapInfo.h"

UnwrapInfo::UnwrapInfo()
    : found(false), signaturesValid(true), decryptOk(true), numSigned(0), numEncrypted(0) {
    signerCerts.setOwnsObjects(true);
    signingTimes.setOwnsObjects(true);
    decryptCerts.setOwnsObjects(true);
}

UnwrapInfo::~UnwrapInfo() {}
