/* Case folding of the names the library matches itself, by A-Z alone: a separate file so that the
 * charset codes can match names without reaching into the string operations built on them. */
#include <stddef.h>
#include <stdint.h>

#include "charset_internal.h"

int utl_ascii_lower(int byte) {
    return byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte;
}

int utl_ascii_strnicmp(const char* a, const char* b, size_t n) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    for (size_t i = 0; i < n; ++i) {
        int d = utl_ascii_lower(x[i]) - utl_ascii_lower(y[i]);
        if (d || !x[i]) return d;
    }
    return 0;
}

int utl_ascii_stricmp(const char* a, const char* b) {
    return utl_ascii_strnicmp(a, b, SIZE_MAX);
}
