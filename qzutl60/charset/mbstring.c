/* Character-aware string operations over the charset codes' character rules. */
#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "charset_internal.h"
#include "mbstring_internal.h"
#include "qzutl60.h"

typedef unsigned char byte_t;

static int in_range(byte_t b, byte_t low, byte_t high) {
    return b >= low && b <= high;
}

/* ---- character rules per code ---------------------------------------------------------------- */

unsigned char mbisleadbyte_ex(int value, int code) {
    /* Only the low eight bits of value count, so -95 (a signed char holding 0xA1) is tested as
       0xA1. */
    byte_t b = (byte_t)value;
    switch (code) {
        case UTL_CS_EUCJP:
            /* In EUC-JP, 0x8E starts a half-width kana pair and 0x8F a three-byte form, as
               announced_length and valid_trail expect. */
            return in_range(b, 0xA1, 0xFE) || b == 0x8E || b == 0x8F;
        case UTL_CS_SJIS:
            return in_range(b, 0x81, 0x9F) || in_range(b, 0xE0, 0xEF);
        case UTL_CS_GB2312:
        case UTL_CS_EUCCN:
        case UTL_CS_EUCKR:
        case UTL_CS_BIG5:
            return in_range(b, 0xA1, 0xFE);
        case UTL_CS_EUCTW:
            return in_range(b, 0xA1, 0xFE) || b == 0x8E;
        case UTL_CS_KOREAN_UNIFIED:
            return in_range(b, 0x81, 0xFE);
        case UTL_CS_KOREAN_JOHAB:
            return in_range(b, 0x84, 0xD3) || in_range(b, 0xD8, 0xDE) || in_range(b, 0xE0, 0xF9);
        /* A code without a case here has no lead bytes, so mbcharlen_ex reports -1 for any of its
           bytes from 0x80 up. */
        default:
            return 0;
    }
}

/* The byte budget that mbclen_ex and the validators hand to mbcharlen_ex; it covers the longest
   form announced_length can return for each of these nine codes, 3 for EUC-JP 0x8F and 4 for
   EUC-TW 0x8E, so such characters are checked whole. */
int mbmaxcharlen_ex(int code) {
    switch (code) {
        case UTL_CS_EUCJP:
            return 3;
        case UTL_CS_EUCTW:
            return 4;
        case UTL_CS_SJIS:
        case UTL_CS_GB2312:
        case UTL_CS_EUCCN:
        case UTL_CS_BIG5:
        case UTL_CS_KOREAN_UNIFIED:
        case UTL_CS_KOREAN_JOHAB:
        case UTL_CS_EUCKR:
            return 2;
        default:
            return 1;
    }
}

/* Codes whose characters are walked by the rules above; every other code is one byte a
 * character (ISO-2022-JP included: its escapes are not characters of their own). */
static int has_character_rules(int code) {
    /* A code outside this test makes mbcharlen_ex return 1 for every byte, whatever
       mbisleadbyte_ex says of it. */
    return code >= 4 && code <= 13 && code != 6;
}

/* Length that the lead byte's form announces. */
static int announced_length(byte_t lead, int code) {
    /* The same lead 0x8E means a two-byte kana pair in EUC-JP but a four-byte form in EUC-TW;
       every other lead accepted by mbisleadbyte_ex starts a pair. */
    if (code == UTL_CS_EUCJP && lead == 0x8F) return 3;
    if (code == UTL_CS_EUCTW && lead == 0x8E) return 4;
    return 2;
}

