// The keyword tables of definition text and the lookups over them.
#include "DefinitionKeys.h"

namespace qz::rpc::def {
namespace {

// The keywords of each object kind and of the blocks inside it.
constexpr KeyRule kFormKeys[] = {
    {"name", 3, Shape::kText, Join::kSingle},
    {"schema-type", 3, Shape::kNumber, Join::kSingle},
    {"description", 3, Shape::kText, Join::kSingle},
    {"help", 3, Shape::kText, Join::kSingle},
    {"member-a", 3, Shape::kServerPrefixed, Join::kSingle},
    {"member-b", 3, Shape::kServerPrefixed, Join::kSingle},
    {"join-criteria", 3, Shape::kText, Join::kSingle},
    {"results-list", 3, Shape::kText, Join::kSingle},
};
// The tablefield keys sit at zero blanks, not six. The parser compares the indent exactly, so
// these lines start in the first column even inside a field block.
constexpr KeyRule kFieldKeys[] = {
    {"id", 6, Shape::kNumber, Join::kSingle},
    {"name", 6, Shape::kText, Join::kSingle},
    {"datatype", 6, Shape::kNumber, Join::kSingle},
    {"option", 6, Shape::kNumber, Join::kSingle},
    {"max-length", 6, Shape::kNumber, Join::kSingle},
    {"default", 6, Shape::kText, Join::kSingle},
    {"enum-values", 6, Shape::kText, Join::kSingle},
    {"menu", 6, Shape::kServerPrefixed, Join::kSingle},
    {"help", 6, Shape::kText, Join::kSingle},
    {"member", 6, Shape::kText, Join::kSingle},
    {"tablefield-form", 0, Shape::kText, Join::kSingle},
    {"tablefield-server", 0, Shape::kServerName, Join::kSingle},
    {"tablefield-qual", 0, Shape::kText, Join::kSingle},
};
// One table serves active links, filters and escalations. "form" repeats, so a workflow may name
// several forms, each as its own property.
constexpr KeyRule kWorkflowKeys[] = {
    {"name", 3, Shape::kText, Join::kSingle},
    {"enable", 3, Shape::kNumber, Join::kSingle},
    {"order", 3, Shape::kNumber, Join::kSingle},
    {"execute-on", 3, Shape::kNumber, Join::kSingle},
    {"form", 3, Shape::kText, Join::kRepeat},
    {"query", 3, Shape::kText, Join::kSingle},
    {"interval", 3, Shape::kNumber, Join::kSingle},
    {"control-field", 3, Shape::kNumber, Join::kSingle},
    {"help", 3, Shape::kText, Join::kSingle},
};
// This table is used by both "action" and "else" blocks. set-field and push-field lines join while
// their leading number matches, open-input and open-output lines join whenever they are
// consecutive, and macro lines stay separate values.
constexpr KeyRule kActionKeys[] = {
    {"set-field", 6, Shape::kSetField, Join::kNumbered},
    {"push-field", 6, Shape::kPushField, Join::kNumbered},
    {"open-server", 6, Shape::kServerName, Join::kSingle},
    {"open-schema", 6, Shape::kText, Join::kSingle},
    {"open-mode", 6, Shape::kNumber, Join::kSingle},
    {"open-input", 6, Shape::kOpenMapping, Join::kPlain},
    {"open-output", 6, Shape::kOpenMapping, Join::kPlain},
    {"call-server", 6, Shape::kServerName, Join::kSingle},
    {"call-guide", 6, Shape::kText, Join::kSingle},
    {"direct-sql", 6, Shape::kDirectSql, Join::kSingle},
    {"command", 6, Shape::kCommand, Join::kSingle},
    {"macro-name", 6, Shape::kText, Join::kSingle},
    {"macro-text", 6, Shape::kMacroText, Join::kRepeat},
    {"macro-parms", 6, Shape::kMacroParms, Join::kRepeat},
    {"message", 6, Shape::kText, Join::kSingle},
};
constexpr KeyRule kMenuKeys[] = {
    {"name", 3, Shape::kText, Join::kSingle},
    {"refresh", 3, Shape::kNumber, Join::kSingle},
    {"char-menu", 3, Shape::kCharMenu, Join::kSingle},
    {"help", 3, Shape::kText, Join::kSingle},
};
constexpr KeyRule kMappingKeys[] = {
    {"name", 3, Shape::kText, Join::kSingle},
    {"enable", 3, Shape::kNumber, Join::kSingle},
    {"from-server", 3, Shape::kServerName, Join::kSingle},
    {"from-schema", 3, Shape::kText, Join::kSingle},
    {"to-server", 3, Shape::kServerName, Join::kSingle},
    {"to-schema", 3, Shape::kText, Join::kSingle},
};
constexpr KeyRule kContainerKeys[] = {
    {"name", 3, Shape::kText, Join::kSingle},
    {"container-type", 3, Shape::kNumber, Join::kSingle},
    {"label", 3, Shape::kText, Join::kSingle},
    {"description", 3, Shape::kText, Join::kSingle},
    {"reference", 3, Shape::kReference, Join::kRepeat},
};
// "record" lines never become properties: the parser hands each one to a callback or keeps it in
// the object's records list.
constexpr KeyRule kRecordsKeys[] = {
    {"form", 3, Shape::kText, Join::kSingle},
    {"fields", 3, Shape::kFieldIds, Join::kSingle},
    {"record", 3, Shape::kRecord, Join::kRepeat},
};

// N comes from the array type, so adding a row to a table needs no count to be updated.
template <size_t N>
constexpr Keys KeysOf(const KeyRule (&table)[N]) {
    return {table, table + N};
}

// Each kind has two block slots. A kind with fewer blocks leaves a slot with an empty word: a form
// has only "field", the three workflow kinds have "action" and "else", and the rest have none.
const KindRules kKinds[] = {
    {kWordForm, KeysOf(kFormKeys), {{"field", KeysOf(kFieldKeys)}, {}}},
    {kWordActiveLink,
     KeysOf(kWorkflowKeys),
     {{"action", KeysOf(kActionKeys)}, {"else", KeysOf(kActionKeys)}}},
    {kWordFilter,
     KeysOf(kWorkflowKeys),
     {{"action", KeysOf(kActionKeys)}, {"else", KeysOf(kActionKeys)}}},
    {kWordEscalation,
     KeysOf(kWorkflowKeys),
     {{"action", KeysOf(kActionKeys)}, {"else", KeysOf(kActionKeys)}}},
    {kWordMenu, KeysOf(kMenuKeys), {}},
    {kWordMapping, KeysOf(kMappingKeys), {}},
    {kWordContainer, KeysOf(kContainerKeys), {}},
    {kWordRecords, KeysOf(kRecordsKeys), {}},
};

}  // namespace

// The word must match exactly, with case and blanks counted. "begin Schema" therefore finds
// nothing.
const KindRules* FindKind(std::string_view word) {
    for (const KindRules& kind : kKinds) {
        if (kind.word == word) return &kind;
    }
    return nullptr;
}

const KeyRule* FindKey(Keys keys, std::string_view key) {
    for (const KeyRule* rule = keys.begin; rule != keys.end; ++rule) {
        if (rule->key == key) return rule;
    }
    return nullptr;
}

const BlockRules* FindBlock(const KindRules& kind, std::string_view word) {
    for (const BlockRules& block : kind.blocks) {
        // The empty-word test skips unused slots, so an empty block word read from a line cannot
        // match one.
        if (!block.word.empty() && block.word == word) return &block;
    }
    return nullptr;
}

// A null block means an object-level key. A block whose word the kind does not list yields
// nullptr, like an unknown key, and callers then skip it.
const KeyRule* RuleFor(const KindRules* kind, const Block* block, std::string_view key) {
    if (!kind) return nullptr;
    if (!block) return FindKey(kind->keys, key);
    const BlockRules* blockRules = FindBlock(*kind, block->word);
    return blockRules ? FindKey(blockRules->keys, key) : nullptr;
}

}  // namespace qz::rpc::def
