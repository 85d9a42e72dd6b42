/* Streams and descriptors of the library's C run time (msvcrt): telling them from those of
 * another run time, and binary mode for the length of a call. */
#include <windows.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>

#include "crt_streams.h"

/* The run time's first streams (stdin, stdout, stderr and the next ones opened) live in one
 * array inside its DLL; the rest are heap blocks of its own heap. */
enum { kTableStreams = _IOB_ENTRIES };

/* Streams proven to be this run time's, so that a caller reading line by line pays for the heap
 * walk once per stream. The run time never hands a stream block to anything else while the
 * process runs (only _fcloseall frees them, into a heap no other run time allocates from). */
enum { kKnownStreams = 16 };
static FILE* volatile g_known_streams[kKnownStreams];
static volatile LONG g_next_known;

static int Refuse(void) {
    errno = EBADF;
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

/* Whether [start, start + size) lies inside a block in use of heap. */
static int InHeapBlock(HANDLE heap, const void* start, size_t size) {
    if (!heap || !HeapLock(heap)) return 0;
    const char* at = start;
    int found = 0;
    PROCESS_HEAP_ENTRY entry;
    entry.lpData = NULL;
    while (!found && HeapWalk(heap, &entry)) {
        const char* block = entry.lpData;
        found = (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) && at >= block && size <= entry.cbData &&
                (size_t)(at - block) <= entry.cbData - size;
    }
    HeapUnlock(heap);
    return found;
}

int utl_stream_of_this_runtime(FILE* stream) {
    if (!stream) return Refuse();
    uintptr_t at = (uintptr_t)stream, first = (uintptr_t)__iob_func();
    if (at >= first && at < first + kTableStreams * sizeof(FILE))
        return (at - first) % sizeof(FILE) == 0 ? 1 : Refuse();
    for (int i = 0; i < kKnownStreams; ++i)
        if (g_known_streams[i] == stream) return 1;
    /* Anywhere in a module's image it is another run time's own array of streams. */
    DWORD caller_error = GetLastError();
    HMODULE module;
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            (LPCSTR)stream, &module))
        return Refuse();
    if (!InHeapBlock((HANDLE)_get_heap_handle(), stream, sizeof(FILE))) return Refuse();
    /* An accepted stream leaves the caller's last error as it was. */
    SetLastError(caller_error);
    unsigned long slot = (unsigned long)InterlockedIncrement(&g_next_known) % kKnownStreams;
    g_known_streams[slot] = stream;
    return 1;
}

int utl_descriptor_begin_binary(int descriptor, int* saved_mode) {
    /* Checked first: a descriptor number of another run time means nothing here. */
    if (descriptor < 0 || _get_osfhandle(descriptor) == (intptr_t)INVALID_HANDLE_VALUE)
        return Refuse();
    int previous = _setmode(descriptor, _O_BINARY);
    if (previous == -1) return Refuse();
    *saved_mode = previous;
    return 1;
}

void utl_descriptor_end_binary(int descriptor, int saved_mode) {
    if (saved_mode != _O_BINARY) _setmode(descriptor, saved_mode);
}

int utl_stream_begin_binary(FILE* stream, int* saved_mode) {
    if (!utl_stream_of_this_runtime(stream)) return 0;
    /* Output the caller left buffered goes out in the mode it was written in. */
    if (fflush(stream) != 0) return 0;
    return utl_descriptor_begin_binary(_fileno(stream), saved_mode);
}

void utl_stream_end_binary(FILE* stream, int saved_mode) {
    fflush(stream);
    utl_descriptor_end_binary(_fileno(stream), saved_mode);
}
