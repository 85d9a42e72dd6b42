// Matching a text against a simple shape, for tests that check times, IDs and generated names.
#ifndef QZ_TESTS_SUPPORT_TEXTSHAPE_H
#define QZ_TESTS_SUPPORT_TEXTSHAPE_H

#include <cctype>
#include <string_view>

namespace qz::test {

// True when the whole text has the shape: '#' stands for one decimal digit, '%' for one lowercase
// hex digit, '*' for any run of characters (also none); every other character for itself.
inline bool HasShape(std::string_view text, std::string_view shape) {
    if (shape.empty()) return text.empty();
    if (shape.front() == '*') {
        for (size_t skip = 0; skip <= text.size(); ++skip) {
            if (HasShape(text.substr(skip), shape.substr(1))) return true;
        }
        return false;
    }
    if (text.empty()) return false;
    const char c = text.front();
    const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    const bool fits = shape.front() == '#'   ? digit
                      : shape.front() == '%' ? digit || (c >= 'a' && c <= 'f')
                                             : c == shape.front();
    return fits && HasShape(text.substr(1), shape.substr(1));
}

// True when some part of the text has the shape.
inline bool ContainsShape(std::string_view text, std::string_view shape) {
    for (size_t at = 0; at <= text.size(); ++at) {
        for (size_t length = 0; at + length <= text.size(); ++length) {
            if (HasShape(text.substr(at, length), shape)) return true;
        }
    }
    return false;
}

}  // namespace qz::test

#endif
