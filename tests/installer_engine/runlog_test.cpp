// The run log: written as the run goes, moved to its target once the login names it, capped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "TextShape.h"
#include "RecordingInstallerWindow.h"
#include "RunLog.h"
#include "StateFolder.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace fs = std::filesystem;
using namespace qz::installer;

namespace {

// A 32-character lowercase hex identity, the form the per-target log folder under qz/targets is
// named by.
const std::string kServerId = "0123456789abcdef0123456789abcdef";

// A state folder of the test's own for as long as it lives.
class StateHome {
  public:
    // Saves any earlier XDG_STATE_HOME, then points it at a fresh temporary folder, so every state
    // path the code under test builds lands inside that folder.
    StateHome() : folder_("qz_runlog") {
        const char* old = std::getenv("XDG_STATE_HOME");
        if (old) old_ = old;
        setenv("XDG_STATE_HOME", folder_.Path().c_str(), 1);
    }
    // Runs before the members are destroyed, so the variable is restored while the temporary
    // folder still exists. An earlier value that was set but empty comes back as unset, since old_
    // cannot tell the two apart.
    ~StateHome() {
        if (old_.empty()) {
            unsetenv("XDG_STATE_HOME");
        } else {
            setenv("XDG_STATE_HOME", old_.c_str(), 1);
        }
    }
    // An empty id gives the shared logs folder used before any target is known; any other id gives
    // that target's own logs folder.
    fs::path Logs(const std::string& serverId) const {
        return serverId.empty() ? folder_.Path() / "qz/logs"
                                : folder_.Path() / "qz/targets" / serverId / "logs";
    }

