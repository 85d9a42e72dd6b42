/* Charset codes, their name tables and the process-wide native character-set state. */
#include <ctype.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "charset_internal.h"
#include "qzutl60.h"

/* ---- native state ------------------------------------------------------------------------------
 * A handful of process-wide values written without a lock: detection always yields the same code
 * for the same locale, so concurrent first use stores the same values. Atomics keep the unlocked
 * reads and writes well defined. */
static atomic_int g_native_code = 0;
/* The readers below run detection before they load any of these values, so this starting value is
   replaced before it is ever read. */
static atomic_int g_native_multibyte = 1;
static atomic_int g_native_japanese = 0;
/* Stored last, with release, by mbsetnativecharset; the acquire load in ensure_native_detected
   then also sees the code and the two flags stored before it. */
static atomic_int g_native_detected = 0;

/* Code 6 (unnamed) is left out, so utl_code_multibyte(6) is 0 while 5 and 7 give 1. */
int utl_code_multibyte(int code) {
    return code == 3 || code == 4 || code == 5 || (code >= 7 && code <= 13);
}

int utl_code_japanese(int code) {
    return code >= 3 && code <= 5;
}

/* Two threads may both find the flag clear and both detect; each stores the same values, so the
   race is harmless. */
static void ensure_native_detected(void) {
    if (!atomic_load_explicit(&g_native_detected, memory_order_acquire)) mbdetectnativecharset();
}

int utl_native_code(void) {
    ensure_native_detected();
    return atomic_load_explicit(&g_native_code, memory_order_relaxed);
}

int utl_native_multibyte(void) {
    ensure_native_detected();
    return atomic_load_explicit(&g_native_multibyte, memory_order_relaxed);
}

int utl_native_japanese(void) {
    ensure_native_detected();
    return atomic_load_explicit(&g_native_japanese, memory_order_relaxed);
}

/* Returns the code it replaces, so a caller can put it back. The flag is stored last so that a
   reader who sees it set also sees the matching code and flags. */
int mbsetnativecharset(int code) {
    int previous = atomic_exchange_explicit(&g_native_code, code, memory_order_relaxed);
    atomic_store_explicit(&g_native_multibyte, utl_code_multibyte(code), memory_order_relaxed);
    atomic_store_explicit(&g_native_japanese, utl_code_japanese(code), memory_order_relaxed);
    atomic_store_explicit(&g_native_detected, 1, memory_order_release);
    return previous;
}

unsigned char mbnativeisjapanese(void) {
    return (unsigned char)utl_native_japanese();
}

unsigned char mbnativeismultibyte(void) {
    return (unsigned char)utl_native_multibyte();
}

/* The language id holds the primary language in its low 10 bits and the sub-language above.
   Chinese sub-languages 1 (Taiwan) and 3 (Hong Kong) give 9 (BIG5), other Chinese ones 7 (GB2312);
   Japanese 0x11 gives 5 (SJIS), Korean 0x12 gives 11; any other language gives 0 (Western). */
int mbdetectnativecharset(void) {
    int language = utl_user_language_id();
    int primary = language & 0x3FF, sub_language = language >> 10;
    int code = 0;
    if (primary == 0x04)
        code = (sub_language == 1 || sub_language == 3) ? 9 : 7;
    else if (primary == 0x11)
        code = 5;
    else if (primary == 0x12)
        code = 11;
    return mbsetnativecharset(code);
}

/* ---- platform short names ---------------------------------------------------------------------
 */

typedef struct NameRule {
    const char* substring;
    int code;
} NameRule;

/* Ordered: "SJIS" must win over "JIS", "EUC_TW" over "EUC". */
static const NameRule kShortNameRules[] = {
    {"WESTERN", 0},  {"EUC_H", 10},  {"EUC_TW", 10},      {"EUC_C", 8},        {"EUC_ZH", 8},
    {"EUC_K", 13},   {"EUC_J", 4},   {"EUC", 4},          {"SJIS", 5},         {"JIS", 3},
    {"GB", 7},       {"BIG5", 9},    {"KSC_5601_87", 11}, {"KSC_5601_92", 12}, {"1250", 23},
    {"1251", 24},    {"1253", 25},   {"1254", 26},        {"1255", 27},        {"1256", 28},
    {"1257", 29},    {"1258", 30},   {"8859_2", 14},      {"8859_3", 15},      {"8859_4", 16},
    {"8859_5", 17},  {"8859_6", 18}, {"8859_7", 19},      {"8859_8", 20},      {"8859_9", 21},
    {"8859_10", 22},
};

