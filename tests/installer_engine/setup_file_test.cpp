// The reader of a setup's files: what it refuses, that a link swapped in while it opens never leads
// out of the folder, that a file larger than the memory is refused rather than thrown on, and that
// lines read in pieces are those of the whole text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "SetupFile.h"
#include "Sha256.h"
#include "TempFolder.h"

namespace fs = std::filesystem;
using namespace qz;

namespace {

const BeneathResolution kResolutions[] = {BeneathResolution::Automatic,
                                          BeneathResolution::ComponentWise};

class SetupFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = (root_ / "setup").string() + "/";
        fs::create_directories(root_ / "setup" / "struct");
        fs::create_directories(root_ / "elsewhere");
        Write(root_ / "setup" / "struct" / "filters.def", "inside\r\n");
        Write(root_ / "elsewhere" / "filters.def", "outside\r\n");
        Write(root_ / "outside.def", "outside\r\n");
    }
    static void Write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    const qz::test::TempFolder temp_{"qz_setup_file"};
    const fs::path root_ = temp_.Path();
    std::string folder_;
};

}  // namespace

TEST_F(SetupFileTest, files_that_are_no_text_files_are_refused) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    const Case cases[] = {
        {"NUL first", [](const fs::path& p) { Write(p, std::string("\0abc", 4)); },
         "holds a NUL byte at offset 0; a setup's definition and data files are text"},
        {"zeroed region",
         [](const fs::path& p) { Write(p, "begin filter\r\n" + std::string(4096, '\0') + "end"); },
         "holds a NUL byte at offset 14; a setup's definition and data files are text"},
        {"NUL last", [](const fs::path& p) { Write(p, std::string("end\r\n\0", 6)); },
         "holds a NUL byte at offset 5; a setup's definition and data files are text"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "is not a regular file"},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "is not a regular file"},
        {"sparse, past the limit",
         [](const fs::path& p) {
             Write(p, "");
             fs::resize_file(p, kLargestSetupFile + 1);
         },
         "has 1073741825 bytes, more than a setup's file may have (1073741824)"},
    };
    for (const BeneathResolution resolution : kResolutions) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const fs::path path = root_ / "setup" / "struct" / "file.def";
            fs::remove_all(path);
            c.make(path);
            // A reader that waits on a FIFO is let go after a while, so the case fails, not hangs.
            std::atomic<bool> done{false};
            std::thread watchdog([&] {
                for (int i = 0; i < 100 && !done; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                if (!done) close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
            });
            std::string error;
            std::optional<FileText> text =
                ReadSetupFileText(folder_, "struct/file.def", &error, resolution);
            done = true;
            watchdog.join();
            EXPECT_FALSE(text.has_value());
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST_F(SetupFileTest, carriage_returns_fold_only_before_a_line_feed) {
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"", ""},
        {"no line end", "no line end"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"\r\n\r\n", "\n\n"},
        {"lone\rCR\r\n", "lone\rCR\n"},
        {"\r\r\n", "\r\n"},
        {"ends in CR\r", "ends in CR\r"},
        {"\rfirst\n", "\rfirst\n"},
        {"unix\nlines\n", "unix\nlines\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Write(root_ / "setup" / "struct" / "file.def", c.bytes);
        std::optional<FileText> text = ReadSetupFileText(folder_, "struct/file.def", nullptr);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->view(), c.text);
        EXPECT_EQ(std::string(text->c_str()), c.text);
    }
    // A long file of CR LF lines, as the creator writes data files.
    std::string bytes, expected;
    for (int i = 0; i < 20000; ++i) {
        bytes += "   record         : " + std::to_string(i) + "\tvalue\r\n";
        expected += "   record         : " + std::to_string(i) + "\tvalue\n";
    }
    Write(root_ / "setup" / "struct" / "file.def", bytes);
    std::optional<FileText> text = ReadSetupFileText(folder_, "struct/file.def", nullptr);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->view(), expected);
}

// A helper thread swaps a link with the real file (or the real folder) as fast as it can while
// the reader opens the file again and again: each read gives the inside text or a refusal.
TEST_F(SetupFileTest, a_link_swapped_in_while_opening_never_leads_out) {
    const fs::path setup = root_ / "setup";
    fs::create_symlink(root_ / "outside.def", setup / "struct" / "swap.def");
    fs::create_directory_symlink(root_ / "elsewhere", setup / "swap");
    struct Case {
        const char* name;
        fs::path real;
        fs::path link;
    };
    const Case cases[] = {
        {"file", setup / "struct" / "filters.def", setup / "struct" / "swap.def"},
        {"folder", setup / "struct", setup / "swap"},
    };
    for (const BeneathResolution resolution : kResolutions) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::atomic<bool> stop{false};
            std::atomic<long> swaps{0};
            std::thread swapper([&] {
                while (!stop) {
                    ASSERT_EQ(renameat2(AT_FDCWD, c.real.c_str(), AT_FDCWD, c.link.c_str(),
                                        RENAME_EXCHANGE),
                              0);
                    ++swaps;
                }
            });
            int inside = 0;
            int refused = 0;
            for (int round = 0; round < 20000; ++round) {
                std::string error;
                std::optional<FileText> text =
                    ReadSetupFileText(folder_, "struct/filters.def", &error, resolution);
                if (text) {
                    ASSERT_EQ(text->view(), "inside\n") << "round " << round;
                    ++inside;
                } else {
                    ++refused;
                }
            }
            stop = true;
            swapper.join();
            // An even number of swaps puts everything back for the next case.
            if (swaps % 2 != 0) {
                ASSERT_EQ(
                    renameat2(AT_FDCWD, c.real.c_str(), AT_FDCWD, c.link.c_str(), RENAME_EXCHANGE),
                    0);
            }
            EXPECT_GT(inside, 0);
            EXPECT_GT(refused, 0) << "the swapper never got in between";
        }
    }
}

