// Both builders end to end against a stand-in server with the demo content: golden setup folders,
// the edge cases of the manifest and the export plan, and every way a build can fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ContainerExport.h"
#include "IntegrityRecord.h"
#include "QzServerAdmin.h"
#include "Query.h"
#include "RecordingSurroundings.h"
#include "SetupBuilder.h"
#include "SetupSignature.h"
#include "SetupTrust.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "qzapi.h"

namespace fs = std::filesystem;

namespace {

using qz::QuestionAnswer;
using qz::RecordingSurroundings;
using qz::SetupRequest;

// The source server that SetUpTestSuite creates and fills with demo content, and the account used
// for every login.
constexpr const char* kServer = "alpha";
constexpr int kPort = 2020;
constexpr const char* kUser = "Demo";
constexpr const char* kPassword = "demo-password";
constexpr const char* kPackingList = "HD:Service Desk Setup";
constexpr const char* kApplication = "HD:Service Desk";
// The files each setup copies from the program folder. SetUp creates all of them, and ExpectGolden
// expects QZInstaller.dat to appear in the setup under the name setup.exe.
const char* const kProgramFiles[] = {"qzcatalog_eng.dll", "qzapi60.dll", "qzrpc60.dll",
                                     "qzutl60.dll", "QZInstaller.dat"};

using qz::test::ReadFile;

// The SHA-256 of a file's bytes as coreutils' sha256sum computes it.
std::string Sha256Sum(const fs::path& path) {
    // The file is fed to sha256sum on its standard input, so the output starts with the 64 hex
    // digits and then "  -". Only those 64 bytes are read below.
    std::string command = "sha256sum < '" + path.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char digest[65] = {};
    // When popen succeeds but the command prints nothing, got is 0 and the empty string is
    // returned. That empty string then fails the comparisons that use it.
    size_t got = std::fread(digest, 1, 64, pipe);
    pclose(pipe);
    return std::string(digest, got);
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string BytesSha256Sum(const std::string& bytes) {
    // The process id keeps the name apart from other test processes that share the temporary
    // folder.
    const fs::path file = fs::temp_directory_path() / ("qz_digest_" + std::to_string(getpid()));
    WriteBytes(file, bytes);
    std::string digest = Sha256Sum(file);
    fs::remove(file);
    return digest;
}

// Every file under a folder, by its path relative to it.
std::set<std::string> FilesUnder(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            // Generic form gives forward-slash paths such as "struct/filters.def". This matches
            // the way the tests write expected names on any platform.
            files.insert(fs::relative(entry.path(), folder).generic_string());
        }
    }
    return files;
}

// Splits text whose lines end in CR LF. "a\r\nb\r\n" gives {"a", "b"}, and any text after the last
// CR LF is dropped.
std::vector<std::string> Lines(const std::string& crlfText) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = crlfText.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        lines.push_back(crlfText.substr(start, end - start));
    }
    // If start is short of the size, the last line lacked its CR LF. This is recorded as a test
    // failure, but the complete lines are still returned.
    EXPECT_EQ(start, crlfText.size()) << "every line ends with CR LF";
    return lines;
}

// A keyword line of definition text: indent and keyword padded to 18 characters, ": ", value.
std::string Line(int indent, const std::string& key, const std::string& value) {
    // Example: Line(3, "name", "X") builds "   name" (7 characters), pads it with 11 blanks to 18,
    // then appends ": X\n". Line(6, "id", "1") pads "      id" in the same way.
    std::string line(static_cast<std::size_t>(indent), ' ');
    line += key;
    line.resize(18, ' ');
    return line + ": " + value + "\n";
}
std::string Top(const std::string& key, const std::string& value) {
    return Line(3, key, value);
}
std::string Inner(const std::string& key, const std::string& value) {
    return Line(6, key, value);
}

