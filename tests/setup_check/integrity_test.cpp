// The integrity record: a setup changed in any way after it was built stops the install before any
// server call, naming each bad file; an untouched setup and one without a record install.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "DemoSetups.h"
#include "InstallSignals.h"
#include "IntegrityRecord.h"
#include "TextStream.h"

namespace fs = std::filesystem;
using namespace qz;
using namespace qz::installer;
using namespace qz::testing;

namespace {

// The text up to and including the n-th last "end" line: a file cut at an object boundary.
std::string CutBeforeLastObject(const std::string& text) {
    // For text ending "…\r\nend\r\n<last object>\r\nend\r\n", lastEnd finds the final end line and
    // previousEnd the one before it. Adding 7 keeps that "\r\nend\r\n" whole, so only the last
    // object is dropped. This needs at least two CR LF end lines, which the test asserts first.
    size_t lastEnd = text.rfind("\r\nend\r\n");
    size_t previousEnd = text.rfind("\r\nend\r\n", lastEnd - 1);
    return text.substr(0, previousEnd + 7);
}

std::string FirstDataFile(const std::string& setup) {
    // Returns whichever entry the listing yields first, with no set order. The path is relative to
    // the setup and uses a forward slash. Each test that uses it calls it once and uses that one
    // file throughout.
    for (const auto& entry : fs::directory_iterator(setup + "data")) {
        return "data/" + entry.path().filename().string();
    }
    throw std::runtime_error("the setup has no data file");
}

// The form a data file's records belong to.
std::string DataFileForm(const std::string& text) {
    // The key includes the exact padding of a field line. The value ends at the first CR or LF, or
    // runs to the end of the text if there is none.
    const std::string key = "   form           : ";
    const size_t at = text.find(key);
    if (at == std::string::npos) throw std::runtime_error("the data file names no form");
    const size_t start = at + key.size();
    return text.substr(start, text.find_first_of("\r\n", start) - start);
}

// Its first `count` record lines changed by `change`, which gets the line without its end.
std::string ChangeRecords(std::string text, int count,
                          const std::function<void(std::string&)>& change) {
    // The search goes on from just past each replaced line, so one line is never changed twice.
    // The loop stops early when there are fewer than count records, which lets 1 << 30 mean every
    // record. Each line ends at its CR LF, so the text must use CR LF line ends.
    const std::string prefix = "   record         : ";
    size_t at = 0;
    for (int changed = 0; changed < count; ++changed) {
        at = text.find(prefix, at);
        if (at == std::string::npos) break;
        size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end - at);
        change(line);
        text.replace(at, end - at, line);
        at += line.size();
    }
    return text;
}

// Each test gets a new target server named delta1, delta2 and so on, from a counter shared by
// every test of the fixture, so no install lands on a server an earlier test filled.
class IntegrityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        demo_ = &TheDemoSetups();
        static int targets = 0;
        target_ = "delta" + std::to_string(++targets);
        CreateServer(target_, kTargetPort, kTargetUser, kTargetPassword);
    }
    LoginValues Login() const {
        return {target_, std::to_string(kTargetPort), kTargetUser, kTargetPassword};
    }
    const DemoSetups* demo_ = nullptr;
    std::string target_;
};

