/* The POSIX locale as the platform's ANSI code page and user default language. */
#include <ctype.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "charset_internal.h"

/* The locale name that LC_CTYPE would take from the environment, as setlocale(LC_CTYPE, "") picks
 * it. The library reads the environment rather than the process's current C locale, since the
 * platform's code page and user language are user settings that no setlocale call changes. */
static const char* environment_locale_name(void) {
    static const char* const kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (size_t i = 0; i < sizeof kVariables / sizeof kVariables[0]; ++i) {
        const char* value = getenv(kVariables[i]);
        if (value && *value) return value;
    }
    return "C";
}

typedef struct CodesetPage {
    const char* codeset; /* normalised: lower case, without '-' and '_' */
    int code_page;
} CodesetPage;

static const CodesetPage kCodesetPages[] = {
    {"sjis", 932},          {"shiftjis", 932},     {"cp932", 932},        {"windows31j", 932},
    {"mscp932", 932},       {"gb2312", 936},       {"gbk", 936},          {"cp936", 936},
    {"euccn", 936},         {"gb18030", 54936},    {"euckr", 949},        {"cp949", 949},
    {"uhc", 949},           {"big5", 950},         {"big5hkscs", 950},    {"cp950", 950},
    {"eucjp", 20932},       {"euctw", 51950},      {"utf8", 65001},       {"cp1250", 1250},
    {"cp1251", 1251},       {"cp1252", 1252},      {"cp1253", 1253},      {"cp1254", 1254},
    {"cp1255", 1255},       {"cp1256", 1256},      {"cp1257", 1257},      {"cp1258", 1258},
    {"windows1250", 1250},  {"windows1251", 1251}, {"windows1252", 1252}, {"windows1253", 1253},
    {"windows1254", 1254},  {"windows1255", 1255}, {"windows1256", 1256}, {"windows1257", 1257},
    {"windows1258", 1258},  {"iso88591", 1252},    {"iso885915", 1252},   {"iso88592", 1250},
    {"iso88594", 1257},     {"iso885913", 1257},   {"iso88595", 1251},    {"iso88596", 1256},
    {"iso88597", 1253},     {"iso88598", 1255},    {"iso88599", 1254},    {"koi8r", 1251},
    {"ansix3.41968", 1252}, {"ascii", 1252},       {"usascii", 1252},
};

static int code_page_of_codeset(const char* codeset) {
    char normal[32];
    size_t n = 0;
    for (const char* p = codeset; *p && n + 1 < sizeof normal; ++p) {
        if (*p == '-' || *p == '_') continue;
        normal[n++] = (char)utl_ascii_lower((unsigned char)*p);
    }
    normal[n] = '\0';
    for (size_t i = 0; i < sizeof kCodesetPages / sizeof kCodesetPages[0]; ++i)
        if (strcmp(normal, kCodesetPages[i].codeset) == 0) return kCodesetPages[i].code_page;
    return 0;
}

int utl_ansi_code_page(void) {
    const char* name = environment_locale_name();
    if (strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0) return 1252;
    /* The installed locale knows its codeset best; a name that is not installed (ja_JP.SJIS on
     * most systems) still says it after its ".". */
    int code_page = 0;
    locale_t locale = newlocale(LC_CTYPE_MASK, name, (locale_t)0);
    if (locale != (locale_t)0) {
        code_page = code_page_of_codeset(nl_langinfo_l(CODESET, locale));
        freelocale(locale);
        if (code_page) return code_page;
    }
    const char* dot = strchr(name, '.');
    if (dot) {
        char codeset[32];
        size_t n = strcspn(dot + 1, "@");
        if (n >= sizeof codeset) n = sizeof codeset - 1;
        memcpy(codeset, dot + 1, n);
        codeset[n] = '\0';
        code_page = code_page_of_codeset(codeset);
        if (code_page) return code_page;
    }
    /* A bare language_territory name uses its language's traditional code set. */
    if (strncmp(name, "ja", 2) == 0) return 20932;
    if (strncmp(name, "zh_TW", 5) == 0 || strncmp(name, "zh_HK", 5) == 0) return 950;
    if (strncmp(name, "zh", 2) == 0) return 936;
    if (strncmp(name, "ko", 2) == 0) return 949;
    return 1252;
}

typedef struct LanguageId {
    const char* language;
    int primary;
} LanguageId;

/* Primary language identifiers of the platform for the languages a locale name can carry. */
static const LanguageId kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
    {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18},
    {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E},
    {"tr", 0x1F}, {"id", 0x21}, {"uk", 0x22}, {"be", 0x23}, {"sl", 0x24}, {"et", 0x25},
    {"lv", 0x26}, {"lt", 0x27}, {"vi", 0x2A},
};

/* Chinese sub-languages by territory: 1 traditional (Taiwan), 2 simplified (China),
 * 3 Hong Kong, 4 Singapore, 5 Macao. */
typedef struct ChineseTerritory {
    const char* territory;
    int sub_language;
} ChineseTerritory;

static const ChineseTerritory kChineseTerritories[] = {
    {"TW", 1}, {"CN", 2}, {"HK", 3}, {"SG", 4}, {"MO", 5},
};

int utl_user_language_id(void) {
    const char* name = environment_locale_name();
    size_t language_length = strcspn(name, "_.@");
    int primary = 0x09, sub_language = 1; /* the C locale counts as English (United States) */
    for (size_t i = 0; i < sizeof kLanguages / sizeof kLanguages[0]; ++i) {
        if (language_length == strlen(kLanguages[i].language) &&
            strncmp(name, kLanguages[i].language, language_length) == 0) {
            primary = kLanguages[i].primary;
            break;
        }
    }
    if (primary == 0x04) {
        sub_language = 2;
        if (name[language_length] == '_') {
            const char* territory = name + language_length + 1;
            size_t territory_length = strcspn(territory, ".@");
            for (size_t i = 0; i < sizeof kChineseTerritories / sizeof kChineseTerritories[0]; ++i)
                if (territory_length == 2 &&
                    strncmp(territory, kChineseTerritories[i].territory, 2) == 0)
                    sub_language = kChineseTerritories[i].sub_language;
        }
    }
    return primary | (sub_language << 10);
}
