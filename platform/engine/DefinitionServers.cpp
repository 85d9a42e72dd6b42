// The server references inside objects: rewritten to the stored form, where the server that
// holds the object is "@", and back to the own server's name for export.
#include <algorithm>
#include <cctype>
#include <functional>

#include "DefinitionKeys.h"
#include "DefinitionText.h"
#include "DefinitionValues.h"

namespace qz::rpc::def {
namespace {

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

using ServerMap = std::function<std::string(std::string_view)>;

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

}  // namespace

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

}  // namespace qz::rpc::def
