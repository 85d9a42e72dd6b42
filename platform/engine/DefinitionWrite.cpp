// Writing objects as definition text, long joined values split into continuation lines.
#include "DefinitionKeys.h"
#include "DefinitionText.h"

namespace qz::rpc::def {
namespace {

// Each piece of a split unnumbered value is this long, so a prefix of up to 20 characters still
// fits in kLineLimit.
constexpr size_t kUnnumberedPiece = 235;  // pieces of a long unnumbered value, after the prefix
constexpr size_t kLineLimit = 255;        // characters of a written continuation line

// The prefix is the indent, then the key padded to kPrefixLength - 2, then ": ". A key with no
// rule gets an indent of 3 and a single line.
void WriteProperty(const KeyRule* rule, const Property& property, std::string& out) {
    int indent = rule ? rule->indent : 3;
    Join join = rule ? rule->join : Join::kSingle;
    std::string prefix(static_cast<size_t>(indent), ' ');
    prefix += property.key;
    if (prefix.size() < kPrefixLength - 2) prefix.append(kPrefixLength - 2 - prefix.size(), ' ');
    prefix += ": ";
    const std::string& value = property.value;
    // A plain value that would make the line longer than 255 characters is cut into 235-character
    // pieces, each on its own line after the same prefix: 500 characters give lines of 235, 235
    // and 30.
    if (join == Join::kPlain && prefix.size() + value.size() > kLineLimit) {
        for (size_t pos = 0; pos < value.size(); pos += kUnnumberedPiece) {
            out += prefix;
            out.append(value, pos, kUnnumberedPiece);
            out += '\n';
        }
        return;
    }
    size_t backslash = value.find('\\');
    // A numbered value repeats its head on every line, up to and including its first backslash,
    // and splits only the rest. With a 40-character head the pieces are 215 long, and a head too
    // long for the limit leaves pieces of one character.
    if (join == Join::kNumbered && prefix.size() + value.size() > kLineLimit - 1 &&
        backslash != std::string::npos) {
        std::string head = prefix + value.substr(0, backslash + 1);
        std::string_view rest = std::string_view(value).substr(backslash + 1);
        size_t piece = kLineLimit > head.size() + 1 ? kLineLimit - head.size() : 1;
        for (size_t pos = 0; pos < rest.size(); pos += piece) {
            out += head;
            out += rest.substr(pos, piece);
            out += '\n';
        }
        return;
    }
    // Every other value goes on one line, whatever its length.
    out += prefix;
    out += value;
    out += '\n';
}

}  // namespace

void WriteBlock(std::string_view word, const Block& block, std::string& out) {
    const KindRules* kind = FindKind(word);
    out += "   ";
    out += block.word;
    out += " {\n";
    for (const Property& property : block.properties) {
        // Rules are looked up for the object kind and this block.
        WriteProperty(RuleFor(kind, &block, property.key), property, out);
    }
    out += "   }\n";
}

void WriteProperties(std::string_view word, const std::vector<Property>& properties,
                     std::string& out) {
    const KindRules* kind = FindKind(word);
    for (const Property& property : properties) {
        WriteProperty(RuleFor(kind, nullptr, property.key), property, out);
    }
}

// The object is written as its begin line, its own properties, its blocks, its record lines and
// then "end".
void Write(const Object& object, std::string& out) {
    out += "begin ";
    out += object.word;
    out += '\n';
    WriteProperties(object.word, object.properties, out);
    for (const Block& block : object.blocks) WriteBlock(object.word, block, out);
    for (const RecordLine& record : object.records) {
        out += "   record         : ";
        out += record.values;
        out += '\n';
    }
    out += "end\n";
}

}  // namespace qz::rpc::def
