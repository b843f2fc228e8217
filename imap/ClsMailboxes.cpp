#include "imap/ClsMailboxes.h"

#include "core/CritSecExitor.h"
#include "core/XString.h"
#include "imap/ImapMailbox.h"

ClsMailboxes::ClsMailboxes() {
    m_entries.setOwnsObjects(true);
}

ClsMailboxes::~ClsMailboxes() {
    CritSecExitor lock(this);
    m_entries.removeAllObjects();
}

int32_t ClsMailboxes::get_Count() const {
    CritSecExitor lock(const_cast<ClsMailboxes *>(this));
    return m_entries.getSize();
}

ImapMailbox *ClsMailboxes::entryAt(int32_t index) const {
    if (index < 0 || index >= m_entries.getSize()) return nullptr;
    return static_cast<ImapMailbox *>(m_entries.elementAt(index));
}

bool ClsMailboxes::GetName(int32_t index, XString &out) {
    CritSecExitor lock(this);
    enterContextBase("GetName");
    out.clear();
    ImapMailbox *mb = entryAt(index);
    if (mb) out.copyFromX(mb->name);
    m_log.leaveContext();
    return mb != nullptr;
}

bool ClsMailboxes::attributeQuery(const char *method, int32_t index, const char *attribute, bool present) {
    CritSecExitor lock(this);
    enterContextBase(method);
    ImapMailbox *mb = entryAt(index);
    bool result = false;
    if (mb) result = mb->hasAttribute(attribute) == present;
    m_log.leaveContext();
    return result;
}

bool ClsMailboxes::IsMarked(int32_t index) {
    return attributeQuery("IsMarked", index, "\\Marked", true);
}

bool ClsMailboxes::HasInferiors(int32_t index) {
    return attributeQuery("HasInferiors", index, "\\Noinferiors", false);
}

bool ClsMailboxes::IsSelectable(int32_t index) {
    return attributeQuery("IsSelectable", index, "\\Noselect", false);
}

void ClsMailboxes::appendMailbox(ImapMailbox *mb) {
    if (!mb) return;
    CritSecExitor lock(this);
    if (!m_entries.appendPtr(mb)) delete mb;
}

void ClsMailboxes::takeMailboxes(ClsMailboxes &other) {
    if (&other == this) return;
    CritSecExitor lock(this);
    m_entries.removeAllObjects();
    for (int32_t i = 0; i < other.m_entries.getSize(); ++i) {
        VelbrinObject *obj = other.m_entries.elementAt(i);
        if (obj && !m_entries.appendPtr(obj)) delete obj;
    }
    other.m_entries.removeAllNoDelete();
}
