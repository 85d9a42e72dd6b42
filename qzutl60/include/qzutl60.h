/* qzutl60: the runtime utility library of the platform's client runtime. Plain C interface.
 * Callers bind every function by its ordinal through utlprocbyordinal (see the table in
 * frame/ordinals.def); mbconvertfile2native_ex is also exported by name. Under each declaration:
 * its result codes and the buffer sizes it needs. No function throws or longjmps. */
#ifndef QZUTL60_H
#define QZUTL60_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef _WIN32
/* The Windows DLL exports by ordinal from its module definition file; LoadLibrary and
 * GetProcAddress(module, MAKEINTRESOURCE(ordinal)) take the place of the resolver below.
 *
 * Streams, descriptors and the C run time: the DLL is built on msvcrt.dll. Every FILE* and file
 * descriptor handed to it must come from msvcrt.dll too (a program built with MinGW-w64's default
 * run time, or by a compiler of the msvcrt era). A FILE* or a descriptor cannot cross C run times:
 * the universal C run time (UCRT) and the versioned run times lay out FILE differently and number
 * their descriptors in tables of their own. A stream of another run time is refused at once: the
 * function returns its failure result (see each one), errno is EBADF and GetLastError() gives
 * ERROR_INVALID_HANDLE, which the caller can read whatever its run time. A descriptor number of
 * another run time is refused with its descriptor code when it is not open here; when the same
 * number happens to be open here too it names this run time's file, which the library cannot
 * tell. Locale settings do not cross either: formatlocalenumber follows msvcrt's numeric locale
 * (setlocale of msvcrt.dll), not a setlocale made in another run time. Streams and descriptors
 * may be in text or binary mode: the library puts them in binary mode for the call where it
 * writes its own line ends or binary data (defreplaceserver, the compression family) and gives
 * them back their mode; the other stream functions read and write in the mode the caller chose. */
#define UTL_EXPORT
#else
#define UTL_EXPORT __attribute__((visibility("default")))

/* The address of the function exported under ordinal, or null for a number the library does not
 * export. Cast it to the function's own type before calling. */
UTL_EXPORT void* utlprocbyordinal(int ordinal);
#endif

/* ==== frame: process and thread wrappers (551-562) ============================================ */

/* Thin forwarding to the platform for callers' own state; the library adds no state and takes no
 * lock of its own. */

/* A critical section lives in the caller's memory: a recursive mutex (the same thread may enter it
 * again; it must leave as often). */
typedef union utlcriticalsection {
    unsigned char opaque[64];
    long double align_as_long_double;
    void* align_as_pointer;
} utlcriticalsection;

/* Initialise, enter, leave and delete a critical section. Null is ignored. Entering a section
 * that was not initialised, or deleting one that is held, is undefined as on the platform. */
void critsecinit(utlcriticalsection* section);
void critsecenter(utlcriticalsection* section);
void critsecleave(utlcriticalsection* section);
void critsecdelete(utlcriticalsection* section);

/* The platform's invalid thread-local slot index. */
#define UTL_TLS_OUT_OF_INDEXES 0xFFFFFFFFu

/* Allocates a thread-local slot, stores its index in *index (when index is not null) and returns
 * it; UTL_TLS_OUT_OF_INDEXES (also stored) when no slot is left. */
unsigned int tlskeycreate(unsigned int* index);

/* The calling thread's value of a slot (null when never set or for an invalid slot). */
void* tlskeyget(unsigned int index);

/* Sets the calling thread's value of a slot / frees a slot. 1 on success, 0 for an invalid slot
 * or when memory runs out. */
unsigned char tlskeyset(unsigned int index, void* value);
unsigned char tlskeydelete(unsigned int index);

/* The platform's host entry. The pointers point into per-thread storage of the library that the
 * calling thread's next host lookup (559 or 562) overwrites. */
typedef struct utlhostrecord {
    char* h_name;
    char** h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    char** h_addr_list;
} utlhostrecord;

/* Resolves name (IPv4, as the platform's host lookup does) and copies the five fields of the
 * result into *record; returns record. On failure returns null and stores the resolver's non-zero
 * error in *error (1 host not found, 2 try again, 3 no recovery, 4 no address; 3 for a null name
 * or record). buffer and buffer_length are not used. error may be null. */
utlhostrecord* hostbynamecopy(const char* name, utlhostrecord* record, char* buffer,
                              int buffer_length, int* error);

/* Reverse lookup of an address of length bytes and address type (2 for IPv4, 10 for IPv6):
 * the calling thread's host record, or null when it does not resolve. */
utlhostrecord* hostbyaddr(const char* address, int length, int type);

/* The C library's broken-down time as nine 32-bit fields. */
typedef struct utlbrokentime {
    int32_t tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
} utlbrokentime;

/* Converts *time to local time and copies the nine fields into *result; leaves *result untouched
 * when the conversion fails or either pointer is null. */
void localtimecopy(const time_t* time, utlbrokentime* result);

/* The time of day: seconds since 1970 and microseconds. */
typedef struct utltimeofday {
    int32_t tv_sec;
    int32_t tv_usec;
} utltimeofday;

/* Fills *now with the current time at millisecond resolution: microseconds are the milliseconds
 * times 1000 (a multiple of 1000 below 1000000). Null is ignored. */
void currenttimeofday(utltimeofday* now);

/* ==== end of frame ============================================================================ */

/* ==== definition rewriting (151-152) ========================================================== */

/* Rewrites every reference to the server named server inside a definition file into the server
 * placeholder "@" (workflow actions, character menus, distributed mappings, form definitions).
 * Both files are handled as text streams of the platform: a line read with CR LF is seen ending
 * in "\n", and "\n" is written back as CR LF; lines are examined in units of at most 1023
 * characters. See docs/qzutl60-defrewrite.md for the rules. The streams may be opened in text
 * mode ("r+", "w+t") or binary mode ("rb+", "w+b"): the library reads and writes them in binary
 * mode for the call (the caller's buffered output written first) and gives them back their mode,
 * so the bytes written are the same either way.
 *
 * definition: the definition file, open for reading and writing at its start. work: an empty work
 * file open for reading and writing. path is not used. Writes the rewritten text into work; only
 * when something changed is it copied back over definition, which is then truncated to its new
 * length (a file that never names the server stays byte for byte as it was).
 * Returns 1 on success (an empty file included); 0 without touching definition when a file or
 * the server name is null or the name is empty, when a stream is not one of the library's C run
 * time's (Windows: see the top of this header), when memory runs out, when a read or write fails,
 * or when a numbered continuation line (set-field, push-field) has no backslash after its number;
 * work then holds what was written so far. */
