/* The system's temporary folder, as the platform names it (TMP, TEMP, the user's profile, ...). */
#include <windows.h>
#include <stdlib.h>

#include "frame_internal.h"

char* utl_temporary_folder(void) {
    /* A new block for each call rather than a thread-local buffer: MinGW implements thread-local
     * variables with a TlsAlloc slot that FreeLibrary never frees, so every load and unload would
     * cost the process one of its slots. */
    DWORD size = GetTempPathA(0, NULL);
    char* folder = size ? malloc(size + 1) : NULL;
    if (!folder) return NULL;
    DWORD length = GetTempPathA(size + 1, folder);
    if (length == 0 || length > size) {
        free(folder);
        return NULL;
    }
    /* The platform ends the folder with a backslash; callers add their own separator. */
    if (folder[length - 1] == '\\') folder[length - 1] = '\0';
    return folder;
}
