// An e-mail built through the e-mail object's members, as the text GetMime
// gives for it: the writer-side tests read that text back with the library's
// loader, with Python's email package, or through a server after an APPEND.
#pragma once

#include <functional>
#include <string>

#include "core/XString.h"
#include "mime/ClsEmail.h"
#include "mime/Email2.h"
#include "runtime/LogNull.h"

namespace testmail {

using Build = std::function<void(ClsEmail &, Email2 &, LogBase &)>;

inline std::string builtMime(const Build &build) {
    LogNull log;
    ClsEmail e;
    build(e, *e.getEmailTree(), log);
    XString x;
    e.GetMime(x);
    return std::string(x.getUtf8Sb().getString(), x.getUtf8Sb().getSize());
}

}  // namespace testmail
