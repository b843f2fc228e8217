// Text helpers of the client object's tests: an XString set from UTF-8 in
// one expression, and the object's LastErrorText as UTF-8.
#pragma once

#include <string>

#include "core/XString.h"
#include "imap/ClsImap.h"

namespace imaptest {

inline XString &xs(XString &x, const char *s) {
    x.setFromUtf8(s);
    return x;
}

inline std::string lastError(ClsImap &imap) {
    XString x;
    imap.get_LastErrorText(x);
    return x.getUtf8();
}

}  // namespace imaptest