// One server with the demo content for the whole suite, and a fresh program folder per test.
class BuilderTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite. Creating and filling the server once keeps each test from
    // paying for it; tests that add forms or records leave them on this shared server.
    static void SetUpTestSuite() {
        // Held by a pointer so it lives from the first test to the last. TearDownTestSuite deletes
        // it.
        root_ = new qz::test::TempFolder("qz_creator_engine");
        // The server created below, and the later API calls, look for servers under this folder.
        // form_files_name_this_server_only_where_a_server_stands changes it and sets it back.
        setenv("QZ_SERVER_DIR", (*root_ / "servers").c_str(), 1);
        const auto created = qz::platform::CreateServer(kServer, kPort, kUser, kPassword);
        ASSERT_TRUE(created.ok) << created.message;
        const auto loaded = qz::platform::LoadDemoContent(kServer);
        ASSERT_TRUE(loaded.ok) << loaded.message;
        // The API is initialized once for the suite, and the status list it fills is freed at
        // once.
        ApiControl control{};
        ApiStatusList status{};
        ApiInitialize(&control, &status);
        ApiFreeStatusList(&status, 0);
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }

    // Each test gets a program folder named after itself under the suite folder. This keeps the
    // setup folders of different tests apart.
    void SetUp() override {
        programFolder_ = *root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(programFolder_);
        const char* binary = std::getenv("QZ_BIN_DIR");
        for (const char* file : kProgramFiles) {
            // Real programs are copied from QZ_BIN_DIR when it is set and holds the file.
            // Otherwise a short text file of that name is written, so the copy steps of a build
            // still find every file.
            const fs::path real = binary != nullptr ? fs::path(binary) / file : fs::path();
            if (!real.empty() && fs::exists(real)) {
                fs::copy_file(real, programFolder_ / file);
            } else {
                WriteBytes(programFolder_ / file, std::string("stand-in for ") + file + "\n");
            }
        }
        // Makes the installer executable. ExpectGolden checks that setup.exe keeps the owner's
        // execute bit.
        chmod((programFolder_ / "QZInstaller.dat").c_str(), 0755);
        Login(connection_);
    }

    // Fills the control with the demo account and sets the server's port. The later API calls of
    // the test use this connection.
    static void Login(qz::SourceConnection& connection) {
        connection.control = ApiControl{};
        // snprintf cuts each value to the buffer's size and always ends it with a zero byte.
        std::snprintf(connection.control.user, sizeof connection.control.user, "%s", kUser);
        std::snprintf(connection.control.password, sizeof connection.control.password, "%s",
                      kPassword);
        std::snprintf(connection.control.server, sizeof connection.control.server, "%s", kServer);
        // The assertion just below requires that setting the port returns no status items.
        ApiSetServerPort(&connection.control, kServer, kPort, 0, &connection.status);
        ASSERT_EQ(connection.status.numItems, 0u);
    }

    // Imports definition text as the logged-in user.
    void Import(const std::string& text) {
        ApiStatusList status{};
        // API_IMPORT_REPLACE lets a definition replace one of the same name, for example one left
        // on the shared server by an earlier test.
        ApiImportDefinitions(&connection_.control, nullptr, text.c_str(), API_IMPORT_REPLACE,
                             &status);
        EXPECT_EQ(status.numItems, 0u) << qz::StatusText(status) << text;
        ApiFreeStatusList(&status, 0);
    }

    // Ends with "/" because the builders take the folder as a prefix, and report.setupFolder is
    // compared against Folder() + name + "/".
    std::string Folder() const { return programFolder_.string() + "/"; }

    // The setup folders in the program folder.
    std::vector<fs::path> SetupFolders() const {
        // Only directories count. The program files themselves lie in the same folder, so a fresh
        // folder holds none, and each builder adds one per successful build.
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(programFolder_)) {
            if (entry.is_directory()) {
                folders.push_back(entry.path());
            }
        }
        return folders;
    }

    // As the expected manifest in packing_list_setup_matches_its_golden_folder shows, the blank
    // form name in the third row is skipped. The rows keep their positions as data file indices,
    // which gives HD_Category_4 rather than HD_Category_3.
    static SetupRequest PackingListRequest() {
        SetupRequest request;
        request.containerKind = qz::ContainerKind::PackingList;
        request.containerName = kPackingList;
        request.dataRows = {{"HD:Company", '5'},
                            {"Group", '3'},
                            {"", '5'},
                            {"QZ System Currency Codes", '1'},
                            {"HD:Category", '2'}};
        request.targetServer = "beta";
        request.targetPort = "2021";
        request.targetUser = "Admin";
        request.disableFilters = 1;
        request.replaceObjects = 1;
        request.deleteExtraFields = 0;
        request.conflictingTypes = 2;
        // Trimmed of its blanks and tab, this becomes "TITLE : Service Desk" in the manifest.
        request.title = "  Service Desk\t";
        request.subtitle = "click install to begin";
        return request;
    }

    // The port is left unset and the subtitle is empty, and neither shows up in the expected
    // manifest. The title is only blanks, so no TITLE line is written either.
    static SetupRequest ApplicationRequest() {
        SetupRequest request;
        request.containerKind = qz::ContainerKind::Application;
        request.containerName = kApplication;
        request.dataRows = {{"HD:Company", '5'}};  // ignored by the application builder
        request.targetServer = "beta";
        request.targetUser = "Admin";
        request.disableFilters = 0;
        request.replaceObjects = 0;
        request.deleteExtraFields = 1;
        request.conflictingTypes = 1;
        request.title = "   ";
        request.subtitle = "";
        return request;
    }

    // Compares a setup folder with its golden copy under tests/creator_engine/golden/NAME: the
    // file list, every definition, data and manifest file byte for byte, and the program files
    // against the program folder. QZ_UPDATE_GOLDEN=1 writes the golden copy instead.
    void ExpectGolden(const fs::path& setupFolder, const std::string& name) {
        // QZ_SOURCE_DIR must be set. std::getenv returns null when it is not, and the path built
        // from that null pointer is not usable.
        const fs::path golden =
            fs::path(std::getenv("QZ_SOURCE_DIR")) / "tests/creator_engine/golden" / name;
        // The setup files that are checked are erased from this set as they are handled. Whatever
        // remains is what must match the golden folder one file at a time.
        std::set<std::string> built = FilesUnder(setupFolder);
        const std::map<std::string, std::string> programFiles = {
            {"qzcatalog_eng.dll", "qzcatalog_eng.dll"},
            {"qzapi60.dll", "qzapi60.dll"},
            {"qzrpc60.dll", "qzrpc60.dll"},
            {"qzutl60.dll", "qzutl60.dll"},
            {"setup.exe", "QZInstaller.dat"}};
        // An erase result of 1 proves the file was in the setup exactly once. Its bytes must then
        // equal those of its source in the program folder.
        for (const auto& [target, source] : programFiles) {
            ASSERT_EQ(built.erase(target), 1u) << target;
            EXPECT_EQ(ReadFile(setupFolder / target), ReadFile(programFolder_ / source)) << target;
        }
        EXPECT_NE(fs::status(setupFolder / "setup.exe").permissions() & fs::perms::owner_exec,
                  fs::perms::none);
        // The integrity record: its lines for the program files (which differ between builds of
        // the programs) are checked against the program folder, its digest against the bytes
        // before it; the rest of it is compared with the golden copy like the other files.
        ASSERT_EQ(built.erase("QZInstaller.sha256"), 1u);
        // The record is one line per file, then a line "record <digest>" over all the bytes before
        // it. That digest covers the CR LF that ends the line before it, which is why the range
        // below is digestLine + 2.
        const std::string record = ReadFile(setupFolder / "QZInstaller.sha256");
        const size_t digestLine = record.rfind("\r\nrecord ");
        ASSERT_NE(digestLine, std::string::npos);
        EXPECT_EQ(record.substr(digestLine),
                  "\r\nrecord " + BytesSha256Sum(record.substr(0, digestLine + 2)) + "\r\n");
        std::string recordOfSetupFiles;
        std::set<std::string> recordedProgramFiles;
        for (size_t start = 0; start < digestLine + 2;) {
            // Each line is taken with its CR LF. The path is the text after the last blank, up to
            // the CR LF, so "file <digest> <size> - setup.exe\r\n" yields "setup.exe".
            size_t end = record.find("\r\n", start) + 2;
            std::string line = record.substr(start, end - start);
            start = end;
            const size_t pathAt = line.rfind(' ') + 1;
            const std::string path = line.substr(pathAt, line.size() - 2 - pathAt);
            // Lines for files other than the program files are gathered unchanged, so they can be
            // compared with the golden copy.
            if (programFiles.count(path) == 0) {
                recordOfSetupFiles += line;
                continue;
            }
            recordedProgramFiles.insert(path);
            const fs::path source = programFolder_ / programFiles.at(path);
            // A program file's line must hold the digest and byte size of its source file,
            // followed by " - ", so it agrees with whichever programs were copied.
            EXPECT_EQ(line, "file " + Sha256Sum(source) + " " +
                                std::to_string(fs::file_size(source)) + " - " + path + "\r\n");
        }
        // Every program file must have its own line in the record.
        EXPECT_EQ(recordedProgramFiles.size(), programFiles.size());
        // The record goes back into the set so it is compared like the other files, but only as
        // its setup-file lines.
        built.insert("QZInstaller.sha256");
        // With QZ_UPDATE_GOLDEN set, the golden folder is rebuilt from this build. Nothing is
        // compared, and the test passes.
        if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) {
            fs::remove_all(golden);
            for (const std::string& file : built) {
                // For the record, only the lines of the setup files are stored. The lines of the
                // program files depend on the programs at hand, so they are left out of the golden
                // copy.
                WriteBytes(golden / file, file == "QZInstaller.sha256"
                                              ? recordOfSetupFiles
                                              : ReadFile(setupFolder / file));
            }
            return;
        }
        ASSERT_TRUE(fs::exists(golden)) << golden << " (write it with QZ_UPDATE_GOLDEN=1)";
        // The golden folder must hold exactly the same file names, with no extra or missing files.
        EXPECT_EQ(built, FilesUnder(golden));
        for (const std::string& file : built) {
            EXPECT_EQ(
                file == "QZInstaller.sha256" ? recordOfSetupFiles : ReadFile(setupFolder / file),
                ReadFile(golden / file))
                << file;
        }
    }

    // Shared by all tests in the suite and set in SetUpTestSuite.
    static qz::test::TempFolder* root_;
    fs::path programFolder_;
    qz::SourceConnection connection_;
};

qz::test::TempFolder* BuilderTest::root_ = nullptr;

// Gives the folder name a build would pick for the local time at that second. Tests compare it
// with real folder names.
std::string ExpectedFolderName(std::time_t at) {
    std::tm local{};
    localtime_r(&at, &local);
    return qz::SetupFolderName(local);
}

