// The password prompt of qzsetup and qzserver on a real pseudo-terminal: the echo is off while it
// asks, back on when a signal ends the program at the prompt, and the program cannot be dumped.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Password.h"
#include "ProcessSecrets.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Reads what the program writes to the terminal until `text` has appeared or 10 seconds passed.
bool WaitForOutput(int master, const std::string& text) {
    std::string seen;
    for (int waited = 0; waited < 100 && seen.find(text) == std::string::npos; ++waited) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            char buffer[256];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0) seen.append(buffer, static_cast<size_t>(got));
        }
    }
    return seen.find(text) != std::string::npos;
}

// The owner of the files in /proc/PID: the process's own user while it is dumpable, root once it
// is not.
uid_t ProcOwner(pid_t pid) {
    struct stat info {};
    if (stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &info) != 0)
        return static_cast<uid_t>(-1);
    return info.st_uid;
}

// The line of /proc/PID/limits that gives the core file size limits.
std::string CoreLimit(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind("Max core file size", 0) == 0) return line;
    }
    return "";
}

}  // namespace

// Each program that asks for a password on the terminal: the echo is off while it asks and on
// again whatever signal ends it there, and from its start no core file or other process of its
// user can read the password from its memory.
TEST(password_prompt, a_signal_at_the_prompt_leaves_the_echo_on_and_no_core_is_possible) {
    const char* binDir = std::getenv("QZ_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    const qz::test::TempFolder temp("qz_prompt");
    const fs::path& folder = temp.Path();
    // A manifest without a password: install asks for one on the terminal.
    std::ofstream(folder / "QZInstaller.ini") << "SETUPTYPE         : APPLICATION\r\n"
                                              << "SERVER            : beta\r\n"
                                              << "USERNAME          : Admin\r\n";
    // As root, the programs run as an ordinary user, whose processes /proc tells apart.
    const bool asRoot = geteuid() == 0;
    const uid_t runAs = asRoot ? 65534 : geteuid();
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);

    struct Program {
        const char* name;
        std::vector<std::string> arguments;
        const char* prompt;
    };
    const Program programs[] = {
        {"qzsetup", {"install", folder.string()}, "Password of Admin on beta: "},
        {"qzsetup",
         {"history", "--server", "gamma", "--user", "Ann"},
         "Password of Ann on gamma: "},
        {"qzserver",
         {"create", "alpha", "--port", "2020", "--admin", "Demo"},
         "Password of Demo on alpha: "},
        {"qzserver", {"adduser", "alpha", "someone"}, "Password of someone on alpha: "},
    };
    struct Case {
        const char* name;
        const char* typed;  // written to the terminal, or nullptr to send the signal itself
        int signal;
    };
    const Case cases[] = {
        {"Ctrl-C typed", "\x03", SIGINT},
        {"Ctrl-\\ typed", "\x1c", SIGQUIT},
        {"hang-up sent", nullptr, SIGHUP},
        {"termination sent", nullptr, SIGTERM},
    };
    for (const Program& p : programs) {
        const std::string program = (fs::path(binDir) / p.name).string();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : p.arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + " " + p.arguments[0] + ": " + c.name);
            int master = -1;
            int slave = -1;
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            termios before{};
            ASSERT_EQ(tcgetattr(slave, &before), 0);
            ASSERT_NE(before.c_lflag & ECHO, 0u);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The pseudo-terminal becomes the child's controlling terminal, as a login's is.
                setsid();
                ioctl(slave, TIOCSCTTY, 0);
                dup2(slave, 0);
                dup2(slave, 1);
                dup2(slave, 2);
                close(master);
                close(slave);
                signal(SIGQUIT, SIG_DFL);
                // Whatever a quit signal might still write lands in the scratch folder.
                if (chdir(folder.c_str()) != 0) _exit(126);
                if (asRoot &&
                    (setgroups(0, nullptr) != 0 || setgid(runAs) != 0 || setuid(runAs) != 0)) {
                    _exit(126);
                }
                execv(program.c_str(), argv.data());
                _exit(127);
            }
            const bool prompted = WaitForOutput(master, p.prompt);
            EXPECT_TRUE(prompted);
            termios asking{};
            ASSERT_EQ(tcgetattr(slave, &asking), 0);
            EXPECT_EQ(asking.c_lflag & ECHO, 0u) << "the echo is off while the password is typed";
            EXPECT_EQ(ProcOwner(child), 0u)
                << "the process is not dumpable (it runs as user " << runAs << ")";
            const std::string coreLimit = CoreLimit(child);
            EXPECT_NE(coreLimit.find(" 0 "), std::string::npos) << coreLimit;
            EXPECT_EQ(coreLimit.find("unlimited"), std::string::npos) << coreLimit;
            if (c.typed != nullptr) {
                ASSERT_EQ(write(master, c.typed, 1), 1);
            } else {
                kill(child, c.signal);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
            EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status)) << "a core was written";
            termios after{};
            ASSERT_EQ(tcgetattr(slave, &after), 0);
            EXPECT_NE(after.c_lflag & ECHO, 0u) << "the echo is on again";
            close(master);
            close(slave);
        }
    }
}

