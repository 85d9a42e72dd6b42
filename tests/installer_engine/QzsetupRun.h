// A qzsetup process run by a test: its standard input from a text, its output read line by line as
// it comes, so that a test can act (signal, stop a server) at a chosen line.
#ifndef QZ_TESTS_INSTALLER_ENGINE_QZSETUPRUN_H
#define QZ_TESTS_INSTALLER_ENGINE_QZSETUPRUN_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ServerFixture.h"

namespace qz::testing {

// A program of the build, from the folder QZ_BIN_DIR names.
inline std::string BinPath(const char* program) {
    const char* binDir = std::getenv("QZ_BIN_DIR");
    if (!binDir) throw std::runtime_error("QZ_BIN_DIR names no folder of programs");
    return (fs::path(binDir) / program).string();
}

class QzsetupRun {
  public:
    // `errorsPath` empty: standard error goes with standard output.
    QzsetupRun(const std::vector<std::string>& arguments, const std::string& input,
               const std::string& inputName, const std::string& errorsPath = {}) {
        const fs::path in = TestRoot() / inputName;
        WriteBytes(in, input);
        int channel[2];
        if (pipe(channel) != 0) throw std::runtime_error("no pipe");
        std::string program = BinPath("qzsetup");
        pid_ = fork();
        if (pid_ == 0) {
            int inputFile = open(in.c_str(), O_RDONLY);
            int errors = errorsPath.empty()
                             ? channel[1]
                             : open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(inputFile, 0);
            dup2(channel[1], 1);
            dup2(errors, 2);
            close(channel[0]);
            std::vector<std::string> copies = arguments;
            std::vector<char*> argv{program.data()};
            for (std::string& argument : copies) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(channel[1]);
        out_ = channel[0];
    }
    QzsetupRun(const QzsetupRun&) = delete;
    QzsetupRun& operator=(const QzsetupRun&) = delete;
    ~QzsetupRun() {
        if (out_ >= 0) close(out_);
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The next line of output; nothing at its end.
    std::optional<std::string> NextLine() {
        for (;;) {
            size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                output_ += line + "\n";
                return line;
            }
            char chunk[65536];
            ssize_t got = read(out_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

    void Signal(int signal) { kill(pid_, signal); }

    // Reads the rest of the output and waits for the end: the exit status, or 128 + the signal
    // that killed it.
    int Wait() {
        while (NextLine()) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Every line read so far.
    const std::string& Output() const { return output_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool waited_ = false;
    std::string buffer_, output_;
};

}  // namespace qz::testing

#endif
