/* The library's main cases, run through ordinal bindings only: the Linux runner and the Windows
 * runner share this table, print the same lines, and must both match its expectations. */
#include "cases.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "qzutl60.h"

#ifndef O_BINARY
/* Where the platform has no O_BINARY, defining it as 0 lets the same open flags compile; on
   Windows it stops CR LF and Ctrl-Z translation for the descriptors that pass it. */
#define O_BINARY 0
#endif

/* Each QZ_ORDINAL entry of the definitions file becomes kOrdinal_<function> = ordinal, so UTL(fn)
   can look up an export's number by the function's own name. */
enum {
#define QZ_ORDINAL(ordinal, function, family, role) kOrdinal_##function = ordinal,
#include "frame/ordinals.def"
#undef QZ_ORDINAL
};

/* The function exported under the ordinal of fn, typed as fn; the library is never linked. */
#define UTL(fn) ((__typeof__(&fn))runner_bind(kOrdinal_##fn))

/* The size of each case's result buffer; every case formats its line with snprintf into at most
   this many bytes. */
#define RESULT_SIZE 4096

/* work_folder receives the scratch files that cases create and remove again; fixture_folder holds
   the .def inputs and their .expected outputs. */
typedef struct Context {
    const char* work_folder;
    const char* fixture_folder;
} Context;

/* A case writes one line into result, and run_cases compares that line character for character
   with the case's expected text. */
typedef void (*CaseFunction)(const Context* context, char* result);

/* group selects the runner call that runs the case ("common", "german" or "japanese"); a null
   expected only prints the result. */
typedef struct Case {
    const char* group;
    const char* name;
    CaseFunction run;
    const char* expected;
} Case;

/* ---- helpers ----------------------------------------------------------------------------------
 */

static void Hex(const void* data, size_t length, char* out, size_t size) {
    const unsigned char* bytes = data;
    size_t used = 0;
    out[0] = '\0';
    /* The used + 3 < size test keeps room for two more digits and the terminator, so long data is
       cut short silently: with size 64, bytes 0 to 30 fit, giving 62 digits and a NUL. */
    for (size_t i = 0; i < length && used + 3 < size; ++i)
        used += (size_t)snprintf(out + used, size - used, "%02x", bytes[i]);
}

static void Path(const Context* context, const char* name, char* path, size_t size) {
    snprintf(path, size, "%s/%s", context->work_folder, name);
}

static int WriteFile(const char* path, const void* data, size_t length) {
    FILE* file = fopen(path, "wb");
    if (!file) return 0;
    /* fclose is checked too, because buffered write errors can first show up when the stream is
       flushed on close. */
    int ok = fwrite(data, 1, length, file) == length;
    return fclose(file) == 0 && ok;
}

/* The whole file in a new block (NUL-terminated), its length in *length; null when unreadable. */
static char* ReadFile(const char* path, size_t* length) {
    FILE* file = fopen(path, "rb");
    if (!file) return NULL;
    size_t capacity = 4096, used = 0;
    char* data = malloc(capacity + 1);
    size_t got;
    /* fread returning 0 ends the loop, whether at end of file or on error. */
    while (data && (got = fread(data + used, 1, capacity - used, file)) > 0) {
        used += got;
        /* The block grows as soon as it is full, so the next fread never gets a zero count, and
           the extra byte allocated each time keeps room for the terminator; e.g. 4096 bytes read
           fill the first block, which is then resized to 8193 bytes. */
        if (used == capacity) {
            char* bigger = realloc(data, 2 * capacity + 1);
            if (!bigger) {
                free(data);
                /* On a failed resize the partial data is dropped and the caller gets null, with
                   *length untouched. */
                data = NULL;
                break;
            }
            data = bigger;
            capacity *= 2;
        }
    }
    fclose(file);
    if (!data) return NULL;
    data[used] = '\0';
    *length = used;
    return data;
}

/* A text as the platform's text mode stores it: every "\n" as CR LF. */
static char* OnDisk(const char* text, size_t length, size_t* out_length) {
    /* Twice the length plus one covers the worst case, a text made only of line feeds. */
    char* bytes = malloc(2 * length + 1);
    if (!bytes) return NULL;
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') bytes[used++] = '\r';
        bytes[used++] = text[i];
    }
    bytes[used] = '\0';
    *out_length = used;
    return bytes;
}

/* Whether a stream's or descriptor's translation mode is still text (always so where the platform
 * has no such mode); the mode is left as it was. */
static int StillTextMode(int descriptor) {
#ifdef _WIN32
    /* _setmode switches the descriptor to text and returns the mode it had, so a previous value of
       _O_TEXT is what reports "still text". */
    int previous = _setmode(descriptor, _O_TEXT);
    return previous == _O_TEXT;
#else
    /* Here any open descriptor counts as text mode. */
    return descriptor >= 0;
#endif
}

/* ---- conversions ------------------------------------------------------------------------------
 */

