// The Windows build takes the C runtime's own generator; the Linux build has
// its copy in winstub/CrtRand.cpp.
#include "platform/CrtRand.h"

#ifdef _WIN32

#include <cstdlib>

namespace plat {

int crtRand() {
    return std::rand();
}

void crtSrand(uint32_t seed) {
    std::srand(seed);
}

}  // namespace plat

#endif  // _WIN32