/* A case-sensitive substring search where the first rule that appears anywhere in the name wins;
   "X_EUC_TW" gives 10 because "EUC_TW" is tested before "EUC". A null, empty or unmatched name
   gives 0. */
int mbcharsetfromname(const char* name) {
    if (!name || !*name) return 0;
    for (size_t i = 0; i < sizeof kShortNameRules / sizeof kShortNameRules[0]; ++i)
        if (strstr(name, kShortNameRules[i].substring)) return kShortNameRules[i].code;
    return 0;
}

typedef struct CodePageName {
    int code_page;
    int code;
    const char* short_name;
} CodePageName;

static const CodePageName kCodePages[] = {
    {932, 5, "SJIS"},   {936, 7, "GB2312"}, {949, 11, "KSC_5601_87"}, {950, 9, "BIG5"},
    {1250, 23, "1250"}, {1251, 24, "1251"}, {1252, 0, "WESTERN"},     {1253, 25, "1253"},
    {1254, 26, "1254"}, {1255, 27, "1255"}, {1256, 28, "1256"},       {1257, 29, "1257"},
    {1258, 30, "1258"},
};

/* Linear search; pages not listed, such as 65001 or 20932, give NULL, which callers turn into code
   0 or an empty name. */
static const CodePageName* code_page_entry(int code_page) {
    for (size_t i = 0; i < sizeof kCodePages / sizeof kCodePages[0]; ++i)
        if (kCodePages[i].code_page == code_page) return &kCodePages[i];
    return NULL;
}

int mbcharsetfromacp(void) {
    const CodePageName* entry = code_page_entry(utl_ansi_code_page());
    return entry ? entry->code : 0;
}

/* The buffer must hold 12 bytes, the longest short name "KSC_5601_87" plus its terminator; an
   unlisted code page writes an empty string. The first argument is ignored. */
char* mbacpcharsetname(void* reserved, char* buffer) {
    (void)reserved;
    if (!buffer) return NULL;
    const CodePageName* entry = code_page_entry(utl_ansi_code_page());
    strcpy(buffer, entry ? entry->short_name : ""); /* at most 11 characters */
    return buffer;
}

/* ---- MIME names -------------------------------------------------------------------------------
 */

static const NameRule kMimeNamesIn[] = {
    {"us-ascii", 0},        {"iso-2022-jp", 3},     {"iso-2022-cn", 7},  {"iso-2022-cn-gb", 7},
    {"iso-2022-cn-ext", 7}, {"iso-2022-cn-bg5", 9}, {"iso-2022-kr", 12}, {"cp-1250", 23},
    {"cp-1251", 24},        {"cp-1253", 25},        {"cp-1254", 26},     {"cp-1255", 27},
    {"cp-1256", 28},        {"cp-1257", 29},        {"cp-1258", 30},     {"iso-8859-2", 14},
    {"iso-8859-3", 15},     {"iso-8859-4", 16},     {"iso-8859-5", 17},  {"iso-8859-6", 18},
    {"iso-8859-7", 19},     {"iso-8859-8", 20},     {"iso-8859-9", 21},  {"iso-8859-10", 22},
};

/* The whole name must match, ignoring case of A-Z only; "ISO-2022-KR" gives 12. Unlisted names,
   like "us-ascii" itself, give 0. */
int mbcharsetfrommimename(const char* name) {
    if (!name || !*name) return 0;
    for (size_t i = 0; i < sizeof kMimeNamesIn / sizeof kMimeNamesIn[0]; ++i)
        if (utl_ascii_stricmp(name, kMimeNamesIn[i].substring) == 0) return kMimeNamesIn[i].code;
    return 0;
}

