/* Reading and writing files with conversion, and converting a whole file into the native charset.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "charset_internal.h"
#include "convert_internal.h"
#include "crt_streams.h"
#include "qzutl60.h"

/* Largest piece of a source file converted at once, and the conversion buffer: three times the
 * block, more than the largest growth of a file conversion (2). */
enum { FILE_BLOCK = 21000, FILE_CONVERTED = 63000 };

/* Where a block of length bytes of code must end so that no character is cut: the start of its
 * last character when that needs more bytes than remain (a byte that starts no character counts
 * as needing 2), else length. The block is terminated at length. */
static size_t whole_characters(const char* block, size_t length, int code) {
    int longest = mbmaxcharlen_ex(code);
    if (longest < 2 || length == 0) return length;
    size_t start = 0;
    while (start < length) {
        int needed = mbcharlen_ex(block + start, 1, code);
        if (needed < 0) needed = 2;
        /* Only the last longest - 1 bytes can hold a character that runs past the end. */
        if (start + (size_t)longest > length && start + (size_t)needed > length) return start;
        start += (size_t)mbclen_ex(block + start, code);
    }
    return length;
}

int mbfread(char* buffer, int length, FILE* file) {
    if (!buffer || !file || length < 1 || !utl_stream_of_this_runtime(file)) return 0;
    size_t got = fread(buffer, 1, (size_t)length, file);
    if (!utl_native_multibyte()) return (int)got;
    buffer[got] = '\0';
    if (got == (size_t)length) {
        size_t whole = whole_characters(buffer, got, utl_native_code());
        /* A block too short for a single character is returned as it is rather than as nothing,
         * which a caller would take for the end of the file. */
        if (whole > 0 && whole < got && fseek(file, -(long)(got - whole), SEEK_CUR) == 0) {
            got = whole;
            buffer[got] = '\0';
        }
    }
    return (int)got;
}

char* mbfgets_ex(char* buffer, int size, FILE* file, int code) {
    if (!buffer || !file || size < 1 || !utl_stream_of_this_runtime(file)) return NULL;
    /* A buffer of one byte holds no byte of a line. Reading nothing and returning the empty line,
     * as fgets does, would never reach the end of the file, so a read loop would never end. */
    if (size == 1) {
        buffer[0] = '\0';
        return NULL;
    }
    if (!utl_native_multibyte() || code == 0) return fgets(buffer, size, file);
    char* line = malloc((size_t)size);
    if (!line) return NULL;
    char* result = NULL;
    if (fgets(line, size, file)) {
        int native = utl_native_code();
        unsigned char* converted =
            convert_to_new(code, native, (const unsigned char*)line, strlen(line), NULL);
        if (converted) {
            /* mbstrncpycount fills all size - 1 bytes and stops before a character it would cut. */
            int copied = mbstrncpycount(buffer, (const char*)converted, size - 1);
            buffer[copied] = '\0';
            free(converted);
            result = buffer;
        }
    }
    free(line);
    return result;
}

int mbfputs_ex(const char* text, FILE* file, int code) {
    if (!text) return 0;
    if (!file || !utl_stream_of_this_runtime(file)) return -1;
    if (!utl_native_multibyte() || code == 0) return fputs(text, file);
    unsigned char* converted =
        convert_to_new(utl_native_code(), code, (const unsigned char*)text, strlen(text), NULL);
    if (!converted) return -1;
    int result = fputs((const char*)converted, file);
    free(converted);
    return result;
}

/* Converts the open source into target block by block. The converter leaves a character or an
 * escape sequence that a block cuts off unconsumed; it is moved to the front and completed by the
 * next read, and the ISO-2022-JP shift state carries over. Returns 1 when every byte was read and
 * written. */
static int convert_stream(FILE* source, FILE* target, ConvertFunction* convert,
                          unsigned char* block, unsigned char* converted) {
    ConvertState state = {0, 1, 0};
    size_t held = 0;
    for (;;) {
        size_t got = fread(block + held, 1, FILE_BLOCK - held, source);
        if (ferror(source)) return 0;
        size_t length = held + got;
        if (length == 0) return 1;
        state.more_follows = !feof(source);
        size_t written = convert(block, length, converted, &state);
        if (written && fwrite(converted, 1, written, target) != written) return 0;
        held = length - state.consumed;
        if (!state.more_follows) return held == 0;
        memmove(block, block + state.consumed, held);
    }
}

unsigned char mbconvertfile2native_ex(const char* source_path, const char* target_path, int append,
                                      int source_code) {
    int native = utl_native_code();
    if (!source_path || !target_path || !mbfileconvertible(source_code, native)) return 0;
    ConvertFunction* convert = convert_function(source_code, native);
    if (!convert || convert_growth(source_code, native) * FILE_BLOCK > FILE_CONVERTED) return 0;
    FILE* source = fopen(source_path, "rb");
    if (!source) return 0;
    FILE* target = fopen(target_path, (append & 0xFF) ? "ab" : "wb");
    unsigned char* block = malloc(FILE_BLOCK);
    unsigned char* converted = malloc(FILE_CONVERTED);
    int ok =
        target && block && converted && convert_stream(source, target, convert, block, converted);
    free(block);
    free(converted);
    fclose(source);
    if (target && fclose(target) != 0) ok = 0;
    return ok ? 1 : 0;
}
