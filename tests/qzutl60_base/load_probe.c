/* Loads qzutl60.dll as its callers do and prints how many ordinals up to 600 resolve. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    void* (*resolve)(int) = (void* (*)(int))dlsym(library, "utlprocbyordinal");
    if (!resolve) return 2;
    int resolved = 0;
    for (int ordinal = 0; ordinal <= 600; ++ordinal)
        if (resolve(ordinal)) ++resolved;
    printf("%d\n", resolved);
    dlclose(library);
    return 0;
}
