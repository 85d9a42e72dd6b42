/* The locale format table filled from the C library's LC_TIME data of a POSIX locale. */
#define _GNU_SOURCE
#include <errno.h>
#include <langinfo.h>
#include <stdio.h>
#include <string.h>

#include "locale_table.h"

/* 12 month names and 7 day names, each full and abbreviated, and the two designators. */
enum { kNameCount = 2 * 12 + 2 * 7 + 2 };

int utl_locale_table_fill(LocaleTable* table, locale_t locale, LocaleAllocator allocate) {
    memset(table, 0, sizeof *table);
    /* The platform numbers days from Monday; the C library from Sunday. */
    nl_item items[kNameCount];
    const char** places[kNameCount];
    int n = 0;
    for (int month = 0; month < 12; ++month) {
        items[n] = ABMON_1 + month;
        places[n++] = &table->abbreviated_month_names[month];
        items[n] = MON_1 + month;
        places[n++] = &table->month_names[month];
    }
    for (int day = 0; day < 7; ++day) {
        int c_day = (day + 1) % 7;
        items[n] = DAY_1 + c_day;
        places[n++] = &table->day_names[day];
        items[n] = ABDAY_1 + c_day;
        places[n++] = &table->abbreviated_day_names[day];
    }
    items[n] = AM_STR;
    places[n++] = &table->morning_designator;
    items[n] = PM_STR;
    places[n++] = &table->afternoon_designator;

    size_t total = 0;
    for (int i = 0; i < kNameCount; ++i) total += strlen(nl_langinfo_l(items[i], locale)) + 1;
    char* block = allocate(total);
    if (!block) return 0;
    char* next = block;
    for (int i = 0; i < kNameCount; ++i) {
        const char* name = nl_langinfo_l(items[i], locale);
        size_t size = strlen(name) + 1;
        memcpy(next, name, size);
        *places[i] = next;
        next += size;
    }
    table->names = block;
    utl_locale_build_formats(nl_langinfo_l(D_FMT, locale), nl_langinfo_l(T_FMT, locale),
                             nl_langinfo_l(T_FMT_AMPM, locale), table->date_format,
                             table->time_format);
    snprintf(table->datetime_format, sizeof table->datetime_format, "%s %s", table->date_format,
             table->time_format);
    table->built = 1;
    return 1;
}

/* The environment's time locale, as setlocale(LC_TIME, "") would choose it, without touching the
 * process's current locale; "C" when the environment names a locale that is not installed. */
static locale_t EnvironmentTimeLocale(void) {
    locale_t locale = newlocale(LC_TIME_MASK, "", (locale_t)0);
    if (!locale && errno != ENOMEM) locale = newlocale(LC_TIME_MASK, "C", (locale_t)0);
    return locale;
}

int utl_locale_table_load(LocaleTable* table, LocaleAllocator allocate) {
    locale_t locale = EnvironmentTimeLocale();
    if (!locale) return 0;
    int built = utl_locale_table_fill(table, locale, allocate);
    freelocale(locale);
    return built;
}
