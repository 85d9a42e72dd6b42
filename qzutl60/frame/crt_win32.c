/* The GNU C library functions the library uses, on the platform's C run time. */
#include "crt_win32.h"

#include <stdlib.h>
#include <string.h>

void* memmem(const void* haystack, size_t haystack_length, const void* needle,
             size_t needle_length) {
    /* An empty needle matches at the haystack's start, even when the haystack is empty. */
    if (needle_length == 0) return (void*)haystack;
    if (haystack_length < needle_length) return NULL;
    const unsigned char* at = haystack;
    const unsigned char* last = at + (haystack_length - needle_length);
    const unsigned char first = *(const unsigned char*)needle;
    for (; at <= last; ++at) {
        /* The length counts only start positions up to last, so memcmp never reads past the
           haystack: a 10-byte haystack and 3-byte needle give 8 positions. */
        at = memchr(at, first, (size_t)(last - at) + 1);
        if (!at) return NULL;
        if (memcmp(at, needle, needle_length) == 0) return (void*)at;
    }
    return NULL;
}

char* strndup(const char* text, size_t length) {
    /* At most length bytes are read, so text need not be terminated within them; an earlier
       terminator shortens the copy. */
    const char* end = memchr(text, '\0', length);
    size_t size = end ? (size_t)(end - text) : length;
    char* copy = malloc(size + 1);
    if (!copy) return NULL;
    memcpy(copy, text, size);
    copy[size] = '\0';
    return copy;
}

/* The run time's qsort_s hands its context first; the GNU order hands it last. */
typedef struct SortCall {
    int (*compare)(const void* a, const void* b, void* user);
    void* user;
} SortCall;

/* Turns qsort_s's context-first call into the GNU order compare(a, b, user). */
static int CompareInOrder(void* context, const void* a, const void* b) {
    const SortCall* call = context;
    return call->compare(a, b, call->user);
}

void qsort_r(void* base, size_t count, size_t size,
             int (*compare)(const void* a, const void* b, void* user), void* user) {
    /* call lives on this stack frame, which outlasts the whole sort. */
    SortCall call = {compare, user};
    qsort_s(base, count, size, CompareInOrder, &call);
}
