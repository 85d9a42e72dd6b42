// Reads the objects and records a setup carries, for the plan, the check after an install and the
// backup before one.
#include "SetupContents.h"

#include "SetupFile.h"

#include <array>
#include <utility>

#include "EscapedText.h"
#include "IntegrityRecord.h"
#include "SetupPaths.h"
#include "Manifest.h"
#include "qzapi.h"

namespace qz {

namespace {

struct KindEntry {
    std::string_view word;
    uint32_t itemType;
};

// Looked up by exact word. "distributed mapping" gives 0, the same as a word that is not listed,
// so itemType alone cannot tell the two apart.
const std::array<KindEntry, 8> kKinds = {{
    {"schema", API_ITEM_FORM},
    {"filter", API_ITEM_FILTER},
    {"active link", API_ITEM_ACTIVE_LINK},
    {"char menu", API_ITEM_MENU},
    {"escalation", API_ITEM_ESCALATION},
    {"container", API_ITEM_CONTAINER},
    {"distributed mapping", 0},
    {"records", API_ITEM_RECORDS},
}};

// A keyword line of an object: three blanks, the keyword padded to column 18, ":" and a blank.
constexpr size_t kKeywordPrefixLength = 20;

// Pads or cuts the indented word to 18 characters, then adds ": ". For "name" that is three
// blanks, "name", eleven blanks and ": ", 20 characters in all. A word longer than 15 characters
// would be cut.
std::string ObjectKeywordPrefix(std::string_view word) {
    std::string prefix = "   " + std::string(word);
    prefix.resize(kKeywordPrefixLength - 2, ' ');
    return prefix + ": ";
}

// substr(0, n) with n past the end only shortens the result, so a start longer than the text gives
// false.
bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// Names are escaped text. One that does not decode is kept as written: the server refuses its
// definition, and the install reports that object.
std::string DecodeName(std::string_view encoded) {
    std::string name;
    if (!DecodeText(encoded, name)) name = encoded;
    return name;
}

// Calls back with each line (without its "\n") and its number, counting from 1.
template <typename Visit>
bool ForEachLine(std::string_view text, Visit visit) {
    // A "\r" just before a "\n" or at the end of the text is dropped. A last line without "\n" is
    // still visited, a trailing "\n" adds no empty line, and empty text visits nothing. Stops and
    // returns false as soon as `visit` does; for "a\r\nb" it visits "a" as 1 and "b" as 2.
    size_t number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!visit(line, ++number)) return false;
        start = end + 1;
    }
    return true;
}

// Always false, so a caller can `return Fail(...)`. A null `error` just drops the reason.
bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

// Linear search over the eight entries.
uint32_t ItemTypeOfKind(std::string_view kind) {
    for (const KindEntry& entry : kKinds) {
        if (entry.word == kind) return entry.itemType;
    }
    return 0;
}

// Reads blocks with a two-state loop: between blocks only blank lines, "#" lines and "begin "
// lines are allowed, and inside a block every line, blank ones too, is copied into the definition
// until a line that is exactly "end". Objects are appended to `objects`, which is never cleared,
// so a failure leaves the blocks already closed in it.
bool ParseDefinitionObjects(std::string_view text, std::vector<SetupObject>& objects,
                            std::string* error) {
    static const std::string kNamePrefix = ObjectKeywordPrefix("name");
    bool inside = false;
    size_t openedAt = 0;
    SetupObject object;
    bool ok = ForEachLine(text, [&](std::string_view line, size_t number) {
        if (!inside) {
            if (line.empty() || line[0] == '#') return true;
            if (!StartsWith(line, "begin ")) {
                return Fail(error, "line " + std::to_string(number) + " stands outside any object");
            }
            // Reset because `object` was moved into `objects` when the block before closed.
            object = SetupObject{};
            // The kind is everything after "begin ", so "begin active link" gives "active link".
            object.kind = std::string(line.substr(6));
            object.itemType = ItemTypeOfKind(object.kind);
            object.definition.assign(line).append("\n");
            inside = true;
            openedAt = number;
            return true;
        }
        object.definition.append(line).append("\n");
        // The line must be exactly "end"; after CR removal, one with trailing blanks does not
        // close the block.
        if (line == "end") {
            objects.push_back(std::move(object));
            inside = false;
        } else if (object.name.empty() && StartsWith(line, kNamePrefix)) {
            object.name = DecodeName(line.substr(kNamePrefix.size()));
        }
        return true;
    });
    // `ok` is false only through Fail on a line outside a block.
    if (!ok) return false;
    if (inside) {
        return Fail(error, "the object that begins on line " + std::to_string(openedAt) +
                               " has no \"end\" line");
    }
    return true;
}