TEST_F(BuilderTest, packing_list_setup_matches_its_golden_folder) {
    RecordingSurroundings surroundings;
    qz::BuildReport report;
    // The time is taken before and after the build. If the clock turns over a second during the
    // build, either second's name is accepted.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(qz::CreatePackingListSetup(PackingListRequest(), connection_, Folder(), surroundings,
                                         &report),
              1)
        << report.error;
    const std::time_t after = std::time(nullptr);

    // setupFolder ends in "/", so its parent_path is the folder itself and filename is the
    // folder's name.
    const std::string name = fs::path(report.setupFolder).parent_path().filename().string();
    EXPECT_TRUE(name == ExpectedFolderName(before) || name == ExpectedFolderName(after)) << name;
    EXPECT_EQ(report.setupFolder, Folder() + name + "/");
    ExpectGolden(report.setupFolder, "packinglist");

    // Lines gives the manifest without its line ends. Each keyword is padded to 18 characters, as
    // in the definition text.
    const std::vector<std::string> manifest =
        Lines(ReadFile(report.setupFolder + "QZInstaller.ini"));
    const std::vector<std::string> expected = {
        "SETUPTYPE         : PACKINGLIST",
        "SERVER            : beta",
        "TCPPORT           : 2021",
        "USERNAME          : Admin",
        "DISABLEFILTERS    : 1",
        "REPLACEOBJECTS    : 1",
        "DELETEEXTRAFIELDS : 0",
        "CONFLICTINGTYPES  : 2",
        "TITLE             : Service Desk",
        "SUBTITLE          : click install to begin",
        "ACTIVELINKS       : struct\\activelinks.def",
        "FILTERS           : struct\\filters.def",
        "ESCALATIONS       : struct\\escalations.def",
        "CONTAINERS        : struct\\containers.def",
        "MENUS             : struct\\menus.def",
        "FORMSREGULAR      : struct\\formsregular.def",
        "FORMSGROUP        : struct\\formgroup.def",
        "FORMSCURRENCY     : struct\\formcurrency.def",
        "FORMSJOIN         : struct\\formsjoin.def",
        "FORMSOTHER        : struct\\formsother.def",
        "PACKINGLIST       : struct\\packinglist.def",
        "DATAFILE          : data\\HD_Company_0.qzx/5/HD:Company",
        "DATAFILEGROUP     : data\\Group_1.qzx/3/Group",
        "DATAFILECURRENCY  : data\\QZ_System_Currency_Codes_3.qzx/1/QZ System Currency Codes",
        "DATAFILE          : data\\HD_Category_4.qzx/2/HD:Category",
    };
    EXPECT_EQ(manifest, expected);

    // Group and the currency form have files of their own, not a place among the regular forms.
    const std::string regular = ReadFile(report.setupFolder + "struct/formsregular.def");
    EXPECT_EQ(regular.find("name              : Group\r\n"), std::string::npos);
    EXPECT_NE(ReadFile(report.setupFolder + "struct/formgroup.def").find("Group"),
              std::string::npos);

    // The source server's name is out of the form files, and only there.
    EXPECT_EQ(regular.find("\\5\\alpha\\"), std::string::npos);
    // The form files carry "@" where the source server's name stood, in both the "\1\@\" text and
    // the tablefield-server line. The filters keep "\5\alpha\" unchanged.
    EXPECT_NE(regular.find("\\1\\@\\"), std::string::npos);
    EXPECT_NE(
        ReadFile(report.setupFolder + "struct/formsother.def").find("tablefield-server : @\r\n"),
        std::string::npos);
    EXPECT_NE(ReadFile(report.setupFolder + "struct/filters.def").find("\\5\\alpha\\"),
              std::string::npos);

    // The progress window and the final box, as the window will show them.
    const std::vector<std::string> progress = surroundings.TextsOf("ShowMessage");
    const std::vector<std::string> expectedProgress = {
        "Searching for Active Links.....",
        "Exporting Active Links.....",
        "Searching for Filters.....",
        "Exporting Filters.....",
        "Searching for Escalations.....",
        "Exporting Escalations.....",
        "Searching for Containers.....",
        "Exporting Containers.....",
        "Searching for Menus.....",
        "Exporting Menus.....",
        "Searching for Regular forms.....",
        "Exporting Regular forms.....",
        "Searching for Join forms.....",
        "Exporting Join forms.....",
        "Searching for other forms.....",
        "Exporting other forms.....",
        "Exporting Packing List.....",
        "Preparing to export data.....",
        "Exporting data from form\nHD:Company",
        "Exporting data from form\nGroup",
        "Exporting data from form\nQZ System Currency Codes",
        "Exporting data from form\nHD:Category"};
    EXPECT_EQ(progress, expectedProgress);
    // Of the call sequence, only these positions are checked. First the wait cursor, then the
    // progress window, then MakeModal as the fourth call. At the end come the arrow cursor, the
    // success box and Dismiss.
    const auto& calls = surroundings.Calls();
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[0], (qz::SurroundingsCall{"ShowWaitCursor", ""}));
    EXPECT_EQ(calls[1],
              (qz::SurroundingsCall{"OpenWindow", "Creating Setup Program, please wait..."}));
    EXPECT_EQ(calls[3].operation, "MakeModal");
    EXPECT_EQ(calls[calls.size() - 3], (qz::SurroundingsCall{"ShowArrowCursor", ""}));
    // The summary counts what the folder holds, read here from the files themselves.
    std::uint64_t objects = 0, records = 0;
    // Reads every file of the finished setup, including the record. Only .def files add objects
    // and only .qzx files add records.
    const std::set<std::string> files = FilesUnder(report.setupFolder);
    for (const std::string& file : files) {
        const std::string text = ReadFile(report.setupFolder + file);
        if (file.ends_with(".def")) objects += qz::CountDefinitionObjects(text);
        if (file.ends_with(".qzx")) records += qz::CountDataRecords(text);
    }
    // Every file in the setup is counted except QZInstaller.sha256 itself.
    EXPECT_EQ(report.files, files.size() - 1);  // all but the record itself
    EXPECT_EQ(report.objects, objects);
    EXPECT_EQ(report.records, records);
    EXPECT_GT(records, 0u);
    // The success box names the folder and gives the summary that IntegritySummaryText makes from
    // the same report.
    EXPECT_EQ(calls[calls.size() - 2],
              (qz::SurroundingsCall{"ShowMessageBox",
                                    "Setup program created successfully and saved in:\n" +
                                        report.setupFolder + "\n\nIt holds " +
                                        qz::IntegritySummaryText(report) + "."}));
    EXPECT_EQ(calls.back(), (qz::SurroundingsCall{"Dismiss", ""}));
    EXPECT_EQ(surroundings.CountOf("AskQuestion"), 0u);
    EXPECT_EQ(surroundings.CountOf("ShowErrorBox"), 0u);
}

// Each form's records are counted as they are exported: a count that grows to its total, the
// forms in the order of the data rows, each data file holding as many records as its last count.
TEST_F(BuilderTest, record_exports_tell_how_far_each_form_is) {
    // One progress report as the build sent it: the form, and the done and total counts.
    struct Report {
        std::string form;
        uint64_t done, total;
    };
    // Overrides only the record progress. Every other call is still recorded by
    // RecordingSurroundings.
    struct ReportingSurroundings : RecordingSurroundings {
        std::vector<Report> reports;
        void ShowRecordProgress(const std::string& form, std::uint64_t done,
                                std::uint64_t total) override {
            reports.push_back({form, done, total});
        }
    };
    ReportingSurroundings surroundings;
    std::vector<Report>& reports = surroundings.reports;
    qz::BuildReport report;
    ASSERT_EQ(qz::CreatePackingListSetup(PackingListRequest(), connection_, Folder(), surroundings,
                                         &report),
              1)
        << report.error;
    ASSERT_FALSE(reports.empty());
    std::vector<std::string> forms;
    // Consecutive reports for one form make up a run. A run must start at 0, never go down, have a
    // total above zero, and end with done equal to total.
    for (size_t i = 0; i < reports.size(); ++i) {
        const Report& now = reports[i];
        // A form that differs from the previous report begins a new run and is appended to forms.
        if (forms.empty() || forms.back() != now.form) {
            forms.push_back(now.form);
            EXPECT_EQ(now.done, 0u) << now.form;
        } else {
            EXPECT_GE(now.done, reports[i - 1].done) << now.form;
        }
        EXPECT_GT(now.total, 0u) << now.form;
        // The last report of a run is the final one overall, or the one just before a report for
        // another form.
        const bool last = i + 1 == reports.size() || reports[i + 1].form != now.form;
        if (last) {
            EXPECT_EQ(now.done, now.total) << now.form;
        }
    }
    // Every row with a form names one data file; those of forms with records were counted.
    std::vector<std::string> rowsWithRecords;
    // Keeps the data rows whose form sent reports, in row order. Equality with forms shows the
    // runs came in the same order as the rows.
    for (const auto& row : PackingListRequest().dataRows) {
        if (std::find(forms.begin(), forms.end(), row.formName) != forms.end())
            rowsWithRecords.push_back(row.formName);
    }
    EXPECT_EQ(forms, rowsWithRecords);
    // HD:Company has records in the demo content, so it must appear among the forms.
    EXPECT_NE(std::find(forms.begin(), forms.end(), "HD:Company"), forms.end());
}

