/* Japanese conversions between Shift-JIS, EUC-JP and ISO-2022-JP, by JIS X 0208 pair arithmetic.
 *
 * All three sets carry the same JIS X 0208 row/cell pair (each 0x21-0x7E):
 *   EUC-JP        the pair with 0x80 added to both bytes (0xA1-0xFE); half-width katakana is
 *                 0x8E followed by its JIS X 0201 byte (0xA1-0xDF).
 *   ISO-2022-JP   the pair itself, between ESC "$" "B" and an escape back to single bytes.
 *   Shift-JIS     two rows share one lead byte. Rows 0x21-0x5E take the leads 0x81-0x9F and rows
 *                 0x5F-0x7E the leads 0xE0-0xEF, so
 *                   s1 = (row + 1) / 2 + 0x70   (row <= 0x5E)      s1 = (row + 1) / 2 + 0xB0
 *                 The odd row of a lead uses the trails 0x40-0x9E (cells 0x21-0x7F, stepping over
 *                 0x7F so that no trail is DEL), the even row the trails 0x9F-0xFC:
 *                   odd row:  s2 = cell + 0x1F (cell < 0x60), cell + 0x20 (cell >= 0x60)
 *                   even row: s2 = cell + 0x7E
 *                 Half-width katakana stands alone as its JIS X 0201 byte 0xA1-0xDF.
 * ISO-2022-JP has no half-width katakana, so on the way into it they become their full-width
 * JIS X 0208 forms, a following voiced or semi-voiced mark joining the kana where such a form
 * exists. Bytes that belong to no character are copied unchanged. */
#include <string.h>

#include "charset_internal.h"
#include "mbstring_internal.h"
#include "convert_internal.h"
#include "qzutl60.h"

enum { ESC = 0x1B };

static inline int is_sjis_lead(unsigned c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF);
}
static inline int is_sjis_trail(unsigned c) {
    return c >= 0x40 && c <= 0xFC;
}
static inline int is_half_kana(unsigned c) {
    return c >= 0xA1 && c <= 0xDF;
}
static inline int is_euc_byte(unsigned c) {
    return c >= 0xA1 && c <= 0xFE;
}
static inline int is_jis_byte(unsigned c) {
    return c >= 0x21 && c <= 0x7E;
}

/* Row/cell pair of a Shift-JIS pair (inverse of the formulas above). Both halves of a lead are
 * chosen by arithmetic rather than by branches: in running text the row's parity is as good as
 * random, and a mispredicted branch per character would cost more than the whole conversion. */
static inline unsigned sjis_to_jis(unsigned s1, unsigned s2) {
    unsigned odd_row = s2 < 0x9F; /* trails 0x40-0x9E belong to the odd row of the lead */
    unsigned row = 2 * (s1 - (s1 < 0xA0 ? 0x70 : 0xB0)) - odd_row;
    unsigned cell = s2 - 0x7E + ((0x5F - (s2 >= 0x80)) & (0u - odd_row));
    return ((row & 0xFF) << 8) | (cell & 0xFF);
}

static inline unsigned jis_to_sjis(unsigned row, unsigned cell) {
    unsigned s1 = ((row + 1) >> 1) + (row <= 0x5E ? 0x70 : 0xB0);
    unsigned s2 = cell + 0x7E - ((0x5F - (cell >= 0x60)) & (0u - (row & 1)));
    return ((s1 & 0xFF) << 8) | (s2 & 0xFF);
}

/* JIS pair of the full-width form of half-width katakana kana. next points at the text after it;
 * the voiced (0xDE) or semi-voiced (0xDF) mark is found there directly in Shift-JIS and after
 * 0x8E in EUC-JP. *marked receives the bytes of a mark that was joined to the kana (0 when none).
 */
