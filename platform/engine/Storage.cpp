// The metadata tables of a server, the objects kept in them, and the import and export of
// definition text.
#include "Storage.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "Progress.h"
#include "Sql.h"
#include "qzcatalog.h"

namespace qz::rpc {
namespace {

using def::Block;
using def::Object;
using def::Property;

// The metadata tables; {key}, {int}, {unsigned} and {text} stand for the column types of the
// database that holds them. Logins are the backend's own.
const char kSchemaSql[] = R"SQL(
CREATE TABLE qzserver(name {text} NOT NULL, port {unsigned} NOT NULL,
                      created {unsigned} NOT NULL, formatVersion {int} NOT NULL);
CREATE TABLE qzschema(schemaId {key}, name {text} NOT NULL UNIQUE,
                      schemaType {int} NOT NULL, timestamp {unsigned} NOT NULL,
                      definition {text} NOT NULL);
CREATE TABLE qzfield(schemaId {int} NOT NULL, fieldId {int} NOT NULL, name {text} NOT NULL,
                     datatype {int} NOT NULL, position {int} NOT NULL,
                     definition {text} NOT NULL, PRIMARY KEY(schemaId, fieldId));
CREATE TABLE qzcontainer(containerId {key}, name {text} NOT NULL UNIQUE,
                         label {text} NOT NULL, description {text} NOT NULL,
                         timestamp {unsigned} NOT NULL, containerType {int} NOT NULL,
                         definition {text} NOT NULL);
CREATE TABLE qzreference(containerId {int} NOT NULL, position {int} NOT NULL,
                         referenceType {int} NOT NULL, referenceObjId {int} NOT NULL,
                         name {text} NOT NULL, PRIMARY KEY(containerId, position));
CREATE TABLE filter(filterId {key}, name {text} NOT NULL UNIQUE,
                    enable {int} NOT NULL, executeOrder {int} NOT NULL,
                    timestamp {unsigned} NOT NULL, definition {text} NOT NULL);
CREATE TABLE actlink(actlinkId {key}, name {text} NOT NULL UNIQUE,
                     enable {int} NOT NULL, executeOrder {int} NOT NULL,
                     timestamp {unsigned} NOT NULL, definition {text} NOT NULL);
CREATE TABLE escalation(escalationId {key}, name {text} NOT NULL UNIQUE,
                        enable {int} NOT NULL, executeOrder {int} NOT NULL,
                        timestamp {unsigned} NOT NULL, definition {text} NOT NULL);
CREATE TABLE charmenu(menuId {key}, name {text} NOT NULL UNIQUE,
                      enable {int} NOT NULL, executeOrder {int} NOT NULL,
                      timestamp {unsigned} NOT NULL, definition {text} NOT NULL);
CREATE TABLE distmapping(mappingId {key}, name {text} NOT NULL UNIQUE,
                         enable {int} NOT NULL, executeOrder {int} NOT NULL,
                         timestamp {unsigned} NOT NULL, definition {text} NOT NULL);
)SQL";

// The kinds of named objects kept one row each, with the table that holds them.
struct NamedKind {
    // The keyword that begins an object of this kind in the definition text.
    std::string_view word;
    uint32_t item;  // item kind of an export, 0 when there is none
    const char* table;
    bool hasEnable;          // the enable flag lives in its own column
    int32_t missingMessage;  // message for a name that is not there
};

// A menu's enable is still written to its column by ImportNamed, but hasEnable false keeps
// ExportNamed from writing it back into the text.
const NamedKind kNamedKinds[] = {
    {def::kWordFilter, kItemFilter, "filter", true, QZ_MSG_NO_SUCH_FILTER},
    {def::kWordActiveLink, kItemActiveLink, "actlink", true, QZ_MSG_NO_SUCH_OBJECT},
    {def::kWordEscalation, kItemEscalation, "escalation", true, QZ_MSG_NO_SUCH_OBJECT},
    {def::kWordMenu, kItemMenu, "charmenu", false, QZ_MSG_NO_SUCH_OBJECT},
    {def::kWordMapping, kItemMapping, "distmapping", true, QZ_MSG_NO_SUCH_OBJECT},
};

// Returns null for the words that are not named kinds, such as form, container and records.
const NamedKind* NamedKindOfWord(std::string_view word) {
    for (const NamedKind& kind : kNamedKinds) {
        if (kind.word == word) return &kind;
    }
    return nullptr;
}

const NamedKind* NamedKindOfItem(uint32_t item) {
    for (const NamedKind& kind : kNamedKinds) {
        if (kind.item == item) return &kind;
    }
    return nullptr;
}

// Returns 0 for a word of no known kind, which matches no item kind.
uint32_t ItemOfWord(std::string_view word) {
    if (word == def::kWordForm) return kItemForm;
    if (word == def::kWordContainer) return kItemContainer;
    if (word == def::kWordRecords) return kItemRecords;
    const NamedKind* kind = NamedKindOfWord(word);
    return kind ? kind->item : 0;
}

// The SQL column type of a field's data type; null for fields that hold no data.
struct DataType {
    int64_t code;
    bool holdsData;
    ColumnType column;
};
// Lookups scan this table in order. Types that hold no data still pass FieldsOf, but they get no
// column in the data table.
const DataType kDataTypes[] = {
    {2, true, ColumnType::kInteger},  // integer
    {3, true, ColumnType::kReal},     // real
    {4, true, ColumnType::kText},     // character
    {5, true, ColumnType::kText},     // diary
    {6, true, ColumnType::kInteger},  // selection
    {7, true, ColumnType::kInteger},  // date and time, seconds since 1970
    {10, true, ColumnType::kText},    // decimal
    {31, false, ColumnType::kText},   // trim
    {32, false, ColumnType::kText},   // control
    {33, false, ColumnType::kText},   // page
    {34, false, ColumnType::kText},   // table field
};

const DataType* FindDataType(int64_t code) {
    for (const DataType& type : kDataTypes) {
        if (type.code == code) return &type;
    }
    return nullptr;
}

std::string ObjectLabel(const Object& object) {
    std::string label = object.word;
    label += " \"";
    label += def::TextValue(object, "name");
    if (object.word == def::kWordRecords) label += def::TextValue(object, "form");
    label += "\" (line ";
    label += std::to_string(object.line);
    label += ")";
    return label;
}

// Throws, so the first bad property stops the whole object.
[[noreturn]] void Invalid(const Object& object, const std::string& what) {
    throw EngineError{QZ_MSG_DEF_INVALID, ObjectLabel(object) + ": " + what};
}

// Both an empty and an unparsable value give the fallback: NumberOr("", 1) and NumberOr("x", 1)
// are both 1. The fallback is returned explicitly because a failed NumberValue may have changed
// `number`.
int64_t NumberOr(const std::string& raw, int64_t fallback) {
    int64_t number = fallback;
    if (!raw.empty() && !def::NumberValue(raw, number)) return fallback;
    return number;
}

// Schema 12 is stored in table T12, and field 536 in column C536.
std::string TableOf(int64_t schemaId) {
    return "T" + std::to_string(schemaId);
}
std::string ColumnOf(int64_t fieldId) {
    return "C" + std::to_string(fieldId);
}

// ---- forms ----------------------------------------------------------------------------------

struct FieldRow {
    int64_t id;
    std::string name;
    int64_t datatype;
    std::string definition;
};

// Each block must have a positive id that no other block uses, a known datatype and a name. Fields
// keep their order in the text, which becomes their stored position. The definition is the block
// written on its own.
std::vector<FieldRow> FieldsOf(const Object& form) {
    std::vector<FieldRow> fields;
    std::set<int64_t> ids;
    for (const Block& block : form.blocks) {
        int64_t id = 0, datatype = 0;
        if (!def::NumberValue(block.Get("id"), id) || id <= 0) {
            Invalid(form, "the field at line " + std::to_string(block.line) + " has no id");
        }
        if (!ids.insert(id).second) Invalid(form, "field id " + std::to_string(id) + " twice");
        if (!def::NumberValue(block.Get("datatype"), datatype) || !FindDataType(datatype)) {
            Invalid(form, "field " + std::to_string(id) + " has no known datatype");
        }
        std::string name = def::TextValue(block, "name");
        if (name.empty()) Invalid(form, "field " + std::to_string(id) + " has no name");
        std::string text;
        def::WriteBlock(def::kWordForm, block, text);
        fields.push_back({id, name, datatype, text});
    }
    return fields;
}

// Only the form's own properties are stored, framed by "begin schema" and "end"; the fields go to
// qzfield. ExportForm relies on this text ending in "end\n".
std::string FormPropertiesText(const Object& form) {
    std::string text = "begin schema\n";
    def::WriteProperties(def::kWordForm, form.properties, text);
    text += "end\n";
    return text;
}

// A new statement is prepared on each call. `position` is the field's index in the list being
// stored.
void InsertField(Database& db, int64_t schemaId, const FieldRow& field, int64_t position) {
    Statement insert(db,
                     "INSERT INTO qzfield(schemaId, fieldId, name, datatype, position, definition)"
                     " VALUES(?, ?, ?, ?, ?, ?)");
    insert.Bind(1, schemaId).Bind(2, field.id).Bind(3, field.name).Bind(4, field.datatype);
    insert.Bind(5, position).Bind(6, field.definition);
    insert.Step();
}

// Precondition: the datatype is in kDataTypes, as FieldsOf checks.
bool HasColumn(const FieldRow& field) {
    return FindDataType(field.datatype)->holdsData;
}

// C1 is always the request-ID primary key: field 1 is skipped in the loop whatever its datatype.
// Fields 1, 2, 3 and 31 on SQLite give T7(C1 INTEGER PRIMARY KEY, C2 TEXT, C3 INTEGER).
void CreateDataTable(Database& db, int64_t schemaId, const std::vector<FieldRow>& fields) {
    std::string sql =
        "CREATE TABLE " + TableOf(schemaId) + "(C1 " + db.TypeName(ColumnType::kRequestId);
    for (const FieldRow& field : fields) {
        if (field.id == 1 || !HasColumn(field)) continue;
        sql += ", " + ColumnOf(field.id) + " " + db.TypeName(FindDataType(field.datatype)->column);
    }
    sql += ")";
    Execute(db, sql);
}

void ImportForm(Database& db, const Object& form, uint32_t options, Status& status) {
    std::string name = def::TextValue(form, "name");
    // A form with no schema-type is taken as type 1, the only type that gets a data table.
    int64_t type = NumberOr(form.Get("schema-type"), 1);
    if (type < 1 || type > 5) Invalid(form, "schema-type must be 1 to 5");
    std::vector<FieldRow> fields = FieldsOf(form);
    if (type == 1 &&
        std::none_of(fields.begin(), fields.end(), [](const FieldRow& f) { return f.id == 1; })) {
        Invalid(form, "a regular form needs field 1, the request ID");
    }
    std::string definition = FormPropertiesText(form);
    int64_t schemaId = 0, oldType = 0;
    if (!FindForm(db, name, schemaId, oldType)) {
        Statement insert(db,
                         "INSERT INTO qzschema(name, schemaType, timestamp, definition)"
                         " VALUES(?, ?, ?, ?) RETURNING schemaId");
        // RETURNING gives the new schemaId in the same step.
        insert.Bind(1, name).Bind(2, type).Bind(3, Now()).Bind(4, definition).Step();
        schemaId = insert.Int(0);
        for (size_t i = 0; i < fields.size(); ++i) {
            InsertField(db, schemaId, fields[i], static_cast<int64_t>(i));
        }
        if (type == 1) CreateDataTable(db, schemaId, fields);
        // Containers that named this form before it existed get its id filled in (reference type
        // 2).
        Statement resolve(db,
                          "UPDATE qzreference SET referenceObjId = ? WHERE referenceType = 2 AND"
                          " name = ?");
        resolve.Bind(1, schemaId).Bind(2, name).Step();
        return;
    }
    std::string label = "form \"" + name + "\"";
    if (!(options & kImportReplace)) {
        status.Error(QZ_MSG_OBJECT_EXISTS, label);
        return;
    }
    if (oldType != type) {
        // kConflictNoAction is compared with ==, so all of its bits must be set. It takes priority
        // over kConflictReplaceType.
        if ((options & kConflictNoAction) == kConflictNoAction) {
            status.Add(kWarning, QZ_MSG_TYPE_KEPT,
                       label + ": type " + std::to_string(oldType) + " on the server, " +
                           std::to_string(type) + " in the text");
            return;
        }
        if (!(options & kConflictReplaceType)) {
            status.Error(QZ_MSG_TYPE_CONFLICT, label + ": type " + std::to_string(oldType) +
                                                   " on the server, " + std::to_string(type) +
                                                   " in the text");
            return;
        }
    }
    bool keep = (options & kKeepServerFields) != 0;
    std::vector<FieldRow> old;
    {
        Statement select(
            db,
            "SELECT fieldId, name, datatype, definition FROM qzfield WHERE schemaId = ?"
            " ORDER BY position");
        select.Bind(1, schemaId);
        while (select.Step()) {
            old.push_back({select.Int(0), select.Text(1), select.Int(2), select.Text(3)});
        }
    }
    // These point into `old` and `fields`, which are not changed while the maps are in use.
    std::map<int64_t, const FieldRow*> oldById, newById;
    for (const FieldRow& field : old) oldById[field.id] = &field;
    for (const FieldRow& field : fields) newById[field.id] = &field;

    // The text's fields come first, in their order, followed by the server-only fields when kept.
    // With old fields 1, 2, 9 and new fields 1, 2, 5, keeping gives 1, 2, 5, 9. Without keep it
    // gives 1, 2, 5, and column C9 is dropped.
    std::vector<FieldRow> result = fields;
    for (const FieldRow& field : old) {
        if (!newById.count(field.id) && keep) result.push_back(field);
    }
    {
        Statement update(db,
                         "UPDATE qzschema SET schemaType = ?, timestamp = ?, definition = ?"
                         " WHERE schemaId = ?");
        update.Bind(1, type).Bind(2, Now()).Bind(3, definition).Bind(4, schemaId).Step();
        Statement clear(db, "DELETE FROM qzfield WHERE schemaId = ?");
        clear.Bind(1, schemaId).Step();
    }
    for (size_t i = 0; i < result.size(); ++i) {
        InsertField(db, schemaId, result[i], static_cast<int64_t>(i));
    }
    std::string table = TableOf(schemaId);
    // Leaving type 1 drops the data table with all its records. Becoming type 1 creates a new
    // empty table.
    if (oldType == 1 && type != 1) {
        Execute(db, "DROP TABLE " + table);
    } else if (oldType != 1 && type == 1) {
        CreateDataTable(db, schemaId, result);
    } else if (type == 1) {
        std::map<int64_t, const FieldRow*> resultById;
        for (const FieldRow& field : result) resultById[field.id] = &field;
        for (const FieldRow& field : old) {
            if (field.id == 1 || !HasColumn(field)) continue;
            auto now = resultById.find(field.id);
            if (now == resultById.end() || !HasColumn(*now->second)) {
                Execute(db, "ALTER TABLE " + table + " DROP COLUMN " + ColumnOf(field.id));
            }
        }
        for (const FieldRow& field : result) {
            if (field.id == 1 || !HasColumn(field)) continue;
            auto before = oldById.find(field.id);
            if (before == oldById.end() || !HasColumn(*before->second)) {
                Execute(db, "ALTER TABLE " + table + " ADD COLUMN " + ColumnOf(field.id) + " " +
                                db.TypeName(FindDataType(field.datatype)->column));
            }
        }
    }
}

// The form is rebuilt from its stored properties minus the final "end\n", its field blocks in
// position order, and "end\n". The result is parsed again so ToExported can convert it for `own`.
void ExportForm(Database& db, const std::string& own, std::string_view name, std::string& out) {
    int64_t schemaId = 0, type = 0;
    if (!FindForm(db, name, schemaId, type)) {
        throw EngineError{QZ_MSG_NO_SUCH_FORM, "form \"" + std::string(name) + "\""};
    }
    Statement select(db, "SELECT definition FROM qzschema WHERE schemaId = ?");
    select.Bind(1, schemaId);
    // The row was just found by FindForm on the same connection, so the step is not checked.
    select.Step();
    std::string text = select.Text(0);
    text.resize(text.size() - 4);  // drop "end\n": the fields come before it
    Statement fields(db, "SELECT definition FROM qzfield WHERE schemaId = ? ORDER BY position");
    fields.Bind(1, schemaId);
    while (fields.Step()) text += fields.Text(0);
    text += "end\n";
    std::vector<Object> objects;
    std::string error;
    if (!def::Parse(text, objects, error) || objects.size() != 1) {
        throw EngineError{QZ_MSG_INTERNAL, "stored form \"" + std::string(name) + "\": " + error};
    }
    def::ToExported(objects[0], own);
    def::Write(objects[0], out);
}

// ---- workflow, menus and mappings ------------------------------------------------------------

std::string WithoutEnable(const Object& object) {
    Object copy = object;
    copy.properties.erase(std::remove_if(copy.properties.begin(), copy.properties.end(),
                                         [](const Property& p) { return p.key == "enable"; }),
                          copy.properties.end());
    std::string text;
    def::Write(copy, text);
    return text;
}

void ImportNamed(Database& db, const NamedKind& kind, const Object& object, uint32_t options,
                 Status& status) {
    std::string name = def::TextValue(object, "name");
    // A missing enable defaults to 1 and a missing order to 0.
    int64_t enable = NumberOr(object.Get("enable"), 1);
    if (enable != 0 && enable != 1) Invalid(object, "enable must be 0 or 1");
    int64_t order = NumberOr(object.Get("order"), 0);
    std::string definition = WithoutEnable(object);
    std::string table = kind.table;
    // The table name comes from kNamedKinds; only the object's name is bound as a value.
    Statement find(db, "SELECT 1 FROM " + table + " WHERE name = ?");
    find.Bind(1, name);
    // An existing row is updated only when kImportReplace is set. Otherwise an error entry is
    // added and the import goes on with the next object.
    if (find.Step()) {
        if (!(options & kImportReplace)) {
            status.Error(QZ_MSG_OBJECT_EXISTS, std::string(kind.word) + " \"" + name + "\"");
            return;
        }
        Statement update(db, "UPDATE " + table +
                                 " SET enable = ?, executeOrder = ?, timestamp = ?,"
                                 " definition = ? WHERE name = ?");
        update.Bind(1, enable).Bind(2, order).Bind(3, Now()).Bind(4, definition).Bind(5, name);
        update.Step();
        return;
    }
    Statement insert(db, "INSERT INTO " + table +
                             "(name, enable, executeOrder, timestamp, definition)"
                             " VALUES(?, ?, ?, ?, ?)");
    insert.Bind(1, name).Bind(2, enable).Bind(3, order).Bind(4, Now()).Bind(5, definition);
    insert.Step();
}

// Returns false when there is no such row. It throws when the stored text does not parse to
// exactly one object.
bool ExportNamed(Database& db, const std::string& own, const NamedKind& kind, std::string_view name,
                 std::string& out) {
    Statement select(
        db, std::string("SELECT definition, enable FROM ") + kind.table + " WHERE name = ?");
    select.Bind(1, name);
    if (!select.Step()) return false;
    std::vector<Object> objects;
    std::string error;
    if (!def::Parse(select.Text(0), objects, error) || objects.size() != 1) {
        throw EngineError{QZ_MSG_INTERNAL, "stored " + std::string(kind.word) + ": " + error};
    }
    Object& object = objects[0];
    if (kind.hasEnable) {
        // The enable column becomes the second property, right after the first.
        object.properties.insert(object.properties.begin() + 1,
                                 Property{"enable", std::to_string(select.Int(1)), 0});
    }
    def::ToExported(object, own);
    def::Write(object, out);
    return true;
}

// ---- containers ------------------------------------------------------------------------------

struct ReferenceRow {
    int64_t type;
    std::string name;
};

// Each reference value is "type\name", split at the first backslash: "2\Group" gives type 2 and
// the name Group after DecodeText. The type cannot contain a backslash, but the name can.
std::vector<ReferenceRow> ReferencesOf(const Object& container) {
    std::vector<ReferenceRow> references;
    for (const Property& property : container.properties) {
        if (property.key != "reference") continue;
        size_t backslash = property.value.find('\\');
        int64_t type = 0;
        std::string name;
        if (backslash == std::string::npos ||
            !def::NumberValue(property.value.substr(0, backslash), type) ||
            !def::DecodeText(property.value.substr(backslash + 1), name) || type < 2 || type > 7 ||
            name.empty()) {
            Invalid(container, "reference at line " + std::to_string(property.line) +
                                   " is not \"type\\name\" with a type from 2 to 7");
        }
        // The message quotes only the first 40 characters of the name, followed by "...".
        if (name.size() > kMaxObjectName) {
            throw EngineError{QZ_MSG_NAME_TOO_LONG, ObjectLabel(container) + ": reference \"" +
                                                        name.substr(0, 40) + "...\""};
        }
        references.push_back({type, name});
    }
    return references;
}

void ImportContainer(Database& db, const Object& container, uint32_t options, Status& status) {
    std::string name = def::TextValue(container, "name");
    int64_t type = NumberOr(container.Get("container-type"), 0);
    if (type < 1 || type > 9) Invalid(container, "container-type must be 1 to 9");
    std::vector<ReferenceRow> references = ReferencesOf(container);
    std::string definition;
    def::Write(container, definition);
    int64_t containerId = 0;
    {
        Statement find(db, "SELECT containerId FROM qzcontainer WHERE name = ?");
        find.Bind(1, name);
        if (find.Step()) containerId = find.Int(0);
    }
    // A containerId of 0 means no row was found, which relies on keys never being 0.
    if (containerId != 0) {
        if (!(options & kImportReplace)) {
            status.Error(QZ_MSG_OBJECT_EXISTS, "container \"" + name + "\"");
            return;
        }
        Statement update(db,
                         "UPDATE qzcontainer SET label = ?, description = ?, timestamp = ?,"
                         " containerType = ?, definition = ? WHERE containerId = ?");
        update.Bind(1, def::TextValue(container, "label"));
        update.Bind(2, def::TextValue(container, "description"));
        update.Bind(3, Now()).Bind(4, type).Bind(5, definition).Bind(6, containerId).Step();
        // All references are deleted and written again from the text.
        Statement clear(db, "DELETE FROM qzreference WHERE containerId = ?");
        clear.Bind(1, containerId).Step();
    } else {
        Statement insert(db,
                         "INSERT INTO qzcontainer(name, label, description, timestamp,"
                         " containerType, definition) VALUES(?, ?, ?, ?, ?, ?)"
                         " RETURNING containerId");
        insert.Bind(1, name).Bind(2, def::TextValue(container, "label"));
        insert.Bind(3, def::TextValue(container, "description"));
        insert.Bind(4, Now()).Bind(5, type).Bind(6, definition).Step();
        containerId = insert.Int(0);
    }
    // One statement serves every reference. Reset rewinds it and clears its bindings before each
    // row.
    Statement insert(db,
                     "INSERT INTO qzreference(containerId, position, referenceType,"
                     " referenceObjId, name) VALUES(?, ?, ?, ?, ?)");
    for (size_t i = 0; i < references.size(); ++i) {
        int64_t objectId = 0, formType = 0;
        // A form reference gets the form's schemaId when the form exists; otherwise the id stays 0
        // until ImportForm fills it in. References of other types always store 0.
        if (references[i].type == kRefForm) FindForm(db, references[i].name, objectId, formType);
        insert.Reset();
        insert.Bind(1, containerId).Bind(2, static_cast<int64_t>(i)).Bind(3, references[i].type);
        insert.Bind(4, objectId).Bind(5, references[i].name).Step();
    }
    // Type 2 containers are applications, and each is listed in the application state form.
    if (type == 2) RegisterApplication(db, name);
}

// Appends the stored text as it is, with no ToExported step. References are gathered only when a
// vector is passed.
bool ExportContainer(Database& db, std::string_view name, std::string& out,
                     std::vector<ReferenceRow>* references) {
    Statement select(db, "SELECT definition, containerId FROM qzcontainer WHERE name = ?");
    select.Bind(1, name);
    if (!select.Step()) return false;
    out += select.Text(0);
    if (references) {
        Statement refs(db,
                       "SELECT referenceType, name FROM qzreference WHERE containerId = ?"
                       " ORDER BY position");
        // The id is read while `select` is still on its row.
        refs.Bind(1, select.Int(1));
        while (refs.Step()) references->push_back({refs.Int(0), refs.Text(1)});
    }
    return true;
}

// An application and everything it references, in an order that imports cleanly: forms before
// the workflow and menus that name them, the application last.
void ExportApplication(Database& db, const std::string& own, std::string_view name,
                       std::string& out, Status& status) {
    std::string application;
    std::vector<ReferenceRow> references;
    {
        Statement type(db, "SELECT containerType FROM qzcontainer WHERE name = ?");
        type.Bind(1, name);
        // Only a type 2 container counts as an application.
        if (!type.Step() || type.Int(0) != 2) {
            throw EngineError{QZ_MSG_NO_SUCH_CONTAINER,
                              "application \"" + std::string(name) + "\""};
        }
    }
    ExportContainer(db, name, application, &references);
    // Missing objects become warnings, and the export carries on without them.
    auto missing = [&status](std::string_view kind, const std::string& object) {
        status.Add(kWarning, QZ_MSG_NO_SUCH_OBJECT,
                   std::string(kind) + " \"" + object + "\", referenced by the application");
    };
    // The set keeps a form from being exported twice, and it is used again below to pick mappings.
    std::set<std::string> forms;
    for (const ReferenceRow& reference : references) {
        if (reference.type != kRefForm) continue;
        int64_t schemaId = 0, type = 0;
        if (!FindForm(db, reference.name, schemaId, type)) {
            missing("form", reference.name);
            continue;
        }
        if (forms.insert(reference.name).second) ExportForm(db, own, reference.name, out);
    }
    // After the forms come menus, then active links, filters and escalations.
    const std::pair<uint32_t, uint32_t> kOrder[] = {{kRefMenu, kItemMenu},
                                                    {kRefActiveLink, kItemActiveLink},
                                                    {kRefFilter, kItemFilter},
                                                    {kRefEscalation, kItemEscalation}};
    for (const auto& [refType, item] : kOrder) {
        const NamedKind* kind = NamedKindOfItem(item);
        // Within each kind, references go out in their stored order.
        for (const ReferenceRow& reference : references) {
            if (static_cast<uint32_t>(reference.type) != refType) continue;
            if (!ExportNamed(db, own, *kind, reference.name, out)) {
                missing(kind->word, reference.name);
            }
        }
    }
    // Mappings that move records of the application's forms travel with it.
    {
        // Every mapping is parsed; one that does not parse is skipped without a message. A mapping
        // goes out when its from-schema or to-schema names a form that was exported.
        Statement mappings(db, "SELECT name, definition FROM distmapping ORDER BY name");
        const NamedKind* kind = NamedKindOfWord(def::kWordMapping);
        while (mappings.Step()) {
            std::vector<Object> objects;
            std::string error;
            if (!def::Parse(mappings.Text(1), objects, error) || objects.size() != 1) continue;
            if (forms.count(def::TextValue(objects[0], "from-schema")) ||
                forms.count(def::TextValue(objects[0], "to-schema"))) {
                ExportNamed(db, own, *kind, mappings.Text(0), out);
            }
        }
    }
    // Other containers are written as stored, ahead of the application itself.
    for (const ReferenceRow& reference : references) {
        if (reference.type != kRefContainer) continue;
        if (!ExportContainer(db, reference.name, out, nullptr))
            missing("container", reference.name);
    }
    // The application comes last so its references find their objects on import.
    out += application;
}

// ---- built-in forms --------------------------------------------------------------------------

Block FieldBlock(int64_t id, std::string_view name, int64_t datatype, int64_t option,
                 std::vector<Property> more = {}) {
    // Properties go in the order id, name, datatype, option, then the extras. The name is encoded
    // as definition text.
    Block block{"field", 0, {}};
    block.properties.push_back({"id", std::to_string(id), 0});
    block.properties.push_back({"name", def::EncodeText(name), 0});
    block.properties.push_back({"datatype", std::to_string(datatype), 0});
    block.properties.push_back({"option", std::to_string(option), 0});
    for (Property& property : more) block.properties.push_back(std::move(property));
    return block;
}

// Every built-in form starts with these eight fields. Field 1 is present, so ImportForm accepts
// the form as type 1.
Object RegularForm(std::string_view name, std::string_view description) {
    Object form{std::string(def::kWordForm), 0, {}, {}, {}};
    form.properties.push_back({"name", def::EncodeText(name), 0});
    form.properties.push_back({"schema-type", "1", 0});
    form.properties.push_back({"description", def::EncodeText(description), 0});
    form.blocks.push_back(FieldBlock(1, "Request ID", 4, 1, {{"max-length", "15", 0}}));
    form.blocks.push_back(FieldBlock(2, "Submitter", 4, 1, {{"max-length", "254", 0}}));
    form.blocks.push_back(FieldBlock(3, "Create Date", 7, 1));
    form.blocks.push_back(FieldBlock(4, "Assigned To", 4, 2, {{"max-length", "254", 0}}));
    form.blocks.push_back(FieldBlock(5, "Last Modified By", 4, 1, {{"max-length", "254", 0}}));
    form.blocks.push_back(FieldBlock(6, "Modified Date", 7, 1));
    form.blocks.push_back(
        FieldBlock(7, "Status", 6, 1, {{"enum-values", "New;Assigned;Closed", 0}}));
    form.blocks.push_back(FieldBlock(8, "Short Description", 4, 1, {{"max-length", "254", 0}}));
    return form;
}

// The four built-in forms are written as definition text so they go through the same parse and
// import as a user's text.
std::string BuiltinFormsText() {
    std::vector<Object> forms;
    Object group = RegularForm("Group", "The groups that grant permissions");
    group.blocks.push_back(FieldBlock(105, "Group Name", 4, 1, {{"max-length", "254", 0}}));
    group.blocks.push_back(FieldBlock(106, "Group ID", 2, 1));
    group.blocks.push_back(
        FieldBlock(107, "Group Type", 6, 2, {{"enum-values", "None;View;Change", 0}}));
    forms.push_back(group);
    Object user = RegularForm("User", "The people who work with the server");
    user.blocks.push_back(FieldBlock(101, "Login Name", 4, 1, {{"max-length", "254", 0}}));
    user.blocks.push_back(FieldBlock(103, "Email Address", 4, 2, {{"max-length", "254", 0}}));
    user.blocks.push_back(FieldBlock(104, "Group List", 4, 2, {{"max-length", "4000", 0}}));
    user.blocks.push_back(FieldBlock(117, "Full Name", 4, 1, {{"max-length", "254", 0}}));
    forms.push_back(user);
    Object currency = RegularForm("QZ System Currency Codes", "Currencies that fields can hold");
    currency.blocks.push_back(FieldBlock(1700, "Currency Code", 4, 1, {{"max-length", "3", 0}}));
    currency.blocks.push_back(FieldBlock(1701, "Currency Name", 4, 2, {{"max-length", "254", 0}}));
    currency.blocks.push_back(FieldBlock(1702, "Precision", 2, 2));
    forms.push_back(currency);
    Object state = RegularForm(kApplicationStateForm, "The applications of the server");
    state.blocks.push_back(
        FieldBlock(kApplicationNameField, "Application Name", 4, 1, {{"max-length", "254", 0}}));
    state.blocks.push_back(FieldBlock(2201, "Current State", 6, 2,
                                      {{"enum-values", "Maintenance;Test;Production", 0}}));
    forms.push_back(state);
    std::string text;
    for (const Object& form : forms) def::Write(form, text);
    return text;
}

}  // namespace

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