/* Whether byte is acceptable at index (1 ... length - 1) of a character starting with lead. */
static int valid_trail(byte_t lead, int index, byte_t b, int code) {
    switch (code) {
        case UTL_CS_EUCJP:
            /* The index is ignored here, so both trails of an EUC-JP 0x8F form use 0xA1-0xFE. */
            if (lead == 0x8E) return in_range(b, 0xA1, 0xDF);
            return in_range(b, 0xA1, 0xFE);
        case UTL_CS_SJIS:
            return in_range(b, 0x40, 0xFC);
        case UTL_CS_GB2312:
        case UTL_CS_EUCCN:
        case UTL_CS_EUCKR:
            return in_range(b, 0xA1, 0xFE);
        case UTL_CS_BIG5:
            return in_range(b, 0xA1, 0xFE) || in_range(b, 0x40, 0x7E);
        case UTL_CS_EUCTW:
            /* After an EUC-TW 0x8E the first byte must be 0xA2-0xB0 (0xA1 is refused) and the two
               after it 0xA1-0xFE. */
            if (lead == 0x8E) return index == 1 ? in_range(b, 0xA2, 0xB0) : in_range(b, 0xA1, 0xFE);
            return in_range(b, 0xA1, 0xFE) || in_range(b, 0x40, 0x7E);
        case UTL_CS_KOREAN_UNIFIED:
            /* ASCII letters pass as trails here, but digits and punctuation in 0x41-0x7A's gap
               (0x5B-0x60) do not. */
            return in_range(b, 0x41, 0x5A) || in_range(b, 0x61, 0x7A) || in_range(b, 0x81, 0xFE);
        case UTL_CS_KOREAN_JOHAB:
            return in_range(b, 0x41, 0x7E) || in_range(b, 0x81, 0xFE);
        default:
            return 0;
    }
}

/* Returns 0 for a null text, an empty text or n <= 0, 1 for ASCII, -1 for a high byte that is no
   lead or a bad trail, and the announced length otherwise. The code check comes first, so a code
   without rules gives 1 even for an empty text. */
int mbcharlen_ex(const char* text, int n, int code) {
    if (!text) return 0;
    if (!has_character_rules(code)) return 1;
    const byte_t* s = (const byte_t*)text;
    if (n <= 0 || s[0] == 0) return 0;
    if (s[0] < 0x80) return 1;
    /* Shift-JIS half-width kana 0xA1-0xDF are no leads but whole one-byte characters; in EUC-JP a
       byte such as 0x80 gives -1. */
    if (!mbisleadbyte_ex(s[0], code))
        return code == UTL_CS_SJIS && in_range(s[0], 0xA1, 0xDF) ? 1 : -1;
    /* Only trails within n are checked, yet the full length is returned: an EUC-JP 0x8F with n = 2
       has one trail checked and still reports 3. */
    int length = announced_length(s[0], code);
    /* No trail byte is ever NUL, so the walk stops at a terminator inside the budget. */
    for (int i = 1; i < length && i < n; ++i)
        if (!valid_trail(s[0], i, s[i], code)) return -1;
    return length;
}

/* Never less than 1, so a walk always advances: an invalid byte, and the terminator itself, count
   as one byte. Callers stop at NUL themselves. */
int mbclen_ex(const char* text, int code) {
    int length = mbcharlen_ex(text, mbmaxcharlen_ex(code), code);
    return length < 1 ? 1 : length;
}

/* Each native form reads utl_native_code at every call instead of keeping a copy. */
unsigned char mbisleadbyte(int value) {
    return mbisleadbyte_ex(value, utl_native_code());
}
int mbmaxcharlen(void) {
    return mbmaxcharlen_ex(utl_native_code());
}
int mbcharlen(const char* text, int n) {
    return mbcharlen_ex(text, n, utl_native_code());
}
int mbclen(const char* text) {
    return mbclen_ex(text, utl_native_code());
}

/* True for ASCII, and for 0xA1-0xDF only when the native code is Shift-JIS; every other high byte
   is false, whatever the native code. */
unsigned char mbissinglechar(int value) {
    byte_t b = (byte_t)value;
    if (b < 0x80) return 1;
    return utl_native_code() == UTL_CS_SJIS && in_range(b, 0xA1, 0xDF);
}

/* Size of the EUC-JP form of Shift-JIS text: a pair stays two bytes, a half-width kana gains the
   0x8E that convert_sjis_to_euc writes before it, any other byte stays one. For "\xB1" "A" that is
   2 + 1 = 3. A lead with a bad trail steps one byte, so the walk never passes the terminator. */
