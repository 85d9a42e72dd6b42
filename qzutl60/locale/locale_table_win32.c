/* The locale format table filled from the platform's locale information of the system default
 * locale, in ANSI strings. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "locale_table.h"

/* 12 month names and 7 day names, each full and abbreviated, and the two designators. */
enum { kNameCount = 2 * 12 + 2 * 7 + 2 };

/* A one-character setting or separator; '\0' when the locale does not give it. */
static char LocaleCharacter(LCTYPE item) {
    char value[2] = {0, 0};
    if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, item, value, sizeof value) == 0) {
        /* A value longer than one character still has its first one. */
        char longer[16] = {0};
        if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, item, longer, sizeof longer) == 0) return '\0';
        return longer[0];
    }
    return value[0];
}

static int LocaleNumber(LCTYPE item) {
    char value = LocaleCharacter(item);
    return value >= '0' && value <= '9' ? value - '0' : -1;
}

static void BuildDateFormat(char* out) {
    char separator = LocaleCharacter(LOCALE_SDATE);
    const char* day = LocaleNumber(LOCALE_IDAYLZERO) == 1 ? "%d" : "%e";
    const char* year = LocaleNumber(LOCALE_ICENTURY) == 1 ? "%Y" : "%y";
    const char* month = "%m"; /* whatever the locale's month leading-zero setting says */
    const char* first = NULL;
    const char* second = NULL;
    const char* third = NULL;
    switch (LocaleNumber(LOCALE_IDATE)) {
        case 0:
            first = month, second = day, third = year;
            break;
        case 1:
            first = day, second = month, third = year;
            break;
        case 2:
            first = year, second = month, third = day;
            break;
        default:
            out[0] = '\0';
            return;
    }
    snprintf(out, LOCALE_FORMAT_SIZE, "%s%c%s%c%s", first, separator, second, separator, third);
}

static void BuildTimeFormat(char* out) {
    int twenty_four_hour = LocaleNumber(LOCALE_ITIME) == 1;
    int leading_zero = LocaleNumber(LOCALE_ITLZERO) == 1;
    char separator = LocaleCharacter(LOCALE_STIME);
    const char* hour =
        twenty_four_hour ? (leading_zero ? "%H" : "%k") : (leading_zero ? "%I" : "%l");
    snprintf(out, LOCALE_FORMAT_SIZE, "%s%c%s%c%s%s", hour, separator, "%M", separator, "%S",
             twenty_four_hour ? "" : " %p");
}

int utl_locale_table_load(LocaleTable* table, LocaleAllocator allocate) {
    memset(table, 0, sizeof *table);
    LCTYPE items[kNameCount];
    const char** places[kNameCount];
    int n = 0;
    for (int month = 0; month < 12; ++month) {
        items[n] = LOCALE_SABBREVMONTHNAME1 + month;
        places[n++] = &table->abbreviated_month_names[month];
        items[n] = LOCALE_SMONTHNAME1 + month;
        places[n++] = &table->month_names[month];
    }
    /* The platform's day names already start on Monday. */
    for (int day = 0; day < 7; ++day) {
        items[n] = LOCALE_SDAYNAME1 + day;
        places[n++] = &table->day_names[day];
        items[n] = LOCALE_SABBREVDAYNAME1 + day;
        places[n++] = &table->abbreviated_day_names[day];
    }
    items[n] = LOCALE_S1159;
    places[n++] = &table->morning_designator;
    items[n] = LOCALE_S2359;
    places[n++] = &table->afternoon_designator;

    int sizes[kNameCount];
    size_t total = 0;
    for (int i = 0; i < kNameCount; ++i) {
        sizes[i] = GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, items[i], NULL, 0);
        if (sizes[i] < 1) sizes[i] = 1; /* a name the locale lacks stays empty */
        total += (size_t)sizes[i];
    }
    char* block = allocate(total);
    if (!block) return 0;
    char* next = block;
    for (int i = 0; i < kNameCount; ++i) {
        if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, items[i], next, sizes[i]) == 0) next[0] = '\0';
        *places[i] = next;
        next += sizes[i];
    }
    table->names = block;
    BuildDateFormat(table->date_format);
    BuildTimeFormat(table->time_format);
    snprintf(table->datetime_format, sizeof table->datetime_format, "%s %s", table->date_format,
             table->time_format);
    table->built = 1;
    return 1;
}