// Returns false and leaves both outputs untouched when no form has this name.
bool FindForm(Database& db, std::string_view name, int64_t& schemaId, int64_t& schemaType) {
    Statement find(db, "SELECT schemaId, schemaType FROM qzschema WHERE name = ?");
    find.Bind(1, name);
    if (!find.Step()) return false;
    schemaId = find.Int(0);
    schemaType = find.Int(1);
    return true;
}

void CreateStorage(Database& db, const std::string& name, int32_t port, int64_t now) {
    std::string schema = kSchemaSql;
    // Each placeholder is replaced by the backend's type name, and the search resumes after the
    // inserted text. On SQLite "{key}" becomes "INTEGER PRIMARY KEY".
    const std::pair<std::string_view, ColumnType> kTypes[] = {{"{key}", ColumnType::kKey},
                                                              {"{int}", ColumnType::kInteger},
                                                              {"{unsigned}", ColumnType::kUnsigned},
                                                              {"{text}", ColumnType::kText}};
    for (const auto& [word, type] : kTypes) {
        // Inside this loop `name` is the type name and hides the server name; the INSERT below
        // uses the parameter.
        const std::string name = db.TypeName(type);
        for (size_t at = schema.find(word); at != std::string::npos; at = schema.find(word, at)) {
            schema.replace(at, word.size(), name);
            at += name.size();
        }
    }
    // The whole multi-statement script runs in one Execute call.
    Execute(db, schema);
    Statement server(db,
                     "INSERT INTO qzserver(name, port, created, formatVersion) VALUES(?, ?, ?, 1)");
    server.Bind(1, name).Bind(2, static_cast<int64_t>(port)).Bind(3, now).Step();
    CreateInstallState(db);
    std::string text = BuiltinFormsText();
    std::vector<Object> forms;
    std::string error;
    if (!def::Parse(text, forms, error)) throw EngineError{QZ_MSG_INTERNAL, error};
    Status status;
    // Options 0 means no replace, so a form that already exists would be an error entry. Any error
    // becomes an internal failure.
    for (Object& form : forms) ImportForm(db, form, 0, status);
    if (status.Failed()) throw EngineError{QZ_MSG_INTERNAL, status.Describe()};
}

