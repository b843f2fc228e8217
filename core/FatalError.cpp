#include "core/FatalError.h"

#include <cstdio>
#include <cstdlib>

void forceCrash(const char *what) {
    std::fprintf(stderr, "fatal programming error: %s\n", what ? what : "(unknown)");
    std::fflush(stderr);
    std::abort();
}
