/* Loading into and unloading from a process: the ELF counterpart of the platform's library entry
 * point, run by the dynamic loader around dlopen and dlclose. */
#include <stdatomic.h>

#include "frame_internal.h"

static atomic_int g_loaded = 0;
static int g_locale_table_built = 0;

int utl_library_loaded(void) {
    return atomic_load(&g_loaded);
}

/* ELF cannot refuse a load from a constructor; a failed build instead leaves the library without
 * any resolvable function, which a caller sees the way a failed load looks on the platform. */
__attribute__((constructor)) static void library_load(void) {
    if (!utl_locale_table_build()) return;
    g_locale_table_built = 1;
    atomic_store(&g_loaded, 1);
}

__attribute__((destructor)) static void library_unload(void) {
    atomic_store(&g_loaded, 0);
    if (g_locale_table_built) utl_locale_table_free();
    g_locale_table_built = 0;
    utl_host_storage_shutdown();
}
