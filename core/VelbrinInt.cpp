/*
 * Boxes an integer; a failed heap allocation gives null, not an exception.
 */
#include "core/VelbrinInt.h"

#include <new>

VelbrinInt::VelbrinInt(int32_t v) : value(v) {}

VelbrinInt::~VelbrinInt() {}

VelbrinInt *VelbrinInt::createNewObject(int32_t v) {
    return new (std::nothrow) VelbrinInt(v);
}
