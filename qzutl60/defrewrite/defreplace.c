/* Rewriting of the references to one server inside a definition file into the server placeholder
 * "@": a streaming, line-oriented pass over fixed line shapes, never a parse of the language. */
#define _GNU_SOURCE /* memmem */
#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "charset/charset_internal.h"
#include "crt_streams.h"
#include "frame_internal.h"
#include "qzutl60.h"

enum {
    UNIT_CHARACTERS = 1023, /* a line arrives in units of at most this many characters */
    PREFIX_LENGTH = 20,     /* every keyword prefix, blanks and ": " included */
    JOIN_STEP = 1030,       /* a joined value grows by at least this much */
    MAX_WRITTEN_LINE = 255, /* characters of a written line before its newline */
    UNNUMBERED_PIECE = 235, /* MAX_WRITTEN_LINE minus the prefix */
    READ_BLOCK = 1 << 16
};

static const char kSetField[] = "      set-field   : ";
static const char kOpenInput[] = "      open-input  : ";
static const char kOpenOutput[] = "      open-output : ";
static const char kCommand[] = "      command     : ";
static const char kMacroText[] = "      macro-text  : ";
static const char kCharMenu[] = "   char-menu      : ";
static const char kFromServer[] = "   from-server    : ";
static const char kToServer[] = "   to-server      : ";
static const char kCallServer[] = "      call-server : ";
static const char kTablefieldServer[] = "tablefield-server : ";
static const char kPushField[] = "      push-field  : ";
static const char kDirectSql[] = "      direct-sql  : ";
static const char kOpenServer[] = "      open-server : ";
/* Written before an action block's closing brace once a macro text has been rewritten. */
static const char kMacroParameterLine[] = "      macro-parms : 1\\%\\$-6$\n";

static const char kBlanks[] = " \t";
static const char kBlanksAndReturn[] = " \t\r";

/* ---- growable text ----------------------------------------------------------------------------
 */

typedef struct Text {
    char* data; /* always NUL-terminated at length */
    size_t length;
    size_t capacity;
} Text;

static int text_reserve(Text* text, size_t needed) {
    if (needed < text->capacity) return 1;
    size_t capacity = text->length + JOIN_STEP;
    if (capacity <= needed) capacity = needed + 1;
    char* grown = realloc(text->data, capacity);
    if (!grown) return 0;
    text->data = grown;
    text->capacity = capacity;
    return 1;
}

static int text_assign(Text* text, const char* from, size_t length) {
    text->length = 0;
    if (!text_reserve(text, length)) return 0;
    memcpy(text->data, from, length);
    text->length = length;
    text->data[length] = '\0';
    return 1;
}

static int text_append(Text* text, const char* from, size_t length) {
    if (length > SIZE_MAX - text->length - 1) return 0;
    if (!text_reserve(text, text->length + length)) return 0;
    memcpy(text->data + text->length, from, length);
    text->length += length;
    text->data[text->length] = '\0';
    return 1;
}

/* Replaces length bytes at offset with the replacement; the rest of the text follows it. */
static int text_replace(Text* text, size_t offset, size_t length, const char* with,
                        size_t with_length) {
    if (with_length > length && !text_reserve(text, text->length - length + with_length)) return 0;
    memmove(text->data + offset + with_length, text->data + offset + length,
            text->length - offset - length + 1);
    memcpy(text->data + offset, with, with_length);
    text->length = text->length - length + with_length;
    return 1;
}

static void text_free(Text* text) {
    free(text->data);
    text->data = NULL;
    text->length = text->capacity = 0;
}

static void drop_line_end(Text* text) {
    while (text->length &&
           (text->data[text->length - 1] == '\n' || text->data[text->length - 1] == '\r'))
        --text->length;
    if (text->data) text->data[text->length] = '\0';
}

/* ---- text-mode streams ------------------------------------------------------------------------
 */

typedef struct Unit {
    char text[UNIT_CHARACTERS + 1];
    size_t length;
} Unit;

/* Reads the definition file in line units as the platform's text mode shows it: CR LF reads as
 * "\n". One unit can be handed back to be read again. */
typedef struct Reader {
    FILE* file;
    char* block;
    size_t start, end;
    int failed;
    int has_pending;
    Unit pending;
} Reader;

