// The installer's state folder: where it lies, how a target's folder is named, and its rights.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "StateFolder.h"

namespace qz::installer {
namespace {

TEST(StateFolderTest, TargetKeysAreSafeAndDistinct) {
    struct Case {
        const char* server;
        int32_t port;
        const char* key;
    } cases[] = {
        {"demotarget", 2002, "demotarget@2002"},
        {"demotarget", 0, "demotarget@0"},
        {"demotarget", -5, "demotarget@0"},
        {"..", 1, "..@1"},
        {"a/../b", 7, "a%2F..%2Fb@7"},
        {"host name", 0, "host%20name@0"},
        {"a%2Fb", 0, "a%252Fb@0"},
        {"x@1", 2, "x%401@2"},
        {"\xE9t\xE9", 0, "%E9t%E9@0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TargetKey(c.server, c.port), c.key) << c.server;
    }
}

TEST(StateFolderTest, FolderComesFromXdgStateHomeThenHome) {
    std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("qz_state_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "home");
    const char* oldHome = std::getenv("HOME");
    std::string savedHome = oldHome ? oldHome : "";
    const char* oldState = std::getenv("XDG_STATE_HOME");
    std::string savedState = oldState ? oldState : "";
    setenv("HOME", (base / "home").c_str(), 1);

    setenv("XDG_STATE_HOME", "relative/folder", 1);  // not absolute: ignored
    EXPECT_EQ(InstallerStateFolder(), (base / "home/.local/state/qz/").string());
    setenv("XDG_STATE_HOME", (base / "state").c_str(), 1);
    EXPECT_EQ(InstallerStateFolder(), (base / "state/qz/").string());

    std::string error;
    const std::string id = "0123456789abcdef0123456789abcdef";
    std::optional<std::string> folder = TargetStateFolder(id, &error);
    ASSERT_TRUE(folder) << error;
    EXPECT_EQ(*folder, (base / "state/qz/targets/" / (id + "/")).string());
    struct stat info {};
    ASSERT_EQ(stat(folder->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A file where a folder must be is reported, not used.
    std::filesystem::create_directories(base / "blocked");
    {
        FILE* f = std::fopen((base / "blocked/qz").c_str(), "w");
        std::fclose(f);
    }
    setenv("XDG_STATE_HOME", (base / "blocked").c_str(), 1);
    EXPECT_FALSE(TargetStateFolder(id, &error));
    EXPECT_NE(error.find("blocked/qz"), std::string::npos) << error;
    // Only an identity names a folder: nothing a server answers can lead elsewhere.
    for (const char* bad : {"", "..", "../../../../tmp/x", "0123456789ABCDEF0123456789ABCDEF",
                            "0123456789abcdef0123456789abcde"}) {
        EXPECT_FALSE(TargetStateFolder(bad, &error)) << bad;
    }

    // Later tests of this program keep their own state folder.
    if (oldState) {
        setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    } else {
        unsetenv("XDG_STATE_HOME");
    }
    if (oldHome) setenv("HOME", savedHome.c_str(), 1);
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace qz::installer
