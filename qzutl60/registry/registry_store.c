/* The file-backed registry of the local machine.
 *
 * A key is a folder below the hive folder, one folder per key name, named by the key's name in
 * lower case (key names compare case-insensitively) with "/", "%", control bytes and a leading "."
 * written as %XX, so that no key name can reach outside the hive. A key's values live in one text
 * file ".values" inside its folder, one value per line: name, type number and data, separated by
 * tabs, with "\", tab, line feed, carriage return, NUL and other control bytes escaped ("\\",
 * "\t", "\n", "\r", "\0", "\xHH"). Strings are stored with their terminator, as written. */
#define _GNU_SOURCE
#include "registry_store.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "charset/charset_internal.h"

#define VALUES_FILE ".values"

/* ---- errors and the report function -----------------------------------------------------------
 */

static int ErrorFromErrno(int error) {
    /* Turns the errno of a failed file call into the registry status that callers see; errors not
       listed become kRegistryIoFailed. */
    switch (error) {
        /* ENOTDIR also means not found: a key whose path runs through a file instead of a folder
           does not exist. */
        case ENOENT:
        case ENOTDIR:
            return kRegistryNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return kRegistryAccessDenied;
        case ENOMEM:
            return kRegistryNoMemory;
        case ENAMETOOLONG:
            return kRegistryPathTooLong;
        case ENOSPC:
        case EDQUOT:
            return kRegistryDiskFull;
        default:
            return kRegistryIoFailed;
    }
}

/* The caption is dropped; only the text goes to standard error, one line per report. */
static void ReportToStandardError(const char* caption, const char* text) {
    (void)caption;
    fprintf(stderr, "%s\n", text);
}

/* The process-wide report function that utl_report calls; utl_set_report_function replaces it. */
static UtlReportFunction g_report = ReportToStandardError;

UtlReportFunction utl_set_report_function(UtlReportFunction report) {
    UtlReportFunction previous = g_report;
    /* Passing NULL restores the standard-error report instead of storing a null function. */
    g_report = report ? report : ReportToStandardError;
    return previous;
}

void utl_report(const char* caption, const char* text) {
    g_report(caption, text);
}

/* ---- key names to folders ---------------------------------------------------------------------
 */

const char* utl_registry_folder(void) {
    /* An unset or empty QZ_REGISTRY_DIR falls back to UTL_REGISTRY_DEFAULT_DIR. The folder itself
       is used as written, without the escaping applied to key names. */
    const char* folder = getenv("QZ_REGISTRY_DIR");
    return folder && *folder ? folder : UTL_REGISTRY_DEFAULT_DIR;
}

/* A bounded path buffer: text always ends in a NUL, and once overflow is set it stays set, so a
   whole chain of appends can be checked once at the end. */
typedef struct PathBuilder {
    char text[PATH_MAX];
    size_t length;
    int overflow;
} PathBuilder;

static void Append(PathBuilder* path, const char* text, size_t length) {
    /* The >= keeps one byte for the terminator. After an overflow, later appends are dropped and
       text keeps the part built so far. */
    if (path->overflow || path->length + length >= sizeof path->text) {
        path->overflow = 1;
        return;
    }
    memcpy(path->text + path->length, text, length);
    path->length += length;
    path->text[path->length] = '\0';
}