void RegisterApplication(Database& db, std::string_view application) {
    int64_t schemaId = 0, type = 0;
    // Nothing happens when the state form is missing or not type 1. An application already listed
    // is left alone, so a second call changes nothing.
    if (!FindForm(db, kApplicationStateForm, schemaId, type) || type != 1) return;
    std::string table = TableOf(schemaId);
    {
        Statement find(db, "SELECT 1 FROM " + table + " WHERE C2200 = ?");
        find.Bind(1, application);
        if (find.Step()) return;
    }
    // The next request ID, as a data table numbers a record stored without one.
    Statement insert(db, "INSERT INTO " + table +
                             "(C1, C2, C3, C5, C6, C7, C8, C2200) SELECT coalesce(max(C1), 0) + 1,"
                             " 'Server', ?, 'Server', ?, 0, ?, ? FROM " +
                             table);
    // C3 and C6 get the current time. C8 and C2200 get the application name. C2 and C5 are
    // 'Server', and C7 is 0.
    insert.Bind(1, Now()).Bind(2, Now()).Bind(3, application).Bind(4, application).Step();
}

void ImportText(Database& db, const std::string& own, const std::vector<Item>* items,
                std::string_view text, uint32_t options, Status& status,
                std::vector<RejectedRecord>* rejected, ProgressSink progress) {
    std::vector<Object> objects;
    std::string error;
    // A syntax error stops the import before any transaction begins.
    if (!def::Parse(text, objects, error)) {
        status.Error(QZ_MSG_DEF_SYNTAX, error);
        return;
    }
    if (objects.empty()) {
        status.Error(QZ_MSG_DEF_EMPTY);
        return;
    }
    // When nothing is stored, every record line of the text is named, each one not named yet
    // with the reason that stopped the import.
    auto rejectAll = [&](int32_t number, const std::string& why) {
        // Lines already in `rejected` keep their own reason. Every other record line gets this
        // one, and the list is sorted by line.
        if (!rejected) return;
        std::set<int> named;
        for (const RejectedRecord& record : *rejected) named.insert(record.line);
        const char* text = qzcatalog_text(QZ_MSG_RECORD_NOT_STORED);
        const char* cause = qzcatalog_text(number);
        for (const Object& object : objects) {
            for (const def::RecordLine& record : object.records) {
                if (named.count(record.line)) continue;
                rejected->push_back({record.line, QZ_MSG_RECORD_NOT_STORED,
                                     std::string(text ? text : "") + " (" + (cause ? cause : "") +
                                         ": " + why + ")"});
            }
        }
        std::sort(rejected->begin(), rejected->end(),
                  [](const RejectedRecord& a, const RejectedRecord& b) { return a.line < b.line; });
    };
    // Every object is validated before anything is stored, and the first invalid one stops the
    // whole import.
    for (const Object& object : objects) {
        bool tooLong = false;
        if (!def::Validate(object, error, tooLong)) {
            std::string what =
                object.word + " begun at line " + std::to_string(object.line) + ": " + error;
            status.Error(tooLong ? QZ_MSG_NAME_TOO_LONG : QZ_MSG_DEF_SYNTAX, what);
            rejectAll(tooLong ? QZ_MSG_NAME_TOO_LONG : QZ_MSG_DEF_SYNTAX, what);
            return;
        }
    }
    // Which objects to import, and for records into which form.
    std::vector<std::pair<const Object*, std::string>> chosen;
    // Without items, every object is chosen, with its own "form" value as the target that records
    // use.
    if (!items) {
        for (const Object& object : objects) {
            chosen.emplace_back(&object, def::TextValue(object, "form"));
        }
    } else {
        for (const Item& item : *items) {
            if (item.name.size() > kMaxObjectName) {
                status.Error(QZ_MSG_NAME_TOO_LONG, item.name.substr(0, 40) + "...");
                rejectAll(QZ_MSG_NAME_TOO_LONG, item.name.substr(0, 40) + "...");
                return;
            }
            size_t before = chosen.size();
            for (const Object& object : objects) {
                uint32_t kind = ItemOfWord(object.word);
                bool match = false;
                // An application item picks every object that is not records, whatever its name. A
                // records item picks every records object, and other kinds match both kind and
                // name. The chosen target is the item's name.
                if (item.kind == kItemApplication) {
                    match = kind != kItemRecords;
                } else if (item.kind == kItemRecords) {
                    match = kind == kItemRecords;
                } else if (item.kind == kItemForm || item.kind == kItemContainer ||
                           (item.kind != 0 && NamedKindOfItem(item.kind))) {
                    match = kind == item.kind && def::TextValue(object, "name") == item.name;
                } else {
                    status.Error(QZ_MSG_ITEM_KIND, std::to_string(item.kind));
                    rejectAll(QZ_MSG_ITEM_KIND, std::to_string(item.kind));
                    return;
                }
                if (match) chosen.emplace_back(&object, item.name);
            }
            // An item that matches nothing stops the import before anything is stored.
            if (chosen.size() == before) {
                std::string what =
                    "item kind " + std::to_string(item.kind) + " \"" + item.name + "\"";
                status.Error(QZ_MSG_DEF_NOT_IN_TEXT, what);
                rejectAll(QZ_MSG_DEF_NOT_IN_TEXT, what);
                return;
            }
            // An application item also needs a container of its name in the text. This check does
            // not mark records as rejected.
            if (item.kind == kItemApplication) {
                bool found = false;
                for (const Object& object : objects) {
                    found = found || (object.word == def::kWordContainer &&
                                      def::TextValue(object, "name") == item.name);
                }
                if (!found) {
                    status.Error(QZ_MSG_DEF_NOT_IN_TEXT, "application \"" + item.name + "\"");
                    return;
                }
            }
        }
    }
    uint64_t records = 0;
    bool hasRecords = false;
    for (const auto& [object, target] : chosen) {
        if (object->word != def::kWordRecords) continue;
        hasRecords = true;
        records += object->records.size();
    }
    // Progress is counted only when records are chosen and a callback is set.
    Progress told(progress, records);
    Progress* counted = hasRecords && progress.func ? &told : nullptr;
    if (counted) counted->Start();
    // One transaction covers all objects. A throw skips Commit, and the destructor rolls
    // everything back. Error entries such as an existing object do not throw, so the other objects
    // are still committed.
    Transaction transaction(db);
    for (auto& [object, target] : chosen) {
        int recordLine = 0;
        try {
            if (object->word == def::kWordRecords) {
                ImportRecords(db, *object, target, options, status, rejected, &recordLine, counted);
                continue;
            }
            Object stored = *object;
            // A copy is converted to its stored form for `own`; the parsed object stays as it was.
            def::ToStored(stored, own);
            if (stored.word == def::kWordForm) {
                ImportForm(db, stored, options, status);
            } else if (stored.word == def::kWordContainer) {
                ImportContainer(db, stored, options, status);
            } else {
                ImportNamed(db, *NamedKindOfWord(stored.word), stored, options, status);
            }
        } catch (EngineError& failure) {
            // The object's label is prefixed unless the text already names a line.
            if (failure.appended.find("(line ") == std::string::npos) {
                failure.appended = ObjectLabel(*object) + ": " + failure.appended;
            }
            if (rejected) {
                // Nothing is stored: the record that stopped the import names its own reason,
                // every other record line the failure.
                rejected->clear();
                if (recordLine != 0) {
                    const char* text = qzcatalog_text(failure.number);
                    rejected->push_back(
                        {recordLine, failure.number,
                         std::string(text ? text : "") + " (" + failure.appended + ")"});
                }
                rejectAll(failure.number, failure.appended);
            }
            // The rethrow unwinds through `transaction`, which rolls back every object of this
            // call.
            throw;
        }
    }
    // Commit comes only after every object has been imported, and progress finishes after the
    // commit.
    transaction.Commit();
    if (counted) counted->Finish();
}

