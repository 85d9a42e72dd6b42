// Reading definition text into objects, every line checked against the keyword tables.
#include "DefinitionKeys.h"
#include "DefinitionText.h"

namespace qz::rpc::def {
namespace {

bool LeadingNumber(std::string_view value, std::string_view& number) {
    size_t backslash = value.find('\\');
    if (backslash == std::string_view::npos || backslash == 0) return false;
    number = value.substr(0, backslash);
    return true;
}

}  // namespace

bool Parse(std::string_view text, std::vector<Object>& objects, std::string& error) {
    objects.clear();
    Object* object = nullptr;
    const KindRules* kind = nullptr;
    Block* block = nullptr;
    Property* last = nullptr;  // the property the previous line wrote, for joining
    int lastLine = 0;
    int lineNumber = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (!object) {
            if (line.empty() || line.front() == '#') continue;
            if (line.substr(0, 6) != "begin ") {
                error = LineError(lineNumber, "expected \"begin <kind>\", found \"" +
                                                  std::string(line.substr(0, 40)) + "\"");
                return false;
            }
            kind = FindKind(line.substr(6));
            if (!kind) {
                error = LineError(lineNumber,
                                  "unknown kind of object \"" + std::string(line.substr(6)) + "\"");
                return false;
            }
            objects.push_back(Object{std::string(kind->word), lineNumber, {}, {}, {}});
            object = &objects.back();
            last = nullptr;
            continue;
        }
        if (line == "end") {
            if (block) {
                error = LineError(lineNumber, "the block begun at line " +
                                                  std::to_string(block->line) + " has no \"   }\"");
                return false;
            }
            object = nullptr;
            last = nullptr;
            continue;
        }
        if (line.empty()) continue;
        if (line == "   }") {
            if (!block) {
                error = LineError(lineNumber, "\"   }\" closes no block");
                return false;
            }
            block = nullptr;
            last = nullptr;
            continue;
        }
        const bool keywordShape =
            line.size() >= kPrefixLength - 1 && line[kPrefixLength - 2] == ':' &&
            (line.size() == kPrefixLength - 1 || line[kPrefixLength - 1] == ' ');
        if (!keywordShape && line.size() > 5 && line.substr(0, 3) == "   " && line[3] != ' ' &&
            line.substr(line.size() - 2) == " {") {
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
            continue;
        }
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
        std::string_view key = head.substr(indent, keyEnd - indent + 1);
        std::string_view value =
            line.size() > kPrefixLength ? line.substr(kPrefixLength) : std::string_view();
        Keys keys = kind->keys;
        if (block) keys = FindBlock(*kind, block->word)->keys;
        const KeyRule* rule = FindKey(keys, key);
        if (!rule) {
            error = LineError(lineNumber, "unknown keyword \"" + std::string(key) + "\" in " +
                                              (block ? "a " + block->word + " block of " : "") +
                                              "a " + std::string(kind->word));
            return false;
        }
        if (static_cast<size_t>(rule->indent) != indent) {
            error = LineError(lineNumber, "keyword \"" + std::string(key) + "\" needs " +
                                              std::to_string(rule->indent) + " leading blanks");
            return false;
        }
        if (rule->shape == Shape::kRecord) {
            object->records.push_back(RecordLine{lineNumber, value});
            last = nullptr;
            continue;
        }
        std::vector<Property>& properties = block ? block->properties : object->properties;
        if (last && last->key == key && lastLine == lineNumber - 1) {
            std::string_view number, lastNumber;
            if (rule->join == Join::kPlain) {
                last->value += value;
                lastLine = lineNumber;
                continue;
            }
            if (rule->join == Join::kNumbered && LeadingNumber(value, number) &&
                LeadingNumber(last->value, lastNumber) && number == lastNumber) {
                last->value += value.substr(number.size() + 1);
                lastLine = lineNumber;
                continue;
            }
        }
        if (rule->join == Join::kSingle) {
            for (const Property& property : properties) {
                if (property.key == key) {
                    error = LineError(lineNumber,
                                      "keyword \"" + std::string(key) + "\" is given twice");
                    return false;
                }
            }
        }
        properties.push_back(Property{std::string(key), std::string(value), lineNumber});
        last = &properties.back();
        lastLine = lineNumber;
    }
    if (object) {
        error = LineError(lineNumber, "the " + object->word + " begun at line " +
                                          std::to_string(object->line) + " has no \"end\"");
        return false;
    }
    return true;
}

}  // namespace qz::rpc::def
