// The whole-file reader under each of its rules: links refused or followed, CR LF kept or folded,
// a size limit, and what is no regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "WholeFile.h"

namespace {

namespace fs = std::filesystem;

class WholeFileTest : public ::testing::Test {
  protected:
    // Each test gets a new folder: mkdtemp replaces the XXXXXX in pattern's own buffer with the
    // name it created.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qz_whole_file_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // The trailing "/" lets file names be added by plain concatenation.
        folder_ = pattern + "/";
    }
    // After every test, passed or failed, this removes the folder and everything in it.
    void TearDown() override { fs::remove_all(folder_); }

    std::string Write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder_ + name, std::ios::binary) << bytes;
        return folder_ + name;
    }

    std::string folder_;
};

TEST_F(WholeFileTest, reads_bytes_as_stored_or_with_cr_lf_folded) {
    const std::string path = Write("text", "one\r\ntwo\rthree\r\n\r");
    // Empty rules read the bytes unchanged, lone CRs included.
    EXPECT_EQ(qz::ReadWholeFile(path, {}), "one\r\ntwo\rthree\r\n\r");
    // Only a CR before an LF belongs to a line end.
    EXPECT_EQ(qz::ReadWholeFile(path, {.foldCrLf = true}), "one\ntwo\rthree\n\r");
    EXPECT_EQ(qz::ReadWholeFile(Write("empty", ""), {}), "");
}

TEST_F(WholeFileTest, a_link_is_refused_unless_links_are_followed) {
    const std::string target = Write("target", "bytes");
    const std::string link = folder_ + "link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    qz::WholeFileFailure failure;
    // With default rules, a link is refused at opening with ELOOP as its code rather than read
    // through.
    EXPECT_FALSE(qz::ReadWholeFile(link, {}, &failure));
    EXPECT_EQ(failure.kind, qz::WholeFileFailure::Open);
    EXPECT_EQ(failure.code, ELOOP);
    EXPECT_EQ(qz::ReadWholeFile(link, {.followLinks = true}), "bytes");
}

TEST_F(WholeFileTest, refusals_say_why) {
    const std::string fifo = folder_ + "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // 101 bytes is one over the limit of 100 used below.
    const std::string big = Write("big", std::string(101, 'x'));
    // Each row gives a path, its rules, and the failure kind and errno it must report: a folder
    // reports EISDIR, a FIFO EINVAL and an oversized file EFBIG.
    const struct {
        const char* name;
        std::string path;
        qz::WholeFileRules rules;
        qz::WholeFileFailure::Kind kind;
        int code;
    } cases[] = {
        {"missing", folder_ + "missing", {}, qz::WholeFileFailure::Open, ENOENT},
        {"a folder", folder_, {}, qz::WholeFileFailure::NotRegular, EISDIR},
        // Opened without waiting for a writer, then refused.
        {"a FIFO", fifo, {}, qz::WholeFileFailure::NotRegular, EINVAL},
        {"over the limit", big, {.limit = 100}, qz::WholeFileFailure::TooLarge, EFBIG},
    };
    for (const auto& c : cases) {
        qz::WholeFileFailure failure;
        EXPECT_FALSE(qz::ReadWholeFile(c.path, c.rules, &failure)) << c.name;
        EXPECT_EQ(failure.kind, c.kind) << c.name;
        EXPECT_EQ(failure.code, c.code) << c.name;
    }
    // 101 bytes read with a limit of 101 but are refused with 100.
    EXPECT_EQ(qz::ReadWholeFile(big, {.limit = 101})->size(), 101u)
        << "the limit itself is allowed";
}

}  // namespace
