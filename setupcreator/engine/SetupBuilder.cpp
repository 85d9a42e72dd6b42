// The packing-list and application builders: search, export, manifest and file copies, each step
// checked, so that only a complete setup folder is ever reported as created.
#include "SetupBuilder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>

#include "ContainerExport.h"
#include "EscapedText.h"
#include "Fields.h"
#include "IntegrityRecord.h"
#include "Manifest.h"
#include "Query.h"
#include "TextStream.h"
#include "WholeFile.h"

namespace qz {

namespace {

// Passed to OpenWindow. The window then gets kModalCaption through MakeModal, which by the
// surroundings' rules changes no caption on a window that is already open.
constexpr const char* kProgressCaption = "Creating Setup Program, please wait...";
constexpr const char* kModalCaption = "Progress";
constexpr const char* kSuccessText = "Setup program created successfully and saved in:\n";
// The largest number of " (n)" names CreateFolders tries for one time-stamped name before it gives
// up.
constexpr int kMostFoldersPerName = 1000;

// What every build copies from the program folder, in this order.
struct CopiedFile {
    const char* source;
    const char* target;
};
// MissingProgramFiles checks these before anything is exported, and CopyProgramFiles copies them
// after the manifest is closed. The installer data file becomes setup.exe in the setup folder.
constexpr CopiedFile kCopiedFiles[] = {
    {"qzcatalog_eng.dll", "qzcatalog_eng.dll"},
    {"qzapi60.dll", "qzapi60.dll"},
    {"qzrpc60.dll", "qzrpc60.dll"},
    {"qzutl60.dll", "qzutl60.dll"},
    {"QZInstaller.dat", "setup.exe"},
};

// Steps 1 to 5 of the export plan: objects found among the packing list's references.
struct ReferenceStep {
    const char* searchText;
    std::int32_t referenceType;
    const char* exportText;
    std::uint32_t itemKind;
    const char* fileName;
    // The manifest key of the line that names the exported file. That line is written only when
    // the step exported something.
    ManifestKey key;
    const char* what;  // for error texts
};
// ExportReferencedKinds runs these in order. OpenProgress shows the first step's search text, so
// the loop shows it only for the later steps.
constexpr ReferenceStep kReferenceSteps[] = {
    {"Searching for Active Links.....", API_REF_ACTIVE_LINK, "Exporting Active Links.....",
     API_ITEM_ACTIVE_LINK, "activelinks.def", ManifestKey::ActiveLinks, "active links"},
    {"Searching for Filters.....", API_REF_FILTER, "Exporting Filters.....", API_ITEM_FILTER,
     "filters.def", ManifestKey::Filters, "filters"},
    {"Searching for Escalations.....", API_REF_ESCALATION, "Exporting Escalations.....",
     API_ITEM_ESCALATION, "escalations.def", ManifestKey::Escalations, "escalations"},
    {"Searching for Containers.....", API_REF_CONTAINER, "Exporting Containers.....",
     API_ITEM_CONTAINER, "containers.def", ManifestKey::Containers, "containers"},
    {"Searching for Menus.....", API_REF_MENU, "Exporting Menus.....", API_ITEM_MENU, "menus.def",
     ManifestKey::Menus, "menus"},
};

// Steps 6 to 10: forms found by a query. A null text leaves the progress window as it was.
struct FormStep {
    const char* searchText;
    const char* condition;  // on the forms table, alias c
    const char* exportText;
    const char* fileName;
    ManifestKey key;
    const char* what;
};
// ExportFormKinds runs these in order. The first step leaves out Group and QZ System Currency
// Codes, so the next two steps give each of those forms a file and key of its own; their null
// texts let them run under the previous step's text.
constexpr FormStep kFormSteps[] = {
    {"Searching for Regular forms.....",
     "c.schemaType = 1 AND c.name <> 'Group' AND c.name <> 'QZ System Currency Codes'",
     "Exporting Regular forms.....", "formsregular.def", ManifestKey::FormsRegular,
     "regular forms"},
    {nullptr, "c.schemaType = 1 AND c.name = 'Group'", nullptr, "formgroup.def",
     ManifestKey::FormsGroup, "the form Group"},
    {nullptr, "c.schemaType = 1 AND c.name = 'QZ System Currency Codes'", nullptr,
     "formcurrency.def", ManifestKey::FormsCurrency, "the form QZ System Currency Codes"},
    {"Searching for Join forms.....", "c.schemaType = 2", "Exporting Join forms.....",
     "formsjoin.def", ManifestKey::FormsJoin, "join forms"},
    {"Searching for other forms.....", "c.schemaType IN (3, 4, 5)", "Exporting other forms.....",
     "formsother.def", ManifestKey::FormsOther, "other forms"},
};

// Data rows of these two forms go under their own keys.
struct DataKey {
    const char* formName;
    ManifestKey key;
};
constexpr DataKey kDataKeys[] = {
    {"Group", ManifestKey::DataFileGroup},
    {"QZ System Currency Codes", ManifestKey::DataFileCurrency},
};

// The comparison is exact and case-sensitive: "group" gets DataFile.
ManifestKey DataKeyFor(const std::string& formName) {
    for (const DataKey& entry : kDataKeys) {
        if (formName == entry.formName) {
            return entry.key;
        }
    }
    return ManifestKey::DataFile;
}

// The packing list's or application's name as the client API's name field holds it.
std::string NameBuffer(const std::string& name) {
    // Keeps at most API_MAX_NAME - 1 characters and leaves the field's last place free. A name of
    // exactly API_MAX_NAME characters loses its last character.
    return name.size() < API_MAX_NAME ? name : name.substr(0, API_MAX_NAME - 1);
}

// A data row whose form name cannot be stored in a data reference: the reader splits the reference
// at its last "/", and a line break would end the manifest line and start another one.
bool FormNameIsUncarried(const std::string& formName) {
    // "Sales/East", or a name holding a CR or LF, is uncarried. The completeness question lists
    // such rows and ExportData skips them.
    return formName.find_first_of("/\r\n") != std::string::npos;
}

// The form name as the question shows it, its line breaks written out.
std::string ShownFormName(const std::string& formName) {
    return EncodeText(formName, Escaping::kShownBreaks);
}

// The typed values that become manifest lines; each must stay on its one line.
struct TypedValue {
    const char* what;
    // A pointer to a member, so one loop in LineBreakRefusal checks all five values.
    std::string SetupRequest::*value;
    bool trimmed;  // written trimmed, so only an inner line break matters
};
constexpr TypedValue kTypedValues[] = {
    {"target server name", &SetupRequest::targetServer, false},
    {"target port", &SetupRequest::targetPort, false},
    {"target user name", &SetupRequest::targetUser, false},
    {"title", &SetupRequest::title, true},
    {"subtitle", &SetupRequest::subtitle, true},
};

// Why the request cannot be written into a manifest, or empty.
std::string LineBreakRefusal(const SetupRequest& request) {
    for (const TypedValue& typed : kTypedValues) {
        const std::string& value = request.*typed.value;
        // The title and subtitle are checked as OpenManifest writes them, trimmed, so a break at
        // their ends is trimmed away and refuses nothing.
        const std::string written = typed.trimmed ? Trimmed(value) : value;
        if (written.find_first_of("\r\n") != std::string::npos) {
            return std::string("The setup program could not be created.\n\nThe ") + typed.what +
                   " holds a line break, which the setup's manifest cannot carry. Remove it and "
                   "try again.";
        }
    }
    return {};
}

// Refuses a request with a line break in a typed value before anything is asked or written.
bool RefusedForLineBreak(const SetupRequest& request, BuildSurroundings& surroundings,
                         BuildReport& report) {
    // The first value that holds a break decides the text; the later values are not checked.
    const std::string refusal = LineBreakRefusal(request);
    if (refusal.empty()) {
        return false;
    }
    report.error = refusal;
    // The busy cursor set by the builder is replaced before the box, since the build ends here.
    surroundings.ShowArrowCursor();
    surroundings.ShowErrorBox(refusal);
    return true;
}

// Refuses a request whose program files or container are missing before anything is asked,
// exported or written.
bool RefusedBeforeExport(const SetupRequest& request, SourceConnection& connection,
                         const std::string& programFolder, BuildSurroundings& surroundings,
                         BuildReport& report) {
    std::string folder = programFolder;
    // The trailing slash lets file names be appended directly. Build's constructor does the same,
    // so both see the same paths.
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    std::string reason;
    const std::vector<std::string> missing = MissingProgramFiles(folder);
    if (!missing.empty()) {
        std::string names;
        for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
        // Lists every missing file in one line, e.g. "qzapi60.dll, QZInstaller.dat".
        reason = "The program folder \"" + folder + "\" lacks " + names +
                 ": every setup carries the installer and the four runtime libraries from there.";
    } else {
        // The server is asked about the container only when every program file exists. A failed
        // query makes MissingContainerText return empty, so it refuses nothing.
        reason = MissingContainerText(connection.control, request);
    }
    if (reason.empty()) return false;
    // No folder has been made yet, so there is nothing to remove.
    report.error =
        "The setup program could not be created.\n\n" + reason + " Nothing was exported.";
    surroundings.ShowArrowCursor();
    surroundings.ShowErrorBox(report.error);
    return true;
}

// Asks about what is missing; true when the build may go on.
bool CompletenessAccepted(const std::string& missing, const std::string& uncarried,
                          BuildSurroundings& surroundings) {
    // With nothing to report, no box is shown and the build goes on.
    if (missing.empty() && uncarried.empty()) {
        return true;
    }
    std::string text;
    if (!missing.empty()) {
        text = "The following item(s) have not been selected:\n\n" + missing;
    }
    if (!uncarried.empty()) {
        if (!text.empty()) {
            text += "\n";
        }
        text +=
            "The data of the following form(s) cannot be carried, because a form name "
            "containing \"/\" or a line break cannot be stored in a setup; it will be left "
            "out:\n\n" +
            uncarried;
    }
    text += "\n Do you want to continue?";
    // Only Yes goes on: No and Cancel both end the build as cancelled.
    return surroundings.AskQuestion(text) == QuestionAnswer::Yes;
}

// The frame both builders share: the setup folder, the manifest, the copies, the final box. The
// first failure is kept; the build then removes its folder and says what went wrong.
class Build {
  public:
    // Connection, surroundings and report are held by reference and must outlive the Build. The
    // program folder is copied and given a trailing slash.
    Build(SourceConnection& connection, const std::string& programFolder,
          BuildSurroundings& surroundings, BuildReport& report)
        : connection_(connection),
          programFolder_(programFolder),
          surroundings_(surroundings),
          report_(report) {
        if (!programFolder_.empty() && programFolder_.back() != '/') {
            programFolder_.push_back('/');
        }
    }