/* "日本語" in Shift-JIS, EUC-JP and ISO-2022-JP; "中文" in Big5. */
static const char kSjis[] = "\x93\xfa\x96\x7b\x8c\xea";
static const char kEuc[] = "\xc6\xfc\xcb\xdc\xb8\xec";
static const char kBig5[] = "\xa4\xa4\xa4\xe5";

/* The output is printed as hex so that the result line stays plain ASCII; the expected line is
   kEuc's bytes, and the opposite case's is kSjis's. */
static void ConvertSjisToEuc(const Context* context, char* result) {
    (void)context;
    char out[64];
    UTL(sjistoeuc)(kSjis, out);
    Hex(out, strlen(out), result, RESULT_SIZE);
}

static void ConvertEucToSjis(const Context* context, char* result) {
    (void)context;
    char out[64];
    UTL(euctosjis)(kEuc, out);
    Hex(out, strlen(out), result, RESULT_SIZE);
}

static void ConvertSjisToJis(const Context* context, char* result) {
    (void)context;
    char out[128];
    /* The ASCII 'A' and 'B' around the two double-byte characters check that single-byte text
       before and after the run survives, with the shifting sequences the conversion adds around
       the run. */
    UTL(sjistojis)
    ("A\x93\xfa\x96\x7b"
     "B",
     out);
    Hex(out, strlen(out), result, RESULT_SIZE);
}

static void ConvertBig5RoundTrip(const Context* context, char* result) {
    (void)context;
    char euc_tw[64], back[64];
    UTL(big5toeuctw)(kBig5, euc_tw);
    UTL(euctwtobig5)(euc_tw, back);
    char hex[64];
    Hex(euc_tw, strlen(euc_tw), hex, sizeof hex);
    /* The EUC-TW bytes go in as hex, and the Big5 text converted back is compared with kBig5
       instead of being printed. */
    snprintf(result, RESULT_SIZE, "%s back=%s", hex, strcmp(back, kBig5) == 0 ? "same" : "other");
}

static void ConvertCodePages(const Context* context, char* result) {
    (void)context;
    /* "Łódź" in ISO-8859-2 into windows-1250, and "Жук" in windows-1251 into ISO-8859-5. */
    char latin2[16], cyrillic[16], a[32], b[32];
    UTL(mbconvert_ex)("\xa3\xf3\x64\xbc", 14, latin2, 23);
    UTL(mbconvert_ex)("\xc6\xf3\xea", 24, cyrillic, 17);
    /* Each conversion keeps the byte count of its input here, 4 and 3 bytes, which the 16-byte
       outputs and 32-byte hex buffers hold. */
    Hex(latin2, strlen(latin2), a, sizeof a);
    Hex(cyrillic, strlen(cyrillic), b, sizeof b);
    snprintf(result, RESULT_SIZE, "%s %s", a, b);
}

static void CharsetNames(const Context* context, char* result) {
    (void)context;
    char iana[32], locale[64];
    UTL(mbiananame)(iana, 11);
    /* Per the expected line, the codeset is rewritten to "cp1252" and the returned 12 is the
       length of "de_DE.cp1252", the name without its "@euro" modifier. */
    int length = UTL(mblocalecodeset)("de_DE.iso8859-15@euro", locale);
    snprintf(result, RESULT_SIZE, "%d %d %d %d %s %s %d %s", UTL(mbcharsetfromname)("SJIS"),
             UTL(mbcharsetfromname)("EUC_TW"), UTL(mbcharsetfrommimename)("ISO-2022-JP"),
             UTL(mbcompatiblecharset)(7, 10), iana, locale, length,
             UTL(mbmimenamefromcharset)(UTL(mbmailcharset)(5)));
}

static void NativeStrings(const Context* context, char* result) {
    (void)context;
    /* The native charset is library-wide state, so the case sets it and restores the previous
       value on exit, leaving the later cases unaffected. */
    int previous = UTL(mbsetnativecharset)(5);
    char upper[32] =
        "ab\x83\x61"
        "c";
    /* The expected bytes 41 42 83 61 43 show that only the ASCII letters are raised: the 0x61
       after the 0x83 lead byte belongs to the double-byte character and keeps its value. */
    UTL(mbstrupr)(upper);
    char hex[32];
    Hex(upper, strlen(upper), hex, sizeof hex);
    /* mbcharcount gives 3 for the six bytes of kSjis, one per double-byte character. */
    snprintf(result, RESULT_SIZE, "%d %d %s %d", UTL(mbcharcount)(kSjis),
             UTL(mbnativestrlen)("\xb1\x41"), hex, UTL(mbnativeisjapanese)());
    UTL(mbsetnativecharset)(previous);
}

