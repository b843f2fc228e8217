/*
 * Builds attachment records with size zero, allocating them without throwing.
 */
#include "imap/ImapAttachment.h"

#include <new>

ImapAttachment::ImapAttachment() : size(0) {}

ImapAttachment::~ImapAttachment() {}

ImapAttachment *ImapAttachment::createNew() {
    return new (std::nothrow) ImapAttachment();
}