    SourceConnection& connection() { return connection_; }
    BuildSurroundings& surroundings() { return surroundings_; }
    const std::string& setupFolder() const { return setupFolder_; }
    std::string StructPath(const char* fileName) const {
        return setupFolder_ + "struct/" + fileName;
    }
    std::string DataFolder() const { return setupFolder_ + "data/"; }

    // The results of OpenWindow and MakeModal are ignored: by the surroundings' rules a build goes
    // on without the window.
    void OpenProgress(const char* firstText) {
        surroundings_.OpenWindow(kProgressCaption);
        surroundings_.ShowMessage(firstText);
        surroundings_.MakeModal(kModalCaption);
        surroundings_.PumpMessages();
    }

    void Show(const char* text) {
        if (text != nullptr) {
            surroundings_.ShowMessage(text);
        }
    }

    // The folder is named after the time the build began; a name already taken (a build begun in
    // the same second) gets " (2)", " (3)", ... so no build ever writes into another's folder.
    bool CreateFolders(bool withData) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const std::string base = programFolder_ + SetupFolderName(local);
        // mkdir either creates the folder or fails with EEXIST, so a name another build took is
        // skipped. The names tried are base, then base (2), and so on up to base (1000).
        for (int number = 1; number <= kMostFoldersPerName; ++number) {
            const std::string candidate =
                number == 1 ? base : base + " (" + std::to_string(number) + ")";
            if (::mkdir(candidate.c_str(), 0777) == 0) {
                setupFolder_ = candidate + "/";
                break;
            }
            // Any error other than EEXIST ends the search at once. SystemError is evaluated before
            // Fail, so it still reads mkdir's errno.
            if (errno != EEXIST) {
                return Fail("Creating the setup folder",
                            SystemError("Cannot create the folder", candidate));
            }
        }
        // Still empty after the loop means all 1000 names were taken.
        if (setupFolder_.empty()) {
            return Fail("Creating the setup folder",
                        "Too many setup folders named \"" + base + "\" exist already.");
        }
        // Application setups pass false and get no data folder. "data" is made before "struct",
        // and a failure of either leaves the folder to Abandon.
        if (withData && !CreateSubfolder("data")) {
            return false;
        }
        return CreateSubfolder("struct");
    }

