// qzsetup's password prompt on a real pseudo-terminal: the echo is off while it asks, and back on
// when a signal ends the program at the prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace

TEST(password_prompt, a_signal_at_the_prompt_leaves_the_echo_on) {
    const char* binDir = std::getenv("QZ_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    const std::string program = (fs::path(binDir) / "qzsetup").string();
    std::string pattern = (fs::temp_directory_path() / "qz_prompt_XXXXXX").string();
    const fs::path folder = mkdtemp(pattern.data());
    // A manifest without a password: install asks for one on the terminal.
    std::ofstream(folder / "QZInstaller.ini") << "SETUPTYPE         : APPLICATION\r\n"
                                              << "SERVER            : beta\r\n";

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
            const rlimit noCore{0, 0};  // a quit signal writes no core file
            setrlimit(RLIMIT_CORE, &noCore);
            execl(program.c_str(), program.c_str(), "install", folder.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        const bool prompted = WaitForOutput(master, "Password of the target user: ");
        EXPECT_TRUE(prompted);
        termios asking{};
        ASSERT_EQ(tcgetattr(slave, &asking), 0);
        EXPECT_EQ(asking.c_lflag & ECHO, 0u) << "the echo is off while the password is typed";
        if (c.typed != nullptr) {
            ASSERT_EQ(write(master, c.typed, 1), 1);
        } else {
            kill(child, c.signal);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_NE(after.c_lflag & ECHO, 0u) << "the echo is on again";
        close(master);
        close(slave);
    }
    fs::remove_all(folder);
}
