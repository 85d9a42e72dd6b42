/* qzutl60.dll loaded, used through every family and unloaded thousands of times in one process,
 * as a caller that loads it for each job does: afterwards the process must have as many free
 * thread-local slots and as many heap bytes in use as before.
 *   qzutl60_lifecycle_win32 LIBRARY WORK_FOLDER CYCLES */
#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qzutl60.h"

enum {
#define QZ_ORDINAL(ordinal, function, family, role) kOrdinal_##function = ordinal,
#include "frame/ordinals.def"
#undef QZ_ORDINAL
};

static HMODULE g_library;

/* The function exported under the ordinal of fn, typed as fn. */
#define UTL(fn) ((__typeof__(&fn))(void*)GetProcAddress(g_library, MAKEINTRESOURCEA(kOrdinal_##fn)))

/* The thread-local slots the process can still allocate (each is freed again). */
static int FreeThreadSlots(void) {
    static DWORD taken[4096];
    int count = 0;
    while (count < (int)(sizeof taken / sizeof taken[0])) {
        DWORD slot = TlsAlloc();
        if (slot == TLS_OUT_OF_INDEXES) break;
        taken[count++] = slot;
    }
    for (int i = 0; i < count; ++i) TlsFree(taken[i]);
    return count;
}

/* Bytes in use in every heap of the process, the C run time's among them. */
static unsigned long long HeapBytesInUse(void) {
    HANDLE heaps[256];
    DWORD count = GetProcessHeaps(256, heaps);
    if (count > 256) count = 256;
    unsigned long long used = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry;
        entry.lpData = NULL;
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) used += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return used;
}

static int Fail(int cycle, const char* what) {
    printf("FAILED cycle %d: %s\n", cycle, what);
    return 0;
}

static int WriteText(const char* path, const char* text) {
    FILE* file = fopen(path, "wb");
    if (!file) return 0;
    int ok = fputs(text, file) >= 0;
    return fclose(file) == 0 && ok;
}

static int CompareAscending(intptr_t a, intptr_t b, intptr_t user) {
    (void)user;
    return (a > b) - (a < b);
}

static const char kDefinition[] =
    "begin filter\r\n      open-server : alpha\r\n      call-server : beta\r\nend\r\n";

/* One load, a call into each family (the definition rewrite by path and by stream among them),
 * one unload. */
