/* Guessing the Japanese encoding of a file from its bytes.
 *
 * The three encodings overlap: ISO-2022-JP announces itself by its escape sequences; Shift-JIS
 * alone uses the leads 0x81-0x8D and 0x8F-0x9F and trails below 0xA1; EUC-JP alone uses the bytes
 * 0xF0-0xFE as leads and 0xFD-0xFE as trails. Text made only of bytes both could mean (half-width
 * katakana in Shift-JIS are EUC-JP leads and trails too) leaves the question open (6) until a
 * telling byte comes. Bytes are read one at a time; a byte examined as the partner of another and
 * found to say nothing is put back, so that it is examined in its own right as well. */
#include <stdio.h>

#include "crt_streams.h"
#include "charset_internal.h"
#include "qzutl60.h"

enum { UNDECIDED = 6, ESC = 0x1B };

static inline int in(int c, int first, int last) {
    return c >= first && c <= last;
}
static inline int is_sjis_only_lead(int c) {
    return in(c, 0x81, 0x8D) || in(c, 0x8F, 0x9F);
}

/* What the byte c (with the bytes after it) says: a code, or 0 for nothing. */
static int examine(int c, FILE* file, int* undecided) {
    if (c == ESC) {
        int next = getc(file);
        if (next == 'K') return UTL_CS_JIS;
        if (next == '$') {
            int set = getc(file);
            if (set == 'B' || set == '@') return UTL_CS_JIS;
            if (set != EOF) ungetc(set, file);
        } else if (next != EOF) {
            ungetc(next, file);
        }
        return 0;
    }
    if (is_sjis_only_lead(c)) return UTL_CS_SJIS;
    if (in(c, 0xF0, 0xFE)) return UTL_CS_EUCJP;
    if (c != 0x8E && !in(c, 0xA1, 0xEF)) return 0;

    int next = getc(file);
    if (next == EOF) return 0;
    if (c == 0x8E) {
        if (in(next, 0x40, 0x7E) || in(next, 0x80, 0xA0) || in(next, 0xE0, 0xFC))
            return UTL_CS_SJIS;
        if (in(next, 0xA1, 0xDF)) {
            *undecided = 1;
            return 0;
        }
    } else if (in(c, 0xA1, 0xDF)) {
        if (in(next, 0xF0, 0xFE)) return UTL_CS_EUCJP;
        if (in(next, 0xA1, 0xDF)) {
            *undecided = 1;
            return 0;
        }
        if (next < 0xA0) return UTL_CS_SJIS;
        if (in(next, 0xE0, 0xEF)) {
            /* Half-width katakana before a Shift-JIS lead, or an EUC-JP pair: read on. */
            *undecided = 1;
            while ((next = getc(file)) != EOF && next >= 0x40) {
                if (is_sjis_only_lead(next)) return UTL_CS_SJIS;
                if (next == 0xFD || next == 0xFE) return UTL_CS_EUCJP;
            }
            if (next != EOF) ungetc(next, file);
            return 0;
        }
    } else { /* 0xE0-0xEF */
        if (in(next, 0x40, 0x7E) || in(next, 0x80, 0xA0)) return UTL_CS_SJIS;
        if (next == 0xFD || next == 0xFE) return UTL_CS_EUCJP;
        if (in(next, 0xA1, 0xFC)) {
            *undecided = 1;
            return 0;
        }
    }
    ungetc(next, file);
    return 0;
}

int detectjapanesecode(FILE* file) {
    if (!file || !utl_stream_of_this_runtime(file)) return 0;
    int undecided = 0;
    int c;
    while ((c = getc(file)) != EOF) {
        int code = examine(c, file, &undecided);
        if (code) return code;
    }
    return undecided ? UNDECIDED : 0;
}
