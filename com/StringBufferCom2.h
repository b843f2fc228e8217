// The byte-string bridge of the automation layer: a StringBuffer that holds a
// BSTR's text in the ANSI code page of the moment and gives it back as a BSTR.
// Characters the code page lacks are left out; an embedded NUL ends the text.
#pragma once

#include "core/StringBuffer.h"
#include "platform/OleAutoBstr.h"

class StringBufferCom2 : public StringBuffer {
public:
    StringBufferCom2() {}
    explicit StringBufferCom2(BSTR s);
    virtual ~StringBufferCom2() {}

    BSTR toBstr() const;
    void appendBstr(BSTR s);
    static BSTR ansiToBstr(const char *ansi);
};
