/* Conversion by pairs of charset codes: the pair table, the growth bounds that size every work
 * buffer, and the exported conversions that work on the native charset. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "charset_internal.h"
#include "convert_internal.h"
#include "qzutl60.h"

/* The supported pairs; every other pair, and a pair of equal codes, copies the text. growth is the
 * most bytes one source byte can become (see the converters' own files). */
typedef struct ConvertPair {
    int from_code;
    int to_code;
    ConvertFunction* convert;
    size_t growth;
} ConvertPair;

/* find_pair returns the first row whose two codes both match, so a duplicate row further down
   would never be used. The growth values also gate file conversion: mbconvertfile2native_ex
   accepts a pair only if growth x 21000 fits in its 63000-byte buffer, so the growth-8 pairs into
   ISO-2022-JP (168000) are refused. */
static const ConvertPair kPairs[] = {
    {UTL_CS_SJIS, UTL_CS_EUCJP, convert_sjis_to_euc, 2},
    {UTL_CS_EUCJP, UTL_CS_SJIS, convert_euc_to_sjis, 1},
    {UTL_CS_SJIS, UTL_CS_JIS, convert_sjis_to_jis, 8},
    {UTL_CS_JIS, UTL_CS_SJIS, convert_jis_to_sjis, 1},
    {UTL_CS_JIS, UTL_CS_EUCJP, convert_jis_to_euc, 1},
    {UTL_CS_EUCJP, UTL_CS_JIS, convert_euc_to_jis, 8},
    {UTL_CS_BIG5, UTL_CS_EUCTW, convert_big5_to_euctw, 2},
    {UTL_CS_EUCTW, UTL_CS_BIG5, convert_euctw_to_big5, 1},
    {UTL_CS_ISO8859_2, UTL_CS_CP1250, convert_iso88592_to_windows1250, 1},
    {UTL_CS_CP1250, UTL_CS_ISO8859_2, convert_windows1250_to_iso88592, 1},
    {CONVERT_ISO8859_5, UTL_CS_CP1251, convert_iso88595_to_windows1251, 1},
    {UTL_CS_CP1251, CONVERT_ISO8859_5, convert_windows1251_to_iso88595, 1},
};

static const ConvertPair* find_pair(int from_code, int to_code) {
    for (size_t i = 0; i < sizeof(kPairs) / sizeof(kPairs[0]); i++)
        if (kPairs[i].from_code == from_code && kPairs[i].to_code == to_code) return &kPairs[i];
    return NULL;
}

ConvertFunction* convert_function(int from_code, int to_code) {
    const ConvertPair* pair = find_pair(from_code, to_code);
    return pair ? pair->convert : NULL;
}

/* A pair without a converter copies byte for byte, so its bound is 1. convert_to_new and the file
   conversion size their buffers from this value. */
size_t convert_growth(int from_code, int to_code) {
    const ConvertPair* pair = find_pair(from_code, to_code);
    return pair ? pair->growth : 1;
}

/* Converts or copies length bytes; the destination holds length x growth bytes and must not
 * overlap the source unless the pair copies. Returns the bytes written. */
static size_t convert_bytes(int from_code, int to_code, const unsigned char* source, size_t length,
                            unsigned char* destination) {
    ConvertFunction* convert = convert_function(from_code, to_code);
    if (!convert) {
        /* memmove keeps a copy correct when mbconvert_ex is given the same block as source and
           destination. */
        memmove(destination, source, length);
        return length;
    }
    /* A fresh state with more_follows 0 makes the converter treat the text as complete: a lead
       byte cut off at the end is written as unknown, not left unconsumed. double_byte 0 starts
       outside any double-byte run. */
    ConvertState state = {0, 0, 0};
    return convert(source, length, destination, &state);
}

unsigned char* convert_to_new(int from_code, int to_code, const unsigned char* source,
                              size_t length, size_t* result_length) {
    size_t growth = convert_growth(from_code, to_code);
    /* Keeps length x growth + 1 from wrapping. With growth 8, any length above (SIZE_MAX - 1) / 8
       gives null instead of too small a block; length 10 allocates 81 bytes. */
    if (length > (SIZE_MAX - 1) / growth) return NULL;
    unsigned char* result = malloc(length * growth + 1);
    if (!result) return NULL;
    size_t written = convert_bytes(from_code, to_code, source, length, result);
    /* By the converter contract, written is at most length x growth, so the terminator falls
       inside the block. */
    result[written] = '\0';
    if (result_length) *result_length = written;
    return result;
}

