/* formatlocalenumber: a number text regrouped with the C library's numeric locale. */
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "qzutl60.h"

static int IsDigit(char c) {
    return c >= '0' && c <= '9';
}

/* The size of digit group number group, counted from the right (0 the rightmost), by the
 * locale's grouping: each value one group's size, the last one repeating, 0 repeating the one
 * before, CHAR_MAX (or a negative value) ending the grouping. 0 means no separator before it. */
static int GroupSize(const char* grouping, int group) {
    size_t count = strlen(grouping);
    int size = 0;
    for (int i = 0; i <= group && (size_t)i < count; ++i) {
        char value = grouping[i];
        if (value == CHAR_MAX || value < 0) return 0;
        if (value > 0) size = value;
    }
    return size;
}

char* formatlocalenumber(const char* text) {
    if (!text) return NULL;
    size_t length = strlen(text);
    size_t start = 0;
    while (start < length && !IsDigit(text[start]) && text[start] != '.') ++start;
    if (start == length) return NULL;
    size_t end = start;
    while (end < length && (IsDigit(text[end]) || text[end] == '.' || text[end] == ',')) ++end;

    const char* suffix = text + end;
    int prefix_has_minus = memchr(text, '-', start) != NULL;
    int prefix_has_open = memchr(text, '(', start) != NULL;
    int negative =
        prefix_has_minus || strchr(suffix, '-') || (prefix_has_open && strchr(suffix, ')'));

    /* The integer part runs to the first "."; the fraction after it must be all digits. */
    const char* number = text + start;
    size_t number_length = end - start;
    const char* dot = memchr(number, '.', number_length);
    size_t integer_length = dot ? (size_t)(dot - number) : number_length;
    const char* fraction = dot ? dot + 1 : NULL;
    size_t fraction_length = dot ? number_length - integer_length - 1 : 0;
    if (dot && number_length == 1) return NULL;
    for (size_t i = 0; i < fraction_length; ++i) {
        if (!IsDigit(fraction[i])) return NULL;
    }
    size_t digits = 0;
    for (size_t i = 0; i < integer_length; ++i) {
        if (IsDigit(number[i]))
            ++digits;
        else if (number[i] != ',')
            return NULL;
    }

    const struct lconv* conventions = localeconv();
    const char* separator = conventions->thousands_sep ? conventions->thousands_sep : "";
    const char* decimal_point = conventions->decimal_point && *conventions->decimal_point
                                    ? conventions->decimal_point
                                    : ".";
    const char* grouping = *separator ? conventions->grouping : "";

    /* Twice the text plus 6 holds every result with one-byte separators; multibyte separators
     * (a narrow no-break space is three bytes) can need more, so the block is sized for them. */
    size_t needed =
        1 + digits + digits * strlen(separator) + 1 + strlen(decimal_point) + fraction_length + 1;
    size_t size = 2 * length + 6 > needed ? 2 * length + 6 : needed;
    char* result = malloc(size);
    if (!result) return NULL;

    char* out = result;
    if (negative) *out++ = '-';
    if (digits == 0) {
        *out++ = '0';
    } else {
        /* The digits are written from the right, separators (reversed) between the groups, and
         * the whole run is turned around at the end. */
        size_t separator_length = strlen(separator);
        char* run = out;
        int group = 0;
        size_t boundary = (size_t)GroupSize(grouping, group); /* digits left of which a separator
                                                               * goes; 0 for none */
        size_t taken = 0;
        for (size_t i = integer_length; i-- > 0;) {
            if (!IsDigit(number[i])) continue;
            if (boundary > 0 && taken == boundary) {
                for (size_t s = separator_length; s-- > 0;) *out++ = separator[s];
                int next = GroupSize(grouping, ++group);
                boundary = next > 0 ? boundary + (size_t)next : 0;
            }
            *out++ = number[i];
            ++taken;
        }
        for (char *left = run, *right = out - 1; left < right; ++left, --right) {
            char swap = *left;
            *left = *right;
            *right = swap;
        }
    }
    if (fraction_length > 0) {
        size_t point_length = strlen(decimal_point);
        memcpy(out, decimal_point, point_length);
        out += point_length;
        memcpy(out, fraction, fraction_length);
        out += fraction_length;
    }
    *out = '\0';
    return result;
}