static int refill(Reader* reader) {
    if (reader->start < reader->end) return 1;
    size_t count = fread(reader->block, 1, READ_BLOCK, reader->file);
    reader->start = 0;
    reader->end = count;
    if (count == 0 && ferror(reader->file)) reader->failed = 1;
    return count > 0;
}

static int read_unit(Reader* reader, Unit* unit) {
    if (reader->has_pending) {
        reader->has_pending = 0;
        memcpy(unit->text, reader->pending.text, reader->pending.length + 1);
        unit->length = reader->pending.length;
        return 1;
    }
    size_t length = 0;
    while (length < UNIT_CHARACTERS && refill(reader)) {
        size_t take = reader->end - reader->start;
        if (take > UNIT_CHARACTERS - length) take = UNIT_CHARACTERS - length;
        const char* from = reader->block + reader->start;
        const char* newline = memchr(from, '\n', take);
        if (newline) take = (size_t)(newline - from) + 1;
        memcpy(unit->text + length, from, take);
        length += take;
        reader->start += take;
        if (newline) {
            if (length >= 2 && unit->text[length - 2] == '\r') unit->text[--length - 1] = '\n';
            unit->text[length] = '\0';
            unit->length = length;
            return 1;
        }
    }
    /* A full unit whose CR is followed by LF ends in the stream's "\n" just the same. */
    if (length == UNIT_CHARACTERS && unit->text[length - 1] == '\r' && refill(reader) &&
        reader->block[reader->start] == '\n') {
        unit->text[length - 1] = '\n';
        ++reader->start;
    }
    unit->text[length] = '\0';
    unit->length = length;
    return length > 0;
}

static void unread_unit(Reader* reader, const Unit* unit) {
    memcpy(reader->pending.text, unit->text, unit->length + 1);
    reader->pending.length = unit->length;
    reader->has_pending = 1;
}

/* A unit that does not end the physical line it belongs to. */
static int unit_is_fragment(Reader* reader, const Unit* unit) {
    if (unit->length && unit->text[unit->length - 1] == '\n') return 0;
    return refill(reader);
}

/* The work file as a text-mode stream: every "\n" is stored as CR LF. Buffered here, since a
 * definition file is written line by line and most lines are short. */
typedef struct Output {
    FILE* file;
    char* block;
    size_t used;
    int failed;
} Output;

static int flush_output(Output* output) {
    if (output->used && !output->failed &&
        fwrite(output->block, 1, output->used, output->file) != output->used)
        output->failed = 1;
    output->used = 0;
    return !output->failed;
}

static int put_bytes(Output* output, const char* bytes, size_t length) {
    if (READ_BLOCK - output->used < length && !flush_output(output)) return 0;
    if (length >= READ_BLOCK) {
        if (fwrite(bytes, 1, length, output->file) != length) output->failed = 1;
        return !output->failed;
    }
    memcpy(output->block + output->used, bytes, length);
    output->used += length;
    return 1;
}

static int write_text(Output* output, const char* text, size_t length) {
    const char* end = text + length;
    while (text < end) {
        const char* newline = memchr(text, '\n', (size_t)(end - text));
        size_t chunk = newline ? (size_t)(newline - text) : (size_t)(end - text);
        if (chunk && !put_bytes(output, text, chunk)) return 0;
        if (!newline) break;
        if (!put_bytes(output, "\r\n", 2)) return 0;
        text = newline + 1;
    }
    return 1;
}

/* ---- one call's state -------------------------------------------------------------------------
 */

typedef enum Outcome { REWRITE_OK = 1, REWRITE_FAILED = 0 } Outcome;

typedef struct Rewrite {
    Reader reader;
    Output work;
    const char* server;
    size_t server_length;
    Text p1, p2, p3, p4, m1, m2, m3; /* the search patterns of the server name */
    int workflow_open, menu_open, mapping_open, form_open;
    int macro_pending;
    int changed;
    Text line;   /* the current line as rewritten */
    Text joined; /* a joined set-field, push-field, open-input or open-output value */
} Rewrite;