void DeleteObject(Database& db, uint32_t kind, std::string_view name) {
    // The length is checked before any lookup. The message shows the first 40 characters.
    if (name.size() > kMaxObjectName) {
        throw EngineError{QZ_MSG_NAME_TOO_LONG, std::string(name.substr(0, 40)) + "..."};
    }
    const std::string label = "\"" + std::string(name) + "\"";
    if (kind == kItemForm) {
        int64_t schemaId = 0, type = 0;
        if (!FindForm(db, name, schemaId, type)) {
            throw EngineError{QZ_MSG_NO_SUCH_FORM, "form " + label};
        }
        // The data table goes first, then the field rows and the schema row. Container references
        // keep the name but lose the id.
        if (type == 1) Execute(db, "DROP TABLE " + TableOf(schemaId));
        Statement fields(db, "DELETE FROM qzfield WHERE schemaId = ?");
        fields.Bind(1, schemaId).Step();
        Statement form(db, "DELETE FROM qzschema WHERE schemaId = ?");
        form.Bind(1, schemaId).Step();
        // Containers keep their reference by name, as they do before the form is imported.
        Statement references(db,
                             "UPDATE qzreference SET referenceObjId = 0 WHERE referenceType = 2"
                             " AND name = ?");
        references.Bind(1, name).Step();
        return;
    }
    if (kind == kItemContainer || kind == kItemApplication) {
        Statement find(db, "SELECT containerId, containerType FROM qzcontainer WHERE name = ?");
        find.Bind(1, name);
        // An application item needs type 2. A container item accepts any type, and for an
        // application it also removes the entry in the state form.
        if (!find.Step() || (kind == kItemApplication && find.Int(1) != 2)) {
            throw EngineError{QZ_MSG_NO_SUCH_CONTAINER, "container " + label};
        }
        const int64_t containerId = find.Int(0);
        const bool application = find.Int(1) == 2;
        Statement references(db, "DELETE FROM qzreference WHERE containerId = ?");
        references.Bind(1, containerId).Step();
        Statement container(db, "DELETE FROM qzcontainer WHERE containerId = ?");
        container.Bind(1, containerId).Step();
        int64_t schemaId = 0, type = 0;
        if (application && FindForm(db, kApplicationStateForm, schemaId, type) && type == 1) {
            Statement listed(db, "DELETE FROM " + TableOf(schemaId) + " WHERE C" +
                                     std::to_string(kApplicationNameField) + " = ?");
            listed.Bind(1, name).Step();
        }
        return;
    }
    // An item kind of 0, or one of no named kind, is refused.
    const NamedKind* named = kind != 0 ? NamedKindOfItem(kind) : nullptr;
    if (!named) throw EngineError{QZ_MSG_ITEM_KIND, std::to_string(kind)};
    Statement remove(db, std::string("DELETE FROM ") + named->table + " WHERE name = ?");
    remove.Bind(1, name).Step();
    // Changes reads the rows this delete removed; 0 means there was no object of that name.
    if (remove.Changes() == 0) {
        throw EngineError{named->missingMessage, std::string(named->word) + " " + label};
    }
}