TEST_F(BuilderTest, application_setup_matches_its_golden_folder) {
    RecordingSurroundings surroundings;
    qz::BuildReport report;
    ASSERT_EQ(qz::CreateApplicationSetup(ApplicationRequest(), connection_, Folder(), surroundings,
                                         &report),
              1)
        << report.error;
    ExpectGolden(report.setupFolder, "application");
    // The application builder writes no data folder at all. A packing list without data rows still
    // gets an empty one.
    EXPECT_FALSE(fs::exists(report.setupFolder + "data"));
    // No option lines without replacing, no TITLE for blanks, APPLICATION last.
    EXPECT_EQ(Lines(ReadFile(report.setupFolder + "QZInstaller.ini")),
              (std::vector<std::string>{"SETUPTYPE         : APPLICATION",
                                        "SERVER            : beta", "USERNAME          : Admin",
                                        "DISABLEFILTERS    : 0", "REPLACEOBJECTS    : 0",
                                        "APPLICATION       : struct\\application.def"}));
    // The application keeps the source server's name.
    EXPECT_NE(ReadFile(report.setupFolder + "struct/application.def").find("HD:Service Desk"),
              std::string::npos);
    // The application build shows only two progress texts. It does not show the search and export
    // steps of each object kind.
    EXPECT_EQ(surroundings.TextsOf("ShowMessage"),
              (std::vector<std::string>{"Collecting Application Information.....",
                                        "Exporting Application....."}));
}

TEST_F(BuilderTest, completeness_question_lists_what_is_missing_and_no_stops_the_build) {
    struct Case {
        const char* name;
        qz::ContainerKind kind;
        bool noData, noServer, noUser;
        QuestionAnswer answer;
        const char* question;
    };
    // The question lists only the fields that are missing. The application build never asks about
    // data options. Both No and Cancel end the build before anything is created.
    const Case cases[] = {
        {"data and server", qz::ContainerKind::PackingList, true, true, false, QuestionAnswer::No,
         "The following item(s) have not been selected:\n\n- Data export options\n- Server "
         "name\n\n Do you want to continue?"},
        {"user only", qz::ContainerKind::PackingList, false, false, true, QuestionAnswer::Cancel,
         "The following item(s) have not been selected:\n\n- User name\n\n Do you want to "
         "continue?"},
        {"application asks no data", qz::ContainerKind::Application, true, true, true,
         QuestionAnswer::No,
         "The following item(s) have not been selected:\n\n- Server name\n- User name\n\n Do "
         "you want to continue?"},
    };
    // Every case starts from a full request and clears just the fields the case names. The
    // question therefore lists those fields and nothing else.
    for (const Case& c : cases) {
        SetupRequest request =
            c.kind == qz::ContainerKind::PackingList ? PackingListRequest() : ApplicationRequest();
        if (c.noData) request.dataRows.clear();
        if (c.noServer) request.targetServer.clear();
        if (c.noUser) request.targetUser.clear();
        // The constructor takes the answers that the surroundings give, in order, to each
        // AskQuestion call.
        RecordingSurroundings surroundings({c.answer});
        qz::BuildReport report;
        const int result =
            c.kind == qz::ContainerKind::PackingList
                ? qz::CreatePackingListSetup(request, connection_, Folder(), surroundings, &report)
                : qz::CreateApplicationSetup(request, connection_, Folder(), surroundings, &report);
        // A declined question gives result 0 with cancelled set. This is unlike a refusal, where
        // cancelled stays false.
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_TRUE(report.cancelled) << c.name;
        EXPECT_EQ(surroundings.TextsOf("AskQuestion"), std::vector<std::string>{c.question})
            << c.name;
        // The question comes before the progress window opens. Once it is declined, the only call
        // left is the return to the arrow cursor.
        EXPECT_EQ(surroundings.CountOf("OpenWindow"), 0u) << c.name;
        EXPECT_EQ(surroundings.Calls().back().operation, "ShowArrowCursor") << c.name;
        EXPECT_TRUE(SetupFolders().empty()) << c.name << ": nothing is created";
    }
}