/* Precondition: destination holds strlen(source) times the converter's growth bound, plus one
   byte. The converter is passed in directly, with no pair lookup; big5toeuctw and euctwtobig5 call
   this. */
char* convert_into_string(ConvertFunction* convert, const char* source, char* destination) {
    if (!destination) return NULL;
    if (!source) source = "";
    ConvertState state = {0, 0, 0};
    size_t written =
        convert((const unsigned char*)source, strlen(source), (unsigned char*)destination, &state);
    destination[written] = '\0';
    return destination;
}

/* The converter is chosen by the two codes, so an unlisted or equal pair copies the text.
   destination must hold strlen(source) x convert_growth(from_code, to_code) + 1 bytes. */
char* mbconvert_ex(const char* source, int from_code, char* destination, int to_code) {
    if (!destination) return NULL;
    if (!source) source = "";
    size_t written = convert_bytes(from_code, to_code, (const unsigned char*)source, strlen(source),
                                   (unsigned char*)destination);
    destination[written] = '\0';
    return destination;
}

static char* convert_if_japanese(const char* source, char* destination, int from_code,
                                 int to_code) {
    if (!source || !destination) return NULL;
    /* Converts only when the native charset is EUC-JP or Shift-JIS. On any other charset the text,
       terminator included, is moved unchanged, and destination may be source itself. */
    int native = utl_native_code();
    if (native == UTL_CS_EUCJP || native == UTL_CS_SJIS)
        return mbconvert_ex(source, from_code, destination, to_code);
    memmove(destination, source, strlen(source) + 1);
    return destination;
}

char* mbnativeeuctosjis(const char* source, char* destination) {
    return convert_if_japanese(source, destination, UTL_CS_EUCJP, UTL_CS_SJIS);
}

char* mbnativesjistoeuc(const char* source, char* destination) {
    return convert_if_japanese(source, destination, UTL_CS_SJIS, UTL_CS_EUCJP);
}

/* Returns 1 on success. Returns 0 for a null argument or when convert_to_new yields null. A
   single-byte native charset copies without conversion. */
unsigned char mbnativeto(char* destination, const char* source, int code) {
    if (!destination || !source) return 0;
    size_t length = strlen(source);
    if (!utl_native_multibyte()) {
        memmove(destination, source, length + 1);
        return 1;
    }
    /* Through a work buffer, so that a caller may convert a text in place. */
    size_t written;
    unsigned char* converted =
        convert_to_new(utl_native_code(), code, (const unsigned char*)source, length, &written);
    if (!converted) return 0;
    /* written + 1 also copies the terminator that convert_to_new placed after the text. */
    memcpy(destination, converted, written + 1);
    free(converted);
    return 1;
}

/* ---- full-width digits and punctuation ------------------------------------------------------- */

/* Two-byte characters first ... last become the ASCII characters ascii, ascii + 1, ... */
typedef struct FullWidthRow {
    /* Inclusive range of the two-byte value lead << 8 | trail. */
    uint16_t first, last;
    /* Later values in a range map by their offset: Shift-JIS 0x8253 is 0x8253 - 0x824F = 4 past
       '0', giving '4'. */
    char ascii;
} FullWidthRow;

static const FullWidthRow kShiftJisRows[] = {
    {0x824F, 0x8258, '0'}, {0x8144, 0x8144, '.'}, {0x8142, 0x8142, '.'},
    {0x815E, 0x815E, '/'}, {0x8145, 0x8145, '/'}, {0x8146, 0x8146, ':'},
};
/* 0x8EA1 starts with the EUC-JP single-shift byte 0x8E. It matches only when mbclen_ex reports
   that character as two bytes long. */
