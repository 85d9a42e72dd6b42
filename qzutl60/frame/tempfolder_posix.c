/* The system's temporary folder: $TMPDIR, else /tmp. */
#include <stdlib.h>

#include "frame_internal.h"

const char* utl_temporary_folder(void) {
    const char* folder = getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}