namespace {

// The typed password, kept only with every byte flipped so that the child's search of its own
// memory cannot find the copy it searches with.
constexpr unsigned char kFlip = 0x5a;
template <std::size_t N>
struct FlippedText {
    char bytes[N - 1];
    // Flipped while compiling: the program never holds the text itself.
    consteval explicit FlippedText(const char (&text)[N]) : bytes{} {
        for (std::size_t i = 0; i + 1 < N; ++i)
            bytes[i] = static_cast<char>(static_cast<unsigned char>(text[i]) ^ kFlip);
    }
    std::string Text() const { return std::string(bytes, sizeof bytes); }
};
// Longer than a short text keeps in place and than the first block a growing text takes.
constexpr FlippedText kTypedPassword("Typed-at-the-prompt-4711-and-more-to-come");

std::string Flipped(const std::string& text) {
    std::string flipped = text;
    for (char& c : flipped) c = static_cast<char>(static_cast<unsigned char>(c) ^ kFlip);
    return flipped;
}

// Whether any writable memory of this process holds `flipped` unflipped.
bool MemoryHolds(const std::string& flipped) {
    std::ifstream maps("/proc/self/maps");
    const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    std::string line;
    bool found = false;
    std::vector<char> region;
    while (!found && std::getline(maps, line)) {
        unsigned long start = 0, end = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3) continue;
        if (permissions[0] != 'r' || permissions[1] != 'w') continue;
        // Reservations of terabytes (the sanitizers' shadow memory) hold no program data.
        if (end - start > (1ul << 32)) continue;
        region.resize(end - start);
        const ssize_t got = pread(memory, region.data(), region.size(), static_cast<off_t>(start));
        for (ssize_t i = 0; !found && i + static_cast<ssize_t>(flipped.size()) <= got; ++i) {
            size_t j = 0;
            while (j < flipped.size() &&
                   (static_cast<unsigned char>(region[static_cast<size_t>(i) + j]) ^ kFlip) ==
                       static_cast<unsigned char>(flipped[j])) {
                ++j;
            }
            found = j == flipped.size();
        }
    }
    close(memory);
    return found;
}

}  // namespace

// A password typed at the prompt is in the program's memory once, in the text it returns: wiping
// that leaves no piece of it behind.
TEST(password_prompt, a_typed_password_leaves_no_copy_once_it_is_wiped) {
    const std::string flipped = kTypedPassword.Text();
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        close(master);
        std::optional<std::string> typed = qz::qzsetup::PromptPassword("Password: ");
        if (!typed || Flipped(*typed) != flipped) _exit(3);
        qz::WipeSecret(*typed);
        // Any piece of the password of 12 characters.
        for (size_t at = 0; at + 12 <= flipped.size(); at += 2) {
            if (MemoryHolds(flipped.substr(at, 12))) _exit(4);
        }
        _exit(0);
    }
    close(slave);
    ASSERT_TRUE(WaitForOutput(master, "Password: "));
    const std::string typed = Flipped(flipped) + "\n";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 3) << "the prompt did not return what was typed";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a copy of the password stayed in memory";
    close(master);
}

// A new password typed blind is asked twice: two that differ change nothing, and the same one twice
// is taken.
TEST(password_prompt, a_new_password_is_confirmed_on_a_terminal) {
    const char* binDir = std::getenv("QZ_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    const qz::test::TempFolder temp("qz_confirm");
    const fs::path& folder = temp.Path();
    const std::string program = (fs::path(binDir) / "qzserver").string();
    // Runs qzserver on a terminal, answering each prompt in turn; its exit status and output.
    auto run = [&](std::vector<std::string> arguments,
                   const std::vector<std::pair<std::string, std::string>>& answers) {
        int master = -1;
        int slave = -1;
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            close(master);
            close(slave);
            setenv("QZ_SERVER_DIR", folder.c_str(), 1);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(slave);
        for (const auto& [prompt, typed] : answers) {
            EXPECT_TRUE(WaitForOutput(master, prompt)) << prompt;
            EXPECT_EQ(write(master, typed.data(), typed.size()),
                      static_cast<ssize_t>(typed.size()));
        }
        std::string output;
        char buffer[256];
        ssize_t got;
        while ((got = read(master, buffer, sizeof buffer)) > 0)
            output.append(buffer, static_cast<size_t>(got));
        int status = 0;
        waitpid(child, &status, 0);
        close(master);
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, output);
    };
    auto created = run(
        {"create", "alpha", "--port", "2020", "--admin", "Demo"},
        {{"Password of Demo on alpha: ", "first-one\n"}, {"Again, to confirm: ", "first-one\n"}});
    EXPECT_EQ(created.first, 0) << created.second;
    auto differ = run({"adduser", "alpha", "ann"}, {{"Password of ann on alpha: ", "first-one\n"},
                                                    {"Again, to confirm: ", "first-on\n"}});
    EXPECT_EQ(differ.first, 2) << differ.second;
    EXPECT_NE(differ.second.find("the two passwords differ; nothing was changed"),
              std::string::npos)
        << differ.second;
    // ann was not added: the same name can be added now.
    auto added = run({"adduser", "alpha", "ann"}, {{"Password of ann on alpha: ", "second\n"},
                                                   {"Again, to confirm: ", "second\n"}});
    EXPECT_EQ(added.first, 0) << added.second;
}
