// Reading definition text into objects, every line checked against the keyword tables.
#include "DefinitionKeys.h"
#include "DefinitionText.h"

namespace qz::rpc::def {
namespace {

// Gives the text before the first backslash: "7\abc" gives "7". It fails when there is no
// backslash or it comes first, so an empty number never joins two lines.
bool LeadingNumber(std::string_view value, std::string_view& number) {
    size_t backslash = value.find('\\');
    if (backslash == std::string_view::npos || backslash == 0) return false;
    number = value.substr(0, backslash);
    return true;
}

}  // namespace

LineReader::LineReader(std::vector<Object>& objects) : objects_(objects) {
    // The caller's vector is emptied, so any objects it held before are lost.
    objects_.clear();
}

// The reference aliases write straight into the members, carrying state from one call to the next.
// Outside an object only "begin" lines count. Inside one, a line is tried as "end", blank, block
// close, block open, then keyword line.
bool LineReader::Line(std::string_view line, std::string& error) {
    Object*& object = object_;
    const KindRules*& kind = kind_;
    Block*& block = block_;
    Property*& last = last_;
    int& lastLine = lastLine_;
    // Lines are numbered from 1 and every call counts, blank and comment lines included.
    const int lineNumber = ++lineNumber_;
    std::vector<Object>& objects = objects_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!object) {
        // Blank and "#" lines are skipped only between objects. Inside an object a "#" line fails
        // as not a keyword line.
        if (line.empty() || line.front() == '#') return true;
        if (line.substr(0, 6) != "begin ") {
            error = LineError(lineNumber, "expected \"begin <kind>\", found \"" +
                                              std::string(line.substr(0, 40)) + "\"");
            return false;
        }
        // The kind is everything after "begin ", so a trailing blank makes it unknown.
        kind = FindKind(line.substr(6));
        if (!kind) {
            error = LineError(lineNumber,
                              "unknown kind of object \"" + std::string(line.substr(6)) + "\"");
            return false;
        }
        // The word is copied from the table, not the line. The pointer stays valid while the
        // object is open, because objects are only appended when none is open.
        objects.push_back(Object{std::string(kind->word), lineNumber, {}, {}, {}});
        object = &objects.back();
        last = nullptr;
        return true;
    }
    if (line == "end") {
        if (block) {
            error = LineError(lineNumber, "the block begun at line " + std::to_string(block->line) +
                                              " has no \"   }\"");
            return false;
        }
        Object* ended = object;
        object = nullptr;
        last = nullptr;
        // The end handler sees the finished object before any later one is added. Its false stops
        // the reading; with no handler, "end" always succeeds.
        return !ended_ || ended_(*ended, error);
    }
    if (line.empty()) return true;
    // A block closes only on exactly three blanks and "}".
    if (line == "   }") {
        if (!block) {
            error = LineError(lineNumber, "\"   }\" closes no block");
            return false;
        }
        block = nullptr;
        last = nullptr;
        return true;
    }
    // A keyword line has ':' at index 18 and, if longer than 19, a blank at index 19. Testing this
    // first keeps a keyword whose value ends in " {" from being read as a block opener.
    const bool keywordShape = line.size() >= kPrefixLength - 1 && line[kPrefixLength - 2] == ':' &&
                              (line.size() == kPrefixLength - 1 || line[kPrefixLength - 1] == ' ');
    if (!keywordShape && line.size() > 5 && line.substr(0, 3) == "   " && line[3] != ' ' &&
        line.substr(line.size() - 2) == " {") {
        // "   field {" gives the word "field".
        std::string_view word = line.substr(3, line.size() - 5);
        if (block) {
            error = LineError(lineNumber, "a block cannot begin inside another block");
            return false;
        }
        if (!FindBlock(*kind, word)) {
            error = LineError(lineNumber, "a " + std::string(kind->word) + " has no block \"" +
                                              std::string(word) + "\"");
            return false;
        }
        object->blocks.push_back(Block{std::string(word), lineNumber, {}});
        block = &object->blocks.back();
        last = nullptr;
        return true;
    }
    // The keyword is padded to 18 characters, ": " follows, and the value starts at index 20.
    if (line.size() < kPrefixLength - 1 || line[kPrefixLength - 2] != ':' ||
        (line.size() >= kPrefixLength && line[kPrefixLength - 1] != ' ')) {
        error = LineError(lineNumber,
                          "not a keyword line: \"" + std::string(line.substr(0, 60)) + "\"");
        return false;
    }
    std::string_view head = line.substr(0, kPrefixLength - 2);
    size_t indent = head.find_first_not_of(' ');
    size_t keyEnd = head.find_last_not_of(' ');
    if (indent == std::string_view::npos) {
        error = LineError(lineNumber, "a keyword line without keyword");
        return false;
    }
    // The indent is measured rather than stripped, so it can be compared with the rule's required
    // count.
    std::string_view key = head.substr(indent, keyEnd - indent + 1);
    // A line of exactly 19 or 20 characters has an empty value.
    std::string_view value =
        line.size() > kPrefixLength ? line.substr(kPrefixLength) : std::string_view();
    Keys keys = kind->keys;
    // FindBlock cannot fail here, because the block's word was checked when it opened.
    if (block) keys = FindBlock(*kind, block->word)->keys;
    const KeyRule* rule = FindKey(keys, key);
    if (!rule) {
        error = LineError(lineNumber, "unknown keyword \"" + std::string(key) + "\" in " +
                                          (block ? "a " + block->word + " block of " : "") + "a " +
                                          std::string(kind->word));
        return false;
    }
    if (static_cast<size_t>(rule->indent) != indent) {
        error = LineError(lineNumber, "keyword \"" + std::string(key) + "\" needs " +
                                          std::to_string(rule->indent) + " leading blanks");
        return false;
    }
    // Record lines skip joining and the duplicate check. A handler's view of the line is valid
    // only during its call.
    if (rule->shape == Shape::kRecord) {
        if (record_) {
            if (!record_(*object, RecordLine{lineNumber, value}, error)) return false;
        } else {
            object->records.push_back(RecordLine{lineNumber, value});
        }
        last = nullptr;
        return true;
    }
    std::vector<Property>& properties = block ? block->properties : object->properties;
    // Joining needs the same key on the directly preceding line; a blank line in between starts a
    // new property.
    if (last && last->key == key && lastLine == lineNumber - 1) {
        std::string_view number, lastNumber;
        if (rule->join == Join::kPlain) {
            last->value += value;
            lastLine = lineNumber;
            return true;
        }
        // "3\abc" followed by "3\def" joins to "3\abcdef": the repeated number and backslash are
        // dropped. A different number starts a new property.
        if (rule->join == Join::kNumbered && LeadingNumber(value, number) &&
            LeadingNumber(last->value, lastNumber) && number == lastNumber) {
            last->value += value.substr(number.size() + 1);
            lastLine = lineNumber;
            return true;
        }
    }
    // Only kSingle keys are checked for duplicates. A joined continuation returned earlier, so it
    // never counts as a second use.
    if (rule->join == Join::kSingle) {
        for (const Property& property : properties) {
            if (property.key == key) {
                error =
                    LineError(lineNumber, "keyword \"" + std::string(key) + "\" is given twice");
                return false;
            }
        }
    }
    // The next push_back may move the properties, but `last` is reset to the new back each time.
    properties.push_back(Property{std::string(key), std::string(value), lineNumber});
    last = &properties.back();
    lastLine = lineNumber;
    return true;
}

// An object still open at the end is reported with the last line number, whether or not a block
// inside it is also open.
bool LineReader::End(std::string& error) {
    if (object_) {
        error = LineError(lineNumber_, "the " + object_->word + " begun at line " +
                                           std::to_string(object_->line) + " has no \"end\"");
        return false;
    }
    return true;
}

// The text is split on '\n'. A final line without a line feed is still read, and a trailing line
// feed adds no empty line.
bool Parse(std::string_view text, std::vector<Object>& objects, std::string& error) {
    LineReader reader(objects);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (!reader.Line(line, error)) return false;
    }
    return reader.End(error);
}

}  // namespace qz::rpc::def
