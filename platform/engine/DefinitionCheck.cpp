// Checking the values of a parsed object against the shapes its keywords give them.
#include "DefinitionKeys.h"
#include "DefinitionText.h"
#include "DefinitionValues.h"

namespace qz::rpc::def {
namespace {

// Walks the properties in order and stops at the first bad one, writing its line into `error`. A
// key that RuleFor cannot place is skipped, not reported. `nameTooLong` is only ever set to true
// here; Validate resets it before the walk.
bool ValidateProperties(const KindRules* kind, const Block* block,
                        const std::vector<Property>& properties, std::string& error,
                        bool& nameTooLong) {
    for (const Property& property : properties) {
        const KeyRule* rule = RuleFor(kind, block, property.key);
        if (!rule) continue;
        bool ok = true;
        std::string decoded;
        int64_t number = 0;
        switch (rule->shape) {
            case Shape::kText:
                ok = DecodeText(property.value, decoded);
                // The 255 limit counts decoded characters, not the escaped raw text. A
                // 300-character name fails with its first 40 characters, "...", and "has 300
                // characters". The check is by key, so a block's "name" is held to it as well.
                if (ok && property.key == "name" && decoded.size() > 255) {
                    nameTooLong = true;
                    error = LineError(property.line,
                                      "the name \"" + decoded.substr(0, 40) + "...\" has " +
                                          std::to_string(decoded.size()) + " characters");
                    return false;
                }
                if (ok && property.key == "name" && decoded.empty()) {
                    error = LineError(property.line, "the name is empty");
                    return false;
                }
                break;
            case Shape::kNumber:
                ok = NumberValue(property.value, number);
                break;
            // These shapes pass unchecked: server names, commands, raw macro lines and parameters,
            // and record values.
            case Shape::kServerName:
            case Shape::kCommand:
            case Shape::kMacroText:
            case Shape::kMacroParms:
            case Shape::kRecord:
                break;
            // Every other structured shape goes to Structure, with no span list wanted, and only
            // its yes or no is used.
            default:
                ok = Structure(rule->shape, property.value, nullptr);
                break;
        }
        if (!ok) {
            error = LineError(property.line,
                              "the value of \"" + property.key + "\" is not well formed");
            return false;
        }
    }
    return true;
}

}  // namespace

// The kind must be known first, because RuleFor needs its tables. Then the object-level properties
// are checked, then each block in order, and the first failure ends the check.
bool Validate(const Object& object, std::string& error, bool& nameTooLong) {
    nameTooLong = false;
    const KindRules* kind = FindKind(object.word);
    if (!kind) {
        error = LineError(object.line, "unknown kind of object");
        return false;
    }
    // A records object is exempt because its keyword table has no "name" key.
    if (object.word != kWordRecords && !object.Find("name")) {
        error = LineError(object.line, "the " + object.word + " has no name");
        return false;
    }
    if (!ValidateProperties(kind, nullptr, object.properties, error, nameTooLong)) return false;
    for (const Block& block : object.blocks) {
        if (!ValidateProperties(kind, &block, block.properties, error, nameTooLong)) return false;
    }
    return true;
}

}  // namespace qz::rpc::def
