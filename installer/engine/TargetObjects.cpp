// Read-only access to the target for the plan and the check after an install, and the rules by
// which a setup's text and the target's export are compared.
#include "TargetObjects.h"

#include <cstdio>
#include <cstring>

#include "Query.h"

namespace qz::installer {

namespace {

// Where the target keeps the names of each kind of object.
struct NameTable {
    // 0 marks mappings, which have no item type here. ReadAhead never exports kind 0, and
    // HasMapping looks its names up under this key.
    uint32_t itemType;
    // The first column is always the name. The form query also returns the schema id and schema
    // type in columns 1 and 2, which ReadAhead keeps in forms_.
    const char* query;
};
const NameTable kNameTables[] = {
    {API_ITEM_FORM, "SELECT name, schemaId, schemaType FROM qzschema"},
    {API_ITEM_FILTER, "SELECT name FROM filter"},
    {API_ITEM_ACTIVE_LINK, "SELECT name FROM actlink"},
    {API_ITEM_MENU, "SELECT name FROM charmenu"},
    {API_ITEM_ESCALATION, "SELECT name FROM escalation"},
    {API_ITEM_CONTAINER, "SELECT name FROM qzcontainer"},
    {0, "SELECT name FROM distmapping"},
};

// Objects per export call: enough that the calls do not count, few enough that one text stays
// small.
constexpr size_t kObjectsPerExport = 500;

// Where each object of an export of several begins: every line "begin <kind>".
std::vector<size_t> ObjectStarts(std::string_view text) {
    // Only a "begin " at the very start of a line counts. If an object's text has a line that
    // starts this way, the count no longer matches and ExportAhead keeps nothing from that batch.
    std::vector<size_t> starts;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 6, "begin ") == 0) starts.push_back(at);
        size_t end = text.find('\n', at);
        // A last line with no newline is still checked before the loop ends.
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return starts;
}

