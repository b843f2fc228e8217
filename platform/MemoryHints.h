// Hints to the operating system about how large blocks of memory are used.
#pragma once

#include <cstddef>

namespace plat {

// Asks for the whole pages inside a large, freshly allocated block to be
// backed by huge pages where the system offers them on request. A buffer of
// many megabytes that is filled once (a big message arriving from the
// network) then costs a few page faults instead of one per 4 KiB. Only a hint:
// nothing changes where the system has no such pages, and the block stays an
// ordinary heap block.
void adviseLargeBlock(void *block, size_t size);

}  // namespace plat
