/* Charset codes and the native character-set state as the library's families use them inside the
 * library (not exported). Safe to include from C and C++. */
#ifndef QZUTL60_CHARSET_INTERNAL_H
#define QZUTL60_CHARSET_INTERNAL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The charset codes callers pass and receive. */
enum {
    UTL_CS_WESTERN = 0, /* windows-1252 */
    UTL_CS_ISO8859_1 = 1,
    UTL_CS_ISO8859_15 = 2,
    UTL_CS_JIS = 3, /* ISO-2022-JP */
    UTL_CS_EUCJP = 4,
    UTL_CS_SJIS = 5,
    UTL_CS_UNNAMED = 6,
    UTL_CS_GB2312 = 7,
    UTL_CS_EUCCN = 8,
    UTL_CS_BIG5 = 9,
    UTL_CS_EUCTW = 10,
    UTL_CS_KOREAN_UNIFIED = 11, /* code page 949 */
    UTL_CS_KOREAN_JOHAB = 12,
    UTL_CS_EUCKR = 13,
    UTL_CS_ISO8859_2 = 14, /* ... ISO-8859-10 = 22 */
    UTL_CS_ISO8859_10 = 22,
    UTL_CS_CP1250 = 23,
    UTL_CS_CP1251 = 24,
    UTL_CS_CP1253 = 25, /* ... windows-1258 = 30 */
    UTL_CS_CP1258 = 30,
    UTL_CS_CP874 = 40,
    UTL_CS_ISO2022CN = 41,
    UTL_CS_ISO2022KR = 42,
    UTL_CS_UTF16 = 64,
    UTL_CS_UTF8 = 65
};

/* Native state. Each reader runs the detection first when nothing has set the state yet, so these
 * are what every family calls instead of reading variables. */
int utl_native_code(void);
int utl_native_multibyte(void); /* 1 for codes 3, 4, 5 and 7-13 */
int utl_native_japanese(void);  /* 1 for codes 3, 4, 5 */

/* Case folding of names the library matches itself (protocol and code-set names, server names,
 * registry names): only A-Z and a-z fold, whatever the caller's locale says (a Turkish locale
 * folds "I" to a dotless i). utl_mbstrnicmp_ascii walks like mbstrnicmp, character-aware in the
 * native charset, with the same results apart from the folding. */
int utl_ascii_lower(int byte);
int utl_ascii_stricmp(const char* a, const char* b);
int utl_ascii_strnicmp(const char* a, const char* b, size_t n);
int utl_mbstrnicmp_ascii(const char* a, const char* b, int n);

/* Classification of any code, by the same table the native state uses. */
int utl_code_multibyte(int code);
int utl_code_japanese(int code);

/* The platform's ANSI code page and user default language; on Windows the system's own, elsewhere
 * what the process's POSIX locale (LC_ALL, else LC_CTYPE, else LANG) stands for on the platform
 * these functions were defined on: its ANSI code page number (932, 936, 949, 950, 1250-1258,
 * 65001 for UTF-8, 20932 for EUC-JP, ...; 1252 when no locale is set) and its user default
 * language identifier (primary language in the low 10 bits, sub-language above). */
int utl_ansi_code_page(void);
int utl_user_language_id(void);

#ifdef __cplusplus
}
#endif

#endif