static const NameRule kMimeNamesOut[] = {
    {"iso-2022-jp", 3},  {"iso-2022-cn", 7},  {"iso-2022-cn", 9}, {"iso-2022-kr", 11},
    {"iso-2022-kr", 12}, {"iso-8859-2", 14},  {"iso-8859-3", 15}, {"iso-8859-4", 16},
    {"iso-8859-5", 17},  {"iso-8859-6", 18},  {"iso-8859-7", 19}, {"iso-8859-8", 20},
    {"iso-8859-9", 21},  {"iso-8859-10", 22}, {"cp-1250", 23},    {"cp-1251", 24},
    {"cp-1253", 25},     {"cp-1254", 26},     {"cp-1255", 27},    {"cp-1256", 28},
    {"cp-1257", 29},     {"cp-1258", 30},
};

/* The first row with the code wins, so 7 and 9 both give "iso-2022-cn" and 11 and 12
   "iso-2022-kr"; codes with no row, such as 0 or 5, give "iso-8859-1". */
const char* mbmimenamefromcharset(int code) {
    for (size_t i = 0; i < sizeof kMimeNamesOut / sizeof kMimeNamesOut[0]; ++i)
        if (kMimeNamesOut[i].code == code) return kMimeNamesOut[i].substring;
    return "iso-8859-1";
}

/* ---- classification over codes ----------------------------------------------------------------
 */

int mbmailcharset(int code) {
    /* Codes 3 to 6 all map to 3 (ISO-2022-JP); 23 maps to 14 and 24 to 17; 7 to 22 and 25 to 30
       map to themselves; everything else, 0 included, gives 0. */
    if (code >= 3 && code <= 6) return 3;
    if (code >= 7 && code <= 22) return code;
    if (code == 23) return 14;
    if (code == 24) return 17;
    if (code >= 25 && code <= 30) return code;
    return 0;
}

/* Sets of codes whose text can stand for each other; each ends with -1. */
static const int kCompatibleSets[][4] = {
    {4, 5, -1, -1}, {7, 10, -1, -1}, {8, 9, -1, -1}, {11, 12, 13, -1}, {17, 24, -1, -1},
};

/* Stops at a -1 entry or after four entries, which is what bounds a set that fills all four slots
   without a terminator, such as {7, 8, 9, 10}. */
static int set_holds(const int* set, int code) {
    for (int i = 0; i < 4 && set[i] >= 0; ++i)
        if (set[i] == code) return 1;
    return 0;
}

/* Returns b when a and b lie in one compatible set, else a, and 0 whenever a is 0. Example: (4, 5)
   gives 5, (4, 7) gives 4. */
int mbcompatiblecharset(int a, int b) {
    if (a == 0) return 0;
    for (size_t i = 0; i < sizeof kCompatibleSets / sizeof kCompatibleSets[0]; ++i)
        if (set_holds(kCompatibleSets[i], a) && set_holds(kCompatibleSets[i], b)) return b;
    return a;
}

const char* mbtransferencoding(int code) {
    return code == 3 ? "7bit" : "8bit";
}

/* Families ignore compatibility; 3 and 5 share a family yet are not in one compatible set. */
static const int kFamilies[][4] = {{3, 4, 5, -1}, {7, 8, 9, 10}, {11, 12, 13, -1}};

unsigned char mbsamecharsetfamily(int a, int b) {
    for (size_t i = 0; i < sizeof kFamilies / sizeof kFamilies[0]; ++i)
        if (set_holds(kFamilies[i], a) && set_holds(kFamilies[i], b)) return 1;
    return 0;
}

static const int kConvertiblePairs[][2] = {{3, 5}, {3, 4}, {5, 4}, {4, 5}, {9, 10}, {10, 9}};

/* Pairs are ordered: 3 to 5 is convertible, 5 to 3 is not. */
unsigned char mbfileconvertible(int from_code, int to_code) {
    for (size_t i = 0; i < sizeof kConvertiblePairs / sizeof kConvertiblePairs[0]; ++i)
        if (kConvertiblePairs[i][0] == from_code && kConvertiblePairs[i][1] == to_code) return 1;
    return 0;
}

/* ---- the charset alias table ------------------------------------------------------------------
 */

typedef struct CharsetAlias {
    /* Fixed-size arrays, so each row's name occupies all 22 bytes and mbiananame can copy it in
       one piece. */
    char alias[10];
    char name[22];
    int code;
} CharsetAlias;