TEST_F(BuilderTest, packing_list_without_references_or_data_still_makes_a_setup) {
    // Container type 3 is the value used in these tests for a packing list. This one has no
    // references, so only the packing list's own definition can be exported.
    Import("begin container\n" + Top("name", "QZ Test Empty") + Top("container-type", "3") +
           Top("label", "Empty") + Top("description", "Nothing inside") + "end\n");
    SetupRequest request = PackingListRequest();
    request.containerName = "QZ Test Empty";
    // Without data rows the build asks whether to continue. The Yes answered below lets it carry
    // on.
    request.dataRows.clear();
    RecordingSurroundings surroundings({QuestionAnswer::Yes});
    qz::BuildReport report;
    ASSERT_EQ(qz::CreatePackingListSetup(request, connection_, Folder(), surroundings, &report), 1)
        << report.error;
    // The data folder is still created for a packing list, even though nothing is written into it.
    EXPECT_TRUE(fs::is_directory(report.setupFolder + "data"));
    EXPECT_TRUE(fs::is_empty(report.setupFolder + "data"));
    EXPECT_EQ(FilesUnder(report.setupFolder + "struct"), std::set<std::string>{"packinglist.def"});
    const std::vector<std::string> manifest =
        Lines(ReadFile(report.setupFolder + "QZInstaller.ini"));
    EXPECT_EQ(manifest.back(), "PACKINGLIST       : struct\\packinglist.def");
    // Of the struct lines, only PACKINGLIST appears, because kinds with nothing found get no file
    // and no manifest line.
    EXPECT_EQ(std::count_if(manifest.begin(), manifest.end(),
                            [](const std::string& line) {
                                return line.find("struct\\") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(surroundings.TextsOf("ShowMessage").back(), "Exporting Packing List.....");
}

// A packing list with a quote in its name, one filter and one form whose description holds the
// server's name: only the filter and the form kinds are written, and the description keeps it.
TEST_F(BuilderTest, quoted_name_missing_kinds_and_server_names_in_texts) {
    // Imports a form whose description names "alpha" in three ways, plus a packing list that
    // refers to a filter (3\) and to that form (2\). The test below requires those three texts to
    // come through unchanged.
    Import("begin schema\n" + Top("name", "QZ Test alphabet") + Top("schema-type", "1") +
           Top("description", "The alphabet of alpha, alpha-test and \"alpha\"") + "   field {\n" +
           Inner("id", "1") + Inner("name", "Request ID") + Inner("datatype", "4") +
           Inner("option", "1") + "   }\nend\n" + "begin container\n" +
           Top("name", "O'Brien's list") + Top("container-type", "3") + Top("label", "Quoted") +
           Top("description", "A name with a quote") + Top("reference", "3\\HD:Ticket-Audit") +
           Top("reference", "2\\QZ Test alphabet") + "end\n");
    SetupRequest request = PackingListRequest();
    request.containerName = "O'Brien's list";
    // The manifest tail shows this row as QZ_Test_alphabet_0: its blanks become "_" and its index
    // is 0.
    request.dataRows = {{"QZ Test alphabet", '4'}};
    RecordingSurroundings surroundings;
    qz::BuildReport report;
    ASSERT_EQ(qz::CreatePackingListSetup(request, connection_, Folder(), surroundings, &report), 1)
        << report.error;
    EXPECT_EQ(FilesUnder(report.setupFolder + "struct"),
              (std::set<std::string>{"filters.def", "formsregular.def", "packinglist.def"}));
    const std::vector<std::string> manifest =
        Lines(ReadFile(report.setupFolder + "QZInstaller.ini"));
    // The last four manifest lines are the written kinds, in the builder's fixed kind order,
    // followed by the data line.
    const std::vector<std::string> tail(manifest.end() - 4, manifest.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "FILTERS           : struct\\filters.def",
                        "FORMSREGULAR      : struct\\formsregular.def",
                        "PACKINGLIST       : struct\\packinglist.def",
                        "DATAFILE          : data\\QZ_Test_alphabet_0.qzx/4/QZ Test alphabet"}));
    const std::string form = ReadFile(report.setupFolder + "struct/formsregular.def");
    EXPECT_NE(form.find("The alphabet of alpha, alpha-test and \"alpha\""), std::string::npos)
        << form;
    // Searching the active links found none, so its export text never showed.
    const std::vector<std::string> progress = surroundings.TextsOf("ShowMessage");
    // Every kind is searched, but the export text for a kind appears only when the search found
    // something. Filters were found once.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), "Exporting Active Links....."), 0);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), "Exporting Filters....."), 1);
}

// The form files of a setup made on a demo server named S, imported into an empty server, must
// give that server exactly the forms a demo server of its own name has: every name, label and
// count survives the rewriting, and every place that names the server names "this server".
TEST_F(BuilderTest, form_files_name_this_server_only_where_a_server_stands) {
    // The form files listed here are the ones imported into the empty target server.
    const char* const kFormFiles[] = {"formgroup.def", "formcurrency.def", "formsregular.def",
                                      "formsjoin.def", "formsother.def"};
    // Kept so the suite's server folder can be restored at the end. Other tests still need the
    // "alpha" server stored in it.
    const std::string sources = std::getenv("QZ_SERVER_DIR");
    // Fills a control for a named server. No port is set, unlike Login.
    auto login = [](ApiControl& control, const char* server) {
        control = ApiControl{};
        std::snprintf(control.user, sizeof control.user, "%s", kUser);
        std::snprintf(control.password, sizeof control.password, "%s", kPassword);
        std::snprintf(control.server, sizeof control.server, "%s", server);
    };
    // The definitions of the named forms as a server exports them.
    auto exportForms = [&](const char* server, const std::vector<std::string>& forms) {
        // Exports the named forms from one server and returns the definition text. It returns an
        // empty string if the server gives none, and frees the text the API returns.
        ApiControl control;
        login(control, server);
        std::vector<ApiExportItem> items(forms.size());
        for (std::size_t i = 0; i < forms.size(); ++i) {
            items[i].itemType = API_ITEM_FORM;
            std::snprintf(items[i].itemName, sizeof items[i].itemName, "%s", forms[i].c_str());
        }
        // The list points into items, so items must outlive the export call.
        ApiExportItemList list{static_cast<std::uint32_t>(items.size()), items.data()};
        ApiStatusList status{};
        char* text = nullptr;
        ApiExportDefinitions(&control, &list, nullptr, 0, nullptr, &text, &status);
        EXPECT_EQ(status.numItems, 0u) << qz::StatusText(status);
        ApiFreeStatusList(&status, 0);
        std::string exported = text != nullptr ? text : "";
        if (text != nullptr) ApiFreeText(text);
        return exported;
    };
    // Switching QZ_SERVER_DIR picks which folder of servers the API calls reach. This is how the
    // same name "target" means the reference server or a freshly imported one.
    auto useServers = [&](const fs::path& folder) {
        fs::create_directories(folder);
        setenv("QZ_SERVER_DIR", folder.c_str(), 1);
    };

    // The reference is a demo server named "target". A correct import must match its forms
    // exactly.
    useServers(*root_ / "reference");
    ASSERT_TRUE(qz::platform::CreateServer("target", kPort, kUser, kPassword).ok);
    ASSERT_TRUE(qz::platform::LoadDemoContent("target").ok);

    // "HD" and "Ticket" also occur inside form names the packing list refers to, such as
    // HD:Company. A server name rewritten by plain text matching would change those names, and the
    // comparison would catch it.
    for (const char* source : {"HD", "9", "alpha", "Ticket"}) {
        SCOPED_TRACE(source);
        useServers(sources);
        // "alpha" already exists in the suite's server folder, so only the other names are created
        // and filled.
        if (std::string(source) != kServer) {
            ASSERT_TRUE(qz::platform::CreateServer(source, kPort, kUser, kPassword).ok);
            ASSERT_TRUE(qz::platform::LoadDemoContent(source).ok);
        }
        qz::SourceConnection connection;
        login(connection.control, source);
        RecordingSurroundings surroundings;
        qz::BuildReport report;
        ASSERT_EQ(qz::CreatePackingListSetup(PackingListRequest(), connection, Folder(),
                                             surroundings, &report),
                  1)
            << report.error;

        // A separate folder for each source name, so each import lands in an empty "target" of its
        // own.
        useServers(*root_ / (std::string("import-") + source));
        ASSERT_TRUE(qz::platform::CreateServer("target", kPort, kUser, kPassword).ok);
        ApiControl target;
        login(target, "target");
        std::vector<std::string> forms;
        for (const char* file : kFormFiles) {
            const std::string text = ReadFile(report.setupFolder + "struct/" + file);
            ASSERT_FALSE(text.empty()) << file;
            for (const std::string& line : Lines(text)) {
                // A line of the form "   name" padded to 18 characters plus ": " is a top-level
                // name. The text after those 20 characters is the form's name.
                if (line.rfind("   name           : ", 0) == 0) forms.push_back(line.substr(20));
            }
            ApiStatusList status{};
            ApiImportDefinitions(&target, nullptr, text.c_str(), API_IMPORT_REPLACE, &status);
            EXPECT_EQ(status.numItems, 0u) << file << ": " << qz::StatusText(status);
            ApiFreeStatusList(&status, 0);
        }
        // The five files must yield at least five form names to compare. This keeps an empty or
        // unparsed file from passing trivially.
        ASSERT_GE(forms.size(), 5u);
        const std::string imported = exportForms("target", forms);
        useServers(*root_ / "reference");
        // The exports must match byte for byte, so no name, label or count changed between the
        // demo server and the imported copy.
        EXPECT_EQ(imported, exportForms("target", forms));
    }
    // Restores the suite's server folder for the tests that follow.
    useServers(sources);
}

TEST_F(BuilderTest, builds_begun_in_the_same_second_get_their_own_folders) {
    // Folders named after this second and the next few exist already, with a file of their own.
    const std::time_t now = std::time(nullptr);
    // Blocks the names for this second and the next four. The build cannot finish outside that
    // window and get a plain name.
    for (std::time_t at = now; at < now + 5; ++at) {
        WriteBytes(programFolder_ / ExpectedFolderName(at) / "QZInstaller.ini", "earlier build\n");
    }
    RecordingSurroundings surroundings;
    qz::BuildReport report;
    SetupRequest request = ApplicationRequest();
    ASSERT_EQ(qz::CreateApplicationSetup(request, connection_, Folder(), surroundings, &report), 1)
        << report.error;
    const std::string name = fs::path(report.setupFolder).parent_path().filename().string();
    ASSERT_GE(name.size(), 4u);
    // The first free name adds " (2)" to the second's name. The earlier folders must keep their
    // own files.
    EXPECT_EQ(name.substr(name.size() - 4), " (2)") << name;
    for (std::time_t at = now; at < now + 5; ++at) {
        EXPECT_EQ(ReadFile(programFolder_ / ExpectedFolderName(at) / "QZInstaller.ini"),
                  "earlier build\n");
    }
    // And once more: the third build of the second gets " (3)".
    const std::string base = name.substr(0, name.size() - 4);
    // The folder already has this name, so the rename leaves it where it is. The loop below then
    // takes the " (2)" names for the same five seconds.
    fs::rename(programFolder_ / name, programFolder_ / (base + " (2)"));
    RecordingSurroundings again;
    qz::BuildReport second;
    // Pretend the clock stands still by taking every name up to " (2)" for the coming seconds.
    for (std::time_t at = now; at < now + 5; ++at) {
        fs::create_directories(programFolder_ / (ExpectedFolderName(at) + " (2)"));
    }
    // With the plain and " (2)" names both taken for every second the build could start in, only "
    // (3)" is left.
    ASSERT_EQ(qz::CreateApplicationSetup(request, connection_, Folder(), again, &second), 1);
    const std::string secondName = fs::path(second.setupFolder).parent_path().filename().string();
    EXPECT_EQ(secondName.substr(secondName.size() - 4), " (3)") << secondName;
}

TEST_F(BuilderTest,
       form_names_with_a_slash_or_a_line_break_are_named_in_the_question_and_left_out) {
    // Rows 1, 2 and 4 have names with "/", LF or CR and are left out. The kept rows keep their
    // original indices, 0 and 3, in their file names.
    SetupRequest request = PackingListRequest();
    request.dataRows = {{"HD:Category", '5'},
                        {"Tickets/Archive", '3'},
                        {"Z\nSERVER            : evil", '2'},
                        {"HD:Company", '1'},
                        {"Y\rREPLACEOBJECTS    : 0", '4'}};
    // Answering Yes to the question about the dropped forms lets the build go on with the rest.
    RecordingSurroundings surroundings({QuestionAnswer::Yes});
    qz::BuildReport report;
    ASSERT_EQ(qz::CreatePackingListSetup(request, connection_, Folder(), surroundings, &report), 1)
        << report.error;
    // The question writes a line break as "\n" or "\r". This keeps the listed names on one line
    // each, so they cannot look like new manifest keys.
    EXPECT_EQ(surroundings.TextsOf("AskQuestion"),
              std::vector<std::string>{
                  "The data of the following form(s) cannot be carried, because a form name "
                  "containing \"/\" or a line break cannot be stored in a setup; it will be left "
                  "out:\n\n- Tickets/Archive\n- Z\\nSERVER            : evil\n"
                  "- Y\\rREPLACEOBJECTS    : 0\n\n Do you want to continue?"});
    EXPECT_EQ(FilesUnder(report.setupFolder + "data"),
              (std::set<std::string>{"HD_Category_0.qzx", "HD_Company_3.qzx"}));
    const std::string manifest = ReadFile(report.setupFolder + "QZInstaller.ini");
    // None of the dropped rows' text, including the forged keys inside the names, may reach the
    // manifest.
    for (const char* word : {"Tickets", "evil", "REPLACEOBJECTS    : 0"}) {
        EXPECT_EQ(manifest.find(word), std::string::npos) << word;
    }
    EXPECT_NE(manifest.find("DATAFILE          : data\\HD_Company_3.qzx/1/HD:Company\r\n"),
              std::string::npos);

    // Answered No, nothing is built.
    RecordingSurroundings declined({QuestionAnswer::No});
    // Declining adds no folder, so only the one from the first build remains.
    EXPECT_EQ(qz::CreatePackingListSetup(request, connection_, Folder(), declined), 0);
    EXPECT_EQ(SetupFolders().size(), 1u);
}

// A line break in a typed value would end its manifest line and start another (a forged key):
// both builders refuse it before they ask or write anything. Trimmed values may end in one.
TEST_F(BuilderTest, line_breaks_in_typed_values_are_refused_before_anything_is_written) {
    struct Case {
        // A pointer to the SetupRequest field that the case fills with its value.
        std::string SetupRequest::*field;
        std::string value;
        const char* what;  // nullptr: accepted
    };
    const Case cases[] = {
        {&SetupRequest::title, "x\nREPLACEOBJECTS    : 0", "title"},
        {&SetupRequest::subtitle, "a\rb", "subtitle"},
        {&SetupRequest::targetServer, "beta\n", "target server name"},
        {&SetupRequest::targetPort, "2021\r\nUSERNAME          : root", "target port"},
        {&SetupRequest::targetUser, "\nAdmin", "target user name"},
        {&SetupRequest::title, "  Service Desk\r\n", nullptr},
    };
    for (const Case& c : cases) {
        for (const bool application : {false, true}) {
            SCOPED_TRACE(c.value + (application ? " (application)" : " (packing list)"));
            SetupRequest request = application ? ApplicationRequest() : PackingListRequest();
            // Only the named field changes, so any refusal comes from that field alone.
            request.*c.field = c.value;
            RecordingSurroundings surroundings;
            qz::BuildReport report;
            const int result = application
                                   ? qz::CreateApplicationSetup(request, connection_, Folder(),
                                                                surroundings, &report)
                                   : qz::CreatePackingListSetup(request, connection_, Folder(),
                                                                surroundings, &report);
            // The accepted value ends in CR LF, which trimming removes. The build succeeds, and
            // its folder is removed so the program folder holds no setup afterwards.
            if (c.what == nullptr) {
                EXPECT_EQ(result, 1) << report.error;
                EXPECT_EQ(surroundings.CountOf("ShowErrorBox"), 0u);
                fs::remove_all(report.setupFolder);
                continue;
            }
            // A refusal is not a cancellation. The result is 0, cancelled stays false, and the
            // reason is in report.error and the error box.
            EXPECT_EQ(result, 0);
            EXPECT_FALSE(report.cancelled);
            const std::string refusal =
                std::string("The setup program could not be created.\n\nThe ") + c.what +
                " holds a line break, which the setup's manifest cannot carry. Remove it and try "
                "again.";
            EXPECT_EQ(surroundings.TextsOf("ShowErrorBox"), std::vector<std::string>{refusal});
            EXPECT_EQ(report.error, refusal);
            EXPECT_EQ(surroundings.CountOf("AskQuestion"), 0u);
            EXPECT_EQ(surroundings.CountOf("OpenWindow"), 0u);
            EXPECT_TRUE(SetupFolders().empty());
        }
    }
}

// A form name of 255 characters is legal on the server; its data file name is cut to fit and the
// data reference still names the form.
TEST_F(BuilderTest, data_of_a_form_with_a_long_name_is_carried) {
    // "QZ Test " is 8 characters and 247 L make 255, the length the test treats as legal on the
    // server.
    const std::string longName = "QZ Test " + std::string(247, 'L');
    ASSERT_EQ(longName.size(), 255u);
    Import("begin schema\n" + Top("name", longName) + Top("schema-type", "1") + "   field {\n" +
           Inner("id", "1") + Inner("name", "Request ID") + Inner("datatype", "4") +
           Inner("option", "1") + "   }\nend\n");
    SetupRequest request = PackingListRequest();
    request.dataRows = {{"HD:Company", '5'}, {longName, '3'}};
    RecordingSurroundings surroundings;
    qz::BuildReport report;
    ASSERT_EQ(qz::CreatePackingListSetup(request, connection_, Folder(), surroundings, &report), 1)
        << report.error;
    // The name becomes "QZ_Test_" with 241 L, and "_1" for its row. That is 251 characters, and
    // with ".qzx" the file name is 255. Six L are cut so the row index and extension still fit.
    const std::string base = "QZ_Test_" + std::string(241, 'L') + "_1";
    ASSERT_EQ(base.size() + 4, 255u);
    EXPECT_EQ(FilesUnder(report.setupFolder + "data"),
              (std::set<std::string>{"HD_Company_0.qzx", base + ".qzx"}));
    EXPECT_NE(ReadFile(report.setupFolder + "data/" + base + ".qzx").find(longName),
              std::string::npos);
    const std::vector<std::string> manifest =
        Lines(ReadFile(report.setupFolder + "QZInstaller.ini"));
    // The manifest keeps the full 255-character form name after the shortened file name.
    EXPECT_EQ(manifest.back(), "DATAFILE          : data\\" + base + ".qzx/3/" + longName);
}

TEST(BuilderTexts, record_progress_and_summary_group_thousands) {
    struct Case {
        std::uint64_t done, total;
        const char* text;
    };
    // Each number is grouped in threes with commas, for example 1000400 as "1,000,400". Zero and
    // values under 1000 have no comma.
    const Case cases[] = {
        {0, 0, "Exporting records of HD:Work Log: 0 of 0"},
        {999, 1000, "Exporting records of HD:Work Log: 999 of 1,000"},
        {412000, 1000400, "Exporting records of HD:Work Log: 412,000 of 1,000,400"},
        {123456789, 1234567890, "Exporting records of HD:Work Log: 123,456,789 of 1,234,567,890"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qz::RecordProgressText("HD:Work Log", c.done, c.total), c.text);
    // The nouns are singular only for a count of 1, so 0 objects takes the plural.
    qz::BuildReport report;
    report.files = 1;
    report.objects = 0;
    report.records = 1000400;
    EXPECT_EQ(qz::IntegritySummaryText(report), "1 file, 0 objects, 1,000,400 records");
    report.files = 14;
    report.objects = 1;
    report.records = 1;
    EXPECT_EQ(qz::IntegritySummaryText(report), "14 files, 1 object, 1 record");
}

// Surroundings that also keep every record count the build reports.
class CountingSurroundings : public RecordingSurroundings {
  public:
    // One record count the build reported: form, done and total.
    struct Report {
        std::string form;
        std::uint64_t done, total;
    };
    void ShowRecordProgress(const std::string& form, std::uint64_t done,
                            std::uint64_t total) override {
        reports.push_back({form, done, total});
    }
    std::vector<Report> reports;
};

// A Regular form with `count` records, request IDs 1, 2, ...
void MakeFormWithRecords(qz::SourceConnection& connection, const std::string& form, int count) {
    // A Regular form with one required integer field, Request ID (id 1). Below it is a records
    // block that lists that field alone.
    std::string text = "begin schema\n" + Top("name", form) + Top("schema-type", "1") +
                       "   field {\n" + Inner("id", "1") + Inner("name", "Request ID") +
                       Inner("datatype", "4") + Inner("option", "1") + "   }\nend\n" +
                       "begin records\n" + Top("form", form) + Top("fields", "1\\");
    char line[64];
    for (int id = 1; id <= count; ++id) {
        // Each record line is a request id padded with zeros to 15 digits, so id 42 becomes
        // 000000000000042.
        std::snprintf(line, sizeof line, "   record         : %015d\n", id);
        text += line;
    }
    text += "end\n";
    ApiStatusList status{};
    // API_IMPORT_DUP_REPLACE is used here instead of API_IMPORT_REPLACE.
    ApiImportDefinitions(&connection.control, nullptr, text.c_str(), API_IMPORT_DUP_REPLACE,
                         &status);
    EXPECT_EQ(status.numItems, 0u) << qz::StatusText(status);
    ApiFreeStatusList(&status, 0);
}

TEST_F(BuilderTest, a_record_export_reports_its_counts_to_the_surroundings) {
    // The form gets 10,000 records. This is enough for several progress reports before the final
    // count.
    MakeFormWithRecords(connection_, "QZ Test Work Log", 10000);
    SetupRequest request = PackingListRequest();
    request.dataRows = {{"HD:Company", '5'}, {"QZ Test Work Log", '3'}};
    CountingSurroundings surroundings;
    qz::BuildReport report;
    ASSERT_EQ(qz::CreatePackingListSetup(request, connection_, Folder(), surroundings, &report), 1)
        << report.error;
    // Groups the reports by form. Each form's counts must start at 0, never drop, keep the data
    // file's record count as total, and end at that total.
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> byForm;
    for (const auto& seen : surroundings.reports)
        byForm[seen.form].emplace_back(seen.done, seen.total);
    ASSERT_EQ(byForm.size(), 2u);
    for (const auto& [form, seen] : byForm) {
        const std::uint64_t records = qz::CountDataRecords(
            ReadFile(report.setupFolder + "data/" +
                     (form == "HD:Company" ? "HD_Company_0" : "QZ_Test_Work_Log_1") + ".qzx"));
        ASSERT_FALSE(seen.empty()) << form;
        EXPECT_EQ(seen.front().first, 0u) << form;
        EXPECT_EQ(seen.back(), std::make_pair(records, records)) << form;
        for (std::size_t at = 1; at < seen.size(); ++at) {
            EXPECT_GE(seen[at].first, seen[at - 1].first) << form;
            EXPECT_EQ(seen[at].second, records) << form;
        }
    }
    // The four reports for the 10,000-record form are exactly the counts named in the trailing
    // comment, so the reports step by 4,096 records.
    EXPECT_EQ(byForm["QZ Test Work Log"].size(), 4u);  // 0, 4,096, 8,192 and 10,000
    // The report's record total is the sum of each form's final count.
    EXPECT_EQ(report.records,
              byForm["QZ Test Work Log"].back().first + byForm["HD:Company"].back().first);
}

TEST_F(BuilderTest, a_build_with_a_key_signs_the_finished_setup) {
    std::string error;
    // The pair holds the secret key first. Its Public() half is used to check the signature and to
    // judge the signer.
    auto pair = qz::GenerateKeyPair("Release Team", "key passphrase", &error);
    ASSERT_TRUE(pair) << error;
    const qz::SecretKey& key = pair->first;
    for (const bool application : {false, true}) {
        RecordingSurroundings surroundings;
        qz::BuildReport report;
        const int result = application
                               ? qz::CreateApplicationSetup(ApplicationRequest(), connection_,
                                                            Folder(), surroundings, &report, &key)
                               : qz::CreatePackingListSetup(PackingListRequest(), connection_,
                                                            Folder(), surroundings, &report, &key);
        ASSERT_EQ(result, 1) << report.error;
        // The signature check and the installer's verdict both run on the finished folder. Both
        // must accept the signer whose public key is in the trusted list.
        const qz::SignatureCheck check = qz::CheckSetupSignature(report.setupFolder);
        EXPECT_EQ(check.status, qz::SignatureStatus::Valid) << check.problem;
        EXPECT_EQ(check.signer, "Release Team");
        EXPECT_EQ(check.key, key.Public().key);
        // The installer's judgement, as install, plan and verify make it, trusts the signer.
        const qz::installer::SignatureVerdict verdict =
            qz::installer::JudgeSignature(report.setupFolder, {key.Public()});
        EXPECT_EQ(verdict.kind, qz::installer::SignatureVerdict::Kind::Trusted) << verdict.problem;
        EXPECT_EQ(qz::CheckIntegrityRecord(report.setupFolder).status,
                  qz::IntegrityStatus::Verified);
        // The report names the signer with the key's fingerprint in brackets. The success box ends
        // with the same text after the summary.
        const std::string signer = "Release Team (" + qz::KeyFingerprint(key.Public().key) + ")";
        EXPECT_EQ(report.signer, signer);
        const std::vector<std::string> boxes = surroundings.TextsOf("ShowMessageBox");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].ends_with("records.\nSigned by " + signer + ".")) << boxes[0];
    }
    // Without a key nothing is signed.
    RecordingSurroundings surroundings;
    qz::BuildReport report;
    ASSERT_EQ(qz::CreateApplicationSetup(ApplicationRequest(), connection_, Folder(), surroundings,
                                         &report),
              1);
    // Without a key, the same build leaves the setup unsigned and the signer text empty.
    EXPECT_EQ(qz::CheckSetupSignature(report.setupFolder).status, qz::SignatureStatus::Unsigned);
    EXPECT_EQ(report.signer, "");
}