size_t utl_sjis_euc_length(const char* text, size_t length) {
    size_t euc = 0, i = 0;
    while (i < length && text[i]) {
        int step = mbclen_ex(text + i, UTL_CS_SJIS);
        byte_t b = (byte_t)text[i];
        euc += (step == 2 || in_range(b, 0xA1, 0xDF)) ? 2 : 1;
        i += (size_t)step;
    }
    return euc;
}

/* Saturates lengths for the int results, so a text over INT_MAX bytes reports INT_MAX. */
static int clamp_length(size_t length) {
    return length > INT_MAX ? INT_MAX : (int)length;
}

/* Under native Shift-JIS the larger of the byte length and the EUC-JP length: three half-width
   kana are 3 bytes but give 6. */
int mbnativestrlen(const char* text) {
    if (!text) return 0;
    size_t length = strlen(text);
    if (utl_native_code() == UTL_CS_SJIS) {
        size_t euc = utl_sjis_euc_length(text, length);
        if (euc > length) length = euc;
    }
    return clamp_length(length);
}

/* ---- walking ----------------------------------------------------------------------------------
 */

/* The walking step of the native mode: every byte is a character in single-byte mode. */
typedef struct Walk {
    /* When zero, every step is one byte and code is not consulted. */
    int multibyte;
    int code;
} Walk;

/* Callers take one snapshot at entry, so a whole operation runs in a single mode. */
static Walk native_walk(void) {
    Walk walk = {utl_native_multibyte(), utl_native_code()};
    return walk;
}

static int step(Walk walk, const char* p) {
    return walk.multibyte ? mbclen_ex(p, walk.code) : 1;
}

/* Start of the character holding position, that is the last boundary at or before it, with
   position first clamped to the text's length. Shift-JIS "a\x82\xA0b" at 2: offsets 0, 1, then 3
   passes 2, so 1 is returned. Out of multibyte mode position comes back unchanged, even past the
   end or negative. */
int mbcharstart_ex(const char* text, int position, int code) {
    if (!text) return 0;
    if (!utl_native_multibyte()) return position;
    if (position <= 0) return 0;
    size_t length = strlen(text);
    size_t target = (size_t)position < length ? (size_t)position : length;
    size_t offset = 0;
    while (offset < target) {
        size_t next = offset + (size_t)mbclen_ex(text + offset, code);
        /* A character that would reach past target is not taken, so the result never lands inside
           it. */
        if (next > target) break;
        offset = next;
    }
    return clamp_length(offset);
}

int mbcharstart(const char* text, int position) {
    return mbcharstart_ex(text, position, utl_native_code());
}

/* Offset of the next character, or 0 when the current byte or the next character is the
   terminator; 0 can mean "none" because no next character starts at 0. offset must lie within the
   text. */
int mbnextcharoffset(const char* text, int offset) {
    if (!text || offset < 0) return 0;
    Walk walk = native_walk();
    if (!walk.multibyte) return text[offset] && text[offset + 1] ? offset + 1 : 0;
    if (!text[offset]) return 0;
    /* A Shift-JIS lead followed by NUL has a bad trail, so it steps one byte onto the terminator
       and 0 comes back. */
    int next = offset + mbclen_ex(text + offset, walk.code);
    return text[next] ? next : 0;
}

/* NULL stands for the 0 of mbnextcharoffset. */
char* mbnextchar(const char* text, int offset) {
    int next = mbnextcharoffset(text, offset);
    return next ? (char*)text + next : NULL;
}

/* ---- copies -----------------------------------------------------------------------------------
 */

int mbstrncpycount(char* destination, const char* source, int n) {
    if (!destination || !source || n <= 0) return 0;
    size_t length = strnlen(source, (size_t)n + 1);
    size_t copied;
    if (length > (size_t)n && utl_native_multibyte())
        copied = (size_t)mbcharstart(source, n);
    else
        copied = length < (size_t)n ? length : (size_t)n;
    memcpy(destination, source, copied);
    memset(destination + copied, 0, (size_t)n - copied);
    return (int)copied;
}

/* For n <= 0 nothing is written, but destination is still returned. */
char* mbstrncpy(char* destination, const char* source, int n) {
    if (!destination || !source) return NULL;
    mbstrncpycount(destination, source, n);
    return destination;
}

/* ---- comparisons ------------------------------------------------------------------------------
 */