TEST_F(IntegrityTest, every_change_to_a_built_setup_stops_the_install_naming_each_bad_file) {
    // Read from the built setup, not from a copy, so the expected sizes and counts below come from
    // the untouched file.
    const std::string filters = ReadBytes(TheDemoSetups().packingListSetup + "struct/filters.def");
    const uint64_t filterCount = qz::CountDefinitionObjects(filters);
    // At least two filters are needed so that cutting the last object leaves a file with a lower
    // count.
    ASSERT_GE(filterCount, 2u);
    const std::string fewer = std::to_string(filterCount - 1);
    const std::string recorded = std::to_string(filterCount);

    struct Case {
        const char* name;
        std::function<void(const std::string& setup)> change;
        std::vector<std::string> problems;  // each a line of the message, in order
    };
    const std::string dataFile = FirstDataFile(TheDemoSetups().packingListSetup);
    // Each case changes a new copy and lists the expected problem lines in message order. In the
    // sparse case, resize_file grows the data file to 2^40 = 1099511627776 bytes, and the message
    // compares that with the size of the original data file.
    const std::vector<Case> cases = {
        {"missing file",
         [](const std::string& setup) { fs::remove(setup + "struct/menus.def"); },
         {"struct/menus.def: missing"}},
        {"changed byte",
         [&](const std::string& setup) {
             // Flipping bit 0x20 of the middle byte keeps the size the same, so only the digest
             // shows the change.
             std::string bytes = ReadBytes(setup + dataFile);
             bytes[bytes.size() / 2] ^= 0x20;
             WriteBytes(setup + dataFile, bytes);
         },
         {dataFile + ": changed: its SHA-256 differs"}},
        {"extra bytes",
         [&](const std::string& setup) {
             // The file is two bytes longer, so the message names size + 2.
             WriteBytes(setup + "struct/filters.def", filters + "\r\n");
         },
         {"struct/filters.def: extra bytes: " + std::to_string(filters.size() + 2) +
          " bytes where the record says " + std::to_string(filters.size())}},
        {"huge sparse file in place of a data file",
         [&](const std::string& setup) { fs::resize_file(setup + dataFile, uint64_t(1) << 40); },
         {dataFile + ": extra bytes: 1099511627776 bytes where the record says " +
          std::to_string(ReadBytes(TheDemoSetups().packingListSetup + dataFile).size())}},
        {"truncated inside an object",
         [&](const std::string& setup) {
             // Cutting 9 bytes leaves a partial object. The expected message names the size and
             // the digest but no object count, unlike the cut at a boundary below.
             WriteBytes(setup + "struct/filters.def", filters.substr(0, filters.size() - 9));
         },
         {"struct/filters.def: truncated: " + std::to_string(filters.size() - 9) +
          " bytes where the record says " + std::to_string(filters.size()) +
          "; its SHA-256 differs"}},
        {"truncated at an object boundary",
         [&](const std::string& setup) {
             // Dropping the whole last object lowers the count by one, so this message also names
             // fewer against recorded.
             WriteBytes(setup + "struct/filters.def", CutBeforeLastObject(filters));
         },
         {"struct/filters.def: truncated: " + std::to_string(CutBeforeLastObject(filters).size()) +
          " bytes where the record says " + std::to_string(filters.size()) + "; " + fewer +
          " objects where the record says " + recorded + "; its SHA-256 differs"}},
        {"added file",
         [](const std::string& setup) {
             WriteBytes(setup + "struct/extra.def", "begin filter\r\nend\r\n");
         },
         {"struct/extra.def: added, not in the record"}},
        {"file replaced by a link",
         [](const std::string& setup) {
             fs::remove(setup + "struct/menus.def");
             // The path now points outside the setup, and the check reports the link itself rather
             // than the file it points to.
             fs::create_symlink("/etc/hostname", setup + "struct/menus.def");
         },
         {"struct/menus.def: is a symbolic link"}},
        {"manifest option flipped",
         [](const std::string& setup) {
             std::string manifest = ReadBytes(setup + "QZInstaller.ini");
             // "REPLACEOBJECTS    : 1" is 21 characters long, so +20 lands on the 1, which becomes
             // 0.
             manifest[manifest.find("REPLACEOBJECTS    : 1") + 20] = '0';
             WriteBytes(setup + "QZInstaller.ini", manifest);
         },
         {"QZInstaller.ini: changed: its SHA-256 differs"}},
        {"record edited",
         [](const std::string& setup) {
             std::string record = ReadBytes(setup + "QZInstaller.sha256");
             size_t at = record.find("struct/filters.def");
             // The character two places before the path is replaced with a single digit. The line
             // keeps its length, so only the record's digest line can reveal the edit.
             record.replace(at - 2, 1, record[at - 2] == '0' ? "1" : "0");  // its count
             WriteBytes(setup + "QZInstaller.sha256", record);
         },
         {"QZInstaller.sha256: was changed: its digest line does not match its lines"}},
        {"record emptied",
         [](const std::string& setup) { WriteBytes(setup + "QZInstaller.sha256", ""); },
         {"QZInstaller.sha256: has no digest line"}},
        {"two files at once",
         [&](const std::string& setup) {
             // Two problems at once, expected in the message as the missing file first and the
             // added file second.
             fs::remove(setup + dataFile);
             WriteBytes(setup + "notes.txt", "a file of our own\n");
         },
         {dataFile + ": missing", "notes.txt: added, not in the record"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string setup = CopySetup(demo_->packingListSetup, "tampered");
        c.change(setup);
        RecordingInstallerWindow window;
        // A stopped install shows exactly one message box.
        EXPECT_EQ(InstallSetup(setup, Login(), window), InstallOutcome::Stopped);
        ASSERT_EQ(window.messageBoxes.size(), 1u);
        // Every problem appears on its own line, indented two spaces, between the fixed opening
        // and closing text.
        std::string expected =
            "The setup folder does not match its integrity record (QZInstaller.sha256), so "
            "nothing was installed. These files are missing, changed or not part of the setup:\n";
        for (const std::string& problem : c.problems) expected += "  " + problem + "\n";
        expected += "Copy the whole setup folder again from where it was built, or build it again.";
        EXPECT_EQ(window.messageBoxes[0], expected);
        // The window goes back to the login page with install enabled, so the user can try again.
        EXPECT_EQ(window.page, InstallerPage::Login);
        EXPECT_TRUE(window.installEnabled);
        // Stopped before the login: no status line, nothing on the target.
        EXPECT_TRUE(window.statusLines.empty());
        // All cases share the target made in SetUp. An empty filter table shows that none of them
        // imported anything.
        EXPECT_EQ(Sql(target_, "SELECT name FROM filter"), "");
    }
}

TEST_F(IntegrityTest, an_untouched_copy_installs_and_one_without_a_record_installs_unverified) {
    // CreateServer is called again before each run, with the same target name.
    for (bool withRecord : {true, false}) {
        SCOPED_TRACE(withRecord ? "with record" : "without record");
        CreateServer(target_, kTargetPort, kTargetUser, kTargetPassword);
        std::string setup = CopySetup(demo_->packingListSetup, "untouched");
        if (!withRecord) fs::remove(setup + qz::kIntegrityRecordFileName);
        RecordingInstallerWindow window;
        EXPECT_EQ(InstallSetup(setup, Login(), window), InstallOutcome::Finished)
            << window.messageLog;
        const std::string unverified =
            "This setup has no integrity record (QZInstaller.sha256): its files were not "
            "verified.\r\n";
        // Without a record, the notice must open the message log. With a record, it must not
        // appear anywhere.
        EXPECT_EQ(window.messageLog.find(unverified), withRecord ? std::string::npos : 0u)
            << window.messageLog;
        // Some filters must have reached the target in both runs.
        EXPECT_NE(Sql(target_, "SELECT name FROM filter"), "");
    }
}

// The check and the import read a file apart in time: what lies in between must not reach the
// target. The test steps in when the window shows the login, after the check.
TEST_F(IntegrityTest, a_file_changed_after_the_check_imports_nothing_of_it) {
    const std::string dataFile = FirstDataFile(demo_->packingListSetup);
    const std::string original = ReadBytes(demo_->packingListSetup + dataFile);
    const std::string form = DataFileForm(original);
    // Ten records with another value, and a file of foreign records (other request IDs).
    const std::string rewritten = ChangeRecords(
        original, 10, [](std::string& line) { line.back() = line.back() == 'x' ? 'y' : 'x'; });
    // 1 << 30 is more than any record count, so every record line is changed.
    const std::string foreign = ChangeRecords(original, 1 << 30, [](std::string& line) {
        // The prefix is 20 characters long, so index 20 is the first character of the record's
        // value.
        line[20] = '9';  // the first digit of the request ID
    });
    // Makes sure the data file has record lines, since otherwise the first case would change
    // nothing.
    ASSERT_NE(rewritten, original);
    struct Case {
        const char* name;
        std::string file;
        std::function<void(const std::string& path)> change;
        const char* key;
    } cases[] = {
        {"data file rewritten in place", dataFile,
         [&](const std::string& path) {
             // Unlike the two rename cases, which put a new file at the path, this case rewrites
             // the file the path already names.
             std::ofstream out(path, std::ios::binary | std::ios::trunc);  // the same inode
             out << rewritten;
         },
         "DATAFILE"},
        {"data file swapped by rename", dataFile,
         [&](const std::string& path) {
             WriteBytes(path + ".new", foreign);
             fs::rename(path + ".new", path);
         },
         "DATAFILE"},
        {"definition file swapped by rename", "struct/filters.def",
         [&](const std::string& path) {
             std::string text = ReadBytes(path);
             // Keeps only the first object of the filters file.
             WriteBytes(path + ".new", text.substr(0, text.find("\r\nend\r\n") + 7));
             fs::rename(path + ".new", path);
         },
         "FILTERS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts on a newly created target, so any earlier case's imports do not count.
        CreateServer(target_, kTargetPort, kTargetUser, kTargetPassword);
        // A folder of its own per case: a run that ends with errors keeps its journal, and the
        // next case's install of the same folder would resume it on the new server.
        std::string setup =
            CopySetup(demo_->packingListSetup, "changed_after_check_" + std::to_string(&c - cases));
        RecordingInstallerWindow window;
        bool changed = false;
        // The change runs once, on the first recorded line that starts with "status Attempting to
        // login". The changed flag keeps later lines from changing the file again.
        window.onCall = [&](const std::string& line) {
            if (!changed && line.rfind("status Attempting to login", 0) == 0) {
                changed = true;
                c.change(setup + c.file);
            }
        };
        // The rest of the setup installs, and only the changed file is skipped, so the outcome is
        // FinishedWithErrors.
        EXPECT_EQ(InstallSetup(setup, Login(), window), InstallOutcome::FinishedWithErrors)
            << window.messageLog;
        EXPECT_TRUE(changed);
        // The manifest names files with backslashes, for example data/x becomes data\x.
        std::string shown = c.file;  // as the manifest names it
        std::replace(shown.begin(), shown.end(), '/', '\\');
        EXPECT_NE(window.messageLog.find(std::string("Skipped ") + c.key + ": the file \"" + shown +
                                         "\" changed after the setup's files were checked"),
                  std::string::npos)
            << window.messageLog;
        EXPECT_NE(window.messageLog.find("nothing of it was imported"), std::string::npos);
        // A skipped data file leaves its form empty. A skipped filters file leaves no filter at
        // all, because every filter comes from that one file.
        if (std::string(c.key) == "DATAFILE") {
            EXPECT_EQ(RecordCount(target_, form), 0);
        } else {
            EXPECT_EQ(Sql(target_, "SELECT name FROM filter"), "");
        }
    }
}

TEST_F(IntegrityTest, a_forged_record_of_a_huge_file_and_odd_names_are_refused_without_hashing) {
    // A definition file is read whole, so it has a largest size; a data file has none.
    const std::string dataFile = "struct/filters.def";
    std::string setup = CopySetup(demo_->packingListSetup, "forged_record");
    ASSERT_TRUE(fs::exists(setup + dataFile));
    // A 1 TB sparse file in place of a definition file, and a record rewritten to list it.
    fs::resize_file(setup + dataFile, uint64_t(1) << 40);
    // A file name holding a line feed, placed in the data folder.
    WriteBytes(setup + "data/odd\nname.qzx", "begin records\r\nend\r\n");
    std::vector<qz::RecordedFile> files;
    // The record lists every file but itself. The two planted files get their real size and a
    // digest of 64 zeros. All other files are measured, so they pass.
    for (const auto& entry : fs::recursive_directory_iterator(setup)) {
        if (entry.is_directory() || entry.path().filename() == qz::kIntegrityRecordFileName)
            continue;
        std::string relative = entry.path().string().substr(setup.size());
        qz::RecordedFile file;
        file.path = relative;
        file.size = fs::file_size(entry.path());
        file.sha256 = std::string(64, '0');
        if (relative != dataFile && relative.find('\n') == std::string::npos) {
            std::optional<qz::RecordedFile> measured =
                qz::MeasureSetupFile(setup, relative, nullptr);
            ASSERT_TRUE(measured) << relative;
            file = *measured;
        }
        files.push_back(file);
    }
    ASSERT_TRUE(qz::WriteTextFile(setup + qz::kIntegrityRecordFileName,
                                  qz::IntegrityRecordText(files), nullptr));
    // Finishing in under five seconds shows the oversized file was refused from its recorded size,
    // not read.
    auto started = std::chrono::steady_clock::now();
    qz::IntegrityCheck check = qz::CheckIntegrityRecord(setup);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_EQ(check.status, qz::IntegrityStatus::Failed);
    // The line feed in the name is shown escaped as \n. The odd name is listed first and the
    // oversized file second.
    EXPECT_EQ(check.problems,
              (std::vector<std::string>{
                  "data/odd\\nname.qzx: changed: its SHA-256 differs",
                  dataFile + ": the record says 1099511627776 bytes, more than a setup's file may "
                             "have (1073741824)"}));
    // Not in the record at all: the name is escaped as the record would write it.
    fs::remove(setup + qz::kIntegrityRecordFileName);
    // The file with a line feed is dropped from the record, so the check now finds it on disk
    // unlisted.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const qz::RecordedFile& file) {
                                   return file.path.find('\n') != std::string::npos;
                               }),
                files.end());
    ASSERT_TRUE(qz::WriteTextFile(setup + qz::kIntegrityRecordFileName,
                                  qz::IntegrityRecordText(files), nullptr));
    // problems[0] is still the oversized file and is not checked again here. The second problem
    // reports the unlisted file, with its name escaped the same way.
    check = qz::CheckIntegrityRecord(setup);
    ASSERT_EQ(check.problems.size(), 2u);
    EXPECT_EQ(check.problems[1], "data/odd\\nname.qzx: added, not in the record");
}

