/* Mail body reading: one line at a time, with the quoted-printable transfer encoding undone and
 * the text converted into the wanted charset. */
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "convert_internal.h"
#include "crt_streams.h"
#include "qzutl60.h"

enum { QUOTED_PRINTABLE = 3, NOT_READ = 4 };

/* A growing byte buffer for the decoded text of a soft-broken line. */
typedef struct Decoded {
    unsigned char* bytes;
    size_t length, capacity;
} Decoded;

static int reserve(Decoded* decoded, size_t more) {
    if (more <= decoded->capacity - decoded->length) return 1;
    size_t capacity = decoded->capacity ? decoded->capacity : 256;
    while (capacity - decoded->length < more) {
        if (capacity > SIZE_MAX / 2) return 0;
        capacity *= 2;
    }
    unsigned char* bytes = realloc(decoded->bytes, capacity);
    if (!bytes) return 0;
    decoded->bytes = bytes;
    decoded->capacity = capacity;
    return 1;
}

static int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = tolower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* Appends the decoded bytes of one read line (never more than its length). */
static void decode_line(const char* line, Decoded* decoded) {
    unsigned char* out = decoded->bytes + decoded->length;
    for (const unsigned char* p = (const unsigned char*)line; *p && *p != '\r' && *p != '\n';) {
        unsigned c = *p;
        if (c != '=') {
            if (c == '\t' || (c >= 0x20 && c <= 0x7E)) *out++ = (unsigned char)c;
            p++; /* any other byte is not quoted-printable and is dropped */
            continue;
        }
        unsigned next = p[1];
        if (next == '\0' || next == '\r' || next == '\n') break; /* soft line break */
        int high = hex_value((int)next);
        int low = high < 0 ? -1 : hex_value(p[2]);
        if (low >= 0) {
            *out++ = (unsigned char)(high << 4 | low);
            p += 3;
        } else { /* a stray "=" stays, with the character after it */
            *out++ = '=';
            *out++ = (unsigned char)next;
            p += 2;
        }
    }
    decoded->length = (size_t)(out - decoded->bytes);
}

/* The last character before the line end of a read line is "=": the line goes on in the next. */
static int soft_broken(const char* line) {
    size_t end = strlen(line);
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) end--;
    return end > 0 && line[end - 1] == '=';
}

/* Reads a soft-broken line whole and decodes it, with a line feed appended. 0 at end of file or
 * when memory runs out. */
static int read_quoted_printable(FILE* file, char* line, int size, Decoded* decoded) {
    for (;;) {
        if (!fgets(line, size, file)) return 0;
        if (!reserve(decoded, strlen(line) + 1)) return 0;
        decode_line(line, decoded);
        if (!soft_broken(line)) break;
    }
    decoded->bytes[decoded->length++] = '\n';
    return 1;
}

/* Copies text (length bytes in code) into destination, at most limit bytes and never cutting a
 * character of code, and terminates it; destination holds limit + 1 bytes. The walk is by the
 * target code itself, which need not be the native one. */
static void copy_whole(char* destination, const unsigned char* text, size_t length, size_t limit,
                       int code) {
    size_t count = length;
    if (count > limit) {
        count = 0;
        for (;;) {
            size_t next = count + (size_t)mbclen_ex((const char*)text + count, code);
            if (next > limit) break;
            count = next;
        }
    }
    memcpy(destination, text, count);
    destination[count] = '\0';
}

char* mbmimereadline(char* destination, int size, FILE* file, int source_code, int transfer_type,
                     int target_code) {
    if (!destination) return NULL;
    if (transfer_type == NOT_READ) return destination;
    if (!file || size < 2 || !utl_stream_of_this_runtime(file)) return NULL;
    char* line = malloc((size_t)size);
    if (!line) return NULL;
    Decoded decoded = {NULL, 0, 0};
    int ok;
    if (transfer_type == QUOTED_PRINTABLE) {
        ok = read_quoted_printable(file, line, size, &decoded);
    } else {
        ok = fgets(line, size, file) != NULL;
        if (ok) {
            decoded.bytes = (unsigned char*)line;
            decoded.length = strlen(line);
            line = NULL;
        }
    }
    char* result = NULL;
    if (ok) {
        size_t length;
        unsigned char* converted =
            convert_to_new(source_code, target_code, decoded.bytes, decoded.length, &length);
        if (converted) {
            copy_whole(destination, converted, length, (size_t)size - 1, target_code);
            free(converted);
            result = destination;
        }
    }
    free(decoded.bytes);
    free(line);
    return result;
}