static unsigned half_kana_to_jis(unsigned kana, const unsigned char* next, size_t available,
                                 int code, size_t* marked) {
    const KanaForms* forms = &kHalfKana[kana - 0xA1];
    size_t lead = code == UTL_CS_EUCJP ? 1 : 0;
    *marked = 0;
    if (next && available > lead && (lead == 0 || next[0] == 0x8E)) {
        unsigned mark = next[lead];
        if (mark == 0xDE && forms->voiced) {
            *marked = lead + 1;
            return forms->voiced;
        }
        if (mark == 0xDF && forms->semi_voiced) {
            *marked = lead + 1;
            return forms->semi_voiced;
        }
    }
    return forms->plain;
}

/* ---- exported pair arithmetic ---------------------------------------------------------------- */

int sjispairtojis(int* first, int* second) {
    if (!first || !second) return 0;
    unsigned pair = sjis_to_jis((unsigned)*first & 0xFF, (unsigned)*second & 0xFF);
    *first = (int)(pair >> 8);
    *second = (int)(pair & 0xFF);
    return (int)pair;
}

int jispairtosjis(int* first, int* second) {
    if (!first || !second) return 0;
    unsigned pair = jis_to_sjis((unsigned)*first & 0xFF, (unsigned)*second & 0xFF);
    *first = (int)(pair >> 8);
    *second = (int)(pair & 0xFF);
    return (int)pair;
}

int halfkanatofull(const char** cursor, int* first, int* second, int code) {
    if (!first || !second) return 0;
    unsigned kana = (unsigned)*first & 0xFF;
    if (!is_half_kana(kana)) return 0;
    const unsigned char* next = cursor && *cursor ? (const unsigned char*)*cursor : NULL;
    /* The text is NUL-terminated: a mark is looked for only within it. */
    size_t available = next ? strnlen((const char*)next, 2) : 0;
    size_t marked;
    unsigned jis = half_kana_to_jis(kana, next, available, code, &marked);
    if (marked) *cursor += marked;
    unsigned pair = jis_to_sjis(jis >> 8, jis & 0xFF);
    *first = (int)(pair >> 8);
    *second = (int)(pair & 0xFF);
    return (int)pair;
}

/* ---- lengths --------------------------------------------------------------------------------- */

int sjistoeuclen(const char* text) {
    if (!text) return 0;
    return (int)utl_sjis_euc_length(text, strlen(text));
}

int euctosjislen(const char* text) {
    if (!text) return 0;
    const unsigned char* p = (const unsigned char*)text;
    int length = 0;
    while (*p) {
        if (p[0] == 0x8E && p[1]) { /* a pair: the kana alone, or both bytes copied */
            length += is_half_kana(p[1]) ? 1 : 2;
            p += 2;
        } else if (is_euc_byte(p[0]) && is_euc_byte(p[1])) {
            length += 2;
            p += 2;
        } else {
            length += 1;
            p += 1;
        }
    }
    return length;
}

int euccharlen(const char* text) {
    if (!text || !*text) return 0;
    unsigned c = (unsigned char)*text;
    if (c == 0x8E || is_euc_byte(c)) return 2;
    if (c == 0x8F) return 3;
    return c >= 0x80 ? -1 : 1;
}

int sjischarlen(const char* text) {
    if (!text || !*text) return 0;
    unsigned c = (unsigned char)*text;
    if (is_sjis_lead(c)) return 2;
    if (is_half_kana(c)) return 1;
    return c >= 0x80 ? -1 : 1;
}

/* ---- converters ------------------------------------------------------------------------------ */

static inline unsigned char* put_pair(unsigned char* out, unsigned pair) {
    out[0] = (unsigned char)(pair >> 8);
    out[1] = (unsigned char)(pair & 0xFF);
    return out + 2;
}