// Under a limit of the address space, a file within the size limit but beyond the memory is
// refused with a message. Run in a child process, whose limit ends with it.
TEST_F(SetupFileTest, a_file_beyond_the_memory_is_refused) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not run under an address-space limit";
#endif
    const fs::path path = root_ / "setup" / "struct" / "big.qzx";
    Write(path, "");
    fs::resize_file(path, kLargestSetupFile - 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{512u << 20, 512u << 20};
        setrlimit(RLIMIT_AS, &limit);
        std::string error;
        std::optional<FileText> text = ReadSetupFileText(folder_, "struct/big.qzx", &error);
        const bool refused =
            !text && error == "has 1073741823 bytes, more than this machine's memory can hold now";
        if (!refused) std::fprintf(stderr, "read: %s\n", text ? "whole" : error.c_str());
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Read in pieces, a file gives the lines of its whole text, whatever the size of a piece: a line
// longer than a piece, a CR LF split between two pieces, a lone CR, no line feed at the end.
TEST_F(SetupFileTest, lines_read_in_pieces_are_the_lines_of_the_whole_text) {
    const std::string texts[] = {
        "",
        "one line without its end",
        "begin records\r\n   record         : 1\tx\r\n\r\nend\r\n",
        "a\rb\r\r\nc\n\nd",
        std::string(5000, 'x') + "\r\n" + std::string(3, 'y') + "\r",
    };
    const fs::path path = root_ / "setup" / "struct" / "data.qzx";
    for (const std::string& text : texts) {
        Write(path, text);
        std::optional<FileText> whole = ReadSetupFileText(folder_, "struct/data.qzx", nullptr);
        ASSERT_TRUE(whole);
        std::vector<std::string> expected;
        for (std::string_view rest = whole->view(); !rest.empty();) {
            const size_t end = rest.find('\n');
            expected.emplace_back(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, kSetupFilePiece}) {
            const int fd = OpenSetupFile(folder_, "struct/data.qzx", nullptr);
            ASSERT_GE(fd, 0);
            std::vector<std::string> lines;
            std::string error;
            EXPECT_TRUE(ForEachSetupFileLine(
                fd,
                [&](std::string_view line, size_t number) {
                    EXPECT_EQ(number, lines.size() + 1);
                    lines.emplace_back(line);
                    return true;
                },
                &error, piece))
                << error;
            close(fd);
            EXPECT_EQ(lines, expected) << "piece " << piece << " of " << text.substr(0, 40);
        }
    }
}

// A NUL byte is refused at its offset in the file, not in the piece; with the integrity record's
// entry, bytes other than the recorded ones are refused after the last line.
TEST_F(SetupFileTest, lines_read_in_pieces_are_refused_as_the_whole_text_is) {
    const fs::path path = root_ / "setup" / "struct" / "data.qzx";
    const std::string text = "begin records\r\nend\r\n";
    Write(path, text + std::string(1, '\0') + "x\r\n");
    const int fd = OpenSetupFile(folder_, "struct/data.qzx", nullptr);
    ASSERT_GE(fd, 0);
    std::string error;
    EXPECT_FALSE(ForEachSetupFileLine(
        fd, [](std::string_view, size_t) { return true; }, &error, 4));
    EXPECT_EQ(error, "holds a NUL byte at offset " + std::to_string(text.size()) +
                         "; a setup's definition and data files are text");
    close(fd);

    Write(path, text);
    RecordedFile recorded{"struct/data.qzx", text.size(), Sha256Hex(text), 0};
    RecordedFile other = recorded;
    other.sha256 = Sha256Hex("another text");
    RecordedFile shorter = recorded;
    shorter.size = text.size() - 1;
    const struct {
        const RecordedFile* entry;
        std::string error;
    } cases[] = {
        {&recorded, ""},
        {&other,
         "changed after the setup's files were checked against their integrity record (it has "
         "another SHA-256 than the record)"},
        {&shorter,
         "changed after the setup's files were checked against their integrity record "
         "(it has 20 bytes where the record says 19)"},
    };
    for (const auto& c : cases) {
        const int file = OpenSetupFile(folder_, "struct/data.qzx", nullptr);
        ASSERT_GE(file, 0);
        size_t lines = 0;
        error.clear();
        const bool read = ForEachSetupFileLine(
            file, [&](std::string_view, size_t) { return ++lines > 0; }, &error, 3, c.entry);
        close(file);
        EXPECT_EQ(read, c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(lines, 2u);
    }
}