static int lower(int b) {
    return tolower(b);
}

/* A null string orders before a non-null one and two nulls are equal; it is only reached when one
   of a and b is null. */
static int null_order(const void* a, const void* b) {
    return a ? 1 : (b ? -1 : 0);
}

/* Gives -1, 0 or 1. A longer character orders after a shorter one whatever their bytes, so in
   Shift-JIS "a" against "\x82\xA0" is -1; one-byte characters are case-folded, longer ones
   compared byte for byte. */
int mbstricmp(const char* a, const char* b) {
    if (!a || !b) return null_order(a, b);
    Walk walk = native_walk();
    if (!walk.multibyte) {
        int result = strcasecmp(a, b);
        return result < 0 ? -1 : result > 0;
    }
    const byte_t* x = (const byte_t*)a;
    const byte_t* y = (const byte_t*)b;
    for (;;) {
        /* A text that ends first orders first. */
        if (!*x || !*y) return *x ? 1 : (*y ? -1 : 0);
        int lx = mbclen_ex((const char*)x, walk.code), ly = mbclen_ex((const char*)y, walk.code);
        if (lx != ly) return lx > ly ? 1 : -1;
        if (lx == 1) {
            int d = lower(*x) - lower(*y);
            if (d) return d < 0 ? -1 : 1;
        } else {
            for (int i = 0; i < lx; ++i)
                if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
        }
        x += lx;
        y += ly;
    }
}

/* mbstrnicmp's walk through a multibyte native charset, folding single bytes with fold. */
static int strnicmp_walk(Walk walk, const byte_t* x, const byte_t* y, int n, int (*fold)(int)) {
    int i = 0;
    while (i < n && x[i]) {
        int length = mbclen_ex((const char*)x + i, walk.code);
        if (length == 1) {
            int d = fold(x[i]) - fold(y[i]);
            if (d) return d;
        } else {
            /* A byte of b that differs stops the walk before b's terminator is passed. */
            for (int k = 0; k < length && i + k < n; ++k)
                if (x[i + k] != y[i + k]) return (int)x[i + k] - (int)y[i + k];
        }
        i += length;
    }
    /* A character that crosses n leaves i past n, so it is pulled back before the ending test. */
    if (i > n) i = n;
    /* Stopped by n with x going on: equal. Stopped by x's end: -1 when y goes on, so "abc" against
       "abcd" with n = 5 gives -1. */
    if (x[i]) return 0;
    return y[i] ? -1 : 0;
}

/* A negative n becomes 0, which compares nothing and gives 0. */
int mbstrnicmp(const char* a, const char* b, int n) {
    if (!a || !b) return null_order(a, b);
    Walk walk = native_walk();
    if (n < 0) n = 0;
    if (!walk.multibyte) return strncasecmp(a, b, (size_t)n);
    return strnicmp_walk(walk, (const byte_t*)a, (const byte_t*)b, n, lower);
}

/* Same as mbstrnicmp, but folding with utl_ascii_lower and utl_ascii_strnicmp instead of tolower
   and strncasecmp. */
int utl_mbstrnicmp_ascii(const char* a, const char* b, int n) {
    if (!a || !b) return null_order(a, b);
    Walk walk = native_walk();
    if (n < 0) n = 0;
    if (!walk.multibyte) return utl_ascii_strnicmp(a, b, (size_t)n);
    return strnicmp_walk(walk, (const byte_t*)a, (const byte_t*)b, n, utl_ascii_lower);
}

/* Walks a in character steps over at most n bytes; the first differing byte gives its unsigned
   difference, so 'a' against 'c' is -2. n <= 0 gives 0. */
int mbstrncmp(const char* a, const char* b, int n) {
    if (!a || !b) return null_order(a, b);
    Walk walk = native_walk();
    const byte_t* x = (const byte_t*)a;
    const byte_t* y = (const byte_t*)b;
    int i = 0;
    while (i < n && x[i]) {
        int length = step(walk, (const char*)x + i);
        /* A character that crosses n has only its bytes below n compared. */
        for (int k = 0; k < length && i + k < n; ++k)
            if (x[i + k] != y[i + k]) return (int)x[i + k] - (int)y[i + k];
        i += length;
    }
    return 0;
}

