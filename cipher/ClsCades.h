// A base of the crypt object that carries the signing settings of its
// signature operations: a flag and three texts, unused by the encryption paths.
#pragma once

#include "core/XString.h"

class ClsCades {
public:
    ClsCades();
    virtual ~ClsCades();
    ClsCades(const ClsCades &) = delete;
    ClsCades &operator=(const ClsCades &) = delete;

protected:
    bool m_cadesEnabled;
    XString m_cadesSigPolicyId;
    XString m_cadesSigPolicyUri;
    XString m_cadesSigPolicyHash;
};
