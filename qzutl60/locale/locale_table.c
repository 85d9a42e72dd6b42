/* The locale format table: day and month names, designators, and date and time patterns derived
 * from what the locale's own formats show. */
#define _GNU_SOURCE
#include "locale_table.h"

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qzutl60.h"

/* ---- patterns from the locale's own formats ----------------------------------------------------
 */

typedef enum { kFieldNone, kDay, kMonth, kYear, kHour, kMinute, kSecond, kDesignator } Field;

/* One conversion of a strftime pattern: the field it shows and how. */
typedef struct Conversion {
    Field field;
    int leading_zero; /* day or hour shown with a leading zero */
    int century;      /* year shown with its century */
    int twelve_hour;  /* hour on a 12-hour clock */
} Conversion;

/* Reads the conversion at pattern (just after '%'), with glibc's flags and width; returns the
 * bytes it spans and fills conversion (kFieldNone for conversions that show no date or time field
 * of ours). */
static size_t ReadConversion(const char* pattern, Conversion* conversion) {
    size_t at = 0;
    char flag = 0;
    while (pattern[at] && strchr("_-0^#", pattern[at])) flag = pattern[at++];
    while (pattern[at] >= '0' && pattern[at] <= '9') ++at;
    if (pattern[at] == 'E' || pattern[at] == 'O') ++at;
    char letter = pattern[at];
    if (letter) ++at;
    memset(conversion, 0, sizeof *conversion);
    switch (letter) {
        case 'd':
        case 'e':
            conversion->field = kDay;
            conversion->leading_zero =
                flag == '-' || flag == '_' ? 0 : letter == 'd' || flag == '0';
            break;
        case 'm':
        case 'b':
        case 'h':
        case 'B':
            conversion->field = kMonth;
            break;
        case 'Y':
        case 'y':
            conversion->field = kYear;
            conversion->century = letter == 'Y';
            break;
        case 'H':
        case 'k':
        case 'I':
        case 'l':
            conversion->field = kHour;
            conversion->twelve_hour = letter == 'I' || letter == 'l';
            conversion->leading_zero =
                flag == '-' || flag == '_' ? 0 : letter == 'H' || letter == 'I' || flag == '0';
            break;
        case 'M':
            conversion->field = kMinute;
            break;
        case 'S':
            conversion->field = kSecond;
            break;
        case 'p':
        case 'P':
            conversion->field = kDesignator;
            break;
        default:
            conversion->field = kFieldNone;
    }
    return at;
}

/* Replaces the composite conversions (%D, %F, %T, %R, %r) by what they stand for, so that the
 * fields show; the result fits into size bytes or is cut. */
static void ExpandComposites(const char* pattern, const char* time_12_hour, char* out,
                             size_t size) {
    size_t used = 0;
    out[0] = '\0';
    for (const char* p = pattern; *p && used + 1 < size;) {
        const char* expansion = NULL;
        if (p[0] == '%' && p[1]) {
            switch (p[1]) {
                case 'D':
                    expansion = "%m/%d/%y";
                    break;
                case 'F':
                    expansion = "%Y-%m-%d";
                    break;
                case 'T':
                    expansion = "%H:%M:%S";
                    break;
                case 'R':
                    expansion = "%H:%M";
                    break;
                case 'r':
                    expansion = time_12_hour && *time_12_hour ? time_12_hour : "%I:%M:%S %p";
                    break;
                default:
                    break;
            }
        }
        if (expansion) {
            used += (size_t)snprintf(out + used, size - used, "%s", expansion);
            if (used >= size) used = size - 1;
            p += 2;
        } else if (p[0] == '%' && p[1]) {
            out[used++] = *p++;
            if (used + 1 < size) out[used++] = *p++;
            out[used] = '\0';
        } else {
            out[used++] = *p++;
            out[used] = '\0';
        }
    }
}

/* A pattern as a list of up to three fields of interest, with the literal text the locale shows
 * after each of them (text before the first field is not shown by our patterns). */