static void AppendKeyNameByte(PathBuilder* path, unsigned char byte, int first) {
    /* Escaping "/" keeps a key name inside one folder. Escaping a leading "." rules out "." and
       ".." and keeps a key named ".values" apart from the value file. Example: ".Values" becomes
       "%2Evalues" and "a/B" becomes "a%2Fb". */
    if (byte == '/' || byte == '%' || byte < 0x20 || byte == 0x7F || (first && byte == '.')) {
        char escaped[4];
        snprintf(escaped, sizeof escaped, "%%%02X", byte);
        Append(path, escaped, 3);
    } else {
        /* Only ASCII A to Z is lowered; bytes from 0x80 up are kept as they are. */
        char plain = (char)(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
        Append(path, &plain, 1);
    }
}

/* The folder of a key; kRegistryBadKeyName for an empty key name anywhere in the path. */
static int KeyFolder(const char* key_path, PathBuilder* path) {
    memset(path, 0, sizeof *path);
    const char* folder = utl_registry_folder();
    Append(path, folder, strlen(folder));
    const char* name = key_path;
    for (;;) {
        /* Key names are separated by backslashes, so a leading, trailing or doubled backslash
           gives an empty name and kRegistryBadKeyName. */
        const char* end = strchr(name, '\\');
        size_t length = end ? (size_t)(end - name) : strlen(name);
        if (length == 0) return kRegistryBadKeyName;
        /* The limit counts the name's bytes before escaping. */
        if (length > 255) return kRegistryPathTooLong;
        /* Example: hive folder "/r" and key "Software\App" give "/r/software/app". */
        Append(path, "/", 1);
        for (size_t i = 0; i < length; ++i) {
            AppendKeyNameByte(path, (unsigned char)name[i], i == 0);
        }
        if (!end) break;
        name = end + 1;
    }
    /* Overflow is checked once here, after all appends. */
    return path->overflow ? kRegistryPathTooLong : kRegistryOk;
}

static int ValuesFile(const PathBuilder* key_folder, PathBuilder* file) {
    *file = *key_folder;
    Append(file, "/" VALUES_FILE, strlen("/" VALUES_FILE));
    return file->overflow ? kRegistryPathTooLong : kRegistryOk;
}

/* ---- the value file ---------------------------------------------------------------------------
 */

typedef struct Value {
    /* The name ends in a NUL and is unique in a list under case-insensitive comparison; data holds
       size bytes plus one extra NUL added by Unescape. */
    char* name;
    uint32_t type;
    unsigned char* data;
    uint32_t size;
} Value;

/* The entries are a heap array owned by the list and released with FreeValues. */
typedef struct ValueList {
    Value* values;
    size_t count;
} ValueList;

/* The list is left empty with a NULL array, so a second call frees nothing. */
static void FreeValues(ValueList* list) {
    for (size_t i = 0; i < list->count; ++i) {
        free(list->values[i].name);
        free(list->values[i].data);
    }
    free(list->values);
    list->values = NULL;
    list->count = 0;
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Unescapes text[0, length) into a new block (with a NUL after it); -1 for a bad escape. */
static int Unescape(const char* text, size_t length, unsigned char** out, uint32_t* out_size) {
    /* Each escape shrinks the text, so length bytes plus the terminator are always enough. */
    unsigned char* block = malloc(length + 1);
    if (!block) return kRegistryNoMemory;
    size_t size = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '\\') {
            block[size++] = (unsigned char)text[i];
            continue;
        }
        /* A backslash at the very end has nothing to escape. */
        if (++i == length) goto corrupt;
        switch (text[i]) {
            case '\\':
                block[size++] = '\\';
                break;
            case 't':
                block[size++] = '\t';
                break;
            case 'n':
                block[size++] = '\n';
                break;
            case 'r':
                block[size++] = '\r';
                break;
            case '0':
                block[size++] = '\0';
                break;
            case 'x': {
                /* "\x" needs exactly two hex digits after it, in either case; "\x4" at the end of
                   a field is corrupt. */
                int high = i + 1 < length ? HexDigit(text[i + 1]) : -1;
                int low = i + 2 < length ? HexDigit(text[i + 2]) : -1;
                if (high < 0 || low < 0) goto corrupt;
                block[size++] = (unsigned char)(high * 16 + low);
                /* Moves onto the second digit; the loop's own increment then steps past it. */
                i += 2;
                break;
            }
            default:
                goto corrupt;
        }
    }
    if (size > UINT32_MAX) goto corrupt;
    /* The added NUL lets names be used as C strings; it is not counted in out_size. */
    block[size] = '\0';
    *out = block;
    *out_size = (uint32_t)size;
    return kRegistryOk;
corrupt:
    free(block);
    return kRegistryCorrupt;
}