static int build_patterns(Rewrite* rewrite) {
    /* The server counts its names' lengths in EUC-JP bytes when the native set is Shift-JIS. */
    char number[16];
    snprintf(number, sizeof number, "%d", mbnativestrlen(rewrite->server));
    const char* s = rewrite->server;
    size_t n = rewrite->server_length;
    int ok = 1;
    ok = ok && text_assign(&rewrite->p4, number, strlen(number));
    ok = ok && text_append(&rewrite->p4, "\\", 1) && text_append(&rewrite->p4, s, n);
    ok = ok && text_assign(&rewrite->p3, "\\", 1);
    ok = ok && text_append(&rewrite->p3, rewrite->p4.data, rewrite->p4.length);
    ok = ok && text_assign(&rewrite->p1, "\\102", 4);
    ok = ok && text_append(&rewrite->p1, rewrite->p3.data, rewrite->p3.length);
    ok = ok && text_assign(&rewrite->p2, "\\107", 4);
    ok = ok && text_append(&rewrite->p2, rewrite->p3.data, rewrite->p3.length);
    ok = ok && text_assign(&rewrite->m1, "\x04", 1) && text_append(&rewrite->m1, s, n);
    ok = ok && text_append(&rewrite->m1, "\x01", 1);
    ok = ok && text_assign(&rewrite->m2, "\x04", 1) && text_append(&rewrite->m2, s, n);
    ok = ok && text_append(&rewrite->m2, "\x0D\x01", 2);
    ok = ok && text_assign(&rewrite->m3, "\x04", 1) && text_append(&rewrite->m3, s, n);
    ok = ok && text_append(&rewrite->m3, "|", 1);
    return ok;
}

static void free_rewrite(Rewrite* rewrite) {
    Text* texts[] = {&rewrite->p1, &rewrite->p2, &rewrite->p3,   &rewrite->p4,    &rewrite->m1,
                     &rewrite->m2, &rewrite->m3, &rewrite->line, &rewrite->joined};
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) text_free(texts[i]);
    free(rewrite->reader.block);
    free(rewrite->work.block);
}

static int is_line_of_length(const Unit* unit, const char* line, size_t length) {
    return unit->length == length && memcmp(unit->text, line, length) == 0;
}

/* Compares a unit with a string literal or a constant array, without counting its length. */
#define is_line(unit, line) is_line_of_length(unit, line, sizeof(line) - 1)

static int has_prefix(const char* text, size_t length, const char* prefix) {
    return length >= PREFIX_LENGTH && memcmp(text, prefix, PREFIX_LENGTH) == 0;
}

static size_t skip(const Text* text, size_t at, const char* blanks) {
    while (at < text->length && text->data[at] && strchr(blanks, text->data[at])) ++at;
    return at;
}

/* The server name at offset, compared character-aware and case-insensitively. */
static int server_at(const Rewrite* rewrite, const Text* text, size_t at) {
    return text->length - at >= rewrite->server_length &&
           utl_mbstrnicmp_ascii(text->data + at, rewrite->server, (int)rewrite->server_length) == 0;
}

/* Replaces occurrences of pattern from offset on: every one, or only the first. Each search goes
 * on after the replacement just made, so a replacement that contains the pattern again (a server
 * named "@") cannot loop. */
static int replace_pattern(Rewrite* rewrite, Text* text, size_t from, const Text* pattern,
                           const char* with, size_t with_length, int every) {
    while (from <= text->length) {
        const char* hit =
            memmem(text->data + from, text->length - from, pattern->data, pattern->length);
        if (!hit) break;
        size_t at = (size_t)(hit - text->data);
        if (!text_replace(text, at, pattern->length, with, with_length)) return 0;
        rewrite->changed = 1;
        from = at + with_length;
        if (!every) break;
    }
    return 1;
}

/* ---- rules on one line ------------------------------------------------------------------------
 */

/* open-server, call-server, from-server, to-server, tablefield-server: a value that is exactly
 * the server name (blanks around it allowed) becomes "@". */
static void value_rule(Rewrite* rewrite, const char* trailing_blanks) {
    Text* line = &rewrite->line;
    size_t at = skip(line, PREFIX_LENGTH, kBlanks);
    if (!server_at(rewrite, line, at)) return;
    at = skip(line, at + rewrite->server_length, trailing_blanks);
    if (at < line->length && line->data[at] == '\n') {
        line->length = PREFIX_LENGTH;
        text_append(line, "@\n", 2); /* fits: the line held at least the name and "\n" */
        rewrite->changed = 1;
    }
}

