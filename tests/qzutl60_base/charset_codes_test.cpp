// Charset codes, their name tables and the native character-set state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "charset/charset_internal.h"
#include "qzutl60.h"

extern "C" int qzutl60_header_is_c(void);

namespace {

// Sets the process's locale environment for the duration of a test and restores it afterwards.
class LocaleEnvironment {
  public:
    // Saves each of LC_ALL, LC_CTYPE and LANG, then unsets all three, so that only the given name,
    // put in LC_ALL, decides the locale. With a null name, all three stay unset for the test.
    explicit LocaleEnvironment(const char* locale_name) {
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* value = std::getenv(name);
            // The present flag keeps an unset variable apart from one set to the empty string, so
            // the destructor can restore either case exactly.
            saved_.push_back({name, value ? std::string(value) : std::string(), value != nullptr});
            unsetenv(name);
        }
        if (locale_name) setenv("LC_ALL", locale_name, 1);
    }
    // A variable that was absent before is unset again rather than set to an empty value.
    ~LocaleEnvironment() {
        for (const auto& s : saved_) {
            if (s.present)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }

  private:
    struct Saved {
        // Points at a string literal from the constructor's list, so it stays valid for the
        // object's whole life.
        const char* name;
        std::string value;
        bool present;
    };
    std::vector<Saved> saved_;
};

TEST(charset_codes, header_compiles_as_c) {
    EXPECT_EQ(qzutl60_header_is_c(), 1);
}

// The cases expect an exact, case-sensitive match: "SJIS" gives 5 but "sjis" gives 0. Leading text
// also defeats a match, so "WESTERN SJIS" gives 0. Two spellings can share a code, as "EUC_TW" and
// "EUC_H" both give 10. Null and the empty string give 0.
TEST(charset_codes, short_names_first_rule_wins) {
    struct Case {
        const char* name;
        int code;
    } cases[] = {
        {"SJIS", 5},         {"JIS", 3},        {"EUC_TW", 10},     {"EUC_H", 10},
        {"EUC_C", 8},        {"EUC_ZH", 8},     {"EUC_K", 13},      {"EUC_J", 4},
        {"EUCX", 4},         {"GB2312", 7},     {"BIG5", 9},        {"KSC_5601_87", 11},
        {"KSC_5601_92", 12}, {"1250", 23},      {"CP1251", 24},     {"1258", 30},
        {"ISO8859_2", 14},   {"ISO8859_9", 21}, {"ISO8859_10", 22}, {"WESTERN", 0},
        {"WESTERN SJIS", 0}, {"", 0},           {nullptr, 0},       {"sjis", 0},
        {"8859_1", 0},       {"UTF8", 0},
    };
    // Null is printed as "(null)" because streaming a null char pointer is undefined.
    for (const auto& c : cases)
        EXPECT_EQ(mbcharsetfromname(c.name), c.code) << (c.name ? c.name : "(null)");
}

TEST(charset_codes, mime_names_in_and_out) {
    // Starts from native code 0, so the results don't depend on a native code left behind by an
    // earlier test in the same process.
    mbsetnativecharset(0);
    struct Case {
        const char* name;
        int code;
    } in[] = {
        {"ISO-2022-JP", 3},
        {"iso-2022-jp", 3},
        {"iso-2022-cn", 7},
        {"ISO-2022-CN-EXT", 7},
        {"iso-2022-cn-gb", 7},
        {"iso-2022-cn-bg5", 9},
        {"iso-2022-kr", 12},
        {"cp-1250", 23},
        {"cp-1251", 24},
        {"CP-1253", 25},
        {"cp-1258", 30},
        {"iso-8859-2", 14},
        {"iso-8859-10", 22},
        {"iso-8859-1", 0},
        {"utf-8", 0},
        {"us-ascii", 0},
        {"", 0},
        {nullptr, 0},
        {"iso-8859-2x", 0},
    };
    // Upper and lower case both match here, but a trailing extra character does not: "iso-8859-2x"
    // gives 0 while "iso-8859-2" gives 14.
    for (const auto& c : in)
        EXPECT_EQ(mbcharsetfrommimename(c.name), c.code) << (c.name ? c.name : "(null)");
    struct Out {
        int code;
        const char* name;
    } out[] = {
        {3, "iso-2022-jp"}, {4, "iso-8859-1"},   {5, "iso-8859-1"},   {7, "iso-2022-cn"},
        {9, "iso-2022-cn"}, {8, "iso-8859-1"},   {11, "iso-2022-kr"}, {12, "iso-2022-kr"},
        {14, "iso-8859-2"}, {22, "iso-8859-10"}, {23, "cp-1250"},     {24, "cp-1251"},
        {25, "cp-1253"},    {30, "cp-1258"},     {0, "iso-8859-1"},   {65, "iso-8859-1"},
    };
    // Several codes share one mail name: 7 and 9 both give "iso-2022-cn", and 0, 4, 5, 8 and 65
    // all give "iso-8859-1". That is why the round trip below is checked only from 14 to 30.
    for (const auto& c : out) EXPECT_STREQ(mbmimenamefromcharset(c.code), c.name) << c.code;
    // A name comes back to its code, except where the mail name is shared.
    for (int code = 14; code <= 30; ++code)
        EXPECT_EQ(mbcharsetfrommimename(mbmimenamefromcharset(code)), code) << code;
}

TEST(charset_codes, mail_charset_and_transfer_encoding) {
    // The 66 entries cover codes 0 to 65. Codes 3 to 6 all map to 3, codes 7 to 22 and 25 to 30
    // map to themselves, 23 maps to 14, 24 maps to 17, and every other code maps to 0. For
    // example, mbmailcharset(4) is 3, whose mail name is checked just below.
    int expected[66];
    for (int code = 0; code < 66; ++code) expected[code] = 0;
    for (int code = 3; code <= 6; ++code) expected[code] = 3;
    for (int code = 7; code <= 22; ++code) expected[code] = code;
    expected[23] = 14;
    expected[24] = 17;
    for (int code = 25; code <= 30; ++code) expected[code] = code;
    for (int code = 0; code < 66; ++code) EXPECT_EQ(mbmailcharset(code), expected[code]) << code;
    // A negative code falls through to 0, like any unlisted code.
    EXPECT_EQ(mbmailcharset(-1), 0);
    EXPECT_STREQ(mbmimenamefromcharset(mbmailcharset(4)), "iso-2022-jp");
    EXPECT_STREQ(mbtransferencoding(3), "7bit");
    EXPECT_STREQ(mbtransferencoding(5), "8bit");
    EXPECT_STREQ(mbtransferencoding(0), "8bit");
}

TEST(charset_codes, compatible_family_and_convertible) {
    struct Compatible {
        int a, b, result;
    } compatible[] = {
        {7, 10, 10},  {10, 7, 7},   {7, 8, 7},    {14, 23, 14}, {4, 5, 5}, {5, 4, 4}, {8, 9, 9},
        {11, 13, 13}, {13, 12, 12}, {17, 24, 24}, {24, 17, 17}, {0, 5, 0}, {5, 5, 5}, {3, 4, 3},
    };
    // Some pairs give back the second code (7,10 gives 10 and 10,7 gives 7), while others give
    // back the first (7,8 gives 7 and 0,5 gives 0). So the order of the arguments matters.
    for (const auto& c : compatible)
        EXPECT_EQ(mbcompatiblecharset(c.a, c.b), c.result) << c.a << "," << c.b;
    EXPECT_TRUE(mbsamecharsetfamily(3, 5));
    EXPECT_TRUE(mbsamecharsetfamily(7, 10));
    EXPECT_TRUE(mbsamecharsetfamily(13, 11));
    EXPECT_FALSE(mbsamecharsetfamily(5, 7));
    EXPECT_FALSE(mbsamecharsetfamily(0, 0));
    EXPECT_FALSE(mbsamecharsetfamily(6, 3));
    int convertible = 0;
    // Over the full 66 by 66 grid, exactly six ordered pairs may be converted. The relation is
    // one-way (3 to 5 but not 5 to 3), and no code converts to itself.
    for (int from = 0; from < 66; ++from)
        for (int to = 0; to < 66; ++to) convertible += mbfileconvertible(from, to);
    EXPECT_EQ(convertible, 6);
    EXPECT_TRUE(mbfileconvertible(3, 5));
    EXPECT_TRUE(mbfileconvertible(10, 9));
    EXPECT_FALSE(mbfileconvertible(5, 3));
    EXPECT_FALSE(mbfileconvertible(5, 5));
}

TEST(charset_codes, iana_name_takes_the_first_alias_row) {
    struct Case {
        int code;
        const char* name;
    } cases[] = {
        {11, "euc-kr"},
        {12, ""},
        {13, "euc-kr"},
        {1, "iso-8859-1"},
        {0, "windows-1252"},
        {5, "shift_jis"},
        {3, "iso-2022-jp"},
        {41, "iso-2022-cn"},
        {42, "iso-2022-kr"},
        {65, "utf-8"},
        {64, "utf-16"},
        {40, "windows-874"},
        {22, ""},
        {6, ""},
        {2, "iso-8859-15"},
        {30, "windows-1258"},
    };
    for (const auto& c : cases) {
        char buffer[22];
        // The buffer is pre-filled with 'x' so that a code with no name (12, 22 or 6) shows that
        // an empty string is actually written into the buffer.
        std::memset(buffer, 'x', sizeof buffer);
        mbiananame(buffer, c.code);
        EXPECT_STREQ(buffer, c.name) << c.code;
    }
    mbiananame(nullptr, 5);  // ignored
}

TEST(charset_codes, iso_names_become_windows_names) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"iso-8859-1", "windows-1252"},
        {"iso-8859-15", "windows-1252"},
        {"iso-8859-2", "windows-1250"},
        {"iso-8859-4", "windows-1257"},
        {"iso-8859-5", "windows-1251"},
        {"iso-8859-6", "windows-1256"},
        {"iso-8859-7", "windows-1253"},
        {"iso-8859-8", "windows-1255"},
        {"iso-8859-9", "windows-1254"},
        {"iso-8859-3", "iso-8859-3"},
        {"ISO-8859-2", "ISO-8859-2"},
        {"iso-8859-10", "iso-8859-10"},
        {"utf-8", "utf-8"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Thirteen zeroed bytes hold the longest name, "windows-1252", with its terminator. The
        // name is rewritten in place.
        char buffer[13] = {};
        std::strcpy(buffer, c.in);
        mbisotowindowsname(buffer);
        // Only lower-case ISO names with a Windows counterpart change; "ISO-8859-2", "iso-8859-3"
        // and "iso-8859-10" come back as given.
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
    // A null pointer must simply return without touching anything.
    mbisotowindowsname(nullptr);
}

