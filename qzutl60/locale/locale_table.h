/* The locale format table: names, designators and strftime patterns of one locale. */
#ifndef QZUTL60_LOCALE_TABLE_H
#define QZUTL60_LOCALE_TABLE_H

#include <locale.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOCALE_FORMAT_SIZE 96

typedef struct LocaleTable {
    char* names;                          /* one block holding the names and designators below */
    const char* day_names[7];             /* Monday ... Sunday */
    const char* abbreviated_day_names[7]; /* Monday ... Sunday */
    const char* month_names[12];
    const char* abbreviated_month_names[12];
    const char* morning_designator;
    const char* afternoon_designator;
    char date_format[LOCALE_FORMAT_SIZE];
    char time_format[LOCALE_FORMAT_SIZE];
    char datetime_format[2 * LOCALE_FORMAT_SIZE];
    int built;
} LocaleTable;

typedef void* (*LocaleAllocator)(size_t size);

/* Fills table from the locale the library formats for (on Windows the system default locale,
 * elsewhere the environment's LC_TIME locale), taking the name block from allocate. Returns 1, or
 * 0 when the block cannot be had; the table is then left zeroed and not built. One per platform
 * (locale_table_posix.c, locale_table_win32.c). */
int utl_locale_table_load(LocaleTable* table, LocaleAllocator allocate);

#ifndef _WIN32
/* Fills table from the LC_TIME data of locale, taking the name block from allocate. Returns 1, or
 * 0 when the block cannot be had; the table is then left zeroed and not built. */
int utl_locale_table_fill(LocaleTable* table, locale_t locale, LocaleAllocator allocate);
#endif

/* Frees the table's name block (only when built) and zeroes it. */
void utl_locale_table_clear(LocaleTable* table);

/* The entry of table for item, "" for numbers without an entry. */
const char* utl_locale_table_entry(const LocaleTable* table, int item);

/* The date and time patterns built from a locale's own date format (D_FMT), time format (T_FMT)
 * and 12-hour time format (T_FMT_AMPM, used where T_FMT says %r). Each output holds
 * LOCALE_FORMAT_SIZE bytes; a date format whose field order is not month-day-year, day-month-year
 * or year-month-day gives "". */
void utl_locale_build_formats(const char* date_source, const char* time_source,
                              const char* time_12_hour_source, char* date_format,
                              char* time_format);

/* The library's load and unload hooks: build the process-wide table from the environment's
 * LC_TIME locale (LC_ALL, LC_TIME, LANG; "C" when that names no installed locale), and free it.
 * The build returns 1, or 0 when memory runs out (the library then does not load). */
int utl_locale_table_build(void);
void utl_locale_table_free(void);

#ifdef __cplusplus
}
#endif

#endif
