/* qzutl60: the runtime utility library of the platform's client runtime. Plain C interface.
 * Callers bind every function by its ordinal through utlprocbyordinal (see the table in
 * frame/ordinals.def); mbconvertfile2native_ex is also exported by name. Under each declaration:
 * its result codes and the buffer sizes it needs. No function throws or longjmps. */
#ifndef QZUTL60_H
#define QZUTL60_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UTL_EXPORT __attribute__((visibility("default")))

/* The address of the function exported under ordinal, or null for a number the library does not
 * export. Cast it to the function's own type before calling. */
UTL_EXPORT void* utlprocbyordinal(int ordinal);

/* ==== frame: process and thread wrappers (551-562) ============================================ */

/* ==== end of frame ============================================================================= */


/* ==== definition rewriting (151-152) =========================================================== */

/* ==== end of definition rewriting ============================================================== */


/* ==== character-set codes, names and native state ============================================== */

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

/* ==== end of character-set codes =============================================================== */


/* ==== character-aware string operations ======================================================== */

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

/* ==== end of character-aware string operations ================================================= */


/* ==== character-set conversion and file conversion ============================================= */

/* ==== end of character-set conversion ========================================================== */


/* ==== mail header encoding and transfer decoding =============================================== */

/* ==== end of mail headers ====================================================================== */


/* ==== compression (1-8) ======================================================================== */

/* ==== end of compression ======================================================================= */


/* ==== registry (101-106) ======================================================================= */

/* ==== end of registry ========================================================================== */


/* ==== pointer array (251-285) ================================================================== */

/* ==== end of pointer array ===================================================================== */


/* ==== locale formats (51, 501) ================================================================= */

/* ==== end of locale formats ==================================================================== */


/* ==== XML and text helpers (301-305) =========================================================== */

/* ==== end of XML and text helpers ============================================================== */

#ifdef __cplusplus
}
#endif

#endif
