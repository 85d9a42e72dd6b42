/* Traditional Chinese conversions between Big5 and EUC-TW (CNS 11643), by lookup tables.
 *
 * Both sets are numbered as a flat index and the tables pair ranges of consecutive indexes:
 *   Big5      lead 0xA1-0xFE, trail 0x40-0x7E or 0xA1-0xFE: 157 cells per lead,
 *               index = (lead - 0xA1) x 157 + (trail - 0x40)          trail <= 0x7E
 *               index = (lead - 0xA1) x 157 + (trail - 0xA1) + 63     trail >= 0xA1
 *             and back: lead = index / 157 + 0xA1, r = index mod 157, trail = r + 0x40, plus 0x22
 *             when that passes 0x7E (0x7F-0xA0 are no trails).
 *   CNS 11643 planes of 94 x 94: index = (row - 0xA1) x 94 + (cell - 0xA1). EUC-TW writes plane 1
 *             as the two bytes alone and plane p as 0x8E, 0xA0 + p and the two bytes. The reverse
 *             table folds the plane in: (p - 1) x 8836 + index.
 * The generated range rows pair ranges of the two; the converters read the flat tables spelt out
 * from the same rows, one entry per index.
 * A character that no range covers, or a broken one, becomes "??". */
#include <string.h>

#include "convert_internal.h"

enum { CNS_PLANE_SIZE = 94 * 94 };

static inline int is_big5_lead(unsigned c) {
    return c >= 0xA1 && c <= 0xFE;
}
static inline int is_cns_byte(unsigned c) {
    return c >= 0xA1 && c <= 0xFE;
}

static inline unsigned char* put_unknown(unsigned char* out) {
    out[0] = '?';
    out[1] = '?';
    return out + 2;
}

/* Grows a text at most twice: a plane 2-16 character takes four bytes for Big5's two, and a lead
 * byte without its trail takes "??". */
size_t convert_big5_to_euctw(const unsigned char* source, size_t length, unsigned char* destination,
                             ConvertState* state) {
    unsigned char* out = destination;
    size_t i = 0;
    while (i < length) {
        unsigned c = source[i];
        if (!is_big5_lead(c)) { /* below 0xA1 and 0xFF */
            *out++ = (unsigned char)c;
            i++;
            continue;
        }
        if (i + 1 == length && state->more_follows) break;
        unsigned t = i + 1 < length ? source[i + 1] : 0;
        if (t < 0x40) { /* no trail at all: the byte after the lead is a character of its own */
            out = put_unknown(out);
            i++;
            continue;
        }
        i += 2;
        if (t == 0xFF || (t > 0x7E && t < 0xA1)) {
            out = put_unknown(out);
            continue;
        }
        uint32_t code = kBig5ToEucTw[(c - 0xA1) * 157 + (t <= 0x7E ? t - 0x40 : t - 0x62)];
        if (code == 0) {
            out = put_unknown(out);
        } else if (code >> 24 == 0x8E) {
            out[0] = 0x8E;
            out[1] = (unsigned char)(code >> 16);
            out[2] = (unsigned char)(code >> 8);
            out[3] = (unsigned char)code;
            out += 4;
        } else {
            out[0] = (unsigned char)(code >> 8);
            out[1] = (unsigned char)code;
            out += 2;
        }
    }
    state->consumed = i;
    return (size_t)(out - destination);
}

/* Never grows a text: two or four bytes become a Big5 pair or "??", and a lead byte without its
 * trail becomes a single "?". */
size_t convert_euctw_to_big5(const unsigned char* source, size_t length, unsigned char* destination,
                             ConvertState* state) {
    unsigned char* out = destination;
    size_t i = 0;
    while (i < length) {
        unsigned c = source[i];
        int32_t folded;
        if (c == 0x8E) {
            if (length - i < 4 && state->more_follows) break;
            if (length - i < 4 || source[i + 1] < 0xA1 || source[i + 1] > 0xB0 ||
                !is_cns_byte(source[i + 2]) || !is_cns_byte(source[i + 3])) {
                *out++ = '?';
                i++;
                continue;
            }
            folded = (source[i + 1] - 0xA1) * CNS_PLANE_SIZE + (source[i + 2] - 0xA1) * 94 +
                     (source[i + 3] - 0xA1);
            i += 4;
        } else if (is_cns_byte(c)) {
            if (i + 1 == length && state->more_follows) break;
            unsigned t = i + 1 < length ? source[i + 1] : 0;
            if (t < 0x80) {
                *out++ = '?';
                i++;
                continue;
            }
            i += 2;
            if (!is_cns_byte(t)) {
                out = put_unknown(out);
                continue;
            }
            folded = (int32_t)((c - 0xA1) * 94 + (t - 0xA1));
        } else { /* below 0xA1 and 0xFF */
            *out++ = (unsigned char)c;
            i++;
            continue;
        }
        unsigned pair = folded < CNS_FOLDED_COUNT ? kEucTwToBig5[folded] : 0;
        if (pair == 0) {
            out = put_unknown(out);
            continue;
        }
        out[0] = (unsigned char)(pair >> 8);
        out[1] = (unsigned char)pair;
        out += 2;
    }
    state->consumed = i;
    return (size_t)(out - destination);
}

char* big5toeuctw(const char* source, char* destination) {
    return convert_into_string(convert_big5_to_euctw, source, destination);
}

char* euctwtobig5(const char* source, char* destination) {
    return convert_into_string(convert_euctw_to_big5, source, destination);
}
