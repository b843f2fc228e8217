/*
 * Releases the held block through freeBytes on destruction, skipping null.
 */
#include "core/ByteArrayOwner.h"

#include "core/RawText.h"

ByteArrayOwner::ByteArrayOwner() : array(nullptr) {}

ByteArrayOwner::~ByteArrayOwner() {
    if (array) {
        freeBytes(array);
        array = nullptr;
    }
}
