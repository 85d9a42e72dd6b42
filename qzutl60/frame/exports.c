/* The export table: the library's only entry points besides mbconvertfile2native_ex are reached
 * through utlprocbyordinal, since an ELF library cannot export by ordinal. */
#include <stddef.h>

#include "frame_internal.h"
#include "qzutl60.h"

/* This file deliberately sees the functions only as addresses. Every one must exist: a missing
 * function is a link error, never an ordinal that resolves to null. */
#define QZ_ORDINAL(ordinal, function, family, role) \
    extern void qz_export_##function(void) __asm__(#function);
#include "ordinals.def"
#undef QZ_ORDINAL

typedef struct OrdinalEntry {
    int ordinal;
    void (*address)(void);
} OrdinalEntry;

static const OrdinalEntry kExports[] = {
#define QZ_ORDINAL(ordinal, function, family, role) {ordinal, qz_export_##function},
#include "ordinals.def"
#undef QZ_ORDINAL
};

UTL_EXPORT void* utlprocbyordinal(int ordinal) {
    if (!utl_library_loaded()) return NULL;
    size_t low = 0, high = sizeof(kExports) / sizeof(kExports[0]);
    while (low < high) { /* the table is in ordinal order */
        size_t mid = low + (high - low) / 2;
        if (kExports[mid].ordinal == ordinal) return (void*)kExports[mid].address;
        if (kExports[mid].ordinal < ordinal)
            low = mid + 1;
        else
            high = mid;
    }
    return NULL;
}