static const CharsetAlias kCharsetAliases[] = {
    {"LATIN-1", "iso-8859-1", 1},     {"ibm-819", "iso-8859-1", 1},
    {"ibm-912", "iso-8859-2", 14},    {"ibm-913", "iso-8859-3", 15},
    {"ibm-914", "iso-8859-4", 16},    {"ibm-915", "iso-8859-5", 17},
    {"ibm-916", "iso-8859-8", 20},    {"ibm-920", "iso-8859-9", 21},
    {"ibm-923", "iso-8859-15", 2},    {"ibm-943", "shift_jis", 5},
    {"ibm-949", "euc-kr", 11},        {"ibm-964", "euc-tw", 10},
    {"ibm-970", "euc-kr", 13},        {"ibm-1089", "iso-8859-6", 18},
    {"ibm-1162", "windows-874", 40},  {"ibm-1363", "cp949", 11},
    {"ibm-1370", "big5", 9},          {"ibm-1383", "euc-cn", 8},
    {"ibm-1386", "gb2312", 7},        {"ibm-4909", "iso-8859-7", 19},
    {"ibm-5346", "windows-1250", 23}, {"ibm-5347", "windows-1251", 24},
    {"ibm-5348", "windows-1252", 0},  {"ibm-5349", "windows-1253", 25},
    {"ibm-5350", "windows-1254", 26}, {"ibm-5351", "windows-1255", 27},
    {"ibm-5352", "windows-1256", 28}, {"ibm-5353", "windows-1257", 29},
    {"ibm-5354", "windows-1258", 30}, {"ibm-33722", "euc-jp", 4},
    {"ISO-2022", "iso-2022-jp", 3},   {"ISO-2022", "iso-2022-cn", 41},
    {"ISO-2022", "iso-2022-kr", 42},  {"UTF8", "utf-8", 65},
    {"UTF16", "utf-16", 64},          {"", "", 0}, /* an empty alias ends the table */
};

/* The buffer must hold 22 bytes, since the whole name array is copied. The first row with the code
   wins: 11 gives "euc-kr", not "cp949". An unlisted code leaves an empty string. */
void mbiananame(char* buffer, int code) {
    if (!buffer) return;
    buffer[0] = '\0';
    /* The loop ends at the empty alias, so the closing row is never matched and code 0 finds
       "windows-1252". */
    for (const CharsetAlias* row = kCharsetAliases; row->alias[0]; ++row) {
        if (row->code == code) {
            memcpy(buffer, row->name, sizeof row->name);
            return;
        }
    }
}

/* ---- ISO names to Windows names ---------------------------------------------------------------
 */

static const struct {
    const char* iso;
    const char* windows;
} kIsoToWindows[] = {
    {"iso-8859-1", "windows-1252"}, {"iso-8859-15", "windows-1252"}, {"iso-8859-2", "windows-1250"},
    {"iso-8859-4", "windows-1257"}, {"iso-8859-5", "windows-1251"},  {"iso-8859-6", "windows-1256"},
    {"iso-8859-7", "windows-1253"}, {"iso-8859-8", "windows-1255"},  {"iso-8859-9", "windows-1254"},
};

/* Only an exact match is rewritten, in place; the "8859" check skips the table for other names.
   The buffer needs room for 13 bytes, "windows-1252" plus its terminator. Unlisted names such as
   "iso-8859-3" stay as they are. */
void mbisotowindowsname(char* name) {
    if (!name || !strstr(name, "8859")) return;
    for (size_t i = 0; i < sizeof kIsoToWindows / sizeof kIsoToWindows[0]; ++i) {
        if (strcmp(name, kIsoToWindows[i].iso) == 0) {
            memcpy(name, kIsoToWindows[i].windows, 13);
            return;
        }
    }
}

/* ---- locale names -----------------------------------------------------------------------------
 */