static int ParseValues(const char* text, size_t length, ValueList* list) {
    /* The capacity is kept only here, because the list is built from empty on each parse. */
    size_t capacity = 0;
    const char* line = text;
    const char* end_of_text = text + length;
    while (line < end_of_text) {
        const char* end = memchr(line, '\n', (size_t)(end_of_text - line));
        /* A final line without a line feed makes the whole file corrupt, not just that line. */
        if (!end) return kRegistryCorrupt; /* every line is terminated */
        const char* first_tab = memchr(line, '\t', (size_t)(end - line));
        const char* second_tab =
            first_tab ? memchr(first_tab + 1, '\t', (size_t)(end - first_tab - 1)) : NULL;
        if (!second_tab) return kRegistryCorrupt;
        char* type_end = NULL;
        unsigned long type = strtoul(first_tab + 1, &type_end, 10);
        /* The type must be decimal and end exactly at the second tab; an empty field or a value
           above 32 bits is corrupt. */
        if (type_end != second_tab || first_tab + 1 == second_tab || type > UINT32_MAX) {
            return kRegistryCorrupt;
        }
        if (list->count == capacity) {
            /* Capacity grows 8, 16, 32 and so on, so n values cost only about log2 n
               reallocations. */
            size_t grown = capacity ? capacity * 2 : 8;
            Value* values = realloc(list->values, grown * sizeof *values);
            if (!values) return kRegistryNoMemory;
            list->values = values;
            capacity = grown;
        }
        unsigned char* name = NULL;
        uint32_t name_size = 0;
        int status = Unescape(line, (size_t)(first_tab - line), &name, &name_size);
        if (status != kRegistryOk) return status;
        /* The slot is counted before its data is read, so after an error below, LoadValues still
           frees the name through FreeValues. */
        Value* value = &list->values[list->count++]; /* FreeValues owns its parts from here on */
        /* Zeroing first keeps data NULL for FreeValues when the data fails to parse. */
        memset(value, 0, sizeof *value);
        value->name = (char*)name;
        /* strlen would shorten a name holding an escaped NUL, so such a name is rejected. */
        if (strlen(value->name) != name_size) return kRegistryCorrupt;
        status =
            Unescape(second_tab + 1, (size_t)(end - second_tab - 1), &value->data, &value->size);
        if (status != kRegistryOk) return status;
        value->type = (uint32_t)type;
        /* Duplicate names are not merged here; FindValue later returns the first. */
        line = end + 1;
    }
    return kRegistryOk;
}

/* Reads the values of the key folder; a key without a value file has no values. */
static int LoadValues(const PathBuilder* key_folder, ValueList* list) {
    memset(list, 0, sizeof *list);
    PathBuilder file;
    int status = ValuesFile(key_folder, &file);
    if (status != kRegistryOk) return status;
    int fd = open(file.text, O_RDONLY | O_CLOEXEC);
    /* A key that has never had a value written has no file and reads as an empty list. */
    if (fd < 0) return errno == ENOENT ? kRegistryOk : ErrorFromErrno(errno);
    struct stat info;
    if (fstat(fd, &info) != 0) {
        status = ErrorFromErrno(errno);
        close(fd);
        return status;
    }
    /* The file is read whole into memory, sized by fstat. */
    size_t size = (size_t)info.st_size;
    char* text = malloc(size + 1);
    if (!text) {
        close(fd);
        return kRegistryNoMemory;
    }
    size_t total = 0;
    while (total < size) {
        ssize_t got = read(fd, text + total, size - total);
        /* Interrupted reads are retried; a short read from a file that shrank in the meantime ends
           as kRegistryIoFailed. */
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += (size_t)got;
    }
    close(fd);
    if (total != size) {
        free(text);
        return kRegistryIoFailed;
    }
    status = ParseValues(text, size, list);
    free(text);
    /* After a parse error the partly built list is released here, so callers free the list only
       after kRegistryOk. */
    if (status != kRegistryOk) FreeValues(list);
    return status;
}

static int NamesEqual(const char* a, const char* b) {
    return utl_ascii_stricmp(a, b) == 0;
}

/* A linear search, comparing names case-insensitively in ASCII, as key names are compared. */
static Value* FindValue(const ValueList* list, const char* name) {
    for (size_t i = 0; i < list->count; ++i) {
        if (NamesEqual(list->values[i].name, name)) return &list->values[i];
    }
    return NULL;
}

/* Returns -1 at the first failed write and 0 once all bytes are out. */
static int WriteEscaped(FILE* out, const unsigned char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char byte = bytes[i];
        int ok;
        switch (byte) {
            case '\\':
                ok = fputs("\\\\", out);
                break;
            case '\t':
                ok = fputs("\\t", out);
                break;
            case '\n':
                ok = fputs("\\n", out);
                break;
            case '\r':
                ok = fputs("\\r", out);
                break;
            case '\0':
                ok = fputs("\\0", out);
                break;
            default:
                /* fputc returns the byte written or EOF, so the shared ok < 0 test covers both
                   calls. Bytes from 0x80 up are written raw. Example: 0x01 becomes "\x01". */
                ok = byte < 0x20 || byte == 0x7F ? fprintf(out, "\\x%02X", byte) : fputc(byte, out);
        }
        if (ok < 0) return -1;
    }
    return 0;
}

