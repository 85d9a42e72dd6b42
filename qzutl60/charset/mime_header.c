/* Mail header encoding: a header text as MIME encoded words in the mail charset. */
#include <stdlib.h>
#include <string.h>

#include "charset_internal.h"
#include "convert_internal.h"
#include "qzutl60.h"

enum {
    ESC = 0x1B,
    JIS_CHUNK = 20,  /* source bytes per ISO-2022-JP chunk */
    LINE_LIMIT = 72, /* a B word is continued in a new one once its line reaches this */
    Q_PIECE = 50,    /* a Q word's text ends once it holds this many characters ... */
    Q_PIECE_MAX = 52 /* ... and never holds more */
};

static const char kFold[] = "\n \t";
static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

typedef struct Output {
    char* end; /* the terminator of what has been written */
    const char* name;
    size_t name_length;
} Output;

static void put(Output* out, const char* text, size_t length) {
    memcpy(out->end, text, length);
    out->end += length;
    *out->end = '\0';
}
static void put_text(Output* out, const char* text) {
    put(out, text, strlen(text));
}

static void open_word(Output* out, char encoding) {
    put(out, "=?", 2);
    put(out, out->name, out->name_length);
    char tail[3] = {'?', encoding, '?'};
    put(out, tail, 3);
}

static void close_word(Output* out) {
    put(out, "?=", 2);
}

/* Ends the current word and starts the next on a continuation line. */
static void fold_word(Output* out, char encoding) {
    close_word(out);
    put_text(out, kFold);
    open_word(out, encoding);
}

static void base64_group(const unsigned char* bytes, size_t count, char group[4]) {
    unsigned value = (unsigned)bytes[0] << 16;
    if (count > 1) value |= (unsigned)bytes[1] << 8;
    if (count > 2) value |= bytes[2];
    group[0] = kBase64[(value >> 18) & 63];
    group[1] = kBase64[(value >> 12) & 63];
    group[2] = count > 1 ? kBase64[(value >> 6) & 63] : '=';
    group[3] = count > 2 ? kBase64[value & 63] : '=';
}

/* Writes ISO-2022-JP bytes as B words; plain is the number of plain bytes before them on the line.
 * Groups of three bytes never take in an escape that is not their first byte, so every escape
 * sequence starts a group. A word that already holds groups ends before an escape; a word that
 * grows too long, or that stops in front of an escape, is continued in a new word that first
 * repeats the escape sequence in force, so that each word can be decoded on its own. */
static void encode_words(Output* out, const unsigned char* bytes, size_t length, size_t plain) {
    open_word(out, 'B');
    size_t line = plain + out->name_length + 5;
    char in_force[4]; /* the last escape sequence written, base64-encoded */
    int have_escape = 0;
    size_t groups_in_word = 0;
    size_t at = 0;
    while (at < length) {
        size_t count = 1;
        while (count < 3 && at + count < length && bytes[at + count] != ESC) count++;
        int stopped_before_escape = count < 3 && at + count < length;
        int escape = bytes[at] == ESC;
        if (escape && groups_in_word > 0) {
            fold_word(out, 'B');
            line = out->name_length + 6;
            groups_in_word = 0;
        }
        char group[4];
        base64_group(bytes + at, count, group);
        put(out, group, 4);
        if (escape) {
            memcpy(in_force, group, 4);
            have_escape = 1;
        }
        groups_in_word++;
        line += 4;
        at += count;
        if (at < length && (line >= LINE_LIMIT || stopped_before_escape)) {
            fold_word(out, 'B');
            if (have_escape) put(out, in_force, 4);
            line = out->name_length + 10;
            groups_in_word = 0;
        }
    }
    close_word(out);
}

/* ISO-2022-JP: the text is converted in chunks of at most 20 bytes of whole source characters, so
 * that each chunk ends in single-byte mode and its words stay short. The header's leading
 * single-byte text stays plain; from its first double-byte character on, every chunk is in B words
 * (its spaces too, which readers would drop between two words), and consecutive words are folded.
 * A fold never stands in plain text, where readers would keep it as white space. */
static int encode_jis(Output* out, const char* text, int source_code) {
    ConvertFunction* convert = convert_function(source_code, UTL_CS_JIS);
    unsigned char converted[JIS_CHUNK * 8 + 1]; /* into ISO-2022-JP a byte becomes at most 8 */
    size_t length = strlen(text);
    size_t at = 0;
    int in_words = 0;
    while (at < length) {
        size_t take = 0;
        while (at + take < length) {
            size_t step = (size_t)mbclen_ex(text + at + take, source_code);
            if (take + step > JIS_CHUNK) break;
            take += step;
        }
        const unsigned char* chunk = (const unsigned char*)text + at;
        size_t converted_length = take;
        if (convert) {
            ConvertState state = {0, 0, 0};
            converted_length = convert(chunk, take, converted, &state);
        } else {
            memcpy(converted, chunk, take);
        }
        at += take;
        if (converted_length == 0) continue;
        if (in_words) {
            put_text(out, kFold);
            encode_words(out, converted, converted_length, 0);
            continue;
        }
        size_t plain = 0;
        while (plain < converted_length && converted[plain] != ESC) plain++;
        put(out, (const char*)converted, plain);
        if (plain < converted_length) {
            encode_words(out, converted + plain, converted_length - plain, plain);
            in_words = 1;
        }
    }
    return 1;
}

static int needs_quoting(unsigned char c) {
    return c < 0x21 || c > 0x7E || c == '=' || c == '?' || c == '_';
}

/* Any other charset: the converted text quoted-printable in words of 50 to 52 characters that
 * never split a character of the target charset. */
static int encode_quoted(Output* out, const char* text, int target_code, int source_code) {
    size_t length;
    unsigned char* converted =
        convert_to_new(source_code, target_code, (const unsigned char*)text, strlen(text), &length);
    if (!converted) return 0;
    static const char kHex[] = "0123456789ABCDEF";
    size_t piece = 0; /* characters in the open word; 0: no word is open */
    size_t at = 0;
    while (at < length) {
        size_t step = (size_t)mbclen_ex((const char*)converted + at, target_code);
        if (step > length - at) step = length - at;
        size_t encoded = 0;
        for (size_t i = 0; i < step; i++) encoded += needs_quoting(converted[at + i]) ? 3 : 1;
        if (piece > 0 && piece + encoded > Q_PIECE_MAX) {
            close_word(out);
            piece = 0;
        }
        if (piece == 0) {
            if (at > 0) put_text(out, kFold); /* a word was written before */
            open_word(out, 'Q');
        }
        for (size_t i = 0; i < step; i++) {
            unsigned char c = converted[at + i];
            if (needs_quoting(c)) {
                char triple[3] = {'=', kHex[c >> 4], kHex[c & 15]};
                put(out, triple, 3);
            } else {
                put(out, (const char*)&c, 1);
            }
        }
        piece += encoded;
        at += step;
        if (piece >= Q_PIECE) {
            close_word(out);
            piece = 0;
        }
    }
    if (piece > 0) close_word(out);
    free(converted);
    return 1;
}

char* mbmimeencodeheader(char* output, const char* text, int target_code, int source_code) {
    if (!output) return NULL;
    *output = '\0';
    if (!text) text = "";
    Output out = {output, mbmimenamefromcharset(target_code), 0};
    out.name_length = strlen(out.name);
    int ok = target_code == UTL_CS_JIS ? encode_jis(&out, text, source_code)
                                       : encode_quoted(&out, text, target_code, source_code);
    if (!ok) {
        *output = '\0';
        return NULL;
    }
    return output;
}
