/*
 * Runs a program on a pseudo-terminal and turns what it wrote into text the tests can check.
 * RunOnTerminal captures every byte the program sent to the terminal. Redraws cuts that capture at
 * each carriage return into the states the line passes through, and LeadingCount reads the number
 * that opens one of those pieces.
 */
#include "Terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace qz::test {

std::string Program(const std::string& name) {
    // With QZ_BIN_DIR unset the program is looked for in the working folder: Program("qzserver")
    // gives "./qzserver".
    const char* bin = std::getenv("QZ_BIN_DIR");
    return std::string(bin ? bin : ".") + "/" + name;
}

TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& input, bool rawOutput) {
    TerminalRun run;
    struct winsize size {};
    size.ws_col = 200;
    size.ws_row = 40;
    int master = -1;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = forkpty(&master, nullptr, nullptr, &size);
    // If forkpty fails the run keeps its defaults: an empty screen, exit code -1 and zero seconds.
    if (child < 0) return run;
    if (child == 0) {
        if (rawOutput) {
            struct termios modes {};
            tcgetattr(STDOUT_FILENO, &modes);
            modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
            tcsetattr(STDOUT_FILENO, TCSANOW, &modes);
        }
        if (!input.empty()) {
            int file = open(input.c_str(), O_RDONLY);
            // The child exits with 126 when the input file cannot be opened or put on standard
            // input, and with 127 when execv returns.
            if (file < 0 || dup2(file, STDIN_FILENO) < 0) _exit(126);
        }
        std::vector<char*> argv;
        std::string path = program;
        argv.push_back(path.data());
        // execv takes non-const char pointers, so the arguments are copied into strings the child
        // owns and pointed at there.
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        setenv("TERM", "xterm", 1);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    char buffer[4096];
    while (true) {
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // EIO once the program has closed its side
        run.screen.append(buffer, static_cast<size_t>(got));
    }
    close(master);
    int status = 0;
    // The child is reaped only after the read loop ends, so the time covers the whole run; a
    // program ended by a signal reports -1.
    waitpid(child, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> Redraws(const std::string& screen) {
    std::vector<std::string> lines;
    size_t at = 0;
    while ((at = screen.find('\r', at)) != std::string::npos) {
        size_t end = screen.find('\r', at + 1);
        // For "\rab\rcd" the pieces are "ab" then "cd"; the last piece runs to the end of the
        // screen.
        std::string piece = screen.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        // A bare "\n" between two carriage returns shows nothing drawn, so it is dropped.
        if (!piece.empty() && piece != "\n") lines.push_back(piece);
        at = at + 1;
    }
    return lines;
}

uint64_t LeadingCount(const std::string& text) {
    uint64_t count = 0;
    for (char c : text) {
        if (c == ',') continue;
        // Commas are skipped and any other non-digit ends the count, so text that does not start
        // with a digit gives 0.
        if (c < '0' || c > '9') break;
        count = count * 10 + static_cast<uint64_t>(c - '0');
    }
    return count;
}

}  // namespace qz::test