/* ---- case -------------------------------------------------------------------------------------
 */

static int map_character(char* character, int (*map)(int)) {
    /* Only one-byte characters are mapped, so a Shift-JIS trail such as 0x61 inside a pair is
       never changed. The length comes from mbclen with the native code even in single-byte mode. */
    if (!character) return 0;
    int length = mbclen(character);
    if (length == 1) *character = (char)map((byte_t)*character);
    return length;
}

int mbtoupperchar(char* character) {
    return map_character(character, toupper);
}
int mbtolowerchar(char* character) {
    return map_character(character, tolower);
}

/* Returns the byte length reached; Shift-JIS "a\x82\x61" becomes "A\x82\x61" under toupper. */
static int map_text(char* text, int (*map)(int)) {
    if (!text) return 0;
    size_t i = 0;
    while (text[i]) i += (size_t)map_character(text + i, map);
    return clamp_length(i);
}

int mbstrupr(char* text) {
    return map_text(text, toupper);
}
int mbstrlwr(char* text) {
    return map_text(text, tolower);
}

/* ---- searches ---------------------------------------------------------------------------------
 */

static char* walk_find_byte(Walk walk, const char* text, byte_t value) {
    /* Only the first byte of each character is tested, so a trail equal to value never matches:
       searching 0x5C in Shift-JIS "\x83\x5C" finds nothing. A value of 0 finds the terminator, as
       with strchr. No step passes a NUL, since a NUL is never a valid trail. */
    for (const char* p = text;; p += step(walk, p)) {
        if ((byte_t)*p == value) return (char*)p;
        if (!*p) return NULL;
    }
}

char* mbstrchr(const char* text, int value) {
    if (!text) return NULL;
    Walk walk = native_walk();
    if (!walk.multibyte) return strchr(text, value);
    return walk_find_byte(walk, text, (byte_t)value);
}

char* mbstrchrwalk(const char* text, int value) {
    return mbstrchr(text, value);
}

/* The last character start that matches; a value of 0 gives the terminator. */
char* mbstrrchr(const char* text, int value) {
    if (!text) return NULL;
    Walk walk = native_walk();
    if (!walk.multibyte) return strrchr(text, value);
    const char* last = NULL;
    for (const char* p = text;; p += step(walk, p)) {
        if ((byte_t)*p == (byte_t)value) last = p;
        if (!*p) return (char*)last;
    }
}

/* Whether pattern matches at text with every text character taken whole. */
static int lines_up(Walk walk, const char* text, const char* pattern) {
    /* text supplies the character lengths, so Shift-JIS text "\x82\xA0" does not match the pattern
       "\x82". */
    size_t i = 0;
    while (pattern[i]) {
        if (!text[i]) return 0;
        int length = mbclen_ex(text + i, walk.code);
        for (int k = 0; k < length; ++k)
            if (text[i + k] != pattern[i + k]) return 0; /* also stops at pattern's end */
        i += (size_t)length;
    }
    return 1;
}

/* A null text or pattern returns text, and an empty pattern returns text. A newline pattern goes
   to strstr, since 0x0A is no trail byte under any rule here. Each candidate is a character start
   holding the pattern's first byte; the next search starts after that whole character. */
char* mbstrstr(const char* text, const char* pattern) {
    if (!text || !pattern) return (char*)text;
    Walk walk = native_walk();
    if (!walk.multibyte || strcmp(pattern, "\n") == 0) return strstr(text, pattern);
    if (!*pattern) return (char*)text;
    for (const char* candidate = walk_find_byte(walk, text, (byte_t)*pattern);
         candidate && *candidate;
         candidate =
             walk_find_byte(walk, candidate + mbclen_ex(candidate, walk.code), (byte_t)*pattern)) {
        if (lines_up(walk, candidate, pattern)) return (char*)candidate;
    }
    return NULL;
}

/* A null pattern or an empty one returns text itself, and a null text NULL. Both paths find
   overlapping matches: "aaa" with "aa" gives offset 1. */
