// Backups and rollback end to end: a target that already holds changed copies of a setup's objects
// and records is installed over and rolled back, and `qzserver diff` compares it with a copy taken
// before; damaged or foreign backups are refused; rejected records come back as data files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>

#include "Backup.h"
#include "BackupFiles.h"
#include "InstallPipeline.h"
#include "SetupPlan.h"
#include "ServerFixture.h"
#include "StateFolder.h"
#include "TextStream.h"

namespace fs = std::filesystem;
using namespace qz;
using namespace qz::installer;
using namespace qz::testing;

namespace {

const char* const kSource = "backupsource";
// Every server, the source and each target, is created on this one port. The "another port" case
// below uses 4242 so that its login reaches no server.
const int kPort = 3131;
const char* const kUser = "Admin";
// RunRollback always puts this password into the rollback login, whatever the case supplies.
const char* const kPassword = "target-secret";

// The demo's packing list with one data form per duplicate option.
const std::vector<std::pair<std::string, char>> kDataRows = {{"HD:Ticket", '4'},
                                                             {"HD:Company", '5'},
                                                             {"HD:Person", '2'},
                                                             {"HD:Category", '1'},
                                                             {"HD:Work Log", '3'}};

// The static lambda runs once per test program. The first call creates the source server, loads
// the demo and builds the setup; later calls return the same setup folder path. A failed demo load
// throws, so every BackupTest then fails in SetUp.
const std::string& MixedSetup() {
    static const std::string setup = [] {
        CreateServer(kSource, kPort, kUser, kPassword);
        qz::platform::AdminResult loaded = qz::platform::LoadDemoContent(kSource);
        if (!loaded.ok) throw std::runtime_error("demo content: " + loaded.message);
        qz::SetupRequest request;
        request.containerKind = qz::ContainerKind::PackingList;
        // The packing list with the most references, with ties broken by name. at(0) throws if the
        // query returns no row.
        request.containerName = Lines(Sql(kSource, kLargestPackingList)).at(0);
        // Each (form, option) pair of kDataRows becomes one data row of the setup.
        for (const auto& [form, option] : kDataRows) request.dataRows.push_back({form, option});
        request.targetUser = kUser;
        request.replaceObjects = 1;
        request.deleteExtraFields = 0;
        request.conflictingTypes = 2;
        request.disableFilters = 1;
        // BuildSetup logs in to the source and returns the setup folder, ending with "/".
        return BuildSetup(request, kSource, kPort, kUser, kPassword);
    }();
    return setup;
}

// The mixed setup built again to replace forms of another type and to delete the fields the
// target's forms have beyond its own.
const std::string& ReplacingSetup() {
    // Built once, like MixedSetup. Its request differs from MixedSetup's only in
    // deleteExtraFields.
    static const std::string setup = [] {
        // Called first because it creates and fills kSource. Without it, the Sql call below would
        // have no server to query.
        MixedSetup();  // the source server
        qz::SetupRequest request;
        request.containerKind = qz::ContainerKind::PackingList;
        request.containerName = Lines(Sql(kSource, kLargestPackingList)).at(0);
        for (const auto& [form, option] : kDataRows) request.dataRows.push_back({form, option});
        request.targetUser = kUser;
        request.replaceObjects = 1;
        request.deleteExtraFields = 1;
        request.conflictingTypes = 2;
        request.disableFilters = 1;
        return BuildSetup(request, kSource, kPort, kUser, kPassword);
    }();
    return setup;
}

// Imports text on a server as its administrator; records go to `form` when one is named.
void ImportText(const std::string& server, const std::string& text, uint32_t options,
                const char* form = nullptr) {
    // Each call logs in afresh. Any status message left after the import counts as failure, so a
    // warning also stops the calling test.
    ApiControl control{};
    ApiStatusList status{};
    LogIn(control, status, server, kPort, kUser, kPassword);
    ApiExportItem item{};
    item.itemType = API_ITEM_RECORDS;
    if (form) std::snprintf(item.itemName, sizeof item.itemName, "%s", form);
    ApiExportItemList items{1, &item};
    // Without a form, no item list is passed and the whole text is imported as it stands. With
    // one, the records item routes the text's records to that form.
    ApiImportDefinitions(&control, form ? &items : nullptr, text.c_str(), options, &status);
    std::string messages = qz::StatusText(status);
    ApiFreeStatusList(&status, 0);
    if (!messages.empty()) throw std::runtime_error("the import failed: " + messages);
}

// Exports one form's definition (API_ITEM_FORM, not records) as text. An empty export throws, so
// callers can edit the returned text knowing it holds the form.
std::string ExportForm(const std::string& server, const std::string& form) {
    ApiControl control{};
    ApiStatusList status{};
    LogIn(control, status, server, kPort, kUser, kPassword);
    ApiExportItem item{};
    item.itemType = API_ITEM_FORM;
    std::snprintf(item.itemName, sizeof item.itemName, "%s", form.c_str());
    ApiExportItemList items{1, &item};
    char* text = nullptr;
    ApiExportDefinitions(&control, &items, nullptr, 0, nullptr, &text, &status);
    // text may be null. It is copied before ApiFreeText, so the returned string owns its bytes.
    std::string exported = text ? text : "";
    ApiFreeText(text);
    ApiFreeStatusList(&status, 0);
    if (exported.empty()) throw std::runtime_error("no form " + form);
    return exported;
}

// Wraps text in shell single quotes. Each embedded quote becomes '\'' (close, escaped quote,
// reopen), so "it's" becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// `qzserver diff a b`: its exit status and its report.
int ServerDiff(const std::string& a, const std::string& b, std::string* report) {
    const char* bin = std::getenv("QZ_BIN_DIR");
    if (!bin) throw std::runtime_error("QZ_BIN_DIR names no folder of programs");
    fs::path out = TestRoot() / "diff.out";
    // Standard output and error both go to diff.out, which each call overwrites, so the report
    // holds the last diff's messages, errors included.
    std::string command = Quoted((fs::path(bin) / "qzserver").string()) + " diff " + Quoted(a) +
                          " " + Quoted(b) + " >" + Quoted(out.string()) + " 2>&1";
    int status = std::system(command.c_str());
    *report = ReadBytes(out);
    // The tests read 0 as "the servers match" and 1 as "they differ". A run that did not exit
    // normally gives -1, which matches neither.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same file path that CreateServer removes and WriteSql opens. Copying it makes another server
// that qzserver diff can compare.
fs::path ServerFile(const std::string& server) {
    return fs::path(qz::platform::ServerDirectory()) / (server + ".qzdb");
}

class BackupTest : public ::testing::Test {
  protected:
    // Every test gets a new, empty target on the shared port, while the source and setups built
    // before are reused.
    void SetUp() override {
        setup_ = MixedSetup();
        // Set again for every test to the folder TestRoot first chose, so that backups, journals
        // and the seal key of each test land there.
        setenv("XDG_STATE_HOME", (TestRoot() / "state").c_str(), 1);
        // The counter outlives each test, so targets are named restore1, restore2, and so on, and
        // no test meets another's data.
        static int targets = 0;
        target_ = "restore" + std::to_string(++targets);
        CreateServer(target_, kPort, kUser, kPassword);
    }

    // The target holds the demo, changed: an object and records missing, others changed.
    void ChangeTarget() {
        // The demo is loaded, then changed behind the server's back. The install then has objects
        // to recreate and records to replace, and the diff checks below have named differences to
        // look for.
        ASSERT_TRUE(qz::platform::LoadDemoContent(target_).ok);
        // All statements run in one sqlite3_exec call. FormTable turns each form name into its "T"
        // plus form id table, and C1 selects records by request ID column. For example, "BETWEEN
        // 10 AND 12" removes three tickets.
        WriteSql(target_,
                 "DELETE FROM filter WHERE name = 'HD:Ticket-Effort';"
                 "UPDATE filter SET enable = 0, executeOrder = 999 WHERE name = "
                 "'HD:Ticket-Notify';"
                 "UPDATE actlink SET executeOrder = 77 WHERE name = 'HD:Ticket-Guide';"
                 "DELETE FROM charmenu WHERE name = 'HD:Priorities';"
                 "UPDATE " +
                     FormTable(target_, "HD:Ticket") +
                     " SET C8 = 'changed on the target' WHERE C1 <= 5;"
                     "DELETE FROM " +
                     FormTable(target_, "HD:Ticket") +
                     " WHERE C1 BETWEEN 10 AND 12;"
                     "UPDATE " +
                     FormTable(target_, "HD:Company") +
                     " SET C8 = 'target company' WHERE C1 <= 3;"
                     "DELETE FROM " +
                     FormTable(target_, "HD:Person") +
                     " WHERE C1 BETWEEN 1 AND 4;"
                     "DELETE FROM " +
                     FormTable(target_, "HD:Work Log") + " WHERE C1 BETWEEN 1 AND 2;");
    }

    // A copy of the target's database under another server name.
    std::string CopyTarget(const std::string& suffix) {
        // The copy is a byte copy of the database file under a new name, such as "restore1before".
        // It is a snapshot that later changes to the target do not touch.
        std::string copy = target_ + suffix;
        fs::copy_file(ServerFile(target_), ServerFile(copy), fs::copy_options::overwrite_existing);
        return copy;
    }

    // The caller's state is filled in here, so after the call the test can read backupFolder and
    // rejectedFolder from it.
    InstallOutcome Install(InstallerState& state, RecordingInstallerWindow& window) {
        state.installerFolder = setup_;
        if (!ReadInstallerSettings(state)) throw std::runtime_error("no manifest in " + setup_);
        // The login is the target, the port as text, the user and the password, in the order
        // installer::LoginValues takes them.
        return qz::installer::Install(state, {target_, std::to_string(kPort), kUser, kPassword},
                                      window);
    }

    // Only the password is forced. The server and port come from the caller's login, so a case can
    // aim the rollback elsewhere.
    RollbackOutcome RunRollback(const std::string& folder, std::string* report,
                                RollbackLogin login = {}) {
        login.password = kPassword;
        // The report is cleared first, so a second call on the same string holds only that
        // rollback's lines.
        report->clear();
        return Rollback(folder, login, [report](const std::string& line) {
            *report += line;
            *report += '\n';
        });
    }

    std::string setup_;
    std::string target_;
};

TEST_F(BackupTest, rollback_gives_back_the_target_as_it_was_before_the_install) {
    ChangeTarget();
    // The snapshot taken after ChangeTarget and before the install: what the rollback must give
    // back exactly.
    const std::string before = CopyTarget("before");

    InstallerState state;
    RecordingInstallerWindow window;
    Install(state, window);
    ASSERT_FALSE(state.backupFolder.empty()) << window.messageLog;
    EXPECT_NE(window.messageLog.find(state.backupFolder), std::string::npos);
    std::string report;
    // A diff of 1 proves the install changed the target. The substrings then show that the deleted
    // filter and changed records were among the changes.
    ASSERT_EQ(ServerDiff(before, target_, &report), 1) << "the install changed nothing";
    for (const char* changed :
         {"filter \"HD:Ticket-Effort\": only on", "HD:Ticket-Notify",
          "records of form \"HD:Ticket\"", "records of form \"HD:Work Log\""}) {
        EXPECT_NE(report.find(changed), std::string::npos) << changed << "\n" << report;
    }

    // Only its owner reads a backup: it holds the target's data.
    struct stat info {};
    // The backup folder must be 0700, and every folder and file inside it 0700 and 0600.
    ASSERT_EQ(stat(state.backupFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const auto& entry : fs::recursive_directory_iterator(state.backupFolder)) {
        ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, entry.is_directory() ? 0700u : 0600u) << entry.path();
    }

    std::string log;
    // After the rollback, the diff must return 0: every object and record is as in the snapshot.
    EXPECT_EQ(RunRollback(state.backupFolder, &log), RollbackOutcome::Finished) << log;
    EXPECT_EQ(ServerDiff(before, target_, &report), 0) << report << log;
    // Its journal is closed: nothing is left for the next install to recover.
    std::string error;
    // The target's state folder is keyed by the server identity stored in qzidentity. No entry in
    // it may start with "journal-".
    std::optional<std::string> targetState = TargetStateFolder(ServerIdOf(target_), &error);
    ASSERT_TRUE(targetState) << error;
    for (const auto& entry : fs::directory_iterator(*targetState)) {
        EXPECT_NE(entry.path().filename().string().rfind("journal-", 0), 0u) << entry.path();
    }

    // A second rollback would undo whatever happened since.
    EXPECT_EQ(RunRollback(state.backupFolder, &log), RollbackOutcome::Refused);
    EXPECT_NE(log.find("was rolled back already"), std::string::npos) << log;
}

TEST_F(BackupTest, an_install_into_an_empty_target_rolls_back_to_empty) {
    // No ChangeTarget: the target is freshly created, so the snapshot is an empty server. Rolling
    // back must remove everything the install added.
    const std::string before = CopyTarget("before");
    InstallerState state;
    RecordingInstallerWindow window;
    Install(state, window);
    ASSERT_FALSE(state.backupFolder.empty()) << window.messageLog;
    std::string report, log;
    ASSERT_EQ(ServerDiff(before, target_, &report), 1);
    EXPECT_EQ(RunRollback(state.backupFolder, &log), RollbackOutcome::Finished) << log;
    EXPECT_EQ(ServerDiff(before, target_, &report), 0) << report << log;
}

TEST_F(BackupTest, a_backup_of_another_target_or_a_damaged_one_changes_nothing) {
    ChangeTarget();
    InstallerState state;
    RecordingInstallerWindow window;
    Install(state, window);
    ASSERT_FALSE(state.backupFolder.empty()) << window.messageLog;
    // The target as installed. Every refused rollback below must leave the target equal to this
    // copy.
    const std::string installed = CopyTarget("installed");

    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> damage;
        RollbackLogin login;
        const char* message;
    } cases[] = {
        {"another server",
         [](const std::string&) {},
         {"backupsource", std::nullopt, "", ""},
         "cannot be rolled back on server backupsource"},
        // A port the server is not on reaches no server at all.
        {"another port", [](const std::string&) {}, {"", 4242, "", ""}, "Unable to login"},
        {"a changed byte",
         [](const std::string& folder) {
             // Flips the lowest bit of the middle byte, so the file's size stays the same and only
             // its hash can tell.
             std::string text = ReadBytes(folder + "records/1.qzx");
             text[text.size() / 2] ^= 1;
             WriteBytes(folder + "records/1.qzx", text);
         },
         {},
         "records/1.qzx was changed"},
        {"a truncated file",
         [](const std::string& folder) {
             std::string text = ReadBytes(folder + "replaced.def");
             // Cuts the file just before its last "begin", so one whole definition is lost from
             // the end.
             WriteBytes(folder + "replaced.def", text.substr(0, text.rfind("begin")));
         },
         {},
         "replaced.def was changed"},
        {"a missing file",
         [](const std::string& folder) { fs::remove(folder + "QZBackup.ini"); },
         {},
         "QZBackup.ini is missing"},
        {"an added file",
         [](const std::string& folder) { WriteBytes(folder + "records/9.ids", "1\n"); },
         {},
         "records/9.ids was added"},
        {"a changed integrity record",
         [](const std::string& folder) {
             std::string text = ReadBytes(folder + "QZBackup.sha256");
             // Toggles the first character between '0' and '1', which always differs from what was
             // there.
             text[0] = text[0] == '0' ? '1' : '0';
             WriteBytes(folder + "QZBackup.sha256", text);
         },
         {},
         "QZBackup.sha256 was changed"},
        {"no integrity record",
         [](const std::string& folder) { fs::remove(folder + "QZBackup.sha256"); },
         {},
         "QZBackup.sha256 is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh copy at the same path, removed first, so no damage from
        // an earlier case carries over.
        fs::path copy = TestRoot() / "damaged";
        fs::remove_all(copy);
        fs::copy(state.backupFolder, copy, fs::copy_options::recursive);
        std::string folder = copy.string() + "/";
        c.damage(folder);
        std::string log, report;
        EXPECT_EQ(RunRollback(folder, &log, c.login), RollbackOutcome::Refused);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // Each refusal must say "Nothing was changed", and the diff against the installed copy
        // confirms it.
        EXPECT_NE(log.find("Nothing was changed"), std::string::npos) << log;
        EXPECT_EQ(ServerDiff(installed, target_, &report), 0) << report;
    }
}

// A form replaced by one of another type loses its table, and a form stripped of fields loses
// their values: the backup keeps every record of both, the plan says so, and the rollback brings
// them back.
TEST_F(BackupTest, records_and_values_that_replaced_forms_take_along_come_back) {
    // Uses the setup that deletes extra fields and replaces forms of another type, on a target
    // holding the plain demo.
    setup_ = ReplacingSetup();
    ASSERT_TRUE(qz::platform::LoadDemoContent(target_).ok);
    // "HD:Ticket Company" is a join form in the setup and a regular one holding 2 records here.
    std::string regular = ExportForm(target_, "HD:Category");
    // Renames the first occurrence of "HD:Category" (11 characters) in the exported text. The
    // replacing import then turns the target's "HD:Ticket Company" into a regular form with
    // HD:Category's definition.
    regular.replace(regular.find("HD:Category"), 11, "HD:Ticket Company");
    ImportText(target_, regular, API_IMPORT_REPLACE | API_IMPORT_CONFLICT_REPLACE_TYPE);
    // Two records, with request IDs 1 and 2, giving values to fields 1 and 8. They let the test
    // count exactly what must come back.
    ImportText(target_,
               "begin records\n   form           : HD:Ticket Company\n   fields         : "
               "1\\8\\\n   record         : 000000000000001\tfirst\n   record         : "
               "000000000000002\tsecond\nend\n",
               API_IMPORT_DUP_REJECT, "HD:Ticket Company");
    // "HD:Company" has a field here that the setup's form lacks, with a value in every record.
    std::string company = ExportForm(target_, "HD:Company");
    // Inserts a field definition before the last "end" of the exported form, so it lands inside
    // the form's definition.
    company.insert(company.rfind("end"),
                   "   field {\n      id          : 536870990\n      name        : Target "
                   "Note\n      datatype    : 4\n      option      : 2\n   }\n");
    ImportText(target_, company, API_IMPORT_REPLACE);
    // Each value carries its record's request ID, so every record's value is different and a
    // restore that mixed them up would show in the diff.
    WriteSql(target_, "UPDATE " + FormTable(target_, "HD:Company") +
                          " SET C536870990 = 'kept on the target ' || C1");
    // Counted before the install. The plan text must name exactly this many records losing the
    // field's values.
    const int companies = RecordCount(target_, "HD:Company");
    const std::string before = CopyTarget("before");

    InstallerState planned;
    planned.installerFolder = setup_;
    ASSERT_TRUE(ReadInstallerSettings(planned));
    CheckFailure failure;
    // PlanSetup only reads the target. The plan must announce both losses before anything is
    // installed.
    std::optional<SetupPlan> plan =
        PlanSetup(planned, {target_, std::to_string(kPort), kUser, kPassword}, &failure);
    ASSERT_TRUE(plan) << failure.message;
    const std::string planText = PlanText(*plan);
    EXPECT_NE(planText.find("  form \"HD:Ticket Company\": becomes a form of type 2; its 2 "
                            "records are deleted\n"),
              std::string::npos)
        << planText;
    EXPECT_NE(planText.find("  form \"HD:Company\": 1 field deleted with their values in " +
                            std::to_string(companies) + " records: Target Note (536870990)\n"),
              std::string::npos)
        << planText;

    InstallerState state;
    RecordingInstallerWindow window;
    Install(state, window);
    ASSERT_FALSE(state.backupFolder.empty()) << window.messageLog;
    // After the install, qzschema shows the form with type 2, so its old regular table and records
    // are gone from the target.
    EXPECT_EQ(Sql(target_, "SELECT schemaType FROM qzschema WHERE name = 'HD:Ticket Company'"),
              "2\n");
    std::string report, log;
    ASSERT_EQ(ServerDiff(before, target_, &report), 1);

    EXPECT_EQ(RunRollback(state.backupFolder, &log), RollbackOutcome::Finished) << log;
    EXPECT_EQ(ServerDiff(before, target_, &report), 0) << report << log;
    // Beyond the empty diff, the two records imported above are counted back explicitly.
    EXPECT_EQ(RecordCount(target_, "HD:Ticket Company"), 2);
}

// Backups are the installer's own files: one whose record was rewritten to match changed lists
// is refused by its seal, and one that would delete records it does not account for is refused
// before any change.
TEST_F(BackupTest, a_resealed_or_overreaching_backup_is_refused_before_any_change) {
    ChangeTarget();
    InstallerState state;
    RecordingInstallerWindow window;
    Install(state, window);
    ASSERT_FALSE(state.backupFolder.empty()) << window.messageLog;
    const std::string installed = CopyTarget("installed");
    // The backup is read as the installer reads it, to find which ids file belongs to HD:Category.
    std::optional<Backup> backup = ReadBackup(state.backupFolder, nullptr);
    ASSERT_TRUE(backup);
    size_t category = 0;
    while (category < backup->forms.size() && backup->forms[category].name != "HD:Category")
        ++category;
    ASSERT_LT(category, backup->forms.size());
    // Ids files are numbered from 1 by form position. For example, HD:Category at index 3 uses
    // records/4.ids.
    const std::string ids = "records/" + std::to_string(category + 1) + ".ids";
    // The cases rewrite this form's "above" bound, so the backup must have one for HD:Category.
    ASSERT_TRUE(backup->forms[category].newAbove);

    // The record rewritten over a changed file, as one who knows its format would.
    auto reseal = [](const std::string& folder, bool withSeal) {
        std::string record;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            std::string path = entry.path().string().substr(folder.size());
            if (entry.is_directory() || path == kBackupRecordFile) continue;
            std::string bytes = ReadBytes(entry.path());
            record += Sha256Hex(bytes) + " " + std::to_string(bytes.size()) + " " + path + "\n";
        }
        std::vector<std::string> lines = Lines(record);
        // Sorting makes the record independent of the order in which the directory iterator lists
        // files.
        std::sort(lines.begin(), lines.end());
        record.clear();
        for (const std::string& line : lines) record += line + "\n";
        record += "record " + Sha256Hex(record) + "\n";
        if (withSeal) record += "seal " + std::string(64, '0') + "\n";
        fs::remove(folder + kBackupRecordFile);
        WriteBytes(folder + kBackupRecordFile, record);
    };
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> change;
        const char* message;
    } cases[] = {
        {"resealed with another key",
         [&](const std::string& folder) {
             // The lists are changed and the record made consistent, but the zero seal was not
             // made with the user's key.
             WriteBytes(folder + ids, "above 0 at most 1000000\n");
             reseal(folder, true);
         },
         "its seal does not match"},
        {"rewritten in the format before seals",
         [&](const std::string& folder) {
             // Without a seal line the record looks like the older unsealed format, which is
             // refused too.
             WriteBytes(folder + ids, "above 0\n");
             reseal(folder, false);
         },
         "it was taken before backups were sealed"},
        {"sealed, with the user's key, over a bound too low",
         [&](const std::string& folder) {
             // The seal is made with the user's own key over the new record, so it passes. The
             // refusal must then come from the bound itself: "at most 0" cannot account for the 60
             // unlisted records the message names.
             WriteBytes(folder + ids, "above 0 at most 0\n");
             reseal(folder, false);
             std::string record = ReadBytes(folder + kBackupRecordFile);
             std::optional<std::string> key = BackupSealKey(false, nullptr);
             ASSERT_TRUE(key);
             // The seal line is appended after the record text it covers, the text that was
             // hashed.
             WriteBytes(folder + kBackupRecordFile,
                        record + "seal " + BackupSeal(record, *key) + "\n");
         },
         "holds 60 records above request ID 0 that the backup does not list, but the install "
         "added at most 0 with new IDs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path copy = TestRoot() / "resealed";
        fs::remove_all(copy);
        fs::copy(state.backupFolder, copy, fs::copy_options::recursive);
        std::string folder = copy.string() + "/";
        c.change(folder);
        std::string log, report;
        EXPECT_EQ(RunRollback(folder, &log), RollbackOutcome::Refused);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_NE(log.find("Nothing was changed"), std::string::npos) << log;
        EXPECT_EQ(ServerDiff(installed, target_, &report), 0) << report;
    }

    // The key is the user's alone; another user's (or a lost) key seals nothing this one reads.
    std::optional<std::string> stateFolder = InstallerStateFolder();
    ASSERT_TRUE(stateFolder);
    struct stat info {};
    ASSERT_EQ(stat((*stateFolder + "backup-seal.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
}

TEST_F(BackupTest, a_backup_that_cannot_be_written_stops_the_install_before_any_change) {
    const std::string before = CopyTarget("before");
    // A file where the target's backups folder belongs: the backup cannot be written.
    std::string error;
    std::optional<std::string> targetState = TargetStateFolder(ServerIdOf(target_), &error);
    ASSERT_TRUE(targetState) << error;
    // A regular file named "backups" takes the place where the target's backups folder would be
    // made, so writing the backup fails.
    WriteBytes(*targetState + "backups", "a file where the backups would be\n");
    InstallerState state;
    RecordingInstallerWindow window;
    InstallOutcome outcome = Install(state, window);

    EXPECT_EQ(outcome, InstallOutcome::Stopped);
    ASSERT_FALSE(window.messageBoxes.empty());
    EXPECT_NE(window.messageBoxes.back().find("The backup of the target could not be taken, so "
                                              "nothing was installed"),
              std::string::npos)
        << window.messageBoxes.back();
    // The install goes back to the login page, and the diff proves the target was not touched.
    EXPECT_EQ(window.page, InstallerPage::Login);
    std::string report;
    EXPECT_EQ(ServerDiff(before, target_, &report), 0) << report;

    // Without a backup the install goes on.
    InstallerState unsafe;
    // With backups turned off, the same blocked state folder no longer matters, and backupFolder
    // stays empty.
    unsafe.takeBackup = false;
    RecordingInstallerWindow again;
    outcome = Install(unsafe, again);
    EXPECT_EQ(outcome, InstallOutcome::Finished) << again.messageLog;
    EXPECT_EQ(unsafe.backupFolder, "");
}

TEST_F(BackupTest, rejected_records_are_written_back_with_their_reasons) {
    ChangeTarget();
    // Counted after ChangeTarget and before the install. The log and the rejected file must each
    // account for exactly this many records.
    const int persons = RecordCount(target_, "HD:Person");
    InstallerState state;
    RecordingInstallerWindow window;
    Install(state, window);
    ASSERT_FALSE(state.rejectedFolder.empty()) << window.messageLog;
    const std::string file = state.rejectedFolder + "HD_Person.qzx";
    EXPECT_NE(window.messageLog.find(std::to_string(persons) + " records of form \"HD:Person\""),
              std::string::npos)
        << window.messageLog;
    EXPECT_NE(window.messageLog.find(file), std::string::npos) << window.messageLog;
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The rejected file holds target data, so like backups it is readable only by its owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // One reason per rejected record, and the records themselves in the data-file format.
    std::string text;
    ASSERT_TRUE(qz::ReadTextFile(file, text));
    std::vector<std::string> lines = Lines(text);
    // Counts the lines that begin with the prefix. rfind(prefix, 0) only matches at position 0.
    auto starts = [&](const char* prefix) {
        return std::count_if(lines.begin(), lines.end(), [prefix](const std::string& line) {
            return line.rfind(prefix, 0) == 0;
        });
    };
    // Each rejected record has one "# line" reason and one record line in data-file format.
    EXPECT_EQ(starts("# line "), persons);
    EXPECT_EQ(starts("   record         : "), persons);
    EXPECT_NE(text.find("request ID 000000000000005 exists on the server"), std::string::npos);

    // Fixed (here: given new IDs) they import again.
    ApiControl control{};
    ApiStatusList status{};
    LogIn(control, status, target_, kPort, kUser, kPassword);
    ApiExportItem item{};
    item.itemType = API_ITEM_RECORDS;
    std::snprintf(item.itemName, sizeof item.itemName, "HD:Person");
    ApiExportItemList items{1, &item};
    // API_IMPORT_DUP_NEW_ID_ALL gives every record a new request ID, so none collides with the
    // records already there, and the status must come back empty.
    ApiImportDefinitions(&control, &items, text.c_str(), API_IMPORT_DUP_NEW_ID_ALL, &status);
    EXPECT_EQ(status.numItems, 0u) << qz::StatusText(status);
    ApiFreeStatusList(&status, 0);
    // The target now holds the persons records rejected, four more the install stored, and the
    // persons records imported again with new IDs.
    EXPECT_EQ(RecordCount(target_, "HD:Person"), 2 * persons + 4);
}

TEST_F(BackupTest, a_record_the_server_refuses_sends_the_whole_file_back) {
    // Works on a copy, so the shared setup stays as built for the other tests.
    std::string setup = CopySetup(setup_, "refused_record");
    InstallerState read;
    read.installerFolder = setup;
    ASSERT_TRUE(ReadInstallerSettings(read));
    std::string path = setup + "data/HD_Category_3.qzx";
    std::string data = ReadBytes(path);
    size_t record = data.find("   record         : ");
    ASSERT_NE(record, std::string::npos);
    // A request ID of letters: the server refuses the record and stores none of the file.
    data.replace(record + 20, 15, "not-a-request-i");
    WriteBytes(path, data);
    // A changed file is installed only from a setup without an integrity record.
    fs::remove(setup + "QZInstaller.sha256");
    setup_ = setup;

    InstallerState state;
    RecordingInstallerWindow window;
    // One refused record makes the whole file come back, so the install finishes with errors
    // rather than stopping.
    EXPECT_EQ(Install(state, window), InstallOutcome::FinishedWithErrors);
    std::string text;
    ASSERT_TRUE(qz::ReadTextFile(state.rejectedFolder + "HD_Category.qzx", text))
        << window.messageLog;
    std::vector<std::string> lines = Lines(text);
    const long records = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("   record         : ", 0) == 0;
    });
    // The rejected file holds every HD:Category record of the source, not just the bad one,
    // because the server stored none of the file.
    EXPECT_EQ(records, RecordCount(kSource, "HD:Category"));
    EXPECT_NE(text.find("not-a-request-i\" is not 1 to 15 digits"), std::string::npos) << text;
    EXPECT_NE(text.find("The record was not stored"), std::string::npos);
}

}  // namespace
