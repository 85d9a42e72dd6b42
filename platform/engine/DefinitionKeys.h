// The keyword tables of definition text, shared by its reader, writer, checker and server
// rewriting: which keywords each kind of object and each block has, and how their values look.
#ifndef QZ_PLATFORM_ENGINE_DEFINITIONKEYS_H
#define QZ_PLATFORM_ENGINE_DEFINITIONKEYS_H

#include <cstddef>
#include <string>
#include <string_view>

#include "DefinitionText.h"

namespace qz::rpc::def {

// A keyword line: the keyword padded to column 18, ":" and a blank, then the value.
inline constexpr size_t kPrefixLength = 20;

struct Keys {
    const KeyRule* begin;
    const KeyRule* end;
};

struct BlockRules {
    std::string_view word;
    Keys keys;
};

struct KindRules {
    std::string_view word;
    Keys keys;
    BlockRules blocks[2];
};

// nullptr when the text has no such kind, block or keyword.
const KindRules* FindKind(std::string_view word);
const KeyRule* FindKey(Keys keys, std::string_view key);
const BlockRules* FindBlock(const KindRules& kind, std::string_view word);
// The rule of a keyword of the object (block nullptr) or of one of its blocks.
const KeyRule* RuleFor(const KindRules* kind, const Block* block, std::string_view key);

// Every problem found in a text names its line.
inline std::string LineError(int line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

}  // namespace qz::rpc::def

#endif