// Each failure: result 0, no success message, an error box naming the step and the reason, and
// no setup folder left behind.
void ExpectFailedBuild(const RecordingSurroundings& surroundings, const qz::BuildReport& report,
                       const std::vector<std::string>& fragments) {
    // Shared checks for builds that fail after the progress window opened. There is exactly one
    // error box, its text equals report.error and starts with the fixed opening, every fragment is
    // in it, and no folder remains.
    EXPECT_EQ(surroundings.CountOf("ShowMessageBox"), 0u);
    const std::vector<std::string> errors = surroundings.TextsOf("ShowErrorBox");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], report.error);
    EXPECT_EQ(errors[0].rfind("The setup program could not be created.\n\n", 0), 0u) << errors[0];
    for (const std::string& fragment : fragments) {
        EXPECT_NE(errors[0].find(fragment), std::string::npos) << fragment << " in " << errors[0];
    }
    EXPECT_TRUE(report.setupFolder.empty());
    // Even a failed build ends with Dismiss and returns to the arrow cursor once.
    EXPECT_EQ(surroundings.Calls().back().operation, "Dismiss");
    EXPECT_EQ(surroundings.CountOf("ShowArrowCursor"), 1u);
}

// A request the builders refuse before they export anything: one error box, no progress window,
// no folder.
void ExpectRefusedBuild(const RecordingSurroundings& surroundings, const qz::BuildReport& report,
                        const std::vector<std::string>& fragments) {
    // Refused builds stop before the progress window and before any question. They must not show a
    // window, a question or a success box.
    EXPECT_EQ(surroundings.CountOf("OpenWindow"), 0u);
    EXPECT_EQ(surroundings.CountOf("ShowMessageBox"), 0u);
    EXPECT_EQ(surroundings.CountOf("AskQuestion"), 0u);
    const std::vector<std::string> errors = surroundings.TextsOf("ShowErrorBox");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], report.error);
    EXPECT_EQ(errors[0].rfind("The setup program could not be created.\n\n", 0), 0u) << errors[0];
    for (const std::string& fragment : fragments) {
        EXPECT_NE(errors[0].find(fragment), std::string::npos) << fragment << " in " << errors[0];
    }
    EXPECT_TRUE(report.setupFolder.empty());
}

