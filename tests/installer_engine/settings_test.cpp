// Start-up state of the installer: the whole-file reader, the banner texts, the headless window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "InstallerState.h"
#include "SetupFile.h"
#include "TempFolder.h"

namespace fs = std::filesystem;
using namespace qz;
using namespace qz::installer;

namespace {

using qz::test::TempFolder;

// Binary mode keeps CR bytes exactly as given, so the reader's folding is what gets tested.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace

// Only a CR directly before an LF is dropped: a lone CR stays, and in CR CR LF only the second CR
// goes. Bytes above 0x7F pass through.
TEST(read_file_text, folds_only_cr_lf_pairs) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"empty", "", ""},
        {"crlf", "a\r\nb\r\n", "a\nb\n"},
        {"bare lf", "a\nb", "a\nb"},
        {"lone cr kept", "a\rb\r", "a\rb\r"},
        {"cr cr lf", "a\r\r\nb", "a\r\nb"},
        {"8-bit", std::string("x\xe9\r\n", 4), std::string("x\xe9\n", 3)},
    };
    // One folder for all cases; each case rewrites the same file name.
    TempFolder folder;
    for (const Case& c : cases) {
        WriteBytes(folder.Path() / "f.def", c.bytes);
        std::string error;
        std::optional<FileText> text = ReadSetupFileText(folder.Path().string(), "f.def", &error);
        ASSERT_TRUE(text.has_value()) << c.name << ": " << error;
        EXPECT_EQ(text->view(), c.text) << c.name;
        // A string built from c_str() stops at the first NUL, so it equals the text only if the
        // buffer is terminated right after the text.
        EXPECT_EQ(std::string(text->c_str()), c.text) << c.name << ": terminated after the text";
    }
}

// The error texts carry no path, only the reason, with the system's message in parentheses.
TEST(read_file_text, fails_on_missing_file_and_folder) {
    TempFolder folder;
    std::string error;
    EXPECT_FALSE(ReadSetupFileText(folder.Path().string(), "missing.def", &error).has_value());
    EXPECT_EQ(error, "cannot be opened (No such file or directory)");
    fs::create_directory(folder.Path() / "struct");
    EXPECT_FALSE(ReadSetupFileText(folder.Path().string(), "struct", &error).has_value());
    EXPECT_EQ(error, "is not a regular file");
}

// Many CR LF lines, so the whole file must be read and folded, not just a first part.
TEST(read_file_text, reads_a_large_file_whole) {
    TempFolder folder;
    std::string bytes;
    std::string expected;
    for (int i = 0; i < 200000; ++i) {
        bytes += "line " + std::to_string(i) + "\r\n";
        expected += "line " + std::to_string(i) + "\n";
    }
    WriteBytes(folder.Path() / "big.qzx", bytes);
    // A null error pointer is accepted when no message is wanted.
    std::optional<FileText> text = ReadSetupFileText(folder.Path().string(), "big.qzx", nullptr);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->view(), expected);
}

// A title or subtitle that is empty or only blanks falls back to its default text. Otherwise it is
// trimmed of spaces and tabs, then the lines are prefixed with two and three spaces.
TEST(banner_lines, default_texts_and_trimmed_titles) {
    struct Case {
        const char* title;
        const char* subtitle;
        const char* line1;
        const char* line2;
    } cases[] = {
        {"", "", "  Setup is ready to update your system", "   click Install to continue"},
        {"   \t", " ", "  Setup is ready to update your system", "   click Install to continue"},
        {" Service Desk ", "\tversion 2\t", "  Service Desk", "   version 2"},
    };
    for (const Case& c : cases) {
        InstallerSettings settings;
        settings.title = c.title;
        settings.subtitle = c.subtitle;
        TrimBannerTexts(settings);
        EXPECT_EQ(BannerLine1(settings), c.line1) << c.title;
        EXPECT_EQ(BannerLine2(settings), c.line2) << c.subtitle;
    }
}

// parent_path of a path ending in "/" is the path without the slash, so this checks that the
// folder is exactly the working directory.
TEST(installer_folder, is_the_working_directory_with_a_slash) {
    std::optional<std::string> folder = InstallerFolderFromWorkingDirectory();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->back(), '/');
    EXPECT_EQ(fs::path(*folder).parent_path(), fs::current_path());
}
