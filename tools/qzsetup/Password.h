// Reading a password: one line of standard input, or a prompt on the terminal that does not echo.
#ifndef QZ_TOOLS_QZSETUP_PASSWORD_H
#define QZ_TOOLS_QZSETUP_PASSWORD_H

#include <optional>
#include <string>

namespace qz::qzsetup {

// One line of standard input without its line end; nothing at the end of input.
std::optional<std::string> ReadPasswordLine();

// Asks on the controlling terminal with echo off; nothing when there is no terminal. A signal that
// ends the program at the prompt (SIGINT, SIGQUIT, SIGTERM, SIGHUP) puts the echo back first.
std::optional<std::string> PromptPassword(const std::string& prompt);

}  // namespace qz::qzsetup

#endif