size_t convert_sjis_to_euc(const unsigned char* source, size_t length, unsigned char* destination,
                           ConvertState* state) {
    unsigned char* out = destination;
    size_t i = 0;
    while (i < length) {
        unsigned c = source[i];
        if (c < 0x80) {
            *out++ = (unsigned char)c;
            i++;
        } else if (is_sjis_lead(c)) {
            if (i + 1 == length) {
                if (state->more_follows) break;
                *out++ = (unsigned char)c;
                i++;
                continue;
            }
            unsigned t = source[i + 1];
            if (is_sjis_trail(t)) {
                unsigned pair = sjis_to_jis(c, t);
                *out++ = (unsigned char)((pair >> 8) + 0x80);
                *out++ = (unsigned char)((pair & 0xFF) + 0x80);
            } else {
                *out++ = (unsigned char)c;
                *out++ = (unsigned char)t;
            }
            i += 2;
        } else if (is_half_kana(c)) {
            *out++ = 0x8E;
            *out++ = (unsigned char)c;
            i++;
        } else {
            *out++ = (unsigned char)c;
            i++;
        }
    }
    state->consumed = i;
    return (size_t)(out - destination);
}

size_t convert_euc_to_sjis(const unsigned char* source, size_t length, unsigned char* destination,
                           ConvertState* state) {
    unsigned char* out = destination;
    size_t i = 0;
    while (i < length) {
        unsigned c = source[i];
        /* The pair first: it is what Japanese text mostly holds. */
        if (is_euc_byte(c) && i + 1 < length && is_euc_byte(source[i + 1])) {
            out = put_pair(out, jis_to_sjis(c - 0x80, source[i + 1] - 0x80u));
            i += 2;
        } else if (c < 0x80) {
            *out++ = (unsigned char)c;
            i++;
        } else if ((c == 0x8E || is_euc_byte(c)) && i + 1 == length && state->more_follows) {
            break;
        } else if (c == 0x8E && i + 1 < length) {
            unsigned t = source[i + 1];
            if (!is_half_kana(t)) *out++ = (unsigned char)c;
            *out++ = (unsigned char)t;
            i += 2;
        } else {
            *out++ = (unsigned char)c;
            i++;
        }
    }
    state->consumed = i;
    return (size_t)(out - destination);
}

/* Writes ESC "$" "B" when a double-byte run starts and ESC "(" "J" when it ends. */
static inline unsigned char* enter_double(unsigned char* out, int* in_double) {
    if (!*in_double) {
        out[0] = ESC, out[1] = '$', out[2] = 'B';
        out += 3;
        *in_double = 1;
    }
    return out;
}
static inline unsigned char* leave_double(unsigned char* out, int* in_double) {
    if (*in_double) {
        out[0] = ESC, out[1] = '(', out[2] = 'J';
        out += 3;
        *in_double = 0;
    }
    return out;
}

/* Encoders into ISO-2022-JP. The worst case is one half-width katakana between single bytes:
 * 1 byte becomes ESC $ B, a pair and ESC ( J, 8 bytes. */
size_t convert_sjis_to_jis(const unsigned char* source, size_t length, unsigned char* destination,
                           ConvertState* state) {
    unsigned char* out = destination;
    int in_double = 0;
    size_t i = 0;
    while (i < length) {
        unsigned c = source[i];
        if (is_sjis_lead(c) && i + 1 < length && is_sjis_trail(source[i + 1])) {
            out = enter_double(out, &in_double);
            out = put_pair(out, sjis_to_jis(c, source[i + 1]));
            i += 2;
        } else if (is_half_kana(c)) {
            size_t marked;
            unsigned jis =
                half_kana_to_jis(c, source + i + 1, length - i - 1, UTL_CS_SJIS, &marked);
            out = enter_double(out, &in_double);
            out = put_pair(out, jis);
            i += 1 + marked;
        } else {
            out = leave_double(out, &in_double);
            *out++ = (unsigned char)c;
            i++;
        }
    }
    out = leave_double(out, &in_double);
    state->consumed = i;
    return (size_t)(out - destination);
}

