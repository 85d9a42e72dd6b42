// The records of a form as text: export, and import with the five ways of handling request IDs
// that exist already.
#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <functional>
#include <map>

#include "Progress.h"
#include "Sql.h"
#include "Storage.h"
#include "qzcatalog.h"

namespace qz::rpc {
namespace {

// Written for a NULL value in both directions: export emits it for a NULL column, and import binds
// NULL for a value that is exactly these bytes.
constexpr std::string_view kNullValue = "\\N";
// Export size at which the text is handed to the caller's flush. 1 MiB = 1,048,576 bytes.
constexpr size_t kExportPieceBytes = size_t{1} << 20;
// Width of a request ID on both sides. Export pads to it with leading zeros, and import accepts at
// most this many digits.
constexpr size_t kRequestIdDigits = 15;
constexpr int64_t kLargestRequestId = 999'999'999'999'999;

// A new ID past the largest that 15 digits hold cannot be given; the record is rejected.
bool NewIdLeft(int64_t nextId, size_t& exhausted) {
    if (nextId <= kLargestRequestId) return true;
    ++exhausted;
    return false;
}

enum class Kind { kRequestId, kInteger, kReal, kText };

// One column of an import: the field it fills and how its text value is checked and bound.
struct Column {
    int64_t fieldId;
    Kind kind;
};

// Only called for datatypes HoldsData accepts, so the text default covers the remaining accepted
// codes.
Kind KindOfDatatype(int64_t datatype) {
    switch (datatype) {
        case 2:
        case 6:
        case 7:
            return Kind::kInteger;
        case 3:
            return Kind::kReal;
        default:
            return Kind::kText;
    }
}

bool HoldsData(int64_t datatype) {
    switch (datatype) {
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 10:
            return true;
        default:
            return false;
    }
}

// The data fields of a regular form, by id.
std::map<int64_t, Kind> DataFields(Database& db, std::string_view form, int64_t& schemaId) {
    int64_t type = 0;
    if (!FindForm(db, form, schemaId, type)) {
        throw EngineError{QZ_MSG_NO_SUCH_FORM, "form \"" + std::string(form) + "\""};
    }
    if (type != 1) {
        throw EngineError{QZ_MSG_NO_SUCH_FORM, "form \"" + std::string(form) +
                                                   "\" is not a regular form and holds no records"};
    }
    std::map<int64_t, Kind> fields;
    Statement select(db, "SELECT fieldId, datatype FROM qzfield WHERE schemaId = ?");
    select.Bind(1, schemaId);
    while (select.Step()) {
        int64_t id = select.Int(0);
        if (id == 1) {
            fields[1] = Kind::kRequestId;
        } else if (HoldsData(select.Int(1))) {
            fields[id] = KindOfDatatype(select.Int(1));
        }
    }
    return fields;
}

// A text of many megabytes is written once, front to back. Its room is reserved with a wide
// margin, since rows further down may be longer than the sample and a string that outgrows its
// room is copied whole; reserved pages that are never written cost no memory. Large pages and
// populating the expected part in one call spare the system a page fault per 4 KB.
void ReserveForRows(std::string& text, size_t expected) {
    // Reserving twice the estimate lets rows that run longer than the sample still fit without a
    // reallocation.
    text.reserve(text.size() + 2 * expected);
    constexpr uintptr_t kLargePage = 2u << 20, kPage = 4096;
    // The advice is only worth making for an estimate of 8 MiB or more; smaller texts stop after
    // the reserve.
    if (expected < 4 * kLargePage) return;
    const uintptr_t data = reinterpret_cast<uintptr_t>(text.data());
    // Rounds the start of the unwritten room up to a 2 MiB boundary and the end of the capacity
    // down to one, since huge-page advice covers whole aligned pages only.
    uintptr_t begin = (data + text.size() + kLargePage - 1) & ~(kLargePage - 1);
    uintptr_t end = (data + text.capacity()) & ~(kLargePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // Older systems refuse this advice; the pages are then faulted in one by one as written.
    begin = (data + text.size() + kPage - 1) & ~(kPage - 1);
    // Populates only the expected bytes plus an eighth, so the wide margin reserved above stays
    // untouched unless rows turn out longer.
    end = (data + text.size() + expected + expected / 8) & ~(kPage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

// Whether a value holds an escape, and whether it holds a control byte, which may travel only
// escaped. No early exit, so that the loop runs vectorised.
struct ValueBytes {
    bool escaped = false;
    bool control = false;
};
// `allowed` exempts one byte below 0x20 from counting as control; 0x7f counts as control whatever
// `allowed` is.
ValueBytes ClassifyBytes(std::string_view text, unsigned char allowed) {
    unsigned backslash = 0, control = 0;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        backslash |= static_cast<unsigned>(byte == '\\');
        control |= (static_cast<unsigned>(byte < 0x20) & static_cast<unsigned>(byte != allowed)) |
                   static_cast<unsigned>(byte == 0x7f);
    }
    return {backslash != 0, control != 0};
}

ValueBytes ClassifyValue(std::string_view value) {
    // 0x20 is not below 0x20, so no byte is exempted.
    return ClassifyBytes(value, 0x20);  // no control byte allowed
}

// A record line as a whole, tabs between its values allowed: most lines hold neither escapes nor
// control bytes, and a line of a hundred bytes runs vectorised where its short values would not.
ValueBytes ClassifyLine(std::string_view line) {
    // Tabs separate values, so they must not count as control here. A line that comes back with
    // neither flag lets every one of its values skip its own check.
    return ClassifyBytes(line, '\t');
}

// Digits only, at most 18 of them: the value cannot overflow.
int64_t DigitsValue(std::string_view digits) {
    int64_t value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// The shape a definition number has (an optional minus, 1 to 18 digits), read without the copy
// and the locale of a string conversion.
bool ParseInteger(std::string_view text, int64_t& value) {
    // Counts the characters after an optional leading minus. Example: "-42" gives digits 2, value
    // 42, negated to -42. "-" and "" give 0 digits and fail.
    size_t digits = text.size() - (!text.empty() && text[0] == '-');
    if (digits == 0 || digits > 18) return false;
    for (size_t i = text.size() - digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    value = DigitsValue(text.substr(text.size() - digits));
    if (digits < text.size()) value = -value;
    return true;
}

// Leading zeros are accepted, as export writes them. An all-zero ID fails the final check, because
// request IDs start at 1.
bool ParseRequestId(std::string_view text, int64_t& value) {
    if (text.empty() || text.size() > kRequestIdDigits) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    value = DigitsValue(text);
    return value > 0;
}

bool ParseReal(std::string_view text, double& value) {
    if (text.empty()) return false;
    // strtod needs a terminated text; a number's text is short and fits on the stack.
    char room[64];
    std::string longer;
    const char* terminated = room;
    if (text.size() < sizeof room) {
        std::memcpy(room, text.data(), text.size());
        room[text.size()] = '\0';
    } else {
        longer.assign(text);
        terminated = longer.c_str();
    }
    errno = 0;
    char* end = nullptr;
    value = std::strtod(terminated, &end);
    // Fails on trailing characters, on a range error reported through errno, and on infinities or
    // NaN. errno is cleared first so that a stale value is not mistaken for a range error.
    return errno == 0 && end == terminated + text.size() && std::isfinite(value);
}

// The overloads let BindRecord serve both targets. A statement needs only the value, while the
// loader also takes the value's text.
void BindNumber(Statement& insert, int index, int64_t value, std::string_view) {
    insert.Bind(index, value);
}
void BindNumber(RecordLoader& loader, int index, int64_t value, std::string_view text) {
    loader.BindNumber(index, value, text);
}
void BindRealNumber(Statement& insert, int index, double value, std::string_view) {
    insert.BindReal(index, value);
}
void BindRealNumber(RecordLoader& loader, int index, double value, std::string_view text) {
    loader.BindRealNumber(index, value, text);
}

[[noreturn]] void BadRecord(int line, const std::string& what) {
    throw EngineError{QZ_MSG_RECORD_SYNTAX, "line " + std::to_string(line) + ": " + what};
}

}  // namespace

int64_t CountRecords(Database& db, std::string_view form) {
    int64_t schemaId = 0, type = 0;
    if (!FindForm(db, form, schemaId, type) || type != 1) return 0;
    // Unlike DataFields, an unknown or non-regular form counts 0 instead of throwing.
    Statement rows(db, "SELECT count(*) FROM T" + std::to_string(schemaId));
    return rows.Step() ? rows.Int(0) : 0;
}

void ExportRecords(Database& db, std::string_view form, std::string& text,
                   const std::function<void(std::string&)>& flush, Progress* progress) {
    int64_t schemaId = 0;
    std::map<int64_t, Kind> fields = DataFields(db, form, schemaId);
    // Every field id is written followed by a backslash, trailing one included. ParseFieldList
    // reads exactly this "id\id\...\" shape back, for example "1\2\5\".
    text += "begin records\n   form           : ";
    def::AppendEncoded(text, form);
    text += "\n   fields         : ";
    std::string columns;
    for (const auto& [id, kind] : fields) {
        text += std::to_string(id);
        text += '\\';
        if (!columns.empty()) columns += ", ";
        columns += "C" + std::to_string(id);
    }
    text += '\n';
    Statement select(db,
                     "SELECT " + columns + " FROM T" + std::to_string(schemaId) + " ORDER BY C1",
                     Statement::ManyRows{});
    int count = static_cast<int>(fields.size());
    char number[40];
    // Growing a text of many megabytes by doubling copies it again and again; after a sample
    // of rows the whole size is foreseeable.
    int64_t total = 0;
    // The row count is taken only when the whole text stays in memory. With a flush, `total` stays
    // 0 and the reservation below never happens.
    if (!flush) {
        Statement rows(db, "SELECT count(*) FROM T" + std::to_string(schemaId));
        if (rows.Step()) total = rows.Int(0);
    }
    const size_t start = text.size();
    constexpr int64_t kSample = 256;
    int64_t done = 0;
    while (select.Step()) {
        // Example: 256 rows took 25,600 bytes, so perRow is 100. With 10,256 rows in all,
        // 1,000,000 more bytes are expected, and ReserveForRows reserves twice that.
        if (++done == kSample && total > kSample) {
            double perRow = static_cast<double>(text.size() - start) / kSample;
            ReserveForRows(text,
                           static_cast<size_t>(perRow * static_cast<double>(total - kSample)));
        }
        text += "   record         : ";
        for (int i = 0; i < count; ++i) {
            if (i) text += '\t';
            switch (select.Kind(i)) {
                case ValueKind::kNull:
                    text += kNullValue;
                    break;
                case ValueKind::kInteger: {
                    int64_t value = select.Int(i);
                    // Column 0 holds the lowest field id, which is field 1 whenever the form has
                    // it. A negative value there is written unpadded.
                    if (i == 0 && value >= 0) {
                        // Request IDs have 15 digits.
                        char* end = std::to_chars(number, number + sizeof number, value).ptr;
                        size_t digits = static_cast<size_t>(end - number);
                        // Example: 42 has 2 digits, so 13 zeros are added to give
                        // "000000000000042".
                        if (digits < kRequestIdDigits) text.append(kRequestIdDigits - digits, '0');
                        text.append(number, digits);
                    } else {
                        text.append(number,
                                    std::to_chars(number, number + sizeof number, value).ptr);
                    }
                    break;
                }
                case ValueKind::kReal:
                    // %.17g gives enough digits for a double to be read back by strtod as the same
                    // value.
                    std::snprintf(number, sizeof number, "%.17g", select.Real(i));
                    text += number;
                    break;
                case ValueKind::kText:
                    def::AppendEncoded(text, select.TextView(i));
                    break;
            }
        }
        text += '\n';
        if (progress) progress->Step();
        // Checked after each whole record, so pieces end on a line boundary. A piece may exceed 1
        // MiB by up to one record.
        if (flush && text.size() >= kExportPieceBytes) flush(text);
    }
    text += "end\n";
    // The final call hands over the remainder, including "end", even when it is short.
    if (flush) flush(text);
}

namespace {

// The columns an import writes, in the order of the text's values.
struct FieldList {
    std::vector<Column> columns;
    size_t idIndex = 0;  // of field 1, the request ID
};

// Checks each id against the form's data fields (`known`) and refuses duplicates. It requires
// field 1 to be present and records where it sits, because BindRecord and the new-ID binding find
// the request ID through `idIndex`.
FieldList ParseFieldList(const def::Object& records, const std::map<int64_t, Kind>& known,
                         std::string_view form) {
    const def::Property* fieldsLine = records.Find("fields");
    if (!fieldsLine) BadRecord(records.line, "the records have no \"fields\" line");
    FieldList list;
    std::vector<Column>& columns = list.columns;
    std::string_view rest = fieldsLine->value;
    while (!rest.empty()) {
        size_t backslash = rest.find('\\');
        int64_t id = 0;
        // An entry with no backslash after it is malformed, so the last id must also end in one.
        if (backslash == std::string_view::npos || !ParseInteger(rest.substr(0, backslash), id)) {
            BadRecord(fieldsLine->line, "the field list is not \"id\\id\\...\\\"");
        }
        auto field = known.find(id);
        if (field == known.end()) {
            BadRecord(fieldsLine->line, "field " + std::to_string(id) +
                                            " is not a data field of form \"" + std::string(form) +
                                            "\"");
        }
        // A linear scan per id is quadratic, but it runs over a form's field list only.
        for (const Column& column : columns) {
            if (column.fieldId == id) {
                BadRecord(fieldsLine->line, "field " + std::to_string(id) + " is listed twice");
            }
        }
        columns.push_back({id, field->second});
        rest.remove_prefix(backslash + 1);
    }
    // `columns.size()` serves as "not found" until field 1 is seen.
    list.idIndex = columns.size();
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].fieldId == 1) list.idIndex = i;
    }
    if (list.idIndex == columns.size())
        BadRecord(fieldsLine->line, "field 1, the request ID, is missing");
    return list;
}

// The insert that carries out one duplicate option; 0 asks for a plain insert, which fails on
// an ID that exists. Replacing sets every data field of the form (`known`), those the text does
// not list to NULL, as a record stored anew has them.
std::string InsertStatement(std::string_view table, const std::vector<Column>& columns,
                            const std::map<int64_t, Kind>& known, uint32_t handling) {
    std::string names, marks, merged, replaced;
    auto assign = [](std::string& list, int64_t fieldId) {
        const std::string column = "C" + std::to_string(fieldId);
        list += (list.empty() ? "" : ", ") + column + " = excluded." + column;
    };
    for (size_t i = 0; i < columns.size(); ++i) {
        names += (i ? ", C" : "C") + std::to_string(columns[i].fieldId);
        marks += i ? ", ?" : "?";
        if (columns[i].fieldId != 1) assign(merged, columns[i].fieldId);
    }
    for (const auto& [fieldId, kind] : known) {
        if (fieldId != 1) assign(replaced, fieldId);
    }
    const std::string into =
        "INSERT INTO " + std::string(table) + "(" + names + ") VALUES(" + marks + ")";
    const auto update = [](const std::string& list) {
        // With only field 1 listed there is nothing to update, so the conflict clause falls back
        // to DO NOTHING.
        return list.empty() ? std::string("NOTHING") : "UPDATE SET " + list;
    };
    switch (handling) {
        case kDupReject:
        case kDupNewId:
            // Both options leave the stored row alone. The caller detects the conflict through
            // Changes() and rejects the record or retries it under a new ID.
            return into + " ON CONFLICT(C1) DO NOTHING";
        case kDupReplace:
            return into + " ON CONFLICT(C1) DO " + update(replaced);
        case kDupMerge:
            return into + " ON CONFLICT(C1) DO " + update(merged);
        default:
            return into;
    }
}

// Binds the values of one record line to `insert` (a statement or a bulk loader), checked against
// the columns' kinds, and returns its request ID. `decoded` and `parts` are scratch room kept
// across records.
template <typename Target>
int64_t BindRecord(Target& insert, const FieldList& fields, const def::RecordLine& record,
                   std::string& decoded, std::vector<std::string_view>& parts) {
    const std::vector<Column>& columns = fields.columns;
    const int line = record.line;
    parts.clear();
    std::string_view rest = record.values;
    while (true) {
        // A trailing tab yields a final empty value, so "a\tb\t" counts as three values.
        size_t tab = rest.find('\t');
        parts.push_back(rest.substr(0, tab));
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    if (parts.size() != columns.size()) {
        BadRecord(line, std::to_string(parts.size()) + " values for " +
                            std::to_string(columns.size()) + " fields");
    }
    const ValueBytes lineBytes = ClassifyLine(record.values);
    const bool plain = !lineBytes.escaped && !lineBytes.control;
    int64_t requestId = 0;
    insert.Reset();
    for (size_t i = 0; i < columns.size(); ++i) {
        int index = static_cast<int>(i) + 1;
        std::string_view part = parts[i];
        // The exact text \N is NULL. Any other text with escapes is decoded further down.
        if (part == kNullValue) {
            if (i == fields.idIndex) BadRecord(line, "the request ID is empty");
            insert.BindNull(index);
            continue;
        }
        std::string_view value = part;
        const ValueBytes bytes = plain ? ValueBytes{} : ClassifyValue(part);
        if (bytes.control || (bytes.escaped && !def::DecodeText(part, decoded))) {
            BadRecord(line, "value " + std::to_string(i + 1) +
                                " has a bad escape or a control character");
        }
        if (bytes.escaped) value = decoded;
        int64_t integer = 0;
        double real = 0;
        switch (columns[i].kind) {
            case Kind::kRequestId:
                if (!ParseRequestId(value, requestId)) {
                    BadRecord(line, "the request ID \"" + std::string(value) +
                                        "\" is not 1 to 15 digits above zero");
                }
                BindNumber(insert, index, requestId, value);
                break;
            case Kind::kInteger:
                if (!ParseInteger(value, integer)) {
                    BadRecord(line, "field " + std::to_string(columns[i].fieldId) +
                                        " needs a whole number, not \"" + std::string(value) +
                                        "\"");
                }
                BindNumber(insert, index, integer, value);
                break;
            case Kind::kReal:
                if (!ParseReal(value, real)) {
                    BadRecord(line, "field " + std::to_string(columns[i].fieldId) +
                                        " needs a number, not \"" + std::string(value) + "\"");
                }
                BindRealNumber(insert, index, real, value);
                break;
            case Kind::kText:
                // A value without escapes is bound straight from the text, which outlives
                // the statement's step.
                if (value.data() == decoded.data()) {
                    insert.Bind(index, value);
                } else {
                    insert.BindStable(index, value);
                }
                break;
        }
    }
    // Stays 0 when the text lists no request ID column. ParseFieldList prevents that, though.
    return requestId;
}

}  // namespace

// Skips `idIndex` tab-separated values. Example: "a\tb\tc" with idIndex 1 gives "b". A line with
// too few values gives an empty view.
std::string_view RequestIdValue(std::string_view values, size_t idIndex) {
    for (size_t i = 0; i < idIndex && !values.empty(); ++i) {
        size_t tab = values.find('\t');
        values = tab == std::string_view::npos ? std::string_view() : values.substr(tab + 1);
    }
    return values.substr(0, values.find('\t'));
}

// A lenient copy of ParseFieldList's reading for the pre-scan: it stops at the first malformed
// entry instead of throwing and answers npos when field 1 is not found.
size_t RecordIdIndex(const def::Object& header) {
    const def::Property* fieldsLine = header.Find("fields");
    if (!fieldsLine) return std::string_view::npos;
    std::string_view rest = fieldsLine->value;
    for (size_t index = 0; !rest.empty(); ++index) {
        size_t backslash = rest.find('\\');
        int64_t id = 0;
        if (backslash == std::string_view::npos || !ParseInteger(rest.substr(0, backslash), id)) {
            break;
        }
        if (id == 1) return index;
        rest.remove_prefix(backslash + 1);
    }
    return std::string_view::npos;
}

// Example: IDs 5, 7, 6 leave `ascending` true, true, false. An unparsable ID clears `ascending`
// for good and is kept as previous 0. `largest` counts valid IDs only.
void RecordIds::Note(std::string_view idValue) {
    int64_t id = 0;
    const bool valid = ParseRequestId(idValue, id);
    if (valid && id > largest) largest = id;
    if (count++ == 0) {
        first = valid ? id : 0;
        ascending = valid;
    } else {
        ascending = ascending && valid && id > previous;
    }
    previous = id;
}

// State shared by the constructor, Add and Finish. `parts` holds views into the record currently
// being added, and `decoded` is scratch reused for every value.
struct RecordImport::Parts {
    Parts(Database& database, Status& messages, std::vector<RejectedRecord>* lines, int* line,
          std::string_view formName, Progress* told)
        : db(database),
          status(messages),
          rejectedLines(lines),
          currentLine(line),
          progress(told),
          form(formName) {}
    Database& db;
    Status& status;
    std::vector<RejectedRecord>* rejectedLines;
    int* currentLine;
    Progress* progress;
    std::string form;
    uint32_t handling = 0;
    FieldList fields;
    std::string table;
    int64_t nextId = 1;
    // One-based bind index of the request ID column, as statements count from 1.
    int idColumn = 1;
    size_t total = 0, rejected = 0, exhausted = 0;
    std::string decoded;
    std::vector<std::string_view> parts;
    std::unique_ptr<RecordLoader> loader;
    std::unique_ptr<Statement> insert, insertNew;

    void Reject(int line, int64_t requestId) {
        ++rejected;
        if (rejectedLines) {
            std::string id = std::to_string(requestId);
            // Pads to 15 digits as export does, so the message shows the ID in the form the text
            // used.
            id.insert(0, kRequestIdDigits - std::min(kRequestIdDigits, id.size()), '0');
            rejectedLines->push_back(
                {line, QZ_MSG_RECORD_DUPLICATES, "request ID " + id + " exists on the server"});
        }
    }
};

RecordImport::RecordImport(Database& db, const def::Object& header, std::string_view form,
                           uint32_t options, const RecordIds& ids, Status& status,
                           std::vector<RejectedRecord>* rejectedLines, int* currentLine,
                           Progress* progress) {
    const uint32_t handling =
        options & (kDupNewIdAll | kDupReject | kDupNewId | kDupReplace | kDupMerge);
    // Exactly one duplicate option must be set. `h & (h - 1)` is zero only when a single bit is
    // set, so an option word holding both reject and merge is refused, as is one holding none.
    if (handling == 0 || (handling & (handling - 1)) != 0) {
        throw EngineError{QZ_MSG_RECORD_OPTION, "option word " + std::to_string(options)};
    }
    if (form.empty()) BadRecord(header.line, "the records name no form");
    if (form.size() > kMaxObjectName) {
        // The message shows only the first 40 characters of the name.
        throw EngineError{QZ_MSG_NAME_TOO_LONG, std::string(form.substr(0, 40)) + "..."};
    }
    int64_t schemaId = 0;
    const std::map<int64_t, Kind> known = DataFields(db, form, schemaId);
    parts_ = std::make_unique<Parts>(db, status, rejectedLines, currentLine, form, progress);
    Parts& p = *parts_;
    p.handling = handling;
    p.fields = ParseFieldList(header, known, form);
    p.table = "T" + std::to_string(schemaId);
    const bool givesNewIds = handling == kDupNewIdAll || handling == kDupNewId;
    // New IDs come after every ID on the server and, when the import gives new IDs, in the text,
    // so that a record given a new ID never takes the ID of a record further down the text.
    int64_t largest = 0;
    {
        Statement max(db, "SELECT max(C1) FROM " + p.table);
        if (max.Step() && !max.IsNull(0)) largest = max.Int(0);
    }
    const int64_t onServer = largest;
    // Example: server maximum 40 and largest ID in the text 57. A new-ID import starts at 58, so
    // an ID handed out early cannot collide with a record that appears later in the text.
    if (givesNewIds) largest = std::max(largest, ids.largest);
    p.nextId = largest + 1;
    p.idColumn = static_cast<int>(p.fields.idIndex) + 1;

    RecordLoad load;
    load.table = p.table;
    for (const Column& column : p.fields.columns) {
        load.columns.push_back("C" + std::to_string(column.fieldId));
    }
    for (const auto& [fieldId, kind] : known)
        load.allColumns.push_back("C" + std::to_string(fieldId));
    load.idIndex = p.fields.idIndex;
    // New IDs for every record are given here, and a text whose IDs ascend above the server's
    // meets no duplicate: the backend stores such records as they come.
    load.handling = handling;
    if (handling == kDupNewIdAll || ids.AscendAbove(onServer)) load.handling = 0;
    load.nextId = p.nextId;
    // When the database offers no bulk loader, the two statements are prepared instead. Add
    // branches on which of the two exists.
    p.loader = db.LoadRecords(load);
    if (!p.loader) {
        p.insert = std::make_unique<Statement>(
            db, InsertStatement(p.table, p.fields.columns, known, handling));
        // A plain insert with no conflict clause, used only to re-add a duplicate under a new ID.
        p.insertNew =
            std::make_unique<Statement>(db, InsertStatement(p.table, p.fields.columns, known, 0));
    }
}

RecordImport::~RecordImport() = default;

void RecordImport::Add(const def::RecordLine& record) {
    Parts& p = *parts_;
    const int line = record.line;
    if (p.currentLine) *p.currentLine = line;
    ++p.total;
    if (p.progress) p.progress->Step();
    if (p.loader) {
        RecordLoader& loader = *p.loader;
        // Records are bound and checked before the ID check, so a malformed line still throws even
        // once IDs have run out.
        BindRecord(loader, p.fields, record, p.decoded, p.parts);
        if (p.handling == kDupNewIdAll) {
            if (!NewIdLeft(p.nextId, p.exhausted)) return;
            // Overwrites the ID bound from the text.
            loader.Bind(p.idColumn, p.nextId++);
        }
        loader.Add(line);
        // The loader reports duplicates only in Finish, so nothing is rejected here.
        return;
    }
    Statement& insert = *p.insert;
    int64_t requestId = BindRecord(insert, p.fields, record, p.decoded, p.parts);
    if (p.handling == kDupNewIdAll) {
        if (!NewIdLeft(p.nextId, p.exhausted)) return;
        requestId = p.nextId;
        insert.Bind(p.idColumn, requestId);
    }
    insert.Step();
    // A DO NOTHING conflict leaves Changes() at 0, which is how a duplicate is told apart from a
    // stored row.
    bool inserted = insert.Changes() > 0;
    if (!inserted && p.handling == kDupReject) p.Reject(line, requestId);
    if (!inserted && p.handling == kDupNewId) {
        if (!NewIdLeft(p.nextId, p.exhausted)) return;
        // The same values again, under the next free ID.
        BindRecord(*p.insertNew, p.fields, record, p.decoded, p.parts);
        requestId = p.nextId;
        p.insertNew->Bind(p.idColumn, requestId);
        p.insertNew->Step();
    }
    // Keeps nextId above every ID this import has written, whether taken from the text or newly
    // given.
    if (requestId >= p.nextId) p.nextId = requestId + 1;
}

// Must follow the last Add. Loader duplicates and exhausted IDs are known only once the loader is
// finished.
void RecordImport::Finish() {
    Parts& p = *parts_;
    // Clears the line shown to the caller, since no single record is being processed any more.
    if (p.currentLine) *p.currentLine = 0;
    if (p.loader) {
        LoadOutcome outcome = p.loader->Finish();
        for (const auto& [line, requestId] : outcome.existing) p.Reject(line, requestId);
        p.exhausted += outcome.exhausted;
    }
    const std::string of = " of " + std::to_string(p.total) + " records of form \"" + p.form + "\"";
    if (p.rejected > 0) {
        p.status.Error(QZ_MSG_RECORD_DUPLICATES, std::to_string(p.rejected) + of);
    }
    if (p.exhausted > 0) {
        p.status.Error(QZ_MSG_RECORD_NO_ID_LEFT, std::to_string(p.exhausted) + of);
    }
}

void ImportRecords(Database& db, const def::Object& records, std::string_view form,
                   uint32_t options, Status& status, std::vector<RejectedRecord>* rejectedLines,
                   int* currentLine, Progress* progress) {
    RecordIds ids;
    // The first pass notes every request ID before anything is written, so the constructor can
    // pick nextId and decide whether the loader may skip duplicate handling.
    const size_t idIndex = RecordIdIndex(records);
    for (const def::RecordLine& record : records.records) {
        ids.Note(idIndex == std::string_view::npos ? std::string_view()
                                                   : RequestIdValue(record.values, idIndex));
    }
    RecordImport import(db, records, form, options, ids, status, rejectedLines, currentLine,
                        progress);
    for (const def::RecordLine& record : records.records) import.Add(record);
    import.Finish();
}

size_t DeleteRecords(Database& db, std::string_view form, const std::vector<std::string>& ids) {
    int64_t schemaId = 0;
    // Called for its checks and for `schemaId`. It throws on an unknown or non-regular form.
    DataFields(db, form, schemaId);
    Statement remove(db, "DELETE FROM T" + std::to_string(schemaId) + " WHERE C1 = ?");
    size_t missing = 0;
    for (const std::string& id : ids) {
        int64_t value = 0;
        // A bad ID throws partway through, after the earlier IDs have already been deleted.
        if (!ParseRequestId(id, value)) {
            throw EngineError{QZ_MSG_ARGUMENT,
                              "request ID \"" + id + "\" is not 1 to 15 digits above zero"};
        }
        remove.Reset();
        remove.Bind(1, value).Step();
        // The returned count covers IDs that matched no record.
        if (remove.Changes() == 0) ++missing;
    }
    return missing;
}

}  // namespace qz::rpc