    bool OpenManifest(const SetupRequest& request, std::string_view setupType) {
        if (!manifest_.Open(setupFolder_ + kManifestFileName)) {
            return Fail("Writing the manifest", manifest_.Error());
        }
        // The setup type is the first line. Each target line is written only when its value is
        // non-empty.
        WriteLine(ManifestKey::SetupType, setupType);
        const std::pair<ManifestKey, const std::string*> targets[] = {
            {ManifestKey::Server, &request.targetServer},
            {ManifestKey::TcpPort, &request.targetPort},
            {ManifestKey::UserName, &request.targetUser},
        };
        for (const auto& [key, value] : targets) {
            if (!value->empty()) {
                WriteLine(key, *value);
            }
        }
        WriteLine(ManifestKey::DisableFilters, std::to_string(request.disableFilters));
        WriteLine(ManifestKey::ReplaceObjects, std::to_string(request.replaceObjects));
        // The delete-extra-fields and conflicting-types lines go with replaceObjects == 1 only;
        // for any other value they are left out.
        if (request.replaceObjects == 1) {
            WriteLine(ManifestKey::DeleteExtraFields, std::to_string(request.deleteExtraFields));
            WriteLine(ManifestKey::ConflictingTypes, std::to_string(request.conflictingTypes));
        }
        const std::pair<ManifestKey, std::string> banner[] = {
            {ManifestKey::Title, Trimmed(request.title)},
            {ManifestKey::Subtitle, Trimmed(request.subtitle)},
        };
        for (const auto& [key, value] : banner) {
            if (!value.empty()) {
                WriteLine(key, value);
            }
        }
        // The writer keeps the failures of all the lines above, so they surface here in one check.
        return ManifestOk();
    }