/* The one export with a name is bound by its ordinal here like every other. */
static void ConvertFileToNative(const Context* context, char* result) {
    char source[1024], target[1024];
    Path(context, "native-source.txt", source, sizeof source);
    Path(context, "native-target.txt", target, sizeof target);
    int previous = UTL(mbsetnativecharset)(5);
    /* 10 bytes: "EUC ", two double-byte characters in four bytes, and CR LF. */
    int written = WriteFile(source, "EUC \xc6\xfc\xcb\xdc\r\n", 10);
    unsigned char ok = written && UTL(mbconvertfile2native_ex)(source, target, 0, 4);
    UTL(mbsetnativecharset)(previous);
    size_t length = 0;
    char* bytes = ReadFile(target, &length);
    char hex[64] = "";
    if (bytes) Hex(bytes, length, hex, sizeof hex);
    /* The expected output is also 10 bytes: the four EUC bytes become the first four of kSjis, and
       the ASCII text and CR LF are kept. */
    snprintf(result, RESULT_SIZE, "%d %s", ok, hex);
    free(bytes);
    remove(source);
    remove(target);
}

/* ---- compression ------------------------------------------------------------------------------
 */

static void CompressKnownBytes(const Context* context, char* result) {
    (void)context;
    /* The deflate bytes depend on the engine a build uses (zlib, or libdeflate for whole buffers),
     * so the case holds what every engine must give: the stream's magic bytes and the text back. */
    static const char text[] = "qzutl60 packs qzutl60 packs qzutl60 packs this text.";
    void* block = NULL;
    uint32_t length = 0;
    int status = UTL(compressbuffer)(6, text, (uint32_t)strlen(text), &block, &length);
    char magic[16] = "";
    /* Only the first two bytes are printed, the part that does not depend on the engine. */
    if (block && length >= 2) Hex(block, 2, magic, sizeof magic);
    void* back = NULL;
    uint32_t back_length = 0;
    /* -1 marks an unpack that was skipped because compression gave no block. */
    int unpacked = block ? UTL(uncompressbuffer)(block, length, &back, &back_length) : -1;
    int same = back && back_length == strlen(text) && memcmp(back, text, back_length) == 0;
    snprintf(result, RESULT_SIZE, "%d %s %d %s", status, magic, unpacked,
             same ? "same" : "different");
    UTL(utlfree)(back);
    UTL(utlfree)(block);
}

static void CompressRoundTripThroughFile(const Context* context, char* result) {
    enum { kSize = 300 * 1024 };
    unsigned char* data = malloc(kSize);
    if (!data) return;
    uint32_t seed = 12345;
    /* A linear congruential sequence with a fixed seed gives the same 300 KiB of letters and CR LF
       on every run. */
    for (size_t i = 0; i < kSize; ++i) { /* compressible, yet not trivially */
        seed = seed * 1103515245u + 12345u;
        data[i] = (unsigned char)("abcdefgh\r\n"[(seed >> 16) % 10]);
    }
    char path[1024];
    Path(context, "packed.bin", path, sizeof path);
    /* O_BINARY keeps the platform from translating the packed bytes this descriptor writes and
       reads. */
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_BINARY, 0600);
    int written = fd >= 0 ? UTL(compressbuffertofile)(9, data, kSize, fd) : -1;
    void* back = NULL;
    uint32_t back_length = 0;
    int read = -1;
    /* compressbuffertofile leaves the file offset at the end of what it wrote, so the descriptor
       is rewound before the same descriptor is read back. */
    if (fd >= 0 && lseek(fd, 0, SEEK_SET) == 0)
        read = UTL(uncompressfiletobuffer)(fd, &back, &back_length);
    if (fd >= 0) close(fd);
    remove(path);
    int same = back && back_length == kSize && memcmp(back, data, kSize) == 0;
    /* A damaged stream is refused, not unpacked into garbage. */
    void* packed = NULL;
    uint32_t packed_length = 0;
    UTL(compressbuffer)(6, data, 4096, &packed, &packed_length);
    int damaged = -1;
    /* The length test makes sure there is a trailer beyond the stream's header to damage. */
    if (packed && packed_length > 20) {
        ((unsigned char*)packed)[packed_length - 1] ^= 0xFF; /* the CRC-32 trailer */
        void* broken = NULL;
        uint32_t broken_length = 0;
        damaged = UTL(uncompressbuffer)(packed, packed_length, &broken, &broken_length);
        UTL(utlfree)(broken);
    }
    snprintf(result, RESULT_SIZE, "%d %d %s %d", written, read, same ? "same" : "different",
             damaged);
    UTL(utlfree)(packed);
    UTL(utlfree)(back);
    free(data);
}

/* A descriptor opened without O_BINARY, as a caller opens one by default on the platform: the
 * library's bytes must reach the file and come back unchanged, and the mode stays the caller's. */
