// Definition and data imports: one whole file, one server call, the server's messages to the log.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>
#include <exception>

#include "Backup.h"
#include "IntegrityRecord.h"
#include "Imports.h"
#include "InstallJournal.h"
#include "MessageLog.h"
#include "SetupPaths.h"
#include "Manifest.h"
#include "Query.h"
#include "SetupFile.h"
#include "RecordProgress.h"
#include "RejectedRecords.h"
#include "StateFolder.h"

namespace qz::installer {

namespace {

struct DefinitionOptionRule {
    std::string InstallerSettings::*key;
    const char* value;  // nullptr: any value not matched by an earlier rule of the same key
    uint32_t word;
};

// Walked in order; the first rule of each key that matches adds its word.
const DefinitionOptionRule kDefinitionOptionRules[] = {
    {&InstallerSettings::replaceObjects, "0", 0},
    {&InstallerSettings::replaceObjects, nullptr, API_IMPORT_REPLACE},
    {&InstallerSettings::conflictingTypes, "0", API_IMPORT_CONFLICT_ERROR},
    {&InstallerSettings::conflictingTypes, "1", API_IMPORT_CONFLICT_NO_ACTION},
    {&InstallerSettings::conflictingTypes, "2", API_IMPORT_CONFLICT_REPLACE_TYPE},
    {&InstallerSettings::deleteExtraFields, "0", API_IMPORT_KEEP_SERVER_FIELDS},
};

const std::array<std::pair<char, uint32_t>, 5> kDataOptionWords = {{
    {'1', API_IMPORT_DUP_NEW_ID_ALL},
    {'2', API_IMPORT_DUP_REJECT},
    {'3', API_IMPORT_DUP_NEW_ID},
    {'4', API_IMPORT_DUP_REPLACE},
    {'5', API_IMPORT_DUP_MERGE},
}};

// The longest form name a data import sends; the name field holds one character more.
constexpr size_t kDataFormNameLength = 254;

void SkipStep(InstallRun& run, std::string_view key, const std::string& why) {
    AppendLogLine(run.window, "Skipped " + std::string(key) + ": " + why + ".");
    run.failed = true;
}

// Reads the file of a manifest value, or logs why the step is skipped.
std::optional<FileText> ReadSetupFile(InstallRun& run, std::string_view key,
                                      const std::string& value) {
    const std::string& folder = run.state.installerFolder;
    std::string refusal;
    std::optional<std::string> path = SetupFilePath(folder, value, &refusal);
    if (!path) {
        SkipStep(run, key, "the path \"" + ManifestText(folder, value) + "\" " + refusal);
        return std::nullopt;
    }
    const std::string relative = path->substr(folder.size());
    // A setup whose record was checked imports only files of that record, as they were checked.
    const qz::RecordedFile* verified = nullptr;
    bool unrecorded = false;
    if (run.state.verifiedFiles) {
        auto entry = run.state.verifiedFiles->find(qz::RecordedPathKey(relative));
        unrecorded = entry == run.state.verifiedFiles->end();
        if (!unrecorded) verified = &entry->second;
    }
    std::string error;
    std::optional<FileText> text =
        ReadSetupFileText(folder, relative, &error, BeneathResolution::Automatic, verified);
    if (text && unrecorded) {
        // It was not there when the folder was checked.
        text.reset();
        error = "is not in the integrity record that was checked; nothing of it was imported";
    }
    if (!text) SkipStep(run, key, "the file \"" + ManifestText(folder, value) + "\" " + error);
    return text;
}

// A data file opened for the server to read in pieces, and what its bytes must be.
struct DataFile {
    int fd = -1;
    const qz::RecordedFile* verified = nullptr;
    std::string relative;
    DataFile() = default;
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;
    ~DataFile() {
        if (fd >= 0) close(fd);
    }
};

// Opens the file of a data reference as ReadSetupFile reads one, or logs why the step is skipped.
bool OpenDataFile(InstallRun& run, std::string_view key, const std::string& value, DataFile& file) {
    const std::string& folder = run.state.installerFolder;
    std::string refusal;
    std::optional<std::string> path = SetupFilePath(folder, value, &refusal);
    if (!path) {
        SkipStep(run, key, "the path \"" + ManifestText(folder, value) + "\" " + refusal);
        return false;
    }
    file.relative = path->substr(folder.size());
    std::string error;
    if (run.state.verifiedFiles) {
        auto entry = run.state.verifiedFiles->find(qz::RecordedPathKey(file.relative));
        if (entry == run.state.verifiedFiles->end()) {
            error = "is not in the integrity record that was checked; nothing of it was imported";
        } else {
            file.verified = &entry->second;
        }
    }
    if (error.empty()) file.fd = OpenSetupFile(folder, file.relative, &error);
    if (file.fd < 0) {
        SkipStep(run, key, "the file \"" + ManifestText(folder, value) + "\" " + error);
        return false;
    }
    return true;
}

// The records of a data file, counted a piece at a time.
std::optional<int64_t> RecordsInDataFile(int fd) {
    std::vector<char> room(size_t{1} << 20);
    size_t kept = 0;
    off_t offset = 0;
    int64_t records = 0;
    for (;;) {
        if (kept == room.size()) room.resize(room.size() * 2);
        const ssize_t got = pread(fd, room.data() + kept, room.size() - kept, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        offset += got;
        const size_t filled = kept + static_cast<size_t>(got);
        const char* data = room.data();
        const void* lastFeed = memrchr(data, '\n', filled);
        const size_t whole =
            lastFeed ? static_cast<size_t>(static_cast<const char*>(lastFeed) - data) + 1 : 0;
        records += RecordsInDataText(std::string_view(data, whole));
        kept = filled - whole;
        std::memmove(room.data(), data + whole, kept);
    }
    return records + RecordsInDataText(std::string_view(room.data(), kept));
}

// Sends the text in one call, then moves the server's messages, if any, into the log.
int Import(InstallRun& run, const ApiExportItemList* items, const FileText& text,
           uint32_t options) {
    TargetConnection& target = run.state.target;
    ApiImportDefinitions(&target.control, items, text.c_str(), options, &target.status);
    if (target.status.numItems == 0) return 1;
    if (StatusListHasFailure(target.status)) run.failed = true;
    RenderStatusList(target.status, run.window);
    return 0;
}

// A step ends with its result, whatever happens inside: an exception (memory running out while
// the log grows, say) is a failed step with its reason in the log, never the end of the run.
template <typename Body>
int ImportCatchingExceptions(InstallRun& run, std::string_view key, Body body) {
    try {
        return body();
    } catch (const std::exception& exception) {
        SkipStep(run, key, std::string("the step stopped: ") + exception.what());
    } catch (...) {
        SkipStep(run, key, "the step stopped on an unknown error");
    }
    return 0;
}

// A data import: as Import, and the records the server did not store go to the run's rejected
// folder, with a log line that says where.
int ImportRecords(InstallRun& run, std::string_view key, const DataFile& file, uint32_t options,
                  const std::string& dataFile, const std::string& form) {
    TargetConnection& target = run.state.target;
    ApiRejectedRecordList rejected{};
    ReportedRecords progress(target.control, &run.window, form);
    ApiImportDataFile(&target.control, form.c_str(), file.fd,
                      file.verified ? file.verified->size : API_SIZE_UNCHECKED,
                      file.verified ? file.verified->sha256.c_str() : nullptr, options, &rejected,
                      &target.status);
    progress.Finish();
    // A file that is not what the integrity check saw, or no text, was refused before anything
    // of it was stored: the step is skipped as when the file is refused on reading.
    for (uint32_t i = 0; i < target.status.numItems; ++i) {
        const ApiStatusEntry& entry = target.status.statusList[i];
        const std::string appended = entry.appendedText ? entry.appendedText : "";
        std::string why;
        if (entry.messageNum == API_MSG_DATA_FILE_CHANGED) {
            why =
                "changed after the setup's files were checked against their integrity record "
                "(it " +
                appended + "); nothing of it was imported";
        } else if (entry.messageNum == API_MSG_DATA_FILE_UNREADABLE) {
            why = appended;
        } else {
            continue;
        }
        ApiFreeRejectedRecordList(&rejected);
        SkipStep(run, key, "the file \"" + dataFile + "\" " + why);
        return 0;
    }
    // A file whose import failed as a whole (the server's database failed) holds no record to
    // fix: the server's messages say why, once.
    std::vector<ApiRejectedRecord> refused = RefusedRecords(rejected);
    const uint32_t count = static_cast<uint32_t>(refused.size());
    const uint32_t notStored = rejected.numItems - count;
    run.stepRecordsNotStored += rejected.numItems;
    std::string saved, error;
    if (count > 0) {
        std::optional<std::string> folder = RejectedFolder(run.state, &error);
        std::string fileName = RejectedFileName(form);
        ApiRejectedRecordList list{count, refused.data()};
        // The lines to write back are read again from the file, as it was verified.
        if (folder && AppendRejectedRecords(*folder, fileName, file.fd, file.verified, list,
                                            dataFile, &error)) {
            saved = *folder + fileName;
        }
    }
    ApiFreeRejectedRecordList(&rejected);
    int result = 1;
    if (target.status.numItems > 0) {
        if (StatusListHasFailure(target.status)) run.failed = true;
        RenderStatusList(target.status, run.window);
        result = 0;
    }
    if (count > 0) {
        run.failed = true;
        std::string what = std::to_string(count) + (count == 1 ? " record" : " records") +
                           " of form \"" + form + "\" from " + dataFile + " not stored";
        AppendLogLine(run.window, saved.empty() ? what + "; they could not be saved: " + error
                                                : what + "; they are in " + saved +
                                                      " with the reason for each.");
    }
    if (notStored > 0) {
        run.failed = true;
        AppendLogLine(run.window, "None of the " + std::to_string(notStored) +
                                      " records of form \"" + form + "\" from " + dataFile +
                                      " was stored: the import failed as a whole (the server's "
                                      "messages above say why).");
    }
    return result;
}

}  // namespace

std::optional<std::string> RejectedFolder(InstallerState& state, std::string* error) {
    if (state.rejectedFolder.empty()) {
        std::optional<std::string> targetFolder = TargetStateFolder(state.serverId, error);
        if (!targetFolder) return std::nullopt;
        std::string parent = *targetFolder + "rejected/";
        if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = "cannot create the folder " + parent + ": " + std::strerror(errno);
            return std::nullopt;
        }
        state.rejectedFolder =
            parent + (state.runName.empty() ? RunFolderName() : state.runName) + "/";
    }
    return state.rejectedFolder;
}

uint32_t DefinitionOptionWord(const InstallerSettings& settings) {
    uint32_t word = 0;
    const std::string InstallerSettings::*decided = nullptr;
    for (const DefinitionOptionRule& rule : kDefinitionOptionRules) {
        if (rule.key == decided) continue;
        if (rule.value == nullptr || settings.*rule.key == rule.value) {
            word += rule.word;
            decided = rule.key;
        }
    }
    return word;
}

uint32_t DataOptionWord(char duplicateOption) {
    for (const auto& [option, word] : kDataOptionWords) {
        if (option == duplicateOption) return word;
    }
    return 0;
}

int ImportDefinitionFile(InstallRun& run, std::string_view key, const std::string& value) {
    return ImportCatchingExceptions(run, key, [&] {
        std::optional<FileText> text = ReadSetupFile(run, key, value);
        if (!text) return 0;
        return Import(run, nullptr, *text, DefinitionOptionWord(run.state.settings));
    });
}

std::optional<int64_t> TargetRecordCount(const TargetConnection& target, const std::string& form) {
    qz::QueryResult id;
    qz::QueryOutcome found = qz::RunQuery(
        target.control, "SELECT schemaId FROM qzschema WHERE name = " + qz::SqlStringLiteral(form),
        id);
    if (!found.ok) return std::nullopt;
    if (id.RowCount() == 0) return 0;
    std::string table;
    if (!qz::FormTableName(qz::ValueText(id, 0, 0), table)) return std::nullopt;
    qz::QueryResult count;
    qz::QueryOutcome counted = qz::RunQuery(target.control, "SELECT COUNT(*) FROM " + table, count);
    if (!counted.ok || count.RowCount() != 1) return std::nullopt;
    std::string digits = qz::ValueText(count, 0, 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(digits);
}

int64_t RecordsInDataText(std::string_view text) {
    return static_cast<int64_t>(qz::CountDataRecords(text));
}

int ImportDataFile(InstallRun& run, std::string_view key, const std::string& reference) {
    return ImportCatchingExceptions(run, key, [&] {
        const std::string& folder = run.state.installerFolder;
        std::string relative = ManifestText(folder, reference);
        // The split runs over the manifest text alone: a "/" of the folder must not be taken for
        // a separator of a reference that lacks its own.
        qz::DataReference parts;
        if (!qz::SplitDataReference(relative, parts)) {
            SkipStep(run, key,
                     "the data reference \"" + relative +
                         "\" is not a data file, \"/\", a duplicate option, \"/\" and a form name");
            return 0;
        }
        DataFile file;
        if (!OpenDataFile(run, key, folder + parts.filePath, file)) return 0;

        ApiExportItem item{};
        item.itemType = API_ITEM_RECORDS;
        size_t length = std::min(parts.formName.size(), kDataFormNameLength);
        std::memcpy(item.itemName, parts.formName.data(), length);
        item.itemName[length] = '\0';
        // Options 1 and 3 add every record of the file again when run twice, and option 2 refuses
        // the records it stored as duplicates: the journal learns the form's count first, so that
        // a run that dies right after the call can be told apart.
        std::optional<int64_t> before;
        std::string form(item.itemName);
        if (run.journal &&
            (parts.handling == '1' || parts.handling == '2' || parts.handling == '3')) {
            before = TargetRecordCount(run.state.target, form);
            std::string error;
            if (!before) {
                SkipStep(
                    run, key,
                    "the records of the form \"" + form + "\" on the target cannot be counted");
                return 0;
            }
            std::optional<int64_t> records = RecordsInDataFile(file.fd);
            if (!records) {
                SkipStep(run, key, "the file \"" + parts.filePath + "\" cannot be read");
                return 0;
            }
            PendingImport pending{run.stepNumber, run.stepDescription, form, *before, *records};
            if (!run.journal->RecordPendingImport(std::move(pending), &error)) {
                SkipStep(run, key, "the install journal cannot be written (" + error + ")");
                return 0;
            }
        }
        int result =
            ImportRecords(run, key, file, DataOptionWord(parts.handling), parts.filePath, form);
        if (run.failed && before) {
            // A failed call runs again next time only when it stored nothing; when that cannot be
            // counted now, the next run counts.
            std::optional<int64_t> after = TargetRecordCount(run.state.target, form);
            if (!after) {
                run.stepUnsettled = true;
            } else if (*after != *before) {
                run.stepChangedTarget = true;
            }
        }
        return result;
    });
}

}  // namespace qz::installer