/* "@ server :" at the start of a command value becomes "@@:". */
static int command_rule(Rewrite* rewrite) {
    Text* line = &rewrite->line;
    size_t at = skip(line, PREFIX_LENGTH, kBlanks);
    if (at >= line->length || line->data[at] != '@') return 1;
    size_t sign = at;
    at = skip(line, at + 1, kBlanks);
    if (!server_at(rewrite, line, at)) return 1;
    at = skip(line, at + rewrite->server_length, kBlanks);
    if (at >= line->length || line->data[at] != ':') return 1;
    rewrite->changed = 1;
    return text_replace(line, sign, at + 1 - sign, "@@:", 3);
}

static int macro_rule(Rewrite* rewrite) {
    static const char kEnd1[] = "\x04$%$\x01";
    static const char kEnd3[] = "\x04$%$|";
    Text* line = &rewrite->line;
    int was_changed = rewrite->changed;
    rewrite->changed = 0;
    int ok = replace_pattern(rewrite, line, 0, &rewrite->m1, kEnd1, 5, 1) &&
             replace_pattern(rewrite, line, 0, &rewrite->m2, kEnd1, 5, 1) &&
             replace_pattern(rewrite, line, 0, &rewrite->m3, kEnd3, 5, 1);
    if (rewrite->changed) rewrite->macro_pending = 1;
    rewrite->changed |= was_changed;
    return ok;
}

static int menu_rule(Rewrite* rewrite) {
    Text* line = &rewrite->line;
    const char* first = memchr(line->data, '\\', line->length);
    if (!first) return 1;
    size_t after = (size_t)(first - line->data) + 1;
    if (after >= line->length || (line->data[after] != '2' && line->data[after] != '4')) return 1;
    const char* second = memchr(line->data + after + 1, '\\', line->length - after - 1);
    if (!second) return 1;
    return replace_pattern(rewrite, line, (size_t)(second - line->data), &rewrite->p3, "\\1\\@", 4,
                           0);
}

/* ---- joined values ----------------------------------------------------------------------------
 */

/* The decimal number at the start of a value, as atoi reads it; saturates instead of overflowing.
 */
