/*
 * Turns counts, durations and record names into progress text. RecordsCountText and
 * RecordsDoneText build their lines from GroupedCount, ClockTime and PrintableName, so every
 * report shows numbers and names the same way. The functions hold no state and can be called in
 * any order.
 */
#include "ProgressText.h"

#include <cmath>
#include <cstdio>

namespace qz {

std::string GroupedCount(uint64_t count) {
    std::string digits = std::to_string(count);
    // Commas go in from the right. "1000400" has 7 digits, so a comma goes at 4 ("1000,400"), then
    // at 1 ("1,000,400"), and the loop stops at 1.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string ClockTime(double seconds) {
    char text[32];
    // The negated test also catches NaN, which fails every comparison, and shows it as 0.
    if (!(seconds >= 0)) seconds = 0;
    if (seconds < 60) {
        // Truncating instead of rounding keeps 59.96 at "59.9 s", never "60.0 s" below a minute.
        std::snprintf(text, sizeof text, "%.1f s", std::floor(seconds * 10) / 10);
        return text;
    }
    const auto whole = static_cast<uint64_t>(seconds);
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(whole / 60),
                      static_cast<unsigned>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                      static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned>(whole / 60 % 60), static_cast<unsigned>(whole % 60));
    }
    return text;
}

std::string RecordsCountText(std::string_view name, uint64_t done, uint64_t total) {
    std::string text = PrintableName(name) + ": " + GroupedCount(done);
    if (total == 0) return text + " records";
    // For example, 412,000 of 1,000,400 gives 41200000 / 1000400 = 41%. A done count at or past
    // the total shows 100%.
    return text + " of " + GroupedCount(total) + " records (" +
           std::to_string(done >= total ? 100 : done * 100 / total) + "%)";
}

std::string RecordsDoneText(std::string_view name, uint64_t records, double seconds) {
    std::string text =
        PrintableName(name) + ": " + GroupedCount(records) + " records in " + ClockTime(seconds);
    // A time of zero gives no rate, so nothing is divided by zero.
    if (seconds > 0) {
        text += " (" + GroupedCount(static_cast<uint64_t>(std::llround(records / seconds))) + "/s)";
    }
    return text;
}

std::string PrintableName(std::string_view name) {
    std::string shown(name);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return shown;
}

}  // namespace qz
