/* Internal interface of the character-set converters: one signature for every converter, the
 * generated tables, and the growth bounds by which every work buffer is sized. */
#ifndef QZUTL60_CONVERT_INTERNAL_H
#define QZUTL60_CONVERT_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CONVERT_ISO8859_5 = 17
}; /* the one ISO code between 14 and 22 with a converter of its own */

/* What a converter carries from one piece of a text to the next. A string conversion starts from
 * zero and converts its text in one piece; the file conversion feeds a file block by block. */
typedef struct ConvertState {
    int double_byte;  /* ISO-2022-JP input: the text is inside a double-byte run */
    int more_follows; /* in: more of the text follows, so a character or escape sequence cut
                         off at the end of this piece is left unconsumed for the next one */
    size_t consumed;  /* out: bytes of this piece that were converted */
} ConvertState;

/* Every converter: converts source[0, length) into destination, which must hold length times the
 * pair's growth bound bytes, and returns the number of bytes written. Writes no terminator; a NUL
 * byte inside the source is copied like any other control byte. Honouring more_follows is only
 * required of the pairs a file can be converted by (3 -> 4, 3 -> 5, 4 -> 5, 5 -> 4, 9 -> 10,
 * 10 -> 9); the others convert each piece as a whole text. */
typedef size_t ConvertFunction(const unsigned char* source, size_t length,
                               unsigned char* destination, ConvertState* state);

ConvertFunction convert_sjis_to_euc, convert_euc_to_sjis, convert_sjis_to_jis, convert_jis_to_sjis,
    convert_jis_to_euc, convert_euc_to_jis;
ConvertFunction convert_big5_to_euctw, convert_euctw_to_big5;
ConvertFunction convert_iso88592_to_windows1250, convert_windows1250_to_iso88592,
    convert_iso88595_to_windows1251, convert_windows1251_to_iso88595;

/* Converts a NUL-terminated source with convert into destination, terminated; returns
 * destination (null when it is null; a null source converts as empty). */
char* convert_into_string(ConvertFunction* convert, const char* source, char* destination);

/* The converter of a pair of charset codes, or null when the pair copies the text unchanged. */
ConvertFunction* convert_function(int from_code, int to_code);

/* The most bytes one source byte can become for the pair: 8 into ISO-2022-JP, 2 for Shift-JIS ->
 * EUC-JP and Big5 -> EUC-TW, 1 otherwise. */
size_t convert_growth(int from_code, int to_code);

/* Converts (or, for a pair without a converter, copies) a whole text into a new block of
 * length x growth + 1 bytes, terminated; its length goes to *result_length when that is not null.
 * Null when memory runs out or the size would overflow. The caller frees the block. */
unsigned char* convert_to_new(int from_code, int to_code, const unsigned char* source,
                              size_t length, size_t* result_length);

/* Single-byte code-page maps (tables_codepage.c). */
extern const unsigned char kWindows1250ToIso88592[256];
extern const unsigned char kIso88592ToWindows1250[256];
extern const unsigned char kWindows1251ToIso88595[256];
extern const unsigned char kIso88595ToWindows1251[256];

/* One range of the Big5 <-> CNS 11643 tables (tables_big5cns.c). */
typedef struct BigCnsRange {
    int32_t big5_first, big5_last, cns_first, cns_last, plane;
} BigCnsRange;
extern const BigCnsRange kBig5ToCns[];
extern const size_t kBig5ToCnsCount;
extern const BigCnsRange kCnsToBig5[];
extern const size_t kCnsToBig5Count;

/* The same mapping as one flat table each way, generated from the rows, so that a character costs
 * one load rather than a search over the rows. */
enum {
    BIG5_INDEX_COUNT = 94 * 157, /* Big5 leads 0xA1-0xFE of 157 cells */
    CNS_FOLDED_COUNT = 22816     /* one past the highest folded CNS index any row reaches */
};
extern const uint32_t kBig5ToEucTw[BIG5_INDEX_COUNT]; /* EUC-TW bytes, first in the top byte */
extern const uint16_t kEucTwToBig5[CNS_FOLDED_COUNT]; /* Big5 lead << 8 | trail */

/* Full-width JIS X 0208 pairs of one half-width katakana (tables_kana.c); 0 where there is none. */
typedef struct KanaForms {
    uint16_t plain, voiced, semi_voiced;
} KanaForms;
extern const KanaForms kHalfKana[63]; /* for the bytes 0xA1-0xDF */

#ifdef __cplusplus
}
#endif

#endif
