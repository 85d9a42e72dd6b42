// The names of a setup's files and of the setup folder itself.
#include "FileNaming.h"

#include <cstdio>

namespace qz {

std::string DataFileName(std::string_view formName, std::size_t row) {
    std::string name;
    name.reserve(formName.size() + 8);
    for (char c : formName) {
        switch (c) {
            case '"':
                break;
            case ' ':
            case '\\':
            case '/':
            case '?':
            case ':':
            case '*':
            case '<':
            case '>':
            case '|':
                name.push_back('_');
                break;
            default:
                name.push_back(c);
        }
    }
    // A file name holds at most NAME_MAX (255) bytes with its ".qzx"; a longer form name is cut,
    // and the row number after the cut keeps two such names apart.
    constexpr std::size_t kLongestBaseName = 255 - 4;
    const std::string suffix = "_" + std::to_string(row);
    if (name.size() + suffix.size() > kLongestBaseName) {
        name.resize(kLongestBaseName - suffix.size());
    }
    return name + suffix;
}

std::string SetupFolderName(const std::tm& localTime) {
    static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    const int month = localTime.tm_mon >= 0 && localTime.tm_mon < 12 ? localTime.tm_mon : 0;
    const int hour12 = localTime.tm_hour % 12 == 0 ? 12 : localTime.tm_hour % 12;
    char name[64];
    std::snprintf(name, sizeof name, "%s %02d %04d [%02d %02d %02d %s]", kMonths[month],
                  localTime.tm_mday, localTime.tm_year + 1900, hour12, localTime.tm_min,
                  localTime.tm_sec, localTime.tm_hour < 12 ? "AM" : "PM");
    return name;
}

}  // namespace qz