char* mbstrrstr(const char* text, const char* pattern) {
    if (!pattern) return (char*)text;
    if (!text) return NULL;
    if (!*pattern) return (char*)text;
    Walk walk = native_walk();
    const char* last = NULL;
    if (!walk.multibyte || strcmp(pattern, "\n") == 0) {
        for (const char* p = strstr(text, pattern); p; p = strstr(p + 1, pattern)) last = p;
        return (char*)last;
    }
    for (const char* p = mbstrstr(text, pattern); p;
         p = mbstrstr(p + mbclen_ex(p, walk.code), pattern))
        last = p;
    return (char*)last;
}

/* The first character of set equal to the character at p of the given length. */
static int set_holds_character(Walk walk, const char* set, const char* p, int length) {
    /* set is walked in whole characters, so a one-byte character of text never matches a lead or
       trail inside a pair of set. */
    for (const char* s = set; *s; s += mbclen_ex(s, walk.code)) {
        if (mbclen_ex(s, walk.code) == length && memcmp(s, p, (size_t)length) == 0) return 1;
    }
    return 0;
}

/* First character of text that is also a character of set; an empty set gives NULL. */
char* mbstrpbrk(const char* text, const char* set) {
    if (!text || !set) return NULL;
    Walk walk = native_walk();
    if (!walk.multibyte) return strpbrk(text, set);
    for (const char* p = text; *p;) {
        int length = mbclen_ex(p, walk.code);
        if (set_holds_character(walk, set, p, length)) return (char*)p;
        p += length;
    }
    return NULL;
}

/* A null set matches no character, so the whole length comes back. */
int mbstrcspn(const char* text, const char* set) {
    if (!text) return 0;
    if (!set) return clamp_length(strlen(text));
    if (!utl_native_multibyte()) return clamp_length(strcspn(text, set));
    const char* hit = mbstrpbrk(text, set);
    return clamp_length(hit ? (size_t)(hit - text) : strlen(text));
}

/* ---- tokenizers -------------------------------------------------------------------------------
 */

static char* multibyte_token(Walk walk, char* text, const char* delimiters, char** continuation) {
    /* text starts a new walk, NULL goes on from *continuation. Only one leading delimiter
       character is stepped over, and only on a new start: "a,,b" with "," gives "a", then "", then
       "b", then NULL. */
    char* p = text ? text : *continuation;
    if (!p) return NULL;
    if (text && *p && mbstrcspn(p, delimiters) == 0) p += mbclen_ex(p, walk.code);
    if (!*p) {
        *continuation = NULL;
        return NULL;
    }
    size_t length = (size_t)mbstrcspn(p, delimiters);
    if (p[length]) {
        int delimiter_length = mbclen_ex(p + length, walk.code);
        /* The text is cut in place, and the walk goes on after the whole delimiter character,
           however many bytes it has. */
        p[length] = '\0';
        *continuation = p + length + delimiter_length;
    } else {
        *continuation = NULL;
    }
    return p;
}

/* Shared by every mbstrtok call in multibyte mode; mbstrtok_r keeps its walk in the caller's
   pointer instead. */
static char* g_token_continuation;

char* mbstrtok(char* text, const char* delimiters) {
    if (!delimiters) return NULL;
    Walk walk = native_walk();
    if (!walk.multibyte) return strtok(text, delimiters);
    return multibyte_token(walk, text, delimiters, &g_token_continuation);
}

char* mbstrtok_r(char* text, const char* delimiters, char** continuation) {
    if (!delimiters || !continuation) return NULL;
    Walk walk = native_walk();
    /* strtok_r, not strtok: a caller-held continuation must stay the caller's in both modes. */
    if (!walk.multibyte) return strtok_r(text, delimiters, continuation);
    return multibyte_token(walk, text, delimiters, continuation);
}

/* ---- validation -------------------------------------------------------------------------------
 */

