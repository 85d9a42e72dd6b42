/* qzutl60: the runtime utility library of the platform's client runtime. Plain C interface.
 * Callers bind every function by its ordinal through utlprocbyordinal (see the table in
 * frame/ordinals.def); mbconvertfile2native_ex is also exported by name. Under each declaration:
 * its result codes and the buffer sizes it needs. No function throws or longjmps. */
#ifndef QZUTL60_H
#define QZUTL60_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UTL_EXPORT __attribute__((visibility("default")))

/* The address of the function exported under ordinal, or null for a number the library does not
 * export. Cast it to the function's own type before calling. */
UTL_EXPORT void* utlprocbyordinal(int ordinal);

/* ==== frame: process and thread wrappers (551-562) ============================================ */

/* ==== end of frame ============================================================================= */


/* ==== definition rewriting (151-152) =========================================================== */

/* ==== end of definition rewriting ============================================================== */


/* ==== character-set codes, names and native state ============================================== */

/* ==== end of character-set codes =============================================================== */


/* ==== character-aware string operations ======================================================== */

/* ==== end of character-aware string operations ================================================= */


/* ==== character-set conversion and file conversion ============================================= */

/* ==== end of character-set conversion ========================================================== */


/* ==== mail header encoding and transfer decoding =============================================== */

/* ==== end of mail headers ====================================================================== */


/* ==== compression (1-8) ======================================================================== */

/* ==== end of compression ======================================================================= */


/* ==== registry (101-106) ======================================================================= */

/* ==== end of registry ========================================================================== */


/* ==== pointer array (251-285) ================================================================== */

/* ==== end of pointer array ===================================================================== */


/* ==== locale formats (51, 501) ================================================================= */

/* ==== end of locale formats ==================================================================== */


/* ==== XML and text helpers (301-305) =========================================================== */

/* ==== end of XML and text helpers ============================================================== */

#ifdef __cplusplus
}
#endif

#endif
