/* A caller on another C run time than qzutl60.dll's: its streams and descriptors mean nothing to
 * the library, which must refuse them at once (never hang, never act on another file), while the
 * same calls with streams of the library's own run time go on working. The other run time is the
 * universal one, loaded here beside the program's own.
 *   qzutl60_foreign_runtime_win32 LIBRARY WORK_FOLDER */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qzutl60.h"

enum {
#define QZ_ORDINAL(ordinal, function, family, role) kOrdinal_##function = ordinal,
#include "frame/ordinals.def"
#undef QZ_ORDINAL
};

static HMODULE g_library;

#define UTL(fn) ((__typeof__(&fn))(void*)GetProcAddress(g_library, MAKEINTRESOURCEA(kOrdinal_##fn)))

/* The other run time's own functions. */
static FILE* (*g_other_fopen)(const char* path, const char* mode);
static int (*g_other_fclose)(FILE* stream);
static FILE* (*g_other_iob)(unsigned index);
static int (*g_other_open)(const char* path, int flags, ...);
static int (*g_other_close)(int descriptor);

static int g_failures;

static void Check(const char* name, int passed, const char* got) {
    printf("%s: %s\n", name, got);
    if (!passed) {
        printf("FAILED %s\n", name);
        ++g_failures;
    }
}

/* ---- a call that may never come back -------------------------------------------------------- */

typedef enum Call { kGets, kPuts, kRead, kDetect, kMimeLine, kRewrite } Call;

typedef struct Attempt {
    Call call;
    FILE* stream;
    FILE* work;
    intptr_t result; /* the pointer or number the function returned */
    DWORD error;     /* the thread's last error right after it */
} Attempt;

static DWORD WINAPI RunAttempt(void* argument) {
    Attempt* attempt = argument;
    char buffer[64];
    SetLastError(0);
    switch (attempt->call) {
        case kGets:
            attempt->result = (intptr_t)UTL(mbfgets_ex)(buffer, sizeof buffer, attempt->stream, 4);
            break;
        case kPuts:
            attempt->result = UTL(mbfputs_ex)("text\n", attempt->stream, 4);
            break;
        case kRead:
            attempt->result = UTL(mbfread)(buffer, 16, attempt->stream);
            break;
        case kDetect:
            attempt->result = UTL(detectjapanesecode)(attempt->stream);
            break;
        case kMimeLine:
            attempt->result =
                (intptr_t)UTL(mbmimereadline)(buffer, sizeof buffer, attempt->stream, 0, 3, 0);
            break;
        case kRewrite:
            attempt->result = UTL(defreplaceserver)(attempt->stream, attempt->work, NULL, "alpha");
            break;
    }
    attempt->error = GetLastError();
    return 0;
}

/* Runs the call on a thread of its own; "hangs" when it has not returned after five seconds. */
static const char* Attempted(Attempt* attempt, char* got, size_t size) {
    HANDLE thread = CreateThread(NULL, 0, RunAttempt, attempt, 0, NULL);
    if (!thread) return "no thread";
    DWORD waited = WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    if (waited != WAIT_OBJECT_0) return "hangs";
    snprintf(got, size, "result %lld, error %lu", (long long)attempt->result,
             (unsigned long)attempt->error);
    return got;
}

static const char* kCallNames[] = {"mbfgets_ex",         "mbfputs_ex",     "mbfread",
                                   "detectjapanesecode", "mbmimereadline", "defreplaceserver"};

/* What each call returns for a stream it refuses. */
static const intptr_t kRefused[] = {0, -1, 0, 0, 0, 0};

static void ExpectRefused(const char* which, Call call, FILE* stream, FILE* work) {
    Attempt attempt = {call, stream, work, 0, 0};
    char got[128], name[128];
    const char* outcome = Attempted(&attempt, got, sizeof got);
    snprintf(name, sizeof name, "%s with %s", kCallNames[call], which);
    Check(
        name,
        outcome == got && attempt.result == kRefused[call] && attempt.error == ERROR_INVALID_HANDLE,
        outcome);
}

static void ExpectAccepted(const char* which, Call call, FILE* stream, FILE* work) {
    Attempt attempt = {call, stream, work, 0, 0};
    char got[128], name[128];
    const char* outcome = Attempted(&attempt, got, sizeof got);
    snprintf(name, sizeof name, "%s with %s", kCallNames[call], which);
    Check(name, outcome == got && attempt.result != kRefused[call], outcome);
}

static int WriteText(const char* path, const char* text) {
    FILE* file = fopen(path, "wb");
    if (!file) return 0;
    int ok = fputs(text, file) >= 0;
    return fclose(file) == 0 && ok;
}

static const char kDefinition[] = "begin filter\r\n      open-server : alpha\r\nend\r\n";

/* The stream past the run time's first table of streams: opened after enough others. */
typedef FILE* (*Opener)(const char* path, const char* mode);
typedef int (*Closer)(FILE* stream);

static FILE* OpenPastTable(Opener open, Closer close, const char* path, const char* mode) {
    FILE* others[24];
    int count = 0;
    while (count < 24 && (others[count] = open(path, "rb")) != NULL) ++count;
    FILE* stream = open(path, mode);
    while (count > 0) close(others[--count]);
    return stream;
}