/* First hit wins: "-13" must be tested before "-1". */
static const struct {
    const char* substring;
    const char* windows;
} kIsoCodesetRules[] = {
    {"-13", "cp1257"}, {"_13", "cp1257"}, {"-4", "cp1257"}, {"_4", "cp1257"},
    {"-2", "cp1250"},  {"_2", "cp1250"},  {"-5", "cp1251"}, {"_5", "cp1251"},
    {"-7", "cp1253"},  {"_7", "cp1253"},  {"-9", "cp1254"}, {"_9", "cp1254"},
    {"-15", "cp1252"}, {"_15", "cp1252"}, {"-1", "cp1252"}, {"_1", "cp1252"},
};

/* The codeset to add to a name that has none: what the ANSI code page calls itself. */
static const char* codeset_for_code_page(int code_page, char* scratch, size_t size) {
    if (code_page == 936) return "gb2312";
    if (code_page == 950) return "big5";
    snprintf(scratch, size, "cp%d", code_page);
    return scratch;
}

/* Rewrites a locale name so its codeset names a Windows code page; result may be the locale buffer
   itself and must have room for the longer name. Example: "de_DE.ISO-8859-15@euro" becomes
   "de_DE.cp1252@euro" and returns 6 + 5 + 1 = 12. A name without a dot gets a codeset added and
   returns 0. */
int mblocalecodeset(const char* locale, char* result) {
    if (!locale || !result) return -1;
    const char* dot = strchr(locale, '.');
    if (dot) {
        size_t prefix = (size_t)(dot - locale) + 1;
        const char* codeset = dot + 1;
        const char* at = strchr(codeset, '@');
        size_t codeset_length = at ? (size_t)(at - codeset) : strlen(codeset);
        const char* modifier = at ? at : "";
        const char* windows = NULL;
        /* Only the codeset itself is searched, never the modifier. */
        char* working = strndup(codeset, codeset_length);
        if (!working) return -1;
        /* Only codesets with "8859" are mapped; "iso88591" has no '-' or '_' after it, matches no
           rule and is kept as given, like any other codeset. */
        if (strstr(working, "8859")) {
            for (size_t i = 0; i < sizeof kIsoCodesetRules / sizeof kIsoCodesetRules[0]; ++i) {
                if (strstr(working, kIsoCodesetRules[i].substring)) {
                    windows = kIsoCodesetRules[i].windows;
                    break;
                }
            }
        }
        /* memmove: the caller may pass the same buffer twice. */
        memmove(result, locale, prefix);
        const char* chosen = windows ? windows : working;
        size_t chosen_length = strlen(chosen);
        size_t modifier_length = strlen(modifier);
        /* The modifier is moved before the codeset is written, since in place a longer codeset
           would overwrite it. The codeset comes from the strndup copy, so writing it cannot
           clobber its own source. */
        memmove(result + prefix + chosen_length, modifier, modifier_length + 1);
        memcpy(result + prefix, chosen, chosen_length);
        free(working);
        return (int)(chosen_length + modifier_length) + 1;
    }
    const char* at = strchr(locale, '@');
    size_t name_length = at ? (size_t)(at - locale) : strlen(locale);
    /* Room for "cp" and any int code page. */
    char scratch[16];
    const char* codeset;
    /* An ANSI code page with no row in kCodePages, or 1252 itself, adds "cp1252"; otherwise zh_TW
       and zh_CN get their names, and any other locale the code page's own, as "ja_JP" with page
       932 giving "ja_JP.cp932". */
    if (mbcharsetfromacp() == 0)
        codeset = "cp1252";
    else if (name_length == 5 && utl_ascii_strnicmp(locale, "zh_TW", 5) == 0)
        codeset = "big5";
    else if (name_length == 5 && utl_ascii_strnicmp(locale, "zh_CN", 5) == 0)
        codeset = "gb2312";
    else
        codeset = codeset_for_code_page(utl_ansi_code_page(), scratch, sizeof scratch);
    size_t codeset_length = strlen(codeset);
    const char* modifier = at ? at : "";
    size_t modifier_length = strlen(modifier);
    /* Same order as above: the modifier goes to its final place first, and only then are the name,
       the dot and the codeset written ahead of it. */
    memmove(result + name_length + 1 + codeset_length, modifier, modifier_length + 1);
    memmove(result, locale, name_length);
    result[name_length] = '.';
    memcpy(result + name_length + 1, codeset, codeset_length);
    return 0;
}
