// The pieces under the Install command that need no server: login values, option words, the
// message log's blocks, the paths that the manifest may name, and data references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Imports.h"
#include "InstallRun.h"
#include "MessageLog.h"
#include "SetupPaths.h"
#include "TargetSession.h"
#include "Manifest.h"
#include "RecordingInstallerWindow.h"
#include "SetupFile.h"
#include "TempFolder.h"

namespace fs = std::filesystem;
using namespace qz;
using namespace qz::installer;

// Fields go in as server, port, user, password and come back as server, user, password, port.
// Outer blanks and tabs are trimmed and inner ones kept ("pass word"). The port comes from leading
// digits only: "2020abc" gives 2020, "x20" gives 0, and a value past INT32_MAX stops there. The
// user is cut to 30 characters and the server to 64; the password is never cut.
TEST(login_values, trimmed_cut_and_port_from_leading_digits) {
    struct Case {
        const char* name;
        LoginValues fields;
        TargetLogin expected;
    } cases[] = {
        {"as typed", {"beta", "2020", "Demo", "secret"}, {"beta", "Demo", "secret", 2020}},
        {"blanks around every field",
         {" beta\t", " 2020 ", "  Demo ", " pass word "},
         {"beta", "Demo", "pass word", 2020}},
        {"empty port", {"beta", "", "u", ""}, {"beta", "u", "", 0}},
        {"port without digits", {"beta", "x20", "u", ""}, {"beta", "u", "", 0}},
        {"port zero", {"beta", "0", "u", ""}, {"beta", "u", "", 0}},
        {"digits then text", {"beta", "2020abc", "u", ""}, {"beta", "u", "", 2020}},
        {"huge port saturates", {"beta", "99999999999999", "u", ""}, {"beta", "u", "", INT32_MAX}},
        {"user cut to 30",
         {"beta", "", std::string(35, 'u'), ""},
         {"beta", std::string(30, 'u'), "", 0}},
        {"server cut to 64",
         {std::string(70, 's'), "", "u", ""},
         {std::string(64, 's'), "u", "", 0}},
        {"password never cut",
         {"b", "", "u", std::string(40, 'p')},
         {"b", "u", std::string(40, 'p'), 0}},
    };
    for (const Case& c : cases) {
        TargetLogin login = ReadLoginValues(c.fields);
        EXPECT_EQ(login.server, c.expected.server) << c.name;
        EXPECT_EQ(login.user, c.expected.user) << c.name;
        EXPECT_EQ(login.password, c.expected.password) << c.name;
        EXPECT_EQ(login.port, c.expected.port) << c.name;
    }
}

// The memset to 'x' makes any field FillControl leaves alone visible. The checks show cacheId
// zeroed, server, user and password written terminated at full length, language emptied, and port
// still 4711 although the login's port is 0.
TEST(login_values, fill_control_keeps_other_fields) {
    ApiControl control;
    std::memset(&control, 'x', sizeof control);
    control.port = 4711;
    FillControl(control, {std::string(64, 's'), std::string(30, 'u'), std::string(30, 'p'), 0});
    EXPECT_EQ(control.cacheId, 0u);
    EXPECT_EQ(std::string(control.server), std::string(64, 's'));
    EXPECT_EQ(std::string(control.user), std::string(30, 'u'));
    EXPECT_EQ(std::string(control.password), std::string(30, 'p'));
    EXPECT_EQ(control.language[0], '\0');
    EXPECT_EQ(control.port, 4711);  // set by the port call, not by the login values
}

// Only exact words count. Replace "0" gives 0, while any other replace text, even "" or "true",
// gives 1. {"1","0","1"} gives 17 and {"1","1","1"} gives 49, so conflicts "1" instead of "0" adds
// 32. Conflicts "3", "01" or "1 " and deleteExtra " 0" add nothing.
TEST(option_words, definition_import) {
    struct Case {
        const char* replace;
        const char* conflicts;
        const char* deleteExtra;
        uint32_t word;
    } cases[] = {
        {"", "", "", 1},         {"1", "", "", 1},     {"0", "", "", 0},    {"0", "0", "0", 80},
        {"1", "0", "1", 17},     {"1", "1", "1", 49},  {"1", "2", "0", 97}, {"1", "3", "", 1},
        {"true", "01", " 0", 1}, {"1", "1 ", "0", 65},
    };
    for (const Case& c : cases) {
        InstallerSettings settings;
        settings.replaceObjects = c.replace;
        settings.conflictingTypes = c.conflicts;
        settings.deleteExtraFields = c.deleteExtra;
        EXPECT_EQ(DefinitionOptionWord(settings), c.word)
            << "'" << c.replace << "' '" << c.conflicts << "' '" << c.deleteExtra << "'";
    }
}