unsigned char defreplaceserver(FILE* definition, FILE* work, const char* path, const char* server);

/* defreplaceserver on the file at path, with a work file made safely (mkstemp, prefix "EXP") in
 * the system's temporary folder ($TMPDIR, else /tmp) and removed afterwards. Returns its result;
 * 0 when path or server is null, when the file cannot be opened for update, or when the work file
 * cannot be made. */
unsigned char defreplaceserverfile(const char* path, const char* server);

/* ==== end of definition rewriting ============================================================= */

/* ==== character-set codes, names and native state ============================================= */

/* Charset codes are plain integers: 0 Western (windows-1252), 1 ISO-8859-1, 2 ISO-8859-15,
 * 3 ISO-2022-JP, 4 EUC-JP, 5 Shift-JIS, 6 unnamed, 7 GB2312, 8 EUC-CN, 9 Big5, 10 EUC-TW,
 * 11 Korean unified (code page 949), 12 Korean Johab, 13 EUC-KR, 14-22 ISO-8859-2 ... -10,
 * 23-30 windows-1250, -1251, -1253 ... -1258, 40 windows-874, 41 ISO-2022-CN, 42 ISO-2022-KR,
 * 64 UTF-16, 65 UTF-8. See docs/qzutl60-charsets.md for every name table.
 *
 * The native state (the charset code of text in this process) is detected from the process's
 * POSIX locale by the first function that needs it, unless mbsetnativecharset set it first.
 * Boolean results are one byte, 0 or 1. */

/* Charset code of a platform short name ("SJIS", "EUC_J", "8859_2", "1251", ...): ordered,
 * case-sensitive substring tests, first hit wins. Null, empty or unknown names give 0. */
int mbcharsetfromname(const char* name);

/* Charset code of the ANSI code page (the POSIX locale's codeset): 932 -> 5, 936 -> 7, 949 -> 11,
 * 950 -> 9, 1250 -> 23, 1251 -> 24, 1253-1258 -> 25-30, any other -> 0. */
int mbcharsetfromacp(void);

/* Writes the short name of the ANSI code page's charset ("SJIS", "GB2312", "KSC_5601_87", "BIG5",
 * "1250" ... "1258", "WESTERN" for 1252; empty for any other code page) into buffer and returns
 * buffer. buffer must hold 12 bytes. reserved is not used. Null buffer: returns null. */
char* mbacpcharsetname(void* reserved, char* buffer);

/* Detects the native charset from the user's default language (the POSIX locale's language):
 * Chinese -> 9 for Taiwan and Hong Kong, else 7; Japanese -> 5; Korean -> 11; any other -> 0.
 * Sets the state through mbsetnativecharset and returns the code that was set before. */
int mbdetectnativecharset(void);

/* Sets the native charset code (any integer is stored; the multibyte and Japanese flags follow
 * from it) and marks the state detected. Returns the previous code. */
int mbsetnativecharset(int code);

/* The native charset is Japanese (3, 4, 5) / multibyte (3, 4, 5, 7-13); detects it first. */
unsigned char mbnativeisjapanese(void);
unsigned char mbnativeismultibyte(void);

/* Charset code of a MIME charset name, compared whole and case-insensitively: "us-ascii" -> 0,
 * "iso-2022-jp" -> 3, "iso-2022-cn", "-cn-gb", "-cn-ext" -> 7, "iso-2022-cn-bg5" -> 9,
 * "iso-2022-kr" -> 12, "cp-1250" ... "cp-1258" -> 23-30, "iso-8859-2" ... "-10" -> 14-22.
 * Null, empty and every other name (also "iso-8859-1") give 0. */
int mbcharsetfrommimename(const char* name);

/* MIME name of a code: 3 "iso-2022-jp", 7 and 9 "iso-2022-cn", 11 and 12 "iso-2022-kr",
 * 14-22 "iso-8859-2" ... "-10", 23-30 "cp-1250" ... "cp-1258", any other "iso-8859-1".
 * The result is a constant string; never null. */
const char* mbmimenamefromcharset(int code);

/* Code used for mail transfer: 0 -> 0; 3-6 -> 3; 7-22 unchanged; 23 -> 14; 24 -> 17;
 * 25-30 unchanged; any other -> 0. */
int mbmailcharset(int code);

/* 0 when a is 0; b when a and b both lie in one of {4, 5}, {7, 10}, {8, 9}, {11, 12, 13},
 * {17, 24}; otherwise a. */
int mbcompatiblecharset(int a, int b);

/* "7bit" for code 3, "8bit" for every other code. Constant string. */
const char* mbtransferencoding(int code);

/* 1 when both codes lie in {3, 4, 5}, or both in {7, 8, 9, 10}, or both in {11, 12, 13}. */
unsigned char mbsamecharsetfamily(int a, int b);

/* 1 for exactly the file conversions 3 -> 5, 3 -> 4, 5 -> 4, 4 -> 5, 9 -> 10, 10 -> 9. */
unsigned char mbfileconvertible(int from_code, int to_code);

/* Copies the name of the first alias-table row with this code ("euc-kr" for 11, "shift_jis" for
 * 5, ...) into buffer, or an empty string when no row has the code. buffer must hold 22 bytes;
 * a null buffer is ignored. */
void mbiananame(char* buffer, int code);

