// The installer's per-user state folder and the folder of each target inside it.
#include "StateFolder.h"
#include "WholeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qz::installer {

namespace {

// Null or relative values count as unset, so a relative XDG_STATE_HOME or HOME is ignored.
bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// mkdir -p with 0700 for every folder it makes; folders that exist keep their rights.
bool MakeFolders(const std::string& folder, std::string* error) {
    // Tries each prefix that ends before a "/", skipping the leading one, and then the full path:
    // "/a/b" tries "/a", then "/a/b". EEXIST is accepted for every prefix.
    for (size_t slash = 1; slash <= folder.size(); ++slash) {
        if (slash != folder.size() && folder[slash] != '/') continue;
        std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = "Could not create the folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat info {};
    // EEXIST is also returned for a plain file of that name, so stat confirms the final path is a
    // folder. stat follows links, so a link to a folder passes.
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        if (error) *error = folder + " is not a folder.";
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> InstallerStateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // XDG_STATE_HOME wins over HOME, and the result ends with "/".
    if (IsAbsolute(state)) return std::string(state) + "/qz/";
    const char* home = std::getenv("HOME");
    if (IsAbsolute(home)) return std::string(home) + "/.local/state/qz/";
    return std::nullopt;
}

std::string TargetKey(const std::string& server, int32_t port) {
    // Every byte outside letters, digits, ".", "_" and "-" is percent-encoded, so the key never
    // holds "/". Server "a b" on port 1234 gives "a%20b@1234", and a negative port is written as
    // 0.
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

bool IsServerId(const std::string& id) {
    // Only lowercase hex passes, so 32 uppercase hex digits are refused.
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::optional<std::string> TargetStateFolder(const std::string& serverId, std::string* error) {
    // The identity comes from a server: checked, so that no answer can name another folder.
    if (!IsServerId(serverId)) {
        if (error) *error = "The server's identity \"" + serverId + "\" is not 32 hex digits.";
        return std::nullopt;
    }
    std::optional<std::string> state = InstallerStateFolder();
    if (!state) {
        if (error)
            *error = "Neither XDG_STATE_HOME nor HOME names a folder for the installer's state.";
        return std::nullopt;
    }
    // The folder is created on every call, so asking for it also makes it.
    std::string folder = *state + "targets/" + serverId;
    if (!MakeFolders(folder, error)) return std::nullopt;
    return folder + "/";
}

std::optional<std::string> RunLogFolder(const std::string& serverId, std::string* error) {
    std::string base;
    // An empty serverId puts the logs folder directly under the state folder. Any other ID goes
    // through TargetStateFolder's check and creation first.
    if (serverId.empty()) {
        std::optional<std::string> state = InstallerStateFolder();
        if (!state) {
            if (error)
                *error =
                    "Neither XDG_STATE_HOME nor HOME names a folder for the installer's state.";
            return std::nullopt;
        }
        base = *state;
    } else {
        std::optional<std::string> target = TargetStateFolder(serverId, error);
        if (!target) return std::nullopt;
        base = *target;
    }
    std::string folder = base + "logs";
    if (!MakeFolders(folder, error)) return std::nullopt;
    return folder + "/";
}

namespace {

bool IsRealFolder(const std::string& path) {
    struct stat info {};
    // Uses lstat, so a symlink to a folder does not count as one and is never moved from or
    // removed.
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder that cannot be opened yields no entries. Names are sorted so entries move in a fixed
// order.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (!listing) return names;
    while (dirent* entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// Moves the entries of `from` into `to` (made 0700) unless their names are taken; counts them.
size_t MoveEntries(const std::string& from, const std::string& to, bool journalsOnly) {
    size_t moved = 0;
    for (const std::string& name : FolderEntries(from)) {
        // In journal mode only names beginning "journal-" move, and `to` is not created here.
        if (journalsOnly && name.rfind("journal-", 0) != 0) continue;
        // mkdir is repeated for each entry and its failure is ignored. If the folder is still
        // missing, the rename below fails and the entry stays where it was.
        if (!journalsOnly) mkdir(to.c_str(), 0700);
        std::string target = to + name;
        struct stat info {};
        // An entry whose name already exists in the new folder stays in the old one, so nothing in
        // the new folder is overwritten.
        if (lstat(target.c_str(), &info) == 0) continue;
        if (rename((from + name).c_str(), target.c_str()) == 0) ++moved;
    }
    return moved;
}

}  // namespace

std::vector<std::string> AdoptOldTargetFolders(const std::string& serverId,
                                               const std::string& server,
                                               const std::vector<int32_t>& ports) {
    std::vector<std::string> lines;
    std::optional<std::string> state = InstallerStateFolder();
    std::string error;
    // This call also creates the new target folder, even when nothing is adopted.
    std::optional<std::string> folder = TargetStateFolder(serverId, &error);
    if (!state || !folder) return lines;
    std::vector<int32_t> seen;
    for (int32_t port : ports) {
        // Each port is handled once, since equal ports name the same old folder.
        if (std::find(seen.begin(), seen.end(), port) != seen.end()) continue;
        seen.push_back(port);
        std::string old = *state + "targets/" + TargetKey(server, port) + "/";
        if (!IsRealFolder(old)) continue;
        size_t moved = MoveEntries(old, *folder, true);
        for (const char* sub : {"backups/", "rejected/"}) {
            if (!IsRealFolder(old + sub)) continue;
            moved += MoveEntries(old + sub, *folder + sub, false);
            // The subfolder is removed only when it is now empty; otherwise rmdir fails and the
            // leftovers stay.
            rmdir((old + sub).c_str());
        }
        // The old lock file goes only when no older version holds it.
        std::string lock = old + "journal.lock";
        // O_NOFOLLOW keeps a link named journal.lock from being opened. The lock is tried without
        // waiting, and if it is held the file stays.
        int descriptor = open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor >= 0) {
            if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) unlink(lock.c_str());
            close(descriptor);
        }
        // Fails while anything is still inside, such as a held lock file or entries that could not
        // be moved.
        bool removed = rmdir(old.c_str()) == 0;
        // When nothing was moved and the folder could not be removed, no line is added.
        if (moved > 0 || removed) {
            lines.push_back("The state kept for " + server + " under " + old + " (" +
                            std::to_string(moved) + (moved == 1 ? " entry" : " entries") +
                            ") was moved to " + *folder +
                            (removed ? "." : "; what could not be moved stays there."));
        }
    }
    return lines;
}

std::optional<std::string> ReadStateFileText(const std::string& path, std::string* error) {
    qz::WholeFileFailure failure;
    // CRLF pairs are folded, so line parsers see no trailing carriage returns. On failure the
    // error is the strerror text of the failure's code.
    std::optional<std::string> text = qz::ReadWholeFile(path, {.foldCrLf = true}, &failure);
    if (!text && error) *error = std::strerror(failure.code);
    return text;
}

}  // namespace qz::installer
