// The installer's per-user state folder and the folder of each target inside it.
#include "StateFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qz::installer {

namespace {

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// mkdir -p with 0700 for every folder it makes; folders that exist keep their rights.
bool MakeFolders(const std::string& folder, std::string* error) {
    for (size_t slash = 1; slash <= folder.size(); ++slash) {
        if (slash != folder.size() && folder[slash] != '/') continue;
        std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = "Could not create the folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        if (error) *error = folder + " is not a folder.";
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> InstallerStateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (IsAbsolute(state)) return std::string(state) + "/qz/";
    const char* home = std::getenv("HOME");
    if (IsAbsolute(home)) return std::string(home) + "/.local/state/qz/";
    return std::nullopt;
}

std::string TargetKey(const std::string& server, int32_t port) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string key;
    for (unsigned char c : server) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-';
        if (plain) {
            key += static_cast<char>(c);
        } else {
            key += '%';
            key += kHex[c >> 4];
            key += kHex[c & 0xF];
        }
    }
    // The "@port" ending keeps even "." and ".." from naming a parent folder.
    return key + "@" + std::to_string(port < 0 ? 0 : port);
}

std::optional<std::string> TargetStateFolder(const std::string& server, int32_t port,
                                             std::string* error) {
    std::optional<std::string> state = InstallerStateFolder();
    if (!state) {
        if (error)
            *error = "Neither XDG_STATE_HOME nor HOME names a folder for the installer's state.";
        return std::nullopt;
    }
    std::string folder = *state + "targets/" + TargetKey(server, port);
    if (!MakeFolders(folder, error)) return std::nullopt;
    return folder + "/";
}

}  // namespace qz::installer
