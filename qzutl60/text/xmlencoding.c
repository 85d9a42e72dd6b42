/* xmlsetencoding: a copy of an XML text whose declaration names another character set. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qzutl60.h"

/* The declaration must lie within the text's first bytes; so much is searched. */
#define HEAD_SIZE 80
/* mbiananame's buffer: the longest alias-table name and its terminator (also room enough for
 * mbisotowindowsname's longer names). */
#define CHARSET_NAME_SIZE 22

void xmlsetencoding(const char* xml, int charset, char** out) {
    if (!out) return;
    *out = NULL;
    if (!xml) return;

    char head[HEAD_SIZE + 1];
    mbstrncpy(head, xml, HEAD_SIZE); /* never splits a character */
    head[HEAD_SIZE] = '\0';

    if (!mbstrstr(head, "?xml version=")) return;
    const char* encoding = mbstrstr(head, "encoding=");
    if (!encoding) return;
    const char* first_quote = mbstrchr(encoding + strlen("encoding="), '"');
    if (!first_quote || !*first_quote) return;
    const char* second_quote = mbstrchr(first_quote + 1, '"');
    if (!second_quote || !*second_quote) return;
    const char* declaration_end = mbstrstr(second_quote + 1, "?>");
    if (!declaration_end) return;

    char name[CHARSET_NAME_SIZE];
    mbiananame(name, charset);
    mbisotowindowsname(name);
    char attribute[sizeof "encoding=\"\"" + CHARSET_NAME_SIZE];
    snprintf(attribute, sizeof attribute, "encoding=\"%s\"", name);

    /* Offsets in the head are offsets in the text, which begins with it. */
    size_t before = (size_t)(encoding - head);
    size_t kept_from = (size_t)(second_quote + 1 - head);
    size_t kept_to = (size_t)(declaration_end + 2 - head);
    const char* rest = xml + kept_to;
    while (*rest == ' ') ++rest;

    size_t length = strlen(xml);
    /* The new attribute is at most 21 bytes longer than the shortest attribute it replaces. */
    char* block = calloc(length + HEAD_SIZE, 1);
    if (!block) return;
    char* next = block;
    memcpy(next, xml, before);
    next += before;
    size_t attribute_length = strlen(attribute);
    memcpy(next, attribute, attribute_length);
    next += attribute_length;
    memcpy(next, xml + kept_from, kept_to - kept_from);
    next += kept_to - kept_from;
    memcpy(next, rest, strlen(rest) + 1);
    *out = block;
}
