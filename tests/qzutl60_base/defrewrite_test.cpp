// Server-name rewriting of definition files, on fixture files and on generated edge cases.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "TestFiles.h"
#include "qzutl60.h"

namespace fs = std::filesystem;

namespace {

using qz::test::ReadFile;

// Binary mode stores the bytes exactly, with no newline translation. The unnamed stream is flushed
// and closed at the end of the statement, before the library opens the file.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes the platform's text mode stores for a text: every "\n" as CR LF.
std::string OnDisk(const std::string& text) {
    // Inserts a CR before every LF and leaves all other bytes alone. "a\nb" becomes "a\r\nb", and
    // a CR that already stands before an LF gives CR CR LF.
    std::string bytes;
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
}

// Fixtures are looked up under QZ_SOURCE_DIR. When it is unset, the path is taken two levels up
// from the working folder.
fs::path FixturePath(const std::string& name) {
    const char* source = std::getenv("QZ_SOURCE_DIR");
    return fs::path(source ? source : "../..") / "tests/qzutl60_base/fixtures" / name;
}

// Builds the label that opens a definition line: the word after the given blanks, padded or cut to
// 18 columns, then ": ". For example, Prefix(6, "open-server") is 6 + 11 = 17 characters, padded
// to 18, so the value starts after 20 characters.
std::string Prefix(int blanks, const std::string& word) {
    std::string prefix = std::string(blanks, ' ') + word;
    prefix.resize(18, ' ');
    return prefix + ": ";
}

// Each test gets its own temporary folder holding forms.def. SetUp sets native character set 0 and
// keeps the value mbsetnativecharset returns. TearDown hands that value back, so a test that
// switches sets, as the Shift-JIS one does, does not carry the change into later tests.
class DefinitionFile : public testing::Test {
  protected:
    void SetUp() override {
        previous_native_ = mbsetnativecharset(0);
        folder_ = temp_.Path();
        path_ = folder_ / "forms.def";
    }
    void TearDown() override { mbsetnativecharset(previous_native_); }
    // Rewrites text (stored as the platform stores it) and returns the file's text afterwards.
    std::string Rewrite(const std::string& text, const char* server = "alpha",
                        bool* result = nullptr) {
        // The text is written with CR LF endings, so the library sees lines as the platform stores
        // them.
        WriteBytes(path_, OnDisk(text));
        bool ok = defreplaceserverfile(path_.c_str(), server);
        // With a result pointer, the caller checks the outcome, as the tests of expected failures
        // do. Without one, a failure is reported here.
        if (result)
            *result = ok;
        else
            EXPECT_TRUE(ok);
        // Only a CR right before an LF is dropped, which undoes OnDisk. A lone CR inside a value
        // stays, so cases with a trailing CR can still be checked.
        std::string bytes = ReadFile(path_);
        std::string back;
        for (size_t i = 0; i < bytes.size(); ++i)
            if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
                back += bytes[i];
        return back;
    }
    int previous_native_ = 0;
    // Declared after previous_native_ and before folder_, which SetUp fills from this folder's
    // path.
    qz::test::TempFolder temp_{"qzutl60_defrewrite"};
    fs::path folder_, path_;
};

// Compared as raw bytes against the expected text in platform form, so line endings must match as
// well as content.
TEST_F(DefinitionFile, fixtures_are_rewritten_as_expected) {
    for (const char* name : {"workflow", "menus_mappings_forms"}) {
        std::string input = ReadFile(FixturePath(std::string(name) + ".def"));
        std::string expected = ReadFile(FixturePath(std::string(name) + ".expected"));
        ASSERT_FALSE(input.empty()) << name;
        WriteBytes(path_, OnDisk(input));
        ASSERT_TRUE(defreplaceserverfile(path_.c_str(), "alpha")) << name;
        std::string got = ReadFile(path_);
        EXPECT_EQ(got, OnDisk(expected)) << name;
    }
}

// The fixture is written as is, without OnDisk. Equal bytes and an unchanged modification time
// show that the library does not write the file at all when the server name never occurs.
TEST_F(DefinitionFile, file_that_never_names_the_server_stays_byte_for_byte) {
    std::string original = ReadFile(FixturePath("untouched.def"));
    ASSERT_FALSE(original.empty());
    WriteBytes(path_, original);
    auto written = fs::last_write_time(path_);
    EXPECT_TRUE(defreplaceserverfile(path_.c_str(), "alpha"));
    EXPECT_EQ(ReadFile(path_), original);
    EXPECT_EQ(fs::last_write_time(path_), written);
}

TEST_F(DefinitionFile, changed_file_is_written_in_text_mode) {
    // Lines that ended in a bare LF come back ending in CR LF; the file is cut to its new length.
    const std::string text = "begin filter\n" + Prefix(6, "open-server") + "alpha\nend\n";
    WriteBytes(path_, text);
    ASSERT_TRUE(defreplaceserverfile(path_.c_str(), "alpha"));
    EXPECT_EQ(ReadFile(path_), "begin filter\r\n" + Prefix(6, "open-server") + "@\r\nend\r\n");
}

// An empty file counts as success and stays empty. A null path, a null or empty server name, a
// missing file and a null definition stream all fail.
TEST_F(DefinitionFile, empty_file_and_missing_arguments) {
    WriteBytes(path_, "");
    EXPECT_TRUE(defreplaceserverfile(path_.c_str(), "alpha"));
    EXPECT_EQ(ReadFile(path_), "");
    EXPECT_FALSE(defreplaceserverfile(nullptr, "alpha"));
    EXPECT_FALSE(defreplaceserverfile(path_.c_str(), nullptr));
    EXPECT_FALSE(defreplaceserverfile(path_.c_str(), ""));
    EXPECT_FALSE(defreplaceserverfile((folder_ / "missing.def").c_str(), "alpha"));
    EXPECT_FALSE(defreplaceserver(nullptr, stdout, nullptr, "alpha"));
}

// Pointing TMPDIR at a folder that does not exist makes the work file impossible to create. The
// call must fail and leave the definition file byte for byte.
TEST_F(DefinitionFile, unwritable_temporary_folder_fails_cleanly) {
    const std::string text = "begin filter\n" + Prefix(6, "open-server") + "alpha\nend\n";
    WriteBytes(path_, OnDisk(text));
    const char* saved = std::getenv("TMPDIR");
    std::string saved_value = saved ? saved : "";
    setenv("TMPDIR", (folder_ / "no-such-folder").c_str(), 1);
    EXPECT_FALSE(defreplaceserverfile(path_.c_str(), "alpha"));
    // TMPDIR is restored, or removed if it was unset, so later tests in the process see the
    // original setting.
    if (saved)
        setenv("TMPDIR", saved_value.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(ReadFile(path_), OnDisk(text));
    // No work file is left behind in the real temporary folder by any call.
    setenv("TMPDIR", folder_.c_str(), 1);
    // With TMPDIR at the test folder, any leftover work file would appear next to forms.def, where
    // the loop below looks for it.
    EXPECT_TRUE(defreplaceserverfile(path_.c_str(), "alpha"));
    if (saved)
        setenv("TMPDIR", saved_value.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // rfind with position 0 checks whether a name begins with EXP; no entry may.
    for (const auto& entry : fs::directory_iterator(folder_))
        EXPECT_NE(entry.path().filename().string().rfind("EXP", 0), 0u) << entry.path();
}

// Each case puts one open-server value into an escalation. The name matches without regard to case
// and ignores surrounding blanks or tabs, so "  ALPHA \t" becomes "@". A value that only contains
// or begins with the name, such as "alphabet", "alph" or "beta alpha", stays as it is.
TEST_F(DefinitionFile, open_server_values) {
    const std::string open_server = Prefix(6, "open-server");
    struct Case {
        const char* value;
        const char* rewritten;
    } cases[] = {
        {"alpha", "@"},
        {"  ALPHA \t", "@"},
        {"\talpha\r", "@"},  // open-server allows a
                             // trailing CR
        {"alphabet", "alphabet"},
        {"alph", "alph"},
        {"beta alpha", "beta alpha"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string in = "begin escalation\n" + open_server + c.value + "\nend\n";
        EXPECT_EQ(Rewrite(in), "begin escalation\n" + open_server + c.rewritten + "\nend\n")
            << c.value;
    }
    // Outside any object nothing is examined.
    std::string outside = open_server + "alpha\n";
    EXPECT_EQ(Rewrite(outside), outside);
    // Mapping and form lines count only inside their own kind of object.
    std::string to_server = Prefix(3, "to-server") + "alpha\n";
    // to-server is a mapping line, so inside a filter the same value is left alone.
    EXPECT_EQ(Rewrite("begin filter\n" + to_server + "end\n"),
              "begin filter\n" + to_server + "end\n");
    // OnDisk turns the trailing CR into CR CR LF, so the library reads a line ending in CR. That
    // CR keeps the from-server line from matching, and the mapping stays unchanged.
    std::string from_server_cr = Prefix(3, "from-server") + "alpha\r\n";
    std::string mapping = "begin distributed mapping\n" + from_server_cr + "end\n";
    EXPECT_EQ(Rewrite(mapping), mapping) << "from-server allows no trailing CR";
}

// The 12-character reference \102\5\alpha, whose middle number equals the five letters of the
// name, is placed at offset 100. It becomes the 8-character \102\1\@, so the joined value shrinks
// from 560 to 556 characters.
TEST_F(DefinitionFile, joined_values_are_split_into_lines_of_at_most_255) {
    const std::string set_field = Prefix(6, "set-field");
    // A 600-character joined value, given as several continuation lines of number 12.
    std::string value(560, 'v');
    const std::string reference = "\\102\\5\\alpha";
    value.replace(100, reference.size(), reference);
    std::string in = "begin filter\n";
    // Pieces of 200 give three input lines of 200, 200 and 160 characters.
    for (size_t at = 0; at < value.size(); at += 200)
        in += set_field + "12\\" + value.substr(at, 200) + "\n";
    in += "end\n";
    std::string out = Rewrite(in);
    std::string expected_value = value;
    expected_value.replace(100, reference.size(), "\\102\\1\\@");
    std::istringstream lines(out);
    std::string line, joined;
    std::vector<std::string> body;
    while (std::getline(lines, line)) body.push_back(line);
    ASSERT_GE(body.size(), 3u);
    EXPECT_EQ(body.front(), "begin filter");
    EXPECT_EQ(body.back(), "end");
    // Each output line starts with the 20-character label plus "12\", 23 characters in all,
    // leaving at most 232 for the value. The 556 characters therefore split into 232, 232 and 92.
    const std::string head = set_field + "12\\";
    for (size_t i = 1; i + 1 < body.size(); ++i) {
        EXPECT_LE(body[i].size(), 255u);
        ASSERT_EQ(body[i].rfind(head, 0), 0u) << body[i];
        EXPECT_GT(body[i].size(), head.size()) << "no empty piece";
        joined += body[i].substr(head.size());
    }
    EXPECT_EQ(body.size(), 5u);  // begin, three pieces, end
    EXPECT_EQ(joined, expected_value);
}

TEST_F(DefinitionFile, set_field_lines_with_other_numbers_stay_apart) {
    const std::string set_field = Prefix(6, "set-field");
    std::string in = "begin filter\n" + set_field + "1\\a\\102\\5\\alpha\n" + set_field + "2\\b\n" +
                     set_field + "2\\c\nend\n";
    EXPECT_EQ(Rewrite(in),
              "begin filter\n" + set_field + "1\\a\\102\\1\\@\n" + set_field + "2\\bc\nend\n");
}

// open-input carries no number, so a value is cut into pieces of 235, which with the 20-character
// label fills 255. The 508-character rewritten value gives lines of 235, 235 and 38.
TEST_F(DefinitionFile, unnumbered_values_split_into_pieces_of_235) {
    const std::string open_input = Prefix(6, "open-input");
    std::string value = "\\102\\5\\alpha" + std::string(500, 'x');
    std::string out = Rewrite("begin filter\n" + open_input + value + "\nend\n");
    std::string expected_value = "\\102\\1\\@" + std::string(500, 'x');
    std::string expected = "begin filter\n";
    for (size_t at = 0; at < expected_value.size(); at += 235)
        expected += open_input + expected_value.substr(at, 235) + "\n";
    EXPECT_EQ(out, expected + "end\n");
}

TEST_F(DefinitionFile, numbered_value_without_backslash_is_written_whole) {
    const std::string set_field = Prefix(6, "set-field");
    std::string long_value = "9" + std::string(300, 'n') + "\\102\\5\\alpha";
    // No backslash after the number in a value too long to cut: one line, nothing lost.
    std::string no_backslash = set_field + "9" + std::string(300, 'n') + "\n";
    std::string in = "begin filter\n" + no_backslash + Prefix(6, "open-server") + "alpha\nend\n";
    EXPECT_EQ(Rewrite(in), "begin filter\n" + no_backslash + Prefix(6, "open-server") + "@\nend\n");
}

// The second line numbered 4 continues the first but has no backslash after its number. The whole
// call fails, and the file keeps its original bytes, including the open-server line that would
// otherwise have been rewritten.
TEST_F(DefinitionFile, continuation_without_backslash_fails_and_leaves_the_file) {
    const std::string set_field = Prefix(6, "set-field");
    std::string in = "begin filter\n" + Prefix(6, "open-server") + "alpha\n" + set_field +
                     "4\\a\n" + set_field + "4 no backslash\nend\n";
    bool result = true;
    WriteBytes(path_, OnDisk(in));
    result = defreplaceserverfile(path_.c_str(), "alpha");
    EXPECT_FALSE(result);
    EXPECT_EQ(ReadFile(path_), OnDisk(in));
}

// A 1500-character value on one physical line has a reference at its end. It comes back cut into
// lines of at most 255, each starting with the same label and number, and the pieces join to the
// value with the reference replaced.
TEST_F(DefinitionFile, physical_line_longer_than_a_unit_is_kept_whole) {
    const std::string set_field = Prefix(6, "set-field");
    std::string value = "5\\" + std::string(1500, 'q') + "\\102\\5\\alpha";
    std::string out = Rewrite("begin filter\n" + set_field + value + "\nend\n");
    std::string joined;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line != "end") {
        ASSERT_LE(line.size(), 255u);
        joined += line.substr((set_field + "5\\").size());
    }
    EXPECT_EQ(joined, std::string(1500, 'q') + "\\102\\1\\@");
    // A plain long line outside any rule is carried over unchanged, in its units.
    std::string long_line(3000, 'z');
    std::string in =
        "begin filter\n" + long_line + "\n" + Prefix(6, "open-server") + "alpha\nend\n";
    EXPECT_EQ(Rewrite(in),
              "begin filter\n" + long_line + "\n" + Prefix(6, "open-server") + "@\nend\n");
}

// Here the server name equals text that the rewrite itself produces or that the file already
// holds. Each call must return, and that text must still be present in the output.
TEST_F(DefinitionFile, server_named_like_its_placeholder_does_not_loop) {
    const std::string set_field = Prefix(6, "set-field");
    std::string in = "begin filter\n" + set_field + "1\\102\\1\\@\\102\\1\\@\n" +
                     Prefix(6, "macro-text") + "\x04$%$\x01\n   }\nend\n";
    std::string out = Rewrite(in, "@");
    EXPECT_NE(out.find("\\102\\1\\@\\102\\1\\@"), std::string::npos);
    out = Rewrite(in, "$%$");
    EXPECT_NE(out.find("\x04$%$\x01"), std::string::npos);
}

// With native set 5, a reference whose length field is 4 matches the two-byte name and is
// rewritten. A reference whose field is the raw byte count, 2, is left as it is.
TEST_F(DefinitionFile, server_length_counts_euc_bytes_under_shift_jis) {
    mbsetnativecharset(5);
    // Two half-width katakana: two bytes here, four in EUC-JP, so the references carry 4.
    const std::string server = "\xB1\xB2";
    const std::string set_field = Prefix(6, "set-field");
    std::string in = "begin filter\n" + set_field + "1\\102\\4\\" + server + "\n" + set_field +
                     "2\\102\\2\\" + server + "\nend\n";
    std::string out = Rewrite(in, server.c_str());
    EXPECT_EQ(out, "begin filter\n" + set_field + "1\\102\\1\\@\n" + set_field + "2\\102\\2\\" +
                       server + "\nend\n");
}

// The library works through the caller's two streams and leaves the result in the definition
// stream, which is read back from its start.
TEST_F(DefinitionFile, streams_given_by_the_caller) {
    const std::string text = "begin filter\n" + Prefix(6, "open-server") + "alpha\nend\n";
    FILE* definition = std::tmpfile();
    FILE* work = std::tmpfile();
    ASSERT_TRUE(definition && work);
    // The rewrite shortens the text by four bytes, from "alpha" to "@". Reading to EOF and
    // matching exactly shows that the stream ends at the new length, with no old bytes left after
    // it.
    std::string bytes = OnDisk(text) + OnDisk("trailing text that is longer than the result\n");
    std::fwrite(bytes.data(), 1, bytes.size(), definition);
    std::rewind(definition);
    EXPECT_TRUE(defreplaceserver(definition, work, "ignored", "alpha"));
    std::rewind(definition);
    std::string back;
    int c;
    while ((c = std::fgetc(definition)) != EOF) back += static_cast<char>(c);
    EXPECT_EQ(back, OnDisk("begin filter\n" + Prefix(6, "open-server") +
                           "@\nend\ntrailing text that is longer than the result\n"));
    std::fclose(definition);
    std::fclose(work);
}

}  // namespace
