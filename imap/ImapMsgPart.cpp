#include "imap/ImapMsgPart.h"

#include <new>

#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

ImapMsgPart::ImapMsgPart() : isAttachment(false) {}

ImapMsgPart::~ImapMsgPart() {}

ImapMsgPart *ImapMsgPart::createNew() {
    return new (std::nothrow) ImapMsgPart();
}

namespace {

bool eqNoCase(const StringBuffer &sb, const char *s) {
    return sb.equalsIgnoreCase(s);
}

}  // namespace

bool ImapMsgPart::checkSetAttachment(bool passedAlternative, bool passedRelated, int32_t childIndex,
                                     const char *parentSubtype, LogBase &log) {
    LogContextExitor ctx(log, "checkSetAttachment");
    isAttachment = false;
    StringBuffer parent(parentSubtype ? parentSubtype : "");
    const bool verbose = log.verbose;
    if (verbose) {
        log.logDataSb("type", type);
        log.logDataSb("multipartParentType", parent);
        log.logDataInt("childIndex", childIndex);
        log.logDataSb("disposition", disposition);
        log.logDataInt("bPassedAlternative", passedAlternative ? 1 : 0);
        log.logDataInt("bPassedRelated", passedRelated ? 1 : 0);
    }
    auto accept = [&](const char *why) {
        if (verbose) log.logInfo(why);
        isAttachment = true;
        return true;
    };

    if (eqNoCase(type, "multipart")) return false;

    if (eqNoCase(parent, "mixed")) {
        if (childIndex > 0 && (passedAlternative || passedRelated))
            return accept(
                "Considered attachment because child of multipart/mixed following multipart/alternative or "
                "multipart/related.");
        if (!eqNoCase(type, "text"))
            return accept("Considered attachment because it is non-text under multipart/mixed.");
    }

    if (eqNoCase(disposition, "attachment"))
        return accept("Considered attachment because the disposition is explicitly indicated as such.");

    if (!eqNoCase(parent, "related")) {
        if (eqNoCase(type, "application") || eqNoCase(type, "audio") || eqNoCase(type, "video") ||
            eqNoCase(type, "fax"))
            return accept("Considered attachment because the type can only be that of an attachment.");
    } else {
        if (filename.endsWithIgnoreCase(".jpg") || filename.endsWithIgnoreCase(".js") ||
            filename.endsWithIgnoreCase(".png") || filename.endsWithIgnoreCase(".gif")) {
            if (verbose)
                log.logInfo(
                    "Not considered an attachment because it is an image/js file within multipart/related.");
            return false;
        }
    }

    if (eqNoCase(disposition, "inline") && dispositionFilename.getSize() > 0)
        return accept("Considered attachment because it is inline with a specified filename.");

    if (verbose) log.logInfo("Not considered an attachment.");
    return false;
}