/* When name is exactly (case-sensitive) one of "iso-8859-1", "-15", "-2", "-4", "-5", "-6", "-7",
 * "-8", "-9", rewrites it in place into the matching Windows name ("windows-1252", "windows-1250",
 * ...). Every other name stays. A buffer that is rewritten must hold 13 bytes (any name it
 * matches is shorter, so only the buffer's capacity counts). Null is ignored. */
void mbisotowindowsname(char* name);

/* Puts the Windows codeset into a POSIX locale name (language_territory[.codeset][@modifier]),
 * writing the result into result.
 * - With a codeset: an ISO-8859 codeset is replaced by its Windows counterpart ("cp1252" for
 *   -1 and -15, "cp1250" for -2, "cp1251" for -5, "cp1253" for -7, "cp1254" for -9, "cp1257"
 *   for -4 and -13); any other codeset stays. Returns the length of the codeset and modifier
 *   written after the "." plus one (de_DE.iso8859-15@euro -> de_DE.cp1252@euro, returns 12).
 * - Without a codeset: appends "." and a codeset, then the modifier: "cp1252" when the ANSI code
 *   page maps to charset 0, "big5" for zh_TW, "gb2312" for zh_CN, otherwise the ANSI code page's
 *   own ("cp932", "cp949", "cp1250" ...). The modifier is not repeated before the ".".
 *   Returns 0.
 * result must hold strlen(locale) + 8 bytes. Null locale or result: returns -1, writes nothing. */
int mblocalecodeset(const char* locale, char* result);

/* ==== end of character-set codes ============================================================== */

/* ==== character-aware string operations ======================================================= */

/* Replacements for the byte-oriented C string functions that never take the trail byte of a
 * multibyte character for a character of its own and never cut a character in two. Functions
 * without _ex use the native charset (detected first); "single-byte mode" means the native charset
 * is not multibyte, where most of them are the plain C function. Texts are NUL-terminated; byte
 * counts, offsets and character counts are int (texts are shorter than INT_MAX bytes). Invalid
 * bytes never stop a walk: they count as one-byte characters. Boolean results are 0 or 1. */

/* byte (its low 8 bits) is a lead byte of a multibyte character in the native charset / in code. */
unsigned char mbisleadbyte(int byte);
unsigned char mbisleadbyte_ex(int byte, int code);

/* Longest character in bytes: 3 for EUC-JP (4), 4 for EUC-TW (10), 2 for codes 5, 7-9, 11-13,
 * 1 for every other code. */
int mbmaxcharlen(void);
int mbmaxcharlen_ex(int code);

/* Length of the character at text, examining at most n bytes. For codes 4, 5, 7-13: 0 for an
 * empty text or n <= 0; 1 for a one-byte character; the character's length for a valid multibyte
 * character (with n = 1, a lead byte gives the length its form announces without looking further;
 * with more, the trail bytes within n are tested); -1 for an invalid byte or sequence. For every
 * other code 1. Never reads past a NUL or past n bytes. Null text: 0. */
int mbcharlen(const char* text, int n);
int mbcharlen_ex(const char* text, int n, int code);

/* With native code 5: 1 for 0x00-0x7F and 0xA1-0xDF (half-width katakana); otherwise 1 for
 * 0x00-0x7F. */
unsigned char mbissinglechar(int byte);

/* Byte length of text as the server counts it: with native code 5 the larger of its byte length
 * and its EUC-JP byte length. 0 for null. */
int mbnativestrlen(const char* text);

/* Length of the character at text with the full budget, at least 1 (an invalid byte, and the
 * terminator, count 1). Null text: 1. */
int mbclen(const char* text);
int mbclen_ex(const char* text, int code);

/* Offset of the start of the character that holds byte position (clipped to 0 ... strlen(text)).
 * Single-byte mode: position itself. Null text: 0. */
int mbcharstart_ex(const char* text, int position, int code);
int mbcharstart(const char* text, int position);

/* Offset of the character after the one at offset, or 0 when that is the end of the text
 * (single-byte mode: offset + 1 when the bytes at offset and offset + 1 are both non-zero).
 * offset must lie within the text. mbnextchar: text plus that offset, or null for 0. */
int mbnextcharoffset(const char* text, int offset);
char* mbnextchar(const char* text, int offset);

/* strncpy of n bytes that never copies part of a character: when source is longer than n, the
 * bytes from the start of the character holding byte n are not copied and the rest of the n bytes
 * is zero-filled. destination must hold n bytes; like strncpy it is not terminated when source
 * has n or more bytes that fit whole. mbstrncpy returns destination (null when either is null);
 * mbstrncpycount the bytes copied (0 when either is null or n <= 0). */
char* mbstrncpy(char* destination, const char* source, int n);
int mbstrncpycount(char* destination, const char* source, int n);

/* Case-insensitive comparison: -1, 0 or 1. Multibyte mode compares character by character; a
 * longer character compares greater; one-byte characters are lower-cased. Null sorts first. */
int mbstricmp(const char* a, const char* b);

/* Case-insensitive comparison of at most n bytes of a. Multibyte mode: the difference of the first
 * differing lower-cased one-byte character or multibyte byte; at the end of n bytes or of a, 0
 * unless a has ended and b has not (then -1). Null sorts first. */
int mbstrnicmp(const char* a, const char* b, int n);

/* Comparison of at most n bytes of a by characters: the first non-zero difference of unsigned
 * bytes; 0 when n bytes are used up or a ends. Null sorts first. */
int mbstrncmp(const char* a, const char* b, int n);

/* Upper-/lower-cases the one-byte character at character (C library case mapping) and returns 1;
 * a multibyte character is left and its length returned. Null: 0. */
int mbtoupperchar(char* character);
int mbtolowerchar(char* character);

/* Applies mbtoupperchar / mbtolowerchar to every character in place; returns the bytes walked
 * (the text's length). Null: 0. */
int mbstrupr(char* text);
int mbstrlwr(char* text);

/* First / last character start holding the byte value (its low 8 bits; 0 finds the terminator).
 * mbstrchrwalk always walks by characters. Null text: null. */
char* mbstrchr(const char* text, int byte);
char* mbstrchrwalk(const char* text, int byte);
char* mbstrrchr(const char* text, int byte);

