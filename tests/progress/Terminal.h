// A program of the build run as a person runs it: on a pseudo-terminal, everything it writes to it
// read back as the bytes the terminal was sent.
#ifndef QZ_TESTS_PROGRESS_TERMINAL_H
#define QZ_TESTS_PROGRESS_TERMINAL_H

#include <cstdint>
#include <string>
#include <vector>

namespace qz::test {

// The folder of the build's programs (QZ_BIN_DIR) and a program in it.
std::string Program(const std::string& name);

// Everything the program wrote to its terminal until it ended, and how long it ran.
struct TerminalRun {
    std::string screen;
    int exitCode = -1;
    double seconds = 0;
};

// Runs the program on a terminal 200 columns wide. `input`, when not empty, is a file given as
// standard input instead of the terminal. rawOutput: line ends are sent as they are written, not
// turned into CR LF, so that only the program's own carriage returns start a line again.
TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& input = {}, bool rawOutput = false);

// The pieces a terminal shows in turn: each carriage return starts the line again.
std::vector<std::string> Redraws(const std::string& screen);

// The count at the start of a text: "412,000 of ..." gives 412000.
uint64_t LeadingCount(const std::string& text);

}  // namespace qz::test

#endif