size_t convert_euc_to_jis(const unsigned char* source, size_t length, unsigned char* destination,
                          ConvertState* state) {
    unsigned char* out = destination;
    int in_double = 0;
    size_t i = 0;
    while (i < length) {
        unsigned c = source[i];
        if (is_euc_byte(c) && i + 1 < length && is_euc_byte(source[i + 1])) {
            out = enter_double(out, &in_double);
            out = put_pair(out, ((c - 0x80) << 8) | (source[i + 1] - 0x80u));
            i += 2;
        } else if (c == 0x8E && i + 1 < length && is_half_kana(source[i + 1])) {
            size_t marked;
            unsigned jis = half_kana_to_jis(source[i + 1], source + i + 2, length - i - 2,
                                            UTL_CS_EUCJP, &marked);
            out = enter_double(out, &in_double);
            out = put_pair(out, jis);
            i += 2 + marked;
        } else {
            out = leave_double(out, &in_double);
            *out++ = (unsigned char)c;
            i++;
        }
    }
    out = leave_double(out, &in_double);
    state->consumed = i;
    return (size_t)(out - destination);
}

/* Decoder from ISO-2022-JP. Any ESC "$" sequence (and the old ESC "K") starts double-byte mode,
 * every other escape ends it, and so does a line end. In double-byte mode each two bytes
 * 0x21-0x7E are one JIS pair; any other byte, and a byte left without its partner, is copied as it
 * stands (so that no byte can turn into a NUL). to_euc selects EUC-JP output, else Shift-JIS. */
static size_t decode_jis(const unsigned char* source, size_t length, unsigned char* destination,
                         ConvertState* state, int to_euc) {
    unsigned char* out = destination;
    int in_double = state->double_byte;
    size_t i = 0;
    while (i < length) {
        unsigned c = source[i];
        if (c == ESC) {
            size_t left = length - i;
            if (left < 2 || ((source[i + 1] == '$' || source[i + 1] == '(') && left < 3)) {
                if (state->more_follows) break;
                in_double = left >= 2 && source[i + 1] == '$';
                i = length;
                break;
            }
            unsigned kind = source[i + 1];
            in_double = kind == '$' || kind == 'K';
            i += (kind == '$' || kind == '(') ? 3 : 2;
        } else if (c == '\r' || c == '\n') {
            in_double = 0;
            *out++ = (unsigned char)c;
            i++;
        } else if (in_double && is_jis_byte(c)) {
            if (i + 1 == length && state->more_follows) break;
            unsigned t = i + 1 < length ? source[i + 1] : ESC;
            if (!is_jis_byte(t)) {
                *out++ = (unsigned char)c;
                i++;
            } else if (to_euc) {
                *out++ = (unsigned char)(c + 0x80);
                *out++ = (unsigned char)(t + 0x80);
                i += 2;
            } else {
                out = put_pair(out, jis_to_sjis(c, t));
                i += 2;
            }
        } else {
            *out++ = (unsigned char)c;
            i++;
        }
    }
    state->double_byte = in_double;
    state->consumed = i;
    return (size_t)(out - destination);
}

size_t convert_jis_to_sjis(const unsigned char* source, size_t length, unsigned char* destination,
                           ConvertState* state) {
    return decode_jis(source, length, destination, state, 0);
}

size_t convert_jis_to_euc(const unsigned char* source, size_t length, unsigned char* destination,
                          ConvertState* state) {
    return decode_jis(source, length, destination, state, 1);
}

/* ---- exported string forms ------------------------------------------------------------------- */

char* sjistoeuc(const char* source, char* destination) {
    return convert_into_string(convert_sjis_to_euc, source, destination);
}
char* euctosjis(const char* source, char* destination) {
    return convert_into_string(convert_euc_to_sjis, source, destination);
}
char* sjistojis(const char* source, char* destination) {
    return convert_into_string(convert_sjis_to_jis, source, destination);
}
char* jistosjis(const char* source, char* destination) {
    return convert_into_string(convert_jis_to_sjis, source, destination);
}
char* jistoeuc(const char* source, char* destination) {
    return convert_into_string(convert_jis_to_euc, source, destination);
}
char* euctojis(const char* source, char* destination) {
    return convert_into_string(convert_euc_to_jis, source, destination);
}