/* First / last occurrence of pattern that starts on a character start and whose characters line
 * up with the text's. mbstrstr: a null text or pattern returns text; an empty pattern text.
 * mbstrrstr: a null pattern returns text, a null text null; an empty pattern text. */
char* mbstrstr(const char* text, const char* pattern);
char* mbstrrstr(const char* text, const char* pattern);

/* First character of text equal to one of set's characters, or null. Null text or set: null. */
char* mbstrpbrk(const char* text, const char* set);

/* Length of the prefix of text free of set's characters. Null text: 0; null set: text length. */
int mbstrcspn(const char* text, const char* set);

/* Tokenizer. Multibyte mode: a non-null text starts a new scan, skipping one leading delimiter
 * character; each token ends at the next delimiter character, whose first byte is overwritten
 * with NUL (so consecutive delimiters give empty tokens); null when the scan is done. Single-byte
 * mode: strtok semantics. mbstrtok keeps its continuation library-wide (not for concurrent use);
 * mbstrtok_r keeps it in *continuation in both modes. Null delimiters: null. */
char* mbstrtok(char* text, const char* delimiters);
char* mbstrtok_r(char* text, const char* delimiters, char** continuation);

/* 1 when every character of text is valid in code (always in single-byte mode and for an empty
 * text); otherwise 0 and *offset receives the offset of the first invalid character. Null text or
 * offset: 0. */
unsigned char mbvalidate_ex(const char* text, int* offset, int code);

/* As mbvalidate_ex with the native code, and each one-byte character must pass the class test:
 * 104 printable (multibyte mode: mbissinglechar or a space; single-byte mode: upper, lower,
 * digit, space, punctuation or blank), 105 not lower-case, 106 not upper-case, any other no test.
 * In single-byte mode a failing character gives 0 without storing an offset. */
unsigned char mbvalidateclass(const char* text, int* offset, int character_class);

/* Number of characters. Null or empty: 0. */
int mbcharcount(const char* text);

/* Keep the first / last n characters in place (mbright moves them to the front). n <= 0 empties
 * the text and gives 0; n at or above the count leaves the text and gives the count; otherwise
 * gives n. Null: 0. */
int mbleft(char* text, int n);
int mbright(char* text, int n);

/* Character index of the first mbstrstr occurrence of pattern, -1 when there is none. */
int mbcharindex(const char* text, const char* pattern);

/* Keeps characters first ... last (0-based, inclusive) in place; returns the new count. A negative
 * first changes nothing and returns the count; first at or beyond the count empties the text
 * (0); last -1, or at or beyond the count, keeps up to the end; any other last below first (one
 * below included) empties the text (0) in both modes. Null: 0. */
int mbmid(char* text, int first, int last);

/* Stores in *result a new string: text padded on the left / right with pad, repeated and cut to
 * whole characters, to n characters; a copy of text when it already has n or more characters or
 * pad is empty or null. Free *result with utlfree. A null text counts as empty. 0 (and *result
 * null) only when memory runs out or result is null. */
unsigned char mbpadleft(char** result, const char* text, int n, const char* pad);
unsigned char mbpadright(char** result, const char* text, int n, const char* pad);

/* Bytes of the longest prefix of whole UTF-8 characters of text within budget bytes (the whole
 * length when it fits). A byte that cannot start a character (10xxxxxx, 0xFE, 0xFF) counts as one
 * byte. Null text or budget <= 0: 0. Independent of the native state. */
int utf8fitlen(const char* text, int budget);

/* ==== end of character-aware string operations ================================================ */

/* ==== character-set conversion and file conversion ============================================ */

/* Conversions between charset codes, by arithmetic or table, never through Unicode. Texts are
 * NUL-terminated. Conversions do not fail: bytes that belong to no character are copied, and Big5
 * or CNS 11643 characters without a partner become "??". A destination must hold the longest
 * result plus the terminator, and must not overlap the source unless a function says so:
 *   into ISO-2022-JP (code 3)                  8 x strlen(source) + 1 bytes
 *   Shift-JIS -> EUC-JP, Big5 -> EUC-TW        2 x strlen(source) + 1
 *   every other conversion and every copy      strlen(source) + 1
 * See docs/qzutl60-conversion.md. */

/* Converts source from from_code into destination in to_code: 5 -> 4, 4 -> 5, 5 -> 3, 3 -> 5,
 * 3 -> 4, 4 -> 3 (Japanese), 9 -> 10, 10 -> 9 (Big5, EUC-TW), 14 <-> 23 (ISO-8859-2,
 * windows-1250), 17 <-> 24 (ISO-8859-5, windows-1251); every other pair, and equal codes, copy.
 * Returns destination; null destination: null; a null source converts as empty. */
char* mbconvert_ex(const char* source, int from_code, char* destination, int to_code);

/* When the native charset is EUC-JP or Shift-JIS, EUC-JP -> Shift-JIS (mbnativeeuctosjis) or
 * Shift-JIS -> EUC-JP (mbnativesjistoeuc, destination 2 x strlen(source) + 1 bytes); otherwise a
 * copy. Returns destination; null when either is null. */
char* mbnativeeuctosjis(const char* source, char* destination);
char* mbnativesjistoeuc(const char* source, char* destination);

/* Converts source from the native charset to code when the native charset is multibyte, else
 * copies it. destination (which may be source itself) holds the conversion's longest result.
 * 0 when either is null or memory runs out, else 1. */
unsigned char mbnativeto(char* destination, const char* source, int code);

/* Replaces full-width digits and punctuation of the native charset (codes 4, 5, 7, 9, 10, 12) by
 * their ASCII characters (Shift-JIS 0x8252 0x8146 -> "3:"); every other character is copied
 * whole. Other native charsets: a copy. destination holds strlen(source) + 1 bytes and may be
 * source itself. Returns 0. */
int mbfullwidthtoascii(const char* source, char* destination);

/* Sum of the unsigned bytes of text in EUC-JP form: in multibyte mode the text is first converted
 * from the ANSI code page's charset to EUC-JP. 0 for null or empty, -1 when memory runs out. */