/* Writes the list to a new file beside the old one and renames it over it, so that readers see
 * either the old or the new values, never a part. */
static int StoreValues(const PathBuilder* key_folder, const ValueList* list) {
    PathBuilder file, temporary;
    int status = ValuesFile(key_folder, &file);
    if (status != kRegistryOk) return status;
    temporary = file;
    /* The temporary file sits in the same folder, so the rename below stays within one file
       system. */
    Append(&temporary, ".XXXXXX", 7);
    if (temporary.overflow) return kRegistryPathTooLong;
    int fd = mkostemp(temporary.text, O_CLOEXEC);
    if (fd < 0) return ErrorFromErrno(errno);
    struct stat old;
    /* The new file takes the old file's permission bits, or 0644 for a key's first values. */
    fchmod(fd, stat(file.text, &old) == 0 ? (old.st_mode & 07777) : 0644);
    FILE* out = fdopen(fd, "w");
    if (!out) {
        status = ErrorFromErrno(errno);
        /* fdopen failed, so the descriptor is still open and is closed here. */
        close(fd);
        unlink(temporary.text);
        return status;
    }
    int failed = 0;
    for (size_t i = 0; i < list->count && !failed; ++i) {
        const Value* value = &list->values[i];
        failed = WriteEscaped(out, (const unsigned char*)value->name, strlen(value->name)) != 0 ||
                 fprintf(out, "\t%u\t", value->type) < 0 ||
                 WriteEscaped(out, value->data, value->size) != 0 || fputc('\n', out) == EOF;
    }
    /* The fsync before the rename keeps a crash from leaving a renamed but empty file. */
    if (!failed) failed = fflush(out) != 0 || fsync(fileno(out)) != 0;
    /* errno is saved now because fclose may change it; it is used only when a step failed. */
    int error = errno;
    /* fclose closes the descriptor in every case, so it is not closed again below. */
    if (fclose(out) != 0 && !failed) {
        failed = 1;
        error = errno;
    }
    if (!failed && rename(temporary.text, file.text) != 0) {
        failed = 1;
        error = errno;
    }
    if (failed) {
        /* On any failure the old file is left as it was. */
        unlink(temporary.text);
        return ErrorFromErrno(error);
    }
    /* Syncing the folder is best effort; its failure does not change the result. */
    int folder_fd = open(key_folder->text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        fsync(folder_fd); /* makes the rename itself durable */
        close(folder_fd);
    }
    return kRegistryOk;
}

/* ---- the operations ---------------------------------------------------------------------------
 */

static int CheckKeyFolder(const char* folder) {
    /* The key must exist as a folder; a regular file in its place gives ENOTDIR and so
       kRegistryNotFound. */
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ErrorFromErrno(errno);
    close(fd);
    return kRegistryOk;
}

int utl_registry_open_key(const char* key_path) {
    if (!key_path) return kRegistryInvalidArgument;
    PathBuilder folder;
    int status = KeyFolder(key_path, &folder);
    /* Opening only checks the folder; nothing stays open. */
    return status != kRegistryOk ? status : CheckKeyFolder(folder.text);
}

