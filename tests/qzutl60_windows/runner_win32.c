/* The Windows caller of qzutl60.dll: loads it with LoadLibrary, checks its export table against
 * the table of ordinals, and runs the cross-platform cases bound by ordinal.
 *   qzutl60_cases_win32 LIBRARY GROUP WORK_FOLDER FIXTURE_FOLDER */
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "cases.h"

static HMODULE g_library;

void* runner_bind(int ordinal) {
    return (void*)GetProcAddress(g_library, MAKEINTRESOURCEA(ordinal));
}

int runner_write_multistring(const char* sub_key, const char* name, const char* data,
                             uint32_t size) {
    char path[512];
    snprintf(path, sizeof path, "Software\\Mendara\\QZServer\\%s", sub_key);
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return 0;
    LONG status = RegSetValueExA(key, name, 0, REG_MULTI_SZ, (const BYTE*)data, size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

typedef struct Export {
    int ordinal;
    const char* function;
} Export;

static const Export kExports[] = {
#define QZ_ORDINAL(ordinal, function, family, role) {ordinal, #function},
#include "frame/ordinals.def"
#undef QZ_ORDINAL
};

/* Every ordinal of the table resolves and no other does; only mbconvertfile2native_ex has a
 * name. */
static int CheckExportTable(void) {
    int failures = 0;
    size_t count = sizeof kExports / sizeof kExports[0];
    int listed[1024] = {0};
    for (size_t i = 0; i < count; ++i) {
        listed[kExports[i].ordinal] = 1;
        if (!runner_bind(kExports[i].ordinal)) {
            printf("FAILED ordinal %d (%s) does not resolve\n", kExports[i].ordinal,
                   kExports[i].function);
            ++failures;
        }
        FARPROC by_name = GetProcAddress(g_library, kExports[i].function);
        int named = strcmp(kExports[i].function, "mbconvertfile2native_ex") == 0;
        if (named ? by_name != (FARPROC)runner_bind(kExports[i].ordinal) : by_name != NULL) {
            printf("FAILED %s by name: %s\n", kExports[i].function,
                   named ? "not the function of its ordinal" : "exported by name");
            ++failures;
        }
    }
    int resolved = 0;
    for (int ordinal = 1; ordinal < 1024; ++ordinal) {
        if (!runner_bind(ordinal)) continue;
        ++resolved;
        if (!listed[ordinal]) {
            printf("FAILED ordinal %d is exported but not in the table\n", ordinal);
            ++failures;
        }
    }
    if (GetProcAddress(g_library, "utlprocbyordinal")) {
        printf("FAILED the ELF resolver is exported\n");
        ++failures;
    }
    printf("export table: %u ordinals in the table, %d resolve\n", (unsigned)count, resolved);
    return failures;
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
    if (argc != 5) {
        fprintf(stderr, "usage: %s LIBRARY GROUP WORK_FOLDER FIXTURE_FOLDER\n", argv[0]);
        return 2;
    }
    char library_path[MAX_PATH], work[MAX_PATH], fixtures[MAX_PATH];
    g_library = LoadLibraryA(WindowsPath(argv[1], library_path, sizeof library_path));
    if (!g_library) {
        fprintf(stderr, "cannot load %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    /* The socket library is the caller's to start, as for any user of it. */
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) {
        fprintf(stderr, "WinSock does not start\n");
        return 1;
    }
    int failures = CheckExportTable();
    failures += run_cases(argv[2], WindowsPath(argv[3], work, sizeof work),
                          WindowsPath(argv[4], fixtures, sizeof fixtures));
    WSACleanup();
    if (!FreeLibrary(g_library)) {
        printf("FAILED the library does not unload\n");
        ++failures;
    }
    return failures ? 1 : 0;
}
