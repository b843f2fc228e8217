// The Unicode text bridge of the automation layer: an XString that takes and
// gives BSTRs as UTF-16 code units, unchanged (embedded NULs and unpaired
// surrogates included).
#pragma once

#include "core/XString.h"
#include "platform/OleAutoBstr.h"

class XStringCom : public XString {
public:
    XStringCom() {}
    explicit XStringCom(BSTR s) { setFromBstr(s); }
    virtual ~XStringCom() {}

    // A null or empty BSTR gives the empty text.
    void setFromBstr(BSTR s);
    // A new BSTR (of length 0 for the empty text; null only when memory runs out).
    BSTR toBstr();
    // The number of UTF-16 units of the text, without the terminator.
    uint32_t utf16Length();
};
