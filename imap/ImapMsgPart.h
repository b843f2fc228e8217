// One body part of a message as BODYSTRUCTURE described it, numbered with
// its IMAP section number, and the rule that decides whether it counts as
// an attachment.
#pragma once

#include <cstdint>

#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"

class LogBase;

class ImapMsgPart : public VelbrinObject {
public:
    ImapMsgPart();
    ~ImapMsgPart() override;

    // Null when memory runs out.
    static ImapMsgPart *createNew();

    // Decides about a child of a multipart. The flags say whether an earlier
    // child of the same multipart was an alternative or a related multipart;
    // `childIndex` counts from 0. Sets and returns isAttachment.
    bool checkSetAttachment(bool passedAlternative, bool passedRelated, int32_t childIndex,
                            const char *parentSubtype, LogBase &log);

    bool isAttachment;
    StringBuffer partId;
    StringBuffer type;
    StringBuffer subtype;
    StringBuffer disposition;
    StringBuffer dispositionFilename;
    StringBuffer filename;
    StringBuffer encoding;
    StringBuffer size;
};