static void ForeignStreams(const char* definition, const char* work) {
    FILE* table_stream = g_other_fopen(definition, "r+");
    FILE* heap_stream = OpenPastTable(g_other_fopen, g_other_fclose, definition, "r+");
    FILE* other_work = g_other_fopen(work, "w+");
    FILE* own_work = fopen(work, "w+b");
    if (!table_stream || !heap_stream || !other_work || !own_work) {
        Check("streams of the other run time open", 0, "no");
        return;
    }
    for (Call call = kGets; call <= kMimeLine; ++call) {
        ExpectRefused("the other run time's stream", call, table_stream, NULL);
        ExpectRefused("the other run time's stream past its table", call, heap_stream, NULL);
    }
    ExpectRefused("the other run time's standard input", kGets, g_other_iob(0), NULL);
    ExpectRefused("the other run time's definition stream", kRewrite, table_stream, own_work);
    ExpectRefused("the other run time's work stream", kRewrite, heap_stream, other_work);
    g_other_fclose(table_stream);
    g_other_fclose(heap_stream);
    g_other_fclose(other_work);
    fclose(own_work);
    /* Nothing was rewritten. */
    FILE* file = fopen(definition, "rb");
    char bytes[128] = "";
    size_t length = file ? fread(bytes, 1, sizeof bytes - 1, file) : 0;
    if (file) fclose(file);
    Check("the definition file after refused rewrites",
          length == strlen(kDefinition) && memcmp(bytes, kDefinition, length) == 0,
          length == strlen(kDefinition) ? "unchanged" : "changed");
}

/* The same calls with this program's own run time, which is the library's, go through: a stream
 * of its first table and one past it. */
static void OwnStreams(const char* definition, const char* work) {
    FILE* table_stream = fopen(definition, "r+");
    FILE* heap_stream = OpenPastTable(fopen, fclose, definition, "r+");
    if (!table_stream || !heap_stream) {
        Check("own streams open", 0, "no");
        return;
    }
    for (Call call = kGets; call <= kMimeLine; ++call) {
        if (call == kDetect) continue; /* 0 is also its answer for a plain text */
        fseek(table_stream, 0, SEEK_SET);
        fseek(heap_stream, 0, SEEK_SET);
        ExpectAccepted("an own stream", call, table_stream, NULL);
        ExpectAccepted("an own stream past the table", call, heap_stream, NULL);
    }
    fclose(table_stream);
    fclose(heap_stream);
    WriteText(definition, kDefinition);
    FILE* stream = OpenPastTable(fopen, fclose, definition, "r+");
    FILE* work_stream = fopen(work, "w+");
    ExpectAccepted("own streams", kRewrite, stream, work_stream);
    if (stream) fclose(stream);
    if (work_stream) fclose(work_stream);
}

/* A descriptor number of the other run time is refused with the descriptor code at once, and
 * the library's run time's file of that number (when there is one) is left alone. */
static void ForeignDescriptor(const char* path) {
    int descriptor = g_other_open(path, _O_RDWR | _O_BINARY);
    if (descriptor < 0) {
        Check("a descriptor of the other run time opens", 0, "no");
        return;
    }
    static const char text[] = "packed by the library";
    int written = UTL(compressbuffertofile)(6, text, sizeof text, descriptor);
    void* block = NULL;
    uint32_t length = 0;
    int read = UTL(uncompressfiletobuffer)(descriptor, &block, &length);
    UTL(utlfree)(block);
    g_other_close(descriptor);
    char got[64];
    snprintf(got, sizeof got, "%d %d", written, read);
    Check("compression with the other run time's descriptor",
          written == UTL_COMPRESS_DESCRIPTOR_ERROR && read == UTL_COMPRESS_DESCRIPTOR_ERROR, got);
}

static const char* WindowsPath(const char* path, char* out, size_t size) {
    if (path[0] != '/') return path;
    snprintf(out, size, "Z:%s", path);
    for (char* p = out; *p; ++p)
        if (*p == '/') *p = '\\';
    return out;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY WORK_FOLDER\n", argv[0]);
        return 2;
    }
    char library_path[MAX_PATH], work_folder[MAX_PATH], definition[MAX_PATH], work[MAX_PATH];
    g_library = LoadLibraryA(WindowsPath(argv[1], library_path, sizeof library_path));
    HMODULE other = LoadLibraryA("ucrtbase.dll");
    if (!g_library || !other) {
        fprintf(stderr, "cannot load %s or the universal C run time\n", argv[1]);
        return 1;
    }
    g_other_fopen = (Opener)(void*)GetProcAddress(other, "fopen");
    g_other_fclose = (Closer)(void*)GetProcAddress(other, "fclose");
    g_other_iob = (FILE * (*)(unsigned))(void*)GetProcAddress(other, "__acrt_iob_func");
    g_other_open = (int (*)(const char*, int, ...))(void*)GetProcAddress(other, "_open");
    g_other_close = (int (*)(int))(void*)GetProcAddress(other, "_close");
    if (!g_other_fopen || !g_other_fclose || !g_other_iob || !g_other_open || !g_other_close) {
        fprintf(stderr, "the universal C run time lacks its stream functions\n");
        return 1;
    }
    WindowsPath(argv[2], work_folder, sizeof work_folder);
    snprintf(definition, sizeof definition, "%s\\foreign.def", work_folder);
    snprintf(work, sizeof work, "%s\\foreign.work", work_folder);
    if (!WriteText(definition, kDefinition)) {
        fprintf(stderr, "cannot write %s\n", definition);
        return 1;
    }
    ForeignStreams(definition, work);
    ForeignDescriptor(work);
    OwnStreams(definition, work);
    fflush(stdout);
    /* A call may still be blocked on a thread of its own: end the process rather than wait. */
    ExitProcess(g_failures ? 1 : 0);
}
