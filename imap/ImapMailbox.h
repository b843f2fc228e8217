// One mailbox of a LIST or LSUB answer: its decoded name and the name
// attributes the server gave it (\Noselect, \HasChildren, ...).
#pragma once

#include "core/ExtPtrArray.h"
#include "core/VelbrinObject.h"
#include "core/XString.h"

class ImapMailbox : public VelbrinObject {
public:
    ImapMailbox();
    ~ImapMailbox() override;

    static ImapMailbox *createNew();

    // Adds the attribute unless it is present already (case ignored).
    bool addAttribute(const char *word);
    // Whole-word comparison without regard to case.
    bool hasAttribute(const char *word) const;

    XString name;
    ExtPtrArray attributes;  // StringBuffer, owned
};
