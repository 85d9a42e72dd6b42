/* trimcopy and trimspaces: texts without their surrounding blanks. */
#include <string.h>

#include "qzutl60.h"

/* The characters trimmed are ASCII bytes that no supported multibyte set uses as a trail byte, so
 * cutting at them never splits a character. */
static int IsTrailingJunk(char c) {
    return c == '\t' || c == '\n' || c == ' ' || c == '.';
}

char* trimcopy(char* destination, const char* text) {
    if (!destination) return destination;
    if (!text) {
        destination[0] = '\0';
        return destination;
    }
    while (*text == ' ' || *text == '\t') ++text;
    size_t length = strlen(text);
    while (length > 0 && IsTrailingJunk(text[length - 1])) --length;
    memmove(destination, text, length); /* the destination may be the text itself */
    destination[length] = '\0';
    return destination;
}

void trimspaces(char* text) {
    if (!text || !*text) return;
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
    size_t leading = 0;
    while (text[leading] == ' ') ++leading;
    if (leading > 0) memmove(text, text + leading, length - leading + 1);
}