int mbeucbytesum(const char* text);

/* Shift-JIS pair (*first, *second) to the JIS X 0208 row/cell pair, in place, and back. Return
 * the resulting pair packed as first << 8 | second (0 for a null pointer). */
int sjispairtojis(int* first, int* second);
int jispairtosjis(int* first, int* second);

/* Full-width form of the half-width katakana byte *first (0xA1-0xDF): *first and *second receive
 * its Shift-JIS pair, returned packed as first << 8 | second. *cursor points at the text after the
 * katakana; when it starts with the voiced mark 0xDE (code 4: 0x8E 0xDE) and the katakana has a
 * voiced form, or with the semi-voiced mark 0xDF and the katakana is 0xCA-0xCE, that form is given
 * and *cursor moves past the mark. A null cursor looks for no mark. Another byte in *first: 0,
 * nothing changed. */
int halfkanatofull(const char** cursor, int* first, int* second, int code);

/* Byte length of a Shift-JIS text once converted to EUC-JP, and of an EUC-JP text once converted
 * to Shift-JIS (exactly what sjistoeuc / euctosjis write). Null: 0. */
int sjistoeuclen(const char* text);
int euctosjislen(const char* text);

/* Length of the character at text: 0 for null or NUL. euccharlen: 2 for 0x8E and 0xA1-0xFE, 3
 * for 0x8F, -1 for other bytes from 0x80, else 1. sjischarlen: 2 for 0x81-0x9F and 0xE0-0xEF, 1
 * for 0xA1-0xDF, -1 for other bytes from 0x80, else 1. */
int euccharlen(const char* text);
int sjischarlen(const char* text);

/* String conversions (source, destination) -> destination, sized as above; null destination:
 * null. Into ISO-2022-JP a double-byte run starts with ESC "$" "B" and ends with ESC "(" "J"
 * (also at the end of the text); half-width katakana become full-width. From ISO-2022-JP, an
 * ESC "$" sequence or ESC "K" starts a double-byte run, any other escape or a line end ends it. */
char* sjistoeuc(const char* source, char* destination);
char* euctosjis(const char* source, char* destination);
char* sjistojis(const char* source, char* destination);
char* jistosjis(const char* source, char* destination);
char* jistoeuc(const char* source, char* destination);
char* euctojis(const char* source, char* destination);
char* big5toeuctw(const char* source, char* destination);
char* euctwtobig5(const char* source, char* destination);

/* Guesses the Japanese encoding of an open file from its current position: 3 (ISO-2022-JP),
 * 4 (EUC-JP), 5 (Shift-JIS), 6 (Shift-JIS or EUC-JP, undecided) or 0 (nothing telling). Reads
 * until it decides or the file ends. Null file, or a stream of another C run time: 0. */
int detectjapanesecode(FILE* file);

/* Reads one line of at most size - 1 bytes, converts it from code to the native charset and
 * stores at most size - 1 bytes of the result, never cutting a character, terminated. In
 * single-byte mode or for code 0 it is fgets. Returns buffer; null at end of file, when memory
 * runs out, or for a null buffer or file, a stream of another C run time, or size < 1. A size of 1
 * leaves no room for a byte of a line: buffer is emptied, nothing is read and the result is null,
 * so a read loop ends. */
char* mbfgets_ex(char* buffer, int size, FILE* file, int code);

/* Writes text converted from the native charset to code (in single-byte mode or for code 0
 * unchanged). Returns fputs' result (EOF on a write error); 0 for a null text; -1 when memory
 * runs out or file is null or a stream of another C run time. */
int mbfputs_ex(const char* text, FILE* file, int code);

/* Reads up to length bytes of whole native characters into buffer, which holds length + 1 bytes.
 * In multibyte mode the bytes are terminated, and a character that the full block would cut is
 * left in the file for the next read (the file is positioned back to its start). Returns the
 * bytes stored; 0 at end of file or for a null buffer or file, a stream of another C run time,
 * or length < 1. */
int mbfread(char* buffer, int length, FILE* file);

/* Converts the file source_path from source_code into the native charset, writing target_path:
 * appended when the low byte of append is non-zero, else replaced. Only the pairs that
 * mbfileconvertible allows (source code -> native code) are done; bytes are converted as they
 * stand (no line-end translation, NUL bytes kept), in blocks of whole characters, and an
 * ISO-2022-JP run continues across blocks. 1 on success; 0 when the pair is not convertible (no
 * file is touched), a file cannot be opened, memory runs out, or reading or writing fails. */
UTL_EXPORT unsigned char mbconvertfile2native_ex(const char* source_path, const char* target_path,
                                                 int append, int source_code);

/* ==== end of character-set conversion ========================================================= */

/* ==== mail header encoding and transfer decoding ============================================== */

/* Encodes a header text (a subject, a name) as MIME encoded words in target_code, converting it
 * from source_code first. Target 3 (ISO-2022-JP): the text is converted in chunks of at most 20
 * bytes of whole source characters; the header's leading single-byte text stays plain, and from
 * its first double-byte character on everything goes into base64 words ("=?iso-2022-jp?B?...?="),
 * a new word starting at each escape sequence and repeating the sequence in force. Any other
 * target: quoted-printable words ("=?name?Q?...?=") of 50 to 52 characters that never split a
 * character. Words are separated by the fold "\n \t"; a fold stands only between two words, never
 * in plain text or at the end. No word is longer than 75 characters. output must hold
 * 40 x strlen(text) + 128 bytes. Returns output; null for a null output or when memory runs out
 * (output is then empty). A null text encodes as empty. */
char* mbmimeencodeheader(char* output, const char* text, int target_code, int source_code);

/* Reads a line of a mail body. transfer_type 3 (quoted-printable): reads lines until the last
 * line of a soft-broken line, decodes them ("=XX" in either case gives the byte, "=" at a line
 * end joins the next line, a stray "=" stays), appends a line feed; type 4: reads nothing and
 * returns destination unchanged; any other type: reads one line as it is. The text is converted
 * from source_code to target_code and at most size - 1 bytes of it, never cutting a character,
 * are stored in destination, terminated. Lines are read size - 1 bytes at a time. Returns
 * destination; null at end of file (type 3: also when the file ends inside a soft-broken line),
 * when memory runs out, or for a null destination, or (types other than 4) a null file, a stream
 * of another C run time, or size < 2. */
