/* The Linux side of the cross-platform cases: loads bin/qzutl60.dll with dlopen and binds every
 * function through the library's resolver, as the client library does.
 *   qzutl60_cases_posix LIBRARY GROUP WORK_FOLDER FIXTURE_FOLDER */
#include <dlfcn.h>
#include <stdio.h>

#include "cases.h"
#include "registry/registry_store.h"

static void* (*g_resolve)(int ordinal);

void* runner_bind(int ordinal) {
    return g_resolve(ordinal);
}

/* The file-backed registry of this build, from the same sources the library is built from. */
int runner_write_multistring(const char* sub_key, const char* name, const char* data,
                             uint32_t size) {
    char key[512];
    snprintf(key, sizeof key, "Software\\Mendara\\QZServer\\%s", sub_key);
    return utl_registry_write_value(key, name, kRegistryMultiString, data, size) == kRegistryOk;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s LIBRARY GROUP WORK_FOLDER FIXTURE_FOLDER\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    g_resolve = (void* (*)(int))dlsym(library, "utlprocbyordinal");
    if (!g_resolve) {
        fprintf(stderr, "%s has no resolver\n", argv[1]);
        return 1;
    }
    int failures = run_cases(argv[2], argv[3], argv[4]);
    dlclose(library);
    return failures ? 1 : 0;
}
