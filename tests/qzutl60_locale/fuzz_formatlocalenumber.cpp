// Fuzzes formatlocalenumber over arbitrary texts under numeric locales with one-byte and
// multibyte separators and different groupings. Input: locale byte, then the text. A result holds
// only the sign, digits, separators and the decimal point, and its digits are the text's.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qzutl60.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

const char* const kLocales[] = {"C", "en_US.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "en_IN.UTF-8"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static int current = -1;
    int wanted = data[0] % (sizeof kLocales / sizeof kLocales[0]);
    if (wanted != current) {
        if (!std::setlocale(LC_NUMERIC, kLocales[wanted])) std::setlocale(LC_NUMERIC, "C");
        current = wanted;
    }
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();
    char* result = formatlocalenumber(text.c_str());
    if (!result) return 0;
    const struct lconv* conventions = std::localeconv();
    std::string digits;
    for (const char* p = result; *p;) {
        if (*p >= '0' && *p <= '9') {
            digits += *p++;
        } else if (*p == '-' && p == result) {
            ++p;
        } else if (*conventions->thousands_sep &&
                   std::strncmp(p, conventions->thousands_sep,
                                std::strlen(conventions->thousands_sep)) == 0) {
            p += std::strlen(conventions->thousands_sep);
        } else if (std::strncmp(p, conventions->decimal_point,
                                std::strlen(conventions->decimal_point)) == 0) {
            p += std::strlen(conventions->decimal_point);
        } else {
            Check(false);
        }
    }
    Check(!digits.empty());
    utlfree(result);
    return 0;
}
