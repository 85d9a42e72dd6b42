/* Cyrillic and Central European conversions between windows-1251 and ISO-8859-5, and between
 * windows-1250 and ISO-8859-2, by byte maps.
 *
 * Each byte becomes the byte of the same character in the other set (the generated maps). Below
 * 0x80 the sets agree, and windows-1250 and ISO-8859-2 also agree from 0xC0 on. The windows
 * characters that the ISO set lacks travel in otherwise unused control bytes (0x01-0x08, 0x0B,
 * 0x0C, 0x0E-0x11), which the way back turns into them again; the windows bytes 0x80-0x9F that
 * the ISO set lacks stay as they are. A byte always stays one byte. */
#include "convert_internal.h"

static inline size_t map_bytes(const unsigned char* map, const unsigned char* source, size_t length,
                               unsigned char* destination, ConvertState* state) {
    for (size_t i = 0; i < length; i++) destination[i] = map[source[i]];
    state->consumed = length;
    return length;
}

size_t convert_iso88592_to_windows1250(const unsigned char* source, size_t length,
                                       unsigned char* destination, ConvertState* state) {
    return map_bytes(kIso88592ToWindows1250, source, length, destination, state);
}

size_t convert_windows1250_to_iso88592(const unsigned char* source, size_t length,
                                       unsigned char* destination, ConvertState* state) {
    return map_bytes(kWindows1250ToIso88592, source, length, destination, state);
}

size_t convert_iso88595_to_windows1251(const unsigned char* source, size_t length,
                                       unsigned char* destination, ConvertState* state) {
    return map_bytes(kIso88595ToWindows1251, source, length, destination, state);
}

size_t convert_windows1251_to_iso88595(const unsigned char* source, size_t length,
                                       unsigned char* destination, ConvertState* state) {
    return map_bytes(kWindows1251ToIso88595, source, length, destination, state);
}