bool IsNameByte(unsigned char c) {
    // Bytes from 0x80 up count as name bytes, so a server name that touches an accented letter is
    // not taken as a whole name.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c >= 0x80;
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only ASCII letters are folded; other bytes must match exactly.
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace

bool TargetReader::LogIn(const LoginValues& fields, std::string* error) {
    return session_.Open(ReadLoginValues(fields), error);
}

// Exports one object and reuses status_, which is freed on every path. Empty text is returned as
// it is, and ExportObject treats it as absent.
std::optional<std::string> TargetReader::Export(uint32_t itemType, const std::string& name) {
    ApiExportItem item{};
    item.itemType = itemType;
    std::snprintf(item.itemName, sizeof item.itemName, "%s", name.c_str());
    ApiExportItemList items{1, &item};
    char* text = nullptr;
    ApiExportDefinitions(&control_, &items, nullptr, 0, nullptr, &text, &status_);
    bool failed = qz::StatusHasFailure(status_) || text == nullptr;
    std::optional<std::string> exported;
    if (!failed) exported = std::string(text);
    ApiFreeText(text);
    ApiFreeStatusList(&status_, 0);
    return exported;
}

void TargetReader::ReadAhead(const std::vector<std::pair<uint32_t, std::string>>& objects) {
    std::set<uint32_t> kinds;
    for (const auto& object : objects) kinds.insert(object.first);
    for (const NameTable& table : kNameTables) {
        // A name table is loaded only for the kinds asked for, and only once. A query that fails
        // leaves its kind unloaded, so later lookups of that kind ask the server name by name.
        if (!kinds.count(table.itemType) || names_.count(table.itemType)) continue;
        qz::QueryResult result;
        if (!qz::RunQuery(control_, table.query, result).ok) continue;
        std::set<std::string>& names = names_[table.itemType];
        for (size_t row = 0; row < result.RowCount(); ++row) {
            std::string name = qz::ValueText(result, row, 0);
            if (table.itemType == API_ITEM_FORM) {
                forms_[name] = {qz::ValueText(result, row, 1), qz::ValueText(result, row, 2)};
            }
            names.insert(std::move(name));
        }
    }
    std::vector<std::pair<uint32_t, std::string>> present;
    std::set<std::pair<uint32_t, std::string>> seen;
    for (const auto& object : objects) {
        auto known = names_.find(object.first);
        // Kept are the objects whose names the target is known to have, that were not read ahead
        // before and that are not repeated in this call. Kind 0 is never exported.
        if (object.first == 0 || known == names_.end() || !known->second.count(object.second) ||
            exports_.count(object) || !seen.insert(object).second) {
            continue;
        }
        present.push_back(object);
        // Batches of 500 each: for example, 1200 objects present are exported as 500, 500 and 200.
        if (present.size() == kObjectsPerExport) {
            ExportAhead(present);
            present.clear();
        }
    }
    if (!present.empty()) ExportAhead(present);
}

void TargetReader::ExportAhead(const std::vector<std::pair<uint32_t, std::string>>& objects) {
    std::vector<ApiExportItem> items(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        items[i].itemType = objects[i].first;
        std::snprintf(items[i].itemName, sizeof items[i].itemName, "%s", objects[i].second.c_str());
    }
    ApiExportItemList list{static_cast<uint32_t>(items.size()), items.data()};
    char* text = nullptr;
    ApiExportDefinitions(&control_, &list, nullptr, 0, nullptr, &text, &status_);
    const bool failed = qz::StatusHasFailure(status_) || text == nullptr;
    ApiFreeStatusList(&status_, 0);
    // A failed batch stores nothing, so each of its objects is exported alone when it is asked
    // for.
    if (failed) {
        ApiFreeText(text);
        return;
    }
    const std::string_view exported(text);
    const std::vector<size_t> starts = ObjectStarts(exported);
    // Objects that do not come out one block each are asked one by one later.
    if (starts.size() == objects.size()) {
        for (size_t i = 0; i < objects.size(); ++i) {
            const size_t end = i + 1 < starts.size() ? starts[i + 1] : exported.size();
            exports_[objects[i]] = std::string(exported.substr(starts[i], end - starts[i]));
        }
    }
    ApiFreeText(text);
}

std::optional<std::string> TargetReader::ExportObject(uint32_t itemType, const std::string& name) {
    auto ahead = exports_.find({itemType, name});
    if (ahead != exports_.end()) {
        // Each object is asked for once; its text need not be kept after.
        std::optional<std::string> text = std::move(ahead->second);
        exports_.erase(ahead);
        return text;
    }
    auto known = names_.find(itemType);
    // When the names of this kind are loaded, a name missing from them is absent without any call
    // to the server.
    if (known != names_.end() && !known->second.count(name)) return std::nullopt;
    // A form export of a name the target lacks is no error on every server; its type says.
    if (itemType == API_ITEM_FORM && !FormId(name)) return std::nullopt;
    std::optional<std::string> text = Export(itemType, name);
    // An empty export means the object is absent.
    if (text && text->empty()) return std::nullopt;
    return text;
}

std::optional<std::string> TargetReader::FormId(const std::string& name) {
    // Once the form names are loaded, forms_ was filled by the same query, so a form missing from
    // it is absent.
    if (names_.count(API_ITEM_FORM)) {
        auto form = forms_.find(name);
        if (form == forms_.end()) return std::nullopt;
        return form->second.first;
    }
    qz::QueryResult result;
    qz::RunQuery(control_,
                 "SELECT schemaId FROM qzschema WHERE name = " + qz::SqlStringLiteral(name),
                 result);
    if (result.RowCount() == 0) return std::nullopt;
    return qz::ValueText(result, 0, 0);
}

std::optional<std::string> TargetReader::FormType(const std::string& name) {
    if (names_.count(API_ITEM_FORM)) {
        auto form = forms_.find(name);
        if (form == forms_.end()) return std::nullopt;
        return form->second.second;
    }
    qz::QueryResult result;
    qz::RunQuery(control_,
                 "SELECT schemaType FROM qzschema WHERE name = " + qz::SqlStringLiteral(name),
                 result);
    if (result.RowCount() == 0) return std::nullopt;
    return qz::ValueText(result, 0, 0);
}

std::optional<std::set<uint64_t>> TargetReader::RequestIds(const std::string& form) {
    std::optional<std::string> id = FormId(form);
    std::string table;
    // Nothing when the form is unknown or FormTableName gives no table. A failed query gives an
    // empty set instead.
    if (!id || !qz::FormTableName(*id, table)) return std::nullopt;
    qz::QueryResult result;
    qz::RunQuery(control_, "SELECT C1 FROM " + table, result);
    std::set<uint64_t> ids;
    for (size_t row = 0; row < result.RowCount(); ++row) {
        // Values that are not request id numbers are skipped.
        std::optional<uint64_t> number = RequestIdNumber(qz::ValueText(result, row, 0));
        if (number) ids.insert(*number);
    }
    return ids;
}

std::optional<DataFileContents> TargetReader::Records(const std::string& form) {
    // The form is checked first, so a missing form gives nothing without an export.
    if (!FormId(form)) return std::nullopt;
    std::optional<std::string> text = Export(API_ITEM_RECORDS, form);
    if (!text) return std::nullopt;
    DataFileContents records;
    records.formName = form;
    if (!ParseDataRecords(*text, records, nullptr)) return std::nullopt;
    return records;
}

std::vector<std::string> TargetReader::EnabledFilters() {
    qz::QueryResult result;
    // Only filters with enable = 1 are listed, sorted by name. A failed query gives an empty list.
    qz::RunQuery(control_, "SELECT name FROM filter WHERE enable = 1 ORDER BY name", result);
    std::vector<std::string> names;
    for (size_t row = 0; row < result.RowCount(); ++row) {
        names.push_back(qz::ValueText(result, row, 0));
    }
    return names;
}

bool TargetReader::HasMapping(const std::string& name) {
    auto known = names_.find(0);
    if (known != names_.end()) return known->second.count(name) > 0;
    qz::QueryResult result;
    qz::RunQuery(control_,
                 "SELECT name FROM distmapping WHERE name = " + qz::SqlStringLiteral(name), result);
    return result.RowCount() > 0;
}

// Each whole-word match of the server name, ignoring ASCII case, becomes "@", so exports from
// servers with different names compare equal. An empty server name replaces nothing.
std::string ComparableDefinition(std::string_view text, std::string_view server) {
    std::string out;
    out.reserve(text.size());
    const size_t length = server.size();
    const std::string countText = std::to_string(length);
    size_t i = 0;
    while (i < text.size()) {
        bool startsName = length > 0 && i + length <= text.size() &&
                          EqualsIgnoringAsciiCase(text.substr(i, length), server) &&
                          (i == 0 || !IsNameByte(static_cast<unsigned char>(text[i - 1]))) &&
                          (i + length == text.size() ||
                           !IsNameByte(static_cast<unsigned char>(text[i + length])));
        if (!startsName) {
            out += text[i++];
            continue;
        }
        // A counted element "\L\name\" keeps its form: "\1\@\".
        bool counted =
            i > 0 && text[i - 1] == '\\' && i + length < text.size() && text[i + length] == '\\' &&
            out.size() >= countText.size() + 1 &&
            out.compare(out.size() - 1 - countText.size(), countText.size(), countText) == 0;
        if (counted) {
            size_t countAt = out.size() - 1 - countText.size();
            bool countStandsAlone =
                countAt == 0 || !(out[countAt - 1] >= '0' && out[countAt - 1] <= '9');
            if (countStandsAlone) out.replace(countAt, countText.size(), "1");
        }
        out += '@';
        i += length;
    }
    return out;
}

std::string SchemaTypeOf(std::string_view definition) {
    // The key is matched only after a newline, so the text's first line is never read as the
    // schema type.
    const std::string_view key = "\n   schema-type    : ";
    size_t at = definition.find(key);
    // A definition with no schema-type line gives "1".
    if (at == std::string_view::npos) return "1";
    size_t start = at + key.size();
    size_t end = definition.find('\n', start);
    return std::string(definition.substr(start, end == std::string_view::npos ? end : end - start));
}

std::map<std::string, std::string> RecordValues(const std::string& fields,
                                                const std::string& line) {
    std::map<std::string, std::string> values;
    size_t fieldStart = 0;
    size_t valueStart = 0;
    // Field names are split on '\', values on tabs, and they are paired by position. For example,
    // fields "1\2\8" and line "000001\tNew\tx" give {1: 000001, 2: New, 8: x}. Fields left over
    // once the line runs out get no entry, extra values are ignored, and a repeated field name
    // keeps its last value.
    while (fieldStart < fields.size() && valueStart <= line.size()) {
        size_t fieldEnd = fields.find('\\', fieldStart);
        if (fieldEnd == std::string::npos) fieldEnd = fields.size();
        size_t valueEnd = line.find('\t', valueStart);
        if (valueEnd == std::string::npos) valueEnd = line.size();
        values[fields.substr(fieldStart, fieldEnd - fieldStart)] =
            line.substr(valueStart, valueEnd - valueStart);
        fieldStart = fieldEnd + 1;
        valueStart = valueEnd + 1;
    }
    return values;
}

std::optional<uint64_t> RequestIdNumber(std::string_view id) {
    // At most 15 digits, so the largest value, 999999999999999, fits a uint64_t with no overflow.
    // Leading zeros are accepted: "000123" gives 123.
    if (id.empty() || id.size() > 15) return std::nullopt;
    uint64_t number = 0;
    for (char c : id) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    return number;
}

std::string JsonString(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            // Texts are 8-bit: each byte from 0x80 up stands for the code point of its value.
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace qz::installer