TEST(charset_codes, setting_the_native_state_sets_its_flags) {
    struct Case {
        int code;
        bool multibyte, japanese;
    } cases[] = {
        {0, false, false}, {1, false, false},  {3, true, true},    {4, true, true},
        {5, true, true},   {6, false, false},  {7, true, false},   {10, true, false},
        {13, true, false}, {14, false, false}, {65, false, false},
    };
    // The native code is set to the first case's code before the loop, so the first iteration's
    // returned previous value is known. After that, each call must return the code set on the
    // iteration before.
    int previous = mbsetnativecharset(cases[0].code);
    for (const auto& c : cases) {
        int before = mbsetnativecharset(c.code);
        EXPECT_EQ(before, previous);
        previous = c.code;
        EXPECT_EQ(mbnativeismultibyte(), c.multibyte) << c.code;
        EXPECT_EQ(mbnativeisjapanese(), c.japanese) << c.code;
        EXPECT_EQ(utl_native_code(), c.code);
    }
}

TEST(charset_codes, detection_follows_the_locale_language) {
    struct Case {
        const char* locale;
        int code;
    } cases[] = {
        {"ja_JP.SJIS", 5},    {"ja_JP.eucJP", 5},  {"ja_JP.UTF-8", 5}, {"zh_TW.Big5", 9},
        {"zh_HK", 9},         {"zh_CN.GB2312", 7}, {"zh_SG", 7},       {"zh", 7},
        {"ko_KR.EUC-KR", 11}, {"de_DE.UTF-8", 0},  {"C", 0},           {"POSIX", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        LocaleEnvironment environment(c.locale);
        // Detection returns the native code that was set before it (here 42) and replaces it with
        // one taken from the locale's language. All ja_* locales give 5 whatever their code set,
        // zh_TW and zh_HK give 9, other zh locales give 7, ko gives 11, and everything else,
        // including an unset locale, gives 0.
        mbsetnativecharset(42);
        EXPECT_EQ(mbdetectnativecharset(), 42);
        EXPECT_EQ(utl_native_code(), c.code) << (c.locale ? c.locale : "(unset)");
    }
}

TEST(charset_codes, ansi_code_page_from_the_locale_codeset) {
    struct Case {
        const char* locale;
        int code;
        const char* short_name;
    } cases[] = {
        {"ja_JP.SJIS", 5, "SJIS"},
        {"ja_JP.CP932", 5, "SJIS"},
        {"zh_CN.GB2312", 7, "GB2312"},
        {"zh_CN.GBK", 7, "GB2312"},
        {"ko_KR.CP949", 11, "KSC_5601_87"},
        {"zh_TW.Big5", 9, "BIG5"},
        {"pl_PL.ISO-8859-2", 23, "1250"},
        {"ru_RU.CP1251", 24, "1251"},
        {"el_GR.ISO-8859-7", 25, "1253"},
        {"de_DE.ISO-8859-1", 0, "WESTERN"},
        {"C", 0, "WESTERN"},
        {"de_DE.UTF-8", 0, ""},
        {"ja_JP.eucJP", 0, ""},
        {"tr_TR.ISO-8859-9", 26, "1254"},
    };
    for (const auto& c : cases) {
        LocaleEnvironment environment(c.locale);
        // This mapping goes by the locale's code set, not its language: ja_JP.eucJP gives 0 while
        // SJIS and CP932 give 5.
        EXPECT_EQ(mbcharsetfromacp(), c.code) << c.locale;
        // Twelve bytes hold the longest expected short name, "KSC_5601_87", with its terminator.
        // The call returns the buffer it filled, and a null buffer gives null.
        char buffer[12];
        EXPECT_EQ(mbacpcharsetname(nullptr, buffer), buffer);
        // UTF-8 and ISO-8859-1 both give code 0, but only ISO-8859-1 has a short name ("WESTERN");
        // UTF-8 leaves the buffer empty.
        EXPECT_STREQ(buffer, c.short_name) << c.locale;
    }
    EXPECT_EQ(mbacpcharsetname(nullptr, nullptr), nullptr);
}

TEST(charset_codes, detection_is_lazy_and_reads_no_code_page) {
    LocaleEnvironment environment("ja_JP.UTF-8");
    mbsetnativecharset(0);
    EXPECT_EQ(mbdetectnativecharset(), 0);
    // A Japanese user language gives Shift-JIS whatever the code set of the locale is.
    EXPECT_EQ(utl_native_code(), 5);
    // The code-set lookup gives 0 for UTF-8 even though detection from the same locale gave 5,
    // because the two read different parts of the locale name.
    EXPECT_EQ(mbcharsetfromacp(), 0);
}

TEST(charset_codes, locale_codeset_with_a_codeset) {
    struct Case {
        const char* locale;
        const char* result;
        int returned;
    } cases[] = {
        {"de_DE.iso8859-15@euro", "de_DE.cp1252@euro", 12},
        {"lt_LT.iso8859-13", "lt_LT.cp1257", 7},
        {"pl_PL.ISO8859-2", "pl_PL.cp1250", 7},
        {"ru_RU.ISO8859_5", "ru_RU.cp1251", 7},
        {"et_EE.iso8859-4", "et_EE.cp1257", 7},
        {"en_US.iso8859-1", "en_US.cp1252", 7},
        {"el_GR.iso8859-7", "el_GR.cp1253", 7},
        {"tr_TR.iso8859-9", "tr_TR.cp1254", 7},
        {"he_IL.iso8859-8", "he_IL.iso8859-8", 10},
        {"de_DE.UTF-8", "de_DE.UTF-8", 6},
        {"de_DE.UTF-8@euro", "de_DE.UTF-8@euro", 11},
        {"x.", "x.", 1},
    };
    for (const auto& c : cases) {
        char result[64];
        EXPECT_EQ(mblocalecodeset(c.locale, result), c.returned) << c.locale;
        EXPECT_STREQ(result, c.result) << c.locale;
        // In place, too.
        char in_place[64];
        std::strcpy(in_place, c.locale);
        // The same buffer serves as both input and output, and the result and return value must
        // match the separate-buffer call.
        EXPECT_EQ(mblocalecodeset(in_place, in_place), c.returned);
        EXPECT_STREQ(in_place, c.result);
    }
    char result[8];
    // A null locale or a null result buffer gives -1.
    EXPECT_EQ(mblocalecodeset(nullptr, result), -1);
    EXPECT_EQ(mblocalecodeset("de_DE", nullptr), -1);
}

TEST(charset_codes, locale_codeset_without_a_codeset) {
    struct Case {
        const char* environment;
        const char* locale;
        const char* result;
    } cases[] = {
        {"C", "de_DE", "de_DE.cp1252"},
        {"C", "de_DE@euro", "de_DE.cp1252@euro"},
        {"C", "zh_TW", "zh_TW.cp1252"},
        {"zh_TW.Big5", "zh_TW", "zh_TW.big5"},
        {"zh_TW.Big5", "ZH_tw", "ZH_tw.big5"},
        {"zh_CN.GB2312", "zh_CN", "zh_CN.gb2312"},
        {"ja_JP.SJIS", "ja_JP", "ja_JP.cp932"},
        {"ko_KR.CP949", "ko_KR@x", "ko_KR.cp949@x"},
        {"pl_PL.ISO-8859-2", "pl_PL", "pl_PL.cp1250"},
        {"zh_CN.GB2312", "zh_TW_x", "zh_TW_x.gb2312"},
    };
    for (const auto& c : cases) {
        LocaleEnvironment environment(c.environment);
        char result[64];
        // The 'x' fill means the appended text must be null-terminated by the call itself.
        std::memset(result, 'x', sizeof result);
        // Without a code set, the call returns 0 and appends one chosen by the environment's
        // locale rather than by the given name. So "zh_TW" gets cp1252 under C, and "zh_TW_x" gets
        // gb2312 under zh_CN.GB2312. Any "@" suffix is kept after the new code set.
        EXPECT_EQ(mblocalecodeset(c.locale, result), 0) << c.locale;
        EXPECT_STREQ(result, c.result) << c.environment << " " << c.locale;
        // The result grows by at most seven characters: for example, "de_DE" (5) becomes
        // "de_DE.cp1252" (12), and 12 + 1 fits within 5 + 8.
        EXPECT_LE(std::strlen(result) + 1, std::strlen(c.locale) + 8);
    }
}

}  // namespace