// '1' to '5' each give their own word; '0', '6', letters, '/' and the null character give 0.
TEST(option_words, data_import) {
    const std::pair<char, uint32_t> cases[] = {{'1', 2048}, {'2', 128}, {'3', 256}, {'4', 512},
                                               {'5', 1024}, {'0', 0},   {'6', 0},   {'a', 0},
                                               {'/', 0},    {'\0', 0}};
    for (const auto& [option, word] : cases) EXPECT_EQ(DataOptionWord(option), word) << option;
}

namespace {

// The const_cast lets string literals fill the entry's char* fields.
ApiStatusEntry Entry(uint32_t type, int32_t number, const char* text, const char* appended) {
    return ApiStatusEntry{type, number, const_cast<char*>(text), const_cast<char*>(appended)};
}

// The expected block: four labelled lines between two rules of 89 hyphens, each line ending in CR
// LF.
std::string Block(const char* type, const char* number, const char* text, const char* appended) {
    std::string hyphens(89, '-');
    return hyphens + "\r\nMESSAGE_TYPE - " + type + "\r\nMESSAGE_NUMBER - " + number +
           "\r\nMESSAGE_TEXT - " + text + "\r\nAPPENDED_TEXT - " + appended + "\r\n" + hyphens +
           "\r\n";
}

}  // namespace

// The first entry always gives a block, whatever its type. After it, ERROR (2) and FATAL (3)
// entries give blocks while later WARNING and BAD STATUS entries are dropped. Any entry of type 2
// or more, BAD STATUS (4) and unknown types such as 9 included, makes the list a failure. A null
// text prints as "(null)".
TEST(message_log, blocks_of_the_first_entry_and_of_failures) {
    struct Case {
        const char* name;
        std::vector<ApiStatusEntry> entries;
        std::string blocks;
        bool failure;
    } cases[] = {
        {"one OK", {Entry(0, 0, "Done", "x")}, Block("OK", "0", "Done", "x"), false},
        {"warning warning error",
         {Entry(1, 10, "w1", "a"), Entry(1, 11, "w2", "b"), Entry(2, 12, "e", "c")},
         Block("WARNING", "10", "w1", "a") + Block("ERROR", "12", "e", "c"),
         true},
        {"error warning fatal",
         {Entry(2, 1, "e", "a"), Entry(1, 2, "w", "b"), Entry(3, 3, "f", "c")},
         Block("ERROR", "1", "e", "a") + Block("FATAL", "3", "f", "c"),
         true},
        {"no appended text",
         {Entry(2, 302, "Missing", nullptr)},
         Block("ERROR", "302", "Missing", "(null)"),
         true},
        {"no message text",
         {Entry(1, 5, nullptr, "a")},
         Block("WARNING", "5", "(null)", "a"),
         false},
        {"negative number",
         {Entry(1, -8942, "neg", "")},
         Block("WARNING", "-8942", "neg", ""),
         false},
        {"bad status first", {Entry(4, 1, "b", "")}, Block("BAD STATUS", "1", "b", ""), true},
        {"ok then bad status dropped",
         {Entry(0, 1, "o", ""), Entry(4, 2, "b", "")},
         Block("OK", "1", "o", ""),
         true},
        {"unknown type", {Entry(9, 1, "u", "")}, Block("UNKNOWN TYPE 9", "1", "u", ""), true},
        {"empty", {}, "", false},
    };
    for (Case& c : cases) {
        ApiStatusList list{static_cast<uint32_t>(c.entries.size()),
                           c.entries.empty() ? nullptr : c.entries.data()};
        EXPECT_EQ(StatusListBlocks(list), c.blocks) << c.name;
        EXPECT_EQ(StatusListHasFailure(list), c.failure) << c.name;
    }
}