    // Writes one manifest line; a failed write is kept and ends the build at the next check.
    void WriteLine(ManifestKey key, std::string_view value) {
        manifest_.Write(ManifestLine(key, value));
    }

    bool ManifestOk() {
        // When there is an error this is always false: Fail records the message and returns false.
        return manifest_.Error().empty() || Fail("Writing the manifest", manifest_.Error());
    }

    bool CloseManifest() {
        // A failed close records the writer's error the same way and returns false.
        return manifest_.Close() || Fail("Writing the manifest", manifest_.Error());
    }

    bool CopyProgramFiles() {
        for (const CopiedFile& file : kCopiedFiles) {
            std::error_code error;
            // The error_code form reports failures without throwing. The first failed copy stops
            // the loop, and Abandon removes the half-filled folder.
            std::filesystem::copy_file(programFolder_ + file.source, setupFolder_ + file.target,
                                       std::filesystem::copy_options::overwrite_existing, error);
            if (error) {
                return Fail("Copying the program files",
                            std::string("Cannot copy \"") + programFolder_ + file.source +
                                "\" to \"" + setupFolder_ + file.target + "\": " + error.message() +
                                ".");
            }
        }
        return true;
    }

    // Written last, so that it lists every file of the finished folder; the summary is read back
    // from what was written, so the box says what the installer will check.
    bool RecordIntegrity() {
        std::string error;
        // Runs after CloseManifest and CopyProgramFiles, so the record covers the manifest and
        // every copied file.
        if (!WriteIntegrityRecord(setupFolder_, &error)) {
            return Fail("Writing the integrity record", error);
        }
        const std::string recordPath = setupFolder_ + kIntegrityRecordFileName;
        const std::optional<std::string> text = ReadWholeFile(recordPath, WholeFileRules{});
        if (!text) {
            return Fail("Reading the integrity record",
                        "Cannot read \"" + recordPath + "\" back after writing it.");
        }
        std::map<std::string, RecordedFile> files;
        if (!ParseIntegrityRecord(*text, files, &error)) {
            return Fail("Reading the integrity record", error);
        }
        report_.files = files.size();
        for (const auto& [path, file] : files) {
            if (!file.count) {
                continue;
            }
            // Counts of files ending in .qzx add to records and those of other files add to
            // objects. A file without a count adds only to the file total.
            const bool data = path.size() > 4 && path.compare(path.size() - 4, 4, ".qzx") == 0;
            (data ? report_.records : report_.objects) += *file.count;
        }
        return true;
    }

