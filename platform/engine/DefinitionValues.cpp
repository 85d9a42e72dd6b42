// Reading the values of definition text: structured values, numbers, text and counted text.
#include "DefinitionValues.h"

#include <cstring>

namespace qz::rpc::def {
namespace {

// Reads the backslash-terminated elements of a structured value.
class Cursor {
  public:
    explicit Cursor(std::string_view text, size_t pos = 0) : text_(text), pos_(pos) {}
    // Reads an optional minus sign, then one to eighteen digits, then a backslash, which it also
    // consumes. For example, "-42\" gives -42 and moves four characters on. On failure the
    // position goes back to where it was, so callers can try another reading.
    bool Number(int64_t& number) {
        size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        size_t digits = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        // The 18-digit cap keeps the value inside int64_t, so std::stoll below cannot go out of
        // range. A lone "-" or a digit run with no backslash after it is refused.
        if (pos_ == digits || pos_ - digits > 18 || pos_ >= text_.size() || text_[pos_] != '\\') {
            pos_ = start;
            return false;
        }
        // The substring starts at `start`, so it includes any minus sign.
        number = std::stoll(std::string(text_.substr(start, pos_ - start)));
        ++pos_;
        return true;
    }
    // A counted element "L\text\"; `text` is the raw (escaped) text. A text whose server name
    // was replaced without mending its count (as the creator does in form definitions) is still
    // read: escaped text holds no lone backslash, so the first one ends it.
    bool Counted(std::string_view& text) {
        size_t start = pos_;
        int64_t length = 0;
        // A count that is not a number or is negative leaves the position unmoved.
        if (!Number(length) || length < 0) {
            pos_ = start;
            return false;
        }
        // When the count holds, the element ends exactly `length` characters on, at a backslash:
        // "3\abc\" gives "abc". The size test keeps the index inside the text.
        if (static_cast<uint64_t>(length) + 1 <= text_.size() - pos_ &&
            text_[pos_ + static_cast<size_t>(length)] == '\\') {
            text = text_.substr(pos_, static_cast<size_t>(length));
            pos_ += static_cast<size_t>(length) + 1;
            return true;
        }
        // When the count does not hold, the scan takes the text up to the first backslash that
        // does not start an escape pair.
        for (size_t end = pos_; end < text_.size(); ++end) {
            if (text_[end] != '\\') continue;
            if (end + 1 < text_.size() && std::strchr("\\nrtx", text_[end + 1])) {
                ++end;  // an escape inside the text
                continue;
            }
            text = text_.substr(pos_, end - pos_);
            pos_ = end + 1;
            return true;
        }
        // With no ending backslash the whole element is refused and the position goes back to
        // before the count.
        pos_ = start;
        return false;
    }
    // Consumes `c` only when it is the next character.
    bool Literal(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool AtEnd() const { return pos_ == text_.size(); }
    size_t Position() const { return pos_; }
    // The unread remainder, with no terminator required.
    std::string_view Rest() const { return text_.substr(pos_); }

  private:
    std::string_view text_;
    size_t pos_;
};

// Reads one counted element and refuses it when its escaped text does not decode; the decoded text
// is not kept. Only server names and commands are recorded. A span runs from the start of the
// count to just past the ending backslash and keeps the raw escaped text.
bool CountedText(Cursor& cursor, std::vector<Span>* spans, bool isServer, bool isCommand) {
    size_t start = cursor.Position();
    std::string_view text;
    if (!cursor.Counted(text)) return false;
    std::string decoded;
    if (!DecodeText(text, decoded)) return false;
    if (spans && (isServer || isCommand)) {
        spans->push_back({start, cursor.Position(), text, isCommand, true});
    }
    return true;
}

// Reads a source code, then that source's own elements. Any code not listed here fails.
bool Assignment(Cursor& cursor, std::vector<Span>* spans) {
    int64_t source = 0, number = 0;
    if (!cursor.Number(source)) return false;
    switch (source) {
        case 100:  // a constant
            return CountedText(cursor, spans, false, false);
        case 101:  // a field of the same request
            return cursor.Number(number);
        case 102:  // a field of another form on a server
            // The first element is the server name and is recorded as a span; a text, a number and
            // a text follow.
            return CountedText(cursor, spans, true, false) &&
                   CountedText(cursor, spans, false, false) && cursor.Number(number) &&
                   CountedText(cursor, spans, false, false);
        case 103:  // the output of a process, "@server:" in front when it runs on a server
            // The command text is recorded as a command span, so a server name inside "@server:"
            // can be rewritten.
            return CountedText(cursor, spans, false, true);
        case 107:  // the result of SQL on a server
            return CountedText(cursor, spans, true, false) &&
                   CountedText(cursor, spans, false, false);
        default:
            return false;
    }
}

}  // namespace

// Spans are appended as they are read and are not removed when a later element fails, so a false
// result can leave partial spans behind. Most shapes must use up the whole value. Shapes not
// listed here are accepted without being read.
bool Structure(Shape shape, std::string_view value, std::vector<Span>* spans) {
    Cursor cursor(value);
    int64_t number = 0;
    switch (shape) {
        case Shape::kServerPrefixed:
            // The value opens with a backslash, then a server name and a text.
            return cursor.Literal('\\') && CountedText(cursor, spans, true, false) &&
                   CountedText(cursor, spans, false, false) && cursor.AtEnd();
        case Shape::kSetField:
            return cursor.Number(number) && Assignment(cursor, spans) && cursor.AtEnd();
        case Shape::kPushField:
            return cursor.Number(number) && CountedText(cursor, spans, true, false) &&
                   CountedText(cursor, spans, false, false) && Assignment(cursor, spans) &&
                   cursor.AtEnd();
        case Shape::kOpenMapping: {
            int64_t count = 0;
            // A negative count is refused. A count of zero accepts "0\" alone.
            if (!cursor.Number(count) || count < 0) return false;
            for (int64_t i = 0; i < count; ++i) {
                if (!cursor.Number(number) || !Assignment(cursor, spans)) return false;
            }
            return cursor.AtEnd();
        }
        case Shape::kDirectSql: {
            // After the server name, the rest is decoded as one text with no count or terminator.
            if (!CountedText(cursor, spans, true, false)) return false;
            std::string sql;
            return DecodeText(cursor.Rest(), sql);
        }
        case Shape::kCharMenu: {
            int64_t type = 0;
            // The first number is read and not used; the second selects the layout.
            if (!cursor.Number(number) || !cursor.Number(type)) return false;
            if (type == 1) {
                int64_t count = 0;
                if (!cursor.Number(count) || count < 0) return false;
                // A type 1 menu holds `count` pairs of texts.
                for (int64_t i = 0; i < count; ++i) {
                    if (!CountedText(cursor, spans, false, false) ||
                        !CountedText(cursor, spans, false, false)) {
                        return false;
                    }
                }
                return cursor.AtEnd();
            }
            if (type == 2) {
                return CountedText(cursor, spans, true, false) &&
                       CountedText(cursor, spans, false, false) && cursor.Number(number) &&
                       cursor.Number(number) && CountedText(cursor, spans, false, false) &&
                       cursor.AtEnd();
            }
            if (type == 4) {
                return CountedText(cursor, spans, true, false) &&
                       CountedText(cursor, spans, false, false) && cursor.AtEnd();
            }
            // Menu types other than 1, 2 and 4 are refused.
            return false;
        }
        case Shape::kFieldIds:
            // Zero or more numbers; an empty value is accepted.
            while (!cursor.AtEnd()) {
                if (!cursor.Number(number)) return false;
            }
            return true;
        case Shape::kReference: {
            std::string name;
            // A number followed by a name that runs to the end of the value.
            return cursor.Number(number) && DecodeText(cursor.Rest(), name);
        }
        default:
            return true;
    }
}

// Gives the decoded value, or an empty string when the key is missing or does not decode, so an
// empty result does not tell these cases apart.
std::string TextValue(const Object& object, std::string_view key) {
    std::string text;
    const Property* property = object.Find(key);
    if (!property || !DecodeText(property->value, text)) return {};
    return text;
}

std::string TextValue(const Block& block, std::string_view key) {
    std::string text;
    const Property* property = block.Find(key);
    if (!property || !DecodeText(property->value, text)) return {};
    return text;
}

// Unlike Cursor::Number, the whole of `raw` must be the number, with no backslash after it. "-7"
// gives -7, while "", "-" and "+5" are refused.
bool NumberValue(std::string_view raw, int64_t& number) {
    size_t pos = 0;
    if (pos < raw.size() && raw[pos] == '-') ++pos;
    if (pos == raw.size() || raw.size() - pos > 18) return false;
    for (size_t i = pos; i < raw.size(); ++i) {
        if (raw[i] < '0' || raw[i] > '9') return false;
    }
    number = std::stoll(std::string(raw));
    return true;
}

// Writes the element that Cursor::Counted reads, with the byte length of `text` as given: "abc"
// becomes "3\abc\".
void AppendCounted(std::string& out, std::string_view text) {
    out += std::to_string(text.size());
    out += '\\';
    out += text;
    out += '\\';
}

}  // namespace qz::rpc::def