int utl_registry_create_key(const char* key_path) {
    if (!key_path) return kRegistryInvalidArgument;
    PathBuilder folder;
    int status = KeyFolder(key_path, &folder);
    if (status != kRegistryOk) return status;

    /* The hive folder, the folders above it and one folder per key name, like mkdir -p. */
    char* path = folder.text;
    /* Starting at 1 skips the leading "/" of an absolute hive folder. Each "/" and the final NUL
       mark a prefix to make. Example: "/r/software/app" makes "/r", "/r/software" and
       "/r/software/app". */
    for (size_t i = 1; i <= folder.length; ++i) {
        if (path[i] != '/' && path[i] != '\0') continue;
        char saved = path[i];
        path[i] = '\0';
        /* EEXIST is accepted at every level, so creating an existing key succeeds. Whether the
           existing entry is a folder is checked afterwards. */
        int failed = mkdir(path, 0755) != 0 && errno != EEXIST;
        int error = errno;
        path[i] = saved;
        if (failed) return ErrorFromErrno(error);
    }
    status = CheckKeyFolder(folder.text);
    if (status != kRegistryOk) return status;
    /* Creating opens the key with all access: its values must be writable too. */
    if (faccessat(AT_FDCWD, folder.text, R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
        return ErrorFromErrno(errno);
    }
    return kRegistryOk;
}

int utl_registry_read_value(const char* key_path, const char* value_name, uint32_t* type,
                            void* data, uint32_t* size) {
    if (!key_path || !size) return kRegistryInvalidArgument;
    /* A NULL value name addresses the value whose name is empty. */
    if (!value_name) value_name = "";
    PathBuilder folder;
    int status = KeyFolder(key_path, &folder);
    /* A missing key gives kRegistryNotFound here, and a present key without the value gives the
       same status further down. */
    if (status == kRegistryOk) status = CheckKeyFolder(folder.text);
    if (status != kRegistryOk) return status;
    ValueList list;
    status = LoadValues(&folder, &list);
    if (status != kRegistryOk) return status;
    const Value* value = FindValue(&list, value_name);
    if (!value) {
        status = kRegistryNotFound;
    } else {
        /* The type is reported even when the data does not fit. */
        if (type) *type = value->type;
        /* *size is both input and output: the caller's capacity on entry (0 when data is NULL) and
           the value's size on return, even when it did not fit. Example: 10 bytes into a 4-byte
           buffer give kRegistryMoreData, *size 10 and nothing copied. */
        uint32_t capacity = data ? *size : 0;
        *size = value->size;
        if (value->size > capacity) {
            status = kRegistryMoreData;
        } else if (value->size > 0) {
            /* Values of size zero succeed without touching data. */
            memcpy(data, value->data, value->size);
        }
    }
    FreeValues(&list);
    return status;
}

int utl_registry_write_value(const char* key_path, const char* value_name, uint32_t type,
                             const void* data, uint32_t size) {
    /* A NULL data pointer is allowed only with size 0. */
    if (!key_path || (!data && size > 0)) return kRegistryInvalidArgument;
    if (!value_name) value_name = "";
    PathBuilder folder;
    int status = KeyFolder(key_path, &folder);
    if (status != kRegistryOk) return status;
    /* The key folder must already exist; writing never creates keys. */
    int folder_fd = open(folder.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return ErrorFromErrno(errno);
    /* Writers of one key take turns; readers need no lock since the file is replaced whole. */
    while (flock(folder_fd, LOCK_EX) != 0) {
        /* A flock interrupted by a signal is retried; any other failure ends the write. */
        if (errno != EINTR) {
            status = ErrorFromErrno(errno);
            close(folder_fd);
            return status;
        }
    }
    ValueList list;
    status = LoadValues(&folder, &list);
    if (status == kRegistryOk) {
        /* At least one byte is requested, so a NULL from malloc always means no memory. */
        unsigned char* copy = malloc(size ? size : 1);
        Value* value = FindValue(&list, value_name);
        /* Only a new name grows the array, by one entry. */
        Value* values =
            value ? list.values : realloc(list.values, (list.count + 1) * sizeof *values);
        /* An existing value keeps the case of its stored name; only its type and data change. */
        char* name = value ? NULL : strdup(value_name);
        if (!copy || !values || (!value && !name)) {
            free(copy);
            free(name);
            /* A successful realloc may have moved the array, so the list must take the new pointer
               before FreeValues. */
            if (values) list.values = values;
            status = kRegistryNoMemory;
        } else {
            list.values = values;
            if (!value) {
                value = &list.values[list.count++];
                value->name = name;
                value->data = NULL;
            }
            /* The old data is replaced only after every allocation has succeeded, so a failure
               leaves the list as it was loaded. */
            if (size) memcpy(copy, data, size);
            free(value->data);
            value->data = copy;
            value->size = size;
            value->type = type;
            /* The list goes back to disk while the lock is still held, so no other writer can load
               it in between. */
            status = StoreValues(&folder, &list);
        }
        FreeValues(&list);
    }
    /* Reached on every path that took the lock, including failed loads and stores. */
    flock(folder_fd, LOCK_UN);
    close(folder_fd);
    return status;
}
