// One attachment found in a message's BODYSTRUCTURE: enough to fetch it later
// by its section number.
#pragma once

#include <cstdint>

#include "core/StringBuffer.h"
#include "core/VelbrinObject.h"

class ImapAttachment : public VelbrinObject {
public:
    ImapAttachment();
    ~ImapAttachment() override;

    // Null when memory runs out.
    static ImapAttachment *createNew();

    StringBuffer encoding;
    StringBuffer partId;
    StringBuffer filename;
    uint32_t size;
};
