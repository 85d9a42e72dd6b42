// The locale formats against the C library's own strftime under real locales, the pattern rules,
// the table of the loaded library, and formatlocalenumber under real numeric locales.
#include <dlfcn.h>
#include <langinfo.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "locale_table.h"
#include "qzutl60.h"

namespace {

struct Formats {
    std::string date;
    std::string time;
};

// Fills two stack buffers of LOCALE_FORMAT_SIZE through utl_locale_build_formats and copies them
// into strings, so each case compares by value. The third argument defaults to empty. The "%r"
// time cases show it is the pattern a %r in the time source is built from.
Formats Build(const char* date_source, const char* time_source, const char* time_12_hour = "") {
    char date[LOCALE_FORMAT_SIZE];
    char time[LOCALE_FORMAT_SIZE];
    utl_locale_build_formats(date_source, time_source, time_12_hour, date, time);
    return {date, time};
}

// The time source stays "%T" so only the date result varies. An empty expected result is what the
// builder gives for a field order it does not handle, for a pattern with no day, and for an empty
// source.
TEST(locale_test, date_patterns_follow_the_order_zeros_and_century_the_locale_shows) {
    struct Case {
        const char* source;
        const char* expected;
    } cases[] = {
        {"%m/%d/%Y", "%m/%d/%Y"},   // order 0, leading zero, century
        {"%e.%m.%Y", "%e.%m.%Y"},   // order 1, no leading zero
        {"%-d.%m.%y", "%e.%m.%y"},  // glibc's no-padding flag means no leading zero
        {"%Y-%m-%d", "%Y-%m-%d"},   // order 2
        {"%D", "%m/%d/%y"},         // composites show their fields
        {"%F", "%Y-%m-%d"},
        {"%d %B %Y", "%d %m %Y"},          // the month is always a number
        {"%Y年%m月%d日", "%Y年%m月%d日"},  // multibyte separators and the text after the year
        {"%a %d/%m/%Y", "%d/%m/%Y"},       // text before the first field is not shown
        {"%m/%Y/%d", ""},                  // an order the table does not know
        {"%d/%Y/%m", ""},
        {"%m/%y", ""},  // no day
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(Build(c.source, "%T").date, c.expected);
    }
}

// The date source stays fixed so only the time result varies. In the "%r" case with "%l:%M:%S %P
// %Z", the lowercase %P comes out as %p and is moved after the zone. In "%p%I時%M分%S秒", the marker
// likewise moves to the end behind a space.
TEST(locale_test, time_patterns_follow_the_clock_and_hour_zero_the_locale_shows) {
    struct Case {
        const char* source;
        const char* twelve_hour;
        const char* expected;
    } cases[] = {
        {"%I:%M:%S %p", "", "%I:%M:%S %p"},
        {"%k:%M:%S", "", "%k:%M:%S"},
        {"%H.%M.%S", "", "%H.%M.%S"},
        {"%T", "", "%H:%M:%S"},
        {"%r", "%I:%M:%S %p", "%I:%M:%S %p"},
        {"%r", "%l:%M:%S %P %Z", "%l:%M:%S %Z %p"},
        {"%H時%M分%S秒", "", "%H時%M分%S秒"},
        {"%p%I時%M分%S秒", "", "%I時%M分%S秒 %p"},
        {"%H:%M", "", "%H:%M:%S"},  // seconds are always shown
        {"", "", "%H:%M:%S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(Build("%m/%d/%Y", c.source, c.twelve_hour).time, c.expected);
    }
}

// The locale is passed explicitly, so the result does not depend on the process's current C
// locale. strftime_l returns 0 both for an empty result and for one longer than the 256-byte
// buffer; either way this yields an empty string.
std::string Strftime(locale_t locale, const char* pattern, const struct tm& when) {
    char buffer[256];
    size_t length = strftime_l(buffer, sizeof buffer, pattern, &when, locale);
    return std::string(buffer, length);
}

// Builds a UTC broken-down time; At(2026, 3, 5, ...) stores tm_year 126 and tm_mon 2. The round
// trip through timegm is needed because %A and %a read tm_wday, which the fields set here leave at
// zero.
struct tm At(int year, int month, int day, int hour, int minute, int second) {
    struct tm when = {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    time_t seconds = timegm(&when);
    gmtime_r(&seconds, &when);  // fills the day of the week and of the year
    return when;
}

// Each table pattern must print every moment exactly as the locale's own D_FMT and T_FMT print it.
// The date-time entry must print as the date, one space, then the time.
TEST(locale_test, real_locales_show_what_their_own_formats_show) {
    const char* locales[] = {"de_DE.UTF-8", "en_US.UTF-8", "ja_JP.UTF-8", "C"};
    // Single-digit day, month and hours, morning and afternoon.
    const struct tm moments[] = {At(2026, 3, 5, 9, 7, 4), At(2026, 11, 23, 21, 45, 59),
                                 At(1999, 12, 31, 0, 0, 0)};
    for (const char* name : locales) {
        SCOPED_TRACE(name);
        locale_t locale = newlocale(LC_ALL_MASK, name, (locale_t)0);
        ASSERT_NE(locale, (locale_t)0) << "locale not installed";
        LocaleTable table;
        ASSERT_EQ(utl_locale_table_fill(&table, locale, malloc), 1);
        const char* date = utl_locale_table_entry(&table, LOCALE_DATE_FORMAT);
        const char* time = utl_locale_table_entry(&table, LOCALE_TIME_FORMAT);
        const char* date_time = utl_locale_table_entry(&table, LOCALE_DATETIME_FORMAT);
        // Copied into a string because a later nl_langinfo_l call, here the D_FMT one inside the
        // loop, may overwrite the buffer the earlier result points to.
        std::string own_time = nl_langinfo_l(T_FMT, locale);
        for (const struct tm& when : moments) {
            EXPECT_EQ(Strftime(locale, date, when),
                      Strftime(locale, nl_langinfo_l(D_FMT, locale), when));
            EXPECT_EQ(Strftime(locale, time, when), Strftime(locale, own_time.c_str(), when));
            EXPECT_EQ(Strftime(locale, date_time, when),
                      Strftime(locale, date, when) + " " + Strftime(locale, time, when));
        }
        // 2026-03-02 is a Monday; items 6-12 and 13-19 run Monday to Sunday.
        for (int day = 0; day < 7; ++day) {
            struct tm when = At(2026, 3, 2 + day, 12, 0, 0);
            EXPECT_EQ(utl_locale_table_entry(&table, 6 + day), Strftime(locale, "%A", when));
            EXPECT_EQ(utl_locale_table_entry(&table, 13 + day), Strftime(locale, "%a", when));
        }
        for (int month = 0; month < 12; ++month) {
            // MON_1 + month relies on MON_1 to MON_12 being consecutive. Items 20-31 hold the full
            // month names and 32-43 the abbreviations, which are checked against %b on the first
            // of each month.
            EXPECT_STREQ(utl_locale_table_entry(&table, 20 + month),
                         nl_langinfo_l(MON_1 + month, locale));
            EXPECT_EQ(utl_locale_table_entry(&table, 32 + month),
                      Strftime(locale, "%b", At(2026, month + 1, 1, 0, 0, 0)));
        }
        // Item 53 is the morning marker (moments[0] is 09:07) and item 54 the afternoon one
        // (moments[1] is 21:45).
        EXPECT_EQ(utl_locale_table_entry(&table, 53), Strftime(locale, "%p", moments[0]));
        EXPECT_EQ(utl_locale_table_entry(&table, 54), Strftime(locale, "%p", moments[1]));
        // The indexes lie before, between or after the listed item ranges. EXPECT_STREQ
        // distinguishes a null pointer from "", so this also proves that unlisted items yield an
        // empty string, never null.
        for (int unlisted : {-1, 0, 4, 5, 44, 45, 52, 55, 1000}) {
            EXPECT_STREQ(utl_locale_table_entry(&table, unlisted), "") << unlisted;
        }
        utl_locale_table_clear(&table);
        freelocale(locale);
    }
}

TEST(locale_test, a_memory_shortage_leaves_no_table) {
    locale_t locale = newlocale(LC_ALL_MASK, "en_US.UTF-8", (locale_t)0);
    ASSERT_NE(locale, (locale_t)0);
    LocaleTable table;
    // An allocator that always fails: the fill must report 0 and leave the table unbuilt, with
    // names null. The entries must then read as empty strings, and clearing must still be allowed.
    EXPECT_EQ(utl_locale_table_fill(&table, locale, [](size_t) -> void* { return nullptr; }), 0);
    EXPECT_EQ(table.built, 0);
    EXPECT_EQ(table.names, nullptr);
    EXPECT_STREQ(utl_locale_table_entry(&table, LOCALE_DAY_NAME), "");
    EXPECT_STREQ(utl_locale_table_entry(&table, LOCALE_DATE_FORMAT), "");
    utl_locale_table_clear(&table);  // nothing to free, and no harm
    freelocale(locale);
}

// The library itself, loaded into a child process whose environment names the locale: the table
// comes from the environment, whatever the process's current C locale is.
TEST(locale_test, the_loaded_library_builds_its_table_from_the_environment) {
    // Unlike the lifecycle test, there is no fallback folder here: the test fails when QZ_BIN_DIR
    // is unset.
    const char* bin = std::getenv("QZ_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    std::string library = std::string(bin) + "/qzutl60.dll";
    struct Case {
        const char* locale;
        const char* date;
        const char* monday;
    } cases[] = {{"de_DE.UTF-8", "%d.%m.%Y", "Montag"},
                 {"en_US.UTF-8", "%m/%d/%Y", "Monday"},
                 {"ja_JP.UTF-8", "%Y年%m月%d日", "月曜日"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // Each case forks, so every child loads the library fresh. The child sets only LC_ALL and
        // never calls setlocale, so its C locale stays "C"; the expected results can then only
        // come from the environment.
        pid_t child = fork();
        if (child == 0) {
            setenv("LC_ALL", c.locale, 1);
            void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) _exit(10);
            auto resolve = reinterpret_cast<void* (*)(int)>(dlsym(handle, "utlprocbyordinal"));
            if (!resolve) _exit(11);
            // Ordinal 51 is the one the lifecycle test binds to localeformatstring.
            auto format = reinterpret_cast<const char* (*)(int)>(resolve(51));
            if (!format) _exit(12);
            // Exit codes 10 to 14 tell the parent which step failed; only 0 passes the EXPECT
            // below.
            if (std::strcmp(format(LOCALE_DATE_FORMAT), c.date) != 0) _exit(13);
            if (std::strcmp(format(LOCALE_DAY_NAME), c.monday) != 0) _exit(14);
            dlclose(handle);
            // _exit keeps the child from running the parent's exit handlers and gtest's own
            // shutdown.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// Reformats under a numeric locale set for the duration of one case.
std::string Format(const char* locale, const char* text, bool* is_null) {
    // The previous name is copied because setlocale's returned string may be overwritten by the
    // next setlocale call.
    std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, locale)) {
        ADD_FAILURE() << locale << " not installed";
        return "";
    }
    char* result = formatlocalenumber(text);
    // The locale is restored before the result is examined, so a failing case cannot leave its
    // locale set for later cases. is_null is needed because an empty string cannot tell a refusal
    // apart.
    std::setlocale(LC_NUMERIC, previous.c_str());
    *is_null = result == nullptr;
    std::string copy = result ? result : "";
    utlfree(result);
    return copy;
}

// Traced from the cases: parsing stops at the first character that cannot continue the number
// ("12a3" gives "12"), but a second decimal point refuses the text ("1.2.3"). Parentheses mark a
// negative only when closed ("(5" stays positive), and a trailing minus counts as well. Existing
// separators are dropped and regrouped; a leading point gains a zero and a trailing one is
// dropped. The 25-digit case shows that long runs are grouped all the way through.
TEST(locale_test, numbers_are_regrouped_with_the_numeric_locale) {
    struct Case {
        const char* locale;
        const char* text;
        const char* expected;  // null: the text is refused
    } cases[] = {
        {"en_US.UTF-8", "1234567.5", "1,234,567.5"},
        {"en_US.UTF-8", "(42)", "-42"},
        {"en_US.UTF-8", ".5", "0.5"},
        {"en_US.UTF-8", "12a3", "12"},
        {"en_US.UTF-8", "1.2.3", nullptr},
        {"en_US.UTF-8", "1.2a", "1.2"},
        {"en_US.UTF-8", "1.,2", nullptr},
        {"en_US.UTF-8", ".", nullptr},
        {"en_US.UTF-8", "abc", nullptr},
        {"en_US.UTF-8", "", nullptr},
        {"en_US.UTF-8", "$ 1,234,5678.25 USD", "12,345,678.25"},
        {"en_US.UTF-8", "1234-", "-1,234"},
        {"en_US.UTF-8", "(5", "5"},
        {"en_US.UTF-8", "123", "123"},
        {"en_US.UTF-8", "1234", "1,234"},
        {"en_US.UTF-8", "5.", "5"},
        {"de_DE.UTF-8", "1234567.5", "1.234.567,5"},
        {"en_IN.UTF-8", "123456789.25", "12,34,56,789.25"},  // 3, then 2 repeating
        {"fr_FR.UTF-8", "1234567.5", "1\u202f234\u202f567,5"},
        {"fr_FR.UTF-8", "1111111111111111111111111",
         "1\u202f111\u202f111\u202f111\u202f111"
         "\u202f111\u202f111\u202f111\u202f111"},
        {"C", "1234567.5", "1234567.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.text);
        bool is_null = false;
        std::string result = Format(c.locale, c.text, &is_null);
        if (c.expected) {
            EXPECT_FALSE(is_null);
            EXPECT_EQ(result, c.expected);
        } else {
            EXPECT_TRUE(is_null) << result;
        }
    }
    // A null text gives null rather than an empty result.
    EXPECT_EQ(formatlocalenumber(nullptr), nullptr);
}

}  // namespace