unsigned char mbvalidate_ex(const char* text, int* offset, int code) {
    /* In single-byte native mode 1 comes back without reading text; the test is the native mode,
       not code. On failure *offset gets the byte offset of the first bad character, so EUC-JP
       "a\x80" gives 1; on success it is left alone. */
    if (!text || !offset) return 0;
    if (!utl_native_multibyte()) return 1;
    int budget = mbmaxcharlen_ex(code);
    for (size_t i = 0; text[i];) {
        int length = mbcharlen_ex(text + i, budget, code);
        if (length < 1) {
            *offset = clamp_length(i);
            return 0;
        }
        i += (size_t)length;
    }
    return 1;
}

/* Class 104 passes a byte that mbissinglechar accepts or that is space in multibyte mode, and a
   letter, digit, space, punctuation or blank in single-byte mode; 105 passes any byte that is not
   lower case, 106 any that is not upper case; any other class passes everything. */
static int passes_class(byte_t b, int character_class, int multibyte) {
    switch (character_class) {
        case 104:
            if (multibyte) return mbissinglechar(b) || isspace(b);
            return isupper(b) || islower(b) || isdigit(b) || isspace(b) || ispunct(b) || isblank(b);
        case 105:
            return !islower(b);
        case 106:
            return !isupper(b);
        default:
            return 1;
    }
}

/* In multibyte mode characters of two or more bytes pass any class, and *offset gets the byte
   offset of the first character that fails. */
unsigned char mbvalidateclass(const char* text, int* offset, int character_class) {
    if (!text || !offset) return 0;
    Walk walk = native_walk();
    if (!walk.multibyte) {
        for (const byte_t* p = (const byte_t*)text; *p; ++p)
            if (!passes_class(*p, character_class, 0)) return 0;
        return 1;
    }
    int budget = mbmaxcharlen_ex(walk.code);
    for (size_t i = 0; text[i];) {
        int length = mbcharlen_ex(text + i, budget, walk.code);
        if (length < 1 || (length == 1 && !passes_class((byte_t)text[i], character_class, 1))) {
            *offset = clamp_length(i);
            return 0;
        }
        i += (size_t)length;
    }
    return 1;
}

/* ---- counting and cutting by characters -------------------------------------------------------
 */

int mbcharcount(const char* text) {
    /* An invalid byte counts as one character. */
    if (!text) return 0;
    Walk walk = native_walk();
    if (!walk.multibyte) return clamp_length(strlen(text));
    int count = 0;
    for (const char* p = text; *p; p += mbclen_ex(p, walk.code)) ++count;
    return count;
}

/* Byte offset of character index (or of the terminator when the text has fewer). */
static size_t offset_of_character(Walk walk, const char* text, int index) {
    size_t offset = 0;
    for (int i = 0; i < index && text[offset]; ++i) offset += (size_t)step(walk, text + offset);
    return offset;
}

/* Keeps the first n characters in place and returns their count, or the whole count when the text
   has no more. Shift-JIS "a\x82\xA0b" with n = 2 is cut at byte 3. */
int mbleft(char* text, int n) {
    if (!text) return 0;
    if (n <= 0) {
        text[0] = '\0';
        return 0;
    }
    int count = mbcharcount(text);
    if (n >= count) return count;
    text[offset_of_character(native_walk(), text, n)] = '\0';
    return n;
}

/* Keeps the last n characters, moving them and the terminator to the front: with 3 characters and
   n = 1 the kept part starts at character 2. */
int mbright(char* text, int n) {
    if (!text) return 0;
    if (n <= 0) {
        text[0] = '\0';
        return 0;
    }
    int count = mbcharcount(text);
    if (n >= count) return count;
    size_t start = offset_of_character(native_walk(), text, count - n);
    memmove(text, text + start, strlen(text + start) + 1);
    return n;
}

/* Character index of the first match, or -1 when there is none; a null pattern or an empty one
   gives 0. */
int mbcharindex(const char* text, const char* pattern) {
    const char* hit = mbstrstr(text, pattern);
    if (!hit) return -1;
    Walk walk = native_walk();
    int index = 0;
    for (const char* p = text; p < hit; p += step(walk, p)) ++index;
    return index;
}

/* Keeps characters first through last, both counted; a last of -1 or past the end runs to the end.
   "abcde" with 1 and 3 becomes "bcd" and gives 3. A negative first leaves the text alone and gives
   its count. */