static int Cycle(int cycle, const char* library_path, const char* work_folder) {
    g_library = LoadLibraryA(library_path);
    if (!g_library) return Fail(cycle, "the library does not load");
    int ok = 1;

    /* definition rewriting: by path (the temporary work file) and by stream */
    char definition[MAX_PATH], work[MAX_PATH];
    snprintf(definition, sizeof definition, "%s\\cycle.def", work_folder);
    snprintf(work, sizeof work, "%s\\cycle.work", work_folder);
    if (!WriteText(definition, kDefinition) || !UTL(defreplaceserverfile)(definition, "alpha"))
        ok = Fail(cycle, "defreplaceserverfile");
    FILE* stream = fopen(definition, "r+");
    FILE* work_stream = fopen(work, "w+t");
    if (!stream || !work_stream || !UTL(defreplaceserver)(stream, work_stream, NULL, "beta"))
        ok = Fail(cycle, "defreplaceserver");
    if (work_stream) fclose(work_stream);

    /* charset: conversion, tokenizer state, reading a stream */
    char converted[64], line[64], words[] = "one two three";
    UTL(mbconvert_ex)("\x93\xfa\x96\x7b", 5, converted, 4);
    UTL(mbstrtok)(words, " ");
    if (stream &&
        (fseek(stream, 0, SEEK_SET) != 0 || !UTL(mbfgets_ex)(line, sizeof line, stream, 4)))
        ok = Fail(cycle, "mbfgets_ex");
    if (stream) fclose(stream);

    /* compression: memory and a descriptor */
    static const char text[] = "packed and unpacked in every cycle\r\n\x1a and on";
    void *packed = NULL, *unpacked = NULL;
    uint32_t packed_length = 0, unpacked_length = 0;
    if (UTL(compressbuffer)(6, text, sizeof text, &packed, &packed_length) != 0 ||
        UTL(uncompressbuffer)(packed, packed_length, &unpacked, &unpacked_length) != 0)
        ok = Fail(cycle, "compressbuffer");
    UTL(utlfree)(packed);
    UTL(utlfree)(unpacked);
    unpacked = NULL;
    int fd = _open(work, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    if (fd < 0 || UTL(compressbuffertofile)(6, text, sizeof text, fd) != 0 ||
        UTL(uncompressfiletobuffer)(fd, &unpacked, &unpacked_length) != 0 ||
        unpacked_length != sizeof text || memcmp(unpacked, text, sizeof text) != 0)
        ok = Fail(cycle, "compression through a descriptor");
    if (fd >= 0) _close(fd);
    UTL(utlfree)(unpacked);

    /* registry: a read below the local machine's server key */
    char value[512];
    UTL(regreadstring)("WinDllLifecycle", "Port", value);

    /* containers */
    UtlPtrArray* array = UTL(ptrarraycreate)(0);
    for (int i = 50; i > 0; --i) UTL(ptrarrayappend)(array, i);
    if (UTL(ptrarraysort)(array, CompareAscending, 0) != 0) ok = Fail(cycle, "ptrarraysort");
    UTL(ptrarraydestroy)(array, NULL, 0);

    /* locale and text */
    if (strlen(UTL(localeformatstring)(LOCALE_DAY_NAME)) == 0) ok = Fail(cycle, "no day name");
    UTL(utlfree)(UTL(formatlocalenumber)("1234567.5"));
    UtlPairList list;
    memset(&list, 0, sizeof list);
    UTL(pairlistfromtext)("2\\ab\\7\\c\\-1\\", &list);
    UTL(utlfree)(list.pairs);
    char* xml = NULL;
    UTL(xmlsetencoding)("<?xml version=\"1.0\" encoding=\"x\"?><r/>", 5, &xml);
    UTL(utlfree)(xml);
    char trimmed[32];
    UTL(trimcopy)(trimmed, "  trimmed. ");

    /* frame: sections, slots, time, host lookup */
    utlcriticalsection section;
    UTL(critsecinit)(&section);
    UTL(critsecenter)(&section);
    UTL(critsecleave)(&section);
    UTL(critsecdelete)(&section);
    unsigned int slot = 0;
    UTL(tlskeycreate)(&slot);
    if (!UTL(tlskeydelete)(slot)) ok = Fail(cycle, "tlskeydelete");
    time_t now = time(NULL);
    utlbrokentime broken;
    UTL(localtimecopy)(&now, &broken);
    utltimeofday clock;
    UTL(currenttimeofday)(&clock);
    utlhostrecord record;
    int error = 0;
    UTL(hostbynamecopy)("localhost", &record, NULL, 0, &error);

    if (!FreeLibrary(g_library)) ok = Fail(cycle, "the library does not unload");
    if (GetModuleHandleA("qzutl60.dll")) ok = Fail(cycle, "the library stayed loaded");
    remove(work);
    remove(definition);
    return ok;
}

/* A path of this machine's file system as Windows sees it: the root is drive Z:. */
static const char* WindowsPath(const char* path, char* out, size_t size) {
    if (path[0] != '/') return path;
    snprintf(out, size, "Z:%s", path);
    for (char* p = out; *p; ++p)
        if (*p == '/') *p = '\\';
    return out;
}

int main(int argc, char** argv) {
    if (argc != 4 || atoi(argv[3]) < 1) {
        fprintf(stderr, "usage: %s LIBRARY WORK_FOLDER CYCLES\n", argv[0]);
        return 2;
    }
    char library_path[MAX_PATH], work_folder[MAX_PATH];
    WindowsPath(argv[1], library_path, sizeof library_path);
    WindowsPath(argv[2], work_folder, sizeof work_folder);
    int cycles = atoi(argv[3]);
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) {
        fprintf(stderr, "WinSock does not start\n");
        return 1;
    }
    /* The first cycles let the run time and the loader set up what they keep for good. */
    for (int cycle = 1; cycle <= 10; ++cycle)
        if (!Cycle(cycle, library_path, work_folder)) return 1;
    int slots_before = FreeThreadSlots();
    unsigned long long heap_before = HeapBytesInUse();
    DWORD start = GetTickCount();
    int failures = 0;
    for (int cycle = 1; cycle <= cycles && !failures; ++cycle) {
        if (!Cycle(cycle, library_path, work_folder)) ++failures;
        /* A lost slot per cycle shows long before the process runs out of them. */
        if (cycle % 100 == 0 && FreeThreadSlots() < slots_before) {
            printf("FAILED after %d cycles: %d free thread-local slots, %d before\n", cycle,
                   FreeThreadSlots(), slots_before);
            ++failures;
        }
    }
    DWORD elapsed = GetTickCount() - start;
    int slots_after = FreeThreadSlots();
    unsigned long long heap_after = HeapBytesInUse();
    printf(
        "%d cycles in %lu ms: free thread-local slots %d -> %d, heap bytes in use %llu -> %llu\n",
        cycles, (unsigned long)elapsed, slots_before, slots_after, heap_before, heap_after);
    if (slots_after != slots_before) {
        printf("FAILED thread-local slots are not flat\n");
        ++failures;
    }
    /* Anything the library left behind would come back in every cycle: its locale table alone
     * is larger than the whole allowance. */
    if (heap_after > heap_before + 4096) {
        printf("FAILED heap grows by %llu bytes\n", heap_after - heap_before);
        ++failures;
    }
    WSACleanup();
    return failures ? 1 : 0;
}