char* mbmimereadline(char* destination, int size, FILE* file, int source_code, int transfer_type,
                     int target_code);

/* ==== end of mail headers ===================================================================== */

/* ==== compression (1-8) ======================================================================= */

/* The packed stream: 0x1F 0x8C 0x02 0x00, the uncompressed length (unsigned 32-bit little-endian),
 * raw deflate data (window 2^15, memory level 8, default strategy), then the CRC-32 of the
 * uncompressed data (little-endian). Levels 1-9 are used as given; any other level means 6.
 * A descriptor of 0 means "none". Blocks handed out come from malloc: free them with utlfree.
 * On Windows a descriptor may be in text or binary mode: it is read and written in binary mode for
 * the call and given back its mode; a descriptor that is not open in the library's C run time
 * gives 3009 (UTL_COMPRESS_DESCRIPTOR_ERROR) before anything is read or written.
 * Every function returns one of these codes: */
/* success; also decompression of data that is not packed */
#define UTL_COMPRESS_OK 0
/* inflated cleanly, but not to the announced length */
#define UTL_COMPRESS_LENGTH_MISMATCH 3005
/* deflate data, its end or its CRC-32 trailer is invalid */
#define UTL_COMPRESS_DATA_ERROR 3006
/* memory was not available */
#define UTL_COMPRESS_NO_MEMORY 3007
/* no input, or no output descriptor and no out pointers */
#define UTL_COMPRESS_MISSING_ARGUMENT 3008
/* positioning, size query or reading a descriptor failed, or the input file ended before its
 * queried size */
#define UTL_COMPRESS_DESCRIPTOR_ERROR 3009
/* the output could not be completed: the deflater did not finish within its bound, a write to the
 * output descriptor failed, or the data is longer than the 32-bit header holds */
#define UTL_COMPRESS_INCOMPLETE 3010
/* On any failure the out pointers are left untouched. */

/* Packs everything from input_fd's current position to its end into output_fd, written from the
 * start of output_fd (the file is not truncated). */
int compressfiletofile(int level, int input_fd, int output_fd);

/* Unpacks the whole of input_fd (read from its start) into output_fd at its current position.
 * Input that is not a packed stream writes nothing and gives 0. */
int uncompressfiletofile(int input_fd, int output_fd);

/* Packs input_length bytes into a new block: *out_block receives it, *out_length its size
 * (input_length + 12 at worst, plus a little for incompressible data). */
int compressbuffer(int level, const void* input, uint32_t input_length, void** out_block,
                   uint32_t* out_length);

/* Unpacks a packed stream into a new block of the announced length plus one NUL byte (so an
 * unpacked text is terminated); *out_length is the announced length. Input shorter than 8 bytes
 * or not starting 0x1F 0x8C is not packed: *out_block = NULL, *out_length = 0, result 0. */
int uncompressbuffer(const void* input, uint32_t input_length, void** out_block,
                     uint32_t* out_length);

/* compressbuffer with the input read from input_fd's current position to its end. */
int compressfiletobuffer(int level, int input_fd, void** out_block, uint32_t* out_length);

/* uncompressbuffer with the whole of input_fd (read from its start) as input. */
int uncompressfiletobuffer(int input_fd, void** out_block, uint32_t* out_length);

/* compressfiletofile with the input taken from memory. */
int compressbuffertofile(int level, const void* input, uint32_t input_length, int output_fd);

/* uncompressfiletofile with the input taken from memory. */
int uncompressbuffertofile(const void* input, uint32_t input_length, int output_fd);

/* ==== end of compression ====================================================================== */

/* ==== registry (101-106) ====================================================================== */

/* A file-backed registry of the local machine (see docs/qzutl60-registry.md for its folder, set
 * by QZ_REGISTRY_DIR). The server key is "Software\Mendara\QZServer", or that path, a backslash
 * and sub_key when sub_key is non-empty; a product key is
 * "SOFTWARE\Mendara\<product>\CurrentVersion". Key and value names compare case-insensitively, as
 * the platform's registry does. Each function returns 1 for success and 0 for failure; nothing is
 * ever half-written (a change replaces the key's value file atomically). */

/* Reads the string value value_name of the server key into destination, which must hold 512
 * bytes. destination is emptied first and stays empty unless the value exists, is a string
 * (REG_SZ) and fits into 512 bytes with its terminator. */
int regreadstring(const char* sub_key, const char* value_name, char* destination);

/* Reads the multi-string value (REG_MULTI_SZ: strings, each NUL-terminated, and a final NUL) of
 * the server key into buffer, which holds *length bytes. When *length is 0 or smaller than the
 * value's size, stores the size in *length and fails; call again with that length. Fails for a
 * value of another type. */
int regreadmultistring(const char* sub_key, const char* value_name, char* buffer, uint32_t* length);

/* Writes text as a string value of the existing server key (the key is not created). */
int regwritestring(const char* sub_key, const char* value_name, const char* text);

/* Creates the server key, or the key below it, with every key on the way; opening an existing key
 * succeeds. */
int regcreatekey(const char* sub_key);

/* Reads the value value_name, of any type, of a product's CurrentVersion key into buffer, which
 * holds buffer_size bytes; the data is copied as stored (a string with its terminator). Every
 * failure other than "not found" is also reported through the report function (below) with the
 * caption "Error" and, for access denied, "Error: unable to open key: access denied." (or
 * "value"), otherwise "Error: Unable to open key <path>, RegOpenKey = <error>, Line = 369" (414
 * for reading the value, 456 for writing it). Errors are the platform's numbers: 2 not found,
 * 5 access denied, 8 no memory, 161 bad key name, 206 key path longer than 255 characters,
 * 234 value larger than the buffer, 1015 value file unreadable, 1016 other input/output error. */
