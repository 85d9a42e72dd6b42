// Passwords reach qzsetup only through standard input or the terminal, never an argument.
#include "Password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace qz::qzsetup {

namespace {

std::string WithoutLineEnd(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::optional<std::string> ReadPasswordLine() {
    std::string line;
    if (!std::getline(std::cin, line) && line.empty()) return std::nullopt;
    return WithoutLineEnd(line);
}

std::optional<std::string> PromptPassword(const std::string& prompt) {
    int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (terminal < 0) return std::nullopt;
    termios saved{};
    bool echoOff = tcgetattr(terminal, &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        echoOff = tcsetattr(terminal, TCSAFLUSH, &quiet) == 0;
    }
    if (write(terminal, prompt.data(), prompt.size()) < 0) {
        // The prompt is a courtesy; the answer is still read.
    }
    std::string line;
    char c;
    ssize_t got;
    while ((got = read(terminal, &c, 1)) == 1 && c != '\n') line += c;
    if (echoOff) tcsetattr(terminal, TCSAFLUSH, &saved);
    close(terminal);
    if (got < 0) return std::nullopt;
    return WithoutLineEnd(line);
}

}  // namespace qz::qzsetup
