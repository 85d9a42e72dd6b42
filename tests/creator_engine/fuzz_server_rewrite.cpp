// Fuzzes the server-name rewriting of form definitions against a plain line-by-line rewriting it
// must equal. The first byte picks the server name, the rest is the definition text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ContainerExport.h"

namespace {

// One line at a time, the line end kept apart: only the three counted-server keywords and the
// table field's server line may change, and only where the value begins with the server.
std::string LineByLine(const std::string& text, const std::string& name) {
    const std::string counted = "\\" + std::to_string(name.size()) + "\\" + name + "\\";
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t newline = text.find('\n', start);
        std::string line =
            text.substr(start, newline == std::string::npos ? std::string::npos : newline - start);
        const std::string key = line.substr(0, 20);
        const std::string value = line.size() > 20 ? line.substr(20) : "";
        if ((key == "   member-a       : " || key == "   member-b       : " ||
             key == "      menu        : ") &&
            value.rfind(counted, 0) == 0) {
            line = key + "\\1\\@\\" + value.substr(counted.size());
        } else if (key == "tablefield-server : " && (value == name || value == name + "\r")) {
            line = key + "@" + value.substr(name.size());
        }
        out += line;
        if (newline == std::string::npos) break;
        out += '\n';
        start = newline + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const char* const kNames[] = {"alpha", "aa", "a", "9", "HD", "Ticket", "x.y"};
    const std::string name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (qz::RewriteServerName(text, name) != LineByLine(text, name)) {
        std::abort();
    }
    return 0;
}
