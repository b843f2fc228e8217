#include "tls/TlsWipe.h"

void TlsWipe::bytes(void *p, size_t n) {
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n--) *v++ = 0;
}
