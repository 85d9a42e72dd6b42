/* The system's temporary folder: $TMPDIR, else /tmp. */
#include <stdlib.h>
#include <string.h>

#include "frame_internal.h"

char* utl_temporary_folder(void) {
    const char* folder = getenv("TMPDIR");
    return strdup(folder && *folder ? folder : "/tmp");
}