// A record that lists a data file of the given size, with any digest: all of it is hashed.
std::string SetupWithLargestFile(const std::string& from, const std::string& name,
                                 uint64_t size = qz::kLargestRecordedFile) {
    // The data file is grown to size as a sparse file, without writing its bytes. It is listed
    // with 64 zero digits as digest and a count of 0, and every other file is measured, so only
    // this file can hold up the check.
    std::string setup = CopySetup(from, name);
    const std::string dataFile = FirstDataFile(setup);
    fs::resize_file(setup + dataFile, size);
    std::vector<qz::RecordedFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(setup)) {
        std::string relative = entry.path().string().substr(setup.size());
        if (entry.is_directory() || relative == qz::kIntegrityRecordFileName) continue;
        if (relative == dataFile) {
            files.push_back({relative, size, std::string(64, '0'), 0});
        } else {
            files.push_back(*qz::MeasureSetupFile(setup, relative, nullptr));
        }
    }
    if (!qz::WriteTextFile(setup + qz::kIntegrityRecordFileName, qz::IntegrityRecordText(files))) {
        throw std::runtime_error("the record cannot be written");
    }
    return setup;
}

// Data files are read in pieces everywhere, so the largest size of a definition file does not
// apply to them: one of 16 GiB is hashed (here until the check is asked to stop, after two
// seconds; the rest of the setup takes milliseconds), not refused.
TEST_F(IntegrityTest, a_data_file_past_the_definition_limit_is_hashed_not_refused) {
    // 16 times the limit, so the definition-file limit would refuse it if it applied to data
    // files.
    std::string setup =
        SetupWithLargestFile(demo_->packingListSetup, "huge_data", 16 * qz::kLargestRecordedFile);
    const auto started = std::chrono::steady_clock::now();
    // The check polls the callback while it hashes. Returning true ends it as Interrupted with no
    // problems, so the zero digest is never compared.
    qz::IntegrityCheck check = qz::CheckIntegrityRecord(setup, [&] {
        return std::chrono::steady_clock::now() - started > std::chrono::seconds(2);
    });
    EXPECT_EQ(check.status, qz::IntegrityStatus::Interrupted);
    EXPECT_TRUE(check.problems.empty()) << check.problems.front();
}