static long long value_number(const char* value, size_t length) {
    size_t i = 0;
    while (i < length && isspace((unsigned char)value[i])) ++i;
    int negative = 0;
    if (i < length && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    long long number = 0;
    for (; i < length && isdigit((unsigned char)value[i]); ++i)
        number = number > (LLONG_MAX - 9) / 10 ? LLONG_MAX : number * 10 + (value[i] - '0');
    return negative ? -number : number;
}

/* Appends the rest of a physical line longer than one unit, so that it is never cut in two. */
static int append_rest_of_line(Rewrite* rewrite, const Unit* last) {
    Unit* unit = malloc(sizeof *unit);
    if (!unit) return 0;
    int ok = 1, fragment = unit_is_fragment(&rewrite->reader, last);
    while (ok && fragment && read_unit(&rewrite->reader, unit)) {
        ok = text_append(&rewrite->joined, unit->text, unit->length);
        fragment = unit_is_fragment(&rewrite->reader, unit);
    }
    free(unit);
    return ok;
}

static int write_joined(Rewrite* rewrite, int numbered) {
    Text* joined = &rewrite->joined;
    size_t limit = numbered ? MAX_WRITTEN_LINE - 1 : MAX_WRITTEN_LINE;
    size_t head_length = PREFIX_LENGTH;
    if (joined->length > limit && numbered) {
        /* The head is the prefix, the number and its backslash as they stand in the text. */
        const char* backslash =
            memchr(joined->data + PREFIX_LENGTH, '\\', joined->length - PREFIX_LENGTH);
        head_length = backslash ? (size_t)(backslash - joined->data) + 1 : joined->length;
    }
    /* Short enough, or impossible to cut (no backslash after the number, or a head that leaves no
     * room): written whole on one line rather than lost. */
    if (joined->length <= limit || head_length >= MAX_WRITTEN_LINE || head_length >= joined->length)
        return write_text(&rewrite->work, joined->data, joined->length) &&
               write_text(&rewrite->work, "\n", 1);
    size_t piece = numbered ? MAX_WRITTEN_LINE - head_length : UNNUMBERED_PIECE;
    for (size_t at = head_length; at < joined->length; at += piece) {
        size_t length = joined->length - at < piece ? joined->length - at : piece;
        if (!write_text(&rewrite->work, joined->data, head_length) ||
            !write_text(&rewrite->work, joined->data + at, length) ||
            !write_text(&rewrite->work, "\n", 1))
            return 0;
    }
    return 1;
}

/* "\103\" references whose value is "@server:" keep their length, the name blanked to "@". */
static void at_references(Rewrite* rewrite) {
    Text* joined = &rewrite->joined;
    size_t from = 0;
    for (;;) {
        const char* hit = memmem(joined->data + from, joined->length - from, "\\103\\", 5);
        if (!hit) return;
        size_t at = (size_t)(hit - joined->data) + 5;
        const char* backslash = memchr(joined->data + at, '\\', joined->length - at);
        if (!backslash) return;
        at = skip(joined, (size_t)(backslash - joined->data) + 1, kBlanks);
        if (at < joined->length && joined->data[at] == '@') at = skip(joined, at + 1, kBlanks);
        if (server_at(rewrite, joined, at)) {
            size_t colon = skip(joined, at + rewrite->server_length, kBlanks);
            if (colon < joined->length && joined->data[colon] == ':') {
                joined->data[at] = '@';
                memset(joined->data + at + 1, ' ', rewrite->server_length - 1);
                rewrite->changed = 1;
                at = colon + 1;
            }
        }
        from = at;
    }
}

static int joined_rewrite(Rewrite* rewrite, const Unit* first, const char* prefix, int numbered,
                          int push_field) {
    Text* joined = &rewrite->joined;
    if (!text_assign(joined, first->text, first->length) || !append_rest_of_line(rewrite, first))
        return 0;
    long long number =
        numbered ? value_number(first->text + PREFIX_LENGTH, first->length - PREFIX_LENGTH) : 0;
    Unit* next = malloc(sizeof *next);
    if (!next) return 0;
    int ok = 1;
    while (ok && read_unit(&rewrite->reader, next)) {
        if (!has_prefix(next->text, next->length, prefix) ||
            (numbered &&
             value_number(next->text + PREFIX_LENGTH, next->length - PREFIX_LENGTH) != number)) {
            unread_unit(&rewrite->reader, next);
            break;
        }
        const char* tail = next->text + PREFIX_LENGTH;
        if (numbered) {
            tail = memchr(tail, '\\', next->length - PREFIX_LENGTH);
            if (!tail) {
                ok = 0; /* a numbered continuation without its backslash */
                break;
            }
            ++tail;
        }
        drop_line_end(joined);
        ok = text_append(joined, tail, (size_t)(next->text + next->length - tail)) &&
             append_rest_of_line(rewrite, next);
    }
    free(next);
    if (!ok) return 0;
    drop_line_end(joined);
    if (push_field) {
        ok = replace_pattern(rewrite, joined, 0, &rewrite->p3, "\\1\\@", 4, 0) &&
             replace_pattern(rewrite, joined, 0, &rewrite->p1, "\\102\\1\\@", 8, 0);
    } else {
        ok = replace_pattern(rewrite, joined, 0, &rewrite->p1, "\\102\\1\\@", 8, 1) &&
             replace_pattern(rewrite, joined, 0, &rewrite->p2, "\\107\\1\\@", 8, 1);
    }
    if (!ok) return 0;
    at_references(rewrite);
    return write_joined(rewrite, numbered);
}

/* ---- the pass ---------------------------------------------------------------------------------
 */

/* Where the text to write for a line comes from after it has been examined. */
typedef enum Written { WRITE_UNIT, WRITE_LINE, ALREADY_WRITTEN } Written;

/* Examines one line of an open object. Returns 0 on failure. */
static int examine(Rewrite* rewrite, const Unit* unit, Written* written) {
    const char* text = unit->text;
    size_t length = unit->length;
    *written = WRITE_UNIT;
    /* Every keyword prefix ends in ": "; most lines of a file have no rule, so they leave here. */
    if (length < PREFIX_LENGTH || text[PREFIX_LENGTH - 2] != ':' || text[PREFIX_LENGTH - 1] != ' ')
        return 1;
    const char* joined_prefix = NULL;
    int numbered = 0, push_field = 0;
    if (has_prefix(text, length, kSetField))
        joined_prefix = kSetField, numbered = 1;
    else if (has_prefix(text, length, kOpenInput))
        joined_prefix = kOpenInput;
    else if (has_prefix(text, length, kOpenOutput))
        joined_prefix = kOpenOutput;
    /* push-field comes later in the order of rules, but no line carries two prefixes. */
    else if (has_prefix(text, length, kPushField))
        joined_prefix = kPushField, numbered = push_field = 1;
    if (joined_prefix) {
        *written = ALREADY_WRITTEN;
        return joined_rewrite(rewrite, unit, joined_prefix, numbered, push_field);
    }
    if (rewrite->macro_pending && is_line(unit, kMacroParameterLine)) {
        rewrite->macro_pending = 0;
        return 1;
    }
    enum { NONE, COMMAND, MACRO, MENU, VALUE, VALUE_OR_RETURN, DIRECT_SQL } rule = NONE;
    if (has_prefix(text, length, kCommand))
        rule = COMMAND;
    else if (has_prefix(text, length, kMacroText))
        rule = MACRO;
    else if (rewrite->menu_open && has_prefix(text, length, kCharMenu))
        rule = MENU;
    else if (rewrite->mapping_open &&
             (has_prefix(text, length, kFromServer) || has_prefix(text, length, kToServer)))
        rule = VALUE;
    else if (has_prefix(text, length, kCallServer))
        rule = VALUE_OR_RETURN;
    else if (rewrite->form_open && has_prefix(text, length, kTablefieldServer))
        rule = VALUE;
    else if (has_prefix(text, length, kDirectSql))
        rule = DIRECT_SQL;
    else if (has_prefix(text, length, kOpenServer))
        rule = VALUE_OR_RETURN;
    if (rule == NONE) return 1;
    if (!text_assign(&rewrite->line, text, length)) return 0;
    *written = WRITE_LINE;
    switch (rule) {
        case COMMAND:
            return command_rule(rewrite);
        case MACRO:
            return macro_rule(rewrite);
        case MENU:
            return menu_rule(rewrite);
        case VALUE:
            value_rule(rewrite, kBlanks);
            return 1;
        case VALUE_OR_RETURN:
            value_rule(rewrite, kBlanksAndReturn);
            return 1;
        case DIRECT_SQL:
            return replace_pattern(rewrite, &rewrite->line, 0, &rewrite->p4, "1\\@", 3, 0);
        default:
            return 1;
    }
}

static int any_object_open(const Rewrite* rewrite) {
    return rewrite->workflow_open || rewrite->menu_open || rewrite->mapping_open ||
           rewrite->form_open;
}

static int rewrite_lines(Rewrite* rewrite, Unit* unit) {
    while (read_unit(&rewrite->reader, unit)) {
        int examined = 0;
        if (is_line(unit, "end\n") && any_object_open(rewrite)) {
            if (rewrite->workflow_open)
                rewrite->workflow_open = 0;
            else if (rewrite->menu_open)
                rewrite->menu_open = 0;
            else if (rewrite->mapping_open)
                rewrite->mapping_open = 0;
            else
                rewrite->form_open = 0;
            examined = any_object_open(rewrite);
        } else if (is_line(unit, "begin active link\n") || is_line(unit, "begin filter\n") ||
                   is_line(unit, "begin escalation\n")) {
            rewrite->workflow_open = examined = 1;
        } else if (is_line(unit, "begin char menu\n")) {
            rewrite->menu_open = examined = 1;
        } else if (is_line(unit, "begin distributed mapping\n")) {
            rewrite->mapping_open = examined = 1;
        } else if (is_line(unit, "begin schema\n")) {
            rewrite->form_open = examined = 1;
        } else {
            if (rewrite->workflow_open && rewrite->macro_pending && is_line(unit, "   }\n")) {
                if (!write_text(&rewrite->work, kMacroParameterLine,
                                sizeof kMacroParameterLine - 1))
                    return 0;
                rewrite->macro_pending = 0;
            }
            examined = any_object_open(rewrite);
        }
        if (!examined) {
            if (!write_text(&rewrite->work, unit->text, unit->length)) return 0;
            continue;
        }
        Written written;
        if (!examine(rewrite, unit, &written)) return 0;
        if (written == WRITE_UNIT && !write_text(&rewrite->work, unit->text, unit->length))
            return 0;
        if (written == WRITE_LINE &&
            !write_text(&rewrite->work, rewrite->line.data, rewrite->line.length))
            return 0;
    }
    return !rewrite->reader.failed;
}

/* Copies the work file over the definition file and cuts the definition file to its length. The
 * work file already holds the text-mode bytes, so the copy is byte for byte; the kernel copies it
 * where it can, else it passes through block. */
static int copy_back(FILE* definition, FILE* work, char* block) {
    if (fflush(work) != 0 || fseek(work, 0, SEEK_SET) != 0 || fseek(definition, 0, SEEK_SET) != 0)
        return 0;
    int to = fileno(definition);
#ifdef __linux__
    int from = fileno(work);
    struct stat status;
    if (from >= 0 && to >= 0 && fstat(from, &status) == 0) {
        loff_t in = 0, out = 0;
        size_t left = (size_t)status.st_size;
        while (left) {
            ssize_t copied = copy_file_range(from, &in, to, &out, left, 0);
            if (copied <= 0) break;
            left -= (size_t)copied;
        }
        if (left == 0)
            return fseek(definition, (long)out, SEEK_SET) == 0 && ftruncate(to, (off_t)out) == 0;
        /* Not supported between these files: the plain copy below starts over. */
    }
#endif
    size_t count;
    while ((count = fread(block, 1, READ_BLOCK, work)) > 0)
        if (fwrite(block, 1, count, definition) != count) return 0;
    if (ferror(work) || fflush(definition) != 0) return 0;
    long end = ftell(definition);
    return end >= 0 && to >= 0 && ftruncate(to, end) == 0;
}

static unsigned char rewrite_streams(FILE* definition, FILE* work, const char* server) {
    Rewrite rewrite;
    memset(&rewrite, 0, sizeof rewrite);
    rewrite.reader.file = definition;
    rewrite.work.file = work;
    rewrite.server = server;
    rewrite.server_length = strlen(server);
    Unit* unit = malloc(sizeof *unit);
    rewrite.reader.block = malloc(READ_BLOCK);
    rewrite.work.block = malloc(READ_BLOCK);
    int ok = unit && rewrite.reader.block && rewrite.work.block && build_patterns(&rewrite);
    ok = ok && rewrite_lines(&rewrite, unit);
    /* What was written so far reaches the work file even when the pass failed. */
    if (rewrite.work.block && !flush_output(&rewrite.work)) ok = 0;
    if (ok && fflush(work) != 0) ok = 0;
    if (ok && rewrite.changed) ok = copy_back(definition, work, rewrite.reader.block);
    free(unit);
    free_rewrite(&rewrite);
    return (unsigned char)ok;
}

unsigned char defreplaceserver(FILE* definition, FILE* work, const char* path, const char* server) {
    (void)path;
    if (!definition || !work || !server || !*server) return 0;
    /* The pass reads CR LF and writes it itself; streams the caller opened in text mode would add
     * a second CR to every line, so both are binary for the call and given back as they were. */
    int definition_mode, work_mode;
    if (!utl_stream_begin_binary(definition, &definition_mode)) return 0;
    if (!utl_stream_begin_binary(work, &work_mode)) {
        utl_stream_end_binary(definition, definition_mode);
        return 0;
    }
    unsigned char result = rewrite_streams(definition, work, server);
    utl_stream_end_binary(work, work_mode);
    utl_stream_end_binary(definition, definition_mode);
    return result;
}

unsigned char defreplaceserverfile(const char* path, const char* server) {
    if (!path || !server) return 0;
    /* Binary: the text-mode line ends are written here, never by the C run time a second time. */
    FILE* definition = fopen(path, "rb+");
    if (!definition) return 0;
    char* folder = utl_temporary_folder();
    size_t size = folder ? strlen(folder) + sizeof "/EXPXXXXXX" : 0;
    char* name = folder ? malloc(size) : NULL;
    int descriptor = -1;
    if (name) {
        snprintf(name, size, "%s/EXPXXXXXX", folder);
        descriptor = mkstemp(name);
    }
    free(folder);
    FILE* work = descriptor >= 0 ? fdopen(descriptor, "w+b") : NULL;
    if (!work) {
        if (descriptor >= 0) {
            close(descriptor);
            unlink(name);
        }
        free(name);
        fclose(definition);
        return 0;
    }
    unsigned char result = defreplaceserver(definition, work, path, server);
    fclose(work);
    if (fclose(definition) != 0) result = 0; /* the rewritten text may not have reached the disk */
    unlink(name);
    free(name);
    return result;
}
