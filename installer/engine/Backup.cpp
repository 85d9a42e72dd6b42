// The backup folder of an install: what it will replace, create and overwrite on the target, with
// an integrity record so that a rollback never acts on a damaged or foreign backup.
#include "Backup.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <unordered_set>

#include "BackupFiles.h"
#include "IntegrityRecord.h"
#include "SetupPaths.h"
#include "Manifest.h"
#include "SetupFingerprint.h"
#include "Query.h"
#include "SetupFile.h"
#include "StateFolder.h"

namespace qz::installer {

namespace {

// The kinds of objects a setup carries, in the order a restore imports them; deletes go the other
// way round.
struct ObjectKind {
    const char* word;  // of the definition text
    uint32_t itemType;
    const char* table;
};
const ObjectKind kObjectKinds[] = {
    {"schema", API_ITEM_FORM, "qzschema"},
    {"char menu", API_ITEM_MENU, "charmenu"},
    {"active link", API_ITEM_ACTIVE_LINK, "actlink"},
    {"filter", API_ITEM_FILTER, "filter"},
    {"escalation", API_ITEM_ESCALATION, "escalation"},
    {"distributed mapping", API_ITEM_MAPPING, "distmapping"},
    {"container", API_ITEM_CONTAINER, "qzcontainer"},
};

const ObjectKind* KindOfWord(const std::string& word) {
    for (const ObjectKind& kind : kObjectKinds) {
        if (word == kind.word) return &kind;
    }
    return nullptr;
}

size_t KindRank(uint32_t itemType) {
    for (size_t i = 0; i < std::size(kObjectKinds); ++i) {
        if (kObjectKinds[i].itemType == itemType) return i;
    }
    return std::size(kObjectKinds);
}

std::string Field(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

const std::string kRecordPrefix(qz::kRecordLinePrefix);
const std::string kTypePrefix = "   schema-type    : ";

std::string FifteenDigits(int64_t id) {
    std::string text = std::to_string(id);
    if (text.size() < 15) text.insert(0, 15 - text.size(), '0');
    return text;
}

bool ParseId(std::string_view text, int64_t& id) {
    if (text.empty() || text.size() > 18) return false;
    id = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        id = id * 10 + (c - '0');
    }
    return true;
}

// The form's type as its definition text gives it (1 when the line is missing).
int64_t SchemaType(const std::string& definition) {
    size_t at = definition.find("\n" + kTypePrefix);
    int64_t type = 1;
    if (at != std::string::npos) {
        size_t start = at + 1 + kTypePrefix.size();
        ParseId(std::string_view(definition).substr(start, definition.find('\n', start) - start),
                type);
    }
    return type;
}

// Data types that hold no value: trim, control, page and table fields.
bool HoldsData(int64_t datatype) {
    return datatype < 31 || datatype > 34;
}

// The ids of the fields of a form definition that hold data.
std::set<int64_t> DataFieldIds(const std::string& definition) {
    const std::string idPrefix = "      id          : ";
    const std::string typePrefix = "      datatype    : ";
    std::set<int64_t> ids;
    int64_t id = -1;  // none yet
    int64_t datatype = 0;
    size_t pos = 0;
    while (pos < definition.size()) {
        size_t end = definition.find('\n', pos);
        if (end == std::string::npos) end = definition.size();
        std::string_view line(definition.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        int64_t number = 0;
        if (line == "   field {") {
            id = -1;
            datatype = 0;
        } else if (line.substr(0, idPrefix.size()) == idPrefix &&
                   ParseId(line.substr(idPrefix.size()), number)) {
            id = number;
        } else if (line.substr(0, typePrefix.size()) == typePrefix &&
                   ParseId(line.substr(typePrefix.size()), number)) {
            datatype = number;
        } else if (line == "   }" && id >= 0) {
            if (HoldsData(datatype)) ids.insert(id);
            id = -1;
        }
        pos = end + 1;
    }
    return ids;
}

// What a query gave, or why it failed.
bool Rows(const ApiControl& target, const std::string& sql, QueryResult& rows, std::string* error) {
    QueryOutcome outcome = RunQuery(target, sql, rows);
    if (!outcome.ok) {
        if (error) *error = "the query \"" + sql + "\" failed: " + outcome.messages;
        return false;
    }
    return true;
}

// The request IDs of a form's table.
bool RequestIds(const ApiControl& target, const std::string& table, const std::string& where,
                std::vector<int64_t>& ids, std::string* error) {
    QueryResult rows;
    if (!Rows(target, "SELECT C1 FROM " + table + where, rows, error)) return false;
    ids.clear();
    for (size_t row = 0; row < rows.RowCount(); ++row) {
        int64_t id = 0;
        if (ParseId(ValueText(rows, row, 0), id)) ids.push_back(id);
    }
    return true;
}

// The form's table name when the target holds it as a regular form.
bool RegularFormTable(const ApiControl& target, const std::string& form, std::string& table,
                      bool& exists, std::string* error) {
    QueryResult rows;
    if (!Rows(target,
              "SELECT schemaId, schemaType FROM qzschema WHERE name = " + SqlStringLiteral(form),
              rows, error)) {
        return false;
    }
    exists = rows.RowCount() > 0 && ValueText(rows, 0, 1) == "1" &&
             FormTableName(ValueText(rows, 0, 0), table);
    return true;
}

// Keeps the header lines and those record lines of an exported records text whose IDs are
// listed.
std::string PickRecords(const std::string& exported, const std::set<int64_t>& ids) {
    std::string picked;
    size_t pos = 0;
    while (pos < exported.size()) {
        size_t end = exported.find('\n', pos);
        if (end == std::string::npos) end = exported.size();
        std::string_view line(exported.data() + pos, end - pos);
        if (line.substr(0, kRecordPrefix.size()) == kRecordPrefix) {
            std::string_view values = line.substr(kRecordPrefix.size());
            int64_t id = 0;
            if (ParseId(values.substr(0, values.find('\t')), id) && ids.count(id)) {
                picked.append(line);
                picked += '\n';
            }
        } else {
            picked.append(line);
            picked += '\n';
        }
        pos = end + 1;
    }
    return picked;
}

// The file of a manifest value when the install will open it; a refused or unreadable file is
// skipped by the install, so it changes nothing on the target.
std::optional<FileText> ImportedText(const std::string& folder, const std::string& value) {
    std::optional<std::string> path = SetupFilePath(folder, value, nullptr);
    if (!path) return std::nullopt;
    return ReadSetupFileText(folder, path->substr(folder.size()), nullptr);
}

// The data file of a manifest value opened as the install opens it, closed when dropped; -1 when
// the install would skip it.
class ImportedDataFile {
  public:
    ImportedDataFile(const std::string& folder, const std::string& value) {
        std::optional<std::string> path = SetupFilePath(folder, value, nullptr);
        if (path) descriptor_ = OpenSetupFile(folder, path->substr(folder.size()), nullptr);
    }
    ~ImportedDataFile() {
        if (descriptor_ >= 0) close(descriptor_);
    }
    ImportedDataFile(const ImportedDataFile&) = delete;
    ImportedDataFile& operator=(const ImportedDataFile&) = delete;
    int get() const { return descriptor_; }

  private:
    int descriptor_ = -1;
};

struct FormPlan {
    std::set<int64_t> newIds;
    std::set<int64_t> overwritten;
    std::optional<int64_t> newAbove;
    int64_t newAtMost = 0;
    bool whole = false;
};

// The records text of a form as the target exports it.
// A big form's export takes a while before the install starts: `progress` is told how far it is.
bool ExportRecords(const ApiControl& target, const std::string& form, std::string& text,
                   std::string* error, RecordProgressView* progress) {
    ApiExportItem item{};
    item.itemType = API_ITEM_RECORDS;
    std::snprintf(item.itemName, sizeof item.itemName, "%s", form.c_str());
    ApiExportItemList list{1, &item};
    ApiControl control = target;
    ApiStatusList status{};
    char* exported = nullptr;
    ReportedRecords reported(control, progress, form);
    ApiExportDefinitions(&control, &list, nullptr, 0, nullptr, &exported, &status);
    bool ok = exported != nullptr && !StatusHasFailure(status);
    if (ok) reported.Finish();
    if (ok) text = exported;
    std::string messages = StatusText(status);
    ApiFreeText(exported);
    ApiFreeStatusList(&status, 0);
    if (!ok && error) *error = messages;
    return ok;
}

std::string UtcTime(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

}  // namespace

std::string UtcTimeText() {
    return UtcTime("%Y-%m-%d %H:%M:%S UTC");
}

std::string RunFolderName() {
    // Runs of one process within one second are told apart by their number.
    static std::atomic<unsigned> runs{0};
    unsigned run = ++runs;
    return UtcTime("%Y%m%dT%H%M%SZ") + "-" + std::to_string(getpid()) +
           (run > 1 ? "-" + std::to_string(run) : "");
}

std::optional<std::vector<ReplacedFormLoss>> ReplacedFormLosses(const ApiControl& target,
                                                                const InstallerSettings& settings,
                                                                const SetupContents& contents,
                                                                std::string* error) {
    std::vector<ReplacedFormLoss> losses;
    if (settings.replaceObjects.empty() || settings.replaceObjects == "0") return losses;
    const bool replaceType = settings.conflictingTypes == "2";
    const bool deleteFields = settings.deleteExtraFields != "0";
    std::set<std::string> seen;
    for (const DefinitionFileContents& file : contents.definitionFiles) {
        for (const SetupObject& object : file.objects) {
            if (object.kind != "schema" || !seen.insert(object.name).second) continue;
            QueryResult form;
            if (!Rows(target,
                      "SELECT schemaId, schemaType FROM qzschema WHERE name = " +
                          SqlStringLiteral(object.name),
                      form, error)) {
                return std::nullopt;
            }
            std::string table;
            if (form.RowCount() == 0 || ValueText(form, 0, 1) != "1" ||
                !FormTableName(ValueText(form, 0, 0), table)) {
                continue;  // new, or no records of its own
            }
            ReplacedFormLoss loss;
            loss.form = object.name;
            const int64_t setupType = SchemaType(object.definition);
            if (setupType != 1) {
                if (!replaceType) continue;  // the target keeps its form
                loss.newType = std::to_string(setupType);
            } else if (deleteFields) {
                const std::set<int64_t> kept = DataFieldIds(object.definition);
                QueryResult fields;
                if (!Rows(target,
                          "SELECT fieldId, name, datatype FROM qzfield WHERE schemaId = " +
                              ValueText(form, 0, 0) + " ORDER BY position",
                          fields, error)) {
                    return std::nullopt;
                }
                for (size_t row = 0; row < fields.RowCount(); ++row) {
                    int64_t id = 0, datatype = 0;
                    if (!ParseId(ValueText(fields, row, 0), id) || id == 1 ||
                        !ParseId(ValueText(fields, row, 2), datatype) || !HoldsData(datatype) ||
                        kept.count(id)) {
                        continue;
                    }
                    loss.fields.push_back(ValueText(fields, row, 1) + " (" + std::to_string(id) +
                                          ")");
                }
            }
            if (loss.newType.empty() && loss.fields.empty()) continue;
            QueryResult count;
            if (!Rows(target, "SELECT COUNT(*) FROM " + table, count, error)) return std::nullopt;
            if (!ParseId(ValueText(count, 0, 0), loss.records) || loss.records == 0) continue;
            losses.push_back(std::move(loss));
        }
    }
    return losses;
}

SetupContents ImportedContents(const std::string& folder, const InstallerSettings& settings) {
    SetupContents contents;
    std::vector<const std::string*> definitions;
    std::vector<std::pair<std::string_view, const std::string*>> references;
    if (settings.setupType == qz::kApplicationSetup) {
        definitions.push_back(&settings.application);
    } else if (settings.setupType == qz::kPackingListSetup) {
        for (qz::ManifestKey key : qz::PackingListDefinitionKeys())
            definitions.push_back(&settings.Value(key));
        for (qz::ManifestKey key : qz::PackingListDataKeys())
            references.emplace_back(qz::ManifestKeyInfo(key).word, &settings.Value(key));
        for (const std::string& reference : settings.dataFiles) {
            references.emplace_back(qz::ManifestKeyInfo(qz::ManifestKey::DataFile).word,
                                    &reference);
        }
    }
    for (const std::string* value : definitions) {
        if (value->empty()) continue;
        std::optional<FileText> text = ImportedText(folder, *value);
        DefinitionFileContents file;
        // Text whose blocks do not even close is refused whole by the server.
        if (!text || !ParseDefinitionObjects(text->view(), file.objects, nullptr)) continue;
        file.path = ManifestText(folder, *value);
        contents.definitionFiles.push_back(std::move(file));
    }
    for (const auto& [key, reference] : references) {
        if (reference->empty()) continue;
        qz::DataReference parts;
        if (!qz::SplitDataReference(ManifestText(folder, *reference), parts)) continue;
        // Only opened here: the backup reads a data file (in pieces, it may be larger than the
        // memory) only when its form is on the target already, and a new form's records go with
        // the form.
        ImportedDataFile data(folder, folder + parts.filePath);
        if (data.get() < 0) continue;
        DataFileContents file;
        file.key = std::string(key);
        file.path = parts.filePath;
        file.formName = parts.formName.substr(0, API_MAX_NAME - 2);
        file.duplicateOption = parts.handling;
        contents.dataFiles.push_back(std::move(file));
    }
    return contents;
}

std::optional<std::string> TakeBackup(const ApiControl& target, const InstallerState& state,
                                      const SetupContents& contents, const std::string& runName,
                                      std::string* error, RecordProgressView* progress) {
    std::string why;
    auto fail = [&](const std::string& text) -> std::optional<std::string> {
        if (error) *error = text;
        return std::nullopt;
    };
    Backup backup;
    backup.server = Field(target.server, sizeof target.server);
    backup.port = target.port;
    backup.serverId = state.serverId;
    backup.user = Field(target.user, sizeof target.user);
    backup.setupFolder = state.installerFolder;
    backup.taken = UtcTimeText();
    std::optional<qz::SetupFingerprint> fingerprint =
        qz::FingerprintSetup(state.installerFolder, &why);
    if (!fingerprint) return fail(why);
    backup.setupDigest = fingerprint->digest;

    // Objects: which ones the target holds, and which of them the install replaces.
    const bool replace =
        !state.settings.replaceObjects.empty() && state.settings.replaceObjects != "0";
    const bool replaceType = state.settings.conflictingTypes == "2";
    std::map<std::string, std::map<std::string, int64_t>> existing;  // table -> name -> type
    for (const ObjectKind& kind : kObjectKinds) {
        QueryResult rows;
        std::string sql = std::string("SELECT name") +
                          (kind.itemType == API_ITEM_FORM ? ", schemaType" : "") + " FROM " +
                          kind.table;
        if (!Rows(target, sql, rows, &why)) return fail(why);
        auto& names = existing[kind.table];
        for (size_t row = 0; row < rows.RowCount(); ++row) {
            int64_t type = 0;
            if (kind.itemType == API_ITEM_FORM) ParseId(ValueText(rows, row, 1), type);
            names[ValueText(rows, row, 0)] = type;
        }
    }
    std::set<std::pair<uint32_t, std::string>> seen;
    for (const DefinitionFileContents& file : contents.definitionFiles) {
        for (const SetupObject& object : file.objects) {
            const ObjectKind* kind = KindOfWord(object.kind);
            if (!kind) return fail("the setup holds an object of unknown kind " + object.kind);
            if (!seen.insert({kind->itemType, object.name}).second) continue;
            auto& names = existing[kind->table];
            auto found = names.find(object.name);
            if (found == names.end()) {
                backup.created.push_back({kind->itemType, object.name});
            } else if (replace && (kind->itemType != API_ITEM_FORM || replaceType ||
                                   found->second == SchemaType(object.definition))) {
                backup.replaced.push_back({kind->itemType, object.name});
            }
        }
    }
    auto byKind = [](const BackupObject& a, const BackupObject& b) {
        return KindRank(a.itemType) < KindRank(b.itemType);
    };
    std::stable_sort(backup.replaced.begin(), backup.replaced.end(), byKind);
    std::stable_sort(backup.created.begin(), backup.created.end(), byKind);

    std::string replacedText;
    if (!backup.replaced.empty()) {
        std::vector<ApiExportItem> items(backup.replaced.size());
        for (size_t i = 0; i < items.size(); ++i) {
            items[i].itemType = backup.replaced[i].itemType;
            std::snprintf(items[i].itemName, sizeof items[i].itemName, "%s",
                          backup.replaced[i].name.c_str());
        }
        ApiExportItemList list{static_cast<uint32_t>(items.size()), items.data()};
        ApiControl control = target;
        ApiStatusList status{};
        char* text = nullptr;
        ApiExportDefinitions(&control, &list, nullptr, 0, nullptr, &text, &status);
        bool ok = text != nullptr && !StatusHasFailure(status);
        if (text) replacedText = text;
        std::string messages = StatusText(status);
        ApiFreeText(text);
        ApiFreeStatusList(&status, 0);
        if (!ok) return fail("the objects the setup replaces could not be exported: " + messages);
    }

    // Records: per form of the data files that the target holds already.
    std::map<std::string, FormPlan> plans;
    std::vector<std::string> formOrder;
    for (const DataFileContents& file : contents.dataFiles) {
        std::string table;
        bool exists = false;
        if (!RegularFormTable(target, file.formName, table, exists, &why)) return fail(why);
        if (!exists) continue;  // the install creates the form; deleting it takes its records
        std::vector<int64_t> ids;
        if (!RequestIds(target, table, "", ids, &why)) return fail(why);
        std::unordered_set<int64_t> onTarget(ids.begin(), ids.end());
        const int64_t highest = ids.empty() ? 0 : *std::max_element(ids.begin(), ids.end());
        // The file is read here, in pieces, and checked as the server reads it: one that does not
        // parse is refused whole, so it changes nothing.
        const char option = file.duplicateOption;
        std::set<int64_t> newIds, overwritten;
        auto sort = [&](std::string_view requestId) {
            int64_t id = 0;
            if (!ParseId(requestId, id)) return;
            if (!onTarget.count(id)) {
                newIds.insert(id);
            } else if (option == '4' || option == '5') {
                overwritten.insert(id);
            }
        };
        ImportedDataFile data(state.installerFolder, state.installerFolder + file.path);
        DataFileContents scanned;
        // Every record of option 1 gets a new ID: its file's IDs are not looked at.
        if (data.get() < 0 || !ScanDataRecords(data.get(), scanned, nullptr,
                                               option == '1' ? RequestIdVisitor{} : sort)) {
            continue;
        }
        if (!plans.count(file.formName)) formOrder.push_back(file.formName);
        FormPlan& plan = plans[file.formName];
        if (option == '1' || option == '3') {
            // New IDs follow every ID on the server; nothing above the highest one is older. No
            // more records than the file holds get one.
            plan.newAbove = highest;
            plan.newAtMost += static_cast<int64_t>(scanned.recordCount);
        }
        plan.newIds.merge(newIds);
        plan.overwritten.merge(overwritten);
    }
    // Forms whose replacement takes records or values with it keep every record in the backup.
    std::optional<std::vector<ReplacedFormLoss>> losses =
        ReplacedFormLosses(target, state.settings, contents, &why);
    if (!losses) return fail(why);
    for (const ReplacedFormLoss& loss : *losses) {
        if (!plans.count(loss.form)) formOrder.push_back(loss.form);
        plans[loss.form].whole = true;
    }
    for (const std::string& form : formOrder) {
        FormPlan& plan = plans[form];
        BackupForm saved;
        saved.name = form;
        saved.newAbove = plan.newAbove;
        saved.newAtMost = plan.newAtMost;
        for (int64_t id : plan.newIds) saved.newIds.push_back(FifteenDigits(id));
        if (!plan.overwritten.empty() || plan.whole) {
            std::string text;
            if (!ExportRecords(target, form, text, &why, progress)) {
                return fail("the records of form \"" + form +
                            "\" that the setup overwrites could not be exported: " + why);
            }
            if (plan.whole) {
                saved.whole = std::move(text);
            } else {
                saved.overwritten = PickRecords(text, plan.overwritten);
            }
        }
        if (saved.newIds.empty() && !saved.newAbove && saved.overwritten.empty() &&
            saved.whole.empty()) {
            continue;
        }
        backup.forms.push_back(std::move(saved));
    }

    std::optional<std::string> stateFolder = TargetStateFolder(backup.serverId, &why);
    if (!stateFolder) return fail(why);
    std::string folder = *stateFolder + "backups/" + runName + "/";
    if (!WriteBackupFolder(folder, backup, replacedText, &why)) return fail(why);
    return folder;
}

}  // namespace qz::installer