    // Signs the integrity record just written, and through it every file of the folder.
    bool Sign(const SecretKey* key) {
        // Without a key, the setup is left unsigned and report_.signer stays empty, so the success
        // box names no signer.
        if (key == nullptr) {
            return true;
        }
        surroundings_.ShowMessage("Signing the setup.....");
        std::string error;
        if (!SignSetupFolder(setupFolder_, *key, &error)) {
            return Fail("Signing the setup", error + ".");
        }
        // Reads, for example, "name (fingerprint)", and is shown under the success text.
        report_.signer = key->Public().name + " (" + KeyFingerprint(key->Public().key) + ")";
        return true;
    }

    bool Check(const ExportOutcome& outcome, const std::string& step) {
        // An outcome that is not ok records its error together with the server's messages.
        return outcome.ok || Fail(step, outcome.error, outcome.messages);
    }

    bool Fail(const std::string& step, const std::string& detail,
              const std::string& messages = {}) {
        // Only the first failure is kept. Later calls still return false, which stops the &&
        // chain, and Abandon shows the first cause.
        if (failure_.empty()) {
            failure_ = step + " failed.\n" + detail;
            if (!messages.empty()) {
                failure_ += "\n\nServer messages:\n" + messages;
            }
        }
        return false;
    }

    int Succeed() {
        // report_.setupFolder is set only here, so it stays empty for any build that failed or was
        // refused.
        report_.setupFolder = setupFolder_;
        surroundings_.ShowArrowCursor();
        std::string text =
            kSuccessText + setupFolder_ + "\n\nIt holds " + IntegritySummaryText(report_) + ".";
        if (!report_.signer.empty()) {
            text += "\nSigned by " + report_.signer + ".";
        }
        surroundings_.ShowMessageBox(text);
        surroundings_.Dismiss();
        return 1;
    }

    // An unfinished folder must never pass for a setup: it is removed whole.
    int Abandon() {
        // The manifest may still be open when the failure came before CloseManifest.
        manifest_.Close();
        std::string text = "The setup program could not be created.\n\n" + failure_;
        if (!setupFolder_.empty()) {
            std::error_code error;
            std::filesystem::remove_all(setupFolder_, error);
            if (error) {
                // When the folder cannot be removed whole, removing at least the manifest leaves
                // the remains without one, and the box warns not to use them.
                std::filesystem::remove(setupFolder_ + kManifestFileName, error);
                text += "\n\nThe unfinished folder \"" + setupFolder_ +
                        "\" could not be removed completely: do not use it.";
            } else {
                text += "\n\nThe unfinished folder \"" + setupFolder_ + "\" has been removed.";
            }
        }
        // report_.error holds the same text as the error box; the function returns 0.
        report_.error = text;
        surroundings_.ShowArrowCursor();
        surroundings_.ShowErrorBox(text);
        surroundings_.Dismiss();
        return 0;
    }

  private:
    bool CreateSubfolder(const char* name) {
        const std::string path = setupFolder_ + name;
        if (::mkdir(path.c_str(), 0777) != 0) {
            return Fail("Creating the setup folder", SystemError("Cannot create the folder", path));
        }
        return true;
    }

    static std::string SystemError(const char* what, const std::string& path) {
        // errno is copied first because building the strings that follow could change it.
        const int code = errno;
        return std::string(what) + " \"" + path + "\": " + std::strerror(code) + ".";
    }