int regreadproductvalue(const char* product, const char* value_name, char* buffer,
                        uint32_t buffer_size);

/* Creates or opens a product's CurrentVersion key and writes text as a string value; failures are
 * reported as for regreadproductvalue. */
int regwriteproductvalue(const char* product, const char* value_name, const char* text);

/* ==== end of registry ========================================================================= */

/* ==== pointer array (251-285) ================================================================= */

/* A growable array of pointer-sized items with a cursor; at most 32767 items. The library never
 * interprets an item, except that 0 is an empty slot for destroy, clear and the visits.
 * Codes (returned where an int or an item is returned): */
#define PTRARRAY_NONE (-1)         /* empty array, no such item, or the cursor at an end */
#define PTRARRAY_MISSING (-2)      /* the array argument is null */
#define PTRARRAY_NO_MEMORY (-3)    /* memory shortage, or more than 32767 items would be needed */
#define PTRARRAY_PRESENT (-4)      /* the item is already present */
#define PTRARRAY_OUT_OF_RANGE (-5) /* the index is outside the items */
/* Functions returning an item return the item itself on success, so callers of those must not keep
 * items equal to the codes they test for. */

typedef struct UtlPtrArray UtlPtrArray;
/* Negative, zero or positive like strcmp; the third argument is the caller's user value. */
typedef int (*ptrarraycomparison)(intptr_t a, intptr_t b, intptr_t user);
typedef int (*ptrarrayvisitor)(intptr_t item, intptr_t user);
typedef intptr_t (*ptrarrayconverter)(intptr_t item, intptr_t user);

/* A new empty array with capacity slots (0 means 10); null when memory runs out or the capacity
 * is negative or above 32767. Growth: a full array gains capacity / 5 + 5 slots on append;
 * setting an index at or beyond the capacity grows to index + g, g = capacity / 5 in 10..100. */
UtlPtrArray* ptrarraycreate(int capacity);
/* Visits every non-zero item from last to first (when visitor is given); a negative visitor result
 * stops, is returned, and leaves the array intact. Otherwise frees the array: 0. */
int ptrarraydestroy(UtlPtrArray* array, ptrarrayvisitor visitor, intptr_t user);
int ptrarraycount(const UtlPtrArray* array);    /* items in use, or -2 */
int ptrarraycapacity(const UtlPtrArray* array); /* slots, or -2 */
int ptrarraycursor(const UtlPtrArray* array);   /* current index (-1 when none), or -2 */
/* Appends (growing when full) and makes the item current: 0, -2 or -3. */
int ptrarrayappend(UtlPtrArray* array, intptr_t item);
int ptrarraypush(UtlPtrArray* array, intptr_t item); /* the same as ptrarrayappend */
/* Stores the item at index (growing as needed, count becomes index + 1 when larger) and makes it
 * current: 0, -2, -3, or -5 for a negative index. */
int ptrarraysetat(UtlPtrArray* array, int index, intptr_t item);
/* -4 when an equal item is present (see ptrarrayabsent), else as ptrarrayappend. */
int ptrarrayappendunique(UtlPtrArray* array, intptr_t item, ptrarraycomparison comparison,
                         intptr_t user);
/* Inserts before the first item for which comparison(item, that item, user) is negative (without a
 * comparison: which is larger as a signed integer); appends when there is none. */
int ptrarrayinsertsorted(UtlPtrArray* array, intptr_t item, ptrarraycomparison comparison,
                         intptr_t user);
/* Inserts at index, shifting the items from index on up; an index at or beyond the count behaves
 * as ptrarraysetat. 0, -2, -3, -5 for a negative index. */
int ptrarrayinsertat(UtlPtrArray* array, int index, intptr_t item);
/* Removes the item at index and returns it; the cursor becomes index - 1. -2, -5. */
intptr_t ptrarrayremoveat(UtlPtrArray* array, int index);
/* Removes the first item for which comparison(item, key, user) is 0 (without a comparison: that
 * equals key) and returns it; -1 when none, -2. */
intptr_t ptrarrayremove(UtlPtrArray* array, intptr_t key, ptrarraycomparison comparison,
                        intptr_t user);
/* Index of the first item for which comparison(item, key, user) is 0 (or that equals key), which
 * becomes current; -1 when none, -2. */
int ptrarrayfind(UtlPtrArray* array, intptr_t key, ptrarraycomparison comparison, intptr_t user);
/* 1 when no item matches (comparison(key, item, user) is 0, or equality), 0 when one does or the
 * array is missing. */
int ptrarrayabsent(const UtlPtrArray* array, intptr_t key, ptrarraycomparison comparison,
                   intptr_t user);
/* The current item; 0 for an empty array, -1 when the cursor is on no item, -2. */
intptr_t ptrarraycurrent(const UtlPtrArray* array);
intptr_t ptrarraygetat(UtlPtrArray* array, int index); /* makes index current; item, -2 or -5 */
int ptrarrayseek(UtlPtrArray* array, int index);       /* makes index current: 0, -2 or -5 */
intptr_t ptrarrayfirst(UtlPtrArray* array); /* first item, made current; 0 when empty, -2 */
intptr_t ptrarraylast(UtlPtrArray* array);  /* last item, made current; 0 when empty, -2 */
intptr_t ptrarraynext(UtlPtrArray* array);  /* moves forward: the item, -1 at the end, -2 */
intptr_t ptrarrayprev(UtlPtrArray* array);  /* moves back: the item, -1 at the start, -2 */
/* Replaces the current item: 0; -1 for an empty array or no current item; -2. */
int ptrarraysetcurrent(UtlPtrArray* array, intptr_t item);
/* Replaces an existing item and makes it current: 0, -2, -5. */
int ptrarrayreplaceat(UtlPtrArray* array, int index, intptr_t item);
/* Replace the first or last item and make it current; an empty array gets count 1 first: 0, -2. */
int ptrarraysetfirst(UtlPtrArray* array, intptr_t item);
int ptrarraysetlast(UtlPtrArray* array, intptr_t item);
/* Move the cursor forward or back and replace that item: 0, -1 at the end or start, -2. */
int ptrarraysetnext(UtlPtrArray* array, intptr_t item);
int ptrarraysetprev(UtlPtrArray* array, intptr_t item);
/* Visits like ptrarraydestroy, then empties the array (all slots 0); the capacity stays. */
int ptrarrayclear(UtlPtrArray* array, ptrarrayvisitor visitor, intptr_t user);
/* A new array with the same cursor, count and capacity; its items are converter(item, user) for
 * the items in use, or a copy of all slots without a converter. Null when missing or no memory. */
