#include "imap/ImapMailbox.h"

#include <new>

#include "core/StringBuffer.h"

ImapMailbox::ImapMailbox() {
    attributes.setOwnsObjects(true);
}

ImapMailbox::~ImapMailbox() {
    attributes.removeAllObjects();
}

ImapMailbox *ImapMailbox::createNew() {
    return new (std::nothrow) ImapMailbox();
}

bool ImapMailbox::addAttribute(const char *word) {
    if (!word || !*word || hasAttribute(word)) return true;
    StringBuffer *sb = StringBuffer::createNewSBFromStr(word);
    if (!sb) return false;
    if (!attributes.appendPtr(sb)) {
        delete sb;
        return false;
    }
    return true;
}

bool ImapMailbox::hasAttribute(const char *word) const {
    return attributes.containsString(word, true);
}