namespace {

// Builds <temp>/setup/struct/ and an outside.def beside setup/, so an escaping path has a real
// file to reach. folder_ ends in "/", and each tested path is folder_ plus the manifest text.
class SetupFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = (root_ / "setup").string() + "/";
        fs::create_directories(root_ / "setup" / "struct");
        std::ofstream(root_ / "outside.def") << "x";
    }

    // temp_ must be declared before root_, since root_ is initialised from it and members are
    // built in declaration order.
    const qz::test::TempFolder temp_{"qz_paths"};
    const fs::path root_ = temp_.Path();
    std::string folder_;
};

}  // namespace

// SetupFilePath works on the path's text. Backslashes come back as slashes. It refuses a ".."
// component, an absolute or drive-qualified remainder, an empty one, or a path not under the
// folder. "..x.def" passes because only a whole ".." component counts.
TEST_F(SetupFolder, manifest_paths_stay_inside) {
    struct Case {
        std::string text;
        const char* opened;  // the path relative to the folder, or nullptr when refused
        const char* refusal;
    } cases[] = {
        {"struct\\filters.def", "struct/filters.def", ""},
        {"data\\Ticket_0.qzx", "data/Ticket_0.qzx", ""},
        {"struct/forms.def", "struct/forms.def", ""},
        {"..\\outside.def", nullptr, "has a \"..\" component"},
        {"struct\\..\\..\\outside.def", nullptr, "has a \"..\" component"},
        {"struct\\..", nullptr, "has a \"..\" component"},
        {"\\etc\\passwd", nullptr, "is absolute"},
        {"/etc/passwd", nullptr, "is absolute"},
        {"C:\\Windows\\win.ini", nullptr, "names a drive"},
        {"", nullptr, "is empty"},
        {"struct\\..x.def", "struct/..x.def", ""},
    };
    for (const Case& c : cases) {
        std::string refusal;
        std::optional<std::string> path = SetupFilePath(folder_, folder_ + c.text, &refusal);
        if (c.opened) {
            ASSERT_TRUE(path.has_value()) << c.text << ": " << refusal;
            EXPECT_EQ(*path, folder_ + c.opened);
        } else {
            EXPECT_FALSE(path.has_value()) << c.text;
            EXPECT_EQ(refusal, c.refusal) << c.text;
        }
    }
    std::string refusal;
    EXPECT_FALSE(SetupFilePath(folder_, "/elsewhere/x.def", &refusal).has_value());
    EXPECT_EQ(refusal, "does not lie in the setup folder");
}

// Four links: a file link and a directory link leading out of setup/, and two relative links
// (inner.def and same) that stay inside. SetupFilePath accepts all four names from their text
// alone. ReadSetupFileText refuses each, in both resolution modes, even when the target lies
// inside the folder.
TEST_F(SetupFolder, links_are_refused_when_the_file_is_opened) {
    std::ofstream(root_ / "setup" / "struct" / "filters.def") << "inside\r\n";
    fs::create_symlink(root_ / "outside.def", root_ / "setup" / "struct" / "link.def");
    fs::create_directory_symlink(root_, root_ / "setup" / "up");
    fs::create_symlink("filters.def", root_ / "setup" / "struct" / "inner.def");
    fs::create_directory_symlink("struct", root_ / "setup" / "same");
    for (const BeneathResolution resolution :
         {BeneathResolution::Automatic, BeneathResolution::ComponentWise}) {
        for (const char* text :
             {"struct\\link.def", "up\\outside.def", "struct\\inner.def", "same\\filters.def"}) {
            std::string refusal;
            std::optional<std::string> path = SetupFilePath(folder_, folder_ + text, &refusal);
            ASSERT_TRUE(path.has_value()) << text;
            std::string error;
            EXPECT_FALSE(
                ReadSetupFileText(folder_, path->substr(folder_.size()), &error, resolution))
                << text;
            EXPECT_EQ(error,
                      "is a symbolic link or lies under one; a setup's files are opened only "
                      "inside its folder")
                << text;
        }
        // A plain file still reads, and its CR LF comes back as LF.
        std::string error;
        std::optional<FileText> text =
            ReadSetupFileText(folder_, "struct/filters.def", &error, resolution);
        ASSERT_TRUE(text.has_value()) << error;
        EXPECT_EQ(text->view(), "inside\n");
    }
}

