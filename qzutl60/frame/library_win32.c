/* Loading into and unloading from a process: the library's entry point, called by the loader. */
#include <windows.h>

#include "frame_internal.h"

static int g_loaded = 0;

int utl_library_loaded(void) {
    return g_loaded;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            /* Returning FALSE makes LoadLibrary fail: nothing half-built is ever reachable. */
            if (!utl_locale_table_build()) return FALSE;
            g_loaded = 1;
            /* Thread start and end need nothing of the library. */
            DisableThreadLibraryCalls(instance);
            break;
        case DLL_PROCESS_DETACH:
            g_loaded = 0;
            /* At process exit the heap goes with the process; only an unload frees the table. */
            if (reserved == NULL) utl_locale_table_free();
            break;
        default:
            break;
    }
    return TRUE;
}