static void CompressThroughTextModeDescriptor(const Context* context, char* result) {
    /* 2570 bytes (0x0A0A in the header) that hardly compress, so that the packed stream holds
     * what a text-mode descriptor changes: line feeds, CR LF pairs and Ctrl-Z. */
    enum { kSize = 0x0A0A };
    unsigned char data[kSize];
    uint32_t seed = 2570;
    for (size_t i = 0; i < kSize; ++i) {
        seed = seed * 1103515245u + 12345u;
        /* The first four bytes of every 64 are the characters a text-mode descriptor rewrites; the
           rest are the high bits of the generator's state. */
        data[i] = i % 64 < 4 ? (unsigned char)"\r\n\x1a\n"[i % 64] : (unsigned char)(seed >> 16);
    }
    char written_path[1024], read_path[1024];
    Path(context, "packed-text-mode.bin", written_path, sizeof written_path);
    Path(context, "packed-binary.bin", read_path, sizeof read_path);

    /* No O_BINARY here, so on Windows this descriptor is in text mode by default. */
    int fd = open(written_path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    int written = fd >= 0 ? UTL(compressbuffertofile)(9, data, kSize, fd) : -1;
    /* The mode is checked before close, while the descriptor is still open. */
    int written_kept = fd >= 0 && StillTextMode(fd);
    if (fd >= 0) close(fd);
    size_t file_length = 0;
    /* The file is read back with stdio in binary mode, so any translation made while writing would
       show as damage to the packed stream. */
    char* file = ReadFile(written_path, &file_length);
    void* back = NULL;
    uint32_t back_length = 0;
    int unpacked =
        file ? UTL(uncompressbuffer)(file, (uint32_t)file_length, &back, &back_length) : -1;
    int written_same = unpacked == 0 && back && back_length == kSize && !memcmp(back, data, kSize);
    UTL(utlfree)(back);
    free(file);

    void* packed = NULL;
    uint32_t packed_length = 0;
    UTL(compressbuffer)(9, data, kSize, &packed, &packed_length);
    int stored = packed && WriteFile(read_path, packed, packed_length);
    UTL(utlfree)(packed);
    fd = stored ? open(read_path, O_RDONLY) : -1;
    /* back must be null again before the second unpack; back_length is overwritten by it. */
    back = NULL;
    /* This descriptor is also opened without O_BINARY, now for the reading direction. */
    int read = fd >= 0 ? UTL(uncompressfiletobuffer)(fd, &back, &back_length) : -1;
    int read_kept = fd >= 0 && StillTextMode(fd);
    if (fd >= 0) close(fd);
    int read_same = read == 0 && back && back_length == kSize && !memcmp(back, data, kSize);
    UTL(utlfree)(back);
    remove(written_path);
    remove(read_path);
    snprintf(result, RESULT_SIZE, "written %d %s, read %d %s, %s", written,
             written_same ? "unpacks" : "corrupt", read, read_same ? "same" : "different",
             written_kept && read_kept ? "text mode kept" : "mode changed");
}

/* ---- rewriting --------------------------------------------------------------------------------
 */

/* The work file a caller of defreplaceserver opens: in text mode where the platform has one. */
static FILE* OpenTextWorkFile(const char* path) {
#ifdef _WIN32
    /* The "t" mode letter asks the Windows C library for text mode explicitly. */
    return fopen(path, "w+t");
#else
    /* Without a text mode on the platform, plain "w+" stands for the same kind of stream. */
    return fopen(path, "w+");
#endif
}

/* A fixture rewritten by path (152), or through streams the caller opened in text mode (151). */
static void RewriteFixture(const Context* context, const char* name, int through_text_streams,
                           char* result) {
    char fixture[1024], expected_path[1024], path[1024];
    snprintf(fixture, sizeof fixture, "%s/%s.def", context->fixture_folder, name);
    snprintf(expected_path, sizeof expected_path, "%s/%s.expected", context->fixture_folder, name);
    Path(context, "forms.def", path, sizeof path);
    size_t input_length = 0, expected_length = 0, disk_length = 0, stored_length = 0,
           got_length = 0;
    char* input = ReadFile(fixture, &input_length);
    char* expected = ReadFile(expected_path, &expected_length);
    /* The fixtures are read as stored, and both texts get CR LF line ends, so the rewrite works
       on, and is compared with, text as the platform's text mode stores it. */
    char* disk = input ? OnDisk(input, input_length, &disk_length) : NULL;
    char* expected_disk = expected ? OnDisk(expected, expected_length, &stored_length) : NULL;
    /* If a fixture or its expected output is missing, or the work copy cannot be written, the
       result names the fixture and the rewrite is not attempted. */
    if (!disk || !expected_disk || !WriteFile(path, disk, disk_length)) {
        snprintf(result, RESULT_SIZE, "fixture %s unreadable", name);
    } else {
        /* The rewrite runs under native charset code 0, with the previous setting restored
           afterwards. */
        int previous = UTL(mbsetnativecharset)(0);
        unsigned char ok = 0;
        if (through_text_streams) {
            char work_path[1024];
            Path(context, "forms.work", work_path, sizeof work_path);
            FILE* definition = fopen(path, "r+");
            FILE* work = OpenTextWorkFile(work_path);
            /* The definition is opened "r+" for update without truncation; the result is then read
               from path, so the rewrite must land in the definition file itself, not only in the
               work file. */
            ok = definition && work && UTL(defreplaceserver)(definition, work, NULL, "alpha");
            if (definition) fclose(definition);
            if (work) fclose(work);
            remove(work_path);
        } else {
            ok = UTL(defreplaceserverfile)(path, "alpha");
        }
        UTL(mbsetnativecharset)(previous);
        char* got = ReadFile(path, &got_length);
        int same =
            got && got_length == stored_length && memcmp(got, expected_disk, stored_length) == 0;
        snprintf(result, RESULT_SIZE, "%d %s", ok, same ? "as expected" : "different");
        free(got);
    }
    remove(path);
    free(input);
    free(expected);
    free(disk);
    free(expected_disk);
}

static void RewriteWorkflow(const Context* context, char* result) {
    RewriteFixture(context, "workflow", 0, result);
}

static void RewriteMenusMappingsForms(const Context* context, char* result) {
    RewriteFixture(context, "menus_mappings_forms", 0, result);
}

static void RewriteWorkflowThroughTextStreams(const Context* context, char* result) {
    RewriteFixture(context, "workflow", 1, result);
}

static void RewriteMenusMappingsFormsThroughTextStreams(const Context* context, char* result) {
    RewriteFixture(context, "menus_mappings_forms", 1, result);
}

static void RewriteStream(const Context* context, char* result) {
    char definition_path[1024], work_path[1024];
    Path(context, "stream.def", definition_path, sizeof definition_path);
    Path(context, "stream.work", work_path, sizeof work_path);
    /* The definition uses CR LF throughout, which the expected bytes keep. */
    static const char text[] = "begin filter\r\n      open-server : alpha\r\nend\r\n";
    WriteFile(definition_path, text, strlen(text));
    /* "rb+" updates the existing file in place, while "wb+" truncates the work file. */
    FILE* definition = fopen(definition_path, "rb+");
    FILE* work = fopen(work_path, "wb+");
    unsigned char ok = definition && work && UTL(defreplaceserver)(definition, work, NULL, "alpha");
    if (definition) fclose(definition);
    if (work) fclose(work);
    size_t length = 0;
    char* bytes = ReadFile(definition_path, &length);
    char hex[256] = "";
    if (bytes) Hex(bytes, length, hex, sizeof hex);
    /* The expected hex shows the same text with CR LF kept and the server value after " : "
       replaced by the single byte 0x40. */
    snprintf(result, RESULT_SIZE, "%d %s", ok, hex);
    free(bytes);
    remove(definition_path);
    remove(work_path);
}

/* Streams opened as the platform's callers open them, in text mode: the bytes are those of the
 * binary streams above, and both streams are still in text mode afterwards. */
static void RewriteTextModeStreams(const Context* context, char* result) {
    char definition_path[1024], work_path[1024];
    Path(context, "text-mode.def", definition_path, sizeof definition_path);
    Path(context, "text-mode.work", work_path, sizeof work_path);
    static const char text[] = "begin filter\r\n      open-server : alpha\r\nend\r\n";
    WriteFile(definition_path, text, strlen(text));
    FILE* definition = fopen(definition_path, "r+");
    FILE* work = OpenTextWorkFile(work_path);
    unsigned char ok = definition && work && UTL(defreplaceserver)(definition, work, NULL, "alpha");
    /* The mode is checked through fileno before the streams are closed. */
    int kept =
        definition && work && StillTextMode(fileno(definition)) && StillTextMode(fileno(work));
    if (definition) fclose(definition);
    if (work) fclose(work);
    size_t length = 0;
    char* bytes = ReadFile(definition_path, &length);
    char hex[256] = "";
    if (bytes) Hex(bytes, length, hex, sizeof hex);
    /* The expected hex is identical to the binary-stream case, so text mode may not change a
       single byte. */
    snprintf(result, RESULT_SIZE, "%d %s %s", ok, hex, kept ? "text mode kept" : "mode changed");
    free(bytes);
    remove(definition_path);
    remove(work_path);
}

/* ---- registry ---------------------------------------------------------------------------------
 */

static void RegistryServerKey(const Context* context, char* result) {
    (void)context;
    char value[512] = "stale";
    /* The expected 0 shows that writing to a key that does not exist fails instead of creating it;
       regcreatekey comes first for that reason. */
    int missing_key = UTL(regwritestring)("WinDllNoSuchKey", "Port", "1");
    int created = UTL(regcreatekey)("WinDll");
    /* The value ends in the non-ASCII byte 0xc4, so the hex printed after reading shows that it
       comes back unchanged. */
    int written = UTL(regwritestring)("WinDll", "Port", "2020 \xc4");
    int read = UTL(regreadstring)("WinDll", "Port", value);
    char hex[64];
    Hex(value, strlen(value), hex, sizeof hex);
    char absent[16] = "stale";
    /* The expected '' shows that reading an absent value returns 0 and empties the buffer rather
       than leaving "stale" in it. */
    int read_absent = UTL(regreadstring)("WinDll", "NoSuchValue", absent);
    snprintf(result, RESULT_SIZE, "%d %d %d %d %s %d '%s'", missing_key, created, written, read,
             hex, read_absent, absent);
}

static void RegistryMultiString(const Context* context, char* result) {
    (void)context;
    /* sizeof counts the literal's own terminating NUL, so sizeof kList - 1 is the 9 bytes "one",
       NUL, "two", NUL and the closing NUL. */
    static const char kList[] = "one\0two\0\0";
    UTL(regcreatekey)("WinDll");
    /* The runner writes the multi-string itself; it is not one of the library's exports. */
    int stored = runner_write_multistring("WinDll", "Servers", kList, sizeof kList - 1);
    uint32_t length = 0;
    /* With a null buffer the call returns 0 but stores the needed 9 bytes in length, which the
       second call then passes as the buffer size. */
    int first = UTL(regreadmultistring)("WinDll", "Servers", NULL, &length);
    uint32_t needed = length;
    char buffer[64];
    memset(buffer, 'x', sizeof buffer);
    int second = UTL(regreadmultistring)("WinDll", "Servers", buffer, &length);
    int same = length == sizeof kList - 1 && memcmp(buffer, kList, length) == 0;
    /* A plain string is not a multi-string. */
    uint32_t other = sizeof buffer;
    /* "Port" holds a plain string from the case before, so reading it as a multi-string returns 0. */
    int wrong_type = UTL(regreadmultistring)("WinDll", "Port", buffer, &other);
    snprintf(result, RESULT_SIZE, "%d %d %u %d %s %d", stored, first, (unsigned)needed, second,
             same ? "same" : "different", wrong_type);
}

static void RegistryProductKey(const Context* context, char* result) {
    (void)context;
    char value[64] = "";
    /* Not found is reported to nobody: no message box appears here. */
    int missing = UTL(regreadproductvalue)("WinDllNoSuchProduct", "Path", value, sizeof value);
    int written = UTL(regwriteproductvalue)("WinDllProduct", "Path", "C:\\QZ\\bin");
    int read = UTL(regreadproductvalue)("WinDllProduct", "Path", value, sizeof value);
    /* The expected line shows 0 for the missing product with value still empty, then 1 and 1 with
       the written path read back. */
    snprintf(result, RESULT_SIZE, "%d %d %d %s", missing, written, read, value);
}

/* ---- containers and text ----------------------------------------------------------------------
 */

/* Called back from inside the library. */
static int CompareDescending(intptr_t a, intptr_t b, intptr_t user) {
    /* Returns user when b is larger, -user when a is larger and 0 on a tie, so user = 1 sorts
       descending: for a = 10 and b = 30 the result is 1, putting 10 after 30. */
    return (int)(user * (b > a) - user * (b < a));
}

static void PointerArray(const Context* context, char* result) {
    (void)context;
    UtlPtrArray* array = UTL(ptrarraycreate)(0);
    static const intptr_t kItems[] = {30, 10, 50, 20, 40};
    for (size_t i = 0; i < sizeof kItems / sizeof kItems[0]; ++i)
        UTL(ptrarrayappend)(array, kItems[i]);
    /* The third argument of the sort and find calls reaches the comparison as user. */
    int sorted = UTL(ptrarraysort)(array, CompareDescending, 1);
    int used = snprintf(result, RESULT_SIZE, "%d %d:", sorted, UTL(ptrarraycount)(array));
    for (int i = 0; i < UTL(ptrarraycount)(array); ++i)
        used += snprintf(result + used, RESULT_SIZE - (size_t)used, " %ld",
                         (long)UTL(ptrarraygetat)(array, i));
    snprintf(result + used, RESULT_SIZE - (size_t)used, " / %ld",
             (long)UTL(ptrarrayfind)(array, 20, CompareDescending, 1));
    /* The items are plain numbers, so no callback is passed to destroy them. */
    UTL(ptrarraydestroy)(array, NULL, 0);
}

static void TextHelpers(const Context* context, char* result) {
    (void)context;
    char trimmed[32];
    /* The expected "[QZ Server]" shows trimcopy removing the leading space and tab, and the
       trailing dot, space and newline. */
    UTL(trimcopy)(trimmed, " \tQZ Server. \n");
    char* xml = NULL;
    /* The expected line shows code 14 giving "windows-1250" and the two spaces after "?>" removed. */
    UTL(xmlsetencoding)("<?xml version=\"1.0\" encoding=\"UTF-8\"?>  <a/>", 14, &xml);
    snprintf(result, RESULT_SIZE, "[%s] %s", trimmed, xml ? xml : "(null)");
    UTL(utlfree)(xml);
}

static void NumberFormat(const Context* context, char* result) {
    (void)context;
    /* Per the expected line, the parentheses become a leading minus and the grouping commas are
       dropped. */
    char* a = UTL(formatlocalenumber)("(1,234,567.50)");
    char* b = UTL(formatlocalenumber)(".5");
    /* A number with two points gives null, and utlfree is handed these null results like the
       others. */
    char* c = UTL(formatlocalenumber)("1.2.3");
    snprintf(result, RESULT_SIZE, "%s %s %s", a ? a : "(null)", b ? b : "(null)", c ? c : "(null)");
    UTL(utlfree)(a);
    UTL(utlfree)(b);
    UTL(utlfree)(c);
}

/* ---- frame ------------------------------------------------------------------------------------
 */

static void ThreadSlotsAndSections(const Context* context, char* result) {
    (void)context;
    unsigned int stored = 0;
    /* The index is both returned and stored through the pointer; the expected "index" needs the
       two to match and to differ from UTL_TLS_OUT_OF_INDEXES. */
    unsigned int index = UTL(tlskeycreate)(&stored);
    int value = 7;
    unsigned char set = UTL(tlskeyset)(index, &value);
    int same = UTL(tlskeyget)(index) == &value;
    unsigned char deleted = UTL(tlskeydelete)(index);
    utlcriticalsection section;
    UTL(critsecinit)(&section);
    UTL(critsecenter)(&section);
    /* The critical section is recursive, so it is left once for each time it was entered. */
    UTL(critsecenter)(&section); /* the same thread may enter again */
    UTL(critsecleave)(&section);
    UTL(critsecleave)(&section);
    UTL(critsecdelete)(&section);
    snprintf(result, RESULT_SIZE, "%s %d %d %d %d",
             index != UTL_TLS_OUT_OF_INDEXES && index == stored ? "index" : "no-index", set, same,
             deleted, UTL(tlskeyget)(UTL_TLS_OUT_OF_INDEXES) == NULL);
}

static void HostAndTime(const Context* context, char* result) {
    (void)context;
    utlhostrecord record;
    memset(&record, 0, sizeof record);
    int error = 0;
    /* The host is copied into the caller's record with no extra buffer (NULL, 0); a successful
       lookup returns the record's own address. */
    utlhostrecord* host = UTL(hostbynamecopy)("localhost", &record, NULL, 0, &error);
    char address[32] = "-";
    if (host && record.h_addr_list && record.h_addr_list[0]) {
        const unsigned char* a = (const unsigned char*)record.h_addr_list[0];
        snprintf(address, sizeof address, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    }
    int null_error = 0;
    /* A null name must give null with a nonzero error code. */
    utlhostrecord* none = UTL(hostbynamecopy)(NULL, &record, NULL, 0, &null_error);
    /* 1971-01-01 00:00:00 in UTC (the runners run with TZ=UTC0). */
    time_t moment = 365 * 86400;
    utlbrokentime broken;
    /* Filling with 0xFF makes any field that localtimecopy leaves unset show as -1 instead of a
       plausible zero. */
    memset(&broken, 0xFF, sizeof broken);
    UTL(localtimecopy)(&moment, &broken);
    utltimeofday now;
    UTL(currenttimeofday)(&now);
    long long drift = (long long)now.tv_sec - (long long)time(NULL);
    /* The time of day must be whole milliseconds in microseconds and lie within 2 seconds of
       time(NULL). */
    int now_ok = now.tv_usec % 1000 == 0 && now.tv_usec >= 0 && now.tv_usec < 1000000 &&
                 drift >= -2 && drift <= 2;
    snprintf(result, RESULT_SIZE, "%s %d %d %s %s %d-%d-%d %d:%d:%d wday %d yday %d %s",
             host == &record ? "found" : "not-found", record.h_addrtype, record.h_length, address,
             none == NULL && null_error != 0 ? "null-refused" : "null-accepted",
             broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday, broken.tm_hour,
             broken.tm_min, broken.tm_sec, broken.tm_wday, broken.tm_yday,
             now_ok ? "now" : "not-now");
}

/* ---- locale -----------------------------------------------------------------------------------
 */

static void LocaleItems(const Context* context, char* result) {
    (void)context;
    char acp[16];
    UTL(mbacpcharsetname)(NULL, acp);
    /* The detected charset is not used; the mbsetnativecharset(0) call below returns the native
       code that detection left, which the expected line gives as 0. */
    int previous = UTL(mbdetectnativecharset)();
    (void)previous;
    /* Per the expected line, item 6 gives "Montag", item 12 "Sonntag", item 20 "Januar" and item
       44 an empty string. */
    snprintf(result, RESULT_SIZE, "%s|%s|%s|%s|%s|%d|%s|%d|%d", UTL(localeformatstring)(6),
             UTL(localeformatstring)(12), UTL(localeformatstring)(20), UTL(localeformatstring)(3),
             UTL(localeformatstring)(44), UTL(mbcharsetfromacp)(), acp, UTL(mbsetnativecharset)(0),
             UTL(mbnativeisjapanese)());
}

/* The date pattern follows the locale data of each platform, which differ: the C library's de_DE
 * writes days with a leading zero, the platform's de-DE short date ("d.M.yyyy") without. */
static void LocaleDateFormat(const Context* context, char* result) {
    (void)context;
    /* Only this case's expected line differs by platform, and the #ifdef in the table picks it. */
    snprintf(result, RESULT_SIZE, "%s | %s", UTL(localeformatstring)(2),
             UTL(localeformatstring)(1));
}

static void JapaneseNative(const Context* context, char* result) {
    (void)context;
    char acp[16];
    UTL(mbacpcharsetname)(NULL, acp);
    UTL(mbdetectnativecharset)();
    char euc[32];
    UTL(mbnativesjistoeuc)(kSjis, euc);
    char hex[32];
    Hex(euc, strlen(euc), hex, sizeof hex);
    /* Here detection is expected to leave native code 5 with the Japanese and multibyte tests both
       true, and the conversion gives kEuc's bytes. */
    snprintf(result, RESULT_SIZE, "%d %s %d %d %d %s", UTL(mbcharsetfromacp)(), acp,
             UTL(mbsetnativecharset)(0), UTL(mbnativeisjapanese)(), UTL(mbnativeismultibyte)(),
             hex);
}

/* Cases run in table order, and those that change the native charset restore it, so a case's
   result does not depend on the ones before it. */
static const Case kCases[] = {
    {"common", "sjistoeuc", ConvertSjisToEuc, "c6fccbdcb8ec"},
    {"common", "euctosjis", ConvertEucToSjis, "93fa967b8cea"},
    {"common", "sjistojis", ConvertSjisToJis, "411b2442467c4b5c1b284a42"},
    {"common", "big5 to euc-tw and back", ConvertBig5RoundTrip, "c4e3c5c6 back=same"},
    {"common", "code pages", ConvertCodePages, "a3f3649f b6e3da"},
    {"common", "charset names", CharsetNames, "5 10 3 10 euc-kr de_DE.cp1252@euro 12 iso-2022-jp"},
    {"common", "native strings", NativeStrings, "3 3 4142836143 1"},
    {"common", "mbconvertfile2native_ex", ConvertFileToNative, "1 4555432093fa967b0d0a"},
    {"common", "compressbuffer", CompressKnownBytes, "0 1f8c 0 same"},
    {"common", "compression through a file", CompressRoundTripThroughFile, "0 0 same 3006"},
    {"common", "compression through a text-mode descriptor", CompressThroughTextModeDescriptor,
     "written 0 unpacks, read 0 same, text mode kept"},
    {"common", "rewrite workflow", RewriteWorkflow, "1 as expected"},
    {"common", "rewrite menus, mappings, forms", RewriteMenusMappingsForms, "1 as expected"},
    {"common", "rewrite workflow through text-mode streams", RewriteWorkflowThroughTextStreams,
     "1 as expected"},
    {"common", "rewrite menus, mappings, forms through text-mode streams",
     RewriteMenusMappingsFormsThroughTextStreams, "1 as expected"},
    {"common", "rewrite a stream", RewriteStream,
     "1 626567696e2066696c7465720d0a2020202020206f70656e2d736572766572203a20400d0a656e640d0a"},
    {"common", "rewrite text-mode streams", RewriteTextModeStreams,
     "1 626567696e2066696c7465720d0a2020202020206f70656e2d736572766572203a20400d0a656e640d0a "
     "text mode kept"},
    {"common", "registry server key", RegistryServerKey, "0 1 1 1 3230323020c4 0 ''"},
    {"common", "registry multi-string", RegistryMultiString, "1 0 9 1 same 0"},
    {"common", "registry product key", RegistryProductKey, "0 1 1 C:\\QZ\\bin"},
    {"common", "pointer array", PointerArray, "0 5: 50 40 30 20 10 / 3"},
    {"common", "text helpers", TextHelpers,
     "[QZ Server] <?xml version=\"1.0\" encoding=\"windows-1250\"?><a/>"},
    {"common", "number format", NumberFormat, "-1234567.50 0.5 (null)"},
    {"common", "thread slots and sections", ThreadSlotsAndSections, "index 1 1 1 1"},
    {"common", "host and time", HostAndTime,
     "found 2 4 127.0.0.1 null-refused 1971-1-1 0:0:0 wday 5 yday 0 now"},
    {"german", "locale items", LocaleItems, "Montag|Sonntag|Januar|%H:%M:%S||0|WESTERN|0|0"},
#ifdef _WIN32
    {"german", "date format (platform data)", LocaleDateFormat, "%e.%m.%Y | %e.%m.%Y %H:%M:%S"},
#else
    {"german", "date format (platform data)", LocaleDateFormat, "%d.%m.%Y | %d.%m.%Y %H:%M:%S"},
#endif
    {"japanese", "japanese native", JapaneseNative, "5 SJIS 5 1 1 c6fccbdcb8ec"},
};

int run_cases(const char* group, const char* work_folder, const char* fixture_folder) {
    Context context = {work_folder, fixture_folder};
    /* The buffer is static, keeping 4 KiB off the stack, and is emptied before each case, so a
       case that returns early (as the file round trip does when malloc fails) prints an empty
       result. */
    static char result[RESULT_SIZE];
    int failures = 0, ran = 0;
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const Case* c = &kCases[i];
        if (strcmp(c->group, group) != 0) continue;
        ++ran;
        result[0] = '\0';
        c->run(&context, result);
        printf("%s: %s\n", c->name, result);
        if (c->expected && strcmp(result, c->expected) != 0) {
            printf("FAILED %s: expected %s\n", c->name, c->expected);
            ++failures;
        }
    }
    /* A group with no cases counts as one failure, so a misspelled group name cannot pass by
       running nothing. */
    if (ran == 0) {
        printf("FAILED: no cases in group %s\n", group);
        ++failures;
    }
    /* Flushing makes every printed line reach stdout before the runner returns the failure count. */
    fflush(stdout);
    return failures;
}