  private:
    qz::test::TempFolder folder_;
    std::string old_;
};

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Lists only the direct entries of the folder, by file name alone.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// lstat reports a link's own mode rather than its target's. If the call fails, the expectation is
// marked failed and the zeroed info yields mode 0.
mode_t Mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST(RunLog, follows_the_window_to_its_target_and_writes_each_entry_at_once) {
    StateHome home;
    RecordingInstallerWindow inner;
    // With this answer the window's AskQuestion returns false, and the log records "Answer: No".
    inner.questionAnswer = false;
    RunLog log("install", "qzsetup install /setups/one/ --password-stdin");
    std::string error;
    // Placed with no target yet, so the file starts in the shared logs folder.
    ASSERT_TRUE(log.PlaceFor("", &error)) << error;
    const std::string first = log.Path();
    EXPECT_EQ(fs::path(first).parent_path(), home.Logs(""));
    EXPECT_TRUE(
        qz::test::HasShape(fs::path(first).filename().string(), "########T######Z-install-*.log"))
        << first;
    EXPECT_EQ(Mode(first), 0600u);
    EXPECT_EQ(Mode(home.Logs("").string()), 0700u);

    std::string serverId;
    // The window passes each call on to inner and records it in the log. It sees the later change
    // of serverId, which is what moves the file.
    RecordedInstallerWindow window(inner, log, serverId);
    window.SetStatusText("Attempting to login to Mendara.....");
    // On disk before the run goes on: a run killed now leaves this much.
    std::string onDisk = qz::test::ReadFile(first);
    EXPECT_NE(onDisk.find("Command: qzsetup install /setups/one/ --password-stdin\n"),
              std::string::npos)
        << onDisk;
    EXPECT_TRUE(qz::test::ContainsShape(onDisk, "\n####-##-##T##:##:##.###Z status   Attempting"))
        << onDisk;
    EXPECT_EQ(inner.statusLines, std::vector<std::string>{"Attempting to login to Mendara....."});

    // The login has named the target: the next entry finds the file in the target's folder.
    serverId = kServerId;
    // The CR LF pairs are dropped in the log, and the second line is indented 34 columns: a
    // 24-character timestamp, a space, and the 9-character label "message  ". inner still gets the
    // text unchanged.
    window.AppendMessageLog("Two lines\r\nof one message\r\n");
    EXPECT_FALSE(window.AskQuestion("Resume it?"));
    // The escape byte appears in the log as "?", and the Error icon gives the "error    " label.
    window.ShowMessageBox("Unable to login\x1b[31m", MessageIcon::Error);
    EXPECT_FALSE(fs::exists(first));
    ASSERT_EQ(fs::path(log.Path()).parent_path(), home.Logs(kServerId));
    EXPECT_EQ(Mode(log.Path()), 0600u);
    EXPECT_EQ(inner.messageLog, "Two lines\r\nof one message\r\n");
    EXPECT_EQ(inner.messageBoxes.size(), 1u);

    RunLogEnd end;
    end.outcome = "finished with errors";
    end.exitStatus = 1;
    end.steps = {"1 Importing Group form: succeeded"};
    end.backup = "/state/backups/run/";
    // After Finish, further entries are ignored: "after the end" must not reach the file.
    log.Finish(end);
    log.Record("status", "after the end");
    const std::string text = qz::test::ReadFile(log.Path());
    // The file on disk and the in-memory text stay identical after the move and the end.
    EXPECT_EQ(text, log.Text());
    for (const char* expected :
         {"message  Two lines\n                                  of one message\n",
          "question Resume it?\n                                  Answer: No\n",
          "error    Unable to login?[31m\n", "Steps:\n  1 Importing Group form: succeeded\n",
          "Outcome: finished with errors\nExit status: 1\nBackup: /state/backups/run/\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
    }
    EXPECT_EQ(text.find("after the end"), std::string::npos);

    // A copy where the user chooses: the same text, never through a link.
    const fs::path copy = home.Logs("") / "saved.txt";
    ASSERT_TRUE(SaveRunLogCopy(log.Text(), copy.string(), &error)) << error;
    EXPECT_EQ(qz::test::ReadFile(copy), log.Text());
    const fs::path link = home.Logs("") / "link.txt";
    // A link to the saved copy: saving through it must fail, name the link's path in the error and
    // leave the copy as it was.
    fs::create_symlink(copy, link);
    EXPECT_FALSE(SaveRunLogCopy("other", link.string(), &error));
    EXPECT_NE(error.find(link.string()), std::string::npos) << error;
    EXPECT_EQ(qz::test::ReadFile(copy), log.Text());
}

// 105 old logs plus the new one make 106 run logs, so the cap of 100 removes 6. The two files not
// named like run logs are kept, leaving 102 entries.
TEST(RunLog, a_folder_keeps_the_newest_hundred_logs) {
    StateHome home;
    std::string error;
    ASSERT_TRUE(RunLogFolder(kServerId, &error)) << error;
    const fs::path logs = home.Logs(kServerId);
    // 105 older logs of earlier years, and files that are not run logs.
    std::vector<std::string> older;
    for (int i = 0; i < 105; ++i) {
        char name[64];
        // Month 1 + i / 28 and day 1 + i % 28 (i = 104 gives 20200421) make name order equal age
        // order, so older[0] through older[5] are the oldest.
        std::snprintf(name, sizeof name, "2020%02d%02dT120000Z-install-%d.log", 1 + i / 28,
                      1 + i % 28, 100 + i);
        older.push_back(name);
        WriteText(logs / name, "old\n");
    }
    WriteText(logs / "notes.txt", "mine\n");
    WriteText(logs / "keep.log", "mine too\n");

    RunLog log("rollback", "qzsetup rollback /b/");
    ASSERT_TRUE(log.PlaceFor(kServerId, &error)) << error;
    std::set<std::string> left = Names(logs);
    EXPECT_EQ(left.size(), 102u);
    EXPECT_TRUE(left.count(fs::path(log.Path()).filename().string()));
    EXPECT_TRUE(left.count("notes.txt") && left.count("keep.log"));
    // The six oldest went, oldest first; the rest stayed.
    for (size_t i = 0; i < older.size(); ++i)
        EXPECT_EQ(left.count(older[i]), i < 6 ? 0u : 1u) << older[i];

    // Another target's folder is left alone.
    RunLog other("install", "qzsetup install /s/");
    // A log placed in the shared folder prunes only that folder, never the target's.
    ASSERT_TRUE(other.PlaceFor("", &error)) << error;
    EXPECT_EQ(Names(logs).size(), 102u);
}
