#include "imap/ImapMsgSummary.h"

#include <new>

#include "imap/ImapMsgPart.h"
#include "runtime/LogBase.h"
#include "runtime/LogContextExitor.h"

ImapMsgSummary::ImapMsgSummary() : uid(0), seqNum(0), isUid(false), totalSize(0) {
    attachments.setOwnsObjects(true);
    parts.setOwnsObjects(true);
}

ImapMsgSummary::~ImapMsgSummary() {}

ImapMsgSummary *ImapMsgSummary::createNew() {
    return new (std::nothrow) ImapMsgSummary();
}

ImapMsgPart *ImapMsgSummary::partAt(int32_t i) const {
    return static_cast<ImapMsgPart *>(parts.elementAt(i));
}

ImapMsgPart *ImapMsgSummary::findMainTextPart(StringBuffer &partId) const {
    for (int32_t i = 1; i < parts.getSize(); ++i) {
        ImapMsgPart *p = partAt(i);
        if (!p) continue;
        bool isText = p->type.equalsIgnoreCase("text");
        bool isRelAlt = p->type.equalsIgnoreCase("multipart") && (p->subtype.equalsIgnoreCase("related") ||
                                                                  p->subtype.equalsIgnoreCase("alternative"));
        if (isText || isRelAlt) {
            partId.setFromSb(p->partId);
            return p;
        }
    }
    return nullptr;
}

ImapMsgPart *ImapMsgSummary::findPartById(const char *id) const {
    if (!id) return nullptr;
    for (int32_t i = 0; i < parts.getSize(); ++i) {
        ImapMsgPart *p = partAt(i);
        if (p && p->partId.equals(id)) return p;
    }
    return nullptr;
}

void ImapMsgSummary::logMsgParts(LogBase &log) const {
    LogContextExitor ctx(log, "ImapMsgParts");
    for (int32_t i = 0; i < parts.getSize(); ++i) {
        ImapMsgPart *p = partAt(i);
        if (!p) continue;
        StringBuffer line;
        line.appendSb(p->type);
        line.appendChar('/');
        line.appendSb(p->subtype);
        line.append(" (");
        line.appendSb(p->partId);
        line.appendChar(')');
        log.logInfo(line.getString());
    }
}