int mbmid(char* text, int first, int last) {
    if (!text) return 0;
    int count = mbcharcount(text);
    if (first < 0) return count;
    if (first >= count || (last != -1 && last < first)) {
        text[0] = '\0';
        return 0;
    }
    if (last == -1 || last >= count) last = count - 1;
    Walk walk = native_walk();
    size_t start = offset_of_character(walk, text, first);
    /* end is measured from start, walking last - first + 1 characters. */
    size_t end = start + offset_of_character(walk, text + start, last - first + 1);
    memmove(text, text + start, end - start);
    text[end - start] = '\0';
    return last - first + 1;
}

/* *result always receives a new allocation that the caller frees, or NULL with 0 returned; a null
   text counts as empty, and with nothing to add a plain copy comes back. */
static unsigned char pad(char** result, const char* text, int n, const char* pad_text, int left) {
    if (!result) return 0;
    *result = NULL;
    if (!text) text = "";
    size_t text_length = strlen(text);
    int count = mbcharcount(text);
    if (count >= n || !pad_text || !*pad_text) {
        *result = strdup(text);
        return *result != NULL;
    }
    /* The pad repeated over enough bytes for the missing characters, then cut to them whole. */
    size_t missing = (size_t)(n - count);
    /* No character is longer than mbmaxcharlen, so missing of them fit in missing * max_length
       bytes; the test keeps cover plus the text within size_t. */
    size_t max_length = (size_t)mbmaxcharlen();
    if (missing > (SIZE_MAX - text_length - 2) / max_length) return 0;
    size_t cover = missing * max_length + 2;
    char* repeated = malloc(cover + 1);
    if (!repeated) return 0;
    size_t pad_length = strlen(pad_text);
    for (size_t i = 0; i < cover; ++i) repeated[i] = pad_text[i % pad_length];
    repeated[cover] = '\0';
    /* With a pad of "ab" and 3 missing under a two-byte maximum, cover is 8, "abababab" is built
       and cut to "aba". */
    mbleft(repeated, (int)missing);
    size_t repeated_length = strlen(repeated);
    char* joined = malloc(repeated_length + text_length + 1);
    if (!joined) {
        free(repeated);
        return 0;
    }
    if (left) {
        memcpy(joined, repeated, repeated_length);
        memcpy(joined + repeated_length, text, text_length + 1);
    } else {
        memcpy(joined, text, text_length);
        memcpy(joined + text_length, repeated, repeated_length + 1);
    }
    free(repeated);
    *result = joined;
    return 1;
}

/* mbpadleft(&r, "ab", 4, "-") gives "--ab", and mbpadright gives "ab--". */
unsigned char mbpadleft(char** result, const char* text, int n, const char* pad_text) {
    return pad(result, text, n, pad_text, 1);
}

unsigned char mbpadright(char** result, const char* text, int n, const char* pad_text) {
    return pad(result, text, n, pad_text, 0);
}

/* ---- UTF-8 ------------------------------------------------------------------------------------
 */

static int utf8_length(byte_t lead) {
    /* Length from the lead byte's bits alone, the five- and six-byte forms included; continuation
       bytes are not checked. */
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    if ((lead & 0xFC) == 0xF8) return 5;
    if ((lead & 0xFE) == 0xFC) return 6;
    return 1; /* 10xxxxxx, 0xFE, 0xFF: one byte, so the walk moves on */
}

/* Longest prefix of at most budget bytes that ends on a character boundary, or the whole text when
   it fits. "a\xC3\xA9" with budget 2: 'a' takes 1, the two-byte 0xC3 does not fit in the 1 left,
   so 1. */
int utf8fitlen(const char* text, int budget) {
    if (!text || budget <= 0) return 0;
    /* Reading at most budget + 1 bytes tells whether the text fits without measuring all of it. */
    size_t length = strnlen(text, (size_t)budget + 1);
    if (length <= (size_t)budget) return (int)length;
    /* The text is longer than the budget, so any character that fits ends before its terminator. */
    int used = 0;
    for (;;) {
        int next = utf8_length((byte_t)text[used]);
        if (next > budget - used) return used;
        used += next;
    }
}
