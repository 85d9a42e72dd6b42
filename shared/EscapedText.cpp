// The escaping of free text on one line.
#include "EscapedText.h"

namespace qz {
namespace {

// The bytes that travel escaped, as a table: one load a byte where the plain runs are scanned.
struct EscapeTable {
    bool escaped[256] = {};
    constexpr EscapeTable() {
        for (int byte = 0; byte < 0x20; ++byte) escaped[byte] = true;
        escaped[0x7f] = true;
        escaped[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr EscapeTable kEscape;

bool NeedsEscape(char c) {
    return kEscape.escaped[static_cast<unsigned char>(c)];
}

}  // namespace

void AppendEncoded(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    // Most values need no escape at all: copy runs of plain bytes whole.
    size_t at = 0;
    while (at < text.size()) {
        size_t run = at;
        while (run < text.size() && !NeedsEscape(text[run])) ++run;
        out.append(text.data() + at, run - at);
        if (run == text.size()) break;
        const char c = text[run];
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                const char escape[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
                out.append(escape, sizeof escape);
            }
        }
        at = run + 1;
    }
}

std::string EncodeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendEncoded(out, text);
    return out;
}

bool DecodeText(std::string_view encoded, std::string& text) {
    text.clear();
    text.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;  // control bytes travel escaped
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++i == encoded.size()) return false;
        switch (encoded[i]) {
            case '\\':
                text += '\\';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'x': {
                if (i + 2 >= encoded.size()) return false;
                auto hex = [](char h) -> int {
                    if (h >= '0' && h <= '9') return h - '0';
                    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                    return -1;
                };
                int high = hex(encoded[i + 1]);
                int low = hex(encoded[i + 2]);
                if (high < 0 || low < 0) return false;
                text += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

}  // namespace qz