// The reference is split from its end. After the last '/' comes the form name, which may be empty.
// Before that slash comes the option character, and everything before the slash ahead of it is the
// file path. A slash in the form name therefore moves the split: "…/2/A/B" gives option 'A' and
// form "B". '9' is accepted here though DataOptionWord gives it 0.
TEST(data_reference, split_from_the_end) {
    struct Case {
        const char* reference;
        bool ok;
        const char* filePath;
        char option;
        const char* formName;
    } cases[] = {
        {"data\\Orders_2.qzx/3/Orders", true, "data\\Orders_2.qzx", '3', "Orders"},
        {"data\\Ticket_0.qzx/3/Ticket", true, "data\\Ticket_0.qzx", '3', "Ticket"},
        {"data\\A_B_0.qzx/5/A B", true, "data\\A_B_0.qzx", '5', "A B"},
        {"data\\x.qzx/9/Form", true, "data\\x.qzx", '9', "Form"},
        {"data\\x.qzx/1/", true, "data\\x.qzx", '1', ""},
        {"data\\A/B_0.qzx/2/A/B", true, "data\\A/B_0.qzx/2", 'A', "B"},
        {"data\\x.qzx", false, "", 0, ""},
        {"/Form", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        qz::DataReference parts;
        ASSERT_EQ(qz::SplitDataReference(c.reference, parts), c.ok) << c.reference;
        if (!c.ok) continue;
        EXPECT_EQ(parts.filePath, c.filePath) << c.reference;
        EXPECT_EQ(parts.handling, c.option) << c.reference;
        EXPECT_EQ(parts.formName, c.formName) << c.reference;
    }
}

namespace {

// Counts the bytes of log text that pass between the pipeline and the window, either way.
class LogTrafficWindow : public RecordingInstallerWindow {
  public:
    // MessageLogText is const, hence the mutable counter; each read counts the whole current log.
    std::string MessageLogText() const override {
        traffic += messageLog.size();
        return RecordingInstallerWindow::MessageLogText();
    }
    void SetMessageLogText(const std::string& text) override {
        traffic += text.size();
        RecordingInstallerWindow::SetMessageLogText(text);
    }
    void AppendMessageLog(const std::string& text) override {
        traffic += text.size();
        RecordingInstallerWindow::AppendMessageLog(text);
    }
    mutable size_t traffic = 0;
};

}  // namespace

// 40,000 data references whose files are missing give 40,000 log lines; the log text handed to
// the window grows with the log, not with its square.
TEST_F(SetupFolder, a_long_message_log_costs_its_length) {
    // Each reference names a missing file, so each row adds one skip line and the run fails.
    // Rewriting or rereading the whole log per line would cost about n²/2 line lengths; the last
    // check allows only the log's own length.
    InstallerState state;
    state.installerFolder = folder_;
    state.settings.setupType = "PACKINGLIST";
    for (int row = 0; row < 40000; ++row) {
        state.settings.dataFiles.push_back(folder_ + "data\\Missing_" + std::to_string(row) +
                                           ".qzx/5/Missing");
    }
    LogTrafficWindow window;
    InstallRun run{state, window};
    InstallPackingList(run);
    EXPECT_TRUE(run.failed);
    const std::string& log = window.messageLog;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 40000);
    // Starting at size()-2 steps over the final '\n', so rfind finds the end of the second-to-last
    // line. The expected line names the file relative to the setup folder.
    const size_t lastLine = log.rfind('\n', log.size() - 2) + 1;
    EXPECT_EQ(log.substr(lastLine),
              "Skipped DATAFILE: the file \"data\\Missing_39999.qzx\" cannot be opened (No such "
              "file or directory).\r\n");
    EXPECT_LE(window.traffic, log.size());
}
