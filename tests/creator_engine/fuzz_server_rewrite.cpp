// Fuzzes the one-pass server-name rewriting against the plain two-pass rewriting it must equal.
// The first byte picks the server name, the rest is the definition text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ContainerExport.h"

namespace {

bool IsNameCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c >= 0x80;
}

std::string TwoPasses(const std::string& text, const std::string& name) {
    const std::string prefixed = "\\" + std::to_string(name.size()) + "\\" + name + "\\";
    std::string first;
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, prefixed.size(), prefixed) == 0) {
            first += "\\1\\@\\";
            at += prefixed.size();
        } else {
            first += text[at++];
        }
    }
    std::string second;
    for (std::size_t at = 0; at < first.size();) {
        const std::size_t after = at + name.size();
        if (first.compare(at, name.size(), name) == 0 &&
            (at == 0 || !IsNameCharacter(static_cast<unsigned char>(first[at - 1]))) &&
            (after >= first.size() || !IsNameCharacter(static_cast<unsigned char>(first[after])))) {
            second += '@';
            at = after;
        } else {
            second += first[at++];
        }
    }
    return second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const char* const kNames[] = {"alpha", "aa", "a", "l\\a", "alpha-test", "x.y"};
    const std::string name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (qz::RewriteServerName(text, name) != TwoPasses(text, name)) {
        std::abort();
    }
    return 0;
}
