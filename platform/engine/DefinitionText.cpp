// Parsing, writing, checking and server rewriting of definition text.
#include "DefinitionText.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace qz::rpc::def {
namespace {

constexpr size_t kPrefixLength = 20;
constexpr size_t kUnnumberedPiece = 235;  // pieces of a long unnumbered value, after the prefix
constexpr size_t kLineLimit = 255;        // characters of a written continuation line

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
constexpr KeyRule kRecordsKeys[] = {
    {"form", 3, Shape::kText, Join::kSingle},
    {"fields", 3, Shape::kFieldIds, Join::kSingle},
    {"record", 3, Shape::kRecord, Join::kRepeat},
};

struct Keys {
    const KeyRule* begin;
    const KeyRule* end;
};
template <size_t N>
constexpr Keys KeysOf(const KeyRule (&table)[N]) {
    return {table, table + N};
}

struct BlockRules {
    std::string_view word;
    Keys keys;
};

struct KindRules {
    std::string_view word;
    Keys keys;
    BlockRules blocks[2];
};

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
        if (!block.word.empty() && block.word == word) return &block;
    }
    return nullptr;
}

std::string LineError(int line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x < 0x80 && y < 0x80) {
            if (std::tolower(x) != std::tolower(y)) return false;
        } else if (x != y) {
            return false;
        }
    }
    return true;
}

