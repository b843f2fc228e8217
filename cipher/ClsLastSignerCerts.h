// A base of the crypt object that keeps the certificates of the last verified
// signature: two owned object arrays, empty in the encryption paths.
#pragma once

#include "core/ExtPtrArray.h"

class ClsLastSignerCerts {
public:
    ClsLastSignerCerts();
    virtual ~ClsLastSignerCerts();
    ClsLastSignerCerts(const ClsLastSignerCerts &) = delete;
    ClsLastSignerCerts &operator=(const ClsLastSignerCerts &) = delete;

protected:
    ExtPtrArray m_lastSignerCerts;
    ExtPtrArray m_lastSignerChains;
};
