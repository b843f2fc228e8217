// The mailboxes of one LIST or LSUB answer, in the order of the response
// lines, with the queries on their name attributes.
#pragma once

#include <cstdint>

#include "core/ExtPtrArray.h"
#include "core/VelbrinCritSec.h"
#include "runtime/ClsBase.h"

class ImapMailbox;
class XString;

class ClsMailboxes : public ClsBase, public VelbrinCritSec {
public:
    ClsMailboxes();
    ~ClsMailboxes() override;

    // Takes the lock: another thread may be filling the object.
    int32_t get_Count() const;
    // False and an empty text when there is no entry at the index.
    bool GetName(int32_t index, XString &out);
    bool IsMarked(int32_t index);
    bool HasInferiors(int32_t index);
    bool IsSelectable(int32_t index);

    // Takes the entry over.
    void appendMailbox(ImapMailbox *mb);
    // Deletes this object's entries and moves every entry of `other` here.
    void takeMailboxes(ClsMailboxes &other);

private:
    ImapMailbox *entryAt(int32_t index) const;
    // The frame of the attribute queries: lock, context, entry lookup.
    // `present` is the answer when the attribute is there.
    bool attributeQuery(const char *method, int32_t index, const char *attribute, bool present);

    ExtPtrArray m_entries;  // ImapMailbox, owned
};
