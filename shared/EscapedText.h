// Free text on one line, as definition text carries names and values and the installer's backup
// lists carry names: the one escaping both sides read and write.
#ifndef QZ_SHARED_ESCAPEDTEXT_H
#define QZ_SHARED_ESCAPEDTEXT_H

#include <string>
#include <string_view>

namespace qz {

// "\" as "\\", line feed "\n", carriage return "\r", tab "\t", other bytes below 0x20 and 0x7F as
// "\xHH" (upper-case digits). Every other byte (8-bit ones too) stands for itself.
std::string EncodeText(std::string_view text);
void AppendEncoded(std::string& out, std::string_view text);

// The text back; false for a backslash at the end, an unknown escape, a "\x" without two hex
// digits (either case), or a control byte standing unescaped.
bool DecodeText(std::string_view encoded, std::string& text);

}  // namespace qz

#endif
