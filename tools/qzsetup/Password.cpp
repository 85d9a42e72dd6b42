// Passwords reach qzsetup only through standard input or the terminal, never an argument.
#include "Password.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <iostream>

#include "ProcessSecrets.h"

namespace qz::qzsetup {

namespace {

using qz::WipeSecret;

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

namespace {

// The terminal whose echo is off and how it was before, for the signal handler below.
int echoTerminal = -1;
termios echoSaved{};

// The signals that end the program at a prompt; each puts the terminal back first.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[sizeof kEndingSignals / sizeof kEndingSignals[0]];

// Async-signal-safe: restores the echo, then lets the signal do what it did before (by default,
// end the program) once this handler returns.
void RestoreEchoAndResignal(int signal) {
    if (echoTerminal >= 0) tcsetattr(echoTerminal, TCSAFLUSH, &echoSaved);
    for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
        if (kEndingSignals[i] == signal) sigaction(signal, &previousActions[i], nullptr);
    }
    raise(signal);
}

void CatchEndingSignals() {
    struct sigaction action {};
    action.sa_handler = RestoreEchoAndResignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
        sigaction(kEndingSignals[i], &action, &previousActions[i]);
    }
}

void ReleaseEndingSignals() {
    for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
        sigaction(kEndingSignals[i], &previousActions[i], nullptr);
    }
}

}  // namespace

std::optional<std::string> PromptPassword(const std::string& prompt) {
    int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (terminal < 0) return std::nullopt;
    termios saved{};
    bool echoOff = tcgetattr(terminal, &saved) == 0;
    if (echoOff) {
        echoSaved = saved;
        echoTerminal = terminal;
        CatchEndingSignals();
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        echoOff = tcsetattr(terminal, TCSAFLUSH, &quiet) == 0;
    }
    if (write(terminal, prompt.data(), prompt.size()) < 0) {
        // The prompt is a courtesy; the answer is still read.
    }
    // Typed into one buffer that is wiped after: a string that grew a character at a time would
    // leave pieces of the password in every block it outgrew.
    char typed[256];
    size_t length = 0;
    char c = 0;
    ssize_t got;
    while ((got = read(terminal, &c, 1)) == 1 && c != '\n') {
        if (length < sizeof typed) typed[length++] = c;
    }
    std::string line(typed, length);
    WipeSecret(typed, sizeof typed);
    WipeSecret(&c, sizeof c);
    if (echoTerminal >= 0) {
        tcsetattr(terminal, TCSAFLUSH, &saved);
        ReleaseEndingSignals();
        echoTerminal = -1;
    }
    close(terminal);
    if (got < 0) {
        WipeSecret(line);
        return std::nullopt;
    }
    return WithoutLineEnd(std::move(line));
}

}  // namespace qz::qzsetup
