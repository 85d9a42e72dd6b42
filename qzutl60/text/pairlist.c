/* The pair text: a count and (short name, number) pairs, each followed by a backslash. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qzutl60.h"

#define SEPARATOR '\\'
#define NAME_FIELD_SIZE ((int)sizeof(((UtlPair*)0)->name))

int pairlisttotext(const UtlPairList* list, uint32_t* position, uint32_t buffer_size,
                   char* buffer) {
    if (buffer && buffer_size > 0) memset(buffer, 0, buffer_size);
    if (!list) return 0;
    if (list->count > 0 && !list->pairs) return PAIRLIST_TRUNCATED;
    uint32_t start = position ? *position : 0;
    if (!buffer || start >= buffer_size) return PAIRLIST_BUFFER_TOO_SMALL;

    /* Written straight into the buffer; snprintf never passes its end and tells when it would. */
    size_t room = buffer_size - start;
    char* next = buffer + start;
    size_t used = 0;
    int written = snprintf(next, room, "%u%c", list->count, SEPARATOR);
    for (uint32_t i = 0; written >= 0; ++i) {
        used += (size_t)written;
        if (used >= room) {
            memset(buffer, 0, buffer_size);
            return PAIRLIST_BUFFER_TOO_SMALL;
        }
        if (i == list->count) break;
        const UtlPair* pair = &list->pairs[i];
        int name_length = (int)strnlen(pair->name, NAME_FIELD_SIZE);
        if (name_length == NAME_FIELD_SIZE) { /* no terminator inside the name field */
            memset(buffer, 0, buffer_size);
            return PAIRLIST_NAME_TOO_LONG;
        }
        written = snprintf(next + used, room - used, "%.*s%c%d%c", name_length, pair->name,
                           SEPARATOR, (int)pair->number, SEPARATOR);
    }
    if (written < 0) {
        memset(buffer, 0, buffer_size);
        return PAIRLIST_BUFFER_TOO_SMALL;
    }
    if (position) *position = start + (uint32_t)used;
    return 0;
}

/* Reads a decimal number that fills [text, end) exactly: digits with an optional sign (when
 * allowed); 0 when it is something else or out of range. */
static int ReadNumber(const char* text, const char* end, int allow_sign, long long low,
                      long long high, long long* value) {
    const char* p = text;
    int negative = 0;
    if (allow_sign && p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    if (p == end) return 0;
    long long number = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') return 0;
        number = number * 10 + (*p - '0');
        if (number > high + 1) return 0; /* already out of range; stops any overflow */
    }
    if (negative) number = -number;
    if (number < low || number > high) return 0;
    *value = number;
    return 1;
}

static int Fail(UtlPairList* list, int code) {
    free(list->pairs);
    list->pairs = NULL;
    list->count = 0;
    return code;
}

int pairlistfromtext(const char* text, UtlPairList* list) {
    if (!list) return PAIRLIST_NO_SEPARATOR;
    list->count = 0;
    list->pairs = NULL;
    if (!text) return PAIRLIST_NO_SEPARATOR;
    const char* separator = strchr(text, SEPARATOR);
    if (!separator) return PAIRLIST_NO_SEPARATOR;

    long long count = 0;
    if (!ReadNumber(text, separator, 0, 0, UINT32_MAX, &count)) return PAIRLIST_BAD_NUMBER;
    const char* next = separator + 1;
    /* Each pair takes at least three characters (two backslashes and a digit), so a count beyond
     * that is refused before any memory is taken for it. */
    if ((unsigned long long)count > strlen(next) / 3) return PAIRLIST_TRUNCATED;
    if (count == 0) return 0;
    list->pairs = calloc((size_t)count, sizeof *list->pairs);
    if (!list->pairs) return PAIRLIST_NO_MEMORY;

    for (long long i = 0; i < count; ++i) {
        const char* name_end = strchr(next, SEPARATOR);
        if (!name_end) return Fail(list, PAIRLIST_TRUNCATED);
        if (name_end - next > NAME_FIELD_SIZE - 1) return Fail(list, PAIRLIST_NAME_TOO_LONG);
        const char* number_end = strchr(name_end + 1, SEPARATOR);
        if (!number_end) return Fail(list, PAIRLIST_TRUNCATED);
        long long number = 0;
        if (!ReadNumber(name_end + 1, number_end, 1, INT32_MIN, INT32_MAX, &number)) {
            return Fail(list, PAIRLIST_BAD_NUMBER);
        }
        UtlPair* pair = &list->pairs[list->count];
        memcpy(pair->name, next, (size_t)(name_end - next));
        pair->number = (int32_t)number;
        list->count++;
        next = number_end + 1;
    }
    return 0;
}