    SourceConnection& connection_;
    std::string programFolder_;
    BuildSurroundings& surroundings_;
    BuildReport& report_;
    std::string setupFolder_;
    TextFileWriter manifest_;
    std::string failure_;
};

// Reads the packing list's references of one type.
class References {
  public:
    ~References() {
        // The list is freed only when the call filled something in; a list still zeroed is never
        // handed to ApiFreeReferenceList.
        if (list_.numItems != 0 || list_.referenceList != nullptr) {
            ApiFreeReferenceList(&list_);
        }
    }
    bool Read(SourceConnection& connection, const std::string& container, std::int32_t type) {
        // Asks for one reference type per call and requests only the reference list; every other
        // output is null.
        ApiReferenceTypeList types{1, &type};
        ApiGetContainer(&connection.control, container.c_str(), &types, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, &list_, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, &connection.status);
        // Failure is read from the connection's shared status list, whose text
        // ExportReferencedKinds then reports.
        return !StatusHasFailure(connection.status);
    }
    const ApiReferenceList& list() const { return list_; }

  private:
    ApiReferenceList list_{};
};

std::string FormQuery(const std::string& packingList, const char* condition) {
    // The packing-list name is quoted by SqlStringLiteral. The condition is appended as it stands;
    // the callers pass only the kFormSteps conditions.
    return "SELECT c.name FROM qzschema c, qzcontainer a, qzreference b WHERE a.name = " +
           SqlStringLiteral(packingList) +
           " AND b.containerId = a.containerId AND b.referenceType = 2"
           " AND c.schemaId = b.referenceObjId AND " +
           condition;
}

bool ExportReferencedKinds(Build& build, const std::string& packingList) {
    bool first = true;
    for (const ReferenceStep& step : kReferenceSteps) {
        if (!first) {
            build.Show(step.searchText);  // the first step's text is up already
        }
        first = false;
        // Lets window messages run between searches while the server calls keep the thread busy.
        build.surroundings().PumpMessages();
        References references;
        if (!references.Read(build.connection(), packingList, step.referenceType)) {
            return build.Fail(std::string("Searching for ") + step.what,
                              "The server could not read the packing list's references.",
                              StatusText(build.connection().status));
        }
        // A kind with no references writes neither a file nor a manifest line.
        if (references.list().numItems == 0) {
            continue;
        }
        build.Show(step.exportText);
        if (!build.Check(ExportReferencedObjects(build.connection(), references.list(),
                                                 build.StructPath(step.fileName), step.itemKind),
                         std::string("Exporting ") + step.what)) {
            return false;
        }
        // Manifest paths are relative to the setup folder and use backslashes.
        build.WriteLine(step.key, std::string("struct\\") + step.fileName);
        if (!build.ManifestOk()) {
            return false;
        }
    }
    return true;
}

bool ExportFormKinds(Build& build, const std::string& packingList) {
    for (const FormStep& step : kFormSteps) {
        if (step.searchText != nullptr) {
            build.Show(step.searchText);
            build.surroundings().PumpMessages();
        }
        QueryResult forms;
        const QueryOutcome query =
            RunQuery(build.connection().control, FormQuery(packingList, step.condition), forms);
        if (!query.ok) {
            return build.Fail(std::string("Searching for ") + step.what,
                              "The server could not list the packing list's forms.",
                              query.messages);
        }
        // A form step with no matching forms writes neither a file nor a manifest line.
        if (forms.RowCount() == 0) {
            continue;
        }
        build.Show(step.exportText);
        if (!build.Check(ExportForms(build.connection(), *forms, build.StructPath(step.fileName)),
                         std::string("Exporting ") + step.what)) {
            return false;
        }
        build.WriteLine(step.key, std::string("struct\\") + step.fileName);
        if (!build.ManifestOk()) {
            return false;
        }
    }
    return true;
}

bool ExportData(Build& build, const SetupRequest& request) {
    // The data folder exists anyway, since CreateFolders(true) made it, but stays empty.
    if (request.dataRows.empty()) {
        return true;
    }
    build.Show("Preparing to export data.....");
    build.surroundings().PumpMessages();
    for (std::size_t row = 0; row < request.dataRows.size(); ++row) {
        const DataRow& data = request.dataRows[row];
        // An empty name is no form; a name with "/" or a line break cannot be carried by a data
        // reference (the completeness question said so). Either way the row keeps its number.
        if (data.formName.empty() || FormNameIsUncarried(data.formName)) {
            continue;
        }
        build.surroundings().ShowMessage("Exporting data from form\n" + data.formName);
        build.surroundings().PumpMessages();
        std::string baseName;
        BuildSurroundings& surroundings = build.surroundings();
        // The lambda holds references to the surroundings and the row. Both live through the
        // ExportFormData call that uses it.
        const RecordProgress progress = [&surroundings, &data](std::uint64_t done,
                                                               std::uint64_t total) {
            surroundings.ShowRecordProgress(data.formName, done, total);
        };
        if (!build.Check(ExportFormData(build.connection(), data.formName, build.DataFolder(), row,
                                        baseName, progress),
                         "Exporting data from form " + data.formName)) {
            return false;
        }
        // Group and QZ System Currency Codes rows get their own keys through DataKeyFor; every
        // other row is written under DataFile. The value joins the file path, the duplicate option
        // and the form name.
        build.WriteLine(DataKeyFor(data.formName), DataReferenceText("data\\" + baseName + ".qzx",
                                                                     data.option, data.formName));
        if (!build.ManifestOk()) {
            return false;
        }
    }
    return true;
}

// The completeness question's lines for target details that were left empty, in its order.
std::string MissingTargetDetails(const SetupRequest& request) {
    std::string missing;
    if (request.targetServer.empty()) missing += "- Server name\n";
    if (request.targetUser.empty()) missing += "- User name\n";
    return missing;
}

}  // namespace

