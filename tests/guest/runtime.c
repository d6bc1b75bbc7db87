/* What compiled guest code may call without a C library. */
#include "guest.h"

void* memcpy(void* d, const void* s, unsigned n)
{
    u8* dp = d;
    const u8* sp = s;
    while (n--)
        *dp++ = *sp++;
    return d;
}

void* memset(void* d, int c, unsigned n)
{
    u8* dp = d;
    while (n--)
        *dp++ = (u8)c;
    return d;
}
