#include "allocator.h"

// Any C library header defines __GLIBC__: without one first, the test below is false and
// the settings compile to nothing.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keepLargeBuffersInHeap()
{
#if defined(__GLIBC__)
    // Above the largest request frame and its copies (a 768-pixel snapshot at full quality
    // is about a megabyte of text). Setting these also stops glibc from adjusting them.
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
}
