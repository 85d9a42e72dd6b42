/* What the character-aware string operations offer the library's other families (not exported).
 * Kept apart from charset_internal.h, which the charset codes implement, so that the codes do not
 * depend on the string operations that depend on them. Safe to include from C and C++. */
#ifndef QZUTL60_MBSTRING_INTERNAL_H
#define QZUTL60_MBSTRING_INTERNAL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* EUC-JP byte length of a Shift-JIS text of the given byte length: double-byte characters and
 * half-width katakana count 2, every other byte 1. Walks by Shift-JIS characters (mbclen_ex). */
size_t utl_sjis_euc_length(const char* text, size_t length);

#ifdef __cplusplus
}
#endif

#endif