TEST_F(BuilderTest, a_failed_copy_is_reported_and_leaves_no_setup) {
    const fs::path library = programFolder_ / "qzrpc60.dll";
    const std::string bytes = ReadFile(library);
    for (const bool application : {false, true}) {
        // Writes the library back at the start of each run, since the previous run deleted it.
        WriteBytes(library, bytes);
        RecordingSurroundings surroundings;
        // Present when the build begins, gone by the time it is copied.
        surroundings.onCall = [&](const qz::SurroundingsCall& call) {
            // The first progress text starting with "Exporting" comes after the program files were
            // checked. Deleting the library then leaves the build to fail at the copy step.
            if (call.text.rfind("Exporting", 0) == 0) fs::remove(library);
        };
        qz::BuildReport report;
        const int result = application
                               ? qz::CreateApplicationSetup(ApplicationRequest(), connection_,
                                                            Folder(), surroundings, &report)
                               : qz::CreatePackingListSetup(PackingListRequest(), connection_,
                                                            Folder(), surroundings, &report);
        EXPECT_EQ(result, 0);
        // The message names the step, the file and the system's reason. It also says the
        // half-built setup folder was removed.
        ExpectFailedBuild(surroundings, report,
                          {"Copying the program files failed.", "qzrpc60.dll",
                           "No such file or directory", "has been removed"});
        EXPECT_TRUE(SetupFolders().empty());
    }
}