// Reads the backslash-terminated elements of a structured value.
class Cursor {
  public:
    explicit Cursor(std::string_view text, size_t pos = 0) : text_(text), pos_(pos) {}
    bool Number(int64_t& number) {
        size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        size_t digits = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        if (pos_ == digits || pos_ - digits > 18 || pos_ >= text_.size() || text_[pos_] != '\\') {
            pos_ = start;
            return false;
        }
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
        if (!Number(length) || length < 0) {
            pos_ = start;
            return false;
        }
        if (static_cast<uint64_t>(length) + 1 <= text_.size() - pos_ &&
            text_[pos_ + static_cast<size_t>(length)] == '\\') {
            text = text_.substr(pos_, static_cast<size_t>(length));
            pos_ += static_cast<size_t>(length) + 1;
            return true;
        }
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
        pos_ = start;
        return false;
    }
    bool Literal(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool AtEnd() const { return pos_ == text_.size(); }
    size_t Position() const { return pos_; }
    std::string_view Rest() const { return text_.substr(pos_); }

  private:
    std::string_view text_;
    size_t pos_;
};

// A server name or a command standing inside a structured value, to be rewritten.
struct Span {
    size_t start;  // of the counted element, or of the whole command text
    size_t end;
    std::string_view text;
    bool command;  // a command text "@server:..." rather than a bare server name
    bool counted;  // written back as "L\text\"
};

using ServerMap = std::function<std::string(std::string_view)>;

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

bool Assignment(Cursor& cursor, std::vector<Span>* spans) {
    int64_t source = 0, number = 0;
    if (!cursor.Number(source)) return false;
    switch (source) {
        case 100:  // a constant
            return CountedText(cursor, spans, false, false);
        case 101:  // a field of the same request
            return cursor.Number(number);
        case 102:  // a field of another form on a server
            return CountedText(cursor, spans, true, false) &&
                   CountedText(cursor, spans, false, false) && cursor.Number(number) &&
                   CountedText(cursor, spans, false, false);
        case 103:  // the output of a process, "@server:" in front when it runs on a server
            return CountedText(cursor, spans, false, true);
        case 107:  // the result of SQL on a server
            return CountedText(cursor, spans, true, false) &&
                   CountedText(cursor, spans, false, false);
        default:
            return false;
    }
}

// Parses a structured value; collects the spans that hold server names.
bool Structure(Shape shape, std::string_view value, std::vector<Span>* spans) {
    Cursor cursor(value);
    int64_t number = 0;
    switch (shape) {
        case Shape::kServerPrefixed:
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
            if (!cursor.Number(count) || count < 0) return false;
            for (int64_t i = 0; i < count; ++i) {
                if (!cursor.Number(number) || !Assignment(cursor, spans)) return false;
            }
            return cursor.AtEnd();
        }
        case Shape::kDirectSql: {
            if (!CountedText(cursor, spans, true, false)) return false;
            std::string sql;
            return DecodeText(cursor.Rest(), sql);
        }
        case Shape::kCharMenu: {
            int64_t type = 0;
            if (!cursor.Number(number) || !cursor.Number(type)) return false;
            if (type == 1) {
                int64_t count = 0;
                if (!cursor.Number(count) || count < 0) return false;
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
            return false;
        }
        case Shape::kFieldIds:
            while (!cursor.AtEnd()) {
                if (!cursor.Number(number)) return false;
            }
            return true;
        case Shape::kReference: {
            std::string name;
            return cursor.Number(number) && DecodeText(cursor.Rest(), name);
        }
        default:
            return true;
    }
}

// "@server:rest" with the server mapped; other commands unchanged.
std::string MapCommand(std::string_view command, const ServerMap& map) {
    size_t pos = 0;
    while (pos < command.size() && IsBlank(command[pos])) ++pos;
    if (pos == command.size() || command[pos] != '@') return std::string(command);
    size_t colon = command.find(':', pos + 1);
    if (colon == std::string_view::npos) return std::string(command);
    std::string_view server = command.substr(pos + 1, colon - pos - 1);
    while (!server.empty() && IsBlank(server.front())) server.remove_prefix(1);
    while (!server.empty() && IsBlank(server.back())) server.remove_suffix(1);
    if (server.empty()) return std::string(command);
    return "@" + map(server) + std::string(command.substr(colon));
}

std::string MapStructured(Shape shape, const std::string& value, const ServerMap& map) {
    std::vector<Span> spans;
    if (!Structure(shape, value, &spans) || spans.empty()) return value;
    std::string out;
    size_t copied = 0;
    for (const Span& span : spans) {
        out.append(value, copied, span.start - copied);
        std::string mapped = span.command ? MapCommand(span.text, map) : map(span.text);
        AppendCounted(out, mapped);
        copied = span.end;
    }
    out.append(value, copied, std::string::npos);
    return out;
}

std::string MapBareServer(std::string_view value, const ServerMap& map) {
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    if (value.empty()) return {};
    return map(value);
}

// A macro names its server as 0x04 server 0x01 (or 0x0D 0x01, or "|"); the stored form names
// "this server" as the parameter "$%$", declared by the parameter line below. An export drops one
// such line, so the stored form adds one whenever the text names this server or declares the
// line itself: a declaration of the text's own survives the round trip.
constexpr std::string_view kMacroSelfParameter = "1\\%\\$-6$";

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

void MacroToStored(Block& block, std::string_view own) {
    bool named = false;
    const std::string s(own);
    for (Property& property : block.properties) {
        if (property.key != "macro-text") continue;
        std::string before = property.value;
        ReplaceAll(property.value, "\x04" + s + "\x01", "\x04$%$\x01");
        ReplaceAll(property.value, "\x04" + s + "\x0d\x01", "\x04$%$\x01");
        ReplaceAll(property.value, "\x04" + s + "|", "\x04$%$|");
        if (property.value != before) named = true;
    }
    bool declared = false;
    for (const Property& property : block.properties) {
        if (property.key == "macro-parms" && property.value == kMacroSelfParameter) declared = true;
    }
    if (named || declared) {
        block.properties.push_back({"macro-parms", std::string(kMacroSelfParameter), 0});
    }
}

void MacroToExported(Block& block, std::string_view own) {
    // "@" asks for the text in which every server is this server: that is the stored form.
    if (own == "@") return;
    // The stored form's own line is the last one: a line of the text's own keeps its place.
    auto declaration = std::find_if(
        block.properties.rbegin(), block.properties.rend(), [](const Property& property) {
            return property.key == "macro-parms" && property.value == kMacroSelfParameter;
        });
    if (declaration == block.properties.rend()) return;
    block.properties.erase(std::next(declaration).base());
    const std::string s(own);
    for (Property& property : block.properties) {
        if (property.key != "macro-text") continue;
        ReplaceAll(property.value, "\x04$%$\x01", "\x04" + s + "\x01");
        ReplaceAll(property.value, "\x04$%$|", "\x04" + s + "|");
    }
}

const KeyRule* RuleFor(const KindRules* kind, const Block* block, std::string_view key) {
    if (!kind) return nullptr;
    if (!block) return FindKey(kind->keys, key);
    const BlockRules* blockRules = FindBlock(*kind, block->word);
    return blockRules ? FindKey(blockRules->keys, key) : nullptr;
}

void MapProperties(const KindRules* kind, const Block* block, std::vector<Property>& properties,
                   const ServerMap& map) {
    for (Property& property : properties) {
        const KeyRule* rule = RuleFor(kind, block, property.key);
        if (!rule) continue;
        switch (rule->shape) {
            case Shape::kServerName:
                property.value = MapBareServer(property.value, map);
                break;
            case Shape::kCommand:
                property.value = MapCommand(property.value, map);
                break;
            case Shape::kServerPrefixed:
            case Shape::kSetField:
            case Shape::kPushField:
            case Shape::kOpenMapping:
            case Shape::kDirectSql:
            case Shape::kCharMenu:
                property.value = MapStructured(rule->shape, property.value, map);
                break;
            default:
                break;
        }
    }
}

void MapObject(Object& object, const ServerMap& map) {
    const KindRules* kind = FindKind(object.word);
    MapProperties(kind, nullptr, object.properties, map);
    for (Block& block : object.blocks) MapProperties(kind, &block, block.properties, map);
}

void WriteProperty(const KeyRule* rule, const Property& property, std::string& out) {
    int indent = rule ? rule->indent : 3;
    Join join = rule ? rule->join : Join::kSingle;
    std::string prefix(static_cast<size_t>(indent), ' ');
    prefix += property.key;
    if (prefix.size() < kPrefixLength - 2) prefix.append(kPrefixLength - 2 - prefix.size(), ' ');
    prefix += ": ";
    const std::string& value = property.value;
    if (join == Join::kPlain && prefix.size() + value.size() > kLineLimit) {
        for (size_t pos = 0; pos < value.size(); pos += kUnnumberedPiece) {
            out += prefix;
            out.append(value, pos, kUnnumberedPiece);
            out += '\n';
        }
        return;
    }
    size_t backslash = value.find('\\');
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
    out += prefix;
    out += value;
    out += '\n';
}

bool LeadingNumber(std::string_view value, std::string_view& number) {
    size_t backslash = value.find('\\');
    if (backslash == std::string_view::npos || backslash == 0) return false;
    number = value.substr(0, backslash);
    return true;
}

}  // namespace