UtlPtrArray* ptrarraycopy(const UtlPtrArray* array, ptrarrayconverter converter, intptr_t user);
/* Calls visitor for every non-zero item from first to last; the first non-zero result stops and is
 * returned; 0 otherwise, -2. */
int ptrarrayforeach(const UtlPtrArray* array, ptrarrayvisitor visitor, intptr_t user);
/* Removes and returns the last item; the cursor becomes the new last index. -1 when empty, -2. */
intptr_t ptrarraypop(UtlPtrArray* array);
/* Sorts the items in use by comparison(a, b, user): 0, -2, or -1 without a comparison. Safe to run
 * on several arrays at once. */
int ptrarraysort(UtlPtrArray* array, ptrarraycomparison comparison, intptr_t user);
/* Swaps two items: 1, or 0 when either index is outside the items or the array is missing. */
int ptrarrayswap(UtlPtrArray* array, int first, int second);
/* Frees a block the library handed out (compression results, xmlsetencoding, formatlocalenumber,
 * the pairs of pairlistfromtext and the new strings of the string operations); null is allowed.
 * Returns 0. */
int utlfree(void* block);

/* ==== end of pointer array ==================================================================== */

/* ==== locale formats (51, 501) ================================================================ */

/* The locale format table is built from the locale of the environment (LC_ALL, LC_TIME, LANG) when
 * the library is loaded, and is read-only afterwards. Item numbers: */
#define LOCALE_DATETIME_FORMAT 1         /* "<date format> <time format>" */
#define LOCALE_DATE_FORMAT 2             /* strftime pattern, e.g. "%m/%d/%Y" */
#define LOCALE_TIME_FORMAT 3             /* strftime pattern, e.g. "%I:%M:%S %p" */
#define LOCALE_DAY_NAME 6                /* 6-12: Monday ... Sunday */
#define LOCALE_ABBREVIATED_DAY_NAME 13   /* 13-19: Monday ... Sunday */
#define LOCALE_MONTH_NAME 20             /* 20-31: January ... December */
#define LOCALE_ABBREVIATED_MONTH_NAME 32 /* 32-43: January ... December */
#define LOCALE_MORNING_DESIGNATOR 53
#define LOCALE_AFTERNOON_DESIGNATOR 54

/* The table's entry for item, in the locale's own character set; "" for any other number or when
 * the table cannot be built. The string stays valid while the library is loaded. */
const char* localeformatstring(int item);

/* Reformats a number text with the process's current numeric locale (localeconv): everything
 * before the first digit or "." is a prefix, the number runs over digits, "." and ",", the rest is
 * a suffix; both are dropped. "-" in prefix or suffix, or "(" ... ")" around, makes it negative.
 * Result: "-" when negative, the integer digits grouped with the thousands separator, "0" when
 * there are none, then the decimal point and the fraction. A new block (free with utlfree), or
 * null for a text without a number, a second ".", a fraction with a non-digit, or no memory. */
char* formatlocalenumber(const char* text);

/* ==== end of locale formats =================================================================== */

/* ==== XML and text helpers (301-305) ========================================================== */

/* A pair of a short name (at most 3 characters) and a number. */
typedef struct UtlPair {
    char name[4];
    int32_t number;
} UtlPair;

typedef struct UtlPairList {
    uint32_t count;
    UtlPair* pairs; /* count pairs; from pairlistfromtext, freed with utlfree */
} UtlPairList;

#define PAIRLIST_BUFFER_TOO_SMALL (-3) /* pairlisttotext: the text does not fit */
#define PAIRLIST_NO_MEMORY 300
#define PAIRLIST_NO_SEPARATOR 402  /* the text holds no backslash */
#define PAIRLIST_NAME_TOO_LONG 403 /* a name is longer than 3 characters */
#define PAIRLIST_TRUNCATED 404     /* the text ends before the pairs its count announces */
#define PAIRLIST_BAD_NUMBER 405    /* the count or a number is not a decimal 32-bit integer */

/* *out = a new copy of xml (free with utlfree) in which the encoding of the XML declaration names
 * the charset code (its IANA-style name from the alias table, iso-8859 names turned into the
 * matching windows code page names; empty when the code has none), and the spaces right after
 * "?>" are gone. The declaration ("?xml version=", "encoding=" with a double-quoted value, "?>")
 * must lie within the first 80 bytes; otherwise, and for a null xml, *out stays null. */
void xmlsetencoding(const char* xml, int charset, char** out);

/* Clears all buffer_size bytes of buffer, then writes the pair text ("<count>\" then "<name>\
 * <number>\" per pair) with its terminator from *position on, and advances *position to the
 * terminator. 0; 0 without writing for a null list; -3 when it does not fit (the buffer stays
 * cleared); 403 for a name field holding no terminator. */
int pairlisttotext(const UtlPairList* list, uint32_t* position, uint32_t buffer_size, char* buffer);

/* Parses a pair text into *list (count, and a new array of the pairs). 0, 300, 402, 403, 404 or
 * 405; on any failure *list is count 0 and no pairs. */
int pairlistfromtext(const char* text, UtlPairList* list);

/* Copies text into destination (which needs strlen(text) + 1 bytes) without leading spaces and
 * tabs and without trailing tabs, line feeds, spaces and periods. Returns destination. */
char* trimcopy(char* destination, const char* text);

/* Removes trailing and leading spaces (only ' ') in place; null or empty text is left alone. */
void trimspaces(char* text);

/* ==== end of XML and text helpers ============================================================= */

#ifdef __cplusplus
}
#endif

#endif