typedef struct Layout {
    Conversion fields[3];
    char after[3][LOCALE_FORMAT_SIZE];
    int count;
    int too_many;
} Layout;

static void AppendText(char* target, const char* text, size_t length) {
    size_t used = strlen(target);
    if (used + length >= LOCALE_FORMAT_SIZE) length = LOCALE_FORMAT_SIZE - 1 - used;
    memcpy(target + used, text, length);
    target[used + length] = '\0';
}

/* Splits pattern into its fields from first_field to last_field (other conversions stay as
 * literal text); a designator is noted in *designator and dropped with the blanks before it. */
static void ReadLayout(const char* pattern, Field first_field, Field last_field, Layout* layout,
                       int* designator) {
    memset(layout, 0, sizeof *layout);
    if (designator) *designator = 0;
    for (const char* p = pattern; *p;) {
        if (*p != '%') {
            if (layout->count > 0) AppendText(layout->after[layout->count - 1], p, 1);
            ++p;
            continue;
        }
        Conversion conversion;
        size_t span = ReadConversion(p + 1, &conversion) + 1;
        if (conversion.field == kDesignator && designator) {
            *designator = 1;
            if (layout->count > 0) { /* "%S %p": the blank belongs to the designator */
                char* after = layout->after[layout->count - 1];
                size_t length = strlen(after);
                while (length > 0 && after[length - 1] == ' ') after[--length] = '\0';
            }
            p += span;
            continue;
        }
        if (conversion.field >= first_field && conversion.field <= last_field) {
            if (layout->count == 3) {
                layout->too_many = 1;
            } else {
                layout->fields[layout->count++] = conversion;
            }
        } else if (layout->count > 0) {
            AppendText(layout->after[layout->count - 1], p, span);
        }
        p += span;
    }
}

static void BuildDateFormat(const char* source, const char* time_12_hour, char* out) {
    char expanded[4 * LOCALE_FORMAT_SIZE];
    ExpandComposites(source ? source : "", time_12_hour, expanded, sizeof expanded);
    Layout layout;
    ReadLayout(expanded, kDay, kYear, &layout, NULL);
    out[0] = '\0';
    if (layout.count != 3 || layout.too_many) return;
    int day = -1, month = -1, year = -1;
    for (int i = 0; i < 3; ++i) {
        if (layout.fields[i].field == kDay) day = i;
        if (layout.fields[i].field == kMonth) month = i;
        if (layout.fields[i].field == kYear) year = i;
    }
    if (day < 0 || month < 0 || year < 0) return;
    const char* patterns[3];
    patterns[day] = layout.fields[day].leading_zero ? "%d" : "%e";
    patterns[month] = "%m";
    patterns[year] = layout.fields[year].century ? "%Y" : "%y";
    /* The three orders the table knows: month-day-year, day-month-year, year-month-day. */
    int known = (month == 0 && day == 1) || (day == 0 && month == 1) || (year == 0 && month == 1);
    if (!known) return;
    int length = snprintf(out, LOCALE_FORMAT_SIZE, "%s%s%s%s%s%s", patterns[0], layout.after[0],
                          patterns[1], layout.after[1], patterns[2], layout.after[2]);
    if (length < 0 || length >= LOCALE_FORMAT_SIZE) out[0] = '\0';
}

static void BuildTimeFormat(const char* source, const char* time_12_hour, char* out) {
    char expanded[4 * LOCALE_FORMAT_SIZE];
    ExpandComposites(source ? source : "", time_12_hour, expanded, sizeof expanded);
    Layout layout;
    int designator = 0;
    ReadLayout(expanded, kHour, kSecond, &layout, &designator);
    Conversion hour = {kHour, 1, 0, 0};
    const char* hour_minute = ":";
    const char* minute_second = NULL;
    const char* trailing = "";
    if (layout.count > 0 && layout.fields[0].field == kHour) {
        hour = layout.fields[0];
        if (layout.count > 1) {
            hour_minute = layout.after[0];
            if (layout.count > 2) {
                minute_second = layout.after[1];
                trailing = layout.after[2];
            } else {
                trailing = layout.after[1];
            }
        }
    }
    if (!minute_second) minute_second = hour_minute; /* a locale showing no seconds */
    const char* hour_pattern =
        hour.twelve_hour ? (hour.leading_zero ? "%I" : "%l") : (hour.leading_zero ? "%H" : "%k");
    int length = snprintf(out, LOCALE_FORMAT_SIZE, "%s%s%%M%s%%S%s%s", hour_pattern, hour_minute,
                          minute_second, trailing, hour.twelve_hour ? " %p" : "");
    if (length < 0 || length >= LOCALE_FORMAT_SIZE) out[0] = '\0';
}