TEST_F(IntegrityTest, a_signal_stops_the_check_of_a_large_file_promptly) {
    std::string setup = SetupWithLargestFile(demo_->packingListSetup, "signalled_check");
    int asked = 0;
    auto started = std::chrono::steady_clock::now();
    // The callback asks to stop on its 51st poll, and stopping must take less than two seconds.
    qz::IntegrityCheck check = qz::CheckIntegrityRecord(setup, [&] { return ++asked > 50; });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(check.status, qz::IntegrityStatus::Interrupted);
    EXPECT_TRUE(check.problems.empty());

    // An install in a process of its own (the signal flag stays set for good): SIGTERM while the
    // record is checked ends it as interrupted, before any login.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CatchInstallSignals();
        RecordingInstallerWindow window;
        InstallOutcome outcome = InstallSetup(setup, Login(), window);
        _exit(window.statusLines.empty() ? static_cast<int>(outcome) : 99);
    }
    // 150 ms gives the child time to reach the hashing of the large data file before the signal
    // arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    started = std::chrono::steady_clock::now();
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must end within two seconds of the signal, not after hashing the whole file.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(InstallOutcome::Interrupted));
    // The interrupted install left nothing on the target.
    EXPECT_EQ(Sql(target_, "SELECT name FROM filter"), "");
}

// An object is counted only from a line that starts with "begin" at the start of the line, and a
// record only from the record prefix at its usual indentation. A records block counts as one
// object as well as holding its records.
TEST(IntegrityRecord, counts_objects_and_records_by_their_lines) {
    struct Case {
        const char* name;
        const char* text;
        uint64_t objects;
        uint64_t records;
    } cases[] = {
        {"empty", "", 0, 0},
        {"two objects, CR LF",
         "begin filter\r\n   name           : a\r\nend\r\nbegin char menu\r\nend\r\n", 2, 0},
        {"begin inside a value is no object", "begin filter\n   help           : begin x\nend\n", 1,
         0},
        {"records",
         "begin records\n   fields         : 1\\\n   record         : 1\n   record         : "
         "2\nend\n",
         1, 2},
        {"a record keyword at another indentation", "      record         : 1\n", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qz::CountDefinitionObjects(c.text), c.objects) << c.name;
        EXPECT_EQ(qz::CountDataRecords(c.text), c.records) << c.name;
    }
}

}  // namespace