void ExportItems(Database& db, const std::string& own, const std::vector<Item>& items,
                 std::string& text, Status& status, ProgressSink progress) {
    uint64_t records = 0;
    bool hasRecords = false;
    for (const Item& item : items) {
        // Records are counted only when a callback is set, which costs one CountRecords query for
        // each records item.
        if (item.kind != kItemRecords || !progress.func) continue;
        hasRecords = true;
        records += static_cast<uint64_t>(CountRecords(db, item.name));
    }
    Progress told(progress, records);
    Progress* counted = hasRecords ? &told : nullptr;
    if (counted) counted->Start();
    // Items are exported in order without a transaction. The first thrown error stops the export,
    // and `text` keeps what was already appended.
    for (const Item& item : items) {
        if (item.name.size() > kMaxObjectName) {
            throw EngineError{QZ_MSG_NAME_TOO_LONG, item.name.substr(0, 40) + "..."};
        }
        switch (item.kind) {
            case kItemForm:
                ExportForm(db, own, item.name, text);
                break;
            case kItemContainer:
                if (!ExportContainer(db, item.name, text, nullptr)) {
                    throw EngineError{QZ_MSG_NO_SUCH_CONTAINER, "container \"" + item.name + "\""};
                }
                break;
            case kItemApplication:
                ExportApplication(db, own, item.name, text, status);
                break;
            case kItemRecords:
                ExportRecords(db, item.name, text, {}, counted);
                break;
            default: {
                const NamedKind* kind = item.kind != 0 ? NamedKindOfItem(item.kind) : nullptr;
                if (!kind) throw EngineError{QZ_MSG_ITEM_KIND, std::to_string(item.kind)};
                if (!ExportNamed(db, own, *kind, item.name, text)) {
                    throw EngineError{kind->missingMessage,
                                      std::string(kind->word) + " \"" + item.name + "\""};
                }
            }
        }
    }
    // Progress finishes only after every item has been written.
    if (counted) counted->Finish();
}

}  // namespace qz::rpc