void utl_locale_build_formats(const char* date_source, const char* time_source,
                              const char* time_12_hour_source, char* date_format,
                              char* time_format) {
    BuildDateFormat(date_source, time_12_hour_source, date_format);
    BuildTimeFormat(time_source, time_12_hour_source, time_format);
}

/* ---- the table --------------------------------------------------------------------------------
 */

void utl_locale_table_clear(LocaleTable* table) {
    if (table->built) free(table->names);
    memset(table, 0, sizeof *table);
}

const char* utl_locale_table_entry(const LocaleTable* table, int item) {
    if (!table || !table->built) return "";
    if (item == LOCALE_DATETIME_FORMAT) return table->datetime_format;
    if (item == LOCALE_DATE_FORMAT) return table->date_format;
    if (item == LOCALE_TIME_FORMAT) return table->time_format;
    if (item >= LOCALE_DAY_NAME && item < LOCALE_DAY_NAME + 7) {
        return table->day_names[item - LOCALE_DAY_NAME];
    }
    if (item >= LOCALE_ABBREVIATED_DAY_NAME && item < LOCALE_ABBREVIATED_DAY_NAME + 7) {
        return table->abbreviated_day_names[item - LOCALE_ABBREVIATED_DAY_NAME];
    }
    if (item >= LOCALE_MONTH_NAME && item < LOCALE_MONTH_NAME + 12) {
        return table->month_names[item - LOCALE_MONTH_NAME];
    }
    if (item >= LOCALE_ABBREVIATED_MONTH_NAME && item < LOCALE_ABBREVIATED_MONTH_NAME + 12) {
        return table->abbreviated_month_names[item - LOCALE_ABBREVIATED_MONTH_NAME];
    }
    if (item == LOCALE_MORNING_DESIGNATOR) return table->morning_designator;
    if (item == LOCALE_AFTERNOON_DESIGNATOR) return table->afternoon_designator;
    return "";
}

/* ---- the process-wide table -------------------------------------------------------------------
 */

/* Built when the library is loaded, read-only afterwards. A first use before that (a program
 * linking the library statically) builds it too; two threads racing there each build one and the
 * loser frees its own, so no lock is needed. */
static _Atomic(LocaleTable*) g_table = NULL;

static void* AllocateNames(size_t size) {
    return malloc(size);
}

static LocaleTable* BuildProcessTable(void) {
    LocaleTable* table = calloc(1, sizeof *table);
    if (!table) return NULL;
    if (!utl_locale_table_load(table, AllocateNames)) {
        free(table);
        return NULL;
    }
    return table;
}

int utl_locale_table_build(void) {
    if (atomic_load(&g_table)) return 1;
    LocaleTable* table = BuildProcessTable();
    if (!table) return 0;
    LocaleTable* expected = NULL;
    if (!atomic_compare_exchange_strong(&g_table, &expected, table)) {
        utl_locale_table_clear(table);
        free(table);
    }
    return 1;
}

void utl_locale_table_free(void) {
    LocaleTable* table = atomic_exchange(&g_table, NULL);
    if (table) {
        utl_locale_table_clear(table);
        free(table);
    }
}

const char* localeformatstring(int item) {
    if (!atomic_load(&g_table) && !utl_locale_table_build()) return "";
    return utl_locale_table_entry(atomic_load(&g_table), item);
}
