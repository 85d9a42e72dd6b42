// The accounts file: reading entries as their lines give them (also entries that lack lines) and
// writing three CR LF lines per entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AccountsFile.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace qz::creator {
namespace {

using test::ReadFile;
using test::TempFolder;

// Opens in binary mode so the CR LF and LF line ends of each case reach the file unchanged.
// Truncating removes the longer text of the previous case, since every case reuses one path.
void WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One read case: the file text to write, and the entries ReadAccountsFile must produce from it, in
// file order.
struct ReadCase {
    const char* name;
    const char* file;
    // Each entry is server, port, user and the default flag. A std::nullopt port or user means
    // that line was absent, which differs from a line with an empty value.
    std::vector<AccountEntry> expected;
};

TEST(AccountsFile, reads_entries_as_the_lines_give_them) {
    // Traced from the cases: a [SERVER] or [DSERVER] line begins a new entry. Blanks around values
    // are kept, and lower-case tags are skipped. A [D...] entry counts as default and takes only
    // [DPORT] and [DUSER], so in "no user line" alpha ends with no user when beta begins.
    const ReadCase cases[] = {
        {"two entries, CR LF",
         "[SERVER]alpha\r\n[PORT]2020\r\n[USER]Demo\r\n"
         "[DSERVER]beta\r\n[DPORT]\r\n[DUSER]admin\r\n",
         {{"alpha", "2020", "Demo", false}, {"beta", "", "admin", true}}},
        {"LF only, blanks kept",
         "[SERVER] spaced \n[PORT] 1 \n[USER] u \n",
         {{" spaced ", " 1 ", " u ", false}}},
        {"no port line",
         "[SERVER]alpha\r\n[USER]Demo\r\n",
         {{"alpha", std::nullopt, "Demo", false}}},
        // An entry whose [USER] line is missing does not swallow the entry after it.
        {"no user line",
         "[SERVER]alpha\r\n[PORT]1\r\n[SERVER]beta\r\n[PORT]2\r\n[USER]b\r\n",
         {{"alpha", "1", std::nullopt, false}, {"beta", "2", "b", false}}},
        {"default after an entry without port and user",
         "[SERVER]alpha\r\n[DSERVER]beta\r\n[DPORT]7\r\n[DUSER]x\r\n",
         {{"alpha", std::nullopt, std::nullopt, false}, {"beta", "7", "x", true}}},
        {"tags are case-sensitive",
         "[server]alpha\r\n[SERVER]beta\r\n[port]1\r\n",
         {{"beta", std::nullopt, std::nullopt, false}}},
        {"ordinary tags do not end a default entry",
         "[DSERVER]a\r\n[PORT]1\r\n[USER]u\r\n",
         {{"a", std::nullopt, std::nullopt, true}}},
        {"last line without end",
         "[SERVER]alpha\r\n[PORT]5",
         {{"alpha", "5", std::nullopt, false}}},
        {"empty file", "", {}},
    };
    TempFolder folder;
    const std::string path = folder.FolderText() + "QZUServers.svr";
    // The cases run in turn against one file, so each case's text replaces the previous one's
    // before it is read.
    for (const ReadCase& c : cases) {
        WriteWholeFile(path, c.file);
        std::vector<AccountEntry> entries;
        ASSERT_TRUE(ReadAccountsFile(path, entries)) << c.name;
        // The sizes are checked before any field, so the loop below never indexes past either
        // vector.
        ASSERT_EQ(entries.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].server, c.expected[i].server) << c.name << " #" << i;
            EXPECT_EQ(entries[i].port, c.expected[i].port) << c.name << " #" << i;
            EXPECT_EQ(entries[i].user, c.expected[i].user) << c.name << " #" << i;
            EXPECT_EQ(entries[i].isDefault, c.expected[i].isDefault) << c.name << " #" << i;
        }
    }
    // A file that does not exist makes ReadAccountsFile return false rather than an empty list.
    std::vector<AccountEntry> none;
    EXPECT_FALSE(ReadAccountsFile(folder.FolderText() + "missing.svr", none));
}

TEST(AccountsFile, writes_three_lines_per_entry_with_cr_lf) {
    TempFolder folder;
    const std::string path = folder.FolderText() + "QZUServers.svr";
    // The second entry is a default one with an empty server and no port. The expected text below
    // shows that it is still written as three [D...] lines with empty values.
    ASSERT_TRUE(
        WriteAccountsFile(path, {{"alpha", "2020", "Demo", false}, {"", std::nullopt, "", true}}));
    EXPECT_EQ(ReadFile(path),
              "[SERVER]alpha\r\n[PORT]2020\r\n[USER]Demo\r\n[DSERVER]\r\n[DPORT]\r\n[DUSER]\r\n");
    // A path whose folder does not exist makes WriteAccountsFile return false. This happens even
    // with no entries to write.
    EXPECT_FALSE(WriteAccountsFile(folder.FolderText() + "no/such/folder/QZUServers.svr", {}));
}

}  // namespace
}  // namespace qz::creator
