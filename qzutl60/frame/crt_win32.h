/* The few C library functions the library uses that the platform's C run time lacks; included
 * ahead of every source of the Windows build. */
#ifndef QZUTL60_CRT_WIN32_H
#define QZUTL60_CRT_WIN32_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* As in the GNU C library. */
void* memmem(const void* haystack, size_t haystack_length, const void* needle,
             size_t needle_length);
char* strndup(const char* text, size_t length);
void qsort_r(void* base, size_t count, size_t size,
             int (*compare)(const void* a, const void* b, void* user), void* user);

#ifdef __cplusplus
}
#endif

#endif
