// The integrity record: a setup changed in any way after it was built stops the install before any
// server call, naming each bad file; an untouched setup and one without a record install.
#include <gtest/gtest.h>

#include <functional>

#include "DemoSetups.h"
#include "IntegrityRecord.h"

namespace fs = std::filesystem;
using namespace qz::installer;
using namespace qz::testing;

namespace {

// The text up to and including the n-th last "end" line: a file cut at an object boundary.
std::string CutBeforeLastObject(const std::string& text) {
    size_t lastEnd = text.rfind("\r\nend\r\n");
    size_t previousEnd = text.rfind("\r\nend\r\n", lastEnd - 1);
    return text.substr(0, previousEnd + 7);
}

std::string FirstDataFile(const std::string& setup) {
    for (const auto& entry : fs::directory_iterator(setup + "data")) {
        return "data/" + entry.path().filename().string();
    }
    throw std::runtime_error("the setup has no data file");
}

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
    const std::string filters = ReadBytes(TheDemoSetups().packingListSetup + "struct/filters.def");
    const uint64_t filterCount = qz::CountDefinitionObjects(filters);
    ASSERT_GE(filterCount, 2u);
    const std::string fewer = std::to_string(filterCount - 1);
    const std::string recorded = std::to_string(filterCount);

    struct Case {
        const char* name;
        std::function<void(const std::string& setup)> change;
        std::vector<std::string> problems;  // each a line of the message, in order
    };
    const std::string dataFile = FirstDataFile(TheDemoSetups().packingListSetup);
    const std::vector<Case> cases = {
        {"missing file",
         [](const std::string& setup) { fs::remove(setup + "struct/menus.def"); },
         {"struct/menus.def: missing"}},
        {"changed byte",
         [&](const std::string& setup) {
             std::string bytes = ReadBytes(setup + dataFile);
             bytes[bytes.size() / 2] ^= 0x20;
             WriteBytes(setup + dataFile, bytes);
         },
         {dataFile + ": changed: its SHA-256 differs"}},
        {"extra bytes",
         [&](const std::string& setup) {
             WriteBytes(setup + "struct/filters.def", filters + "\r\n");
         },
         {"struct/filters.def: extra bytes: " + std::to_string(filters.size() + 2) +
          " bytes where the record says " + std::to_string(filters.size()) +
          "; its SHA-256 differs"}},
        {"truncated inside an object",
         [&](const std::string& setup) {
             WriteBytes(setup + "struct/filters.def", filters.substr(0, filters.size() - 9));
         },
         {"struct/filters.def: truncated: " + std::to_string(filters.size() - 9) +
          " bytes where the record says " + std::to_string(filters.size()) +
          "; its SHA-256 differs"}},
        {"truncated at an object boundary",
         [&](const std::string& setup) {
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
             fs::create_symlink("/etc/hostname", setup + "struct/menus.def");
         },
         {"struct/menus.def: is a symbolic link"}},
        {"manifest option flipped",
         [](const std::string& setup) {
             std::string manifest = ReadBytes(setup + "QZInstaller.ini");
             manifest[manifest.find("REPLACEOBJECTS    : 1") + 20] = '0';
             WriteBytes(setup + "QZInstaller.ini", manifest);
         },
         {"QZInstaller.ini: changed: its SHA-256 differs"}},
        {"record edited",
         [](const std::string& setup) {
             std::string record = ReadBytes(setup + "QZInstaller.sha256");
             size_t at = record.find("struct/filters.def");
             record.replace(at - 2, 1, record[at - 2] == '0' ? "1" : "0");  // its count
             WriteBytes(setup + "QZInstaller.sha256", record);
         },
         {"QZInstaller.sha256: was changed: its digest line does not match its lines"}},
        {"record emptied",
         [](const std::string& setup) { WriteBytes(setup + "QZInstaller.sha256", ""); },
         {"QZInstaller.sha256: has no digest line"}},
        {"two files at once",
         [&](const std::string& setup) {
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
        EXPECT_EQ(InstallSetup(setup, Login(), window), InstallOutcome::Stopped);
        ASSERT_EQ(window.messageBoxes.size(), 1u);
        std::string expected =
            "The setup folder does not match its integrity record (QZInstaller.sha256), so "
            "nothing was installed. These files are missing, changed or not part of the setup:\n";
        for (const std::string& problem : c.problems) expected += "  " + problem + "\n";
        expected += "Copy the whole setup folder again from where it was built, or build it again.";
        EXPECT_EQ(window.messageBoxes[0], expected);
        EXPECT_EQ(window.page, InstallerPage::Login);
        EXPECT_TRUE(window.installEnabled);
        // Stopped before the login: no status line, nothing on the target.
        EXPECT_TRUE(window.statusLines.empty());
        EXPECT_EQ(Sql(target_, "SELECT name FROM filter"), "");
    }
}

TEST_F(IntegrityTest, an_untouched_copy_installs_and_one_without_a_record_installs_unverified) {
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
        EXPECT_EQ(window.messageLog.find(unverified), withRecord ? std::string::npos : 0u)
            << window.messageLog;
        EXPECT_NE(Sql(target_, "SELECT name FROM filter"), "");
    }
}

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