TEST_F(BuilderTest, a_failed_export_is_reported_with_the_server_messages) {
    SetupRequest request = PackingListRequest();
    // The second row names a form the server lacks. The data export fails after the definitions
    // were written, and the server's error messages are quoted.
    request.dataRows = {{"HD:Company", '5'}, {"QZ Test No Such Form", '5'}};
    RecordingSurroundings surroundings;
    qz::BuildReport report;
    EXPECT_EQ(qz::CreatePackingListSetup(request, connection_, Folder(), surroundings, &report), 0);
    ExpectFailedBuild(surroundings, report,
                      {"Exporting data from form QZ Test No Such Form failed.",
                       "Server messages:", "ERROR", "QZ Test No Such Form"});
    EXPECT_TRUE(SetupFolders().empty());

    // A packing list the server does not have is refused before anything is exported.
    request = PackingListRequest();
    // A packing list that does not exist is refused before the progress window, with the server's
    // name in the message.
    request.containerName = "QZ Test No Such List";
    RecordingSurroundings missing;
    qz::BuildReport missingReport;
    EXPECT_EQ(qz::CreatePackingListSetup(request, connection_, Folder(), missing, &missingReport),
              0);
    ExpectRefusedBuild(missing, missingReport,
                       {"The packing list \"QZ Test No Such List\" does not exist on the server " +
                        std::string(connection_.control.server) + ". Nothing was exported."});

    // So is an application that does not exist, and a packing list asked for as one.
    for (const std::string& name :
         {std::string("QZ Test No Such Application"), PackingListRequest().containerName}) {
        // The application builder refuses both a name the server lacks and the name of a packing
        // list.
        SetupRequest application = ApplicationRequest();
        application.containerName = name;
        RecordingSurroundings noApplication;
        qz::BuildReport applicationReport;
        EXPECT_EQ(qz::CreateApplicationSetup(application, connection_, Folder(), noApplication,
                                             &applicationReport),
                  0);
        ExpectRefusedBuild(noApplication, applicationReport,
                           {"The application \"" + name + "\" does not exist on the server "});
    }
    EXPECT_TRUE(SetupFolders().empty());
}

TEST_F(BuilderTest, a_failed_file_write_is_reported) {
    RecordingSurroundings surroundings;
    // While the filters are being exported, something takes the file's place.
    surroundings.onCall = [&](const qz::SurroundingsCall& call) {
        // When the filter export begins, a directory is put at the path of filters.def. Writing
        // that file fails with the system's "Is a directory" message.
        if (call.text == "Exporting Filters.....") {
            for (const fs::path& folder : SetupFolders()) {
                // The build has made its folder by now, so each setup folder present gets the
                // blocking directory.
                fs::create_directories(folder / "struct" / "filters.def");
            }
        }
    };
    qz::BuildReport report;
    EXPECT_EQ(qz::CreatePackingListSetup(PackingListRequest(), connection_, Folder(), surroundings,
                                         &report),
              0);
    ExpectFailedBuild(surroundings, report,
                      {"Exporting filters failed.", "filters.def", "Is a directory"});
    EXPECT_TRUE(SetupFolders().empty());
}

TEST_F(BuilderTest, an_unusable_program_folder_is_reported) {
    RecordingSurroundings surroundings;
    qz::BuildReport report;
    // A program folder that does not exist is refused like one that lacks all five files. The
    // message lists them in the order of kProgramFiles.
    EXPECT_EQ(qz::CreateApplicationSetup(ApplicationRequest(), connection_,
                                         Folder() + "no/such/folder/", surroundings, &report),
              0);
    ExpectRefusedBuild(surroundings, report,
                       {"The program folder \"" + Folder() +
                        "no/such/folder/\" lacks "
                        "qzcatalog_eng.dll, qzapi60.dll, qzrpc60.dll, qzutl60.dll, "
                        "QZInstaller.dat: every setup carries the installer and the four runtime "
                        "libraries from there. Nothing was exported."});
}

// Every file the build would copy is looked for before the first export, and each missing one is
// named.
TEST_F(BuilderTest, missing_program_files_are_named_before_anything_is_exported) {
    // Two of the five files are removed. The refusal lists just those two, in the order of
    // kProgramFiles.
    fs::remove(programFolder_ / "QZInstaller.dat");
    fs::remove(programFolder_ / "qzcatalog_eng.dll");
    for (const bool application : {false, true}) {
        RecordingSurroundings surroundings;
        qz::BuildReport report;
        const int result = application
                               ? qz::CreateApplicationSetup(ApplicationRequest(), connection_,
                                                            Folder(), surroundings, &report)
                               : qz::CreatePackingListSetup(PackingListRequest(), connection_,
                                                            Folder(), surroundings, &report);
        EXPECT_EQ(result, 0);
        ExpectRefusedBuild(surroundings, report,
                           {"lacks qzcatalog_eng.dll, QZInstaller.dat: every setup carries"});
        EXPECT_TRUE(SetupFolders().empty());
    }
    // MissingProgramFiles gives the same list the refusal message uses.
    EXPECT_EQ(qz::MissingProgramFiles(Folder()),
              (std::vector<std::string>{"qzcatalog_eng.dll", "QZInstaller.dat"}));
}

TEST_F(BuilderTest, form_records_are_counted_only_for_an_all_digit_form_id) {
    qz::QueryResult ids;
    // Reads the form id of HD:Company from the server. SqlStringLiteral turns the name into an SQL
    // string literal for the query.
    qz::RunQuery(connection_.control,
                 "SELECT schemaId FROM qzschema WHERE name = " + qz::SqlStringLiteral("HD:Company"),
                 ids);
    ASSERT_EQ(ids.RowCount(), 1u);
    const std::string id = qz::ValueText(ids, 0, 0);
    // 150 is the record count the demo content gives HD:Company.
    EXPECT_EQ(qz::CountFormRecords(connection_.control, id), 150u);
    // Text from the server that is no form id never reaches SQL.
    for (const std::string& bad :
         {id + " UNION SELECT C1 FROM T" + id, id + " ", "-" + id, std::string("")}) {
        // An id with anything besides digits makes CountFormRecords return 0. That covers appended
        // SQL, a trailing blank, a minus sign or an empty string, and the query is never run.
        EXPECT_EQ(qz::CountFormRecords(connection_.control, bad), 0u) << bad;
    }
}

}  // namespace