namespace {

// The checks of a data file's lines, one line at a time, so that a text in memory and a file read
// in pieces are held to the same rules.
class DataRecordsParser {
  public:
    // Keeps a reference to `file`, which must outlive the parser; `onRequestId` may be null.
    DataRecordsParser(DataFileContents& file, std::string* error, RecordDetail detail,
                      const RequestIdVisitor* onRequestId)
        : file_(file), error_(error), detail_(detail), onRequestId_(onRequestId) {}

    // Lines matching none of the three forms are passed over. Record lines are checked against the
    // latest fields line, and "begin records" only marks that a block was seen.
    bool Line(std::string_view line, size_t number) {
        static const std::string kFieldsPrefix = ObjectKeywordPrefix("fields");
        constexpr std::string_view kRecordPrefix = kRecordLinePrefix;
        if (line == "begin records") {
            sawBlock_ = true;
        } else if (StartsWith(line, kFieldsPrefix)) {
            // Splits the ids at backslashes and keeps the column of the entry "1". "2\1\7\" gives
            // "2", "1", "7" and a final empty entry, so the request ID is column 1. If "1" appears
            // twice, the later one wins, and each fields line starts the search anew.
            file_.fields = std::string(line.substr(kFieldsPrefix.size()));
            haveColumn_ = false;
            size_t column = 0;
            std::string_view ids = file_.fields;
            while (!ids.empty()) {
                size_t end = ids.find('\\');
                if (ids.substr(0, end) == "1") {
                    requestIdColumn_ = column;
                    haveColumn_ = true;
                }
                if (end == std::string_view::npos) break;
                ids.remove_prefix(end + 1);
                ++column;
            }
            if (!haveColumn_) {
                return Fail(error_, "line " + std::to_string(number) +
                                        ": the fields do not include field 1, the request ID");
            }
        } else if (StartsWith(line, kRecordPrefix)) {
            if (!haveColumn_) {
                return Fail(error_,
                            "line " + std::to_string(number) + ": a record before the fields line");
            }
            std::string_view values = line.substr(kRecordPrefix.size());
            size_t start = 0;
            // Steps past one tab per column before the request ID. With column 1 and values
            // "a\t123\tz", the first tab is at 1, so start is 2.
            for (size_t column = 0; column < requestIdColumn_ && start != std::string_view::npos;
                 ++column) {
                start = values.find('\t', start);
                if (start != std::string_view::npos) ++start;
            }
            // Fewer tabs than the column needs.
            if (start == std::string_view::npos) {
                return Fail(error_,
                            "line " + std::to_string(number) + ": the record has no request ID");
            }
            size_t end = values.find('\t', start);
            // With no tab after it the ID runs to the line's end; in the example, end is 5 and the
            // ID is "123".
            std::string_view id =
                values.substr(start, end == std::string_view::npos ? end : end - start);
            // An empty value and the two-character value `\N` are both taken as no ID.
            if (id.empty() || id == "\\N") {
                return Fail(error_,
                            "line " + std::to_string(number) + ": the record has no request ID");
            }
            // Counted and handed to the visitor whatever `detail_` keeps, so recordCount is right
            // even with RecordDetail::Nothing.
            ++file_.recordCount;
            if (onRequestId_ && *onRequestId_) (*onRequestId_)(id);
            if (detail_ == RecordDetail::IdsAndValues) {
                file_.records.push_back({std::string(id), std::string(values)});
            } else if (detail_ == RecordDetail::IdsOnly) {
                file_.records.push_back({std::string(id), {}});
            }
        }
        return true;
    }

    // Only the "begin records" line is required; a block with no record lines passes.
    bool Finish() {
        if (!sawBlock_) return Fail(error_, "the text holds no records");
        return true;
    }

  private:
    DataFileContents& file_;
    std::string* error_;
    RecordDetail detail_;
    const RequestIdVisitor* onRequestId_;
    bool sawBlock_ = false;
    // Meaningful only while haveColumn_ is true.
    size_t requestIdColumn_ = 0;
    bool haveColumn_ = false;
};

}  // namespace

bool ParseDataRecords(std::string_view text, DataFileContents& file, std::string* error,
                      RecordDetail detail) {
    DataRecordsParser parser(file, error, detail, nullptr);
    // The && runs Finish only after every line has passed Line.
    return ForEachLine(text, [&](std::string_view line,
                                 size_t number) { return parser.Line(line, number); }) &&
           parser.Finish();
}

