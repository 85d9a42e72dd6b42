// One value on one line, as definition text, the installer's backup lists, the setup's integrity
// record, the install journal and the server tool's rows carry names and values: the one escaping
// code that both sides read and write, in the forms those files keep on disk.
#ifndef QZ_SHARED_ESCAPEDTEXT_H
#define QZ_SHARED_ESCAPEDTEXT_H

#include <string>
#include <string_view>

namespace qz {

// The forms of escaping. Each file keeps its own, as its documentation describes it; bytes not
// named stand for themselves (8-bit ones too).
enum class Escaping {
    // "\" as "\\", line feed "\n", carriage return "\r", tab "\t", other bytes below 0x20 and
    // 0x7F as "\xHH" (upper-case digits): definition text, backup lists.
    kText,
    // "\\", "\t", "\n", "\r": a value in a row of tab-separated values.
    kTabbedValue,
    // "\\", "\n", "\r": a path in the setup's integrity record.
    kPath,
    // "%" and the bytes below 0x20 and 0x7F as "%HH" (upper-case digits): the install journal.
    kPercent,
    // Line feed "\n" and carriage return "\r" alone: a text shown to a person on one line, which
    // nothing reads back.
    kShownBreaks,
};

std::string EncodeText(std::string_view text, Escaping escaping = Escaping::kText);
void AppendEncoded(std::string& out, std::string_view text, Escaping escaping = Escaping::kText);

// The text back; false for an escape character at the end, an escape the form does not write, a
// hex escape without two hex digits (either case, only upper case for kPercent), or, in kText and
// kPercent, a control byte standing unescaped.
bool DecodeText(std::string_view encoded, std::string& text, Escaping escaping = Escaping::kText);

}  // namespace qz

#endif
