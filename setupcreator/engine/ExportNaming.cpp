// The names and texts an export makes without the server: data file names, the setup folder's name
// and form definitions with the source server's name taken out.
#include <string.h>  // memmem

#include <cstdio>
#include <string>
#include <string_view>

#include "ContainerExport.h"
#include "SetupBuilder.h"

namespace qz {

namespace {

bool IsNameCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c >= 0x80;
}

// The first occurrence of pattern that lies wholly inside text[from, end), or end.
std::size_t Find(std::string_view text, std::size_t from, std::size_t end,
                 std::string_view pattern) {
    if (from >= end || end - from < pattern.size()) {
        return end;
    }
    const void* found = memmem(text.data() + from, end - from, pattern.data(), pattern.size());
    return found == nullptr ? end : static_cast<const char*>(found) - text.data();
}

bool IsWholeName(std::string_view text, std::size_t at, std::size_t length) {
    const std::size_t after = at + length;
    return (at == 0 || !IsNameCharacter(static_cast<unsigned char>(text[at - 1]))) &&
           (after >= text.size() || !IsNameCharacter(static_cast<unsigned char>(text[after])));
}

// Replaces every whole-name occurrence of the bare name by "@".
void RewriteBareNames(std::string_view text, std::string_view name, const TextSink& sink) {
    std::size_t copied = 0;
    std::size_t at = Find(text, 0, text.size(), name);
    while (at < text.size()) {
        if (IsWholeName(text, at, name.size())) {
            sink(text.substr(copied, at - copied));
            sink("@");
            copied = at + name.size();
            at = Find(text, copied, text.size(), name);
        } else {
            at = Find(text, at + 1, text.size(), name);
        }
    }
    sink(text.substr(copied));
}

constexpr std::string_view kReferenceReplacement = "\\1\\@\\";

}  // namespace

void RewriteServerName(std::string_view text, std::string_view serverName, const TextSink& sink) {
    if (serverName.empty()) {
        sink(text);
        return;
    }
    const std::string digits = std::to_string(serverName.size());
    const std::string prefixed = "\\" + digits + "\\" + std::string(serverName) + "\\";
    if (serverName.find('\\') != std::string_view::npos) {
        // A name with a backslash could run across a replaced reference: plain two passes.
        std::string first;
        first.reserve(text.size());
        std::size_t copied = 0;
        for (std::size_t at = Find(text, 0, text.size(), prefixed); at < text.size();
             at = Find(text, copied, text.size(), prefixed)) {
            first.append(text.substr(copied, at - copied)).append(kReferenceReplacement);
            copied = at + prefixed.size();
        }
        first.append(text.substr(copied));
        RewriteBareNames(first, serverName, sink);
        return;
    }
    // One pass over the occurrences of the name. Every reference holds the name right after its
    // "\\L\\", and an earlier occurrence cannot overlap a reference (the name has no backslash),
    // so each occurrence is either the inside of a reference that starts after what has been
    // written, a whole bare name, or part of a longer word. Both a reference and its replacement
    // begin and end with a backslash, so the neighbours a bare name sees are the same as in a
    // second pass over the text with the references already replaced.
    const std::size_t lead = digits.size() + 2;
    std::size_t copied = 0;
    std::size_t at = Find(text, 0, text.size(), serverName);
    while (at < text.size()) {
        const std::size_t reference = at - lead;
        if (at >= copied + lead && text.compare(reference, prefixed.size(), prefixed) == 0) {
            sink(text.substr(copied, reference - copied));
            sink(kReferenceReplacement);
            copied = reference + prefixed.size();
            at = Find(text, copied, text.size(), serverName);
        } else if (IsWholeName(text, at, serverName.size())) {
            sink(text.substr(copied, at - copied));
            sink("@");
            copied = at + serverName.size();
            at = Find(text, copied, text.size(), serverName);
        } else {
            at = Find(text, at + 1, text.size(), serverName);
        }
    }
    sink(text.substr(copied));
}

std::string RewriteServerName(std::string_view text, std::string_view serverName) {
    std::string out;
    out.reserve(text.size());
    RewriteServerName(text, serverName, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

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
    name.push_back('_');
    name += std::to_string(row);
    return name;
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