// Parser reasons go to `why` and read reasons to `readError`. When the visitor stops the reading,
// `readError` stays empty and the parser's reason is reported; a read failure takes precedence
// otherwise.
bool ScanDataRecords(int descriptor, DataFileContents& file, std::string* error,
                     const RequestIdVisitor& onRequestId, size_t pieceBytes) {
    std::string why;
    DataRecordsParser parser(file, &why, RecordDetail::Nothing, &onRequestId);
    std::string readError;
    const bool read = ForEachSetupFileLine(
        descriptor, [&](std::string_view line, size_t number) { return parser.Line(line, number); },
        &readError, pieceBytes);
    // Finish is not called when the reading already failed.
    if (read && parser.Finish()) return true;
    if (error) *error = readError.empty() ? why : readError;
    return false;
}

std::optional<SetupContents> ReadSetupContents(const std::string& setupFolder,
                                               const ManifestSettings& settings,
                                               std::string* error) {
    // Every file is tried, and every problem is collected before the result is decided, so one
    // call reports all broken files.
    SetupContents contents;
    std::string problems;
    auto problem = [&problems](const std::string& file, const std::string& why) {
        problems += file + ": " + why + "\n";
    };
    // `value` carries the folder in front. SetupFilePath returns a path that starts with the
    // folder, and its remainder is what ReadSetupFileText opens beneath it.
    auto readFile = [&](const std::string& value) -> std::optional<std::string> {
        std::string refusal;
        std::optional<std::string> path = SetupFilePath(setupFolder, value, &refusal);
        if (!path) {
            problem(ManifestText(setupFolder, value), "the path " + refusal);
            return std::nullopt;
        }
        std::string why;
        std::optional<FileText> text =
            ReadSetupFileText(setupFolder, path->substr(setupFolder.size()), &why);
        if (!text) {
            problem(ManifestText(setupFolder, value), "cannot be read (" + why + ")");
            return std::nullopt;
        }
        // Copies the text out of the FileText, which is released when the lambda returns.
        return std::string(text->view());
    };

    std::vector<ManifestKey> definitionKeys = PackingListDefinitionKeys();
    // APPLICATION is read after the packing list's definition keys, and definitionFiles keeps that
    // order.
    definitionKeys.push_back(ManifestKey::Application);
    for (ManifestKey key : definitionKeys) {
        const std::string& value = settings.Value(key);
        if (value.empty()) continue;
        std::optional<std::string> text = readFile(value);
        if (!text) continue;
        DefinitionFileContents file{
            std::string(ManifestKeyInfo(key).word), ManifestText(setupFolder, value), {}};
        std::string why;
        // A file that does not parse is dropped whole, along with any objects it had yielded.
        if (!ParseDefinitionObjects(*text, file.objects, &why)) {
            problem(file.path, why);
            continue;
        }
        contents.definitionFiles.push_back(std::move(file));
    }

    // Pointers into `settings`, which stays alive through the loop. Named data keys come first,
    // then each DATAFILE entry in order.
    std::vector<std::pair<std::string_view, const std::string*>> references;
    for (ManifestKey key : PackingListDataKeys()) {
        const std::string& reference = settings.Value(key);
        if (!reference.empty()) references.emplace_back(ManifestKeyInfo(key).word, &reference);
    }
    for (const std::string& reference : settings.dataFiles)
        references.emplace_back(ManifestKeyInfo(ManifestKey::DataFile).word, &reference);
    for (const auto& [key, reference] : references) {
        std::string relative = ManifestText(setupFolder, *reference);
        DataReference parts;
        if (!SplitDataReference(relative, parts)) {
            problem(relative,
                    "is not a data file, \"/\", a duplicate option, \"/\" and a form name");
            continue;
        }
        // The folder is put back in front because readFile expects a setting's form; the reference
        // carries a relative file path.
        std::optional<std::string> text = readFile(setupFolder + parts.filePath);
        if (!text) continue;
        DataFileContents file;
        file.key = std::string(key);
        file.path = parts.filePath;
        file.formName = parts.formName;
        file.duplicateOption = parts.handling;
        std::string why;
        // Default detail: every record keeps its ID and values.
        if (!ParseDataRecords(*text, file, &why)) {
            problem(file.path, why);
            continue;
        }
        contents.dataFiles.push_back(std::move(file));
    }

    if (!problems.empty()) {
        // Drops the final "\n", so two problems read "a: x\nb: y".
        problems.pop_back();
        if (error) *error = problems;
        return std::nullopt;
    }
    return contents;
}

}  // namespace qz
