// The escaping of one value on one line, each form described by one row of a table.
#include "EscapedText.h"

namespace qz {
namespace {

// How one form writes and reads a value.
struct Form {
    char escape;             // the byte that starts an escape
    std::string_view named;  // pairs of a byte and the letter written after the escape for it
    bool controlsAsHex;      // other bytes below 0x20 and 0x7F as escape, mark, two hex digits
    bool escapeAsHex;        // the escape byte itself in hex (when it has no letter)
    char hexMark;            // the letter before the hex digits; 0 for none
    bool strict;             // reading refuses control bytes that stand unescaped
    bool anyCaseHex;         // reading takes lower-case hex digits too
};

constexpr Form kForms[] = {
    /* kText */ {'\\', "\\\\\nn\rr\tt", true, false, 'x', true, true},
    /* kTabbedValue */ {'\\', "\\\\\tt\nn\rr", false, false, 0, false, true},
    /* kPath */ {'\\', "\\\\\nn\rr", false, false, 0, false, true},
    /* kPercent */ {'%', "", true, true, 0, true, false},
    /* kShownBreaks */ {'\\', "\nn\rr", false, false, 0, false, true},
};
constexpr int kFormCount = sizeof kForms / sizeof kForms[0];

bool IsControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f;
}

// What each byte becomes in one form, as a table: one load a byte where the plain runs are
// scanned.
struct EscapeTable {
    enum Kind : unsigned char { kPlain, kLetter, kHex };
    Kind kind[256] = {};
    char letter[256] = {};
    constexpr explicit EscapeTable(const Form& form) {
        for (int byte = 0; byte < 256; ++byte) {
            const bool control = byte < 0x20 || byte == 0x7f;
            if ((form.controlsAsHex && control) ||
                (form.escapeAsHex && byte == static_cast<unsigned char>(form.escape))) {
                kind[byte] = kHex;
            }
        }
        for (size_t at = 0; at + 1 < form.named.size(); at += 2) {
            const auto byte = static_cast<unsigned char>(form.named[at]);
            kind[byte] = kLetter;
            letter[byte] = form.named[at + 1];
        }
    }
};

constexpr EscapeTable kTables[kFormCount] = {EscapeTable(kForms[0]), EscapeTable(kForms[1]),
                                             EscapeTable(kForms[2]), EscapeTable(kForms[3]),
                                             EscapeTable(kForms[4])};

int HexDigit(char h, bool anyCase) {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    if (anyCase && h >= 'a' && h <= 'f') return h - 'a' + 10;
    return -1;
}

}  // namespace

void AppendEncoded(std::string& out, std::string_view text, Escaping escaping) {
    static const char kHex[] = "0123456789ABCDEF";
    const Form& form = kForms[static_cast<int>(escaping)];
    const EscapeTable& table = kTables[static_cast<int>(escaping)];
    // Most values need no escape at all: copy runs of plain bytes whole.
    size_t at = 0;
    while (at < text.size()) {
        size_t run = at;
        while (run < text.size() &&
               table.kind[static_cast<unsigned char>(text[run])] == EscapeTable::kPlain) {
            ++run;
        }
        out.append(text.data() + at, run - at);
        if (run == text.size()) break;
        const unsigned char byte = static_cast<unsigned char>(text[run]);
        out += form.escape;
        if (table.kind[byte] == EscapeTable::kLetter) {
            out += table.letter[byte];
        } else {
            if (form.hexMark) out += form.hexMark;
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
        at = run + 1;
    }
}

std::string EncodeText(std::string_view text, Escaping escaping) {
    std::string out;
    out.reserve(text.size());
    AppendEncoded(out, text, escaping);
    return out;
}

bool DecodeText(std::string_view encoded, std::string& text, Escaping escaping) {
    const Form& form = kForms[static_cast<int>(escaping)];
    const bool hex = form.controlsAsHex || form.escapeAsHex;
    text.clear();
    text.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (form.strict && IsControl(static_cast<unsigned char>(c))) return false;
        if (c != form.escape) {
            text += c;
            continue;
        }
        if (++i == encoded.size()) return false;
        const char next = encoded[i];
        size_t pair = 0;
        while (pair + 1 < form.named.size() && form.named[pair + 1] != next) pair += 2;
        if (pair + 1 < form.named.size()) {
            text += form.named[pair];
            continue;
        }
        if (!hex || (form.hexMark && next != form.hexMark)) return false;
        const size_t digits = form.hexMark ? i + 1 : i;
        if (digits + 1 >= encoded.size()) return false;
        const int high = HexDigit(encoded[digits], form.anyCaseHex);
        const int low = HexDigit(encoded[digits + 1], form.anyCaseHex);
        if (high < 0 || low < 0) return false;
        text += static_cast<char>(high * 16 + low);
        i = digits + 1;
    }
    return true;
}

}  // namespace qz
