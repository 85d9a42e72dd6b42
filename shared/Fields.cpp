// Texts going into the client API's fixed fields: cutting, copying, trimming and port numbers.
#include "Fields.h"

#include <cstring>
#include <cwchar>

#include "qzapi.h"

namespace qz {

std::string CutToBytes(std::string_view text, std::size_t max) {
    if (text.size() <= max) return std::string(text);
    std::mbstate_t state{};
    std::size_t kept = 0;
    while (kept < max) {
        const std::size_t length = std::mbrlen(text.data() + kept, max - kept, &state);
        if (length == 0 || length == static_cast<std::size_t>(-2)) break;
        if (length == static_cast<std::size_t>(-1)) {
            // Not a character of the locale: keep the byte as it is, one at a time.
            state = std::mbstate_t{};
            ++kept;
            continue;
        }
        kept += length;
    }
    return std::string(text.substr(0, kept));
}

void CopyField(char* field, std::size_t size, std::string_view text) {
    if (size == 0) return;
    const std::string kept = CutToBytes(text, size - 1);
    std::memset(field, 0, size);
    std::memcpy(field, kept.data(), kept.size());
}

std::string Trimmed(std::string_view text) {
    constexpr std::string_view kWhite = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(kWhite) - first + 1));
}

std::int32_t PortNumber(std::string_view text) {
    std::int64_t port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        port = port * 10 + (c - '0');
        if (port > INT32_MAX) return INT32_MAX;
    }
    return static_cast<std::int32_t>(port);
}

bool PasswordFits(std::string_view password) {
    return password.size() <= API_MAX_ACCESS - 1;
}

}  // namespace qz