std::string IntegritySummaryText(const BuildReport& report) {
    // Groups digits by thousands and picks the singular only for 1: 1 gives "1 file" and 0 gives
    // "0 files".
    const auto counted = [](std::uint64_t count, const char* one, const char* many) {
        std::string digits = std::to_string(count);
        // For 1000400 the digits are "1000400": at = 7 inserts at 4 to give "1000,400", at = 4
        // inserts at 1 to give "1,000,400", and at = 1 stops.
        for (std::size_t at = digits.size(); at > 3; at -= 3) {
            digits.insert(at - 3, ",");
        }
        return digits + " " + (count == 1 ? one : many);
    };
    return counted(report.files, "file", "files") + ", " +
           counted(report.objects, "object", "objects") + ", " +
           counted(report.records, "record", "records");
}

std::vector<std::string> MissingProgramFiles(const std::string& programFolder) {
    std::vector<std::string> missing;
    for (const CopiedFile& file : kCopiedFiles) {
        std::error_code error;
        // A path that cannot be checked, or that names a folder, counts as missing; the error_code
        // form does not throw.
        if (!std::filesystem::is_regular_file(programFolder + file.source, error))
            missing.push_back(file.source);
    }
    return missing;
}

std::string MissingContainerText(const ApiControl& control, const SetupRequest& request) {
    const bool packingList = request.containerKind == ContainerKind::PackingList;
    const std::string name = NameBuffer(request.containerName);
    QueryResult found;
    const QueryOutcome outcome =
        RunQuery(control,
                 "SELECT name FROM qzcontainer WHERE containerType = " +
                     std::string(packingList ? "3" : "2") + " AND name = " + SqlStringLiteral(name),
                 found);
    // A failed query, or a container that was found, gives an empty text, so neither refuses the
    // build.
    if (!outcome.ok || found.RowCount() > 0) return {};
    // Reads the server name up to its terminator, or the whole field if there is none.
    const std::string server(control.server, strnlen(control.server, sizeof control.server));
    return std::string(packingList ? "The packing list \"" : "The application \"") + name +
           "\" does not exist on the server " + server + ".";
}

