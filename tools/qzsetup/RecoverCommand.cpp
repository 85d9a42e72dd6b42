// Interrupt replies name this command; its words must survive being pasted into a shell.
#include "RecoverCommand.h"

namespace qz::qzsetup {

namespace {

std::string ShellWord(const std::string& text) {
    std::string shown = text;
    for (char& c : shown) {
        // Control bytes and DEL become "?" before any quoting, so a newline or escape in a value
        // prints as one harmless character. Bytes from 0x80 up are kept as they are.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    // An empty word is never plain, so it comes out as '' and the shell still sees an argument in
    // its place.
    const bool plain = !shown.empty() && shown.find_first_not_of(
                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                             "0123456789_./:@%+=,-") == std::string::npos;
    if (plain) return shown;
    std::string quoted = "'";
    // Inside single quotes only the quote itself is special, so it is closed, escaped and
    // reopened: it's becomes 'it'\''s'.
    for (char c : shown) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string RecoverCommand(const std::string& setupFolder, const installer::LoginValues& login) {
    std::string command = "qzsetup recover " + ShellWord(setupFolder);
    // An empty login value leaves its option out of the command altogether.
    if (!login.server.empty()) command += " --server " + ShellWord(login.server);
    if (!login.port.empty()) command += " --port " + ShellWord(login.port);
    if (!login.user.empty()) command += " --user " + ShellWord(login.user);
    return command;
}

}  // namespace qz::qzsetup