const Property* Block::Find(std::string_view key) const {
    for (const Property& property : properties) {
        if (property.key == key) return &property;
    }
    return nullptr;
}

std::string Block::Get(std::string_view key) const {
    const Property* property = Find(key);
    return property ? property->value : std::string();
}

const Property* Object::Find(std::string_view key) const {
    for (const Property& property : properties) {
        if (property.key == key) return &property;
    }
    return nullptr;
}

Property* Object::FindMutable(std::string_view key) {
    for (Property& property : properties) {
        if (property.key == key) return &property;
    }
    return nullptr;
}

std::string Object::Get(std::string_view key) const {
    const Property* property = Find(key);
    return property ? property->value : std::string();
}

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

void WriteBlock(std::string_view word, const Block& block, std::string& out) {
    const KindRules* kind = FindKind(word);
    out += "   ";
    out += block.word;
    out += " {\n";
    for (const Property& property : block.properties) {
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

void Write(const Object& object, std::string& out) {
    const KindRules* kind = FindKind(object.word);
    out += "begin ";
    out += object.word;
    out += '\n';
    for (const Property& property : object.properties) {
        WriteProperty(RuleFor(kind, nullptr, property.key), property, out);
    }
    for (const Block& block : object.blocks) {
        out += "   ";
        out += block.word;
        out += " {\n";
        for (const Property& property : block.properties) {
            WriteProperty(RuleFor(kind, &block, property.key), property, out);
        }
        out += "   }\n";
    }
    for (const RecordLine& record : object.records) {
        out += "   record         : ";
        out += record.values;
        out += '\n';
    }
    out += "end\n";
}

namespace {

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
            case Shape::kServerName:
            case Shape::kCommand:
            case Shape::kMacroText:
            case Shape::kMacroParms:
            case Shape::kRecord:
                break;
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

bool Validate(const Object& object, std::string& error, bool& nameTooLong) {
    nameTooLong = false;
    const KindRules* kind = FindKind(object.word);
    if (!kind) {
        error = LineError(object.line, "unknown kind of object");
        return false;
    }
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

void ToStored(Object& object, std::string_view ownServer) {
    const std::string own(ownServer);
    MapObject(object, [&own](std::string_view server) {
        if (server == "@" || EqualsIgnoringCase(server, own)) return std::string("@");
        return std::string(server);
    });
    for (Block& block : object.blocks) MacroToStored(block, ownServer);
}

void ToExported(Object& object, std::string_view ownServer) {
    const std::string own(ownServer);
    MapObject(object, [&own](std::string_view server) {
        if (server == "@") return own;
        return std::string(server);
    });
    for (Block& block : object.blocks) MacroToExported(block, ownServer);
}

namespace {

bool NeedsEscape(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f || byte == '\\';
}

}  // namespace

void AppendEncoded(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    // Most values need no escape at all: copy runs of plain bytes whole.
    size_t run = 0;
    while (run < text.size() && !NeedsEscape(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data(), run);
    for (char c : text.substr(run)) {
        unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out += "\\x";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 15];
                } else {
                    out += c;
                }
        }
    }
}

std::string EncodeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendEncoded(out, text);
    return out;
}

bool DecodeText(std::string_view encoded, std::string& text) {
    text.clear();
    text.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;  // control bytes travel escaped
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++i == encoded.size()) return false;
        switch (encoded[i]) {
            case '\\':
                text += '\\';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'x': {
                if (i + 2 >= encoded.size()) return false;
                auto hex = [](char h) -> int {
                    if (h >= '0' && h <= '9') return h - '0';
                    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                    return -1;
                };
                int high = hex(encoded[i + 1]);
                int low = hex(encoded[i + 2]);
                if (high < 0 || low < 0) return false;
                text += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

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

void AppendCounted(std::string& out, std::string_view text) {
    out += std::to_string(text.size());
    out += '\\';
    out += text;
    out += '\\';
}

}  // namespace qz::rpc::def