int CreatePackingListSetup(const SetupRequest& request, SourceConnection& connection,
                           const std::string& programFolder, BuildSurroundings& surroundings,
                           BuildReport* report, const SecretKey* signWith) {
    BuildReport ownReport;
    // A caller may pass null, and then a local report collects the results. Either way the report
    // is reset, so nothing from an earlier build remains.
    BuildReport& result = report != nullptr ? *report : ownReport;
    result = BuildReport{};
    surroundings.ShowWaitCursor();
    // The line-break check comes before the file and container check, and both come before any
    // question or folder.
    if (RefusedForLineBreak(request, surroundings, result) ||
        RefusedBeforeExport(request, connection, programFolder, surroundings, result)) {
        return 0;
    }

    std::string missing;
    // An empty data list is asked about in the completeness question, not refused.
    if (request.dataRows.empty()) {
        missing += "- Data export options\n";
    }
    missing += MissingTargetDetails(request);
    std::string uncarried;
    for (const DataRow& row : request.dataRows) {
        if (FormNameIsUncarried(row.formName)) {
            uncarried += "- " + ShownFormName(row.formName) + "\n";
        }
    }
    if (!CompletenessAccepted(missing, uncarried, surroundings)) {
        // No folder exists yet, so cancelling needs no clean-up.
        result.cancelled = true;
        surroundings.ShowArrowCursor();
        return 0;
    }

    Build build(connection, programFolder, surroundings, result);
    build.OpenProgress("Searching for Active Links.....");
    const std::string packingList = NameBuffer(request.containerName);
    // The && chain runs the steps in order and stops at the first false. The manifest is closed
    // before the copies, the integrity record follows the copies, and signing comes last, after
    // the record it signs.
    const bool built =
        build.CreateFolders(true) && build.OpenManifest(request, kPackingListSetup) &&
        ExportReferencedKinds(build, packingList) && ExportFormKinds(build, packingList) &&
        [&] {
            // The lambda is called at once, so the packing list's own export is one link of the
            // chain.
            build.Show("Exporting Packing List.....");
            surroundings.PumpMessages();
            if (!build.Check(ExportObject(connection, API_ITEM_CONTAINER, packingList,
                                          build.StructPath("packinglist.def")),
                             "Exporting the packing list")) {
                return false;
            }
            build.WriteLine(ManifestKey::PackingList, "struct\\packinglist.def");
            return build.ManifestOk();
        }() &&
        ExportData(build, request) && build.CloseManifest() && build.CopyProgramFiles() &&
        build.RecordIntegrity() && build.Sign(signWith);
    // Every path past the question ends in exactly one final box: success or error.
    return built ? build.Succeed() : build.Abandon();
}

int CreateApplicationSetup(const SetupRequest& request, SourceConnection& connection,
                           const std::string& programFolder, BuildSurroundings& surroundings,
                           BuildReport* report, const SecretKey* signWith) {
    BuildReport ownReport;
    BuildReport& result = report != nullptr ? *report : ownReport;
    result = BuildReport{};
    surroundings.ShowWaitCursor();
    if (RefusedForLineBreak(request, surroundings, result) ||
        RefusedBeforeExport(request, connection, programFolder, surroundings, result)) {
        return 0;
    }

    // Application setups carry no data rows, so only empty target details are asked about.
    if (!CompletenessAccepted(MissingTargetDetails(request), {}, surroundings)) {
        result.cancelled = true;
        surroundings.ShowArrowCursor();
        return 0;
    }

    Build build(connection, programFolder, surroundings, result);
    build.OpenProgress("Collecting Application Information.....");
    const std::string application = NameBuffer(request.containerName);
    // The same chain without references, forms or data; CreateFolders(false) makes no data folder.
    const bool built =
        build.CreateFolders(false) && build.OpenManifest(request, kApplicationSetup) &&
        [&] {
            build.Show("Exporting Application.....");
            surroundings.PumpMessages();
            if (!build.Check(ExportObject(connection, API_ITEM_APPLICATION, application,
                                          build.StructPath("application.def")),
                             "Exporting the application")) {
                return false;
            }
            build.WriteLine(ManifestKey::Application, "struct\\application.def");
            return build.ManifestOk();
        }() &&
        build.CloseManifest() && build.CopyProgramFiles() && build.RecordIntegrity() &&
        build.Sign(signWith);
    return built ? build.Succeed() : build.Abandon();
}

}  // namespace qz
