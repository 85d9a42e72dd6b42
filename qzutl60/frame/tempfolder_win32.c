/* The system's temporary folder, as the platform names it (TMP, TEMP, the user's profile, ...). */
#include <windows.h>

#include "frame_internal.h"

const char* utl_temporary_folder(void) {
    /* Per thread, so that concurrent callers never see each other's text half-written. */
    static __thread char folder[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length >= sizeof folder) return ".";
    /* The platform ends the folder with a backslash; callers add their own separator. */
    if (folder[length - 1] == '\\') folder[length - 1] = '\0';
    return folder;
}