static const FullWidthRow kEucJpRows[] = {
    {0xA3B0, 0xA3B9, '0'}, {0xA1A5, 0xA1A5, '.'}, {0x8EA1, 0x8EA1, '.'},
    {0xA1A3, 0xA1A3, '.'}, {0xA1BF, 0xA1BF, '/'}, {0xA1A7, 0xA1A7, ':'},
    {0xA1A1, 0xA1A1, ' '}, {0xA1CA, 0xA1CA, '('}, {0xA1CB, 0xA1CB, ')'},
};
/* Shared by GB2312 and Korean Johab, as the table list below shows. */
static const FullWidthRow kGbKoreanRows[] = {
    {0xA3B0, 0xA3B9, '0'}, {0xA3BA, 0xA3BA, ':'}, {0xA3AF, 0xA3AF, '/'},
    {0xA3A8, 0xA3A8, '('}, {0xA3A9, 0xA3A9, ')'}, {0xA3AE, 0xA3AE, '.'},
};
static const FullWidthRow kBig5Rows[] = {
    {0xA2AF, 0xA2B8, '0'}, {0xA152, 0xA152, ':'}, {0xA241, 0xA241, '/'},
    {0xA15D, 0xA15D, '('}, {0xA15E, 0xA15E, ')'}, {0xA14F, 0xA14F, '.'},
};
static const FullWidthRow kEucTwRows[] = {
    {0xA2AF, 0xA2B8, '0'}, {0xA152, 0xA152, ':'}, {0xA241, 0xA241, '/'}, {0xA15D, 0xA15D, '('},
    {0xA15E, 0xA15E, ')'}, {0xA1A5, 0xA1A5, '.'}, {0xA1A8, 0xA1A8, ':'},
};

typedef struct FullWidthTable {
    int code;
    const FullWidthRow* rows;
    size_t count;
} FullWidthTable;

#define ROWS(table) table, sizeof(table) / sizeof(table[0])
static const FullWidthTable kFullWidthTables[] = {
    {UTL_CS_SJIS, ROWS(kShiftJisRows)},   {UTL_CS_EUCJP, ROWS(kEucJpRows)},
    {UTL_CS_GB2312, ROWS(kGbKoreanRows)}, {UTL_CS_KOREAN_JOHAB, ROWS(kGbKoreanRows)},
    {UTL_CS_BIG5, ROWS(kBig5Rows)},       {UTL_CS_EUCTW, ROWS(kEucTwRows)},
};
#undef ROWS

int mbfullwidthtoascii(const char* source, char* destination) {
    if (!source || !destination) return 0;
    int code = utl_native_code();
    const FullWidthTable* table = NULL;
    /* The loop does not stop at a match, so if a code were listed twice, its later table would be
       used. */
    for (size_t i = 0; i < sizeof(kFullWidthTables) / sizeof(kFullWidthTables[0]); i++)
        if (kFullWidthTables[i].code == code) table = &kFullWidthTables[i];
    if (!table) {
        memmove(destination, source, strlen(source) + 1);
        return 0;
    }
    /* The result is never longer than the source, so it may be written over it. */
    const char* in = source;
    char* out = destination;
    while (*in) {
        /* mbclen_ex gives the byte length of the character at in under the native code. Only
           two-byte characters are looked up; longer and single-byte ones fall through to the copy. */
        int length = mbclen_ex(in, code);
        if (length == 2) {
            /* Shift-JIS bytes 0x82 0x58 give 0x8258, the end of the digit row, written as '0' + 9
               = '9'. */
            unsigned value = ((unsigned)(unsigned char)in[0] << 8) | (unsigned char)in[1];
            const FullWidthRow* row = NULL;
            /* Rows are tried in order, and the first range containing value is used. */
            for (size_t i = 0; i < table->count && !row; i++)
                if (value >= table->rows[i].first && value <= table->rows[i].last)
                    row = &table->rows[i];
            if (row) {
                *out++ = (char)(row->ascii + (value - row->first));
                in += 2;
                continue;
            }
        }
        /* Whole characters are copied: copying only the first two bytes of a longer one would
         * pair its last byte with the next character's lead. */
        for (int i = 0; i < length; i++) *out++ = *in++;
    }
    *out = '\0';
    /* Returns 0 whether or not the native charset had a table. */
    return 0;
}

/* Sums the text's bytes as they would be in EUC-JP. Returns 0 for a null or empty text, and -1
   when the conversion cannot get its buffer. */
int mbeucbytesum(const char* text) {
    if (!text || !*text) return 0;
    size_t length = strlen(text);
    const unsigned char* bytes = (const unsigned char*)text;
    unsigned char* converted = NULL;
    if (utl_native_multibyte()) {
        /* length is overwritten with the converted length, which can reach the growth bound times
           the source length (twice it from Shift-JIS). */
        converted = convert_to_new(mbcharsetfromacp(), UTL_CS_EUCJP, bytes, length, &length);
        if (!converted) return -1;
        bytes = converted;
    }
    /* An unsigned sum wraps on a very long text instead of overflowing a signed int. */
    unsigned sum = 0;
    for (size_t i = 0; i < length; i++) sum += bytes[i];
    /* converted is still null when no conversion took place, and free does nothing with null. */
    free(converted);
    return (int)sum;
}
