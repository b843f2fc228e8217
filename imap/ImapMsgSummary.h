// What the client knows about a message before downloading it: UID, flags,
// size, header text, and the parts and attachments of its body structure.
#pragma once

#include <cstdint>

#include "core/ExtPtrArray.h"
#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"
#include "imap/ImapFlags.h"

class ImapMsgPart;
class LogBase;

class ImapMsgSummary : public VelbrinObject {
public:
    ImapMsgSummary();
    ~ImapMsgSummary() override;

    // Null when memory runs out.
    static ImapMsgSummary *createNew();

    // The first text part, or related/alternative multipart, after the
    // top-level body; its id goes to `partId`. Null (and `partId` untouched)
    // when there is none.
    ImapMsgPart *findMainTextPart(StringBuffer &partId) const;
    // The first part whose id equals `id` exactly.
    ImapMsgPart *findPartById(const char *id) const;
    void logMsgParts(LogBase &log) const;

    int32_t getNumParts() const { return parts.getSize(); }
    ImapMsgPart *partAt(int32_t i) const;
    int32_t getNumAttachments() const { return attachments.getSize(); }

    uint32_t uid;
    uint32_t seqNum;  // the sequence number of the FETCH response read, 0 when not known
    bool isUid;
    StringBuffer header;
    ImapFlags flags;
    ExtPtrArray attachments;  // of ImapAttachment, owned
    ExtPtrArray parts;        // of ImapMsgPart, owned; document order
    uint32_t totalSize;
};
